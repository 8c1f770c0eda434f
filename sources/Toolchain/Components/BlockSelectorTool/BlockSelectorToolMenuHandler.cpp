/*
 * Runs the block selector's page and the two segmentations started from it, of cells in the
 * selected blocks and of organs in the whole volume. A request passes through RequestInference,
 * which may wait for the headset to come off, to StartInference, which picks the run by model
 * index. Each run reads its image on the calling thread, does the slow work in a task and returns
 * through a completion. The organ run closes the project and has it opened again; the cell run
 * leaves it open, and Update waits for the mask import before RunCellFinder shows the result.
 */
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <optional>
#include <thread>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CellSegmenter/CellSegmenter.h"
#include "Annotations/OrganSegmenter/CTScanOrganSegmenter.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Volumes/DataProvider.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Volumes/TIFFWriter.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Platform/ToolConsole.h"
#include "Framework/QVAssert.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Render/VR/QVVR.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolLogic.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

// Static, so both hands' pages share it and a second request during the wait is ignored. Atomic,
// because the worker clears it while the pages read it.
std::atomic<bool> BlockSelectorToolMenuHandler::s_inferencePending{false};

namespace
{
const std::vector<std::string> k_blockChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
const std::vector<std::string> k_modelNames = {"<b>Cellpose-SAM:</b><n>Use it to annotate cell bodies",
                                               "<b>TotalSegmentator:</b><n>Segment organs from CT scan data"};
constexpr int k_labelVCenter = 4;

// Accepts text that is a number from end to end: "2" gives 2, while "", "2x" and a number too
// large for 32 bits give nothing. The range is not checked here; what the number may be depends on
// the caller.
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
    // NaN is handled apart because std::clamp would return it unchanged.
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
    // With no toolchain or no notices the message is lost without an error, so no caller may rely
    // on it having been seen.
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, false);
}

std::unique_ptr<QV::GUIElement> BlockSelectorToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("BlockSelectorToolMenu.xml"));
    // Borrowed from the caller, who owns the page. The refresh methods and the action handlers
    // write through it, and they skip their widgets while it is null.
    m_root = root.get();
    if (!m_root)
        return root;
    // Option 0 is marked as chosen here and m_modelIndex is set to 0 below. The two have to agree,
    // or the page would show one model and start the other.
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
    // The selector counts levels from 0 and the page from 1. With a pyramid height of 4 the slider
    // runs from 1 to 5, and level 0 stands at 1.
    const int32_t level = selector->GetResolutionLevel();
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root->GetElement("resolution_level_value")))
        label->SetTextAndFormat(std::to_string(level + 1), k_labelVCenter);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("resolution_level_slider")))
    {
        // The range follows the project, so it is set before the value; a range left from another
        // project might not contain it.
        slider->SetRange(1.0f, float(project->GetProjectFile().GetPyramidHeight() + 1));
        slider->SetValue(float(level + 1));
    }
}

void BlockSelectorToolMenuHandler::RefreshSettings()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    // The limit of 4 is the length of k_blockChannelNames, from which the first `channels` entries
    // are copied. No project counts as one channel.
    const int32_t channels = std::clamp(project ? project->GetChannelCount() : 1, 1, 4);
    // A channel chosen in a project with more channels, or an unchecked number from the radio
    // button, falls back to the first.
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
    // The tick mirrors the logic component of the same tool, which holds the actual setting;
    // without that component the box is shown unticked.
    const BlockSelectorToolLogic* logic = GetOwner() ? GetOwner()->GetComponent<BlockSelectorToolLogic>() : nullptr;
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("show_size_checkbox") : nullptr))
        box->SetChecked(logic && logic->GetShowSize());
}

void BlockSelectorToolMenuHandler::Update(float)
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
    // A held exchange folder means that a cell import is under way. This stands before the return
    // for a missing project, so that closing the project also ends the run and releases the
    // folder.
    if (m_cellExchange)
    {
        // The cells' masks are being imported: once written, the project shows them; a project closed meanwhile
        // ends the run.
        ROIManager* roi = project == m_cellProject ? project->GetROIManager() : nullptr;
        if (!roi || !roi->GetHasRunningTasks())
        {
            // Lets go of the folder, which is deleted with its last holder. The three members are
            // cleared together: the run flag left standing would block later cell runs from this
            // page, and the folder left standing would repeat this block.
            m_cellExchange.reset();
            m_cellProject = nullptr;
            m_cellSegmentationRunning = false;
            // Reached with a manager only when the same project is still open and its import tasks
            // have finished.
            if (roi)
                RunCellFinder(*project);
        }
    }
    if (!project)
        return;
    if (selector)
    {
        // One flag per hand. Each page answers its own and writes the other back as it was, so a
        // change of level reaches both pages whichever updates first.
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
    // Runs on each update with an open project, which is how a cell size or channel count changed
    // elsewhere reaches this page without a flag.
    RefreshSettings();
}

