#pragma once

// The hand work of the transformation tool: the grip or trigger takes hold of the open projects, of their mesh
// sets or of a selected surface mesh, and the hand then moves and turns what it holds (grip: scales it with the
// hand's distance from the held centre). Two hands holding the same thing scale it by the change of their
// distance and turn it about the point between them. In point-set mode the trigger places landmark pairs
// instead (first on what is to move, second where it belongs), which the menu's confirmation fits and applies.
//
// B is the core's bound project, A the attached one. A project is "surfaces" when its move-meshes-only flag is
// set (its meshes move, not the volume) and "selected" when its mesh manager has a selected mesh. Which of the
// project, its mesh set or the selected mesh a grab takes follows from these, from where the pointer tip is and
// from what the other hand holds.
//
// The tool chain builds one tool per hand; the two cooperate through the class statics below (bases, grabbed
// flags, landmark pairs, the menus' cross-hand requests), frame thread only and without locks. Every
// construction resets them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/Components/TransformationTool/TransformationMath.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class ITransformation;
class MeshSet;
class SurfaceMesh;
class VoxelProject;

class TS_API TransformationTool : public ToolComponent
{
public:
    enum GrabTarget : int32_t
    {
        TargetNone = 0,
        TargetBound = 1,
        TargetAttached = 2,
        TargetBoth = 3,
    };
    enum PointSetMode : int32_t
    {
        PointSetNone = 0,
        PointSetSurfaces = 1,
        PointSetProjects = 2,
    };
    using PointPair = TransformationMath::PointPair;

    struct GrabState
    {
        int32_t target = TargetNone;
        glm::mat4 startPoseBound{1.0f};
        glm::mat4 startPoseAttached{1.0f};
        glm::vec3 lastPulsePosition{0.0f};
        float startDistanceBound = 0.0f;
        float startDistanceAttached = 0.0f;
        glm::mat4 resultAttached{1.0f};
        glm::mat4 resultBound{1.0f};
    };

    static constexpr float k_pulseTravel = 0.05f;
    static constexpr float k_pickRadius = 0.05f;
    static constexpr float k_hoverRadius = 0.015f;
    static constexpr float k_pointRadius = 0.0035f;
    static constexpr size_t k_maxPointEntries = 99;
    static constexpr float k_refusalPulse = 2.0f;

    explicit TransformationTool(Tool* owner);
    ~TransformationTool() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons and lays out the four radial buttons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // [SECTION] Grabs

    // Records this hand's start poses and distances from the current bases.
    void BeginGrab(GrabState& grab, const QV::VR::IControllerPtr& controller);
    // This frame's one-hand results; false without a controller, without a bound project or while idle.
    bool ComputeSingleHandResults(const QV::VR::IControllerPtr& controller);
    // The pointer tips of the two hands in the frame of B (attached false) or A (true).
    std::array<glm::vec3, 2> GetHandTips(bool attached) const;
    // The current project's mesh set (attached false) or A's takes the matching result and is marked moved.
    void ApplyResultToMeshSet(bool attached);
    // Whether a world point lies strictly inside the project's box widened by `margin` world units.
    static bool IsInsideProjectBox(const glm::vec3& point, const ITransformation& transformation, float margin);
    // Takes the first mesh of the project's set whose surface is within the pick radius of the pointer tip or
    // that encloses it; sets that project's base and grabbed flag and this hand's target. False when none.
    bool PickMeshUnderPointer(VoxelProject& project, bool attached, const QV::VR::IControllerPtr& controller);

    const GrabState& GetGrab() const { return m_grab; }
    int32_t GetTarget() const { return m_grab.target; }

    // [SECTION] Radial actions (also run by the menu)

    void ToggleRotateData();
    void TogglePointer();
    void ResetSurfaces();
    void ToggleSurfacesOnly();
    // The current project changed: a grab of the trigger ends, and the Right button shows its first state.
    void OnWristSelection(const std::string& value);
    bool IsPointerOn() const { return m_pointerOn; }

    // [SECTION] Landmark pairs

    void SetPointSetMode(int32_t mode);
    int32_t GetPointSetMode() const { return m_pointSetMode; }
    // Empties the pairs to one pending pair and leaves point-set mode.
    void EndPointSetMode();
    static void ClearPointPairs();
    static bool HasEnoughPointPairs() { return s_pointPairs.size() > 4; }
    static bool IsAwaitingSecondPoint() { return s_awaitingSecondPoint; }
    static const std::vector<PointPair>& GetPointPairs() { return s_pointPairs; }
    // Drops the pending pair, converts the pairs to the frames the fit works in (surfaces: the first points
    // into the mesh set's own space with `setTransform`; projects: both into the room) and fits them. Nullopt
    // when the fit is refused.
    std::optional<glm::mat4> ComputeRegistration(const glm::mat4& setTransform, bool surfaces);
    // Draws the placed points and their number labels, hovers the one under the pointer and drags it while the
    // trigger is held.
    void DrawPointPairs();
    bool IsPointHovered() const { return m_pointHovered; }

