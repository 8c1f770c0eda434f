#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "ConfigSettings/DemoMode.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/MaskProofing/MaskProofLogger.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/ProjectReaders/CustomBlocks.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/Supervoxels.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"
#include "TaskManager/TaskManager.h"
#include "QV/ColorPalette.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/GUI/GUIButton.h"
#include "QV/GUI/GUICheckBox.h"
#include "QV/GUI/GUIElement.h"
#include "QV/GUI/GUILabel.h"
#include "QV/GUI/GUILoader.h"
#include "QV/GUI/GUIRadioButton.h"
#include "QV/GUI/GUIScrollWindow.h"
#include "QV/GUI/GUISlider.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "Toolchain/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VoicePrompt.h"

namespace
{
const char* const k_roiTabButtons[4] = {"generalTab", "masksTab", "meshesTab", "2DSegTab"};
const char* const k_roiTabContents[4] = {"generalTabContent", "masksTabContent", "meshesTabContent",
                                         "2DSegTabContent"};
const char* const k_roiTabLabels[4] = {"GeneralLabel", "MasksLabel", "MeshesLabel", "2DSegLabel"};
const char* const k_roiTabTexts[4] = {"General", "Masks", "Meshes", "Proof"};
const char* const k_roiTabBoldTexts[4] = {"<b>General</b>", "<b>Masks</b>", "<b>Meshes</b>", "<b>Proof</b>"};
const std::vector<std::string> k_brushNames = {"Sphere", "Cube"};
constexpr int k_textFormatInteger = 4;
constexpr int k_messageMs = 3000;
const char* const k_savingLaterText = "Saving mask blocks, please wait and try again later.";
const char* const k_levelByRoiText = "Higher levels are prohibited due to the ROI's dimensions.";
const char* const k_levelNotFixedText = "Higher levels are prohibited.<n>Enable the \"Fixed\" mode and try again.";
const char* const k_renameMissingText =
    "Only existing masks can be renamed.<n>Apply this mask to some region before renaming.";
const std::vector<std::string> k_dilateChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};

std::optional<int32_t> ParseRoiArgument(const std::string& text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::shared_ptr<DenseVoxelRenderer> RendererOf(VoxelProject* project)
{
    return project ? project->GetDVR().lock() : nullptr;
}
} // namespace

RoiToolMenuHandler::RoiToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    m_itemTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("RoiItemTemplate.xml"));
}

RoiToolMenuHandler::~RoiToolMenuHandler() = default;

glm::ivec3 RoiToolMenuHandler::s_divisions{1, 1, 1};

// [SECTION] Pure rules

std::string RoiToolMenuHandler::RoiDisplayName(int32_t id)
{
    // Ids below 1 are the regions of overlapping masks; their sign is not shown.
    return id >= 1 ? "#" + std::to_string(id) : "OV#" + std::to_string(-int64_t(id));
}

uint16_t RoiToolMenuHandler::NextMaskId(uint16_t id) { return id == 65535 ? 1 : uint16_t(id + 1); }

uint16_t RoiToolMenuHandler::PreviousMaskId(uint16_t id) { return id <= 1 ? 65535 : uint16_t(id - 1); }

glm::vec4 RoiToolMenuHandler::MaskSwatch(uint16_t id, uint32_t colour)
{
    if (colour != 0)
        return glm::vec4(float(colour & 0xffu), float((colour >> 8) & 0xffu), float((colour >> 16) & 0xffu), 255.0f) /
               255.0f;
    // Mask 0 is not a mask: it keeps palette entry 0; ids 1 to 24 take entries 1 to 24 and 25 starts over.
    const int entry = id == 0 ? 0 : (int(id) - 1) % 24 + 1;
    return GetVec4Color(entry) / 255.0f;
}

float RoiToolMenuHandler::SmoothnessFromSlider(float value)
{
    if (std::isnan(value))
        return 0.0f;
    return std::round(std::clamp(value, 0.0f, 12.0f));
}

std::vector<uint8_t> RoiToolMenuHandler::ThresholdMask(const std::vector<uint8_t>& samples, int32_t bytesPerSample,
                                                       int32_t channels, double low, double high)
{
    if (channels < 1 || (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4))
        return {};
    const size_t voxelBytes = size_t(bytesPerSample) * size_t(channels);
    const size_t voxels = samples.size() / voxelBytes;
    std::vector<uint8_t> mask(voxels, 0);
    for (size_t v = 0; v < voxels; ++v)
        for (int32_t c = 0; c < channels; ++c)
        {
            const uint8_t* at = samples.data() + (v * size_t(channels) + size_t(c)) * size_t(bytesPerSample);
            double sample = 0.0;
            if (bytesPerSample == 1)
                sample = *at;
            else if (bytesPerSample == 2)
            {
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
            if (low < sample && sample < high)
            {
                mask[v] = 1;
                break;
            }
        }
    return mask;
}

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
        const double r0 = std::exp(double(min.x)), r1 = std::exp(double(min.y));
        const double r2 = std::exp(double(max.x)), r3 = std::exp(double(max.y));
        low = std::min((std::exp(double(value.x)) - r0) / (r2 - r0), r2);
        high = std::min((std::exp(double(value.y)) - r1) / (r3 - r1), r3);
    }
    const double scale = std::ldexp(1.0, 8 * std::clamp(bytesPerSample, 0, 4)) - 1.0;
    return {low * scale, high * scale};
}

std::string RoiToolMenuHandler::MaskNameFromEntry(const std::string& text)
{
    std::string plain = text;
    for (size_t at = plain.find("<n>"); at != std::string::npos; at = plain.find("<n>"))
        plain.erase(at, 3);
    std::string name;
    for (const char c : VoicePrompt::NameFilter(plain))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            name += c;
    return name;
}