void BlockSelectorToolMenuHandler::StoreCellSize(float value, BlockSelector& selector, bool moveSlider)
{
    // Stored as given. RefreshSettings brings a value outside the limits back into range the next
    // time it runs.
    ConfigManager::SetFloatVariable("tsFindCellSize", value);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("cell_size_value") : nullptr))
        label->SetTextAndFormat(CellSizeText(value), k_labelVCenter);
    // False when the value came from the slider itself, which already stands there; the plus and
    // minus actions pass true to bring it along.
    if (moveSlider)
        if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("cell_size_slider") : nullptr))
            slider->SetValue(value);
    selector.SetFlags({true, true});
}

void BlockSelectorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // Handled before the project check, since choosing a model needs no open project.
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
        // The slider counts from 1 and its fraction is dropped, so 3.7 selects level 2. The label
        // then asks the selector for its level instead of repeating the slider, and so shows what
        // was really set.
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
        // Any whole number is taken. RefreshSettings resets one outside the project's channels,
        // and both runs check it once more before they read the image.
        if (const std::optional<int32_t> channel = ParseBlockArgument(action.argument))
            m_inferenceChannel = *channel;
    }
}

void BlockSelectorToolMenuHandler::RequestInference()
{
    if (s_inferencePending.load())
        return;
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(GetOwner()->GetCore());
    // Only a device with two eyes needs the wait; otherwise the run starts within this call and
    // the pending flag is never raised.
    if (!device || device->GetEyeCount() != 2)
    {
        StartInference();
        return;
    }
    ShowMessage("Inference will begin shortly, turning VR off.<n>Please remove the VR headset.", 5000);
    // Raised before the task is queued, so that a second click cannot queue another.
    s_inferencePending = true;
    const std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, alive](std::function<void()>& completion)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(k_startDelayMs));
            // Cleared by the worker, not in the completion's check of the handler. Since the flag
            // is shared, a handler destroyed during the wait would otherwise block the requests of
            // all later pages.
            s_inferencePending = false;
            completion = [this, alive]
            {
                // `this` may be used only after this test, because the handler can be destroyed
                // while the worker sleeps.
                if (!alive.expired())
                    StartInference();
            };
        }));
}

void BlockSelectorToolMenuHandler::StartInference()
{
    // Looked up again instead of being passed along, as the project may have been closed or
    // changed during the wait.
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    if (!project)
        return;
    ++m_startCount;
    // Index 0 is the first entry of k_modelNames, the cell model. Any other index leads to the
    // organ run below, which uses the whole volume and so needs no selection.
    if (m_modelIndex == 0)
    {
        const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector();
        if (!selector || !selector->GetHasSelection())
        {
            ShowMessage("Please use block selector tool to select inference area.", 2000);
            return;
        }
        // A second start during a run is ignored. The flag stays up through the mask import as
        // well, until Update has seen it finish.
        if (m_cellSegmentationRunning)
            return;
        // The display stays on: without a model the run would only show the masks already stored.
        if (!CellSegmenter::IsInstalled())
        {
            ShowMessage("No cell-segmentation model is installed.", 3000);
            return;
        }
        StartCellSegmentation(*project, *selector);
        return;
    }
    StartOrganSegmentation(*project);
}

