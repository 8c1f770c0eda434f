/*
 * Fills one hand's page of the region and mask menu and keeps it in step with the project.
 * BuildMenu loads the page, and Update then runs Refresh again when the ROIManager marks this page
 * dirty or a tab change asked for it. The state shown belongs to the ROIManager, the voxel
 * renderer, the octree, the mesh manager and the configuration; the code here copies it into named
 * page elements found through m_root. Small rules such as id wrapping, thresholds and colour
 * packing are kept apart as functions of their arguments. The pages of the two hands are linked by
 * one pair of dirty flags, of which each page clears its own after refreshing.
 */
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolMenuShared.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
// These arrays and RoiToolMenu::k_roiTabButtons are parallel: one index means the same tab in
// each, so a new order or a new tab has to be carried through them together, along with the loops
// that count to 4.
const char* const k_roiTabContents[4] = {"generalTabContent", "masksTabContent", "meshesTabContent",
                                         "2DSegTabContent"};
const char* const k_roiTabLabels[4] = {"GeneralLabel", "MasksLabel", "MeshesLabel", "2DSegLabel"};
const char* const k_roiTabTexts[4] = {"General", "Masks", "Meshes", "Proof"};
const char* const k_roiTabBoldTexts[4] = {"<b>General</b>", "<b>Masks</b>", "<b>Meshes</b>", "<b>Proof</b>"};
const std::vector<std::string> k_brushNames = {"Sphere", "Cube"};
constexpr int k_messageMs = 3000;
// RefreshGeneral offers a leading part of this list, as long as the project's channel count
// clamped to 1 to 4.
const std::vector<std::string> k_dilateChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
} // namespace

RoiToolMenuHandler::RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // Loaded once and cloned for each row of the region list; RefreshRoiList adds no rows when it
    // is null.
    m_itemTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("RoiItemTemplate.xml"));
}

RoiToolMenuHandler::~RoiToolMenuHandler() = default;

// One value for both hands' pages, since it is static. It starts at the lower limit that
// DivisionStep keeps on each axis.
glm::ivec3 RoiToolMenuHandler::s_divisions{1, 1, 1};

// [SECTION] Pure rules

std::string RoiToolMenuHandler::RoiDisplayName(int32_t id)
{
    // Ids below 1 are the regions of overlapping masks; their sign is not shown.
    return id >= 1 ? "#" + std::to_string(id) : "OV#" + std::to_string(-int64_t(id));
}

// Steps over 0, which stands for no mask: 65535 goes to 1, where a plain 16-bit increment would
// wrap to 0.
uint16_t RoiToolMenuHandler::NextMaskId(uint16_t id) { return id == 65535 ? 1 : uint16_t(id + 1); }

// The counterpart of NextMaskId: both 1 and 0 go to 65535, so 0 is not returned for any input.
uint16_t RoiToolMenuHandler::PreviousMaskId(uint16_t id) { return id <= 1 ? 65535 : uint16_t(id - 1); }

glm::vec4 RoiToolMenuHandler::MaskSwatch(uint16_t id, uint32_t colour)
{
    // The packed word holds red in its lowest byte, then green, then blue; the top byte is not
    // read and alpha is fixed at 1. For example 0x000080ff gives red 255, green 128 and blue 0
    // before the division. A word of 0 means no colour of its own and falls through to the
    // palette.
    if (colour != 0)
        return glm::vec4(float(colour & 0xffu), float((colour >> 8) & 0xffu), float((colour >> 16) & 0xffu), 255.0f) /
               255.0f;
    // Mask 0 is not a mask: it keeps palette entry 0; ids 1 to 24 take entries 1 to 24 and 25 starts over.
    const int entry = id == 0 ? 0 : (int(id) - 1) % 24 + 1;
    return GetVec4Color(entry) / 255.0f;
}

float RoiToolMenuHandler::SmoothnessFromSlider(float value)
{
    // std::clamp would pass a NaN through, because its comparisons with NaN are false.
    if (std::isnan(value))
        return 0.0f;
    // Clamping first keeps the result a whole number from 0 to 12: 3.5 becomes 4, and 12.4 becomes
    // 12.
    return std::round(std::clamp(value, 0.0f, 12.0f));
}

