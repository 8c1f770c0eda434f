#pragma once

// The block selector's page ("BlockSelectorToolMenu.xml"), one per hand: the model, the image channel, the
// cell size ("tsFindCellSize", 3 to 240 voxels here), the level of the block grid, selecting or clearing every
// block, the cell-size sphere of the pointer, and the start of an inference over the selected blocks.
//
// The level and the selection live in the current project's BlockSelector, whose flag pair asks the pages to
// refresh the level (first byte: the primary hand's page). In a headset the start waits five seconds on a
// worker so that the user can take it off; a second start meanwhile is ignored.
//
// No cell-segmentation model is installed with the engine: a start over a valid selection says so instead of
// switching the display off for a run that would do nothing. The organ segmentation (model 1) runs its helper
// script (Foundation/OrganSegmenter) on a worker over the exported image of a project made from medical data,
// in a private exchange folder; the project is closed meanwhile and opened again with its new masks. Frame
// thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class BlockSelector;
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
    void OnTotalSegmentatorFinished(bool success, const std::string& projectName);
    void ShowMessage(const std::string& text, int durationMs) const;
    void StoreCellSize(float value, BlockSelector& selector, bool moveSlider);
    bool IsPrimaryPage() const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_modelIndex = 0;
    int32_t m_inferenceChannel = 0;
    int32_t m_startCount = 0;
    bool m_totalSegmentatorRunning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    static std::atomic<bool> s_inferencePending;
};
