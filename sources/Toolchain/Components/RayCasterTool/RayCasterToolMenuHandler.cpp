/*
 * Shows the state of the current project's ray caster on one hand's menu page and carries the
 * user's input back to it. BuildMenu loads the page and fills it; from then on widgets are found
 * by element name under m_root at each use, so a refresh without a page changes nothing. Input
 * arrives in OnGUIAction as a named action and is written to the ray caster, the tool's logic or
 * the configuration; changes to the ray caster that the other page also shows raise that page's
 * flag. Update polls this page's own flag and reads the ray caster again when it is set.
 */
#include "Toolchain/Components/RayCasterTool/RayCasterToolMenuHandler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolLogic.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// A whole decimal number, the entire text; nothing for anything else.
bool RayMenuParseIndex(const std::string& text, int& value)
{
    // The number must reach the end of the text: "12" gives 12, while "12a" stops at the letter
    // and " 12" or "+12" fails at once. "-1" does parse, so a true result says nothing about the
    // range.
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// The format must take one double and then one string, in that order, because both are passed on
// every call. Text beyond 255 characters is cut.
std::string RayMenuFormat(const char* format, double value, const std::string& unit)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, value, unit.c_str());
    return text;
}

float RayMenuLargestSide(const VoxelProject& project)
{
    const glm::vec3 size = project.GetStackSize();
    return std::max(size.x, std::max(size.y, size.z));
}
} // namespace

RayCasterToolMenuHandler::RayCasterToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

RayCasterToolMenuHandler::~RayCasterToolMenuHandler() = default;

RayCasterToolLogic* RayCasterToolMenuHandler::GetLogic() const
{
    return GetOwner() ? GetOwner()->GetComponent<RayCasterToolLogic>() : nullptr;
}

RayCaster* RayCasterToolMenuHandler::CurrentRayCaster() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetRayCaster() : nullptr;
}

std::string RayCasterToolMenuHandler::UnitOf(const VoxelProject& project)
{
    const std::string unit = project.GetProjectUnit();
    return unit.empty() ? "units" : unit;
}

std::string RayCasterToolMenuHandler::AreaText(float scale, float largestSide, const std::string& unit)
{
    // The edge is 2 * scale * largestSide, squared here factor by factor: scale 0.5 and a largest
    // side of 10 give 0.25 * 100 * 4 = 100, shown as "100.00 units2" when the unit is "units".
    const float area = scale * scale * largestSide * largestSide * 4.0f;
    return RayMenuFormat("%.2f %s2", double(area), unit);
}

std::string RayCasterToolMenuHandler::ThicknessText(float lower, float upper, const glm::vec3& extent,
                                                    const std::string& unit)
{
    // The thresholds act as fractions of the y edge: 0.25 and 0.75 on an edge of 8 give 4.00. A
    // lower value above the upper one would give a negative thickness; OnGUIAction sorts the pair
    // it stores.
    const float thickness = (upper - lower) * extent.y;
    return RayMenuFormat("Thickness: %.2f %s", double(thickness), unit);
}

std::string RayCasterToolMenuHandler::VolumeText(float lower, float upper, const glm::vec3& extent,
                                                 const std::string& unit)
{
    // The thickness as in ThicknessText, times the x and z edges: a box of 2 x 8 x 3 with
    // thresholds 0.25 and 0.75 gives 3 * 2 * 4 = 24.
    const float thickness = (upper - lower) * extent.y;
    const float volume = extent.z * extent.x * thickness;
    return RayMenuFormat("Volume: %.2f cubic %s", double(volume), unit);
}