// Gives one byte per voxel: 1 when at least one channel lies strictly between the bounds,
// otherwise 0. Samples are read as unsigned integers in the machine's byte order, with the
// channels of a voxel stored next to each other. An unsupported sample size or a channel count
// below 1 gives an empty mask.
std::vector<uint8_t> RoiToolMenuHandler::ThresholdMask(const std::vector<uint8_t>& samples, int32_t bytesPerSample,
                                                       int32_t channels, double low, double high)
{
    if (channels < 1 || (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4))
        return {};
    const size_t voxelBytes = size_t(bytesPerSample) * size_t(channels);
    // The division rounds down, so bytes left over after the last whole voxel are ignored and the
    // loop below does not read past the buffer.
    const size_t voxels = samples.size() / voxelBytes;
    std::vector<uint8_t> mask(voxels, 0);
    for (size_t v = 0; v < voxels; ++v)
        for (int32_t c = 0; c < channels; ++c)
        {
            // The byte offset of channel c in voxel v. With 2 channels of 2 bytes, voxel 3 channel
            // 1 starts at (3 * 2 + 1) * 2 = 14.
            const uint8_t* at = samples.data() + (v * size_t(channels) + size_t(c)) * size_t(bytesPerSample);
            double sample = 0.0;
            if (bytesPerSample == 1)
                sample = *at;
            else if (bytesPerSample == 2)
            {
                // Copied with memcpy because the byte buffer does not promise the alignment that a
                // direct 16-bit or 32-bit read needs.
                uint16_t value;
                std::memcpy(&value, at, 2);
                sample = value;
            }
            else
            {
                uint32_t value;
                std::memcpy(&value, at, 4);
                sample = value;
            }
            // Both bounds are exclusive: 10 and 20 accept the whole samples 11 to 19.
            if (low < sample && sample < high)
            {
                mask[v] = 1;
                break;
            }
        }
    return mask;
}

// Turns a pair of slider values into thresholds in sample units. The x components of min and max
// are the range of the low value, the y components that of the high value; they are read only in
// the exponential, normalised case. Without the exponential option the values are taken as
// fractions of the full sample range: 0.25 and 0.5 with one byte per sample give 63.75 and 127.5.
std::pair<double, double> RoiToolMenuHandler::SupervoxelThresholds(const glm::vec2& value, const glm::vec2& min,
                                                                   const glm::vec2& max, bool exponential,
                                                                   bool normalised, int32_t bytesPerSample)
{
    double low = value.x, high = value.y;
    if (exponential && !normalised)
    {
        low = std::exp(double(value.x));
        high = std::exp(double(value.y));
    }
    else if (exponential)
    {
        // The sliders hold logarithms here, so the fraction is taken after undoing them. With
        // min.x = 0, max.x = ln 3 and value.x = ln 2 the low fraction is (2 - 1) / (3 - 1) = 0.5.
        // Each range has to have some width, as its two ends form the divisor.
        const double r0 = std::exp(double(min.x)), r1 = std::exp(double(min.y));
        const double r2 = std::exp(double(max.x)), r3 = std::exp(double(max.y));
        low = std::min((std::exp(double(value.x)) - r0) / (r2 - r0), r2);
        high = std::min((std::exp(double(value.y)) - r1) / (r3 - r1), r3);
    }
    // The largest unsigned value of the sample size: 255 for 1 byte, 65535 for 2 and 4294967295
    // for 4, which a double holds exactly. A size of 0 or less gives a scale of 0 and so two zero
    // thresholds.
    const double scale = std::ldexp(1.0, 8 * std::clamp(bytesPerSample, 0, 4)) - 1.0;
    return {low * scale, high * scale};
}

std::string RoiToolMenuHandler::MaskNameFromEntry(const std::string& text)
{
    std::string plain = text;
    // The search starts from the front again after each removal, because joining the remaining
    // parts can form a new marker: "<<n>n>" becomes "<n>" and then an empty string.
    for (size_t at = plain.find("<n>"); at != std::string::npos; at = plain.find("<n>"))
        plain.erase(at, 3);
    // Control characters are dropped after the name filter. The cast to unsigned char matters
    // where char is signed: the bytes of non-ASCII UTF-8 letters would otherwise compare as
    // negative and be lost.
    std::string name;
    for (const char c : VoicePrompt::NameFilter(plain))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            name += c;
    return name;
}