glm::ivec3 RoiToolMenuHandler::DivisionStep(glm::ivec3 divisions, int32_t k)
{
    if (k < 0 || k > 5)
        return divisions;
    const int axis = k / 2;
    divisions[axis] = std::clamp(divisions[axis] + (k % 2 == 1 ? 1 : -1), 1, 8);
    return divisions;
}

uint32_t RoiToolMenuHandler::PickedMaskColour(uint32_t colour, const glm::vec3& picked)
{
    const auto component = [](float value) { return value > 0.0f ? uint32_t(std::min(value, 1.0f) * 255.0f) : 0u; };
    return (colour & 0xff000000u) | (component(picked.b) << 16) | (component(picked.g) << 8) | component(picked.r);
}

// [SECTION] Element helpers

bool RoiToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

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

void RoiToolMenuHandler::SetButton(const char* name, bool active) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
    {
        element->SetActive(active);
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(active ? "Accent" : "InactiveLightGray"));
    }
}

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

void RoiToolMenuHandler::Ask(const std::string& text, const std::string& title, const std::string& confirm,
                             std::function<void(VoxelProject&)> action) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    Core* core = GetOwner()->GetCore();
    // The answer applies only to the project the question was asked about, should another be current by then.
    const VoxelProject* asked = CurrentVoxelProject(core);
    notices->ShowPrompt(text, title, "Cancel", confirm, "", [] {},
                        [core, asked, action = std::move(action)]
                        {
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
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* brush = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("radio_buttons_brush_options")))
        brush->SetOptions(glm::ivec2(1, 2), 0, k_brushNames, glm::vec4(-1.0f));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("mc_smoothness_slider")))
        slider->SetValue(0.0f);
    ResetTabs();
    ShowTab(k_generalTab);
    Refresh();
    return root;
}

void RoiToolMenuHandler::ResetTabs()
{
    for (int32_t tab = 0; tab < 4; ++tab)
    {
        SetElementColor(k_roiTabButtons[tab], "FaintBackground");
        SetShown(k_roiTabContents[tab], false);
        SetLabel(k_roiTabLabels[tab], k_roiTabTexts[tab]);
    }
}

void RoiToolMenuHandler::ShowTab(int32_t tab)
{
    SetElementColor(k_roiTabButtons[tab], "Background");
    SetShown(k_roiTabContents[tab], true);
    SetLabel(k_roiTabLabels[tab], k_roiTabBoldTexts[tab]);
    m_activeTab = tab;
}

void RoiToolMenuHandler::SelectTab(int32_t tab)
{
    ResetTabs();
    ShowTab(tab);
    m_refreshRequested = true;
    Core* core = GetOwner()->GetCore();
    if (tab == k_masksTab && !(core && core->GetTorchMode()))
        SetShown("rename_mask_btn", false);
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
    if (m_activeTab == k_generalTab || m_activeTab == k_masksTab)
        RefreshGeneral(project);
}

void RoiToolMenuHandler::RefreshGeneral(VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project);
    const bool previewing = roi && dvr && roi->GetLocked() && dvr->IsMaskPreviewEnabled();
    const bool resolutionEnabled = previewing && !roi->GetEnableResizingForMaskOctree();
    SetChecked("lock_roi_checkbox", resolutionEnabled);
    SetShown("fixed_res_checkbox", resolutionEnabled);
    SetShown("fixed_res_checkbox_label", resolutionEnabled);
    SetShown("max_resolution_slider", resolutionEnabled);
    SetShown("resolution_value", resolutionEnabled);
    const OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    SetChecked("fixed_res_checkbox", octree && dvr && octree->GetIsLevelFixed() && dvr->IsMaskPreviewEnabled());
    if (octree)
    {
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
            label->SetTextAndFormat(std::to_string(level + 1), k_textFormatInteger);
    }
    if (auto* channels = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("radio_buttons_dilate_channel")
                                                                  : nullptr);
        channels && project && roi)
    {
        const size_t count = size_t(std::clamp(project->GetChannelCount(), 1, 4));
        const std::vector<std::string> names(k_dilateChannelNames.begin(), k_dilateChannelNames.begin() + long(count));
        const int32_t chosen = roi->GetMaskDilateChannel();
        channels->SetOptions(glm::ivec2(1, int(count)), chosen >= 0 && size_t(chosen) < count ? chosen : 0, names,
                             glm::vec4(-1.0f));
    }
    // The delete button names the current mask; the question it opens keeps that number.
    if (auto* remove = dynamic_cast<QV::GUIButton*>(m_root ? m_root->GetElement("delete_mask_button") : nullptr))
        remove->SetArgument(roi ? std::to_string(roi->GetMaskID()) : "");
    SetButton("roi_save_button",
              roi && roi->GetLocked() && roi->GetSelectedRoiID() == 0 && !roi->GetEnableResizingForMaskOctree());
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
        QV::GUIElement* button = item->GetName() == "item_root" ? item : item->GetElement("item_root");
        if (auto* clickable = dynamic_cast<QV::GUIButton*>(button))
            clickable->SetArgument(id);
        if (auto* name = dynamic_cast<QV::GUILabel*>(item->GetElement("item_name")))
            name->SetText("<b>" + RoiDisplayName(meta.id) + "</b>");
        if (button)
        {
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(
                meta.id == roi->GetSelectedRoiID() ? "Background" : "Transparent"));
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
    const int32_t brush = ConfigManager::GetIntVariable("ROIBrushType");
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("radio_buttons_brush_options")
                                                                : nullptr))
        if (brush == 0 || brush == 1)
            radio->SetSelected(brush);
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project))
        SetChecked("flat_brush_checkbox", dvr->GetFlatStroke());
    SetChecked("mask_blank_checkbox", ConfigManager::GetBoolVariable("maskBlank"));
    SetChecked("erase_current_checkbox", ConfigManager::GetBoolVariable("eraseCurrentMask"));
    SetChecked("overwrite_existing_only_checkbox", ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"));
    const bool hidden = (roi->GetMaskColorByID(roi->GetMaskID()) & k_hiddenBit) != 0;
    SetChecked("mask_visibility_checkbox", !hidden);
    if (QV::GUIElement* marker = m_root ? m_root->GetElement("current_mask_hidden") : nullptr)
        marker->SetVisible(hidden);
}

