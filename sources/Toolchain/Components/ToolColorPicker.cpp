/*
 * Turns the actions of a colour prompt into a picked colour and pushes matching control positions
 * and previews back to the prompt by element name. Opening loads the custom slots, shows the
 * prompt and puts the hue and the picked colour back to red. From then on the slider changes the
 * hue colour, the square changes the cursor, and the picked colour is recomputed from those two.
 * Choosing a slot runs the other way, from a stored colour to control positions. Saving writes the
 * picked colour into the selected slot and hands the full list to the configuration.
 */
#include "Toolchain/Components/ToolColorPicker.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Interface/MenuStates/MenuStateMachine.h"
#include "Framework/CustomColors.h"
#include "Render/GUI/BasicEvents.h"

namespace
{
// Expects t already clamped to 0..1 and has zero slope at both ends; 0.25 gives 0.0625 * 2.5 =
// 0.15625.
float Smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// The parts of `text` between runs of "_"; an empty part where the text starts or ends with one.
std::vector<std::string> SplitAtUnderscores(const std::string& text)
{
    // Starting with one empty part keeps back() valid from the first character on.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '_')
        {
            parts.back() += text[i];
            continue;
        }
        // Swallows the rest of a run, so "a__b" splits into two parts and not three.
        while (i + 1 < text.size() && text[i + 1] == '_')
            ++i;
        parts.emplace_back();
    }
    return parts;
}
} // namespace

// Adapts the menu system to IPrompt. With a null menu system, showing reports false and parameter
// updates are dropped, so the picker needs no null check of its own for it.
class ToolColorPicker::MenuPrompt final : public IPrompt
{
public:
    explicit MenuPrompt(MenuStateMachine* menus) : m_menus(menus) {}
    bool ShowSetterPrompt(const std::string& file, const std::function<void()>& first,
                          const std::function<void()>& second,
                          const std::function<void(const QV::BasicEvents::GUIAction&)>& setter,
                          float heightUnits) override
    {
        return m_menus && m_menus->ShowSetterPrompt(file, first, second, setter, heightUnits);
    }
    void UpdateSetterPromptParameter(const std::string& element, const std::vector<float>& values,
                                     int32_t kind) override
    {
        if (m_menus)
            m_menus->UpdateSetterPromptParameter({element, values}, kind);
    }

private:
    MenuStateMachine* m_menus;
};

// The shared cell holds the picker's address; prompt handlers keep a weak reference to the cell
// instead of capturing the picker.
ToolColorPicker::ToolColorPicker() : m_self(std::make_shared<ToolColorPicker*>(this)) {}

// Clearing the cell also covers a handler that has already locked it and so keeps it alive past
// this destructor.
ToolColorPicker::~ToolColorPicker() { *m_self = nullptr; }

