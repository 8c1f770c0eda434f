#pragma once

// The block selector's page ("BlockSelectorToolMenu.xml"), one per hand: the model, the image channel, the
// cell size ("tsFindCellSize", 3 to 240 voxels here), the level of the block grid, selecting or clearing every
// block, the cell-size sphere of the pointer, and the start of an inference over the selected blocks.
//
// The level and the selection live in the current project's BlockSelector, whose flag pair asks the pages to
// refresh the level (first byte: the primary hand's page). In a headset the start waits five seconds on a
// worker so that the user can take it off; a second start meanwhile is ignored.
//
// The cell segmentation (model 0) runs the cell-segmentation helper script (Annotations/CellSegmenter) on a
// worker over the chosen channel of the box around the selected blocks, in a private exchange folder; its labels
// are imported into the project's mask file (ROIManager::ImportMaskVolume) and shown. None is installed with the
// engine: without one a start over a valid selection says so and changes nothing. The organ segmentation (model 1)
// runs its helper
// script (Annotations/OrganSegmenter) on a worker over the exported image of a project made from medical data,
// in a private exchange folder; the project is closed meanwhile and opened again with its new masks. Frame
// thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/ToolMenuHandler.h"

class BlockSelector;
class DataProvider;
class VoxelProject;
namespace QV
{
class GUIElement;
}

class TS_API BlockSelectorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_minCellSize = 3.0f;
    static constexpr float k_maxCellSize = 240.0f;
    static constexpr float k_defaultCellSize = 30.0f;
    static constexpr int k_startDelayMs = 5000;

    explicit BlockSelectorToolMenuHandler(Tool* owner);
    ~BlockSelectorToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    int32_t GetModelIndex() const { return m_modelIndex; }
    int32_t GetInferenceChannel() const { return m_inferenceChannel; }
    // How many inference starts ran (after their delay, if any).
    int32_t GetStartCount() const { return m_startCount; }
    static bool IsInferencePending() { return s_inferencePending.load(); }
    bool IsTotalSegmentatorRunning() const { return m_totalSegmentatorRunning; }
    // From the start of a cell segmentation until its masks are shown (or the run failed).
    bool IsCellSegmentationRunning() const { return m_cellSegmentationRunning; }

    // The cell size the page keeps: in range, 30 for a value that is not a number.
    static float ClampCellSize(float value);
    // "    <integer part>", a line break, "voxels".
    static std::string CellSizeText(float value);

    void RefreshResolutionLevel();
    void RefreshSettings();

private:
    void RequestInference();
    void StartInference();
    void StartOrganSegmentation(VoxelProject& project);
    void StartCellSegmentation(VoxelProject& project, BlockSelector& selector);
    void OnCellSegmentationFinished(const std::shared_ptr<DataProvider>& labels,
                                    const std::shared_ptr<void>& exchange, const glm::ivec3& offset,
                                    const glm::ivec3& size, VoxelProject* project);
    // Shows the masks a cell segmentation wrote: the mask file read again, the region fitted to the first
    // selected block, the finest level, both region pages refreshed and the mask octree shown.
    void RunCellFinder(VoxelProject& project);
    void OnTotalSegmentatorFinished(bool success, const std::string& projectName);
    void ShowMessage(const std::string& text, int durationMs) const;
    void StoreCellSize(float value, BlockSelector& selector, bool moveSlider);
    bool IsPrimaryPage() const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_modelIndex = 0;
    int32_t m_inferenceChannel = 0;
    int32_t m_startCount = 0;
    bool m_totalSegmentatorRunning = false;
    bool m_cellSegmentationRunning = false;
    // While a cell segmentation's masks are imported: the exchange folder holding their file, and the project.
    std::shared_ptr<void> m_cellExchange;
    VoxelProject* m_cellProject = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    static std::atomic<bool> s_inferencePending;
};