void RoiToolMenuHandler::RefreshMeshes(VoxelProject* project)
{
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
        label->SetTextAndFormat(std::to_string(int32_t(smoothness)), k_textFormatInteger);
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
    if (channels > 1)
    {
        SetShown("MC_Segmentation", false);
        if (channelList)
        {
            channelList->SetVisible(true);
            channelList->SetActive(true);
            const int32_t chosen = meshes ? meshes->GetStateValue() : 0;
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

void RoiToolMenuHandler::UpdateMaskSwatch(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    if (!roi)
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project))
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

void RoiToolMenuHandler::Update(float)
{
    for (int32_t tab = 0; tab < 4; ++tab)
        SetElementColor(k_roiTabButtons[tab], tab == m_activeTab ? "Background" : "Transparent");
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
    {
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
    SetButton("launch_countdown_button", countdown);
    if (QV::GUIElement* text = m_root ? m_root->GetElement("mc_instruction_text") : nullptr)
        text->SetVisible(!countdown);
    if (IsPrimaryPage() ? dirty.first : dirty.second)
    {
        Refresh();
        roi->SetAreMenusDirty(IsPrimaryPage() ? std::pair<bool, bool>{false, dirty.second}
                                              : std::pair<bool, bool>{dirty.first, false});
    }
    if (m_refreshRequested)
    {
        Refresh();
        m_refreshRequested = false;
    }
    if (m_activeTab == k_masksTab)
        UpdateMaskSwatch(*project);
    if (m_activeTab == k_proofTab)
        UpdateProofLabels(*project);
}

// [SECTION] Actions

void RoiToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    for (int32_t tab = 0; tab < 4; ++tab)
        if (action.action == k_roiTabButtons[tab])
        {
            SelectTab(tab);
            return;
        }
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    switch (m_activeTab)
    {
    case k_generalTab:
        OnGeneralAction(action, project);
        break;
    case k_masksTab:
        OnMasksAction(action, project);
        break;
    case k_meshesTab:
        OnMeshesAction(action, project);
        break;
    case k_proofTab:
        OnProofAction(action, project);
        break;
    default:
        break;
    }
}

bool RoiToolMenuHandler::OnGeneralAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (action.action == "dilate_current")
        ConfigManager::SetBoolVariable("dilateCurrentMask", action.checked);
    else if (action.action == "show_thresholded_masks")
        ConfigManager::SetBoolVariable("showThresholdedMasks", action.checked);
    else if (action.action == "select_dilate_direction")
    {
        const std::optional<int32_t> direction = ParseRoiArgument(action.argument);
        if (!direction)
            return false;
        ConfigManager::SetIntVariable("dilateDirLock", *direction);
        m_refreshRequested = true;
    }
    else if (action.action == "delete_mask")
    {
        const std::optional<int32_t> id = ParseRoiArgument(action.argument);
        if (!id || *id < 1 || *id > 65535)
            return false;
        Ask("This cannot be undone.", "Delete mask?", "Delete",
            [this, alive = std::weak_ptr<bool>(m_alive), mask = uint16_t(*id)](VoxelProject& asked)
            {
                if (!alive.expired())
                    DeleteMask(asked, mask);
            });
        return true;
    }
    else if (!roi)
        return false;
    else if (action.action == "fix_res" || action.action == "set_max_block_level")
    {
        OctreeDriver* octree = project->GetOctree();
        // While the box is resized the resolution is the resize state's; both pages still show it again.
        if (octree && !roi->GetEnableResizingForMaskOctree())
        {
            if (action.action == "fix_res")
            {
                octree->SetResolutionMode(action.checked ? 1 : 0);
                octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
                octree->UpdateFixedLevel(octree->GetFixedLevel(), true);
            }
            else if (std::isfinite(action.value))
            {
                const int wanted = int(std::clamp(action.value, 1.0f, 1024.0f));
                octree->UpdateFixedLevel(wanted - 1, true);
                if (wanted != octree->GetFixedLevel() + 1)
                    ShowMessage(octree->GetResolutionMode() == 1 ? k_levelByRoiText : k_levelNotFixedText);
            }
        }
        m_refreshRequested = true;
    }
    else if (action.action == "select_dilate_channel")
    {
        const std::optional<int32_t> channel = ParseRoiArgument(action.argument);
        if (!channel || *channel < 0 || *channel >= std::max(project->GetChannelCount(), 1))
            return false;
        roi->SetMaskDilateChannel(*channel);
        m_refreshRequested = true;
    }
    else if (action.action == "mask")
    {
        const std::optional<int32_t> number = ParseRoiArgument(action.argument);
        if (!number)
            return false;
        // The page offers the numbers of one byte; larger ones wrap into it.
        project->SetMaskID(uint16_t(*number & 0xff), false);
        m_refreshRequested = true;
    }
    else if (action.action == "roi")
    {
        const std::optional<int32_t> id = ParseRoiArgument(action.argument);
        if (!id)
            return false;
        SelectStoredRoi(*project, *id);
        return true;
    }
    else if (action.action == "deselect_roi")
    {
        OctreeDriver* octree = project->GetOctree();
        if (octree && octree->GetIsSavingMaskBlock())
        {
            ShowMessage(k_savingLaterText);
            return true;
        }
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project))
            dvr->ClearDilationState();
        if (octree)
            octree->SaveUpdatedMaskBlocks(true);
        // Drops the selection, clears the multivariate plot of the masks and the mask nodes, turns the
        // volume menu's mask-octree preview off.
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->DeactivateRoi();
        else
            roi->SelectRoiByID(0);
        Core* core = GetOwner()->GetCore();
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->SetAreHiddenToolsDirty(true);
        m_refreshRequested = true;
    }
    else if (action.action == "lock_roi")
    {
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->SetRoiLocked(action.checked);
        m_refreshRequested = true;
    }
    else if (action.action == "save_new_roi")
    {
        roi->SaveRoiMeta(false);
        if (auto* list = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("roi_list_container")
                                                                     : nullptr))
            list->SetScrollOffset(list->GetEndOffset());
        m_refreshRequested = true;
    }
    else if (action.action == "delete_roi")
    {
        Ask("This cannot be undone.", "Delete ROI?", "Delete",
            [](VoxelProject& asked)
            {
                if (ROIManager* manager = asked.GetROIManager())
                {
                    manager->EraseROI(manager->GetSelectedRoiID(), false);
                    manager->SelectRoiByID(0);
                    manager->SetAreMenusDirty({true, true});
                }
            });
        return true;
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

bool RoiToolMenuHandler::RefuseMissingMask(VoxelProject& project, const char* text)
{
    ROIManager* roi = project.GetROIManager();
    const uint16_t id = roi->GetMaskID();
    // A mask exists once it was applied somewhere: the next unused id from the one before is not this one.
    if (roi->GetNextUnusedMaskID(PreviousMaskId(id)) != id)
        return false;
    ShowMessage(text);
    m_refreshRequested = true;
    MarkOtherMenuDirty();
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
    return true;
}

void RoiToolMenuHandler::ToggleMaskVisibility(VoxelProject& project)
{
    if (RefuseMissingMask(project, "Only existing masks can be hidden.<n>Apply this mask to some region before hiding."))
        return;
    ROIManager* roi = project.GetROIManager();
    const uint16_t id = roi->GetMaskID();
    const uint32_t colour = roi->GetMaskColorByID(id);
    const bool hidden = (colour & k_hiddenBit) != 0;
    if (QV::GUIElement* marker = m_root ? m_root->GetElement("current_mask_hidden") : nullptr)
        marker->SetVisible(!hidden);
    const uint32_t changed = hidden ? colour & ~k_hiddenBit : colour | k_hiddenBit;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project))
        dvr->SetMaskColor(id, changed);
    roi->SetMaskColorByID(changed, id);
    ShareMaskColour(id, changed);
    m_refreshRequested = true;
    MarkOtherMenuDirty();
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
}

