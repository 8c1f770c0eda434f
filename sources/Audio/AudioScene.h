#pragma once

// Stand-in for the audio scene until narration and audio are built (the issue on narration and audio): it has
// no sound device. Its device selector lists what the audio back-end will report; until then the lists are
// empty unless set, and selecting a device only records the choice.

#include <string>
#include <vector>

#include "TsApi.h"

class TS_API AudioDeviceSelector final
{
public:
    const std::vector<std::string>& GetInputDevices() const { return m_inputs; }
    const std::vector<std::string>& GetOutputDevices() const { return m_outputs; }
    const std::string& GetCurrentInputDevice() const { return m_input; }
    const std::string& GetCurrentOutputDevice() const { return m_output; }
    void SetInputDevice(const std::string& name);
    void SetOutputDevice(const std::string& name);

    // What the back-end reports: the capture and the playback devices present.
    void SetAvailableDevices(std::vector<std::string> inputs, std::vector<std::string> outputs);
    int GetSelectionCount() const { return m_selections; }

private:
    std::vector<std::string> m_inputs;
    std::vector<std::string> m_outputs;
    std::string m_input;
    std::string m_output;
    int m_selections = 0;
};

class TS_API AudioScene final
{
public:
    AudioDeviceSelector* GetAudioDeviceSelector() { return &m_selector; }

private:
    AudioDeviceSelector m_selector;
};
