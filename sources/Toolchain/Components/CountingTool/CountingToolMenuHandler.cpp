/*
 * Builds and drives a three-tab menu page for counting points, with one page instance per hand.
 * Widgets are filled from two places: the current project's point manager and the global
 * configuration, so the page keeps little more than its active tab and the root of its element
 * tree. GUI actions change one of these stores and then raise the other hand's dirty flag, and
 * that page's next update sees the flag, reloads its widgets and clears it. The project is looked
 * up again for each build, refresh, update and action, and without one the tabs still switch while
 * the other actions are dropped.
 */
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cmath>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// These five arrays run in parallel: one index picks the button, content, label and both texts of
// a tab. The same index is stored as the active tab and compared with the tab constants, so
// reordering one array means reordering all of them and the constants.
const char* const k_tabButtons[3] = {"manualTab", "automatedTab", "proofreadTab"};
const char* const k_tabContents[3] = {"manualTabContent", "automatedTabContent", "proofreadTabContent"};
const char* const k_tabLabels[3] = {"ManualLabel", "AutomatedLabel", "ProofreadLabel"};
const char* const k_tabTexts[3] = {"Manual", "Automated", "Proofread"};
const char* const k_tabBoldTexts[3] = {"<b>Manual</b>", "<b>Automated</b>", "<b>Proofread</b>"};
// The length of this list is also the upper limit on the channels offered, so a project with six
// channels gets four buttons.
const std::vector<std::string> k_channelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
const std::vector<std::string> k_resolutionNames = {"Low", "High"};
constexpr int32_t k_eraser = 7;

// A decimal integer argument of a GUI action; nothing for any other text.
std::optional<int32_t> ParseInt(const std::string& text)
{
    // The whole text has to be consumed: "12" gives 12, while "12a" stops early and is refused. An
    // empty text, a leading blank or plus sign, and a number too large for 32 bits are refused as
    // well.
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The length of an in-plane voxel diagonal of the project (of a unit voxel without one).
float VoxelDiagonal(const VoxelProject* project)
{
    // Depth spacing is left out on purpose of the formula: a voxel of 3 by 4 by 10 gives 5.
    // Without a project the result is about 1.41, so callers can still divide by it.
    const glm::vec3 voxel = project ? project->GetProjectFile().GetVoxelSize() : glm::vec3(1.0f);
    return std::sqrt(voxel.x * voxel.x + voxel.y * voxel.y);
}

// The series an automatic count or a proofreading session gives its points: the eraser counts as the first.
int32_t AutoCountSeries(int32_t series) { return series == k_eraser ? 0 : series; }
} // namespace

CountingToolMenuHandler::CountingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

CountingToolMenuHandler::~CountingToolMenuHandler() = default;

bool CountingToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

// Falls back to series 0 when the tool has no scene component, which keeps the colour grid's
// selection valid.
int32_t CountingToolMenuHandler::SceneSeries() const
{
    const CountingToolScene* scene = GetOwner() ? GetOwner()->GetComponent<CountingToolScene>() : nullptr;
    return scene ? scene->GetColor() : 0;
}

// [SECTION] Element helpers