void RoiToolMenuHandler::ShareMaskColour(uint16_t id, uint32_t colour) const
{
    Core* core = GetOwner()->GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
        client->UpdateMaskTexelByID({{id, colour}});
}

void RoiToolMenuHandler::ApplyMaskName(VoxelProject& project, uint16_t id, const std::string& text)
{
    if (text.empty())
        return;
    if (!DemoMode::RefusesStoring("mask names") &&
        !project.GetProjectFile().RenameMask(project.GetExperimentName(), text, id))
        ShowMessage("The new mask name could not be stored.");
    if (ROIManager* roi = project.GetROIManager())
        roi->UpdateExistingMaskName(id, text);
    m_refreshRequested = true;
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
}

void RoiToolMenuHandler::RenameByDictation(VoxelProject& project)
{
    Core* core = GetOwner()->GetCore();
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    if (!prompt)
        return;
    // The mask current now is renamed, in this project, should the user change either while speaking.
    const uint16_t id = project.GetROIManager()->GetMaskID();
    const VoxelProject* asked = &project;
    prompt->SetOption1Text("Cancel");
    prompt->SetOption2Text("Save");
    prompt->SetPromptText("Dictate new name:");
    prompt->SetOption1Callback([] {});
    prompt->SetOption2Callback(
        [this, alive = std::weak_ptr<bool>(m_alive), core, asked, id]
        {
            VoxelProject* current = CurrentVoxelProject(core);
            VoicePrompt* answered = core->GetVoicePrompt();
            if (alive.expired() || !current || current != asked || !answered)
                return;
            // The filter runs on what is transcribed; text put into the box otherwise is filtered here.
            ApplyMaskName(*current, id, MaskNameFromEntry(answered->GetText()));
        });
    prompt->SetTextFilter(VoicePrompt::NameFilter);
    prompt->Show();
}

void RoiToolMenuHandler::RenameByKeyboard(VoxelProject& project)
{
    Core* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    ROIManager* roi = project.GetROIManager();
    const uint16_t id = roi->GetMaskID();
    const VoxelProject* asked = &project;
    auto rename = [this, alive = std::weak_ptr<bool>(m_alive), core, menus, asked, id]
    {
        VoxelProject* current = CurrentVoxelProject(core);
        QV::GUIElement* root = menus->GetPromptRoot();
        auto* box = dynamic_cast<QV::GUILabel*>(root ? root->GetElement("Textbox") : nullptr);
        if (alive.expired() || !current || current != asked || !box)
            return;
        // Typed names pass the dictation's filter too: names reach export file names and store keys.
        ApplyMaskName(*current, id, MaskNameFromEntry(box->GetText()));
    };
    if (menus->ShowSetterPrompt("KeyboardPrompt.xml", [] {}, rename, nullptr, 1.5f))
        menus->UpdateSetterPromptParameter({roi->GetMaskNameByID(id), {}}, 4);
}

