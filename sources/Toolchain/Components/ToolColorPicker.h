#pragma once

// The modal colour picker that tool menus open to recolour what they show (a landmark, a mask): a hue slider, a
// square in which a cursor picks saturation (across) and darkening (down) for that hue, a preview of the picked
// colour, and a row of custom colour slots kept in the front end's configuration (Framework/CustomColors.h) and shared
// by every picker. The prompt is the menu system's setter prompt showing "ColorPickerPrompt.xml"; its
// "prompt_setter" actions come back to OnPromptAction by their argument:
//
//   "slide_hue"           the slider's value is the hue, 0 to 1
//   "drag_color"          the cursor's position in the square: x from -1 to 1 (value), y (value2)
//   "select_custom_<n>"   slot n becomes the selected slot and its colour the picked one
//   "save_custom"         the picked colour goes into the selected slot, and every slot to the configuration
//
// The menu's confirm callback (the prompt's second option) reads GetPickedColor. Open reloads the slots and
// resets hue, picked colour and cursor; the selected slot survives between openings. A slot number outside the
// slots loaded last is ignored: nothing is selected or saved then.
//
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class MenuStateMachine;
namespace QV::BasicEvents
{
struct GUIAction;
}

class TS_API ToolColorPicker
{
public:
    static constexpr const char* k_promptFile = "ColorPickerPrompt.xml";
    static constexpr float k_promptHeight = 2.5f;
    // Kinds of element change (the setter prompt's): slider value, draggable position, material colour
    // "u_color", element colour (RGBA).
    static constexpr int32_t k_sliderValue = 0;
    static constexpr int32_t k_position = 1;
    static constexpr int32_t k_materialColour = 2;
    static constexpr int32_t k_elementColour = 3;
    // The border of a slot that is not selected.
    static constexpr glm::vec4 k_deselectedBorder{49.0f / 255.0f, 100.0f / 255.0f, 121.0f / 255.0f, 1.0f};

    // What the picker uses of the menu system's setter prompt (MenuStateMachine in the product).
    class IPrompt
    {
    public:
        virtual ~IPrompt() = default;
        virtual bool ShowSetterPrompt(const std::string& file, const std::function<void()>& first,
                                      const std::function<void()>& second,
                                      const std::function<void(const QV::BasicEvents::GUIAction&)>& setter,
                                      float heightUnits) = 0;
        virtual void UpdateSetterPromptParameter(const std::string& element, const std::vector<float>& values,
                                                 int32_t kind) = 0;
    };

    ToolColorPicker();
    ~ToolColorPicker();
    ToolColorPicker(const ToolColorPicker&) = delete;
    ToolColorPicker& operator=(const ToolColorPicker&) = delete;

    // Shows the prompt of `menus` (or `prompt`); `confirm` runs on its confirming option. A prompt already
    // showing declines; the elements of the current prompt are set all the same.
    void Open(MenuStateMachine* menus, const std::function<void()>& confirm);
    void Open(IPrompt* prompt, const std::function<void()>& confirm);
    void OnPromptAction(const QV::BasicEvents::GUIAction& event);

    glm::vec3 GetPickedColor() const { return m_pickedColor; }
    glm::vec3 GetHueColor() const { return m_hueColor; }
    int32_t GetSelectedSlot() const { return m_selectedCustomSlot; }
    const std::vector<glm::vec3>& GetCustomColors() const { return m_customColors; }

    // The fully saturated, fully bright colour of a hue (0 red, 1/3 green, 2/3 blue).
    static glm::vec3 HueToColor(float hue);
    // The colour of the cursor fractions (across: saturation, down: darkening) for a hue colour.
    static glm::vec3 PickedColor(const glm::vec3& hueColor, const glm::vec2& cursor);
    // Where the controls sit for a colour: its hue (0 to 1) and the cursor in the square's coordinates.
    struct Placement
    {
        float hue = 0.0f;
        glm::vec2 cursor{0.0f};
    };
    static Placement PlaceOn(const glm::vec3& colour);
    // The configuration's form: R + 256 G + 65536 B, components times 255 and truncated.
    static int PackColour(const glm::vec3& colour);
    static glm::vec3 UnpackColour(int packed);

private:
    class MenuPrompt;

    void Set(const std::string& element, const std::vector<float>& values, int32_t kind);
    void SetColour(const std::string& element, const glm::vec3& colour);
    void SelectSlot(const std::string& argument);
    void SaveSlot();

    glm::vec3 m_hueColor{1.0f, 0.0f, 0.0f};
    glm::vec3 m_pickedColor{1.0f, 0.0f, 0.0f};
    glm::vec2 m_cursor{1.0f, 0.0f};
    std::vector<glm::vec3> m_customColors;
    int32_t m_selectedCustomSlot = 0;
    IPrompt* m_prompt = nullptr;
    std::unique_ptr<MenuPrompt> m_menuPrompt;
    // The prompt's action handler reaches the picker through it, and finds it gone after the picker is.
    std::shared_ptr<ToolColorPicker*> m_self;
};