void CountingToolMenuHandler::SetLabel(const char* name, const std::string& text) const
{
    // A missing root, a missing element and an element of another type all end as a null cast, so
    // the call does nothing. This lets the helpers run before the menu is built or after its
    // document failed to load.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void CountingToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

void CountingToolMenuHandler::SetElementColor(const char* name, const char* variable) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

// The first flag of the pair belongs to the primary hand's page, the second to the other one. With
// keepOwn the flags already pending survive; without it this page's own flag is dropped. On the
// primary page, pending flags of {true, false} become {true, true} with keepOwn and {false, true}
// without.
std::pair<bool, bool> CountingToolMenuHandler::OtherHandDirty(const CountingPointManager& points, bool keepOwn) const
{
    std::pair<bool, bool> pair = keepOwn ? points.GetAreMenusDirty() : std::pair<bool, bool>{false, false};
    (IsPrimaryPage() ? pair.second : pair.first) = true;
    return pair;
}

// For changes this page already displays: its own pending refresh is dropped and only the other
// hand's page will reload.
void CountingToolMenuHandler::MarkOtherHandDirty(CountingPointManager& points) const
{
    points.SetAreMenusDirty(OtherHandDirty(points, false));
}

// [SECTION] Building and refreshing

std::unique_ptr<QV::GUIElement> CountingToolMenuHandler::BuildMenu()
{
    // The caller receives ownership of the tree, and m_root is only a borrowed pointer into it.
    // The helpers may therefore be used only while the caller keeps that tree alive.
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("CountingToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    VoxelProject* project = CurrentVoxelProject(GetOwner()->GetCore());

    if (auto* colours = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("count_color_radio_button")))
        colours->SetOptionsWithColors(glm::ivec2(4, 2), SceneSeries(), GetColorNames(), GetColors());
    if (auto* channels = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("auto_channel_radio_button")))
    {
        // The count is held between 1 and the number of names, so there is at least one button
        // even without a project. The selection is capped too: a stored channel of 3 in a project
        // with two channels selects button 1, and the stored setting stays 3.
        const int32_t count = std::clamp(project ? project->GetChannelCount() : 1, 1, int32_t(k_channelNames.size()));
        const std::vector<std::string> names(k_channelNames.begin(), k_channelNames.begin() + count);
        channels->SetOptions(glm::ivec2(1, count), std::min(count - 1, ConfigManager::GetIntVariable("autoCountChn")),
                             names, glm::vec4(-1.0f));
    }
    // Button 0 is "Low", so a set low-resolution flag selects 0 and a cleared one selects 1.
    if (auto* resolution = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("auto_res_radio_button")))
        resolution->SetOptions(glm::ivec2(1, 2), ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1,
                               k_resolutionNames, glm::vec4(-1.0f));
    SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
    SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
    SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));

    // Order matters: the reset hides all contents and makes all labels plain, then the active
    // label turns bold, and the refresh reveals the active content.
    ResetTabs();
    SetLabel(k_tabLabels[m_activeTab], k_tabBoldTexts[m_activeTab]);
    Refresh();

    // Refresh loads these three boxes only while the manual tab is active, so they are set here
    // for a page that is built with another tab open.
    if (const CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr)
    {
        SetChecked("show_counting_points_checkbox", points->GetShowCount());
        SetChecked("show_outsideROI_checkbox", points->GetShowOutsideROI());
        SetChecked("show_outsideCutplanes_checkbox", points->GetShowOutsideCutplanes());
    }
    return root;
}

// Refresh only reveals a content and hides none, so a tab change has to pass through here first or
// the previous tab's content would stay visible and active.
void CountingToolMenuHandler::ResetTabs()
{
    for (int32_t tab = 0; tab < 3; ++tab)
    {
        SetElementColor(k_tabButtons[tab], "FaintBackground");
        if (QV::GUIElement* content = m_root ? m_root->GetElement(k_tabContents[tab]) : nullptr)
        {
            content->SetVisible(false);
            content->SetActive(false);
        }
        SetLabel(k_tabLabels[tab], k_tabTexts[tab]);
    }
}

// Reloads the active tab alone; the others catch up when they are selected, since selecting a tab
// refreshes it. It works without a project: the contents still appear, and only the values held by
// the point manager are left as they were.
void CountingToolMenuHandler::Refresh()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    auto showContent = [this](int32_t tab)
    {
        SetElementColor(k_tabButtons[tab], "Background");
        if (QV::GUIElement* content = m_root ? m_root->GetElement(k_tabContents[tab]) : nullptr)
        {
            content->SetVisible(true);
            content->SetActive(true);
        }
    };
    switch (m_activeTab)
    {
    case k_manualTab:
        showContent(k_manualTab);
        if (points)
        {
            SetChecked("show_outsideROI_checkbox", points->GetShowOutsideROI());
            SetChecked("show_outsideCutplanes_checkbox", points->GetShowOutsideCutplanes());
            SetChecked("show_counting_points_checkbox", points->GetShowCount());
        }
        break;
    case k_automatedTab:
        if (auto* channels = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("auto_channel_radio_button")
                                                                       : nullptr))
            channels->SetSelected(ConfigManager::GetIntVariable("autoCountChn"));
        if (auto* resolution =
                dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("auto_res_radio_button") : nullptr))
            resolution->SetSelected(ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1);
        SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
        SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
        showContent(k_automatedTab);
        // A null project is allowed here and counts as one with unit voxels.
        RefreshKernel(project);
        break;
    case k_proofreadTab:
        showContent(k_proofreadTab);
        RefreshProofreadTab();
        break;
    default:
        break;
    }
}