void RayCasterToolMenuHandler::SetLabelText(const char* name, const std::string& text) const
{
    // A dynamic_cast of null gives null, and so does one to the wrong widget class, so a page that
    // is not built, or an element of another type, leaves the call without effect.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void RayCasterToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

void RayCasterToolMenuHandler::MarkOtherMenuDirty() const
{
    RayCaster* rayCaster = CurrentRayCaster();
    if (!rayCaster || !GetOwner())
        return;
    // The other hand's page refreshes; this one already shows the change and keeps any refresh it still owes.
    std::array<bool, 2> flags = rayCaster->GetFlags();
    // Index 0 is the primary hand's page, so the primary hand raises index 1 and the other hand
    // index 0. SetFlags takes both values, which is why the pair is read first: on the primary
    // hand {true, false} becomes {true, true}.
    flags[GetOwner()->IsPrimary() ? 1 : 0] = true;
    rayCaster->SetFlags(flags[0], flags[1]);
}

// [SECTION] Building and refreshing

std::unique_ptr<QV::GUIElement> RayCasterToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("RayCasterToolMenu.xml"));
    // Must be set before the refreshes below, since they look their widgets up through m_root. The
    // caller gets the ownership, so m_root is valid for as long as the caller keeps the tree.
    m_root = root.get();
    if (!m_root)
        return root;
    RefreshThresholdsSlider();
    RefreshReadouts();
    RefreshHistogram();
    RefreshRayLock();
    RefreshMapMode();
    RefreshCheckBoxes();
    RefreshBoxScale();
    SetChecked("auto_ray_cast_checkbox", ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    return root;
}

void RayCasterToolMenuHandler::RefreshBoxScale()
{
    const VoxelProject* project = GetCurrentProject();
    const RayCasterToolLogic* logic = GetLogic();
    if (!project || !logic)
        return;
    // The scale comes from this tool's logic, not from the ray caster, so the dirty flags do not
    // cover it.
    const float scale = logic->GetBoxScale();
    SetLabelText("boxScaleValue", AreaText(scale, RayMenuLargestSide(*project), UnitOf(*project)));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("boxScaleSlider") : nullptr))
        slider->SetValue(scale);
}

void RayCasterToolMenuHandler::RefreshCheckBoxes()
{
    const RayCaster* rayCaster = CurrentRayCaster();
    if (!rayCaster)
        return;
    SetChecked("show_ray_checkbox", rayCaster->GetShowRays());
    SetChecked("skip_preview_checkbox", rayCaster->GetSkipPreview());
}

void RayCasterToolMenuHandler::RefreshHistogram()
{
    const RayCaster* rayCaster = CurrentRayCaster();
    auto* histogram =
        dynamic_cast<QV::GUIHistogram*>(m_root ? m_root->GetElement("IntensityVsDisHistogram") : nullptr);
    if (!rayCaster || !histogram)
        return;
    histogram->SetHistogramData(rayCaster->GetIntensityProfile());
    histogram->SetThresholds(rayCaster->GetThresholds());
}

