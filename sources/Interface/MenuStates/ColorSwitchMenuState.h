#pragma once

// The channel colour page (menu type 4, "ColorSwitchMenu.xml"): each channel of the current project is a box on
// the left with a wire whose free end ("EndPoint<n>") the user drags onto one of ten colour swatches on the
// right ("ColorsBlock", ids 0 to 9 from the top); letting go over a swatch gives the channel that colour. A check
// box switches the colour-blind palette. Every change is written to the project (which shares it with the room)
// and, while key frames are edited, into the world-state key frame under the current time.
//
// Geometry (view units, y up): H is the colour block's height, L its left edge, Y0 the channel block's centre
// height; swatch k is centred at Y0 + H/2 - s/2 - 2ks with s = H/19 (ten swatches of height s with gaps of s).
// An end point rests at (L - its half width, that height). A drop is read back with the same step, so an end
// point always springs back onto the swatch it names. While a drag leaves the colour column it is cancelled.
//
// Without a current project on entry the state shows no page and only "colorSwitch_exit" (which pops it) acts.
//
// Frame thread only.

#include <array>
#include <cstdint>

#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class GUIDraggable;
}

// A wire of the page: a quad drawn with its own material (the wire program draws a curve from the left edge at
// the channel's height to the end point); plain when it has none. Tag "ColorSwitchWire" of the GUI files.
class TS_API ColorSwitchWire final : public QV::GUIElement
{
public:
    const char* GetClassName() const override { return "ColorSwitchWire"; }
    QV::GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;
};

class TS_API ColorSwitchMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr const char* k_pageFile = "ColorSwitchMenu.xml";
    static constexpr int k_slots = 4;
    static constexpr int k_colorCount = 10;
    // The drag reach beyond the colour column, in view units.
    static constexpr float k_dropMargin = 0.1f;

    explicit ColorSwitchMenuState(MenuStateMachine* owner);

    void OnEnter() override;
    void OnTick(float dt) override;
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeColorSwitch; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    // While key frames are active and the current time lies in a world-state key frame, that key frame takes
    // the current world state. The volume menu calls it after its own changes too.
    static void RecordWorldStateKeyFrame(InterfaceServices* core);

    // The colour id the state holds for a channel (0 to 3).
    int32_t GetColorId(int channel) const { return channel >= 0 && channel < k_slots ? m_colorIds[channel] : -1; }
    int32_t GetChannelCount() const { return m_channelCount; }
    QV::GUIDraggable* GetEndPoint(int channel) const;
    // Where channel `channel`'s end point rests on the swatch of its colour, from the last layout; false before
    // the page has been laid out or for a slot without an end point.
    bool GetRestPosition(int channel, glm::vec2& position) const;
    // The wire parameters of the last tick: start height, then end (x, y), in the wire frame's unit square
    // (0 at its left and top edges).
    float GetWireStart(int channel) const { return channel >= 0 && channel < k_slots ? m_wireStart[channel] : 0.0f; }
    glm::vec2 GetWireEnd(int channel) const
    {
        return channel >= 0 && channel < k_slots ? m_wireEnd[channel] : glm::vec2(0.0f);
    }

private:
    struct BlockGeometry
    {
        float height;
        float left;
        float centreY;
        float step;
    };
    bool ReadGeometry(BlockGeometry& geometry) const;
    static glm::vec2 RestPosition(const BlockGeometry& geometry, const QV::GUIDraggable& endPoint, int32_t id);
    void FindSlotElements();
    void ReadProjectColors();
    void PlaceEndPointsOnSwatches();
    void ToggleColorBlind();
    void SetColor(int channel, int32_t id);
    void SetColorBlindSetting(bool on);
    void UpdateWireParameters();

    std::array<QV::GUIElement*, k_slots> m_wires{};
    std::array<QV::GUIElement*, k_slots> m_channels{};
    std::array<QV::GUIDraggable*, k_slots> m_endPoints{};
    QV::GUIElement* m_colorBlock = nullptr;
    QV::GUIElement* m_channelBlock = nullptr;
    std::array<float, k_slots> m_wireStart{};
    std::array<int32_t, k_slots> m_colorIds{0, 3, 5, 6};
    int32_t m_channelCount = 0;
    std::array<bool, k_slots> m_dragging{};
    std::array<glm::vec2, k_slots> m_wireEnd{};
};