// k numbers six buttons, two per axis: even steps down, odd steps up. So k = 3 adds 1 on axis 1
// (y). A step at the limit of 1 or 8 changes nothing, and a k outside 0 to 5 returns the divisions
// as they came.
glm::ivec3 RoiToolMenuHandler::DivisionStep(glm::ivec3 divisions, int32_t k)
{
    if (k < 0 || k > 5)
        return divisions;
    const int axis = k / 2;
    divisions[axis] = std::clamp(divisions[axis] + (k % 2 == 1 ? 1 : -1), 1, 8);
    return divisions;
}

// Replaces the three colour bytes and keeps the top byte of the old word, where flags can live.
// Components are limited to 0 to 1 and truncated, and a NaN counts as 0 because it fails the
// comparison. Picking (1, 0.5, 0) over 0x80000000 gives 0x80007fff.
uint32_t RoiToolMenuHandler::PickedMaskColour(uint32_t colour, const glm::vec3& picked)
{
    const auto component = [](float value) { return value > 0.0f ? uint32_t(std::min(value, 1.0f) * 255.0f) : 0u; };
    return (colour & 0xff000000u) | (component(picked.b) << 16) | (component(picked.g) << 8) | component(picked.r);
}

// [SECTION] Element helpers

bool RoiToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

// Does nothing when the page is not loaded, the element is missing or it is of another type:
// dynamic_cast gives null for each of these. The other setters below tolerate a missing element in
// the same way.
void RoiToolMenuHandler::SetLabel(const char* name, const std::string& text) const
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void RoiToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

// Switches visibility and activity together, so that a hidden element does not stay active.
void RoiToolMenuHandler::SetShown(const char* name, bool shown) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
    {
        element->SetVisible(shown);
        element->SetActive(shown);
    }
}

void RoiToolMenuHandler::SetElementColor(const char* name, const char* variable) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

// Unlike SetShown this leaves the visibility alone: a button that cannot be used stays on the
// page, greyed.
void RoiToolMenuHandler::SetButton(const char* name, bool active) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
    {
        element->SetActive(active);
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(active ? "Accent" : "InactiveLightGray"));
    }
}

// The first flag belongs to the primary hand's page, the second to the other one. The pair is
// written whole, so this page's own flag ends up false.
void RoiToolMenuHandler::MarkOtherMenuDirty() const
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    if (ROIManager* roi = project ? project->GetROIManager() : nullptr)
        roi->SetAreMenusDirty(IsPrimaryPage() ? std::pair<bool, bool>{false, true} : std::pair<bool, bool>{true, false});
}

void RoiToolMenuHandler::ShowMessage(const std::string& text) const { ShowMessageFor(text, k_messageMs); }

void RoiToolMenuHandler::ShowMessageFor(const std::string& text, int durationMs) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, false);
}

// Returns at once; the action runs later, if the user confirms. Without a notice service nothing
// is asked and the action does not run. The callback holds the services and the action but not
// this page, and it looks the project up again when the answer arrives.
void RoiToolMenuHandler::Ask(const std::string& text, const std::string& title, const std::string& confirm,
                             std::function<void(VoxelProject&)> action) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    // The owner needs no check here, since the notices were reached through it.
    ToolServices* core = GetOwner()->GetCore();
    // The answer applies only to the project the question was asked about, should another be current by then.
    const VoxelProject* asked = CurrentVoxelProject(core);
    notices->ShowPrompt(text, title, "Cancel", confirm, "", [] {},
                        [core, asked, action = std::move(action)]
                        {
                            // The remembered pointer is compared and never dereferenced. A
                            // question asked without a project has null there, so its answer does
                            // nothing.
                            VoxelProject* project = CurrentVoxelProject(core);
                            if (project && project == asked)
                                action(*project);
                        },
                        nullptr);
}

// [SECTION] Building and refreshing

