#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/BlockSelector.h"
#include "Projects/DeviceChoiceState.h"
#include "Projects/VoxelProject.h"
#include "QV/GUI/GUICheckBox.h"
#include "QV/GUI/GUIElement.h"
#include "QV/GUI/GUILabel.h"
#include "QV/GUI/GUILoader.h"
#include "QV/GUI/GUIRadioButton.h"
#include "QV/GUI/GUISlider.h"
#include "QV/VR/QVVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolLogic.h"
#include "Toolchain/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

std::atomic<bool> BlockSelectorToolMenuHandler::s_inferencePending{false};

namespace
{
const std::vector<std::string> k_blockChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
const std::vector<std::string> k_modelNames = {"<b>Cellpose-SAM:</b><n>Use it to annotate cell bodies",
                                               "<b>TotalSegmentator:</b><n>Segment organs from CT scan data"};
constexpr int k_labelVCenter = 4;

std::optional<int32_t> ParseBlockArgument(const std::string& text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace

BlockSelectorToolMenuHandler::BlockSelectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

BlockSelectorToolMenuHandler::~BlockSelectorToolMenuHandler() = default;

float BlockSelectorToolMenuHandler::ClampCellSize(float value)
{
    return std::isnan(value) ? k_defaultCellSize : std::clamp(value, k_minCellSize, k_maxCellSize);
}

std::string BlockSelectorToolMenuHandler::CellSizeText(float value)
{
    // "<n>" is the text engine's line break.
    return "    " + std::to_string(int32_t(value)) + "<n>voxels";
}

bool BlockSelectorToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

void BlockSelectorToolMenuHandler::ShowMessage(const std::string& text, int durationMs) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, false);
}

std::unique_ptr<QV::GUIElement> BlockSelectorToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("BlockSelectorToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* models = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("ml_model_radio_button")))
        models->SetOptions(glm::ivec2(2, 1), 0, k_modelNames,
                           QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
    RefreshResolutionLevel();
    m_modelIndex = 0;
    RefreshSettings();
    return root;
}

void BlockSelectorToolMenuHandler::RefreshResolutionLevel()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
    if (!selector || !m_root)
        return;
    const int32_t level = selector->GetResolutionLevel();
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root->GetElement("resolution_level_value")))
        label->SetTextAndFormat(std::to_string(level + 1), k_labelVCenter);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("resolution_level_slider")))
    {
        slider->SetRange(1.0f, float(project->GetProjectFile().GetPyramidHeight() + 1));
        slider->SetValue(float(level + 1));
    }
}

void BlockSelectorToolMenuHandler::RefreshSettings()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const int32_t channels = std::clamp(project ? project->GetChannelCount() : 1, 1, 4);
    if (m_inferenceChannel >= channels || m_inferenceChannel < 0)
        m_inferenceChannel = 0;
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root ? m_root->GetElement("inference_channels_radio_button")
                                                                : nullptr))
    {
        // Filled again only when the channels changed, so that a frame costs no new options.
        if (radio->GetOptionCount() != size_t(channels))
            radio->SetOptions(glm::ivec2(1, channels), m_inferenceChannel,
                              std::vector<std::string>(k_blockChannelNames.begin(),
                                                       k_blockChannelNames.begin() + channels),
                              glm::vec4(-1.0f));
        else
            radio->SetSelected(m_inferenceChannel);
    }
    const float stored = ConfigManager::GetFloatVariable("tsFindCellSize");
    const float cell = ClampCellSize(stored);
    // Written only when it changes: the value stored is the same, without a file write every frame.
    if (!(cell == stored))
        ConfigManager::SetFloatVariable("tsFindCellSize", cell);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("cell_size_value") : nullptr))
        if (label->GetText() != CellSizeText(cell))
            label->SetTextAndFormat(CellSizeText(cell), k_labelVCenter);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("cell_size_slider") : nullptr))
        slider->SetValue(cell);
    const BlockSelectorToolLogic* logic = GetOwner() ? GetOwner()->GetComponent<BlockSelectorToolLogic>() : nullptr;
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("show_size_checkbox") : nullptr))
        box->SetChecked(logic && logic->GetShowSize());
}