void RoiToolMenuHandler::OpenMaskColorPicker()
{
    Core* core = GetOwner()->GetCore();
    // The mask current when the user confirms takes the colour, in the project current then.
    auto confirm = [this, alive = std::weak_ptr<bool>(m_alive), core]
    {
        if (VoxelProject* project = CurrentVoxelProject(core); project && !alive.expired())
            ApplyMaskColour(*project);
    };
    if (m_colorPrompt)
        m_colorPicker.Open(m_colorPrompt, confirm);
    else if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        m_colorPicker.Open(menus, confirm);
}

void RoiToolMenuHandler::ApplyMaskColour(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    if (!roi)
        return;
    const uint16_t id = roi->GetMaskID();
    const uint32_t colour = PickedMaskColour(roi->GetMaskColorByID(id), m_colorPicker.GetPickedColor());
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project))
        dvr->SetMaskColor(id, colour);
    roi->SetMaskColorByID(colour, id);
    // The project keeps the colour without the hidden bit: four bytes, R, G, B and 0.
    if (!DemoMode::RefusesStoring("mask colours") &&
        !project.GetProjectFile().UpdateMaskColorMap(
            project.GetExperimentName(), {id},
            {uint8_t(colour & 0xffu), uint8_t((colour >> 8) & 0xffu), uint8_t((colour >> 16) & 0xffu), 0}, 1))
        ShowMessage("The new mask colour could not be stored.");
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
    ShareMaskColour(id, colour);
    m_refreshRequested = true;
}

void RoiToolMenuHandler::DeleteMask(VoxelProject& project, uint16_t id) const
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project);
    if (!dvr)
        return;
    dvr->RequestMaskDeletion(id);
    Core* core = GetOwner()->GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
    {
        // A deletion goes to the room as a stroke without centre or radius: (4 << 16) | id.
        MaskStroke stroke;
        stroke.flags = (4u << 16) | id;
        client->UpdateRoiMask(stroke);
    }
    project.CreateHistogram();
    project.CalculateColoc();
    if (OctreeDriver* octree = project.GetOctree())
        octree->SetCountVolume(true);
}

