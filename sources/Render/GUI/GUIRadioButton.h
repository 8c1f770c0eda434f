#pragma once

// A group of options, one check box each, of which at most one is checked. Each option is a copy of
// "CheckBoxTemplate.xml" (a cell with a "CheckBox" and a "CheckBoxLabel"); its check box posts the radio
// button's action with the option index in decimal as argument when a click selects it.
//
// Placement over a grid of (rows, columns): option i goes to row i mod rows and column i / rows, with
// left = 100 x column / columns and top = 100 x row / rows percent of the radio button.

#include <string>
#include <vector>

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class GUICheckBox;

class TS_API GUIRadioButton : public GUIButton
{
public:
    static constexpr const char* k_templateFile = "CheckBoxTemplate.xml";

    GUIRadioButton();
    const char* GetClassName() const override { return "RadioButton"; }

    // Builds the options (only when their count changed; else relabels them), checks `selected` (an index
    // without an option checks none) and colours the checked look; (-1, -1, -1, -1) is "AccentDark".
    void SetOptions(const glm::ivec2& grid, int selected, const std::vector<std::string>& labels,
                    const glm::vec4& color = glm::vec4(-1.0f));
    // The same with one colour per option (missing ones: "AccentDark").
    void SetOptionsWithColors(const glm::ivec2& grid, int selected, const std::vector<std::string>& labels,
                              const std::vector<glm::vec4>& colors);
    // Checks the option at `index` and unchecks the others; an index without an option checks none.
    void SetSelected(int index);
    // -1 when none is checked.
    int GetSelected() const { return m_selected; }
    size_t GetOptionCount() const { return m_options.size(); }
    GUIElement* GetOption(size_t index) const { return index < m_options.size() ? m_options[index] : nullptr; }
    // The options before the last n visible and active; the last n hidden and inactive.
    void HideLastOptions(int n);
    // Places each option's label relative to its box: 1 below, 4 left, 5 right, any other above.
    void SetLabelPlacement(int code);
    // Also the action of every option.
    void SetAction(const std::string& action) override;

    // Called by an option's check box when a click selects it; posts the action.
    void OptionClicked(GUICheckBox& box, int pointer);

    GUIElement* CloneSelf() const override;

protected:
    void AfterCloneChildren(const GUIElement& original) override;

private:
    void Build(const glm::ivec2& grid, const std::vector<std::string>& labels);
    void Colour(size_t index, const glm::vec4& color);
    GUICheckBox* BoxOf(size_t index) const;

    std::vector<GUIElement*> m_options;  // children of this element
    int m_selected = -1;
    int m_labelPlacement = 0;
};
}  // namespace QV
