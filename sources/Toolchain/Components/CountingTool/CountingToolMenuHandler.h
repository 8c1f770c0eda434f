#pragma once

// The counting tool's page on the in-VR screen ("CountingToolMenu.xml"), one per hand, with three tabs:
// "Manual" (series, visibility of the points, a mask from the points), "Automated" (the parameters and start of
// the automatic count, deleting every point) and "Proofread" (region sampling of a finished count).
//
// The series lives in the tool's scene, the points and their display flags in the current project's
// CountingPointManager, the count's parameters in configuration variables. The two pages keep in step through
// the manager's menus-dirty pair: the first byte asks the primary hand's page to refresh, the second the other
// page; a page refreshes in its Update when its own byte is set and clears only that byte.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class CountingPointManager;
class VoxelProject;
namespace QV
{
class GUIElement;
}

class TS_API CountingToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_manualTab = 0;
    static constexpr int32_t k_automatedTab = 1;
    static constexpr int32_t k_proofreadTab = 2;
    // The kernel slider counts in-plane voxel diagonals.
    static constexpr float k_minKernel = 1.0f;
    static constexpr float k_maxKernel = 60.0f;

    explicit CountingToolMenuHandler(Tool* owner);
    ~CountingToolMenuHandler() override;

    bool IsInert() const override { return false; }
    // Builds and fills a new page; the caller owns it.
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    int32_t GetActiveTab() const { return m_activeTab; }
    QV::GUIElement* GetRoot() const { return m_root; }

    // The active tab's contents from the current state; also run when the page's menus-dirty byte is set.
    void Refresh();

private:
    void ResetTabs();
    void SelectTab(int32_t tab);
    void RefreshKernel(VoxelProject* project);
    void RefreshProofreadTab();
    void UpdateProofreadButtons();
    bool OnManualAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project, CountingPointManager& points);
    bool OnAutomatedAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project,
                           CountingPointManager& points);
    bool OnProofreadAction(const QV::BasicEvents::GUIAction& action, VoxelProject& project,
                           CountingPointManager& points);
    void CreateRoiWithPoints(VoxelProject& project);
    void ConfirmDeleteAllPoints();
    // The manager's pair with the other hand's byte set as well (`keepOwn`) or alone.
    std::pair<bool, bool> OtherHandDirty(const CountingPointManager& points, bool keepOwn) const;
    void MarkOtherHandDirty(CountingPointManager& points) const;
    bool IsPrimaryPage() const;
    int32_t SceneSeries() const;
    void SetLabel(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;
    void SetElementColor(const char* name, const char* variable) const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_activeTab = k_manualTab;
};
