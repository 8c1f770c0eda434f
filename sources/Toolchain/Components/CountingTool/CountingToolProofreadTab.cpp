// The "Proofread" tab of the counting page: setting up the regions, the stride slider with its coverage and
// region count, starting, resuming and saving a session, and the two display options.
//
// The slider runs from 0 to L - 1 for the largest stride L of the proofreader's coverage table and gives the
// stride s = max(1, L - m) at slider value m, so moving it left visits fewer regions. The user sees N = L + 1
// regions (1 when L < 2), of which N / s are visited.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
// Series 7 is the eraser, the same value as CountingToolScene::k_eraserColor. It is no counting
// series, so start_proofread replaces it with series 0.
constexpr int32_t k_eraserSeries = 7;

// "%0.2f" without the process locale.
std::string TwoDecimals(float value)
{
    // std::to_chars writes no terminating zero, so the string is built from the range that ends at
    // result.ptr. The largest float needs 39 digits, a sign, a point and two decimals, 43
    // characters, so 64 are enough. 33.333 becomes "33.33".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string RegionCountText(int32_t visited, int32_t regions)
{
    return std::to_string(visited) + " of " + std::to_string(regions) + " regions";
}

// Callers divide this total by the stride to get the visited regions: a largest stride of 5 gives
// 6 regions, and stride 3 then visits 6 / 3 = 2 of them.
int32_t ShownRegions(int32_t largestStride) { return largestStride < 2 ? 1 : largestStride + 1; }

// Null when there is no page, when the page lacks the element or when the element is no slider.
// Callers test for it and still update the proofreader and the labels.
QV::GUISlider* StrideSlider(QV::GUIElement* root)
{
    return dynamic_cast<QV::GUISlider*>(root ? root->GetElement("proofread_stride_slider") : nullptr);
}
} // namespace

// Returns false, with nothing changed, when the project has no proofreader or the action is not
// one of this tab's. The setup, start, save and resume branches return at once; the slider and the
// display options fall through to MarkOtherHandDirty at the end.
bool CountingToolMenuHandler::OnProofreadAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project,
                                                CountingPointManager& points)
{
    CountProofreader* proofreader = project.GetCountProofreader();
    if (!proofreader)
        return false;
    if (action.action == "setup_proofread")
    {
        // The largest stride is read after the setup, so that the slider gets its range from the
        // regions just set up. The new session setting starts at stride 1, which visits every
        // region.
        points.SetupProofreading();
        const int32_t largest = proofreader->GetMaxStride();
        proofreader->SetStride(1);
        if (QV::GUISlider* slider = StrideSlider(m_root))
        {
            // Stride 1 is the slider's right end: a largest stride of 5 gives the range 0 to 4 and
            // the value 4. Below 2 that range would be empty, so 0 to 1 with value 1 is used,
            // which set_proofread_stride still turns into stride max(1, 1 - 1) = 1.
            slider->SetRange(0.0f, largest < 2 ? 1.0f : float(largest - 1));
            slider->SetValue(largest < 2 ? 1.0f : float(largest - 1));
        }
        SetLabel("proofread_stride_value", TwoDecimals(100.0f));
        const int32_t regions = ShownRegions(largest);
        SetLabel("region_count_Label", RegionCountText(regions, regions));
        UpdateProofreadButtons();
        return true;
    }
    if (action.action == "start_proofread")
    {
        const CountingToolScene* scene = GetOwner()->GetComponent<CountingToolScene>();
        const int32_t series = scene ? scene->GetColor() : 0;
        // The series is handed over before the session starts. It is the one current in this
        // hand's scene, or 0 without a scene.
        points.SetAutoCountColor(series == k_eraserSeries ? 0 : series);
        points.StartProofreading();
        return true;
    }
    if (action.action == "save_session")
    {
        points.StopProofreading();
        UpdateProofreadButtons();
        return true;
    }
    if (action.action == "resume_session")
    {
        points.ResumeProofreading();
        // The proofreader's own stride is kept and the slider is moved to it, the inverse of the
        // slider's mapping: largest stride 5 and stride 2 put it at 3.
        const int32_t stride = proofreader->GetStride();
        const int32_t largest = proofreader->GetMaxStride();
        if (QV::GUISlider* slider = StrideSlider(m_root))
        {
            slider->SetRange(0.0f, float(largest - 1));
            slider->SetValue(float(largest - stride));
        }
        SetLabel("proofread_stride_value", TwoDecimals(proofreader->GetStrideCoverage(stride)));
        UpdateProofreadButtons();
        return true;
    }

    if (action.action == "set_proofread_stride")
    {
        const int32_t largest = proofreader->GetMaxStride();
        // A running session keeps its stride: the slider jumps back.
        const int32_t m = points.GetState() == 1 ? largest - proofreader->GetStride()
                          : std::isfinite(action.value) ? int32_t(action.value)
                                                        : 0;
        // With a largest stride of 5, slider value 2 gives stride 3, and the label reads "2 of 6
        // regions". The lower bound of 1 keeps the divisions by the stride below valid. A value
        // that is not finite was taken as 0 above, which gives the largest stride.
        const int32_t stride = std::max(1, largest - m);
        proofreader->SetStride(stride);
        SetLabel("proofread_stride_value", TwoDecimals(proofreader->GetStrideCoverage(stride)));
        const int32_t regions = ShownRegions(largest);
        SetLabel("region_count_Label", proofreader->HasRegions()
                                           ? RegionCountText(largest < 2 ? regions : regions / stride, regions)
                                           : std::string());
        // Writes the whole number back, so the slider settles on a step: 2.7 was cut to 2 and is
        // shown as 2. During a running session this is what moves it back.
        if (QV::GUISlider* slider = StrideSlider(m_root))
            slider->SetValue(float(m));
    }
    else if (action.action == "show_region_overlap")
        ConfigManager::SetBoolVariable("showProofRegionOvelap", action.checked);
    else if (action.action == "show_all_proof_points")
        ConfigManager::SetBoolVariable("showAllProofPoints", action.checked);
    else if (action.action == "show_proof_output")
        points.SetShowLastProofOutput(action.checked);
    else
        return false;
    MarkOtherHandDirty(points);
    return true;
}

