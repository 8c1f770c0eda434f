/*
 * Maintains a tree of owned elements, turns each constraint list into a rectangle, draws the
 * result and ties the tree to a pointer router. Layout runs from the root down: each element
 * gathers its constraints as facts per axis, solves both axes and hands its own rectangle to its
 * children. Registration travels the same way through Join, which gives a whole subtree one
 * manager, mask and router. An element must leave its router before it is deleted, so removal and
 * destruction both take care of that first. The renderer and text engine are shared through static
 * services.
 */
#include "Render/GUI/GUIElement.h"

#include <algorithm>

#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"

namespace QV
{
namespace
{
// What one constraint says about one axis, measured from the parent's near edge (left, or top: downwards).
enum class Fact : int { NearEdge, FarEdge, Size, Centre, Count };

// Collects what the constraints say about one axis. Each fact has one slot, so a later constraint
// for the same fact replaces the earlier one, and the list position kept beside it lets Solve rank
// the facts by age.
struct AxisFacts
{
    float value[static_cast<int>(Fact::Count)] = {};
    int order[static_cast<int>(Fact::Count)] = {-1, -1, -1, -1};  // list position of the latest, -1: none

    void Set(Fact fact, float v, int position)
    {
        value[static_cast<int>(fact)] = v;
        order[static_cast<int>(fact)] = position;
    }
    // The facts by recency, latest first (at most four: no allocation, layout runs every frame).
    struct Ordered
    {
        Fact facts[static_cast<int>(Fact::Count)];
        int count = 0;
        bool empty() const { return count == 0; }
        size_t size() const { return static_cast<size_t>(count); }
        Fact operator[](int i) const { return facts[i]; }
        void Remove(Fact fact)
        {
            // Compacts in place and keeps the remaining facts in order of recency.
            int kept = 0;
            for (int i = 0; i < count; ++i)
            {
                if (facts[i] != fact)
                    facts[kept++] = facts[i];
            }
            count = kept;
        }
    };
    // With NearEdge at position 2, Size at 0 and Centre at 1 the result is NearEdge, Centre, Size;
    // a fact that was never set is left out.
    Ordered Latest() const
    {
        Ordered ordered;
        for (int i = 0; i < static_cast<int>(Fact::Count); ++i)
        {
            if (order[i] < 0)
                continue;
            // Insertion by descending list position.
            int at = ordered.count++;
            while (at > 0 && order[static_cast<int>(ordered.facts[at - 1])] < order[i])
            {
                ordered.facts[at] = ordered.facts[at - 1];
                --at;
            }
            ordered.facts[at] = static_cast<Fact>(i);
        }
        return ordered;
    }
    bool Has(Fact fact) const { return order[static_cast<int>(fact)] >= 0; }
    float Get(Fact fact) const { return value[static_cast<int>(fact)]; }
};

// The solved axis, as a distance from the parent's near edge and a length. On the vertical axis
// the start counts downwards from the top, so LayoutWithin has to flip it.
struct Span
{
    float start;
    float size;
};

// Solves one axis of extent `extent`. The two latest facts decide (later constraints win over earlier ones
// they contradict); a missing size is the natural one; nothing at all fills the parent. With `forcedSize`
// the size is fixed and the latest other fact places it.
Span Solve(const AxisFacts& facts, float extent, float natural, const float* forcedSize)
{
    AxisFacts::Ordered latest = facts.Latest();
    if (forcedSize != nullptr)
    {
        // The forced size replaces a given one, so only facts that place the element remain.
        // Without any, the element is centred.
        latest.Remove(Fact::Size);
        const float size = *forcedSize;
        if (latest.empty())
            return {(extent - size) * 0.5f, size};
        switch (latest[0])
        {
        case Fact::NearEdge: return {facts.Get(Fact::NearEdge), size};
        case Fact::FarEdge: return {facts.Get(Fact::FarEdge) - size, size};
        // Size has been removed, so this can only be the centre.
        default: return {facts.Get(Fact::Centre) - size * 0.5f, size};
        }
    }
    if (latest.empty())
        return {0.0f, extent};
    if (latest.size() == 1)
    {
        switch (latest[0])
        {
        case Fact::NearEdge: return {facts.Get(Fact::NearEdge), natural};
        case Fact::FarEdge: return {facts.Get(Fact::FarEdge) - natural, natural};
        case Fact::Centre: return {facts.Get(Fact::Centre) - natural * 0.5f, natural};
        // Only a size is known: the element is centred in the parent. A size of 0.5 in an extent
        // of 2 starts at 0.75.
        default:
        {
            const float size = facts.Get(Fact::Size);
            return {(extent - size) * 0.5f, size};
        }
        }
    }
    const Fact a = latest[0];
    const Fact b = latest[1];
    auto pair = [&](Fact x, Fact y) { return (a == x && b == y) || (a == y && b == x); };
    // Facts that were not given read as 0 here; each branch below uses just the two it has
    // matched. Older facts beyond these two are ignored.
    const float nearEdge = facts.Get(Fact::NearEdge);
    const float farEdge = facts.Get(Fact::FarEdge);
    const float size = facts.Get(Fact::Size);
    const float centre = facts.Get(Fact::Centre);
    // Edges that cross give size 0 at the near edge instead of a negative size.
    if (pair(Fact::NearEdge, Fact::FarEdge))
        return {nearEdge, std::max(farEdge - nearEdge, 0.0f)};
    if (pair(Fact::NearEdge, Fact::Size))
        return {nearEdge, size};
    if (pair(Fact::FarEdge, Fact::Size))
        return {farEdge - size, size};
    if (pair(Fact::Centre, Fact::Size))
        return {centre - size * 0.5f, size};
    // The size is twice the distance from edge to centre: near edge 0.2 and centre 0.5 give 0.6.
    if (pair(Fact::Centre, Fact::NearEdge))
        return {nearEdge, std::max(2.0f * (centre - nearEdge), 0.0f)};
    // Centre and far edge.
    const float half = std::max(farEdge - centre, 0.0f);
    // A far edge at 1.0 and a centre at 0.7 give half 0.3, so start 0.4 and size 0.6.
    return {centre - half, 2.0f * half};
}

// Any two different facts fix a size, even when neither is the size itself, for instance both
// edges.
bool SizeGiven(const AxisFacts& facts)
{
    return facts.Has(Fact::Size) || facts.Latest().size() >= 2;
}
}  // namespace

// Installs the default actor, so the rest of the class can use m_actor without testing it.
GUIElement::GUIElement() { SetActor(nullptr); }

GUIElement::~GUIElement()
{
    // The router that routes this element also routes its descendants, which are told below not to report to it:
    // it forgets the whole subtree here, or a pointer over one of them would reach a deleted element.
    if (m_router != nullptr && m_ownRouter == nullptr)
        ForgetSubtree(m_router);
    // The own router goes while the children still exist. The destructor does not take this
    // element out of its parent's list, so an attached child has to be detached with RemoveChild
    // before it is deleted on its own.
    m_ownRouter.reset();
    for (GUIElement* child : m_children)
    {
        // The children go with their parent's registration; they must not report to it.
        child->m_router = nullptr;
        child->m_parent = nullptr;
        delete child;
    }
}

void GUIElement::ForgetSubtree(GUIPointerRouter* router)
{
    // A child under another router is skipped together with everything below it.
    router->Forget(this);
    for (GUIElement* child : m_children)
        if (child->m_router == router)
            child->ForgetSubtree(router);
}

void GUIElement::SetActor(GUIActor* actor)
{
    // The old actor is detached before reset deletes it. The new one then receives the current
    // selection, so exchanging actors does not lose that state.
    if (m_actor != nullptr)
        m_actor->SetElement(nullptr);
    m_actor.reset(actor != nullptr ? actor : new GUIActor());
    m_actor->SetElement(this);
    m_actor->SetSelected(m_selected);
}

void GUIElement::SetNameAndActor(const std::string& name, GUIActor* actor)
{
    SetName(name);
    SetActor(actor);
}

void GUIElement::SetSelected(bool selected)
{
    m_selected = selected;
    m_actor->SetSelected(selected);
}

void GUIElement::ShowOnlyChild(const std::string& childName, bool hide, const glm::vec4& color)
{
    // The named child keeps whatever visibility it has; it is not switched on here.
    for (GUIElement* child : m_children)
    {
        if (child->GetName() != childName)
            child->SetVisible(!hide);
    }
    SetColor(hide ? glm::vec4(0.0f) : color);
}

GUIElement* GUIElement::RemoveChildByName(const std::string& name)
{
    // The search starts at the children, so this element is never the result, and whatever is
    // found has a parent to be removed from.
    for (GUIElement* child : m_children)
    {
        GUIElement* found = child->GetElement(name);
        if (found != nullptr)
            return found->m_parent->RemoveChild(found);
    }
    return nullptr;
}

void GUIElement::DeleteChildren()
{
    // The list is emptied first, so code run by Join sees an element without children. Leaving the
    // registration before the delete makes the router forget the whole subtree while it is still
    // intact.
    std::vector<GUIElement*> children;
    children.swap(m_children);
    for (GUIElement* child : children)
    {
        child->Join(nullptr, 0, nullptr);
        child->m_parent = nullptr;
        delete child;
    }
}

void GUIElement::ForEachChild(const std::function<void(GUIElement*)>& function)
{
    const std::vector<GUIElement*> copy = m_children;
    for (GUIElement* child : copy)
        function(child);
}

void GUIElement::ApplyToChild(size_t index, const std::function<void(GUIElement*)>& function)
{
    if (index < m_children.size())
        function(m_children[index]);
}

// The layout results are copied too, so a clone has a usable rectangle before its first layout.
// SetActor comes last because it passes the copied selection to the cloned actor. Links to parent,
// children and router stay unset.
void GUIElement::CopyBaseFrom(const GUIElement& other)
{
    m_name = other.m_name;
    m_visible = other.m_visible;
    m_active = other.m_active;
    m_highlight = other.m_highlight;
    m_selected = other.m_selected;
    m_color = other.m_color;
    m_renderProxy = other.m_renderProxy;
    m_picture = other.m_picture;
    m_actorName = other.m_actorName;
    m_constraints = other.m_constraints;
    m_centre = other.m_centre;
    m_halfSize = other.m_halfSize;
    m_pixelsPerUnit = other.m_pixelsPerUnit;
    m_surface = other.m_surface;
    SetActor(other.m_actor->Clone());
}

GUIElement* GUIElement::CloneSelf() const
{
    auto* copy = new GUIElement();
    copy->CopyBaseFrom(*this);
    return copy;
}

GUIElement* GUIElement::CloneTree() const
{
    // CloneSelf is virtual and gives the copy its class. The children are attached directly, since
    // a fresh copy has no registration for them to join.
    GUIElement* copy = CloneSelf();
    for (const GUIElement* child : m_children)
    {
        GUIElement* childCopy = child->CloneTree();
        childCopy->m_parent = copy;
        copy->m_children.push_back(childCopy);
    }
    copy->AfterCloneChildren(*this);
    return copy;
}

float GUIElement::GetConstraintValue(size_t index) const
{
    return index < m_constraints.size() ? m_constraints[index].value : 0.0f;
}

void GUIElement::SetConstraintValue(size_t index, float value)
{
    if (index < m_constraints.size())
        m_constraints[index].value = value;
}

void GUIElement::MoveLayout(const glm::vec2& delta)
{
    // The shift lasts until the next layout, which computes the rectangles anew from the
    // constraints.
    m_centre += delta;
    for (GUIElement* child : m_children)
        child->MoveLayout(delta);
}

// Moves a subtree into a registration, or out of it when manager is null. The old router must
// forget the element before m_router is overwritten, as nothing else here still points to it.
// OnRegistrationChanged is skipped when manager and mask stay the same, but runs on every leave.
// The subtree's own router is destroyed last, once no child refers to it, and is kept when it is
// the one being joined.
void GUIElement::Join(EventManager* manager, int64_t mask, GUIPointerRouter* router)
{
    if (m_router != nullptr && m_router != router)
        m_router->Forget(this);
    const bool changed = m_eventManager != manager || m_eventMask != mask;
    m_eventManager = manager;
    m_eventMask = mask;
    m_router = router;
    if (manager == nullptr)
        m_actor->ResetPointers();
    if (changed || manager == nullptr)
        OnRegistrationChanged();
    for (GUIElement* child : m_children)
        child->Join(manager, mask, router);
    // A subtree registered on its own gives its registration up to the enclosing one (after the subtree
    // has stopped using it).
    if (m_ownRouter != nullptr && m_ownRouter.get() != router)
        m_ownRouter.reset();
}

GUIElement* GUIElement::GetElement(const std::string& name)
{
    if (m_name == name)
        return this;
    for (GUIElement* child : m_children)
    {
        if (GUIElement* found = child->GetElement(name))
            return found;
    }
    return nullptr;
}

void GUIElement::SetActive(bool active)
{
    // Overwrites the flag of every descendant, so activating a parent also activates children that
    // had been switched off one by one.
    m_active = active;
    for (GUIElement* child : m_children)
        child->SetActive(active);
}

void GUIElement::AddChild(GUIElement* child)
{
    if (child == nullptr || child == this)
        return;
    // An element has one parent at a time. Adding a child again to the same parent moves it to the
    // end of the list, and so to the end of the drawing order.
    if (child->m_parent != nullptr)
        child->m_parent->RemoveChild(child);
    child->m_parent = this;
    m_children.push_back(child);
    if (m_router != nullptr)
        child->Join(m_eventManager, m_eventMask, m_router);
}

GUIElement* GUIElement::RemoveChild(GUIElement* child)
{
    const auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end())
        return nullptr;
    m_children.erase(found);
    child->m_parent = nullptr;
    // Any router leads to the leave, so a child that was registered on its own loses that
    // registration as well.
    if (child->m_router != nullptr)
        child->Join(nullptr, 0, nullptr);
    return child;
}

