#pragma once

// The base element of GUI trees loaded from GUI description files. An element owns its children; deleting
// an element deletes its subtree. Frame thread only.
//
// Layout (see doc/gui-layout.md for the rules with worked examples): each element has an ordered list of
// constraints (kind, unit, value). Layout turns them into a centre and a half size in view units (y up, the
// view's full height is 2, x from -aspect to aspect), the same space for every element of the tree, and
// remembers the factors that turn view units into pixels and points.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Scene/QVRenderProxy.h"
#include "TsApi.h"

namespace QV
{
class EventManager;
class GUIActor;
class GUIPointerRouter;
class GUILoader;

// The record Layout takes.
struct TS_API GUISurface
{
    float scale = 1.0f;                // relative width; callers pass 1
    float aspect = 1.0f;               // width / height
    int32_t width = 0;                 // target pixels
    int32_t height = 0;
    glm::vec2 pointScale{1.0f, 1.0f};  // 72 / DPI per axis: (1, 1) one pixel per point, (0.5, 0.5) at 144 DPI
    int32_t minimumTextPixels = 0;     // text measured at least this many pixels high (the text engine's floor)
    // The dots per inch the target's text is drawn at, which its labels are measured at too; 0: the text
    // engine's as it stands when Layout runs.
    glm::ivec2 textDPI{0, 0};
};

enum class ConstraintKind : int
{
    none = 0,
    left = 1,
    right = 2,
    width = 3,
    top = 4,
    bottom = 5,
    height = 6,
    constAspect = 7,
    cleft = 8,
    cright = 9,
    cbottom = 10,
    ctop = 11,
};

enum class ConstraintUnit : int
{
    abs = 0,  // view units: the view's full height is 2
    rel = 1,  // percent of the parent's extent on the constraint's axis
    pt = 2,   // points, turned into pixels with the surface's point scale
};

struct TS_API GUIConstraint
{
    ConstraintKind kind = ConstraintKind::none;
    ConstraintUnit unit = ConstraintUnit::abs;
    float value = 0.0f;
};

class TS_API GUIElement
{
public:
    GUIElement();
    virtual ~GUIElement();
    GUIElement(const GUIElement&) = delete;
    GUIElement& operator=(const GUIElement&) = delete;

    // The class name of the description files ("Element", "Label", ...).
    virtual const char* GetClassName() const { return "Element"; }

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    // Sets the name and the behaviour actor; a null actor gives the element the default one (which does
    // nothing). The element takes the actor over.
    void SetNameAndActor(const std::string& name, GUIActor* actor);
    // This element or its first descendant of that name, depth first, children in order; null when absent.
    GUIElement* GetElement(const std::string& name);
    GUIElement* FindElement(const std::string& name) { return GetElement(name); }

    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsActive() const { return m_active; }
    // Makes the element and its children react to pointer input or not.
    virtual void SetActive(bool active);
    // Set by menus on the button of the current state; drawn with the highlight look.
    bool IsHighlighted() const { return m_highlight; }
    void SetHighlight(bool highlight) { m_highlight = highlight; }
    // Handed to the actor (tool bars mark the slot whose list or menu is open).
    bool IsSelected() const { return m_selected; }
    void SetSelected(bool selected);

    // The element's own colour (sRGB RGBA 0 to 1; transparent draws no quad) and picture (a texture path of
    // the texture folder, "" for none). The colour is also the render proxy's.
    const glm::vec4& GetColor() const { return m_color; }
    void SetColor(const glm::vec4& color)
    {
        m_color = color;
        m_renderProxy.SetColor(color);
    }
    // Every element has a render proxy: its colour, and its texture, which replaces the picture when set.
    RenderProxy& GetRenderProxy() { return m_renderProxy; }
    const RenderProxy& GetRenderProxy() const { return m_renderProxy; }
    const std::string& GetPicture() const { return m_picture; }
    void SetPicture(const std::string& path) { m_picture = path; }
    // Copies a render proxy (shared mesh and material, copied colours) into the element.
    void SetRenderProxy(const RenderProxy& proxy) { m_renderProxy = proxy; }
    // The behaviour named in the description file ("" for the class's own).
    const std::string& GetActorName() const { return m_actorName; }
    void SetActorName(const std::string& actor) { m_actorName = actor; }
    // The element's input behaviour (hover, press, release, drag, scroll); never null. Interactive classes
    // bring their own; the description's "actor" attribute names another from the actor registry.
    GUIActor* GetActor() const { return m_actor.get(); }
    // Takes the actor over; null installs the default actor.
    void SetActor(GUIActor* actor);

    // Every direct child with another name gets visible = !hide; the element's own colour becomes
    // (0, 0, 0, 0) when hiding, else `color`.
    void ShowOnlyChild(const std::string& childName, bool hide, const glm::vec4& color);

    // Appends a child and takes ownership of it.
    void AddChild(GUIElement* child);
    // Detach a direct child, or the first descendant of that name, without deleting it: the CALLER OWNS
    // THE RETURNED SUBTREE and must delete it. Null when there is none. The subtree stops hearing pointer
    // events of this tree.
    GUIElement* RemoveChild(GUIElement* child);
    GUIElement* RemoveChildByName(const std::string& name);
    // Deletes every child.
    void DeleteChildren();
    // Calls `function` on every direct child in order, over a copy of the child list: the function may add
    // and remove children (children it deletes must not be reached later in the copy).
    void ForEachChild(const std::function<void(GUIElement*)>& function);
    // Calls `function` on the child at `index`; nothing when there is none.
    void ApplyToChild(size_t index, const std::function<void(GUIElement*)>& function);
    // A deep, independent copy of the subtree with its actors, owned by the caller; not registered for events.
    GUIElement* CloneTree() const;
    const std::vector<GUIElement*>& GetChildren() const { return m_children; }
    GUIElement* GetParent() const { return m_parent; }