namespace
{
// The run's exchange folder, only this user's, removed with what it holds when the run is over.
struct ExchangeFolder
{
    // Empty when the folder could not be created; both runs test for that before they start.
    std::string path;
    // mkdtemp replaces the six X in place with characters that make the name unique and creates
    // the folder with access for its owner alone. That is why it works on a writable string, and
    // why the path is kept only on success.
    explicit ExchangeFolder(const char* prefix)
    {
        std::error_code ec;
        const std::string name = std::string(prefix) + "-XXXXXX";
        std::string pattern = (std::filesystem::temp_directory_path(ec) / name).string();
        // With no usable temporary directory reported, the folder is tried under /tmp.
        if (ec)
            pattern = "/tmp/" + name;
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    // Deletion ignores errors, since a destructor must not throw. The type is passed around
    // through a shared_ptr: a copied object would delete the folder while the other still needs
    // it.
    ~ExchangeFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// One channel of `image` (a raster of `channels` interleaved channels) written as a TIFF stack.
bool WriteChannelImage(const Raster& image, int channels, int channel, const std::filesystem::path& file)
{
    const glm::ivec3 size = image.GetSize();
    const size_t row = image.GetScanLineSizeAligned();
    std::vector<uint8_t> rows(size_t(size.y) * size_t(size.z) * row);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(rows.data() + (size_t(z) * size_t(size.y) + size_t(y)) * row, image.GetScanLinePtr(y, z),
                        row);
    // The channel is given as a bit mask: channel 2 becomes 4. Eight bits leave room for channels
    // 0 to 7.
    return WriteTiffStackChannels(rows.data(), size.x, size.y, size.z, int(image.GetBytesPerVoxel()), channels, 1,
                                  uint8_t(1u << channel), file.wstring()) == k_tiffWritten;
}

bool HasAffine(const glm::mat4& affine)
{
    // glm indexes the column first, so this walks the first column. If it holds nothing but zeros
    // and NaN the matrix cannot map the x axis anywhere and counts as absent; one usable number is
    // enough to accept it.
    for (int row = 0; row < 4; ++row)
        if (!std::isnan(affine[0][row]) && affine[0][row] != 0.0f)
            return true;
    return false;
}
} // namespace

// Checks come first and the project is closed only after them, so a refused run leaves it open.
// All that the task needs is read beforehand, since `project` must not be used after the close.
void BlockSelectorToolMenuHandler::StartOrganSegmentation(VoxelProject& project)
{
    if (m_totalSegmentatorRunning)
        return;
    const ProjectIO::Project file = project.GetProjectFile();
    const glm::mat4 affine = file.GetNIfTIAffine();
    const glm::vec4 parameters = file.GetDCMBiasAndScale();
    if (!HasAffine(affine))
    {
        ErrorMessage("Unfortunately we don't have enough metadata to apply totalsegmentator to this project. Please "
                     "recreate a Tessaly project from the original DICOM files, and then try totalSegmentator again "
                     "on that project.");
        return;
    }
    if (!CTScanOrganSegmenter::IsInstalled())
    {
        ShowMessage("No organ-segmentation model is installed.", 3000);
        return;
    }
    // The image the script reads: the chosen channel of the whole volume at full resolution.
    const glm::vec3 voxel = file.GetVoxelSize();
    // The physical size divided by the voxel size gives the voxel count: 100 at 0.5 per voxel is
    // 200. Rounding matters because the quotient may come out as 199.99, which a plain cast would
    // turn into 199.
    const glm::ivec3 volume = glm::max(glm::ivec3(glm::round(project.GetStackSize() / voxel)), glm::ivec3(0));
    const int channels = std::max(int(file.GetChannelCount()), 1);
    // Falls back to the first channel if the choice does not fit this project, for instance 3 in a
    // project of two channels.
    const int channel = m_inferenceChannel >= 0 && m_inferenceChannel < channels ? m_inferenceChannel : 0;
    Raster image = GetCustomBlock(file, 0, file.GetPyramidHeight(), glm::vec3(0.0f), glm::vec3(volume), true);
    auto exchange = std::make_shared<ExchangeFolder>("ts-organs");
    // The run needs a readable image, a folder to exchange files in and a project of exactly one
    // time point.
    if (!image.Valid() || exchange->path.empty() || file.GetFrameCount() != 1)
    {
        ShowMessage("TotalSegmentator has failed to create masks for your data. Please contact us for support.", 8000);
        return;
    }
    // Stays up until OnTotalSegmentatorFinished, which runs after a failure too, so that a later
    // run is possible.
    m_totalSegmentatorRunning = true;
    ShowMessage("We are creating masks for your data. This may take several minutes.", 1000000);
    const boost::filesystem::path projectPath = file.GetPathToTsjFile();
    ToolServices* core = GetOwner()->GetCore();
    // From here on `project` may refer to a closed project; the code below works with the copies
    // taken above.
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        menus->CloseProject();
    // The windows make way for the job's progress; the completion (on this thread, as Show) brings them back.
    Platform::ToolConsole::Show();
    const std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, alive, image, exchange, projectPath, affine, parameters, volume, channel,
         channels](std::function<void()>& completion)
        {
            // Stays false if the export fails, so that case ends in the same message as a failed
            // segmentation.
            bool success = false;
            if (WriteChannelImage(image, channels, channel, std::filesystem::path(exchange->path) / "image.tiff"))
            {
                std::string error;
                success = CTScanOrganSegmenter::CreateTotalSegmentatorMask(projectPath, affine, parameters,
                                                                           exchange->path, volume, error);
            }
            else
                Print(2, "The image could not be exported for the organ segmentation\n");
            // The file name without folder and extension, which is how the menu action that opens
            // the project gets it.
            const std::string name = projectPath.stem().string();
            completion = [this, alive, success, name]
            {
                // Done even when the handler is gone, because the console was shown for the whole
                // program and has to be hidden again in any case.
                Platform::ToolConsole::Hide();
                if (!alive.expired())
                    OnTotalSegmentatorFinished(success, name);
            };
        }));
}