std::unique_ptr<QV::GUIElement> RoiToolMenuHandler::BuildMenu()
{
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(false, false);
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("RoiToolMenu.xml"));
    // A plain pointer into the tree whose ownership passes to the caller. It has to be set before
    // the tab calls below, because the element helpers search through it.
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* brush = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("radio_buttons_brush_options")))
        brush->SetOptions(glm::ivec2(1, 2), 0, k_brushNames, glm::vec4(-1.0f));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("mc_smoothness_slider")))
        slider->SetValue(0.0f);
    // The order matters: ResetTabs hides the contents of the four tabs, ShowTab reveals one and
    // records it in m_activeTab, and Refresh reads m_activeTab to decide what to fill.
    ResetTabs();
    ShowTab(k_generalTab);
    Refresh();
    return root;
}

// Leaves m_activeTab as it is, so a ShowTab call has to follow to bring a tab back.
void RoiToolMenuHandler::ResetTabs()
{
    for (int32_t tab = 0; tab < 4; ++tab)
    {
        SetElementColor(RoiToolMenu::k_roiTabButtons[tab], "FaintBackground");
        SetShown(k_roiTabContents[tab], false);
        SetLabel(k_roiTabLabels[tab], k_roiTabTexts[tab]);
    }
}

// Does not hide the tab shown before; ResetTabs does that. The index is not checked and must be 0
// to 3.
void RoiToolMenuHandler::ShowTab(int32_t tab)
{
    SetElementColor(RoiToolMenu::k_roiTabButtons[tab], "Background");
    SetShown(k_roiTabContents[tab], true);
    SetLabel(k_roiTabLabels[tab], k_roiTabBoldTexts[tab]);
    m_activeTab = tab;
}

void RoiToolMenuHandler::SelectTab(int32_t tab)
{
    ResetTabs();
    ShowTab(tab);
    // The new tab's contents are filled by the Refresh that the next Update with a project runs,
    // not here.
    m_refreshRequested = true;
    ToolServices* core = GetOwner()->GetCore();
    // Comes after ShowTab has shown the tab's contents. The rename button is hidden unless torch
    // mode is on; missing services count as off.
    if (tab == k_masksTab && !(core && core->GetTorchMode()))
        SetShown("rename_mask_btn", false);
    // Recounts the masked voxels, which the Refresh requested above does not do by itself.
    if (tab == k_meshesTab)
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->RefreshRoiDisplay(false, false);
    if (tab == k_proofTab)
        UpdateLoggingButtons(ProofState(CurrentVoxelProject(core)));
}

void RoiToolMenuHandler::Refresh()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    if (RoiToolScene* scene = GetOwner()->GetComponent<RoiToolScene>())
        scene->Refresh(true, true);
    // The region list is emptied whatever the tab, because RefreshRoiList only appends. The rows
    // leave the event manager first, so that it keeps no registration of a row that DeleteChildren
    // is about to destroy.
    if (QV::GUIElement* list = m_root ? m_root->GetElement("roi_list_container") : nullptr)
    {
        for (QV::GUIElement* child : list->GetChildren())
            child->UnregisterEvents();
        list->DeleteChildren();
    }
    if (m_activeTab == k_masksTab)
        RefreshMasks(project);
    if (m_activeTab == k_meshesTab)
        RefreshMeshes(project);
    if (m_activeTab == k_proofTab)
        UpdateLoggingButtons(ProofState(project));
    // The masks tab uses the general refresh too, for the dilate channels, the delete button's
    // mask number and the region list. On the other two tabs the list stays empty until a tab
    // change asks for a new refresh.
    if (m_activeTab == k_generalTab || m_activeTab == k_masksTab)
        RefreshGeneral(project);
}

