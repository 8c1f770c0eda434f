#pragma once

// The calls of OpenAL that the audio code makes, from the engine module libtessaly_openal.so
// (OpenALModule.cpp), which alone links OpenAL and the sound-server and ALSA libraries behind it: a process
// that plays and records no sound never loads them. Without the module the calls go to stand-ins that act as
// OpenAL does on a machine without any sound device (no device opens, no list names one, every source call
// fails), so the audio code needs no case of its own; OpenALLibraryError says why.

#include <string>

#include <AL/al.h>
#include <AL/alc.h>

struct OpenALFunctions
{
    decltype(&::alGetError) alGetError;
    decltype(&::alGenSources) alGenSources;
    decltype(&::alDeleteSources) alDeleteSources;
    decltype(&::alGenBuffers) alGenBuffers;
    decltype(&::alDeleteBuffers) alDeleteBuffers;
    decltype(&::alBufferData) alBufferData;
    decltype(&::alSourcef) alSourcef;
    decltype(&::alSource3f) alSource3f;
    decltype(&::alGetSourcef) alGetSourcef;
    decltype(&::alGetSourcei) alGetSourcei;
    decltype(&::alSourcePlay) alSourcePlay;
    decltype(&::alSourcePause) alSourcePause;
    decltype(&::alSourceStop) alSourceStop;
    decltype(&::alSourceQueueBuffers) alSourceQueueBuffers;
    decltype(&::alSourceUnqueueBuffers) alSourceUnqueueBuffers;
    decltype(&::alListenerf) alListenerf;
    decltype(&::alListener3f) alListener3f;
    decltype(&::alListenerfv) alListenerfv;
    decltype(&::alGetListenerf) alGetListenerf;
    decltype(&::alcOpenDevice) alcOpenDevice;
    decltype(&::alcCloseDevice) alcCloseDevice;
    decltype(&::alcCreateContext) alcCreateContext;
    decltype(&::alcDestroyContext) alcDestroyContext;
    decltype(&::alcMakeContextCurrent) alcMakeContextCurrent;
    decltype(&::alcProcessContext) alcProcessContext;
    decltype(&::alcGetCurrentContext) alcGetCurrentContext;
    decltype(&::alcGetContextsDevice) alcGetContextsDevice;
    decltype(&::alcGetString) alcGetString;
    decltype(&::alcGetIntegerv) alcGetIntegerv;
    decltype(&::alcCaptureOpenDevice) alcCaptureOpenDevice;
    decltype(&::alcCaptureCloseDevice) alcCaptureCloseDevice;
    decltype(&::alcCaptureStart) alcCaptureStart;
    decltype(&::alcCaptureSamples) alcCaptureSamples;
};

// The module's functions, or the stand-ins when it cannot be loaded (the module is loaded at the first call).
const OpenALFunctions& AL();
// Why the stand-ins answer: "" when the module is loaded.
std::string OpenALLibraryError();
