#pragma once

// An element the pointer moves: a press grabs it, moves of the pressed pointer move it. Once positioned
// (by a drag or SetPosition) layout uses the position as its centre; the constraints keep its size.

#include "QV/GUI/GUIActor.h"
#include "QV/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIDraggable : public GUIElement
{
public:
    GUIDraggable();
    const char* GetClassName() const override { return "Draggable"; }

    // The centre in view units, used by the next layout.
    void SetPosition(const glm::vec2& position);
    const glm::vec2& GetPosition() const { return m_position; }
    bool HasPosition() const { return m_hasPosition; }
    // True from the first move of a drag until ClearDragged.
    bool WasDragged() const { return m_dragged; }
    void ClearDragged() { m_dragged = false; }
    void MarkDragged() { m_dragged = true; }

    GUIElement* CloneSelf() const override;

protected:
    void LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                      float dt) override;

private:
    glm::vec2 m_position{0.0f};
    bool m_hasPosition = false;
    bool m_dragged = false;
};

class TS_API GUIDraggableActor : public GUIActor
{
public:
    GUIActor* Clone() const override { return new GUIDraggableActor(*this); }
    bool IsInteractive() const override { return true; }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;

private:
    glm::vec2 m_grab{0.0f};  // the element's centre minus the pointer at the press
};
}  // namespace QV