// Each channel is the same clamped triangle wave, shifted by a third of the circle. Hue 0 gives |0
// - 3| - 1 = 2, clamped to 1, for red and |4 - 3| - 1 = 0 for green. Taking the fraction makes hue
// 1 equal hue 0.
glm::vec3 ToolColorPicker::HueToColor(float hue)
{
    const auto channel = [hue](float k)
    {
        const float x = hue + k;
        const float fraction = x - std::floor(x);
        return std::clamp(std::fabs(6.0f * fraction - 3.0f) - 1.0f, 0.0f, 1.0f);
    };
    return {channel(0.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

glm::vec3 ToolColorPicker::PickedColor(const glm::vec3& hueColor, const glm::vec2& cursor)
{
    // The factor is 1 / 0.9, so the fractions 0.05 to 0.95 are stretched to 0..1 and a 5 % rim on
    // either side gives the pure end value.
    const float saturation = Smoothstep(std::clamp((cursor.x - 0.05f) * 1.1111112f, 0.0f, 1.0f));
    const float d = std::clamp((cursor.y - 0.05f) * 1.1111112f, 0.0f, 1.0f);
    glm::vec3 picked;
    for (int c = 0; c < 3; ++c)
    {
        const float blended = 1.0f + (hueColor[c] - 1.0f) * saturation;
        // Equals blended * (1 - Smoothstep(d)): d = 0 keeps the colour, d = 0.5 halves it and d =
        // 1 gives black.
        picked[c] = blended + (2.0f * d - 3.0f) * blended * d * d;
    }
    return picked;
}

ToolColorPicker::Placement ToolColorPicker::PlaceOn(const glm::vec3& colour)
{
    const float r = colour.r, g = colour.g, b = colour.b;
    const float high = std::max({r, g, b});
    const float low = std::min({r, g, b});
    Placement placement;
    // White is placed by hand; the general formula would put it at (0.7, 0.1).
    placement.cursor = colour == glm::vec3(1.0f) ? glm::vec2(-0.7f, 0.7f)
                                                 : glm::vec2(high * 1.4f - 0.7f, 0.7f - low * 0.6f);
    // A grey has no hue, so the hue stays 0 and the division by the range below is avoided.
    if (high == low)
        return placement;
    const float range = high - low;
    float degrees = 0.0f;
    if (r == high)
        degrees = (g - b) / range * 60.0f + 360.0f;
    else if (g == high)
        degrees = (b - r) / range * 60.0f + 120.0f;
    else
        degrees = (r - g) / range * 60.0f + 240.0f;
    // The 360 added in the red case keeps the angle positive, and the remainder takes a full turn
    // back to 0: (1, 0, 0.5) gives 330 degrees, hue 0.9167, while pure red gives 360 and so hue 0.
    placement.hue = std::fmod(degrees, 360.0f) / 360.0f;
    return placement;
}

int ToolColorPicker::PackColour(const glm::vec3& colour)
{
    // Clamping first keeps a component from spilling into its neighbour's byte; 0.5 becomes 127.
    const auto byte = [](float component) { return int(std::clamp(component, 0.0f, 1.0f) * 255.0f); };
    return byte(colour.r) + 256 * byte(colour.g) + 65536 * byte(colour.b);
}

glm::vec3 ToolColorPicker::UnpackColour(int packed)
{
    // Shifting as unsigned keeps a negative value well defined; the top byte is ignored.
    const auto packedBits = static_cast<uint32_t>(packed);
    return glm::vec3(float(packedBits & 255u), float((packedBits >> 8) & 255u), float((packedBits >> 16) & 255u)) /
           255.0f;
}

void ToolColorPicker::Open(MenuStateMachine* menus, const std::function<void()>& confirm)
{
    // The picker owns this adaptor, since the other overload stores nothing but a raw pointer to
    // it.
    m_menuPrompt = std::make_unique<MenuPrompt>(menus);
    Open(m_menuPrompt.get(), confirm);
}

void ToolColorPicker::Open(IPrompt* prompt, const std::function<void()>& confirm)
{
    // Borrowed: the prompt has to stay alive for as long as actions or updates may still reach it
    // through the picker.
    m_prompt = prompt;
    m_customColors.clear();
    for (int packed : GetCustomColorsFromConfig())
        m_customColors.push_back(UnpackColour(packed));
    if (m_prompt)
    {
        // The handler may outlive the picker inside the prompt, so it looks the picker up at call
        // time and does nothing once that is gone.
        const std::weak_ptr<ToolColorPicker*> self = m_self;
        m_prompt->ShowSetterPrompt(
            k_promptFile, [] {}, confirm,
            [self](const QV::BasicEvents::GUIAction& event)
            {
                if (const std::shared_ptr<ToolColorPicker*> picker = self.lock(); picker && *picker)
                    (*picker)->OnPromptAction(event);
            },
            k_promptHeight);
    }
    m_hueColor = glm::vec3(1.0f, 0.0f, 0.0f);
    m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
    // These are fractions of the square, not element coordinates: full saturation and no
    // darkening, which for the red hue yields the red picked colour set above.
    m_cursor = glm::vec2(1.0f, 0.0f);
    Set("HueSlider", {0.0f}, k_sliderValue);
    Set("ColorPickerCursor", {1.0f, 0.5f}, k_position);
    Set("ColorPicker", {m_hueColor.r, m_hueColor.g, m_hueColor.b}, k_materialColour);
    SetColour("ColorPreview", m_pickedColor);
    for (size_t slot = 0; slot < m_customColors.size(); ++slot)
        SetColour("ColorPreviewSave_" + std::to_string(slot), m_customColors[slot]);
}

void ToolColorPicker::OnPromptAction(const QV::BasicEvents::GUIAction& event)
{
    const std::string& argument = event.argument;
    if (argument == "slide_hue")
    {
        m_hueColor = HueToColor(event.value);
        m_pickedColor = PickedColor(m_hueColor, m_cursor);
        Set("ColorPicker", {m_hueColor.r, m_hueColor.g, m_hueColor.b}, k_materialColour);
        SetColour("ColorPreview", m_pickedColor);
    }
    else if (argument == "drag_color")
    {
        // Converts element coordinates to the fractions PickedColor takes: x from -1..1 to 0..1, y
        // flipped so that lower means darker. A drag to (0, 0.4) gives (0.5, 0.5).
        m_cursor = glm::vec2((event.value + 1.0f) * 0.5f, 0.9f - event.value2);
        m_pickedColor = PickedColor(m_hueColor, m_cursor);
        SetColour("ColorPreview", m_pickedColor);
        Set("ColorPickerCursor", {event.value, event.value2}, k_position);
    }
    else if (argument.find("select_custom") != std::string::npos)
    {
        SelectSlot(argument);
    }
    else if (argument == "save_custom")
    {
        SaveSlot();
    }
}

void ToolColorPicker::SelectSlot(const std::string& argument)
{
    const std::vector<std::string> parts = SplitAtUnderscores(argument);
    // "select_custom_2" splits into exactly "select", "custom" and "2"; any other shape is
    // ignored.
    if (parts.size() != 3)
        return;
    // Only a slot the list has: the prompt may offer more slots than the configuration holds.
    const std::string& number = parts[2];
    int32_t slot = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), slot);
    // The number must be used up to its last character and fit the type, so "2x", an empty part
    // and an overflowing number all leave the selection as it was.
    if (error != std::errc() || end != number.data() + number.size() || slot < 0 ||
        size_t(slot) >= m_customColors.size())
        return;
    const glm::vec4& off = k_deselectedBorder;
    // The old border is reset before the new one is set, so choosing the same slot again still
    // ends with it highlighted.
    Set("ColorPreviewBorderSave_" + std::to_string(m_selectedCustomSlot), {off.r, off.g, off.b, off.a},
        k_elementColour);
    m_selectedCustomSlot = slot;
    m_pickedColor = m_customColors[size_t(slot)];
    Set("ColorPreviewBorderSave_" + std::to_string(slot), {0.0f, 0.0f, 0.0f, 1.0f}, k_elementColour);
    SetColour("ColorPreview", m_pickedColor);
    const Placement placement = PlaceOn(m_pickedColor);
    m_hueColor = HueToColor(placement.hue);
    Set("ColorPicker", {m_hueColor.r, m_hueColor.g, m_hueColor.b}, k_materialColour);
    Set("ColorPickerCursor", {placement.cursor.x, placement.cursor.y}, k_position);
    Set("HueSlider", {placement.hue}, k_sliderValue);
}

void ToolColorPicker::SaveSlot()
{
    // The slot kept from an earlier opening may be beyond the list loaded since.
    if (m_selectedCustomSlot < 0 || size_t(m_selectedCustomSlot) >= m_customColors.size())
        return;
    SetColour("ColorPreviewSave_" + std::to_string(m_selectedCustomSlot), m_pickedColor);
    m_customColors[size_t(m_selectedCustomSlot)] = m_pickedColor;
    // The configuration takes the whole list, so the untouched slots are packed again too.
    std::vector<int> packed;
    for (const glm::vec3& colour : m_customColors)
        packed.push_back(PackColour(colour));
    SaveCustomColorsToConfig(packed);
}

void ToolColorPicker::Set(const std::string& element, const std::vector<float>& values, int32_t kind)
{
    // Without a prompt the change is dropped, while the picker's own state still moves on.
    if (m_prompt)
        m_prompt->UpdateSetterPromptParameter(element, values, kind);
}

void ToolColorPicker::SetColour(const std::string& element, const glm::vec3& colour)
{
    Set(element, {colour.r, colour.g, colour.b, 1.0f}, k_elementColour);
}
