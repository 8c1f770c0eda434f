#pragma once

#include <string>

// The video and sound file libraries (FFmpeg) are loaded on their first use, not when the engine is: they and
// what they pull in are half of the shared libraries of a process, and most processes (the tests among them)
// never read or write a video or sound file. Every FFmpeg function the engine calls binds itself to the
// library on its first call.
namespace VideoLibraries
{

// Loads them, once. False, with the reason naming the library, when one of them cannot be loaded; the callers
// that start reading or writing a video or sound file check it first and fail with that reason.
bool Load(std::string* error = nullptr);

} // namespace VideoLibraries