void RoiToolMenuHandler::RefreshGeneral(VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project);
    // This includes the resize state, as a region being resized can be locked too; the next line
    // excludes it.
    const bool previewing = roi && dvr && roi->GetLocked() && dvr->IsMaskPreviewEnabled();
    const bool resolutionEnabled = previewing && !roi->GetEnableResizingForMaskOctree();
    // The lock box therefore shows unchecked during resizing, even if the ROIManager reports the
    // region as locked.
    SetChecked("lock_roi_checkbox", resolutionEnabled);
    SetShown("fixed_res_checkbox", resolutionEnabled);
    SetShown("fixed_res_checkbox_label", resolutionEnabled);
    SetShown("max_resolution_slider", resolutionEnabled);
    SetShown("resolution_value", resolutionEnabled);
    const OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    SetChecked("fixed_res_checkbox", octree && dvr && octree->GetIsLevelFixed() && dvr->IsMaskPreviewEnabled());
    if (octree)
    {
        // Levels count from 0, the slider and its label from 1. For level 2 the label reads 3, and
        // a slider value from 3 up to but not including 4 is left alone, while 4.2 is set back to
        // 3. The range ends half a step beyond the last whole position, the pyramid height plus 1.
        const int level = octree->GetFixedLevel();
        if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("max_resolution_slider") : nullptr))
        {
            slider->SetRange(1.0f, float(project->GetProjectFile().GetPyramidHeight()) + 1.5f);
            slider->SetIncrement(1.0f);
            // A value the user is dragging within the level's step stays where it is.
            if (!(slider->GetValue() >= float(level + 1) && slider->GetValue() < float(level + 2)))
                slider->SetValue(float(level + 1));
        }
        if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("resolution_value") : nullptr))
            label->SetTextAndFormat(std::to_string(level + 1), RoiToolMenu::k_textFormatInteger);
    }
    if (auto* channels = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("radio_buttons_dilate_channel")
                                                                  : nullptr);
        channels && project && roi)
    {
        const size_t count = size_t(std::clamp(project->GetChannelCount(), 1, 4));
        const std::vector<std::string> names(k_dilateChannelNames.begin(), k_dilateChannelNames.begin() + long(count));
        // A stored channel the project does not have is shown as the first one; the ROIManager's
        // own value is not changed.
        const int32_t chosen = roi->GetMaskDilateChannel();
        channels->SetOptions(glm::ivec2(1, int(count)), chosen >= 0 && size_t(chosen) < count ? chosen : 0, names,
                             glm::vec4(-1.0f));
    }
    // The delete button names the current mask; the question it opens keeps that number.
    if (auto* remove = dynamic_cast<QV::GUIButton*>(m_root ? m_root->GetElement("delete_mask_button") : nullptr))
        remove->SetArgument(roi ? std::to_string(roi->GetMaskID()) : "");
    SetButton("roi_save_button",
              roi && roi->GetLocked() && roi->GetSelectedRoiID() == 0 && !roi->GetEnableResizingForMaskOctree());
    // This is the starting state of the delete button, which the branches below may override. A
    // selected or previewed region enables both buttons; with no masked volume in use both are
    // disabled. In the remaining case delete keeps the state set here and reset keeps the one it
    // had before.
    SetButton("roi_delete_button", dvr && dvr->IsMaskPreviewEnabled());
    if (roi && (roi->GetSelectedRoiID() != 0 || previewing))
    {
        SetButton("roi_reset_button", true);
        SetButton("roi_delete_button", true);
    }
    else if (!project || !dvr || !dvr->GetUseMaskedVolume())
    {
        SetButton("roi_reset_button", false);
        SetButton("roi_delete_button", false);
    }
    RefreshRoiList(project);
}

// Appends one row per region and expects Refresh to have emptied the list; calling it twice in a
// row would double the rows.
void RoiToolMenuHandler::RefreshRoiList(VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("roi_list_container") : nullptr);
    if (!roi || !list || !m_itemTemplate)
        return;
    int32_t k = 0;
    for (const ROIManager::RoiMeta& meta : roi->GetRoiList())
    {
        QV::GUIElement* item = m_itemTemplate->CloneTree();
        item->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, k_roiItemHeight * float(k));
        const std::string id = std::to_string(meta.id);
        // The clickable element may be the root of the clone or lie within it, so both places are
        // tried.
        QV::GUIElement* button = item->GetName() == "item_root" ? item : item->GetElement("item_root");
        if (auto* clickable = dynamic_cast<QV::GUIButton*>(button))
            clickable->SetArgument(id);
        if (auto* name = dynamic_cast<QV::GUILabel*>(item->GetElement("item_name")))
            name->SetText("<b>" + RoiDisplayName(meta.id) + "</b>");
        if (button)
        {
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(
                meta.id == roi->GetSelectedRoiID() ? "Background" : "Transparent"));
            // Renaming comes last, since the lookup above relies on the template's name. The id
            // makes the names differ between rows, for example item_root_7.
            button->SetName("item_root_" + id);
        }
        if (QV::EventManager* events = list->GetEventManager())
            item->RegisterEvents(events, IsPrimaryPage() ? 8 : 16);
        list->AddChild(item);
        ++k;
    }
    list->SetInternalLength(k_roiItemHeight * float(k));
    list->SetScrollSpeed(0.2f);
    list->SetSnapLength(k_roiItemHeight);
}

