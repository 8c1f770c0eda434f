#pragma once

// The small 3-D menu over the wrist hand, shown while that hand is held palm-up: four items in a cross around
// the wrist (Grab-To-Move, Podium, Cut Surfaces, Mute/Unmute), each a model with a label and a translucent
// sphere that the other controller grabs to act. The items grow from nothing as the palm turns up.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

class InterfaceServices;
class InteractiveFixedPoint;

namespace QV
{
class Model;
class SceneNode;
}

class TS_API FlipMenuItem
{
public:
    FlipMenuItem(InterfaceServices* core, const std::string& modelFile);
    ~FlipMenuItem();
    FlipMenuItem(const FlipMenuItem&) = delete;
    FlipMenuItem& operator=(const FlipMenuItem&) = delete;

    // Renders the label texture (needs the label factory; the text alone is kept without one).
    void SetLabel(const std::string& text);
    const std::string& GetLabel() const { return m_label; }
    // The state and its colour: on (0.87, 0.70, 0.34), off (0.235, 0.235, 0.235).
    void SetState(bool state);
    bool GetState() const { return m_state; }
    void SetColor(const glm::vec3& colour) { m_color = colour; }
    glm::vec3 GetColor() const { return m_color; }

    // Places the item for a facing amount c: full size from c = 0.9, nothing at c = 0.8.
    void UpdatePose(float facing);
    void Draw(QV::Model* renderList);

    QV::SceneNode* GetModel() const { return m_model.get(); }
    const std::shared_ptr<InteractiveFixedPoint>& GetGrabPoint() const { return m_grabPoint; }
    const glm::mat4& GetRenderMatrix() const { return m_renderMatrix; }

    glm::vec3 m_offset{0.0f};
    glm::mat4 m_baseRotation{1.0f};
    glm::vec3 m_basePosition{0.0f};

private:
    InterfaceServices* m_core;
    std::unique_ptr<QV::SceneNode> m_model;
    std::shared_ptr<InteractiveFixedPoint> m_grabPoint;
    glm::mat4 m_renderMatrix{1.0f};
    std::string m_label;
    QV::TexturePtr m_labelTexture;
    glm::ivec2 m_labelSize{0};
    glm::vec3 m_color{0.235f, 0.235f, 0.235f};
    bool m_state = false;
};

class TS_API FlipMenu
{
public:
    static constexpr float k_radius = 0.045f;

    explicit FlipMenu(InterfaceServices* core);
    ~FlipMenu();
    FlipMenu(const FlipMenu&) = delete;
    FlipMenu& operator=(const FlipMenu&) = delete;

    // The GrabMove item from the grab-to-move flag (off while mirror mode is on).
    void RefreshGrabMove();
    // The wrist pose, as the wristwatch places itself.
    void SetTransform(const glm::mat4& wrist) { m_transform = wrist; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    bool IsGrabToMove() const { return m_grabToMove; }
    // Unknown keys change nothing.
    void SetItemState(const std::string& key, bool state);

    void Update();
    void Draw(QV::Model* renderList);

    // The wrist hand is palm-up this frame.
    bool IsFacing() const { return m_facing; }
    // The items show (and can be grabbed) this frame.
    bool IsOpen() const { return m_facing && m_enabled; }
    // "GrabMove", "Podium", "CutSurfaces" or "Mute"; null for any other key.
    FlipMenuItem* GetItem(const std::string& key) const;

    // How far the palm of a wrist pose faces up in the world of `world` (1 straight up), and the item scale for it.
    static float FacingAmount(const glm::mat4& wrist, const glm::mat4& world);
    static float GrowFactor(float facing);

private:
    void ToggleGrabMove();
    void TogglePodium();
    void ToggleCutSurfaces();
    void ToggleMute();
    bool IsMirrorMode() const;
    bool IsMuted() const;
    bool IsPodiumVisible() const;

    InterfaceServices* m_core;
    glm::mat4 m_transform{1.0f};
    bool m_facing = false;
    bool m_enabled = true;
    bool m_grabToMove = false;
    std::map<std::string, std::unique_ptr<FlipMenuItem>> m_items;
};
