// The engine module libtessaly_openal.so: OpenAL's functions for the audio code (OpenALLibrary.h). Nothing
// else of the engine is linked here.

#include "Audio/OpenALLibrary.h"
#include "Platform/EngineModule.h"

namespace
{
// Filled by position in the field order of OpenALFunctions. alSourcePlay and alSourceStop have the
// same signature, so swapping them would still compile, and an entry left off the end would become
// a null pointer.
const OpenALFunctions k_openALFunctions = {
    &alGetError,        &alGenSources,           &alDeleteSources,      &alGenBuffers,       &alDeleteBuffers,
    &alBufferData,      &alSourcef,              &alSource3f,           &alGetSourcef,       &alGetSourcei,
    &alSourcePlay,      &alSourcePause,          &alSourceStop,         &alSourceQueueBuffers,
    &alSourceUnqueueBuffers, &alListenerf,       &alListener3f,         &alListenerfv,       &alGetListenerf,
    &alcOpenDevice,     &alcCloseDevice,         &alcCreateContext,     &alcDestroyContext,
    &alcMakeContextCurrent, &alcProcessContext,  &alcGetCurrentContext, &alcGetContextsDevice, &alcGetString,
    &alcGetIntegerv,    &alcCaptureOpenDevice,   &alcCaptureCloseDevice, &alcCaptureStart,   &alcCaptureSamples,
};
}

// The entry name has to stay equal to the one OpenALLibrary.cpp gives its EngineModule.
TS_ENGINE_MODULE_ENTRY(ts_module_openal, OpenALFunctions, k_openALFunctions)