void RoiToolMenuHandler::RefreshMasks(VoxelProject* project)
{
    // Set before the project check, as the brush type comes from the configuration. A value other
    // than 0 or 1 leaves the current choice standing.
    const int32_t brush = ConfigManager::GetIntVariable("ROIBrushType");
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("radio_buttons_brush_options")
                                                                : nullptr))
        if (brush == 0 || brush == 1)
            radio->SetSelected(brush);
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project))
        SetChecked("flat_brush_checkbox", dvr->GetFlatStroke());
    SetChecked("mask_blank_checkbox", ConfigManager::GetBoolVariable("maskBlank"));
    SetChecked("erase_current_checkbox", ConfigManager::GetBoolVariable("eraseCurrentMask"));
    SetChecked("overwrite_existing_only_checkbox", ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"));
    // Visibility is a flag bit inside the mask's colour word, which is why a change of colour has
    // to preserve it. The checkbox shows the opposite of the bit.
    const bool hidden = (roi->GetMaskColorByID(roi->GetMaskID()) & k_hiddenBit) != 0;
    SetChecked("mask_visibility_checkbox", !hidden);
    if (QV::GUIElement* marker = m_root ? m_root->GetElement("current_mask_hidden") : nullptr)
        marker->SetVisible(hidden);
}

void RoiToolMenuHandler::RefreshMeshes(VoxelProject* project)
{
    // The options from the configuration are shown even without a project; what depends on
    // channels follows after the check further down.
    SetChecked("positive_mask_checkbox", ConfigManager::GetBoolVariable("positiveMask"));
    SetChecked("components_checkbox", ConfigManager::GetBoolVariable("mcConnectedComponents"));
    SetChecked("simpl_checkbox", ConfigManager::GetBoolVariable("mcSimpl"));
    SetChecked("single_mask_checkbox", ConfigManager::GetBoolVariable("mcSingleMask"));
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    SetChecked("seg_checkbox", meshes && meshes->GetSegmentByIntensity());
    const float smoothness = ConfigManager::GetFloatVariable("mcSmoothness");
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("mc_smoothness_slider") : nullptr))
        slider->SetValue(smoothness);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("smoothness_selection_label") : nullptr))
        label->SetTextAndFormat(std::to_string(int32_t(smoothness)), RoiToolMenu::k_textFormatInteger);
    QV::GUIElement* segmentation = m_root ? m_root->GetElement("MC_Segmentation") : nullptr;
    QV::GUIElement* channelList = m_root ? m_root->GetElement("MC_CheckboxList") : nullptr;
    if (!project)
    {
        SetShown("MC_Segmentation", false);
        SetShown("MC_CheckboxList", false);
        return;
    }
    const int32_t channels = project->GetChannelCount();
    if (segmentation)
        segmentation->SetActive(channels == 1);
    // Projects with several channels get the channel list, those with one get the intensity
    // segmentation; the two are never shown together.
    if (channels > 1)
    {
        SetShown("MC_Segmentation", false);
        if (channelList)
        {
            channelList->SetVisible(true);
            channelList->SetActive(true);
            const int32_t chosen = meshes ? meshes->GetStateValue() : 0;
            // The children come in pairs, two per channel with the checkbox first, for up to four
            // channels. With 3 channels children 0 to 5 are shown and 6 and 7 hidden; if channel 1
            // is chosen, child 2 is the checked box.
            const auto& children = channelList->GetChildren();
            for (size_t i = 0; i < children.size() && i < 8; ++i)
            {
                const bool shown = int32_t(i / 2) < channels;
                children[i]->SetVisible(shown);
                children[i]->SetActive(shown);
                if (auto* box = dynamic_cast<QV::GUICheckBox*>(children[i]); box && i % 2 == 0)
                    box->SetChecked(int32_t(i) == 2 * chosen);
            }
        }
    }
    else
    {
        SetShown("MC_CheckboxList", false);
        SetShown("MC_Segmentation", true);
    }
}

