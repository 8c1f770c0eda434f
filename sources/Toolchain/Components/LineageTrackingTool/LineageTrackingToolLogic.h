#pragma once

// The hand work of the lineage tracking tool: following cells through the frames of a 4-D project. The
// trigger in empty space starts a track (the point follows the pointer while the trigger is held); each release
// stores the point, steps the frame on by the scene's skip and waits for the next point, linked from the last
// one. A press on a point of a later frame links the track into it; links only ever go forward in time. A short
// press on a point continues its track, a press held longer than half a second moves the point. The grip
// erases what is hovered (a link, a point, or with "eraseEntireOnionSeries" the whole track after a question);
// the recolour state paints the hovered track with the scene's colour.
//
// States: 0 erase, 1 select, 2 link, 3 place, 4 move, 5 recolour, 6 the delete-track question is open.
//
// The tool works on the bound project when it is a voxel project; the points, links and tracks live in its
// LineageTrackingManager, whose scene objects say what the pointer is near. Positions are the project's
// (physical) coordinates. Frame thread only.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class InteractiveObject;
class LineageTrackingManager;
class LineageTrackingToolScene;
class VoxelProject;

class TS_API LineageTrackingToolLogic : public ToolComponent
{
public:
    static constexpr float k_longPressSeconds = 0.5f;
    static constexpr float k_tickDistance = 0.025f;
    static constexpr float k_hoverRadii = 4.0f;

    explicit LineageTrackingToolLogic(Tool* owner);
    ~LineageTrackingToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    // A project of one frame has no lineage to follow.
    bool IsUnavailable() const override;

    void SetState(int state);
    int GetState() const { return m_state; }
    int64_t GetCurrentPointId() const { return m_currentPointId; }

private:
    ToolServices* GetCore() const;
    VoxelProject* BoundProject() const;
    LineageTrackingToolScene* GetLineageScene() const;
    bool Hand() const;
    void Pulse(float ms = 1.0f) const;
    glm::ivec3 ChosenColour() const;
    glm::vec3 TipInProject(const VoxelProject& project) const;
    void StepFrame(bool forward);
    void UpdateHover(VoxelProject& project, LineageTrackingManager& lineage);
    void SetupRadialMenu();
    void ShowPoints(LineageTrackingManager& lineage);
    void PressTrigger(VoxelProject& project, LineageTrackingManager& lineage);
    void ReleaseTrigger(VoxelProject& project, LineageTrackingManager& lineage);
    void DrawLinkPreview(VoxelProject& project, LineageTrackingManager& lineage);
    // Makes the object the manager's point of interest (its select callback) and answers that point.
    static int64_t SelectAnew(LineageTrackingManager& lineage, InteractiveObject& object);
    void HoverExit(InteractiveObject& object) const;

    int m_state = 1;
    int m_returnState = 1;
    int64_t m_currentPointId = -1;
    std::shared_ptr<InteractiveObject> m_hoveredObject;
    std::shared_ptr<InteractiveObject> m_pressedObject;
    float m_pressTime = 0.0f;
    glm::vec3 m_lastTickPosition{0.0f};
    int m_lastFrame = 0;
    bool m_highlightLocked = false;
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_newIcon;
    QV::TexturePtr m_colorPickerIcon;
};