void CountingToolMenuHandler::RefreshKernel(VoxelProject* project)
{
    // Stored in project units, shown in in-plane voxel diagonals; a stored size out of range is written back.
    const float diagonal = VoxelDiagonal(project);
    // With a diagonal of 5, a stored size of 50 gives 10 diagonals. The NaN test is needed because
    // a clamp would pass NaN through, and the integer conversion for the label below has no
    // defined result for it.
    const float quotient = ConfigManager::GetFloatVariable("autoCountKernel") / diagonal;
    const float kernel = std::isnan(quotient) ? k_maxKernel : std::clamp(quotient, k_minKernel, k_maxKernel);
    ConfigManager::SetFloatVariable("autoCountKernel", kernel * diagonal);
    // The label drops the fraction, so 7.9 reads "7", while the slider receives the exact value.
    SetLabel("kernel_value", std::to_string(int32_t(kernel)));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("auto_count_kernel_slider") : nullptr))
        slider->SetValue(kernel);
}

void CountingToolMenuHandler::Update(float)
{
    // Runs before the project check so that the tab highlight is right without a project too. It
    // also replaces the button colours left by ResetTabs and Refresh.
    for (int32_t tab = 0; tab < 3; ++tab)
        SetElementColor(k_tabButtons[tab], tab == m_activeTab ? "Background" : "Transparent");
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!points)
        return;
    // These are copies of the flags. Each page clears only its own one, so a change marked for
    // both hands stays pending until the other page has updated as well.
    auto [primaryDirty, secondaryDirty] = points->GetAreMenusDirty();
    if (primaryDirty && IsPrimaryPage())
    {
        Refresh();
        primaryDirty = false;
    }
    else if (secondaryDirty && !IsPrimaryPage())
    {
        Refresh();
        secondaryDirty = false;
    }
    // Writes back the values read before the refresh, so a flag raised in the manager during
    // Refresh would be overwritten here.
    points->SetAreMenusDirty({primaryDirty, secondaryDirty});
}

// [SECTION] Actions

void CountingToolMenuHandler::SelectTab(int32_t tab)
{
    // The reset must precede the bold label, because it sets all labels to plain text, and
    // m_activeTab must be set before Refresh, which reads it to choose the content. The index is
    // used unchecked and has to be 0 to 2.
    ResetTabs();
    SetLabel(k_tabLabels[tab], k_tabBoldTexts[tab]);
    m_activeTab = tab;
    Refresh();
}

void CountingToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // Tab buttons are matched before the project lookup, so tabs can be switched with no project
    // loaded.
    for (int32_t tab = 0; tab < 3; ++tab)
        if (action.action == k_tabButtons[tab])
        {
            SelectTab(tab);
            return;
        }
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!points)
        return;

    if (action.action == "select_count_color")
    {
        // Series 0 to 7 are accepted, 7 being the eraser. An argument such as "8" or "red" leaves
        // the scene's series unchanged.
        const std::optional<int32_t> series = ParseInt(action.argument);
        CountingToolScene* scene = GetOwner()->GetComponent<CountingToolScene>();
        if (scene && series && *series >= 0 && *series <= k_eraser)
            scene->SetColor(*series);
        return;
    }
    if (action.action == "wrist_selection_action")
    {
        // Both flags are raised, so this page reloads too, on its next update.
        points->SetAreMenusDirty({true, true});
        return;
    }
    if (action.action == "show_last_result")
    {
        // Unticking also stops drawing the last result at once, whereas ticking only stores the
        // setting.
        ConfigManager::SetBoolVariable("showLastCountResult", action.checked);
        if (!action.checked)
            points->SetDrawLastTempPoints(false);
        MarkOtherHandDirty(*points);
        return;
    }
    // What is left goes to the active tab's handler alone, so an action belonging to another tab
    // is ignored.
    switch (m_activeTab)
    {
    case k_manualTab:
        OnManualAction(action, *project, *points);
        break;
    case k_automatedTab:
        OnAutomatedAction(action, *project, *points);
        break;
    case k_proofreadTab:
        OnProofreadAction(action, *project, *points);
        break;
    default:
        break;
    }
}

bool CountingToolMenuHandler::OnManualAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project,
                                             CountingPointManager& points)
{
    // The setters take the dirty flags along with the new value. Pending flags are kept here, so a
    // refresh this page still owes is not lost.
    if (action.action == "show_counting_points")
        points.SetShowCount(action.checked, OtherHandDirty(points, true));
    else if (action.action == "show_outsideROI")
        points.SetShowOutsideROI(action.checked, OtherHandDirty(points, true));
    else if (action.action == "show_outsideCutplanes")
        points.SetShowOutsideCutplanes(action.checked, OtherHandDirty(points, true));
    else if (action.action == "create_roi_with_points")
        CreateRoiWithPoints(project);
    else
        return false;
    return true;
}

