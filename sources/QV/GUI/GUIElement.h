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

#include "QV/Scene/QVRenderProxy.h"
#include "TsApi.h"

namespace QV
{
class EventManager;

// The record Layout takes.
struct TS_API GUISurface
{
    float scale = 1.0f;                // relative width; callers pass 1
    float aspect = 1.0f;               // width / height
    int32_t width = 0;                 // target pixels
    int32_t height = 0;
    glm::vec2 pointScale{1.0f, 1.0f};  // 72 / DPI per axis: (1, 1) one pixel per point, (0.5, 0.5) at 144 DPI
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
    // This element or its first descendant of that name, depth first, children in order; null when absent.
    GUIElement* GetElement(const std::string& name);

    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsActive() const { return m_active; }
    // Makes the element and its children react to pointer input or not.
    virtual void SetActive(bool active);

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
    // The behaviour named in the description file ("" for the default); kept for the interactive classes.
    const std::string& GetActorName() const { return m_actorName; }
    void SetActorName(const std::string& actor) { m_actorName = actor; }

    // Appends a child and takes ownership of it.
    void AddChild(GUIElement* child);
    // Detaches a direct child without deleting it; the caller owns it then. Null when it is not a child.
    GUIElement* RemoveChild(GUIElement* child);
    const std::vector<GUIElement*>& GetChildren() const { return m_children; }
    GUIElement* GetParent() const { return m_parent; }

    // Constraints in list order; the order is the description file's.
    void ClearConstraints() { m_constraints.clear(); }
    void AddConstraint(ConstraintKind kind, ConstraintUnit unit, float value);
    // Changes unit and value of the first constraint of that kind; no effect when there is none.
    void SetConstraint(ConstraintKind kind, ConstraintUnit unit, float value);
    const std::vector<GUIConstraint>& GetConstraints() const { return m_constraints; }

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
    const GUISurface& GetSurface() const { return m_surface; }

    // Subscribes the listeners of the element and its descendants; plain elements have none.
    virtual void RegisterEvents(EventManager* manager, int64_t mask);
    virtual void UnregisterEvents();

protected:
    // The size the element takes on an axis that its constraints leave open, in pixels; 0 for plain elements,
    // the text's size for labels.
    virtual glm::vec2 GetNaturalSizePixels() { return glm::vec2(0.0f); }
    // Lays out this element inside the parent rectangle, then its children inside its own.
    virtual void LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre,
                              const glm::vec2& parentHalf, float dt);
    virtual void DrawSelf(const glm::mat4& transform);

private:
    std::string m_name;
    bool m_visible = true;
    bool m_active = true;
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
