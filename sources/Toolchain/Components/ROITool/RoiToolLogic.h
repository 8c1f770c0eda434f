#pragma once

// The hand work of the region-of-interest and mask-painting tool, one instance per hand.
//
// The box, its handles, its lock and the mask edit mode are state of the current project's ROIManager; the mask
// voxels live in the project's mask octree, painted and probed on the GPU by its DenseVoxelRenderer and kept by
// its OctreeDriver. This component turns controller input into calls on those three and draws the feedback:
// handle spheres, the pointer tip, the brush and an icon beside the pointer.
//
// The life of a region as the tool drives it:
//   1. nothing drawn, mask preview off: a trigger press fits a locked region to the finest octree cell at the
//      pointer, in the resize state, and switches the mask preview on (FitRoiToOctreeCell);
//   2. resize state: corners (resize) and edge midpoints (move) are dragged with the trigger; "Lock ROI" leaves
//      the state, "Deactivate ROI" drops the selection;
//   3. locked: mask editing in the mode chosen on the radial menu (0 paint, 1 select, 2 merge, 3 delete,
//      4 dilate); "Unlock ROI" goes back to the resize state.
// Only one hand reshapes the box at a time: a hand neither highlights handles nor starts a drag while the other
// hand's instance drags or draws.
//
// Painting queues one dab per frame per painting hand in the renderer (both hands' dabs of a frame are kept),
// and, while a multiplayer room is active, hands the same dab to the room as an 84-byte MaskStroke.
//
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Framework/QVRecords.h"
#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class ToolServices;
class DenseVoxelRenderer;
class IToolNotices;
class OctreeDriver;
class ROIManager;
class RoiToolScene;
class VoxelProject;

class TS_API RoiToolLogic : public ToolComponent
{
public:
    // Mask edit modes (kept by the ROIManager).
    static constexpr int32_t k_paintMode = 0;
    static constexpr int32_t k_selectMode = 1;
    static constexpr int32_t k_mergeMode = 2;
    static constexpr int32_t k_deleteMode = 3;
    static constexpr int32_t k_dilateMode = 4;

    // Handle distances in room units: closer than this highlights, this far or farther draws nothing.
    static constexpr float k_highlightDistance = 0.03f;
    static constexpr float k_handleCutOff = 0.2f;
    static constexpr float k_handleSphereSize = 0.0075f;
    static constexpr float k_defaultBrushRadius = 0.02f;
    static constexpr float k_brushUnit = 0.004f;
    static constexpr float k_spatialDisplayBrushUnit = 0.002f;
    static constexpr float k_minimumProbeRadius = 0.5f;
    static constexpr float k_gestureDistance = 0.15f;

    // Flag bits of a shared MaskStroke besides the mask id in bits 0 to 15.
    static constexpr uint32_t k_strokeEraseCurrentMask = 0x10000u;
    static constexpr uint32_t k_strokeErase = 0x20000u;
    static constexpr uint32_t k_strokeMaskBlank = 0x100000u;
    static constexpr uint32_t k_strokeCutPlanes = 0x200000u;
    static constexpr uint32_t k_strokeOverwriteOnly = 0x400000u;
    static constexpr uint32_t k_strokeFlat = 0x800000u;

    static constexpr const char* k_savingBlocksText = "Saving mask blocks; please wait and try again soon.";
    static constexpr const char* k_deleteWarningText = "This mode deletes entire masks; this cannot be undone.";
    static constexpr const char* k_noUnusedMaskText = "No unused masks found.";

    // Pointer icons: 0 none, then these files.
    static const char* PointerIconFile(int32_t icon);

    explicit RoiToolLogic(Tool* owner);
    ~RoiToolLogic() override;

    bool IsInert() const override { return false; }
    // Loads the icons and binds the probe actions; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    // Trigger (4), grip (2) and touchpad (3); false for everything without a current project.
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    // The six sectors of the hand's radial menu for the region's state.
    void RefreshRadialMenu();
    // Counts the masked voxels again (while locked, unless `keepCountingOff`) and refreshes the hand's scene.
    void RefreshRoiDisplay(bool propagate, bool keepCountingOff);
    // true: leaves the resize state (refused while mask blocks are being saved); false: enters it.
    void SetRoiLocked(bool lock);
    void Reset();
    // A locked region in the resize state, of the finest octree cell holding `point` (project coordinates).
    void FitRoiToOctreeCell(const glm::vec3& point);
    void DeactivateRoi();
    // Index of the nearest entry (the first of equal distances); -1 for an empty list.
    static int32_t FindNearestPoint(const glm::vec3& point, const std::vector<glm::vec3>& points);
    // The box of the finest cell holding `point` after `height` halvings of (min, max); a point outside the box
    // gives one finest cell centred on the origin.
    static void FitBoxToCell(const glm::vec3& point, int height, glm::vec3& min, glm::vec3& max);
    // Halves (min, max) `count` times, each time keeping on every axis the half that holds `point` (the lower
    // one for a point on the middle); a count of 0 or less leaves the box as it is.
    static void DescendOctreeCell(const glm::vec3& point, glm::vec3& min, glm::vec3& max, int count);
    // The colour of a handle sphere at room distance `distance`.
    static glm::ivec4 HandleColour(float distance);

