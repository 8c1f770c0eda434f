#pragma once

// The hand work of the cut-plane tool. While the trigger is held the plane of the blade in the hand is written,
// every frame, into the current cut-plane slot of the current project (or, in slab mode, as two opposite planes
// in slots 0 and 1 that keep a layer of the hand's slab width); a second project bound beside it gets the same
// cut in its own coordinates. Every change of the list goes to the other users. The blade is drawn at the hand,
// and the outline of the current cut (or of all ten) where the planes meet the project's box.
//
// The tool keeps no planes: the project's octree driver holds the ten slots and the current one. The per-hand
// settings are configuration keys ending in "R" (right hand) or "L"; the tool supplies no defaults. Frame
// thread only.

#include <string>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class VoxelProject;

class TS_API CutPlane : public ToolComponent
{
public:
    // The blade's corner lies this far ahead of the controller, along its -z axis.
    static constexpr float k_tipDistance = 0.07f;
    static constexpr float k_bladeEdge = 0.15f;
    static constexpr float k_outlineStep = 0.05f;
    static constexpr float k_outlineWidth = 0.003f;

    explicit CutPlane(Tool* owner);
    ~CutPlane() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Reads nothing; the textures, the radial buttons and "showAllPlanes" are set up at the first frame or press.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // One blade (user -1 is the local user; others are drawn for the connected users holding this tool).
    void DrawBlade(float angleDegrees, const glm::mat4& orientation, const glm::vec3& position, bool right,
                   int user) const;
    // Another user's blade at that user's hand (the owner's controller), turned by the user's shared angle.
    void DrawForPeer(const StateSync::WorldState& world, int slot) override;
    // The orientation of the patch at the blade in the current project's object space, from the tilted
    // controller orientation; with snapping the patch lies in the axis plane of the snapped normal.
    glm::mat4 GetPatchFrame(const glm::mat4& tilted) const;
    // While snapping: "YZ/XZ/XY Slice n" beside the hand for the axis plane the current cut lies in.
    void DrawSliceLabel(const QV::VR::IControllerPtr& controller) const;
    // Write the current cut from m_cutPoint / m_cutNormal (world space).
    void ApplyPlaneCut();
    void ApplySlabCut();
    // The radial actions.
    void NextCutplane();
    void ResetCuts();
    void ToggleRawDataPatch();
    void ToggleSlabClipping();
    void UpdateSlabButton(bool slab);
    // While key frames are active, the key frame under the current time takes the new cuts.
    void RefreshWorldStateKeyFrame() const;
    // The outline of slot `index` (0 to 9) on the current project's front renderer, shared with the room.
    void DrawCutPlaneOutline(int index) const;

    bool IsTriggerHeld() const { return m_triggerHeld; }
    const glm::vec3& GetCutPoint() const { return m_cutPoint; }
    const glm::vec3& GetCutNormal() const { return m_cutNormal; }
    bool GetShowAllPlanes() const { return m_showAllPlanes; }
    void SetShowAllPlanes(bool show) { m_showAllPlanes = show; }
    bool GetSnapToAxis() const { return m_snapToAxis; }
    void SetSnapToAxis(bool snap) { m_snapToAxis = snap; }

    // One turn of the slab dial, a hundredth of the width's range over the current project (0 without one).
    float GetSlabWidthStep() const;

    // The per-hand configuration key: `base` + "R" or "L" for this tool's hand.
    std::string HandKey(const char* base) const;

private:
    ToolServices* GetCore() const;
    bool IsRightHand() const;
    // The plane (n, -n.p) of the world point and normal in `project`'s object space; snapped on request.
    static glm::vec4 ObjectPlane(const VoxelProject& project, const glm::vec3& point, const glm::vec3& normal,
                                 bool snap);
    // The project cut beside the current one, or null.
    VoxelProject* BoundOther(const VoxelProject& current) const;
    void ShareCuts(const VoxelProject& project) const;
    void UpdatePatchButton(bool shown);
    // Both hands' cut-plane menus show the list again.
    void MarkCutListDirty() const;
    // The four radial buttons for the hand's settings.
    void LayOutRadial();
    void SetUpOnFirstUse();
    // The blade's texture, also for the tools drawn for other users, which are never set up.
    void LoadBladeTexture() const;

    glm::vec3 m_cutPoint{0.0f};
    glm::vec3 m_cutNormal{0.0f};
    bool m_triggerHeld = false;
    bool m_showAllPlanes = false;
    bool m_snapToAxis = false;
    bool m_setUp = false;
    mutable QV::TexturePtr m_bladeTexture;
    QV::TexturePtr m_lockIcon;
    QV::TexturePtr m_resetIcon;
    QV::TexturePtr m_slabOnIcon;
    QV::TexturePtr m_slabOffIcon;
    QV::TexturePtr m_patchOnIcon;
    QV::TexturePtr m_patchOffIcon;
};