void CountingToolMenuHandler::RefreshProofreadTab()
{
    SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    SetChecked("all_proof_points_option", ConfigManager::GetBoolVariable("showAllProofPoints"));
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    // Without a project: no regions, and the slider at its first value.
    const int32_t stride = proofreader ? proofreader->GetStride() : 2;
    // The fallback of 2 for both stride and largest stride gives the slider the range 0 to 1 and
    // the value 2 - 2 = 0.
    const int32_t largest = proofreader ? proofreader->GetMaxStride() : 2;
    const float coverage = proofreader ? proofreader->GetStrideCoverage(stride) : 100.0f;
    const bool regions = proofreader && proofreader->HasRegions();
    if (QV::GUISlider* slider = StrideSlider(m_root))
    {
        slider->SetRange(0.0f, float(std::max(largest - 1, 1)));
        slider->SetValue(largest < 2 ? 1.0f : float(largest - stride));
    }
    SetLabel("proofread_stride_value", TwoDecimals(coverage));
    const int32_t shown = ShownRegions(largest);
    // At the largest stride one region is visited, and below 2 there is just one, so both cases
    // show 1. Otherwise the division drops the remainder: largest stride 5 and stride 4 give 6 / 4
    // = 1 of 6.
    SetLabel("region_count_Label",
             regions ? RegionCountText(largest - stride < 1 ? 1 : shown / stride, shown) : std::string());
    SetChecked("show_proof_results_option", false);
    UpdateProofreadButtons();
}

// Called after each change of the session and at the end of a refresh. A missing project, manager
// or proofreader counts as not running, which leaves the region setup available and start and save
// inactive.
void CountingToolMenuHandler::UpdateProofreadButtons()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    const CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    const bool running = points && points->GetState() == 1;
    // State 1 is a running session. Starting needs regions, so the setup has to come first; while
    // a session runs, neither a new start nor a new setup is offered.
    const bool canStart = !running && proofreader && proofreader->HasRegions();
    auto setButton = [this](const char* name, bool active)
    {
        if (QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr)
        {
            button->SetActive(active);
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(active ? "Accent" : "InactiveLightGray"));
        }
    };
    setButton("start_proofread", canStart);
    setButton("calculate_subregions", !running);
    setButton("save_session", running);
}
