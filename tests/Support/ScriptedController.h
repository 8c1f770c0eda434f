#pragma once

// A hand controller a test drives by hand: its pose, the five button words (Menu, A/X, Grip, Touchpad, Trigger;
// bit 1 pressed, bit 0 touched), its axes (element 0 the touchpad or thumbstick) and a log of the haptic pulses
// it was asked for. Poses are stored as given, without smoothing.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/VR/QVVR.h"

namespace TestSupport
{

class ScriptedController final : public QV::VR::IController
{
public:
    struct Pulse
    {
        float strength = 0.0f;
        int32_t axis = 0;
    };

    // `right`: the right-hand controller ("right_controller", index 1), else the left one (index 0). The
    // secondary flag is the tool chain's to set.
    explicit ScriptedController(bool right = true)
    {
        m_name = right ? "right_controller" : "left_controller";
        m_index = right ? 1 : 0;
    }

    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }
    void SetButtonState(int32_t button, int32_t state) override
    {
        if (button >= 0 && size_t(button) < m_buttons.size())
            m_buttons[size_t(button)] = state;
    }
    void SetAxisPulse(float strength, int32_t axis) override { m_pulses.push_back({strength, axis}); }

    // The pose: the rotation (its translation column kept too) and the position.
    void SetPose(const glm::vec3& position, const glm::mat4& rotation = glm::mat4(1.0f))
    {
        m_position = position;
        m_transform = rotation;
    }
    void SetPressed(Button button, bool pressed) { SetBit(button, 2, pressed); }
    void SetTouched(Button button, bool touched) { SetBit(button, 1, touched); }
    void SetAxis(size_t index, const glm::vec2& value)
    {
        if (index >= m_axes.size())
            m_axes.resize(index + 1, glm::vec2(0.0f));
        m_axes[index] = value;
    }

    const std::vector<Pulse>& GetPulses() const { return m_pulses; }
    void ClearPulses() { m_pulses.clear(); }

private:
    void SetBit(Button button, int32_t bit, bool set)
    {
        // A button past the five words (the microphone's, 5) gets a word of its own, as a headset's list has more.
        if (size_t(button) >= m_buttons.size())
            m_buttons.resize(size_t(button) + 1, 0);
        int32_t& word = m_buttons[size_t(button)];
        word = set ? (word | bit) : (word & ~bit);
    }

    std::vector<glm::vec2> m_axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
    std::vector<int32_t> m_buttons = std::vector<int32_t>(5, 0);
    std::vector<Pulse> m_pulses;
};

} // namespace TestSupport
