#pragma once

// Makes a controller the pointer of the in-VR interface: the trigger clicks on the tablet and on the curved
// virtual display, the menu button opens and closes the menus on release, the laser ray is drawn towards what
// the controller points at (through the tool's LinePointerComponent), and the touchpad scrolls the display under
// the ray: a thumb resting near the top or bottom edge of the touched (not pressed) pad scrolls by 0.2 x y every
// frame, a sideways flick scrolls once by x and again only after the thumb came back near the centre.
//
// The hit is always computed for the owning tool's controller; the tablet wins on the smaller positive
// distance (equal positive distances: neither). What the action points at is reached through
// IMenuPointerTargets: by default the core's tablet, virtual display and menu state machine.

#include <functional>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

class ToolServices;

// The surfaces a controller points at, and the menus' button.
class TS_API IMenuPointerTargets
{
public:
    struct TabletHit
    {
        float distance = 0.0f; // not above 0: missed
        glm::vec3 position{0.0f};
        int32_t cursor = 0;
    };

    virtual ~IMenuPointerTargets() = default;
    virtual bool IsTabletOpen() const = 0;
    virtual TabletHit GetTabletIntersection(const QV::VR::IControllerPtr& controller) = 0;
    virtual void TabletCursorDown(const TabletHit& hit) = 0;
    virtual void TabletCursorUp(const TabletHit& hit) = 0;
    virtual void TabletCursorMove(const TabletHit& hit) = 0;

    virtual MenuViewIntersection GetDisplayIntersection(const QV::VR::IControllerPtr& controller, bool menusOpen) = 0;
    virtual bool IsViewVisible(int32_t view) const = 0;
    virtual void DisplayCursorDown(const MenuViewIntersection& hit) = 0;
    virtual void DisplayCursorUp(const MenuViewIntersection& hit) = 0;
    virtual void DisplayCursorMove(const MenuViewIntersection& hit) = 0;
    virtual void HideCursor(int32_t id) = 0;
    virtual void ReleaseCursor(int32_t id) = 0;
    virtual int32_t GetPrevIntersection(int32_t id) const = 0;

    virtual bool IsMenuOpen() const = 0;
    virtual void OnMenuButton() = 0;
};

class TS_API DefaultToolMenuAction : public ToolComponent
{
public:
    static constexpr float k_clickPulse = 2.0f;
    static constexpr float k_scrollStep = 0.2f;
    static constexpr float k_scrollEdge = 0.5f;
    static constexpr float k_scrollRearm = 0.2f;

    struct PointerHit
    {
        IMenuPointerTargets::TabletHit tablet;
        MenuViewIntersection display;
        bool tabletWins = false;
        bool displayWins = false;
    };

    using ToolComponent::ToolComponent;
    ~DefaultToolMenuAction() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // What every menu action points at (not owned); null restores the core's own surfaces.
    static void SetPointerTargets(IMenuPointerTargets* targets);

    // The hit of the owning tool's controller this moment.
    PointerHit ComputeHit();
    // The controller points at a prompt shown on the in-room screen (nearer than the tablet).
    bool AimsAtPrompt();

    // A labelled leader line from the button at `offset` (in the controller's frame) up and out towards the
    // viewer, with the text on a camera-facing label of `textureSize` pixels in `colour` (0 to 255).
    void DrawButtonLabel(const QV::VR::IControllerPtr& controller, const glm::vec3& offset,
                         const glm::ivec2& textureSize, const std::string& text, const glm::ivec4& colour);
    // The labels of the trigger, menu and grip buttons whose step settings ("TriggerButton", "MenuButton",
    // "GripButton") the running tutorial step has true; the tutorial calls it with its step query.
    void DrawTutorialLabels(const QV::VR::IControllerPtr& controller,
                            const std::function<bool(const std::string&)>& stepSetting);

private:
    IMenuPointerTargets* Targets();
    void Scroll(float amount, const PointerHit& hit);

    bool m_scrollArmed = false;
};
