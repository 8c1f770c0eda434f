#pragma once

// The hand work of the decorator tool: two trigger clicks make an arrow or a box in the current project (the
// first click fixes the first end or corner, a preview follows the pointer, the second click's release stores
// it; holding the second click for 0.75 s cancels with a short pulse). The grip held is delete mode: the
// decorations under the pointer are selected every frame and a trigger press deletes them. The radial Left
// button and the menu page switch between arrow and box mode; a switch between the two clicks keeps the first
// point.
//
// The decorations live in the current project's DecoratorToolManager; an arrow's stored radius is the scene's
// size divided by the project's scale. Frame thread only.

#include <functional>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class ToolServices;
class DecoratorToolScene;

class TS_API DecoratorToolLogic : public ToolComponent
{
public:
    // The mode states.
    enum State : int
    {
        ArrowIdle = 0,
        ArrowStarted = 1,
        BoxIdle = 2,
        BoxStarted = 3,
        DeleteFromArrows = 4,
        DeleteFromBoxes = 5,
    };
    static constexpr float k_holdCancelSeconds = 0.75f;
    static constexpr float k_cancelPulseMs = 2.0f;

    explicit DecoratorToolLogic(Tool* owner);
    ~DecoratorToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons and gives the radial Left button the mode switch; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // Switches the mode when `box` differs from the current one.
    void SetBoxMode(bool box);
    bool GetBoxMode() const { return m_boxMode; }
    // Drops a decoration in progress and returns to arrow mode (delete mode stays while the grip is held).
    void Reset();
    void ToggleDeleteMode();
    int GetState() const { return m_state; }

private:
    ToolServices* GetCore() const;
    DecoratorToolScene* GetDecoratorScene() const;
    void ToggleMode();
    void ApplyRadialLayout();
    bool IsCapturing() const;

    std::function<void()> m_modeToggle;
    bool m_boxMode = false;
    int m_state = ArrowIdle;
    bool m_finishPending = false;
    bool m_ignoreRelease = false;
    float m_holdTime = 0.0f;
    glm::vec4 m_startPoint{0.0f};
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_arrowIcon;
    QV::TexturePtr m_boxIcon;
};