bool RoiToolMenuHandler::OnMasksAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (action.action == "mask_blank")
        ConfigManager::SetBoolVariable("maskBlank", action.checked);
    else if (action.action == "erase_current" || action.action == "overwrite_existing_only")
    {
        // Erasing the current mask and painting over existing masks only exclude each other.
        const bool erase = action.action == "erase_current";
        ConfigManager::SetBoolVariable(erase ? "eraseCurrentMask" : "overwriteExistingMaskOnly", action.checked);
        const char* other = erase ? "overwriteExistingMaskOnly" : "eraseCurrentMask";
        if (action.checked && ConfigManager::GetBoolVariable(other))
        {
            ConfigManager::SetBoolVariable(other, false);
            m_refreshRequested = true;
        }
    }
    else if (action.action == "brush_option")
    {
        if (const std::optional<int32_t> brush = ParseRoiArgument(action.argument))
            ConfigManager::SetIntVariable("ROIBrushType", *brush);
        return true;
    }
    else if (action.action == "trim_current_mask")
    {
        Ask("This cannot be undone.", "Trim current mask?", "Trim",
            [chain = std::weak_ptr<Toolchain>(GetOwner() ? GetOwner()->GetOwner() : nullptr)](VoxelProject& asked)
            {
                // Blocks written by an import or a shape still running would be trimmed half made.
                if (ROIManager* masks = asked.GetROIManager(); masks && masks->GetHasRunningTasks())
                {
                    const std::shared_ptr<Toolchain> tools = chain.lock();
                    if (IToolNotices* notices = tools ? tools->GetNotices() : nullptr)
                        notices->ShowMessage("Adding new mask blocks, please wait and try again later.", 3000, false);
                    return;
                }
                if (OctreeDriver* octree = asked.GetOctree())
                    octree->SetCullMask(true);
            });
        return true;
    }
    else if (!roi)
        return false;
    else if (action.action == "view_mask_colors")
    {
        const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project);
        if (!dvr || project->GetFrameCount() > 1)
            return false;
        dvr->SetShowMaskColors(action.checked);
        Core* core = GetOwner()->GetCore();
        if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
            client->UpdateShowHideMasks(4 + 8 * int(dvr->GetShowMaskedVoxels()) + 16 * int(dvr->GetShowUnmaskedVoxels()) +
                                        32 * int(action.checked));
    }
    else if (action.action == "flat_brush")
    {
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project))
            dvr->SetFlatStroke(action.checked);
        roi->SetAreMenusDirty({true, true});
        return true;
    }
    else if (action.action == "next_mask" || action.action == "previous_mask")
    {
        const uint16_t id = roi->GetMaskID();
        project->SetMaskID(action.action == "next_mask" ? NextMaskId(id) : PreviousMaskId(id), false);
        roi->SetAreMenusDirty({true, true});
        return true;
    }
    else if (action.action == "toggle_mask_visibility")
    {
        ToggleMaskVisibility(*project);
        return true;
    }
    else if (action.action == "rename_mask" || action.action == "edit_mask_name")
    {
        if (RefuseMissingMask(*project, k_renameMissingText))
            return true;
        if (action.action == "rename_mask")
            RenameByDictation(*project);
        else
            RenameByKeyboard(*project);
        return true;
    }
    else if (action.action == "set_mask_color")
    {
        OpenMaskColorPicker();
        return true;
    }
    else if (action.action == "reset_mask_name")
    {
        if (RefuseMissingMask(*project, "Only existing mask names can be reset."))
            return true;
        const uint16_t id = roi->GetMaskID();
        Ask("This cannot be undone.", "Reset current mask name?", "Reset",
            [this, id](VoxelProject& asked)
            {
                asked.GetProjectFile().ResetMaskNames(asked.GetExperimentName(), {id});
                if (ROIManager* manager = asked.GetROIManager())
                    manager->UpdateExistingMaskName(id, std::to_string(id));
                m_refreshRequested = true;
                if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
                    logic->RefreshRoiDisplay(true, true);
            });
        return true;
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

bool RoiToolMenuHandler::OnMeshesAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    if (action.action == "positive_mask")
    {
        ConfigManager::SetBoolVariable("positiveMask", action.checked);
        if (!action.checked)
        {
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            m_refreshRequested = true;
        }
    }
    else if (action.action == "simplify_mesh")
        ConfigManager::SetBoolVariable("mcSimpl", action.checked);
    else if (action.action == "create_mesh")
    {
        Ask("This might take a while.", "Create surfaces?", "Create",
            [this, alive = std::weak_ptr<bool>(m_alive)](VoxelProject& asked)
            {
                if (!alive.expired())
                    StartSurfaces(asked);
            });
        return true;
    }
    else if (action.action == "create_supervoxels")
    {
        Ask("This will overwrite existing masks.", "Create supervoxels?", "Create",
            [this, alive = std::weak_ptr<bool>(m_alive)](VoxelProject& asked)
            {
                if (!alive.expired())
                    StartSupervoxels(asked);
            });
        return true;
    }
    else if (action.action == "mc_sliders")
    {
        if (action.argument == "mc_smoothness")
        {
            const float smoothness = SmoothnessFromSlider(action.value);
            ConfigManager::SetFloatVariable("mcSmoothness", smoothness);
            if (auto* label =
                    dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("smoothness_selection_label") : nullptr))
                label->SetTextAndFormat(std::to_string(int32_t(smoothness)), k_textFormatInteger);
        }
    }
    else if (action.action == "separate_components")
    {
        ConfigManager::SetBoolVariable("mcConnectedComponents", action.checked);
        if (meshes && action.checked)
        {
            meshes->SetSegmentByIntensity(false);
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            m_refreshRequested = true;
        }
    }
    else if (!meshes)
        return false;
    else if (action.action == "MC_Chn")
    {
        const std::optional<int32_t> channel = ParseRoiArgument(action.argument);
        if (!channel || *channel < 0 || *channel > 3)
            return false;
        QV::GUIElement* list = m_root ? m_root->GetElement("MC_CheckboxList") : nullptr;
        auto box = [list](int32_t c) -> QV::GUICheckBox*
        {
            if (!list || size_t(2 * c) >= list->GetChildren().size())
                return nullptr;
            return dynamic_cast<QV::GUICheckBox*>(list->GetChildren()[size_t(2 * c)]);
        };
        if (QV::GUICheckBox* old = box(meshes->GetStateValue()))
            old->SetChecked(false);
        meshes->SetStateValue(*channel);
        if (QV::GUICheckBox* chosen = box(*channel))
            chosen->SetChecked(true);
    }
    else if (action.action == "mc_segmentations")
    {
        meshes->SetSegmentByIntensity(action.checked);
        if (action.checked)
        {
            ConfigManager::SetBoolVariable("mcConnectedComponents", false);
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            m_refreshRequested = true;
        }
    }
    else if (action.action == "mc_singleMask")
    {
        ConfigManager::SetBoolVariable("mcSingleMask", action.checked);
        if (action.checked)
        {
            ConfigManager::SetBoolVariable("positiveMask", true);
            ConfigManager::SetBoolVariable("mcConnectedComponents", false);
            meshes->SetSegmentByIntensity(false);
            m_refreshRequested = true;
        }
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

// [SECTION] Supervoxels

void RoiToolMenuHandler::StartSupervoxels(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    RenderSchemes* schemes = project.GetRenderSchemes();
    const ProjectIO::Project file = project.GetProjectFile();
    // Decided here, on the frame thread: a job for an ROI that is not locked produces nothing.
    if (!roi || !roi->GetLocked())
        return;
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    const RenderSchemes::Render::Vect2Parameter* threshold = render ? render->FindVect2Parameter("Threshold") : nullptr;
    if (!threshold)
    {
        ShowMessage("Supervoxels need the render's thresholds.");
        return;
    }

    // The ROI in full-resolution voxels.
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 stack = project.GetStackSize();
    const glm::vec3 origin = (stack * 0.5f + roi->GetMin()) / voxel;
    const glm::vec3 extent = glm::abs(origin - (stack * 0.5f + roi->GetMax()) / voxel);
    Raster image = GetCustomBlock(file, 0, file.GetPyramidHeight(), origin, extent, true);
    if (!image.Valid())
        return;
    image = image.Resize(file.GetBlockSize(), true);
    const int32_t channels = std::max(project.GetChannelCount(), 1);
    const int32_t bytesPerSample = int32_t(image.GetBytesPerVoxel()) / channels;
    const glm::ivec3 size = image.GetSize();
    std::vector<uint8_t> samples;
    samples.reserve(size_t(size.x) * size.y * size.z * image.GetBytesPerVoxel());
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = image.GetScanLinePtr(y, z);
            samples.insert(samples.end(), row, row + image.GetScanLineSize());
        }
    const auto [low, high] =
        SupervoxelThresholds(threshold->value, threshold->min, threshold->max, threshold->logScale, threshold->unit,
                             bytesPerSample);
    std::vector<uint8_t> mask = ThresholdMask(samples, bytesPerSample, channels, low, high);
    SetShown("supervoxelLoadingIcon", true);
    MarkOtherMenuDirty();
    if (std::find(mask.begin(), mask.end(), uint8_t(1)) == mask.end())
    {
        SetShown("supervoxelLoadingIcon", false);
        Refresh();
        MarkOtherMenuDirty();
        return;
    }

    // The worker gets copies only: the mean of the channels scaled to 0..1, the mask and plain values.
    SupervoxelVolume volume;
    volume.size = size;
    volume.mask = std::move(mask);
    volume.spacing = voxel;
    volume.intensity.resize(volume.mask.size());
    const double scale = 1.0 / (std::ldexp(1.0, 8 * bytesPerSample) - 1.0);
    for (size_t v = 0; v < volume.intensity.size(); ++v)
    {
        double sum = 0.0;
        for (int32_t c = 0; c < channels; ++c)
        {
            const uint8_t* at = samples.data() + (v * size_t(channels) + size_t(c)) * size_t(bytesPerSample);
            uint32_t value = 0;
            std::memcpy(&value, at, size_t(std::min(bytesPerSample, 4)));
            sum += double(value);
        }
        volume.intensity[v] = float(sum / double(channels) * scale);
    }
    SupervoxelOptions options;
    if (auto* compactness =
            dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("segmentCompactnessSlider") : nullptr))
        options.compactness = compactness->GetValue();
    if (auto* count = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("segmentCountSlider") : nullptr))
        options.segments = int32_t(count->GetValue());

    Core* core = GetOwner()->GetCore();
    const VoxelProject* asked = &project;
    const std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [volume = std::move(volume), options, core, asked, alive, this](std::function<void()>& completion)
        {
            std::vector<uint16_t> labels = ComputeSupervoxels(volume, options);
            const glm::ivec3 labelSize = volume.size;
            completion = [labels = std::move(labels), labelSize, core, asked, alive, this]
            {
                // Applied only to the project that asked, still current, with its ROI still locked.
                VoxelProject* project = CurrentVoxelProject(core);
                if (!project || project != asked || !project->GetROIManager() ||
                    !project->GetROIManager()->GetLocked())
                    return;
                const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project);
                if (!dvr || labels.empty())
                    return;
                Raster raster = Raster::ConstructEmpty(Raster::R16, labelSize);
                for (int z = 0; z < labelSize.z; ++z)
                    for (int y = 0; y < labelSize.y; ++y)
                        std::memcpy(raster.GetScanLinePtr(y, z),
                                    labels.data() + (size_t(z) * size_t(labelSize.y) + size_t(y)) * size_t(labelSize.x),
                                    size_t(labelSize.x) * 2);
                dvr->UploadMaskedVolume(raster);
                dvr->SetUseMaskedVolume(true);
                project->CreateHistogram();
                project->CalculateColoc();
                if (OctreeDriver* octree = project->GetOctree())
                    octree->SetCountVolume(true);
                if (!alive.expired())
                {
                    SetShown("supervoxelLoadingIcon", false);
                    MarkOtherMenuDirty();
                }
            };
        }));
}

