#pragma once

// The red/cyan window: both eyes drawn into one target through complementary colour masks (red for the left
// eye, green and blue for the right), for anaglyph glasses. The eye separation follows the distance from the
// viewer to the current project.
//
// The device lives below the application, so it does not know projects: the owner installs a function that
// gives the current project's position (false without a project).

#include <functional>

#include "Render/VR/NullVR.h"

namespace QV
{
class Camera;
class VRWorldTransform;

class TS_API AnaglyphVR final : public DesktopWindowDevice
{
public:
    // Twice the tangent of one degree: the separation per metre of distance to the project.
    static constexpr float k_separationPerMetre = 0.03491011f;
    static constexpr float k_tanHalfFov = 0.5769964f;
    static constexpr float k_eyeTurnRadians = 0.01745328f;

    // Either pointer may be null: the camera is then neither recorded nor restored, and the viewer stands at
    // the room's origin.
    AnaglyphVR(Camera* camera, VRWorldTransform* world);

    // Fills `position` with the current project's position in room space and returns true, or returns false.
    using ProjectPositionSource = std::function<bool(glm::vec3& position)>;
    void SetProjectPositionSource(ProjectPositionSource source) { m_projectPosition = std::move(source); }

    // Eye 0 left (red), eye 1 right (green and blue): sets the colour mask and binds the target; eye 0 also
    // records the camera, which Submit puts back.
    void GetEyeDescription(int32_t eye, VREyeDescription& out) override;
    void BlitEyeToWindow(int32_t) override {}
    void BlitEyeToWindowMultisample(int32_t, int32_t) override {}
    int32_t GetEyeCount() override { return 2; }
    // Copies the target to the window, makes all channels writable and restores the camera.
    void Submit(const ScreenBufferSizes& window) override;
    float GetEyeSeparation() override { return m_eyeSeparation; }

private:
    Camera* m_camera;
    VRWorldTransform* m_world;
    ProjectPositionSource m_projectPosition;
    float m_eyeSeparation = 0.032f;
    glm::vec3 m_savedDirection{0.0f};
    glm::vec3 m_savedUp{0.0f};
    glm::vec3 m_savedPosition{0.0f};
    bool m_saved = false;
};

} // namespace QV
