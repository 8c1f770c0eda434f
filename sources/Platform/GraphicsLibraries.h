#pragma once

#include <string>

// The window-system and GL libraries (GLFW, Xlib, libepoxy and the X and GL libraries behind them) are loaded on
// their first use, not when the engine is: a command that never opens a window or a GL context (the
// conversions, `info`, the tests of everything but drawing) never loads them. The engine calls them as it always
// has; every function of GraphicsLibraryFunctions.inc binds itself at its first call to the module
// libtessaly_gl.so, which links those libraries and hands over their functions (GraphicsModule.cpp). The GL
// entry points stay libepoxy's: each call goes through libepoxy's own variable, so its per-context resolution
// holds as before.
namespace GraphicsLibraries
{

// Loads them, once. False, with the reason naming the module or library, when they cannot be loaded: every
// function then answers 0 (no window, no display, no context), and the reason is logged once.
bool Load(std::string* error = nullptr);

} // namespace GraphicsLibraries
