#pragma once

// An element the pointer moves: a press grabs it, moves of the pressed pointer move it, never out of its
// parent's rectangle. Once positioned (by a drag, SetPosition or SetPositionInParent) layout uses the position as
// its centre; the constraints keep its size.
//
// Positions in the parent are given in the parent's own range: x from rangeX's first value at the left edge to its
// second at the right, y from rangeY's first at the bottom to its second at the top (-1 to 1 both unless the
// description gives "rangeX" or "rangeY" as two numbers). A draggable with an action posts it with its argument
// at every move of a drag, the position in the parent's range as the event's value and second value (adjusting
// set), and once more when the drag ends (adjusting clear).

#include <string>

#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class GUILoader;

class TS_API GUIDraggable : public GUIElement
{
public:
    GUIDraggable();
    const char* GetClassName() const override { return "Draggable"; }
    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;

    // The centre in view units, used by the next layout.
    void SetPosition(const glm::vec2& position);
    const glm::vec2& GetPosition() const { return m_position; }
    bool HasPosition() const { return m_hasPosition; }
    // The centre in the parent's range, placed by the next layout (an element without a parent: view units).
    void SetPositionInParent(const glm::vec2& position);
    // The last position in the parent's range that was set or dragged to.
    const glm::vec2& GetPositionInParent() const { return m_rangePosition; }
    // The parent's range at its left and bottom edge (first) and at its right and top edge (second).
    void SetRange(const glm::vec2& rangeX, const glm::vec2& rangeY);
    // A view point in the parent's range, and back; the parent's rectangle from its last layout.
    glm::vec2 ToParentRange(const glm::vec2& view) const;
    glm::vec2 FromParentRange(const glm::vec2& range) const;
    // True from the first move of a drag until ClearDragged.
    bool WasDragged() const { return m_dragged; }
    void ClearDragged() { m_dragged = false; }
    void MarkDragged() { m_dragged = true; }

    const std::string& GetAction() const { return m_action; }
    void SetAction(const std::string& action) { m_action = action; }
    const std::string& GetArgument() const { return m_argument; }
    void SetArgument(const std::string& argument) { m_argument = argument; }

    GUIElement* CloneSelf() const override;

protected:
    void LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                      float dt) override;

private:
    friend class GUIDraggableActor;
    glm::vec2 m_position{0.0f};
    bool m_hasPosition = false;
    bool m_dragged = false;
    glm::vec2 m_rangePosition{0.0f};
    bool m_rangePositionPending = false;
    glm::vec2 m_rangeX{-1.0f, 1.0f};
    glm::vec2 m_rangeY{-1.0f, 1.0f};
    std::string m_action;
    std::string m_argument;
};

class TS_API GUIDraggableActor : public GUIActor
{
public:
    GUIActor* Clone() const override { return new GUIDraggableActor(*this); }
    bool IsInteractive() const override { return true; }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;

private:
    void PostPosition(int pointer, bool adjusting) const;

    glm::vec2 m_grab{0.0f};  // the element's centre minus the pointer at the press
    bool m_moved = false;
};
}  // namespace QV
