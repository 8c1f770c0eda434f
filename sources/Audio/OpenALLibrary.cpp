/*
 * Chooses between two tables of OpenAL calls: the one the engine module hands out and a constant
 * one of functions that do nothing. AL() asks the module holder each time and falls back to the
 * constant table when it gets null, so callers can call through the result without testing it.
 * Both tables have the same struct type, and OpenALLibraryError asks the same holder for the
 * reason instead of the functions.
 */
#include "Audio/OpenALLibrary.h"

#include "Platform/EngineModule.h"

namespace
{
Platform::EngineModule<OpenALFunctions> s_openALModule("libtessaly_openal.so", "ts_module_openal");

// OpenAL without a device: there is never a current context, so every source and listener call fails with
// AL_INVALID_OPERATION and changes nothing; queries leave their outputs at zero.
ALenum StandInGetError()
{
    return AL_INVALID_OPERATION;
}
void StandInNames(ALsizei count, ALuint* names)
{
    // Null names or a count of zero or less write nothing. Otherwise each slot becomes 0, which
    // OpenAL never gives to a generated source or buffer.
    for (ALsizei i = 0; names && i < count; ++i)
        names[i] = 0;
}
void StandInDeleteNames(ALsizei, const ALuint*) {}
void StandInBufferData(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei) {}
void StandInSourcef(ALuint, ALenum, ALfloat) {}
void StandInSource3f(ALuint, ALenum, ALfloat, ALfloat, ALfloat) {}
void StandInGetSourcef(ALuint, ALenum, ALfloat* value)
{
    // The output is written even though the call stands for a failed one, so a caller that skips
    // the error check still reads a defined number.
    if (value)
        *value = 0.0f;
}
void StandInGetSourcei(ALuint, ALenum, ALint* value)
{
    if (value)
        *value = 0;
}
void StandInSourceCall(ALuint) {}
void StandInSourceBuffers(ALuint, ALsizei, const ALuint*) {}
void StandInUnqueueBuffers(ALuint, ALsizei count, ALuint* buffers)
{
    StandInNames(count, buffers);
}
void StandInListenerf(ALenum, ALfloat) {}
void StandInListener3f(ALenum, ALfloat, ALfloat, ALfloat) {}
void StandInListenerfv(ALenum, const ALfloat*) {}
void StandInGetListenerf(ALenum, ALfloat* value)
{
    if (value)
        *value = 0.0f;
}
ALCdevice* StandInOpenDevice(const ALCchar*)
{
    return nullptr;
}
ALCboolean StandInCloseDevice(ALCdevice*)
{
    return ALC_FALSE;
}
ALCcontext* StandInCreateContext(ALCdevice*, const ALCint*)
{
    return nullptr;
}
void StandInContextCall(ALCcontext*) {}
ALCboolean StandInMakeContextCurrent(ALCcontext*)
{
    return ALC_FALSE;
}
ALCcontext* StandInGetCurrentContext()
{
    return nullptr;
}
ALCdevice* StandInGetContextsDevice(ALCcontext*)
{
    return nullptr;
}
// Null answers every query, the device lists included, so a caller has to test the result before
// reading it as text.
const ALCchar* StandInGetString(ALCdevice*, ALCenum)
{
    return nullptr;
}
void StandInGetIntegerv(ALCdevice*, ALCenum, ALCsizei size, ALCint* values)
{
    for (ALCsizei i = 0; values && i < size; ++i)
        values[i] = 0;
}
ALCdevice* StandInCaptureOpenDevice(const ALCchar*, ALCuint, ALCenum, ALCsizei)
{
    return nullptr;
}
void StandInDeviceCall(ALCdevice*) {}
void StandInCaptureSamples(ALCdevice*, ALCvoid*, ALCsizei) {}

const OpenALFunctions k_standIns = {
    &StandInGetError,       &StandInNames,          &StandInDeleteNames,       &StandInNames,
    &StandInDeleteNames,    &StandInBufferData,     &StandInSourcef,           &StandInSource3f,
    &StandInGetSourcef,     &StandInGetSourcei,     &StandInSourceCall,        &StandInSourceCall,
    &StandInSourceCall,     &StandInSourceBuffers,  &StandInUnqueueBuffers,    &StandInListenerf,
    &StandInListener3f,     &StandInListenerfv,     &StandInGetListenerf,      &StandInOpenDevice,
    &StandInCloseDevice,    &StandInCreateContext,  &StandInContextCall,       &StandInMakeContextCurrent,
    &StandInContextCall,    &StandInGetCurrentContext, &StandInGetContextsDevice, &StandInGetString,
    &StandInGetIntegerv,    &StandInCaptureOpenDevice, &StandInCloseDevice,    &StandInDeviceCall,
    &StandInCaptureSamples,
};
}

const OpenALFunctions& AL()
{
    const OpenALFunctions* functions = s_openALModule.Get();
    return functions ? *functions : k_standIns;
}

// Only the text is wanted, so the returned table is ignored; the string stays empty unless Get
// writes to it.
std::string OpenALLibraryError()
{
    std::string error;
    s_openALModule.Get(&error);
    return error;
}
