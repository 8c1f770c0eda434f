#pragma once

// A window whose children scroll vertically, or sideways with the "horizontal" attribute. Lengths are in
// points; the scroll offset is in view units (half the display height); the end offset is the content length
// times the window's points-to-view-units scale (sideways: less the window's own width, so that the content's
// end stops at the window's right edge). Children are hit only inside the window. A press on the window (not on
// a child that takes it) and a drag scroll it; scrolling over it or its children moves it by delta x speed,
// snapped to the snap length. With "wholeItems" a vertical window shows and hits only the children that lie
// wholly inside it (a list of rows then never shows a row cut in half at its ends).

#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIScrollWindow : public GUIElement
{
public:
    GUIScrollWindow();
    const char* GetClassName() const override { return "ScrollWindow"; }

    void SetInternalLength(float points) { m_internalLength = points; }
    float GetInternalLength() const { return m_internalLength; }
    void SetSnapLength(float points) { m_snapLength = points; }
    float GetSnapLength() const { return m_snapLength; }
    // Clamped to [0, end offset] once a layout has given the scale.
    void SetScrollOffset(float offset);
    float GetScrollOffset() const { return m_offset; }
    float GetEndOffset() const;
    // Content moves sideways (left as the offset grows) instead of up.
    void SetHorizontal(bool horizontal) { m_horizontal = horizontal; }
    bool IsHorizontal() const { return m_horizontal; }
    void SetWholeItems(bool whole) { m_wholeItems = whole; }
    bool ShowsWholeItems() const { return m_wholeItems; }
    void SetScrollSpeed(float speed) { m_speed = speed; }
    float GetScrollSpeed() const { return m_speed; }
    void SetIncrement(float speed) { m_speed = speed; }
    // Cleared when the window's events are unregistered.
    void SetDragging(bool dragging) { m_dragging = dragging; }
    bool IsDragging() const { return m_dragging; }
    // Scrolls by `delta` x speed and snaps.
    void ScrollBy(float delta);

    bool ClipsChildren() const override { return true; }
    // Not a row that "wholeItems" hides.
    bool HitsChild(const GUIElement& child) const override;
    // Children wholly outside the window are not drawn; those across its edge are drawn whole (the text
    // engine draws queued text later, so no scissor would hold for it), or with "wholeItems" not at all. A
    // sideways window cuts its children's plain quads to itself and leaves out their texts anchored outside it.
    void Draw(const glm::mat4& transform, bool flag) override;
    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                      float dt) override;
    void OnRegistrationChanged() override;

private:
    // View units per point in y of the last layout; 0 before it.
    float Scale() const;
    float Snap(float offset) const;
    // Whether the child lies across the window's edge or outside it.
    bool CutsOff(const GUIElement& child) const;

    float m_internalLength = 0.0f;
    float m_snapLength = 0.0f;
    float m_offset = 0.0f;
    float m_speed = 0.1f;
    bool m_dragging = false;
    bool m_horizontal = false;
    bool m_wholeItems = false;
};

class TS_API GUIScrollWindowActor : public GUIActor
{
public:
    GUIActor* Clone() const override { return new GUIScrollWindowActor(*this); }
    bool IsInteractive() const override { return true; }
    bool TakesScroll() const override { return true; }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;
    void Scrolled(int pointer, float delta, bool fromController) override;

private:
    float m_grab = 0.0f;
    float m_grabOffset = 0.0f;
};
}  // namespace QV