    // Constraints in list order; the order is the description file's.
    void ClearConstraints() { m_constraints.clear(); }
    void AddConstraint(ConstraintKind kind, ConstraintUnit unit, float value);
    // Changes unit and value of the first constraint of that kind; no effect when there is none.
    void SetConstraint(ConstraintKind kind, ConstraintUnit unit, float value);
    const std::vector<GUIConstraint>& GetConstraints() const { return m_constraints; }
    size_t GetConstraintCount() const { return m_constraints.size(); }
    // The value of the n-th constraint in list order; 0 (get) or nothing (set) past the end.
    float GetConstraintValue(size_t index) const;
    void SetConstraintValue(size_t index, float value);

    // Lays out this element as the root of the surface (its parent is the whole view), then its subtree.
    // The bool has no meaning here.
    virtual void Layout(const GUISurface& surface, float dt, bool);
    // Draws a visible element and its children through the GUI renderer. The transform maps view units to
    // clip space (the view's projection). The bool has no meaning here.
    virtual void Draw(const glm::mat4& transform, bool);

    // Layout results, in view units.
    const glm::vec2& GetLayoutCentre() const { return m_centre; }
    const glm::vec2& GetLayoutHalfSize() const { return m_halfSize; }
    // Pixels per view unit of the last layout (half the target height).
    float GetPixelsPerUnit() const { return m_pixelsPerUnit; }
    // Factors that turn the element's size in view units into pixels, and into points, per axis.
    glm::vec2 GetPixelFactors() const { return glm::vec2(m_pixelsPerUnit); }
    glm::vec2 GetPointFactors() const { return glm::vec2(m_pixelsPerUnit) * m_surface.pointScale; }
    const GUISurface& GetSurface() const { return m_surface; }
    // Whether a point in view units lies in the layout rectangle (edges included).
    bool Contains(const glm::vec2& point) const
    {
        const glm::vec2 d = glm::abs(point - m_centre);
        return d.x <= m_halfSize.x && d.y <= m_halfSize.y;
    }
    // Moves the laid-out rectangles of the element and its subtree (scrolling, dragging).
    void MoveLayout(const glm::vec2& delta);
    // Whether children are hit only inside this element's rectangle (scroll windows).
    virtual bool ClipsChildren() const { return false; }
    // Whether a child can be hit at all (a scroll window that shows whole rows only leaves out the cut ones).
    virtual bool HitsChild(const GUIElement&) const { return true; }

    // Subscribes the tree under this element to GUIPointerMoveEvent, GUIPointerButtonEvent and
    // GUIPointerScrollEvent under `mask`; its elements then post GUIAction, GUIPress and GUIHover under the
    // same mask. Registering again replaces the registration; a registered subtree of this one gives its own
    // up. Children added later join it.
    virtual void RegisterEvents(EventManager* manager, int64_t mask);
    // Undoes RegisterEvents on this element and its subtree.
    virtual void UnregisterEvents();
    // The manager and mask this element posts with (those of the registration it is under); null and 0
    // when it is not registered.
    EventManager* GetEventManager() const { return m_eventManager; }
    int64_t GetEventMask() const { return m_eventMask; }
    // A description-file attribute of the element's own class; false when the class does not know it.
    virtual bool SetAttribute(GUILoader& /*loader*/, const std::string& /*name*/, const std::string& /*value*/)
    {
        return false;
    }
    // Hands a new element of the same class with the same state (not the children) to CloneTree.
    virtual GUIElement* CloneSelf() const;

protected:
    // Copies the base state (not the children, parent or registration) of `other` into this element,
    // cloning its actor. Classes with state of their own copy it in their CloneSelf after this.
    void CopyBaseFrom(const GUIElement& other);
    // Called by CloneTree on the copy once the copies of the children are attached.
    virtual void AfterCloneChildren(const GUIElement& /*original*/) {}

    // Called on each element of a subtree when it joins (manager set) or leaves (manager null) a
    // registration.
    virtual void OnRegistrationChanged() {}

    // The size the element takes on an axis that its constraints leave open, in pixels; 0 for plain elements,
    // the text's size for labels.
    virtual glm::vec2 GetNaturalSizePixels() { return glm::vec2(0.0f); }
    // Lays out this element inside the parent rectangle, then its children inside its own.
    virtual void LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre,
                              const glm::vec2& parentHalf, float dt);
    virtual void DrawSelf(const glm::mat4& transform);

private:
    friend class GUIPointerRouter;
    void Join(EventManager* manager, int64_t mask, GUIPointerRouter* router);
    // Makes `router` forget this element and the descendants it routes.
    void ForgetSubtree(GUIPointerRouter* router);

    std::string m_name;
    bool m_visible = true;
    bool m_active = true;
    bool m_highlight = false;
    bool m_selected = false;
    std::unique_ptr<GUIActor> m_actor;
    EventManager* m_eventManager = nullptr;
    int64_t m_eventMask = 0;
    GUIPointerRouter* m_router = nullptr;       // the registration this element is under
    std::unique_ptr<GUIPointerRouter> m_ownRouter;  // set on the element RegisterEvents was called on
    glm::vec4 m_color{0.0f};
    RenderProxy m_renderProxy;
    std::string m_picture;
    std::string m_actorName;
    std::vector<GUIElement*> m_children;
    GUIElement* m_parent = nullptr;
    std::vector<GUIConstraint> m_constraints;
    glm::vec2 m_centre{0.0f};
    glm::vec2 m_halfSize{0.0f};
    float m_pixelsPerUnit = 0.0f;
    GUISurface m_surface;
};
}  // namespace QV