void GUIElement::AddConstraint(ConstraintKind kind, ConstraintUnit unit, float value)
{
    // Repeated kinds are allowed; during layout the later one wins.
    m_constraints.push_back({kind, unit, value});
}

void GUIElement::SetConstraint(ConstraintKind kind, ConstraintUnit unit, float value)
{
    // Only the first match changes. If the list holds a second constraint of that kind, layout
    // still follows the later one.
    for (GUIConstraint& constraint : m_constraints)
    {
        if (constraint.kind == kind)
        {
            constraint.unit = unit;
            constraint.value = value;
            return;
        }
    }
}

void GUIElement::Layout(const GUISurface& surface, float dt, bool)
{
    // Labels take their text's size as the surface's text will be drawn. The engine's DPI is whatever the last
    // drawing of another target left (the frame draws at several), so a surface that names its own is measured
    // at that one, not at the leftover.
    TextEngine* text = GUIServices::GetTextEngine();
    // The text engine is shared, so its pixel floor and DPI are saved here and put back after the
    // layout.
    const int floor = text ? text->GetMinimumPixelHeight() : 0;
    const glm::ivec2 dpi = text ? text->GetDPI() : glm::ivec2(0);
    const bool ownDPI = surface.textDPI.x > 0 && surface.textDPI.y > 0;
    if (text)
    {
        text->SetMinimumPixelHeight(surface.minimumTextPixels);
        if (ownDPI)
            text->SetDPI(surface.textDPI.x, surface.textDPI.y);
    }
    // The root's parent is the whole view, centred at 0. At aspect 1.5 and scale 1 it runs from
    // -1.5 to 1.5 in x and from -1 to 1 in y.
    LayoutWithin(surface, glm::vec2(0.0f), glm::vec2(surface.aspect * surface.scale, 1.0f), dt);
    if (text)
    {
        text->SetMinimumPixelHeight(floor);
        if (ownDPI)
            text->SetDPI(dpi.x, dpi.y);
    }
}