// [SECTION] Surfaces

void RoiToolMenuHandler::StartSurfaces(VoxelProject& project)
{
    // The slider's value rounded, not clamped: the slider keeps it in range.
    const auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("mc_smoothness_slider") : nullptr);
    ConfigManager::SetFloatVariable("mcSmoothness", std::round(slider ? slider->GetValue() : 0.0f));
    MarkOtherMenuDirty();
    ROIManager* roi = project.GetROIManager();
    MeshManager* meshes = project.GetMeshManager();
    if (!roi || !meshes)
        return;
    if (!roi->IsRoiValid())
    {
        Print(0, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
        return;
    }
    if (meshes->IsLoading())
    {
        Print(0, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!roi->GetLocked())
        return;
    if (meshes->GetSegmentByIntensity())
        project.CreateMeshByIntensity();
    else
        project.CreateMesh();
    Core* core = GetOwner()->GetCore();
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        menus->SetAreHiddenToolsDirty(true);
    roi->SetLocked(true);
    if (!roi->GetShowRoi())
    {
        const ITransformation* transformation = project.GetTransformation();
        const auto box = transformation ? transformation->GetBoundingBox()
                                        : std::pair<glm::vec3, glm::vec3>{glm::vec3(0.0f), glm::vec3(0.0f)};
        roi->SetRoiBB(box.first, box.second, true);
        roi->SetIsRoiDrawn(true);
        roi->SetPerformRoi(true);
    }
    RoiToolLogic::SetMeshCreationPending();
}

// [SECTION] Proofreading

std::string RoiToolMenuHandler::SessionTimeText(double seconds)
{
    const int64_t d = std::isfinite(seconds) ? std::max<int64_t>(0, int64_t(std::llround(seconds))) : 0;
    const int64_t s = d % 60, m = d % 3600 / 60, h = d / 3600;
    if (m == 0 && h == 0)
        return std::to_string(s) + "s";
    const std::string minutes = std::to_string(m) + ":" + std::to_string(s);
    return h == 0 ? minutes : std::to_string(h) + ":" + minutes;
}

int32_t RoiToolMenuHandler::ProofState(VoxelProject* project) const
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    return log ? int32_t(log->GetSessionState()) : int32_t(MaskProofLogger::Idle);
}

