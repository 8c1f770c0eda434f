#pragma once

// The menu handler of the cut-plane tool: the actions of its two pages, "Settings" (slab, patch, angle offset,
// snapping, cutting of meshes and skeletons) and "Cuts" (the list of used slots: select, delete, outline all).
// Actions of the page that is not shown are ignored. The per-hand keys end in "R" or "L" as the tool's do.
//
// The page tree ("CutPlaneToolMenu.xml") belongs to the menus that asked for it; the handler keeps a plain
// pointer to the latest one, and each list item is a clone of "CutPlaneItemTemplate.xml". Frame thread only.

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>

#include "Toolchain/ToolMenuHandler.h"

class CutPlane;
class VoxelProject;
namespace QV
{
class GUIElement;
}

class TS_API CutPlaneToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_settingsTab = 0;
    static constexpr int32_t k_cutsTab = 1;
    // The height of one list item; slot i sits at i times it, whatever the slots below it hold.
    static constexpr float k_cutItemHeight = 90.0f;

    explicit CutPlaneToolMenuHandler(Tool* owner);
    ~CutPlaneToolMenuHandler() override;

    bool IsInert() const override { return false; }
    // A new page, always on the settings tab.
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // The slab width in project units, kept within [smallest voxel edge, 0.2 x the project's diagonal], shown
    // on the page and stored for the hand; nothing without a current project.
    void SetSlabWidth(float width);
    // The page's check boxes follow the radial buttons; nothing before a page was built.
    void SetShowPatchChecked(bool checked) const;
    void SetSlabClippingChecked(bool checked) const;
    // Fills the shown tab's controls and the list of cuts from the configuration and the current project.
    void Rebuild();
    QV::GUIElement* GetRoot() const { return m_root; }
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
    // The unit shown beside the slab width: the project's voxel unit, with UTF-8 micrometres given in the
    // single-byte micro sign the page's font draws.
    static std::string UnitText(const std::string& voxelUnit);

private:
    bool IsRightHand() const;
    std::string HandKey(const char* base) const;
    void MarkOtherHandMenuDirty() const;
    void OnSettingsAction(const QV::BasicEvents::GUIAction& action);
    void OnCutsAction(const QV::BasicEvents::GUIAction& action);
    void ResetTabs();
    void ShowTab(int32_t tab);
    void RebuildCutList(VoxelProject* project);
    void RebuildSettings(VoxelProject* project);
    void ShowSlabWidth(float width, float least, float most, const VoxelProject& project) const;
    void SetLabel(const char* name, const std::string& text) const;
    void SetValueText(const char* name, const std::string& text) const;
    void SetChecked(const char* name, bool checked) const;
    void SetShown(const char* name, bool shown) const;
    void SetElementColor(const char* name, const char* variable) const;
    void SetSliderValue(const char* name, float value) const;

    QV::GUIElement* m_root = nullptr;
    std::unique_ptr<QV::GUIElement> m_itemTemplate;
    bool m_rebuiltWithoutProject = false;

    int32_t m_currentTab = k_settingsTab;
    bool m_needsRebuild = false;
};
