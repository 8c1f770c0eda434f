#pragma once

// The base of the radial menus that tool logics fill: the four-direction RadialMenuComponent and the six-sector
// HexaRadialMenuComponent. It owns the menu's GUI tree and, for every direction, up to four callbacks, an icon
// and a label. A press of the touchpad (button 3) opens the menu of the pressing hand (view 11 for the primary,
// 10 for the secondary hand of the virtual display); the derived component chooses the highlighted direction
// every frame; a release of the touchpad or of the trigger (button 4) activates the highlighted direction and
// closes the menu. Whether the menu is open and what is highlighted is shared with the other users.
//
// Two modes per hand ("primaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode"): in touchpad mode the
// menu rides on the controller and the thumb chooses; otherwise (pointing mode) the menu is left in the air at
// the pointer tip, facing the viewer, and the direction is chosen by pointing.
//
// Frame thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

namespace QV
{
class GUIElement;
}
class ToolServices;

// A direction of a radial menu; any value other than 0 to 8 means no direction.
enum RadialDirection : int32_t
{
    RadialUp = 0,
    RadialDown = 1,
    RadialLeft = 2,
    RadialRight = 3,
    RadialUpLeft = 4,
    RadialUpRight = 5,
    RadialDownLeft = 6,
    RadialDownRight = 7,
    RadialCenter = 8,
    RadialNone = 9,
};

// The callback kinds of a direction.
enum RadialButtonEvent : int32_t
{
    RadialEnter = 0,    // the direction becomes highlighted
    RadialLeave = 1,    // it stops being highlighted (also when the menu opens or the thumb leaves the pad)
    RadialActivate = 2, // the highlighted direction is confirmed
    RadialHold = 3,     // every frame while the direction stays highlighted
};

// "Up" ... "Center"; "None" for any other value. Also the GUI element name of the direction's section.
TS_API const char* RadialDirectionName(int32_t direction);
// The thumb position that points at the direction ((0, 0) for the centre and none).
TS_API glm::vec2 RadialDirectionVector(int32_t direction);
// The direction in the plane of the menu as the virtual display lays it out.
TS_API glm::vec3 RadialDirectionPlaneVector(int32_t direction);
// "_up", "_down", "_left", "_right", "_upLeft", "_upRight", "_downLeft", "_downRight", "_center" matched whole and
// case-sensitively; anything else gives RadialNone.
TS_API RadialDirection RadialDirectionFromSuffix(const std::string& suffix);

class TS_API RadialMenuBase : public ToolComponent
{
public:
    using Callback = std::function<void()>;

    static constexpr int32_t k_primaryView = 11;
    static constexpr int32_t k_secondaryView = 10;
    static constexpr int32_t k_touchpadButton = 3;
    static constexpr int32_t k_triggerButton = 4;
    static constexpr float k_hapticStrength = 1.0f;
    static constexpr float k_unselectedGrey = 40.0f / 255.0f;

    explicit RadialMenuBase(Tool* owner);
    ~RadialMenuBase() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the GUI file the derived class names and the blank icon; the component's element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    // The base step the derived update ends with: shares the open flag and the highlight, and keeps swiping from
    // acting while the menu is open.
    void Update(float dt) override;

    // The GUI description the menu is built from.
    virtual std::string GetGUIFileName() const = 0;
    // Recomputes the mask of directions 0 to 7 that have a callback of any kind (the centre is not counted),
    // hands it to the virtual display and answers whether any is set.
    virtual bool UpdateActiveSections();

    // Stores a callback of kind 0 to 3 (other kinds are ignored); an empty callback erases that kind only.
    void SetButtonCallback(int32_t direction, int32_t kind, Callback callback);
    // The blank icon, no callback of any kind and an empty label.
    void ClearButton(int32_t direction);
    // Puts the texture (the blank icon when empty) on every child of the direction's section.
    void SetButtonIcon(int32_t direction, const QV::TexturePtr& texture);
    void SetButtonLabel(int32_t direction, const std::string& label);
    // The stored label, or the empty text.
    std::string GetButtonLabel(int32_t direction) const;
    // Hands the GUI tree to the menus as the radial menu of that hand.
    void PublishRadialMenu(bool primary);
    // Tells the virtual display and colours the sections: the direction's in "AccentSolid", the others grey.
    void SetSelectedRadial(int32_t direction, bool primary);

    // Whether the menu of that hand is open (its view is visible).
    bool IsOpen(bool primary) const;
    int32_t GetHighlighted() const { return m_highlighted; }
    int32_t GetLastHighlighted() const { return m_lastHighlighted; }
    uint32_t GetActiveSections() const { return m_activeSections; }
    const glm::mat4& GetPlacementRotation() const { return m_placementRotation; }
    const glm::vec3& GetPlacementPosition() const { return m_placementPosition; }
    QV::GUIElement* GetGUIRoot() const { return m_guiRoot.get(); }
    bool HasCallback(int32_t direction, int32_t kind) const;

protected:
    // The tool's controller and its hand (primary when the tool has no controller and is a primary tool).
    QV::VR::IControllerPtr ToolController() const;
    bool ToolHand() const;
    static int32_t ViewOf(bool primary) { return primary ? k_primaryView : k_secondaryView; }
    ToolServices* GetCore() const;
    bool IsTouchpadMode(bool primary) const;
    void SetOpen(bool primary, bool open);
    // Calls the callback of that kind of the direction, when there is one.
    void Fire(int32_t kind, int32_t direction);
    // Steps 3 and 4 of the per-frame contract: the highlight change (pulse, Leave, selection, publish, Enter),
    // then Hold.
    void ApplyHighlight(const QV::VR::IControllerPtr& controller, bool primary);
    // Pointing mode: the placement moves to the pointer tip of `controller`, facing the viewer.
    void PlaceAtPointer(const QV::VR::IControllerPtr& controller, bool primary);
    // Resets the target of the tool's swipe control, when it has one.
    void ResetSwipeTarget() const;
    // Touchpad mode: the menu rides on the controller (half size, tilted back by 60 degrees, 0.2 up and 0.14
    // back along the controller's axes).
    void PlaceOnController(const QV::VR::IControllerPtr& controller, bool primary);
    // Where the pointing target of `direction` stands around the placement (spread 0.3 on the spatial display).
    glm::vec3 TargetPosition(int32_t direction) const;
    // The thumb position on the touchpad or thumbstick, (0, 0) without one.
    static glm::vec2 ThumbPosition(const QV::VR::IControllerPtr& controller);

    glm::mat4 m_placementRotation{1.0f};
    glm::vec3 m_placementPosition{0.0f};
    glm::mat4 m_previousPlacementRotation{1.0f};
    glm::vec3 m_previousPlacementPosition{0.0f};
    int32_t m_highlighted = RadialNone;
    int32_t m_lastHighlighted = RadialNone;
    bool m_triggerPressedWhileOpen = false;
    bool m_touchpadPressedWhileOpen = false;
    uint32_t m_activeSections = 0;
    std::array<std::map<int32_t, Callback>, 4> m_callbacks;

private:
    void Activate(bool primary);

    std::unique_ptr<QV::GUIElement> m_guiRoot;
    QV::TexturePtr m_blankIcon;
    std::map<int32_t, std::string> m_labels;
    std::map<int32_t, QV::TexturePtr> m_icons;
};