    // [SECTION] Shared state of both hands

    static void SetProjectLock(bool lock) { s_projectLock = lock; }
    static bool GetProjectLock() { return s_projectLock; }
    static bool GetSurfacesOnly() { return s_surfacesOnly; }
    static std::array<bool, 2> GetMenuRefreshFlags() { return s_menuRefresh; }
    static void SetMenuRefreshFlags(bool primary, bool secondary) { s_menuRefresh = {primary, secondary}; }
    static bool GetBoundGrabbed() { return s_boundGrabbed; }
    static bool GetAttachedGrabbed() { return s_attachedGrabbed; }
    // Index 0 the primary hand, 1 the secondary one.
    static std::array<bool, 2>& LeavePointSetRequests() { return s_leavePointSetRequest; }
    static std::array<bool, 2>& ResetPointSetRadioRequests() { return s_resetPointSetRadio; }

    // The other hand's active tool's transformation logic, or null.
    TransformationTool* OtherHandTool(const QV::VR::IControllerPtr& other) const;
    // Draws the three-axis cursor at the pointer tip (slot -1: the local user).
    void DrawCursor(int32_t userSlot);
    void DrawForPeer(const StateSync::WorldState&, int slot) override { DrawCursor(slot); }
    // The cursor's colour: the accent colour (brightened while grabbing), or in a room or a played narration
    // the user's own colour while recording and the slot's shared colour otherwise.
    glm::ivec3 CursorColour(int32_t userSlot) const;

private:
    ToolServices* GetCore() const;
    VoxelProject* Bound() const;
    VoxelProject* Attached() const;
    QV::VR::IControllerPtr GetController() const;
    QV::VR::IControllerPtr OtherController() const;
    // The controller pose in the project's frame (object space when surfaces, else intermediate space).
    glm::mat4 PoseInFrame(const VoxelProject& project, const QV::VR::IControllerPtr& controller) const;
    glm::vec3 PositionInFrame(const VoxelProject& project, const glm::vec3& world) const;
    glm::vec3 HeldCentre(const VoxelProject& project, const glm::mat4& base) const;
    // The grab-target rules of a press (pick true) or a release (pick false, the other hand's trigger and tip
    // decide what stays grabbed). False when the rules end the grab before the other hand is re-anchored.
    void ChooseTarget(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other, bool press);
    void StartTwoHandData();
    void ApplyOneHand();
    void ApplyTwoHands(TransformationTool& other);
    void WriteResults(const glm::mat4& rb, const glm::mat4& ra, bool toSets, bool mayTouchMeshes);
    void WriteSelectedMesh(VoxelProject& project, const glm::mat4& result);
    void MarkDirty(VoxelProject& project) const;
    void RefreshGrabDisplay();
    void PlacePoint(const QV::VR::IControllerPtr& controller);
    void SetRightButton(int32_t iconIndex, const std::string& label);
    void SetDownLabel();

    static void SetBase(bool attached, const glm::mat4& base);

    GrabState m_grab;
    bool m_pointHovered = false;
    bool m_pointerOn = false;
    int32_t m_pointSetMode = PointSetNone;
    QV::TexturePtr m_resetIcon;
    QV::TexturePtr m_pointerIcon;
    std::array<QV::TexturePtr, 2> m_surfacesOnlyIcons;
    QV::TexturePtr m_rotateIcon;

    static std::vector<PointPair> s_pointPairs;
    static bool s_awaitingSecondPoint;
    static glm::mat4 s_boundBase, s_boundBaseInverse;
    static glm::mat4 s_attachedBase, s_attachedBaseInverse;
    static bool s_boundGrabbed;
    static bool s_attachedGrabbed;
    static bool s_projectLock;
    static bool s_surfacesOnly;
    static std::array<bool, 2> s_menuRefresh;
    static std::array<glm::vec3, 2> s_startHandVector;
    static std::array<glm::vec3, 2> s_startMidpoint;
    static std::array<bool, 2> s_leavePointSetRequest;
    static std::array<bool, 2> s_resetPointSetRadio;
};
