#pragma once

// The hand-held front end of the project's ray caster. The user carries a ray box under the controller: a grid
// of parallel rays starts at the controller and runs along its downward axis to an adjustable distance. The
// trigger release hands the box to the ray caster, which casts on the renderer's next draw and shows the
// intensity-versus-distance histogram, the thickness and the volume in the tool's menu. The radial menu
// lengthens (Up) and shortens (Down) the box while the thumb rests on the button, resets the analysis (Left)
// and saves the analysed site (Right). The menu sets the box width (snapped to whole voxels), a lock to an
// anatomical direction, the thresholds and the display options. In a room the box and the saved flag travel as
// shared state, and the ray caster follows them.
//
// The box lives in the current project's object space: the cube [-1, 1]^3 under the box transform, its local
// -y the ray direction (y = +1 at the controller). While the ray caster holds a result the box stays where the
// cast left it. Frame thread only.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class RayCaster;

class TS_API RayCasterToolLogic : public ToolComponent
{
public:
    enum LockMode : int32_t
    {
        Unlocked = 0,
        Axial = 1,
        Sagittal = 2,
        Coronal = 3,
    };

    static constexpr float k_defaultBoxScale = 0.015f;
    static constexpr float k_defaultMaxDistance = 0.08f;
    static constexpr float k_distanceStep = 0.0025f;
    static constexpr float k_minDistance = 0.0025f;
    static constexpr float k_maxDistance = 0.5f;

    explicit RayCasterToolLogic(Tool* owner);
    ~RayCasterToolLogic() override;

    bool IsInert() const override { return false; }
    void LoadParameters(const pugi::xml_node& node) override;
    // Consumes nothing: lays out the radial buttons before the radial menu sees its first press.
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    float GetBoxScale() const { return m_boxScale; }
    // Snaps the requested half width to whole voxels of the current project (never below one voxel).
    void SetBoxScale(float scale);
    int32_t GetRayLockMode() const { return m_rayLockMode; }
    void SetRayLockMode(int32_t mode) { m_rayLockMode = mode; }

    // The radial actions.
    void ResetRayCaster();
    void SaveActiveSite();
    void StartIncreasing()
    {
        m_increasing = true;
        m_decreasing = false;
    }
    void StartDecreasing()
    {
        m_increasing = false;
        m_decreasing = true;
    }
    void StopChanging()
    {
        m_increasing = false;
        m_decreasing = false;
    }

    // The half width `scale` snapped to whole voxels, a voxel being `voxel` (a fraction of the volume's x extent):
    // one voxel when the width is below it, else the nearest multiple.
    static float SnapToVoxels(float scale, double voxel);
    // The box in the controller frame: x across the controller, hanging down along -y by twice the distance, and
    // reaching forward along -z by twice the width; `k` is the project's scale over its default scale.
    static glm::mat4 LocalBox(float k, float scale, float distance, float depth);
    // The orientation of a locked box (columns 0 to 2) and its lock axis, from the project's transform `g`.
    static glm::mat3 LockRotation(int32_t mode);
    static glm::vec4 LockAxis(int32_t mode, const glm::mat4& g);

    const glm::mat4& GetBoxTransform() const { return m_boxTransform; }
    const glm::mat4& GetRayFrame() const { return m_rayFrame; }
    float GetMaxDistance() const { return m_maxDistance; }
    float GetBoxDepth() const { return m_boxDepth; }
    bool IsFlipped() const { return m_flipped; }
    bool IsIncreasing() const { return m_increasing; }
    bool IsDecreasing() const { return m_decreasing; }
    glm::vec3 GetSavedDimensions() const { return {m_savedBoxScale, m_savedMaxDistance, m_savedBoxDepth}; }

private:
    ToolServices* GetCore() const;
    RayCaster* CurrentRayCaster() const;
    void SetUpRadialMenu();
    void SaveDimensions();
    void Snap(float scale);

    glm::mat4 m_boxTransform{1.0f};
    glm::mat4 m_rayFrame{1.0f};
    float m_boxScale = k_defaultBoxScale;
    float m_maxDistance = k_defaultMaxDistance;
    float m_boxDepth = k_defaultBoxScale;
    float m_savedBoxScale = k_defaultBoxScale;
    float m_savedMaxDistance = k_defaultMaxDistance;
    float m_savedBoxDepth = k_defaultBoxScale;
    bool m_increasing = false;
    bool m_decreasing = false;
    bool m_flipped = false;
    int32_t m_rayLockMode = Unlocked;
    bool m_radialReady = false;
    QV::TexturePtr m_upIcon;
    QV::TexturePtr m_downIcon;
    QV::TexturePtr m_resetIcon;
    QV::TexturePtr m_saveIcon;
};