void RayCasterToolMenuHandler::RefreshRayLock()
{
    auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("ray_lock_radio_button") : nullptr);
    const RayCasterToolLogic* logic = GetLogic();
    if (!radio || !logic)
        return;
    // The lock mode is passed as the selected option, so the order of the labels must follow the
    // mode numbers: 0 is "Unlocked" and 3 is "Coronal".
    radio->SetOptions(glm::ivec2(2, 2), logic->GetRayLockMode(), {"Unlocked", "Axial", "Sagittal", "Coronal"},
                      QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshMapMode()
{
    auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("ray_map_radio_button") : nullptr);
    const RayCaster* rayCaster = CurrentRayCaster();
    if (!radio || !rayCaster)
        return;
    const int32_t mode = rayCaster->GetMapMode();
    // A mode outside 0 to 3 is shown as "None": both -1 and 4 select option 3.
    radio->SetOptions(glm::ivec2(2, 2), mode >= 0 && mode < 4 ? mode : 3, {"Depth", "Thickness", "Intensity", "None"},
                      QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshThresholdsSlider()
{
    const RayCaster* rayCaster = CurrentRayCaster();
    auto* slider = dynamic_cast<QV::GUIDoubleSlider*>(m_root ? m_root->GetElement("RayThresholdsSlider") : nullptr);
    if (!rayCaster || !slider)
        return;
    const glm::vec2 thresholds = rayCaster->GetThresholds();
    slider->SetLowValue(thresholds.x);
    slider->SetHighValue(thresholds.y);
}

void RayCasterToolMenuHandler::RefreshReadouts()
{
    // The project is kept beside its ray caster because the unit comes from the project; a ray
    // caster found here implies a project, so the dereference below holds.
    const VoxelProject* project = GetCurrentProject();
    const RayCaster* rayCaster = project ? project->GetRayCaster() : nullptr;
    if (!rayCaster)
        return;
    const glm::vec2 thresholds = rayCaster->GetThresholds();
    const glm::vec3 extent = rayCaster->GetBoxSize();
    const std::string unit = UnitOf(*project);
    SetLabelText("ThicknessText", ThicknessText(thresholds.x, thresholds.y, extent, unit));
    SetLabelText("VolumeText", VolumeText(thresholds.x, thresholds.y, extent, unit));
}

void RayCasterToolMenuHandler::Update(float)
{
    RayCaster* rayCaster = CurrentRayCaster();
    if (!rayCaster || !GetOwner())
        return;
    std::array<bool, 2> flags = rayCaster->GetFlags();
    const size_t mine = GetOwner()->IsPrimary() ? 0 : 1;
    if (flags[mine])
    {
        // Only this page's entry is cleared; the other is written back as it was read, so the
        // other hand still gets its refresh.
        flags[mine] = false;
        rayCaster->SetFlags(flags[0], flags[1]);
        RefreshHistogram();
        RefreshThresholdsSlider();
        RefreshReadouts();
        RefreshCheckBoxes();
        RefreshMapMode();
    }
    // This switch lives in the configuration, which has no dirty flag, so it is read every frame
    // and both pages follow a change made on either.
    SetChecked("auto_ray_cast_checkbox", ConfigManager::GetBoolVariable("rayCastOnLaunch"));
}

// [SECTION] Actions

void RayCasterToolMenuHandler::ShowDeletePrompt() const
{
    // The shared pointer keeps the toolchain alive while its notices are used in this call.
    std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // The prompt may outlive this page: the answer finds the project again.
    auto remove = [core] {
        // Looked up when the user answers, so the deletion applies to the project that is current
        // then. The lambda holds the core and not this handler, so the core must outlive the
        // prompt.
        VoxelProject* project = CurrentVoxelProject(core);
        if (RayCaster* rayCaster = project ? project->GetRayCaster() : nullptr)
        {
            rayCaster->ResetSites();
            rayCaster->RemoveSiteMarkers();
        }
    };
    notices->ShowPrompt(k_promptMessage, k_promptTitle, "Cancel", "Delete", "", [] {}, remove, {});
}

void RayCasterToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    // May be null. The lock mode, the launch switch and the delete prompt are tested first because
    // they work without a ray caster; the null test after them guards every later branch.
    RayCaster* rayCaster = CurrentRayCaster();
    if (name == "select_ray_lock_mode")
    {
        int mode = 0;
        if (RayCasterToolLogic* logic = GetLogic(); logic && RayMenuParseIndex(action.argument, mode))
            logic->SetRayLockMode(mode);
    }
    else if (name == "cast_ray_on_launching")
        ConfigManager::SetBoolVariable("rayCastOnLaunch", action.checked);
    else if (name == "deleteSavedSites")
        ShowDeletePrompt();
    else if (!rayCaster)
        return;
    else if (name == "ray_distance_thresholds")
    {
        // The two knobs may cross, so the pair is sorted: 0.7 and 0.3 are stored as (0.3, 0.7).
        rayCaster->SetThresholds(
            glm::vec2(std::min(action.value, action.value2), std::max(action.value, action.value2)));
        // The histogram and the texts follow at once, while the slider is not written back because
        // it is where the values came from.
        RefreshHistogram();
        MarkOtherMenuDirty();
        RefreshReadouts();
    }
    else if (name == "select_ray_map_mode")
    {
        int mode = 0;
        if (RayMenuParseIndex(action.argument, mode))
        {
            // Passed on without a range check; RefreshMapMode shows a number outside 0 to 3 as
            // "None".
            rayCaster->SetMapMode(mode);
            MarkOtherMenuDirty();
        }
    }
    else if (name == "export")
        rayCaster->SetExportRequested(true);
    else if (name == "show_rays")
    {
        rayCaster->SetShowRays(action.checked);
        MarkOtherMenuDirty();
    }
    else if (name == "skip_preview")
    {
        rayCaster->SetSkipPreview(action.checked);
        MarkOtherMenuDirty();
    }
    else if (name == "boxScale")
    {
        // Not null here: the ray caster tested above was reached through the same current project.
        const VoxelProject* project = GetCurrentProject();
        // The label uses the new value directly, so it does not depend on the logic being present.
        // The other page is not marked, as the scale is kept in this tool's own logic.
        SetLabelText("boxScaleValue", AreaText(action.value, RayMenuLargestSide(*project), UnitOf(*project)));
        if (RayCasterToolLogic* logic = GetLogic())
            logic->SetBoxScale(action.value);
    }
}