void BlockSelectorToolMenuHandler::OnTotalSegmentatorFinished(bool success, const std::string& projectName)
{
    ShowMessage(success ? "TotalSegmentator has created masks for your data!"
                        : "TotalSegmentator has failed to create masks for your data. Please contact us for support.",
                8000);
    m_totalSegmentatorRunning = false;
    // The menus open the project again, now with the organ masks.
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (QV::EventManager* events = menus ? menus->GetEventManager() : nullptr)
    {
        QV::BasicEvents::GUIAction open;
        open.action = "dense_voxel_action";
        open.argument = projectName;
        events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(open, 1);
    }
}

namespace
{
// The voxel box (offset, size) of the finest level that holds every selected cell; empty without one.
std::pair<glm::ivec3, glm::ivec3> SelectedVoxelRegion(const BlockSelector& selector, const glm::ivec3& volume)
{
    const std::optional<OctreeBox> whole = selector.GetVolumeBox();
    const std::vector<OctreeBox> cells = selector.GetSelectedCellBoxes();
    // An empty extent would make the division below meaningless, so it is treated like having no
    // selection.
    if (!whole || cells.empty() || glm::any(glm::lessThanEqual(whole->Extent(), glm::vec3(0.0f))))
        return {glm::ivec3(0), glm::ivec3(0)};
    // The result is one box around all selected cells, so unselected cells lying between two
    // selected ones are included.
    glm::vec3 low = cells.front().min, high = cells.front().max;
    for (const OctreeBox& cell : cells)
    {
        low = glm::min(low, cell.min);
        high = glm::max(high, cell.max);
    }
    // The cells' corners fall on voxel boundaries; the slack only absorbs rounding of the box arithmetic.
    const glm::vec3 perVoxel = glm::vec3(volume) / whole->Extent();
    // With a box 10 wide and 1000 voxels across, a cell from 2.5 to 5 gives offset 250 and size
    // 250. The slack is a thousandth of a voxel: 249.9996 floors to 250 instead of 249, and
    // 500.0004 rounds up to 500 instead of 501. Clamping keeps both ends inside the volume.
    const glm::ivec3 first = glm::clamp(glm::ivec3(glm::floor((low - whole->min) * perVoxel + 1e-3f)),
                                        glm::ivec3(0), volume);
    const glm::ivec3 last = glm::clamp(glm::ivec3(glm::ceil((high - whole->min) * perVoxel - 1e-3f)),
                                       glm::ivec3(0), volume);
    return {first, glm::max(last - first, glm::ivec3(0))};
}
} // namespace