    // ---- Mask editing ----------------------------------------------------------------------------------
    void ProbeSelect();
    void ProbeMerge();
    void ProbeDelete();
    void ClearMergePair();
    void NewMask();
    // One dab at `position` (project coordinates), `radius` project units.
    void PaintAt(const glm::vec3& position, float radius, int32_t brushType);
    void UpdateColorGesture(const QV::VR::IControllerPtr& controller);
    void OfferSaveSurfaces(bool offer);
    void KeepSurfaces();
    void DiscardSurfaces();
    // The menu calls it when it starts building surfaces from masks.
    static void SetMeshCreationPending();
    static bool IsMeshCreationPending() { return s_meshCreationPending; }
    float GetBrushRadius() const { return m_brushRadius; }
    float GetBrushUnit() const { return m_brushUnit; }
    void SetBrushSteps(int32_t steps) { m_brushRadius = float(steps) * m_brushUnit; }
    // The record a room receives for one dab.
    static MaskStroke MakeStroke(const glm::vec3& position, float radius, uint16_t maskId, bool erase, bool flat,
                                 int32_t brushType, const glm::mat4& orientation);

    // ---- State, for the scene, the menu and tests --------------------------------------------------------
    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsCreatingRoi() const { return m_creatingRoi; }
    bool IsDraggingCorner() const { return m_draggingCorner; }
    bool IsDraggingEdge() const { return m_draggingEdge; }
    bool IsHandleHighlighted() const { return m_handleHighlighted; }
    bool IsGripHeld() const { return m_gripHeld; }
    bool IsSavePromptActive() const { return m_savePromptActive; }
    int32_t GetPointerIcon() const { return m_pointerIcon; }
    // Whether this instance manipulates the box (drags a handle or draws a box).
    bool IsShapingBox() const { return m_draggingCorner || m_draggingEdge || m_creatingRoi; }

private:
    ToolServices* GetCore() const;
    VoxelProject* CurrentProject() const;
    IToolNotices* Notices() const;
    QV::VR::IControllerPtr OtherController(const QV::VR::IControllerPtr& controller) const;
    // The other hand's instance, when its active tool is this tool.
    RoiToolLogic* OtherHand(const QV::VR::IControllerPtr& other) const;
    bool PrimaryHand() const;
    RoiToolScene* Scene() const;
    bool Capturing() const;
    bool SpatialDisplay() const;
    void Pulse(const QV::VR::IControllerPtr& controller, float ms) const;
    void PostMaskOctreePreview(bool on) const;
    // The controller's orientation in the room (no translation).
    glm::mat4 ControllerRoomOrientation(const QV::VR::IControllerPtr& controller) const;
    float ProbeRadius(const VoxelProject& project) const;
    void ArmProbe(int kind);
    void SetMode(int32_t mode);
    void UpdateSaveSurfaces(const QV::VR::IControllerPtr& controller);
    // The mask-editing frame; false when the frame ends after it (the pointer icon still drawn).
    bool MaskEditingFrame(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                          VoxelProject& project, bool& paintMode);
    void BoxFrame(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                  VoxelProject& project);
    void DrawPointerIcon(const QV::VR::IControllerPtr& controller);
    void ResetSurfaceState();

    glm::vec3 m_pressPoint{0.0f};
    glm::vec3 m_releasePoint{0.0f};
    bool m_triggerHeld = false;
    bool m_creatingRoi = false;
    bool m_roiCreated = false;
    bool m_draggingCorner = false;
    bool m_draggingEdge = false;
    bool m_handleHighlighted = false;
    bool m_savePromptActive = false;
    bool m_gripHeld = false;
    int32_t m_pointerIcon = 0;
    bool m_colorsHiddenByGesture = false;
    bool m_deleteWarningShown = false;
    std::function<void()> m_selectProbeAction;
    std::function<void()> m_mergeProbeAction;
    std::function<void()> m_clearMergePairAction;
    std::function<void()> m_deleteProbeAction;
    float m_brushRadius = k_defaultBrushRadius;
    float m_brushUnit = k_brushUnit;

    static bool s_meshCreationPending;
    // The save prompt of both hands is one prompt: the first hand that is due shows it.
    static bool s_savePromptShown;
};