void BlockSelectorToolMenuHandler::Update(float)
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
    if (!project)
        return;
    if (selector)
    {
        auto [primary, secondary] = selector->GetFlags();
        if (IsPrimaryPage() && primary)
        {
            RefreshResolutionLevel();
            selector->SetFlags({false, secondary != 0});
        }
        else if (!IsPrimaryPage() && secondary)
        {
            RefreshResolutionLevel();
            selector->SetFlags({primary != 0, false});
        }
    }
    RefreshSettings();
}

void BlockSelectorToolMenuHandler::StoreCellSize(float value, BlockSelector& selector, bool moveSlider)
{
    ConfigManager::SetFloatVariable("tsFindCellSize", value);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("cell_size_value") : nullptr))
        label->SetTextAndFormat(CellSizeText(value), k_labelVCenter);
    if (moveSlider)
        if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("cell_size_slider") : nullptr))
            slider->SetValue(value);
    selector.SetFlags({true, true});
}

void BlockSelectorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    if (action.action == "select_ml_model")
    {
        if (const std::optional<int32_t> model = ParseBlockArgument(action.argument))
            m_modelIndex = *model;
        return;
    }
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
    if (!project || !selector)
    {
        ShowMessage("Please open a project", 2000);
        return;
    }
    if (action.action == "select_all")
        selector->SelectAll();
    else if (action.action == "unselect_all")
        selector->UnselectAll();
    else if (action.action == "set_cell_size")
        StoreCellSize(std::isnan(action.value) ? k_defaultCellSize : action.value, *selector, false);
    else if (action.action == "inc_cell_size")
        StoreCellSize(std::min(ConfigManager::GetFloatVariable("tsFindCellSize") + 1.0f, k_maxCellSize), *selector,
                      true);
    else if (action.action == "dec_cell_size")
        StoreCellSize(std::max(ConfigManager::GetFloatVariable("tsFindCellSize") - 1.0f, k_minCellSize), *selector,
                      true);
    else if (action.action == "set_resolution_level")
    {
        selector->SetResolutionLevel(int(action.value) - 1);
        selector->SetFlags({true, true});
        if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("resolution_level_value") : nullptr))
            label->SetText(std::to_string(selector->GetResolutionLevel() + 1));
    }
    else if (action.action == "show_size")
    {
        if (BlockSelectorToolLogic* logic = GetOwner()->GetComponent<BlockSelectorToolLogic>())
            logic->SetShowSize(action.checked);
    }
    else if (action.action == "do_inference")
        RequestInference();
    else if (action.action == "select_inference_channel")
    {
        if (const std::optional<int32_t> channel = ParseBlockArgument(action.argument))
            m_inferenceChannel = *channel;
    }
}

void BlockSelectorToolMenuHandler::RequestInference()
{
    if (s_inferencePending.load())
        return;
    const std::shared_ptr<QV::VR> device = DeviceChoice::GetDevice(GetOwner()->GetCore());
    if (!device || device->GetEyeCount() != 2)
    {
        StartInference();
        return;
    }
    ShowMessage("Inference will begin shortly, turning VR off.<n>Please remove the VR headset.", 5000);
    s_inferencePending = true;
    const std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, alive](std::function<void()>& completion)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(k_startDelayMs));
            s_inferencePending = false;
            completion = [this, alive]
            {
                if (!alive.expired())
                    StartInference();
            };
        }));
}

void BlockSelectorToolMenuHandler::StartInference()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    if (!project)
        return;
    ++m_startCount;
    if (m_modelIndex == 0)
    {
        const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector();
        if (!selector || !selector->GetHasSelection())
        {
            ShowMessage("Please use block selector tool to select inference area.", 2000);
            return;
        }
        // The display stays on: without a model the run would only show the masks already stored.
        ShowMessage("No cell-segmentation model is installed.", 3000);
        return;
    }
    ShowMessage("No organ-segmentation model is installed.", 3000);
}
