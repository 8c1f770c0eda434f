/*
 * Fills the tool's menu page from the configuration variables, the scene component and the logic's
 * state, and writes the user's changes back to them. BuildMenu loads the page and sets m_root,
 * without which the other methods leave the widgets alone. OnGUIAction applies a change and, for
 * the shared checkboxes, marks the other hand's page dirty through the lineage manager; that
 * page's Update sees its flag and calls Refresh. The recolour box goes through the logic's
 * SetState, which marks this hand's own page instead.
 */
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
// A null root, an unknown name or an element of another type is skipped quietly, so a page may
// leave out a checkbox.
void LineageSetChecked(QV::GUIElement* root, const char* name, bool checked)
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(root ? root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

LineageTrackingManager* LineageOfCore(const Tool* tool)
{
    VoxelProject* project = CurrentVoxelProject(tool ? tool->GetCore() : nullptr);
    return project ? project->GetLineageTrackingManager() : nullptr;
}
} // namespace

LineageTrackingToolMenuHandler::LineageTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

LineageTrackingToolMenuHandler::~LineageTrackingToolMenuHandler() = default;

void LineageTrackingToolMenuHandler::ShowFrameSkip(int skip) const
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("frame_skip_value") : nullptr))
        label->SetText(" " + std::to_string(skip) + " ");
}

std::unique_ptr<QV::GUIElement> LineageTrackingToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("LineageTrackingToolMenu.xml"));
    // Ownership goes to the caller; m_root only observes, and is valid for as long as the caller
    // keeps the tree.
    m_root = root.get();
    if (!m_root)
        return root;
    const LineageTrackingToolScene* scene = GetOwner()->GetComponent<LineageTrackingToolScene>();
    const int skip = scene ? scene->GetFrameSkip() : 1;
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("frame_skip_slider")))
        slider->SetValue(float(skip));
    ShowFrameSkip(skip);
    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("lineage_color_radio_button")))
        colours->SetOptionsWithColors(glm::ivec2(4, 2), scene ? scene->GetColorIndex() : 0, GetColorNames(),
                                      GetColors());
    // Comes after m_root is set, since Refresh finds its checkboxes through it.
    Refresh();
    return root;
}

// Covers the checkboxes only. The slider and colour choice are filled once in BuildMenu, so a
// dirty page does not reload them.
void LineageTrackingToolMenuHandler::Refresh() const
{
    LineageSetChecked(m_root, "show_series_numbers_checkbox", ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    LineageSetChecked(m_root, "erase_mode_checkbox", ConfigManager::GetBoolVariable("eraseEntireOnionSeries"));
    LineageSetChecked(m_root, "lineage_trails_checkbox", ConfigManager::GetBoolVariable("showOnionTrails"));
    const LineageTrackingToolLogic* logic = GetOwner()->GetComponent<LineageTrackingToolLogic>();
    // Read from the logic rather than remembered, so the box also follows changes made by the
    // radial menu or the grip.
    LineageSetChecked(m_root, "recolor_mode_checkbox", logic && logic->GetState() == 5);
}

void LineageTrackingToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // Frame skip and colour belong to the scene component and are handled before the manager is
    // looked up, so they work without a lineage.
    LineageTrackingToolScene* scene = GetOwner()->GetComponent<LineageTrackingToolScene>();
    if (action.action == "lineage_frame_skip")
    {
        // A broken value keeps the skip it had; the skip is at least one frame.
        if (!std::isfinite(action.value) || !scene)
            return;
        // The cast drops the fraction before the lower bound applies: 2.9 gives 2, and 0.4 gives
        // 0, which becomes 1.
        const int skip = std::max(1, int(action.value));
        scene->SetFrameSkip(skip);
        ShowFrameSkip(skip);
        return;
    }
    if (action.action == "select_lineage_color")
    {
        int index = 0;
        const std::string& text = action.argument;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        // The whole text has to be a number: "3" is taken, while "3x" and an empty argument leave
        // the colour as it was.
        if (error == std::errc() && end == text.data() + text.size() && scene)
            scene->SetColorIndex(index);
        return;
    }
    LineageTrackingManager* lineage = LineageOfCore(GetOwner());
    if (!lineage)
        return;
    // Maps the three plain checkboxes to their variables. Any other action gives null and falls
    // through to the recolour check.
    const char* variable = action.action == "lineage_series_numbers" ? "showOnionSeriesNumbers"
                           : action.action == "lineage_trails"       ? "showOnionTrails"
                           : action.action == "erase_mode"           ? "eraseEntireOnionSeries"
                                                                     : nullptr;
    if (variable)
    {
        ConfigManager::SetBoolVariable(variable, action.checked);
        // The other hand's page refreshes; this one shows what the user set.
        const bool primary = GetOwner()->IsPrimary();
        // The first flag is the primary hand's page, so a change made on the primary hand sends
        // {false, true}.
        lineage->SetAreMenusDirty({!primary, primary});
        return;
    }
    // Unchecking always leads to select (1), whatever the logic was doing before.
    if (action.action == "recolor_mode")
        if (LineageTrackingToolLogic* logic = GetOwner()->GetComponent<LineageTrackingToolLogic>())
            logic->SetState(action.checked ? 5 : 1);
}

void LineageTrackingToolMenuHandler::Update(float)
{
    LineageTrackingManager* lineage = LineageOfCore(GetOwner());
    if (!lineage)
        return;
    std::pair<bool, bool> dirty = lineage->GetAreMenusDirty();
    // A reference into the local copy: clearing it changes only this hand's flag, and writing the
    // pair back keeps the other hand's pending refresh.
    bool& own = GetOwner()->IsPrimary() ? dirty.first : dirty.second;
    if (!own)
        return;
    Refresh();
    own = false;
    lineage->SetAreMenusDirty(dirty);
}
