/*
 * Opens, switches and closes the OpenAL playback and capture devices. The constructor starts with
 * the system defaults and then tries the configured names, and the two setters repeat that switch
 * on request. The playback device has no field of its own: the context stands for it, and the code
 * asks the context for its device whenever that must be closed. A missing device leaves a null
 * pointer and a log line rather than a failure, so callers must expect null.
 */
#include "Audio/AudioDeviceSelector.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Audio/OpenALLibrary.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"

namespace
{
std::string AudioDeviceSelectorText(const ALCchar* text)
{
    return text ? std::string(text) : std::string();
}

bool AudioDeviceSelectorContains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes the place of ALSA's error handler and discards the message; its signature must match the
// one ALSA calls.
void AudioDeviceSelectorSilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// OpenAL and the ALSA library below it each write a dozen lines to standard error when a machine has no sound
// card; the selector says it once in its own words instead. Before OpenAL's first call: it reads its log level
// then. A log level the user set stays.
void QuietSoundLibraries()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       ::setenv("ALSOFT_LOGLEVEL", "0", 0);
                       // OpenAL loads the same library later and finds it loaded; it stays for the process.
                       using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
                       // If the library or the symbol is not found, nothing is replaced and
                       // start-up goes on.
                       if (void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL))
                           if (auto* setHandler =
                                   reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler")))
                               setHandler(&AudioDeviceSelectorSilentAlsa);
                   });
}
} // namespace

std::vector<std::string> AudioDeviceSelector::ParseDeviceList(const ALCchar* list)
{
    std::vector<std::string> names;
    if (!list)
        return names;
    while (*list)
    {
        // The constructor copies up to the next NUL. For "A\0BC\0\0" it yields "A", the pointer
        // moves by 1 + 1 to "BC", then by 2 + 1 to the final NUL, which ends the loop.
        std::string name(list);
        // The length must be read before the name is moved into the vector, which may leave it
        // empty.
        list += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// A null name asks OpenAL for the default microphone. The rate is read at each opening, so a
// device that is already open keeps the rate it was opened with.
ALCdevice* AudioDeviceSelector::OpenCaptureDevice(const ALCchar* name)
{
    return AL().alcCaptureOpenDevice(name, ALCuint(s_audioSampleRate.load()), AL_FORMAT_MONO16, k_captureBufferSamples);
}

AudioDeviceSelector::AudioDeviceSelector()
{
    // Must come before the first AL() call, for the log level to take effect.
    QuietSoundLibraries();
    if (ALCdevice* device = AL().alcOpenDevice(nullptr))
        CreateOutputContext(device);
    m_inputDevice = OpenCaptureDevice(nullptr);
    // At most one message is printed, for the widest cause: without the library there is no device
    // either, and without playback the microphone is not mentioned.
    if (const std::string unavailable = OpenALLibraryError(); !unavailable.empty())
        Print(1, "%s; sound is off", unavailable.c_str());
    else if (!m_outputContext)
        Print(1, "no sound device; sound is off");
    else if (!m_inputDevice)
        Print(1, "no microphone; voice input is off");

    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    // A configured device that is not plugged in is not in the list, so the default stays in use.
    if (AudioDeviceSelectorContains(GetAvailableInputDeviceNames(), input))
    {
        // The default device is closed first, since the configured name may mean the same
        // hardware. If the new opening fails, no microphone is left.
        if (m_inputDevice)
            AL().alcCaptureCloseDevice(m_inputDevice);
        m_inputDevice = OpenCaptureDevice(input.c_str());
        if (m_inputDevice)
            AL().alcCaptureStart(m_inputDevice);
    }
    if (AudioDeviceSelectorContains(GetAvailableOutputDeviceNames(), output))
    {
        if (ALCdevice* device = AL().alcOpenDevice(output.c_str()))
            ReplaceContext(device);
    }
}

AudioDeviceSelector::~AudioDeviceSelector()
{
    if (m_outputContext)
    {
        // Asked for before the context is destroyed, because afterwards nothing leads to the
        // device.
        ALCdevice* device = AL().alcGetContextsDevice(m_outputContext);
        // A context must not be current when it is destroyed, and a device can be closed only once
        // its contexts are gone; hence the order of these steps.
        if (AL().alcGetCurrentContext() == m_outputContext)
            AL().alcMakeContextCurrent(nullptr);
        AL().alcDestroyContext(m_outputContext);
        if (device)
            AL().alcCloseDevice(device);
    }
    if (m_inputDevice)
        AL().alcCaptureCloseDevice(m_inputDevice);
}

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const
{
    // With a null device OpenAL returns the whole list; with an open device the same query returns
    // that device's name alone.
    return ParseDeviceList(AL().alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const
{
    return ParseDeviceList(AL().alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER));
}

std::string AudioDeviceSelector::GetCurrentInputDeviceName() const
{
    return m_inputDevice ? AudioDeviceSelectorText(AL().alcGetString(m_inputDevice, ALC_CAPTURE_DEVICE_SPECIFIER))
                         : std::string();
}

std::string AudioDeviceSelector::GetCurrentOutputDeviceName() const
{
    ALCdevice* device = m_outputContext ? AL().alcGetContextsDevice(m_outputContext) : nullptr;
    return device ? AudioDeviceSelectorText(AL().alcGetString(device, ALC_ALL_DEVICES_SPECIFIER)) : std::string();
}

std::string AudioDeviceSelector::GetDefaultInputDeviceName() const
{
    return AudioDeviceSelectorText(AL().alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
}

std::string AudioDeviceSelector::GetDefaultOutputDeviceName() const
{
    return AudioDeviceSelectorText(AL().alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER));
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name)
{
    if (m_inputDevice)
        AL().alcCaptureCloseDevice(m_inputDevice);
    m_inputDevice = OpenCaptureDevice(name.c_str());
    if (!m_inputDevice)
        return false;
    AL().alcCaptureStart(m_inputDevice);
    return true;
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name)
{
    // Opened before the old device is given up, so a failure here leaves playback as it was.
    // SetInputDevice works the other way round.
    ALCdevice* device = AL().alcOpenDevice(name.c_str());
    if (!device)
        return false;
    ReplaceContext(device);
    return true;
}

// Takes over the device: it lives on behind the context or is closed here. On failure
// m_outputContext becomes null, which also clears the pointer to a context that ReplaceContext has
// just destroyed.
void AudioDeviceSelector::CreateOutputContext(ALCdevice* device)
{
    m_outputContext = AL().alcCreateContext(device, nullptr);
    if (m_outputContext)
    {
        AL().alcMakeContextCurrent(m_outputContext);
        AL().alcProcessContext(m_outputContext);
    }
    else
        AL().alcCloseDevice(device);
}

void AudioDeviceSelector::ReplaceContext(ALCdevice* device)
{
    if (m_outputContext)
    {
        ALCdevice* old = AL().alcGetContextsDevice(m_outputContext);
        if (AL().alcGetCurrentContext() == m_outputContext)
            AL().alcMakeContextCurrent(nullptr);
        AL().alcDestroyContext(m_outputContext);
        if (old)
            AL().alcCloseDevice(old);
    }
    CreateOutputContext(device);
    // Set even when no new context could be made, because the old sources and buffers are gone in
    // either case.
    m_isContextDirty = true;
    // Listener gain belongs to the context, so a new one would otherwise start at OpenAL's default
    // of 1.
    AL().alListenerf(AL_GAIN, ConfigManager::GetFloatVariable("globalAudioGain"));
}