void GUIElement::LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                              float dt)
{
    m_surface = surface;
    m_pixelsPerUnit = static_cast<float>(surface.height) * 0.5f;
    // The view is 2 units high, so at 1000 pixels one pixel is 0.002 units. A target without
    // height gives 0 instead of a division by zero.
    const float unitsPerPixel = surface.height > 0 ? 2.0f / static_cast<float>(surface.height) : 0.0f;
    const glm::vec2 extent = parentHalf * 2.0f;
    const glm::vec2 natural = GetNaturalSizePixels() * unitsPerPixel;

    AxisFacts x, y;
    float aspect = 0.0f;
    bool hasAspect = false;
    int position = 0;
    for (const GUIConstraint& constraint : m_constraints)
    {
        const bool vertical = constraint.kind == ConstraintKind::top || constraint.kind == ConstraintKind::bottom ||
                              constraint.kind == ConstraintKind::height || constraint.kind == ConstraintKind::ctop ||
                              constraint.kind == ConstraintKind::cbottom;
        const int axis = vertical ? 1 : 0;
        float v = constraint.value;
        switch (constraint.unit)
        {
        // 25 percent of an extent of 2 is 0.5.
        case ConstraintUnit::rel: v = v * 0.01f * extent[axis]; break;
        case ConstraintUnit::pt:
            // Points become pixels, then units: 12 points at a point scale of 0.5 are 24 pixels,
            // which is 0.048 units at a height of 1000.
            v = surface.pointScale[axis] != 0.0f ? v / surface.pointScale[axis] * unitsPerPixel : 0.0f;
            break;
        default: break;
        }
        // The zero test that follows looks at the value as written, before any unit conversion, so
        // zero means content size in every unit.
        const float e = extent[axis];
        // A zero width or height means "as large as the content" (a label's text).
        if ((constraint.kind == ConstraintKind::width || constraint.kind == ConstraintKind::height) &&
            constraint.value == 0.0f)
            v = natural[axis];
        // Facts count from the near edge, while right, bottom, cright and cbottom count inwards
        // from the far one, hence e - v: right 0.2 in an extent of 2 puts the far edge at 1.8.
        switch (constraint.kind)
        {
        case ConstraintKind::left: x.Set(Fact::NearEdge, v, position); break;
        case ConstraintKind::right: x.Set(Fact::FarEdge, e - v, position); break;
        case ConstraintKind::width: x.Set(Fact::Size, v, position); break;
        case ConstraintKind::cleft: x.Set(Fact::Centre, v, position); break;
        case ConstraintKind::cright: x.Set(Fact::Centre, e - v, position); break;
        case ConstraintKind::top: y.Set(Fact::NearEdge, v, position); break;
        case ConstraintKind::bottom: y.Set(Fact::FarEdge, e - v, position); break;
        case ConstraintKind::height: y.Set(Fact::Size, v, position); break;
        case ConstraintKind::ctop: y.Set(Fact::Centre, v, position); break;
        case ConstraintKind::cbottom: y.Set(Fact::Centre, e - v, position); break;
        // The ratio is taken as written, whatever its unit. The last such constraint counts, and a
        // value of zero or less turns the aspect off again.
        case ConstraintKind::constAspect:
            aspect = constraint.value;
            hasAspect = constraint.value > 0.0f;
            break;
        default: break;
        }
        ++position;
    }

    // Both axes are solved without the aspect first, because the aspect needs one finished size to
    // derive the other.
    Span spanX = Solve(x, extent.x, natural.x, nullptr);
    Span spanY = Solve(y, extent.y, natural.y, nullptr);
    if (hasAspect)
    {
        // The axis whose size the constraints fix keeps it; the other follows the aspect.
        if (SizeGiven(x) && !SizeGiven(y))
        {
            // The aspect is width over height: width 0.8 at aspect 2 gives height 0.4. Solving
            // again keeps the axis's placement facts and changes only the size.
            const float height = spanX.size / aspect;
            spanY = Solve(y, extent.y, natural.y, &height);
        }
        else
        {
            // Also taken when both sizes or neither are given, so in those cases the height stands
            // and the width follows, even over an explicit width.
            const float width = spanY.size * aspect;
            spanX = Solve(x, extent.x, natural.x, &width);
        }
    }
    m_halfSize = glm::vec2(spanX.size, spanY.size) * 0.5f;
    // x runs right from the parent's left edge, y down from its top edge although view y points
    // up. With the parent from -1 to 1, a vertical start of 0.2 and half size 0.3 give a centre y
    // of 0.5.
    m_centre.x = parentCentre.x - parentHalf.x + spanX.start + m_halfSize.x;
    m_centre.y = parentCentre.y + parentHalf.y - spanY.start - m_halfSize.y;

    // Must come after the centre and half size are set, since the children are measured against
    // them.
    for (GUIElement* child : m_children)
        child->LayoutWithin(surface, m_centre, m_halfSize, dt);
}