void RoiToolMenuHandler::UpdateLoggingButtons(int32_t state)
{
    bool start = false, stop = false, pause = false;
    switch (state)
    {
    case MaskProofLogger::Running:
        stop = pause = true;
        break;
    case MaskProofLogger::Paused:
        start = stop = true;
        break;
    case MaskProofLogger::Idle:
        start = true;
        break;
    default:
        Print(1, "Encountered unknown session state value in RoiToolMenuHandler::UpdateLoggingButtons()");
        Print(1, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    const std::pair<const char*, bool> buttons[] = {
        {"start_logging_button", start}, {"stop_logging_button", stop}, {"pause_logging_button", pause}};
    for (const auto& [name, active] : buttons)
        if (QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr)
        {
            button->SetActive(active);
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(active ? "AccentDark" : "InactiveButton"));
        }
}

void RoiToolMenuHandler::UpdateProofLabels(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    if (!log || log->GetSessionState() == MaskProofLogger::Idle)
        return;
    SetLabel("session_time_label",
             "<b><c#FFFFFF88>Session Time: </c></b>" + SessionTimeText(log->GetSessionDuration()));
    SetLabel("merge_count_label", "<b><c#FFFFFF88>Merge Count: </c></b>" + std::to_string(log->GetMergeCount()));
    SetLabel("deletion_count_label",
             "<b><c#FFFFFF88>Deletions Count: </c></b>" + std::to_string(log->GetDeleteCount()));
}

namespace
{
// The mask ids of the project when its mask file exists beside its volume file, else 0.
uint16_t ProofMaskCount(VoxelProject& project)
{
    const std::filesystem::path volume = project.GetProjectFile().GetPathToTsjFile().string();
    const std::filesystem::path masks =
        volume.parent_path() / (std::filesystem::path(project.GetPathToProjectFile().string()).stem().string() + ".tsk");
    std::error_code error;
    OctreeDriver* octree = project.GetOctree();
    return octree && std::filesystem::is_regular_file(masks, error) ? octree->GetMaskIDCount() : uint16_t(0);
}
} // namespace

bool RoiToolMenuHandler::OnProofAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    if (action.action == "start_logging")
    {
        if (!project)
        {
            ShowMessageFor("No project open. Aborting.", 2000);
            return true;
        }
        if (!log)
            return true;
        const uint16_t count = ProofMaskCount(*project);
        if (log->GetSessionState() == MaskProofLogger::Idle)
        {
            if (log->BeginSession("MaskProofing_" + project->GetProjectName() + "_" +
                                      QV::FileSystem::GenDateTimeSecStr(),
                                  count))
                ShowMessageFor("Proofing session started.", 2000);
            SetLabel("total_additions_label", "<b><c#FFFFFF88>Total Additions: </c></b>");
        }
        else if (log->GetSessionState() == MaskProofLogger::Paused)
        {
            if (log->UnpauseSession())
                ShowMessageFor("Proofing session unpaused.", 2000);
        }
        else
            return true;
        // The buttons show the state the log is in, whether or not it took the request.
        UpdateLoggingButtons(log->GetSessionState());
        return true;
    }
    if (action.action == "create_proofreading_rois")
    {
        if (!project)
            ShowMessageFor("Open a project before creating ROIs.", 2000);
        else
            OpenProofreadingDivisions();
        return true;
    }
    if (!project || !log)
        return false;
    if (action.action == "stop_logging")
    {
        if (log->EndSession(ProofMaskCount(*project)))
            ShowMessageFor("Proofing session finished.", 2000);
        UpdateLoggingButtons(log->GetSessionState());
        SetLabel("total_additions_label",
                 "<b><c#FFFFFF88>Total Additions: </c></b>" + std::to_string(log->GetTotalAdds()));
        return true;
    }
    if (action.action == "pause_logging")
    {
        if (log->PauseSession())
            ShowMessageFor("Proofing session paused.", 2000);
        UpdateLoggingButtons(log->GetSessionState());
        return true;
    }
    return false;
}

void RoiToolMenuHandler::OpenProofreadingDivisions()
{
    Core* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    s_divisions = glm::ivec3(1);
    const VoxelProject* asked = CurrentVoxelProject(core);
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    const std::weak_ptr<Toolchain> weakChain = chain;
    auto step = [menus](const QV::BasicEvents::GUIAction& action)
    {
        const std::optional<int32_t> k = ParseRoiArgument(action.argument);
        if (!k || *k < 0 || *k > 5)
            return;
        s_divisions = DivisionStep(s_divisions, *k);
        static const char* const labels[3] = {"Label_x_value", "Label_y_value", "Label_z_value"};
        menus->UpdateSetterPromptLabels({labels[*k / 2], std::to_string(s_divisions[*k / 2])});
    };
    auto create = [core, asked, weakChain]
    {
        VoxelProject* project = CurrentVoxelProject(core);
        ROIManager* roi = project && project == asked ? project->GetROIManager() : nullptr;
        if (!roi)
            return;
        roi->CreateProofreadingROIs(s_divisions);
        const std::shared_ptr<Toolchain> owner = weakChain.lock();
        if (IToolNotices* notices = owner ? owner->GetNotices() : nullptr)
            notices->ShowMessage("Created proofreading ROIs.", 2000, false);
    };
    menus->ShowSetterPrompt("ProofreadingDivisionPrompt.xml", [] {}, create, step, 1.5f);
}

// [SECTION] Stored regions

void RoiToolMenuHandler::SelectStoredRoi(VoxelProject& project, int32_t id)
{
    ROIManager* roi = project.GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = RendererOf(&project);
    if (dvr)
        dvr->ClearDilationState();
    if (!roi || id == roi->GetSelectedRoiID())
        return;
    OctreeDriver* octree = project.GetOctree();
    if (octree)
    {
        octree->SaveUpdatedMaskBlocks(true);
        if (octree->GetIsSavingMaskBlock())
        {
            ShowMessage(k_savingLaterText);
            return;
        }
        octree->ClearMaskNodes(false, false);
    }
    if (id < 0)
    {
        // Regions of overlapping masks are edited with the first sixteen masks, in painting mode.
        project.SetMaskID(std::min<uint16_t>(roi->GetMaskID(), 16), true);
        roi->SetMaskEditMode(0);
    }
    roi->SelectRoiByID(id);
    Core* core = GetOwner()->GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, id < 0);
    if (octree)
        octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
    m_refreshRequested = true;
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (QV::EventManager* events = menus ? menus->GetEventManager() : nullptr)
    {
        QV::BasicEvents::GUIAction preview;
        preview.action = "show_mask_octree";
        preview.checked = true;
        preview.value = -999.9f;
        preview.adjusting = false;
        events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(preview, 1);
    }
    MarkOtherMenuDirty();
}
