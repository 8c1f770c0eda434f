#pragma once

// The hand work of the measuring tool. In distance mode every trigger release places an anchor at the pointer
// tip; the anchors form a poly-line, stored when it is finished (radial "Finish Measurement", hiding the
// measurements, or the second anchor with "measureLineSegments"); one anchor alone is dropped. In angle mode
// three releases give an angle whose vertex is the second point. A press on an existing anchor or angle point
// grabs it and it follows the pointer until the release, which stores every measurement; with the grip held a
// release deletes the measurement under the pointer. With "measureWithinCutplanes" an anchor on the cut-away
// side of a cut plane is refused with a pulse.
//
// Positions are the current project's coordinates, which are physical (voxel size applied), so lengths come
// out in the project's unit. The measurements live in the project's MeasuringToolManager; the tool holds only
// the measurement being placed and the manager's selection record of its hand (a stable slot, re-read every
// frame, so an element removed meanwhile ends the move instead of being written through). Moves are shared
// with the room at most every 0.05 s. Frame thread only.

#include <vector>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class MeasuringToolManager;
class MeasuringToolScene;
class VoxelProject;

class TS_API MeasuringToolLogic : public ToolComponent
{
public:
    static constexpr float k_shareInterval = 0.05f;
    static constexpr float k_pulseMs = 2.0f;

    explicit MeasuringToolLogic(Tool* owner);
    ~MeasuringToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Resets the measurement being placed, loads the radial icons and lays out the radial buttons.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // Stores the poly-line being placed when it has two anchors or more, and starts a new one.
    void FinishMeasurement();
    void ToggleAngleMode();
    void ToggleShowMeasurements();
    // The radial buttons for the manager's state: visibility, finish, and the other mode.
    void ApplyRadialLayout();

    int GetPointCount() const { return int(m_points.size()); }
    int GetAnglePointCount() const { return m_anglePointCount; }
    bool IsEditing() const { return m_editing; }

private:
    ToolServices* GetCore() const;
    MeasuringToolScene* GetMeasuringScene() const;
    QV::VR::IControllerPtr GetController() const;
    bool GripHeld() const;
    bool Hand() const;
    void Pulse(const QV::VR::IControllerPtr& controller) const;
    void ResetMeasurement();
    void ResetScene() const;
    void PlacePoint(const QV::VR::IControllerPtr& controller, VoxelProject& project, MeasuringToolManager& manager);
    bool InsideCutPlanes(const VoxelProject& project, const glm::vec3& point) const;
    void MoveSelection(VoxelProject& project, MeasuringToolManager& manager, const glm::vec3& point, float dt);
    void DrawPreview(VoxelProject& project, const glm::vec3& point, const glm::vec3& room);
    void DrawAngleLabel(const glm::vec3& vertexRoom, float degrees) const;
    void StoreLengths(MeasuringToolManager& manager);

    bool m_editing = false;
    bool m_suppressPlacement = false;
    float m_syncTimer = 0.0f;
    int m_anglePointCount = 0;
    float m_totalLength = 0.0f;
    std::vector<float> m_segmentLengths;
    std::vector<glm::vec3> m_points;
    glm::vec3 m_angleFirst{0.0f};
    glm::vec3 m_angleVertex{0.0f};
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_rulerIcon;
    QV::TexturePtr m_angleIcon;
    QV::TexturePtr m_checkIcon;
};
