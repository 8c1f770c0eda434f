#pragma once

// What the menus call on the virtual display that carries them (views, placement, drawing into a view's frame
// buffer, the move handle). VirtualDisplayMenuView forwards each call to a VirtualDisplay; tests give the machine
// a fake instead.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Render/GUI/GUIElement.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class InteractivePoint;
class VirtualDisplay;
namespace QV
{
class Camera;
}

class TS_API IMenuDisplay
{
public:
    virtual ~IMenuDisplay() = default;

    virtual void SetViewVisible(int32_t view, bool visible) = 0;
    virtual bool IsViewVisible(int32_t view) const = 0;
    virtual bool IsViewLocked(int32_t view) const = 0;
    // (false, false): re-centre in front of the user, unless the location is locked.
    virtual void ResetPosition(bool flatten, bool force) = 0;
    virtual bool GetIsLocationLocked() const = 0;
    virtual void SetToolListPrimary(bool primary) = 0;
    virtual bool GetIsToolListPrimary() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetScreenSize(const QV::ScreenBufferSizes& sizes) = 0;

    // The view's surface, with its points-per-pixel scale (72 / dots per inch).
    virtual QV::GUISurface GetSurface(int32_t view) const = 0;
    // Drawing a view: Bind makes its frame buffer the target (cleared), UnBind restores the previous one.
    virtual void Bind(int32_t view) = 0;
    virtual void UnBind() = 0;
    virtual glm::mat4 GetProjectionMatrix(int32_t view) const = 0;
    virtual void DrawCursor(int32_t view) = 0;
    virtual void TrigerFadeOut() = 0;
    // Draws the panels into the scene pass.
    virtual void Draw(const QV::Camera* camera, bool withMenus, bool keepStencil) = 0;
    virtual bool HasHandleMenu() const = 0;

    // The menu's move handle.
    virtual std::shared_ptr<InteractivePoint> GetHandleObject() const = 0;
    virtual void SetIsHandleObjectDragged(bool dragged) = 0;

    // Locks, tool-menu transitions and panel sizes the furniture's actions change (no-ops by default).
    virtual void SetViewLocked(int32_t /*view*/, bool /*locked*/) {}
    virtual void SetIsLocationLocked(bool /*locked*/) {}
    // Opens (state 1) or closes (0) a hand's tool menu, anchored at a tool slot.
    virtual void TransitionRightToolMenu(int /*state*/, int /*anchor*/) {}
    virtual void TransitionLeftToolMenu(int /*state*/, int /*anchor*/) {}
    // The prompt panel's height in display units.
    virtual void SetPromptHeight(float /*height*/, bool /*reposition*/) {}
    virtual void ChangeWristMenuWidthHeight(float /*fraction*/) {}
    // The colour (RGB 0 to 1, as stored) of pixel (x, y) of the view's last drawn frame, (0, 0) at the bottom
    // left; false when the view has no frame or the pixel lies outside it.
    virtual bool ReadPixel(int32_t /*view*/, int /*x*/, int /*y*/, glm::vec3& /*rgb*/) { return false; }
    // The display's size (metres, as the virtual display's) and the viewer podium's place in the room, for what
    // the menus draw beside the podium; a display without a podium answers a zero size.
    virtual glm::vec2 GetDisplaySize() const { return glm::vec2(0.0f); }
    virtual glm::mat4 GetViewerPodiumTransform() const { return glm::mat4(1.0f); }

    // What the narrator display is told of the followed and the other users (no-ops by default).
    virtual void SetHandleObjectTransform(const glm::mat4& /*transform*/) {}
    // The ray parameter of a pointer ray's hit on the panels (with the menu page when `includeMenu`), below 0
    // for a miss; the hit moves pointer `pointer`'s cursor.
    virtual float CastPointer(const glm::vec3& /*origin*/, const glm::vec3& /*direction*/, int /*pointer*/,
                              bool /*includeMenu*/)
    {
        return -1.0f;
    }
    // Radial menus; `first` means the first controller of SetControllers.
    virtual void SetControllers(const QV::VR::IControllerPtr& /*first*/, const QV::VR::IControllerPtr& /*second*/) {}
    virtual void SetActiveRadialSections(bool /*first*/, int /*mask*/) {}
    virtual void SetSelectedRadial(int /*section*/, bool /*first*/) {}
    virtual void SetRadialTransform(const glm::mat4& /*transform*/, bool /*first*/) {}
};

// The menus' view of a VirtualDisplay (not owned).
class TS_API VirtualDisplayMenuView final : public IMenuDisplay
{
public:
    explicit VirtualDisplayMenuView(VirtualDisplay* display) : m_display(display) {}
    VirtualDisplay* GetDisplay() const { return m_display; }

    void SetViewVisible(int32_t view, bool visible) override;
    bool IsViewVisible(int32_t view) const override;
    bool IsViewLocked(int32_t view) const override;
    void ResetPosition(bool flatten, bool force) override;
    bool GetIsLocationLocked() const override;
    void SetToolListPrimary(bool primary) override;
    bool GetIsToolListPrimary() const override;
    void SetEnabled(bool enabled) override;
    void SetScreenSize(const QV::ScreenBufferSizes& sizes) override;
    QV::GUISurface GetSurface(int32_t view) const override;
    void Bind(int32_t view) override;
    void UnBind() override;
    glm::mat4 GetProjectionMatrix(int32_t view) const override;
    void DrawCursor(int32_t view) override;
    void TrigerFadeOut() override;
    void Draw(const QV::Camera* camera, bool withMenus, bool keepStencil) override;
    bool HasHandleMenu() const override;
    std::shared_ptr<InteractivePoint> GetHandleObject() const override;
    void SetIsHandleObjectDragged(bool dragged) override;
    void SetViewLocked(int32_t view, bool locked) override;
    void SetIsLocationLocked(bool locked) override;
    void TransitionRightToolMenu(int state, int anchor) override;
    void TransitionLeftToolMenu(int state, int anchor) override;
    void SetPromptHeight(float height, bool reposition) override;
    void ChangeWristMenuWidthHeight(float fraction) override;
    bool ReadPixel(int32_t view, int x, int y, glm::vec3& rgb) override;
    glm::vec2 GetDisplaySize() const override;
    glm::mat4 GetViewerPodiumTransform() const override;
    void SetHandleObjectTransform(const glm::mat4& transform) override;
    float CastPointer(const glm::vec3& origin, const glm::vec3& direction, int pointer, bool includeMenu) override;
    void SetControllers(const QV::VR::IControllerPtr& first, const QV::VR::IControllerPtr& second) override;
    void SetActiveRadialSections(bool first, int mask) override;
    void SetSelectedRadial(int section, bool first) override;
    void SetRadialTransform(const glm::mat4& transform, bool first) override;

private:
    VirtualDisplay* m_display;
};