bool CountingToolMenuHandler::OnAutomatedAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project,
                                                CountingPointManager& points)
{
    if (action.action == "run_tiled")
    {
        // The series is set before the count starts. Series 3 is passed as 3, while the eraser, 7,
        // becomes 0.
        points.SetAutoCountColor(AutoCountSeries(SceneSeries()));
        project.TiledConvolution(true);
        return true;
    }
    if (action.action == "delete_all_points")
    {
        ConfirmDeleteAllPoints();
        return true;
    }
    if (action.action == "set_kernel_size")
    {
        // The reverse of RefreshKernel: the slider delivers diagonals and the configuration stores
        // project units, so 10 with a diagonal of 5 is stored as 50. NaN becomes the largest size
        // before it can reach the configuration or the label.
        const float value = std::isnan(action.value) ? k_maxKernel : action.value;
        ConfigManager::SetFloatVariable("autoCountKernel", VoxelDiagonal(&project) * value);
        SetLabel("kernel_value", std::to_string(int32_t(value)));
    }
    else if (action.action == "select_count_chn")
    {
        // Unreadable text leaves before the button or the setting is touched, so the two stay in
        // step and the other hand is not told of a change.
        const std::optional<int32_t> channel = ParseInt(action.argument);
        if (!channel)
            return false;
        if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("auto_channel_radio_button")
                                                                    : nullptr))
            radio->SetSelected(*channel);
        ConfigManager::SetIntVariable("autoCountChn", *channel);
    }
    else if (action.action == "select_count_res")
    {
        const std::optional<int32_t> option = ParseInt(action.argument);
        if (!option)
            return false;
        // Option 0 means low resolution and any other number means high.
        const bool low = *option == 0;
        if (auto* radio =
                dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("auto_res_radio_button") : nullptr))
            radio->SetSelected(low ? 0 : 1);
        ConfigManager::SetBoolVariable("autoCountUseLowRes", low);
    }
    else if (action.action == "auto_count_VRoff")
        ConfigManager::SetBoolVariable("autoCountVROff", action.checked);
    else
        return false;
    // Reached only by the branches that changed a setting; starting a count and asking for
    // deletion have returned already.
    MarkOtherHandDirty(points);
    return true;
}

void CountingToolMenuHandler::CreateRoiWithPoints(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    if (!roi)
        return;
    // Three cases: with no region shown, region 0 is given the volume's bounding box, or an empty
    // box at the origin without a transformation. A shown region that is unlocked, or whose id is
    // below 1, has its box copied into region 0. A locked region with an id of 1 or more is used
    // as it stands.
    if (!roi->GetShowRoi())
    {
        const ITransformation* transformation = project.GetTransformation();
        const auto box = transformation ? transformation->GetBoundingBox()
                                        : std::pair<glm::vec3, glm::vec3>{glm::vec3(0.0f), glm::vec3(0.0f)};
        roi->SelectRoiByID(0);
        roi->SetRoiBB(box.first, box.second, true);
        roi->SaveRoiMeta(false);
    }
    else if (!roi->GetLocked() || roi->GetSelectedRoiID() < 1)
    {
        // The box is read before region 0 is selected, so the user's current extents carry over
        // even if selecting replaces them.
        const glm::vec3 min = roi->GetMin();
        const glm::vec3 max = roi->GetMax();
        roi->SelectRoiByID(0);
        roi->SetRoiBB(min, max, true);
        roi->SaveRoiMeta(false);
    }
    roi->SetLocked(true);
    roi->SetAreMenusDirty({true, true});
    if (CountingPointManager* points = project.GetCountingPointManager())
    {
        // The mask is made before the histogram is rebuilt, and both come after the region has
        // been settled and locked above.
        points->CreateMaskRasterWithPoints(&project);
        project.CreateHistogram();
    }
}

void CountingToolMenuHandler::ConfirmDeleteAllPoints()
{
    // The shared pointer is held for the whole function, which keeps the toolchain alive while its
    // raw notices pointer is in use.
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // The points go only from the project the question was asked about, should another be current by then.
    const VoxelProject* asked = CurrentVoxelProject(core);
    // Cancelling runs the empty callback and changes nothing. The tool services are captured as a
    // raw pointer and used when the answer arrives, so they have to outlive the prompt.
    notices->ShowPrompt("This cannot be undone.", "Delete all counting points?", "Cancel", "Delete", "", [] {},
                        [core, asked]
                        {
                            // The project is looked up afresh when the user answers. The
                            // remembered pointer is only compared and never dereferenced, so it
                            // does no harm if that project has been closed meanwhile.
                            VoxelProject* project = CurrentVoxelProject(core);
                            if (project && project == asked && project->GetCountingPointManager())
                                project->GetCountingPointManager()->EraseAllPoints();
                        },
                        nullptr);
}
