#include "Audio/AudioScene.h"

void AudioDeviceSelector::SetInputDevice(const std::string& name)
{
    m_input = name;
    ++m_selections;
}

void AudioDeviceSelector::SetOutputDevice(const std::string& name)
{
    m_output = name;
    ++m_selections;
}

void AudioDeviceSelector::SetAvailableDevices(std::vector<std::string> inputs, std::vector<std::string> outputs)
{
    m_inputs = std::move(inputs);
    m_outputs = std::move(outputs);
}
