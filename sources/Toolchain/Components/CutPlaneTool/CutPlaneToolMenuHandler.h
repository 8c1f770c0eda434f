#pragma once

// The menu handler of the cut-plane tool: the actions of its two pages, "Settings" (slab, patch, angle offset,
// snapping, cutting of meshes and skeletons) and "Cuts" (the list of used slots: select, delete, outline all).
// Actions of the page that is not shown are ignored. The per-hand keys end in "R" or "L" as the tool's do.
//
// The page description itself is not in the data files yet: BuildMenu hands out no page, so the actions come
// only from code that posts them (tests, voice commands).

#include <cmath>
#include <cstdint>
#include <utility>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class CutPlane;
class VoxelProject;

class TS_API CutPlaneToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_settingsTab = 0;
    static constexpr int32_t k_cutsTab = 1;

    explicit CutPlaneToolMenuHandler(Tool* owner);
    ~CutPlaneToolMenuHandler() override;

    bool IsInert() const override { return false; }
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // The slab width in project units, kept within [smallest voxel edge, 0.2 x the project's diagonal] and
    // stored for the hand; nothing without a current project.
    void SetSlabWidth(float width);
    // Both hands' menus must show the list again.
    void MarkCutListDirty();
    int32_t GetCurrentTab() const { return m_currentTab; }
    bool NeedsRebuild() const { return m_needsRebuild; }
    // The sibling logic component, or null.
    CutPlane* GetCutPlane() const;

    // The slab width's bounds for the project: smallest voxel edge, 0.2 x the diagonal of its dimensions.
    static std::pair<float, float> SlabWidthRange(const VoxelProject& project);
    // The angle offset a slider position stands for: the nearest whole degree, halves away from zero.
    static int RoundAngleOffset(float value) { return int(std::lround(value)); }

private:
    bool IsRightHand() const;
    std::string HandKey(const char* base) const;
    void MarkOtherHandMenuDirty() const;
    void OnSettingsAction(const QV::BasicEvents::GUIAction& action);
    void OnCutsAction(const QV::BasicEvents::GUIAction& action);

    int32_t m_currentTab = k_settingsTab;
    bool m_needsRebuild = false;
};