// Reads the region and prepares the mask display before the task starts. Unlike the organ run it
// leaves the project open, so the user may close it meanwhile; the later steps compare project
// pointers for that reason.
void BlockSelectorToolMenuHandler::StartCellSegmentation(VoxelProject& project, BlockSelector& selector)
{
    const ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::ivec3 volume = glm::max(glm::ivec3(glm::round(project.GetStackSize() / voxel)), glm::ivec3(0));
    // Named copies, not a structured binding: a lambda below captures them.
    const std::pair<glm::ivec3, glm::ivec3> region = SelectedVoxelRegion(selector, volume);
    const glm::ivec3 offset = region.first, size = region.second;
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
    {
        // Blocks deselected one by one leave a selection with no block in it.
        ShowMessage("Please use block selector tool to select inference area.", 2000);
        return;
    }
    const int channels = std::max(int(file.GetChannelCount()), 1);
    const int channel = m_inferenceChannel >= 0 && m_inferenceChannel < channels ? m_inferenceChannel : 0;
    // Only the box around the selection is read, at the finest level. The same offset later tells
    // the import where the labels belong.
    Raster image = GetCustomBlock(file, 0, file.GetPyramidHeight(), glm::vec3(offset), glm::vec3(size), true);
    auto exchange = std::make_shared<ExchangeFolder>("ts-cells");
    if (!image.Valid() || exchange->path.empty())
    {
        NotificationMessage("Inference failed");
        return;
    }
    // Raised only after the last early return. From here OnCellSegmentationFinished clears it on
    // failure, or Update once the import is over.
    m_cellSegmentationRunning = true;
    ToolServices* core = GetOwner()->GetCore();
    if (core)
        core->GetDeviceChoice().RequestState(0);
    const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    if (dvr)
        dvr->SetMaskPreviewEnabled(true);
    if (ROIManager* roi = project.GetROIManager())
    {
        roi->SetIsRoiDrawn(true);
        roi->SetMaskEditMode(0);
        roi->SetEnableResizingForMaskOctree(true);
        roi->SetLocked(true);
    }
    if (dvr)
        dvr->SetUseMaskedVolume(true);

    // Clamped again because the settings may still hold a value StoreCellSize wrote before
    // RefreshSettings corrected it.
    const float diameter = ClampCellSize(ConfigManager::GetFloatVariable("tsFindCellSize"));
    const std::weak_ptr<bool> alive = m_alive;
    // Serves only to recognise the project afterwards. It may dangle by then, so neither the task
    // nor the completion follows it.
    VoxelProject* target = &project;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, alive, image, exchange, channels, channel, diameter, offset, size,
         target](std::function<void()>& completion)
        {
            // Stays null when the export or the segmentation yields nothing;
            // OnCellSegmentationFinished takes that as the end of the run.
            std::shared_ptr<DataProvider> labels;
            std::string error;
            if (WriteChannelImage(image, channels, channel,
                                  std::filesystem::path(exchange->path) / CellSegmenter::k_imageFile))
                labels = CellSegmenter::SegmentCells(diameter, exchange->path, size, error);
            else
            {
                Print(2, "The image could not be exported for the cell segmentation\n");
                NotificationMessage("Inference failed");
            }
            // The completion holds the folder too, because the labels' file lies in it. If the
            // handler is gone the folder goes with the completion.
            completion = [this, alive, labels, exchange, offset, size, target]
            {
                if (!alive.expired())
                    OnCellSegmentationFinished(labels, exchange, offset, size, target);
            };
        }));
}

void BlockSelectorToolMenuHandler::OnCellSegmentationFinished(const std::shared_ptr<DataProvider>& labels,
                                                             const std::shared_ptr<void>& exchange,
                                                             const glm::ivec3& offset, const glm::ivec3& size,
                                                             VoxelProject* project)
{
    VoxelProject* current = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    ROIManager* roi = current ? current->GetROIManager() : nullptr;
    // The masks belong to the project the run started on; one closed meanwhile takes none.
    if (!labels || current != project || !roi)
    {
        m_cellSegmentationRunning = false;
        return;
    }
    // The folder the labels' file lies in stays until the import has written them.
    m_cellExchange = exchange;
    m_cellProject = project;
    roi->ImportMaskVolume(*labels, offset, size);
}

void BlockSelectorToolMenuHandler::RunCellFinder(VoxelProject& project)
{
    OctreeDriver* octree = project.GetOctree();
    // The import wrote new masks, so the mask octree is read again before the display below is
    // refreshed.
    if (octree)
        octree->ReadMaskOctreeFile();
    ROIManager* roi = project.GetROIManager();
    const std::shared_ptr<BlockSelector> selector = project.GetBlockSelector();
    const std::vector<OctreeBox> cells = selector ? selector->GetSelectedCellBoxes() : std::vector<OctreeBox>();
    // The region is set to the first selected cell alone, not to the box of the whole selection.
    // With nothing selected any more it stays as it was.
    if (roi && !cells.empty())
        roi->SetRoiBB(cells.front().min, cells.front().max, true);
    if (octree)
    {
        octree->SetResolutionMode(1);
        octree->UpdateFixedLevel(0, true);
        octree->ClearMaskNodes(false, false);
    }
    if (roi)
        roi->SetAreMenusDirty({true, true});
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    // Goes through the menus' event channel, so that the mask display is switched on by the same
    // kind of action a click on the page sends. Without menus the step is skipped.
    if (QV::EventManager* events = menus ? menus->GetEventManager() : nullptr)
    {
        QV::BasicEvents::GUIAction show;
        show.action = "show_mask_octree";
        show.checked = true;
        show.value = -999.9f;
        events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(show, 1);
    }
}