// Called each frame while the masks tab is open, so a mask picked or painted by the hand tool
// shows up without a full refresh.
void RoiToolMenuHandler::UpdateMaskSwatch(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    if (!roi)
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project))
    {
        SetChecked("view_mask_colors_checkbox", dvr->GetShowMaskColors());
        if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("view_mask_colors_checkbox")
                                                               : nullptr))
            box->SetEnabled(dvr->IsMaskPreviewEnabled());
    }
    const uint16_t id = roi->GetMaskID();
    if (QV::GUIElement* swatch = m_root ? m_root->GetElement("current_mask_swatch") : nullptr)
        swatch->SetColor(MaskSwatch(id, roi->GetMaskColorByID(id)));
    SetLabel("current_mask_label", roi->GetMaskNameByID(id));
}

void RoiToolMenuHandler::UpdateMeshCount(VoxelProject& project)
{
    const MeshManager* meshes = project.GetMeshManager();
    if (!meshes || !meshes->GetSegmentByIntensity())
        return;
    // m_meshCountShown makes this act on changes only: the text is written once when loading
    // starts and cleared once when it ends, rather than set in each frame.
    if (!m_meshCountShown && meshes->IsLoading())
    {
        // A segmentation makes one surface per level of its list.
        const OctreeDriver* octree = project.GetOctree();
        const size_t count = octree ? octree->GetIntensityList().size() : 0;
        SetLabel("mc_seg_count_label", std::to_string(count) + " meshes will be created.");
        m_meshCountShown = true;
    }
    else if (m_meshCountShown && !meshes->IsLoading())
    {
        SetLabel("mc_seg_count_label", "");
        m_meshCountShown = false;
    }
}

void RoiToolMenuHandler::Update(float)
{
    // Runs each frame and so soon replaces the FaintBackground colour that ResetTabs gives the
    // tabs not selected.
    for (int32_t tab = 0; tab < 4; ++tab)
        SetElementColor(RoiToolMenu::k_roiTabButtons[tab], tab == m_activeTab ? "Background" : "Transparent");
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
    {
        // Without a project the page is refreshed once to clear the old contents; the flag stops
        // this from repeating each frame and is reset when a project is back.
        if (!m_noProjectSeen)
        {
            Refresh();
            m_noProjectSeen = true;
        }
        SetChecked("view_mask_colors_checkbox", false);
        if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("view_mask_colors_checkbox")
                                                               : nullptr))
            box->SetEnabled(false);
        return;
    }
    m_noProjectSeen = false;
    const std::pair<bool, bool> dirty = roi->GetAreMenusDirty();
    const OctreeDriver* octree = project->GetOctree();
    const bool countdown = roi->GetLocked() && octree && octree->GetResolutionMode() == 1;
    // The countdown button and the instruction text exclude each other: the text is visible
    // exactly when the button is inactive.
    SetButton("launch_countdown_button", countdown);
    if (QV::GUIElement* text = m_root ? m_root->GetElement("mc_instruction_text") : nullptr)
        text->SetVisible(!countdown);
    bool rebuilt = false;
    if (IsPrimaryPage() ? dirty.first : dirty.second)
    {
        Refresh();
        rebuilt = true;
        // Clears this page's flag and writes the other one back as it was read, so that the other
        // hand's page still gets its own refresh.
        roi->SetAreMenusDirty(IsPrimaryPage() ? std::pair<bool, bool>{false, dirty.second}
                                              : std::pair<bool, bool>{dirty.first, false});
    }
    // Reached only with a project that has a ROIManager; until then a request stays pending.
    if (m_refreshRequested)
    {
        Refresh();
        rebuilt = true;
        m_refreshRequested = false;
    }
    // On a frame that rebuilt the page the mesh count waits for the next one.
    if (!rebuilt)
        UpdateMeshCount(*project);
    if (m_activeTab == k_masksTab)
        UpdateMaskSwatch(*project);
    if (m_activeTab == k_proofTab)
        UpdateProofLabels(*project);
}