void GUIElement::Draw(const glm::mat4& transform, bool flag)
{
    // An invisible element hides its whole subtree. Otherwise it is drawn before its children,
    // which therefore come on top where the renderer paints in call order.
    if (!m_visible)
        return;
    DrawSelf(transform);
    for (GUIElement* child : m_children)
        child->Draw(transform, flag);
}

void GUIElement::DrawSelf(const glm::mat4& transform)
{
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    const TexturePtr& texture = m_renderProxy.GetTexture();
    // Either a picture path or a proxy texture counts as a picture. With neither, a transparent
    // colour means there is nothing to draw.
    const bool picture = !m_picture.empty() || texture != nullptr;
    if (renderer == nullptr || (m_color.a <= 0.0f && !picture))
        return;
    // A picture without a colour of its own is drawn as it is.
    const glm::vec4 colour = m_color.a <= 0.0f ? glm::vec4(1.0f) : m_color;
    renderer->DrawQuad(transform, m_centre, m_halfSize, colour, m_picture, texture);
}

void GUIElement::RegisterEvents(EventManager* manager, int64_t mask)
{
    if (manager == nullptr)
    {
        UnregisterEvents();
        return;
    }
    // Leave an enclosing registration first; the new one starts without pointer state.
    Join(nullptr, 0, nullptr);
    m_ownRouter.reset();
    // The router has to exist before the second Join, which hands its address to every element of
    // the subtree.
    m_ownRouter = std::make_unique<GUIPointerRouter>(this, manager, mask);
    Join(manager, mask, m_ownRouter.get());
}

void GUIElement::UnregisterEvents()
{
    // On an element inside a larger registration this takes out only its own subtree; the rest of
    // the tree stays registered.
    Join(nullptr, 0, nullptr);
    m_ownRouter.reset();
}

namespace
{
// Plain pointers that are never deleted here: whoever sets them keeps them alive while they are in
// use. The renderer may be null, and elements then draw nothing.
IGUIRenderer* s_renderer = nullptr;
TextEngine* s_textEngine = nullptr;
}  // namespace

IGUIRenderer* GUIServices::GetRenderer() { return s_renderer; }
void GUIServices::SetRenderer(IGUIRenderer* renderer) { s_renderer = renderer; }
// Setting a null engine brings back the fallback to the global instance.
TextEngine* GUIServices::GetTextEngine() { return s_textEngine != nullptr ? s_textEngine : TextEngine::GetInstance(); }
void GUIServices::SetTextEngine(TextEngine* engine) { s_textEngine = engine; }
}  // namespace QV
