/*
 * Scrolls a window's children by moving their layout, and decides which of them are drawn and hit.
 * Lengths in points become view units through the scale of the last layout, which also bounds the
 * offset. The actor turns drags and scroll steps into a new offset; the children move when the
 * next layout applies it. A vertical window then skips children by their rectangles, while a
 * sideways one draws them through a temporary renderer that cuts their quads and texts.
 */
#include "Render/GUI/GUIScrollWindow.h"

#include <algorithm>
#include <cmath>

#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace QV
{
namespace
{
// What a sideways window's children draw, cut to the window: plain quads are cropped to it, pictures and quads
// wholly outside are left out or drawn whole (a picture cannot be cropped here), texts whose anchor lies outside
// are left out.
class ScrollWindowClip final : public IGUIRenderer
{
public:
    ScrollWindowClip(IGUIRenderer& inner, const glm::vec2& low, const glm::vec2& high, const glm::vec2& textLow,
                     const glm::vec2& textHigh)
        : m_inner(inner), m_low(low), m_high(high), m_textLow(textLow), m_textHigh(textHigh)
    {
    }
    void DrawQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                  const glm::vec4& colour, const std::string& picture, const TexturePtr& texture) override
    {
        // The overlap of quad and window. A quad from 0.6 to 1.2 in a window ending at 1.0 becomes
        // 0.6 to 1.0, drawn with centre 0.8 and half size 0.2. A quad that merely touches the edge
        // has no extent left and is dropped.
        const glm::vec2 low = glm::max(centre - halfSize, m_low), high = glm::min(centre + halfSize, m_high);
        if (low.x >= high.x || low.y >= high.y)
            return;
        if (!picture.empty() || texture)
            return m_inner.DrawQuad(transform, centre, halfSize, colour, picture, texture);
        m_inner.DrawQuad(transform, 0.5f * (low + high), 0.5f * (high - low), colour, picture, texture);
    }
    void DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& positionPt, int flags,
                  bool localeText) override
    {
        // Just the anchor is tested, edges included, so a run that starts inside is passed on at
        // its full length.
        if (positionPt.x >= m_textLow.x && positionPt.x <= m_textHigh.x && positionPt.y >= m_textLow.y &&
            positionPt.y <= m_textHigh.y)
            m_inner.DrawText(text, colour, style, positionPt, flags, localeText);
    }
    void DrawDrawable(const GUIElement& element, int slot, const glm::mat4& placement) override
    {
        m_inner.DrawDrawable(element, slot, placement);
    }

private:
    IGUIRenderer& m_inner;
    // The quad bounds are in view units, the text bounds in points, matching what each draw call
    // receives.
    glm::vec2 m_low, m_high, m_textLow, m_textHigh;
};

// A view point through the transform to the text engine's points from the target's top-left.
glm::vec2 ScrollWindowPoints(const glm::mat4& transform, const glm::vec2& view, const TextEngine& engine)
{
    // Clip space has y up and the text engine has y down, hence 1 - ndc.y. The middle of a 1920 x
    // 1080 target at 96 DPI is pixel (960, 540), which is point (720, 405). The caller must have
    // checked that the DPI is not zero.
    const glm::vec4 clip = transform * glm::vec4(view, 0.0f, 1.0f);
    const glm::vec2 ndc = clip.w != 0.0f ? glm::vec2(clip) / clip.w : glm::vec2(clip);
    const glm::vec2 screen(engine.GetScreenSize());
    const glm::vec2 pixels((ndc.x + 1.0f) * 0.5f * screen.x, (1.0f - ndc.y) * 0.5f * screen.y);
    return pixels * 72.0f / glm::vec2(engine.GetDPI());
}
} // namespace

GUIScrollWindow::GUIScrollWindow() { SetActor(new GUIScrollWindowActor()); }

float GUIScrollWindow::Scale() const
{
    const GUISurface& surface = GetSurface();
    // A point is 1 / pointScale pixels; a pixel is 2 / height view units.
    const float pointScale = m_horizontal ? surface.pointScale.x : surface.pointScale.y;
    // With height 1080 and pointScale 0.75, a point is 2 / 1080 / 0.75, about 0.00247 view units.
    // The result 0 means that no usable scale is known yet, and the callers rely on that.
    return surface.height > 0 && pointScale != 0.0f ? 2.0f / static_cast<float>(surface.height) / pointScale : 0.0f;
}

float GUIScrollWindow::GetEndOffset() const
{
    const float length = m_internalLength * Scale();
    // Sideways content 3.0 long in a window 2.0 wide can move by 1.0; content 1.5 long gives 0
    // rather than a negative end, which std::clamp could not take as its upper bound.
    return m_horizontal ? std::max(length - 2.0f * GetLayoutHalfSize().x, 0.0f) : length;
}

float GUIScrollWindow::Snap(float offset) const
{
    const float pitch = m_snapLength * Scale();
    // With a pitch of 0.05, an offset of 0.12 goes to 0.10. A snap length of 0, or no scale yet,
    // leaves the offset alone.
    return pitch > 0.0f ? std::round(offset / pitch) * pitch : offset;
}

void GUIScrollWindow::SetScrollOffset(float offset)
{
    const float end = GetEndOffset();
    // Sideways content narrower than the window does not scroll once a layout has given the scale.
    const bool bounded = end > 0.0f || (m_horizontal && Scale() > 0.0f);
    // Without a known end the offset is just kept from going negative, so one set before the first
    // layout is not lost to an end of 0.
    m_offset = bounded ? std::clamp(offset, 0.0f, end) : std::max(offset, 0.0f);
}

// A positive delta moves back towards the start. Snapping comes before the clamp, so the end can
// be reached even when it is no multiple of the pitch: with end 0.48 and pitch 0.05, 0.50 becomes
// 0.48.
void GUIScrollWindow::ScrollBy(float delta) { SetScrollOffset(Snap(m_offset - delta * m_speed)); }

bool GUIScrollWindow::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    float number = 0.0f;
    if (name == "horizontal" || name == "wholeItems")
    {
        if (!GUILoader::ParseFlag(value, name == "horizontal" ? m_horizontal : m_wholeItems))
            Print(1, "GUI description: %s=\"%s\" is not a flag", name.c_str(), value.c_str());
        return true;
    }
    if (name != "internalLength" && name != "snapLength" && name != "scrollSpeed")
        return GUIElement::SetAttribute(loader, name, value);
    // The number is parsed into a local, so a bad value is reported and the member keeps what it
    // had. The attribute still counts as handled.
    if (!GUILoader::ParseNumber(value, number))
        Print(1, "GUI description: %s=\"%s\" is not a number", name.c_str(), value.c_str());
    else if (name == "internalLength")
        m_internalLength = number;
    else if (name == "snapLength")
        m_snapLength = number;
    else
        m_speed = number;
    return true;
}

GUIElement* GUIScrollWindow::CloneSelf() const
{
    auto* copy = new GUIScrollWindow();
    copy->CopyBaseFrom(*this);
    copy->m_internalLength = m_internalLength;
    copy->m_snapLength = m_snapLength;
    // Copied directly, past the clamp in SetScrollOffset, which depends on a layout. The dragging
    // flag is not copied, so the copy starts undragged.
    copy->m_offset = m_offset;
    copy->m_speed = m_speed;
    copy->m_horizontal = m_horizontal;
    copy->m_wholeItems = m_wholeItems;
    return copy;
}

void GUIScrollWindow::LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre,
                                   const glm::vec2& parentHalf, float dt)
{
    // The shift below is the whole offset, not the change since the last frame, so it relies on
    // this call having placed the children afresh.
    GUIElement::LayoutWithin(surface, parentCentre, parentHalf, dt);
    // The content moves up (sideways: left) as the offset grows.
    const glm::vec2 shift = m_horizontal ? glm::vec2(-m_offset, 0.0f) : glm::vec2(0.0f, m_offset);
    for (GUIElement* child : GetChildren())
        child->MoveLayout(shift);
}

void GUIScrollWindow::Draw(const glm::mat4& transform, bool flag)
{
    if (!IsVisible())
        return;
    DrawSelf(transform);
    const glm::vec2 centre = GetLayoutCentre(), half = GetLayoutHalfSize();
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    const TextEngine* engine = GUIServices::GetTextEngine();
    // The DPI test guards the division in ScrollWindowPoints. If a condition fails, a sideways
    // window is drawn by the loop for vertical ones.
    if (m_horizontal && renderer != nullptr && engine != nullptr && engine->GetDPI().x > 0 && engine->GetDPI().y > 0)
    {
        // Sideways content is wider than the window: what lies outside it is cut away.
        const glm::vec2 a = ScrollWindowPoints(transform, centre - half, *engine);
        const glm::vec2 b = ScrollWindowPoints(transform, centre + half, *engine);
        // The y axis flips on the way to points, so the lower view corner has the larger y; min
        // and max put the bounds back in order.
        ScrollWindowClip clip(*renderer, centre - half, centre + half, glm::min(a, b), glm::max(a, b));
        // Children fetch their renderer from GUIServices, so swapping it there reaches them at any
        // depth. A sideways window inside another wraps the outer clip, and both cuts apply.
        GUIServices::SetRenderer(&clip);
        for (GUIElement* child : GetChildren())
            child->Draw(transform, flag);
        // The clip lives on the stack, so the former renderer must be back before this block ends.
        GUIServices::SetRenderer(renderer);
        return;
    }
    for (GUIElement* child : GetChildren())
    {
        // The space between the two rectangles on each axis. Centres 0.9 apart with half sizes 0.2
        // and 0.8 give -0.1, an overlap; a positive gap on either axis means the child is outside.
        const glm::vec2 gap = glm::abs(child->GetLayoutCentre() - centre) - child->GetLayoutHalfSize() - half;
        if (gap.x <= 0.0f && gap.y <= 0.0f && !(m_wholeItems && CutsOff(*child)))
            child->Draw(transform, flag);
    }
}

bool GUIScrollWindow::CutsOff(const GUIElement& child) const
{
    // A little slack for the rounding of a layout in view units: a row that ends on the window's edge is inside.
    const float slack = 1e-4f;
    // How far the child's bottom lies above the window's bottom; the next value does the same for
    // the tops. A row from -0.6 to -0.4 in a window from -0.5 to 0.5 gives -0.1 here and is cut
    // off. Just y counts.
    const glm::vec2 low = child.GetLayoutCentre() - child.GetLayoutHalfSize() - (GetLayoutCentre() - GetLayoutHalfSize());
    const glm::vec2 high = GetLayoutCentre() + GetLayoutHalfSize() - (child.GetLayoutCentre() + child.GetLayoutHalfSize());
    return low.y < -slack || high.y < -slack;
}

// Uses the same test as Draw, so a row that is not shown in a vertical window cannot take a press.
bool GUIScrollWindow::HitsChild(const GUIElement& child) const { return m_horizontal || !m_wholeItems || !CutsOff(child); }

void GUIScrollWindow::OnRegistrationChanged()
{
    // Released normally clears the flag, but an unregistered window can no longer count on
    // receiving it.
    if (GetEventManager() == nullptr)
        m_dragging = false;
}

void GUIScrollWindowActor::Pressed(int, const glm::vec2& at)
{
    auto* window = dynamic_cast<GUIScrollWindow*>(GetElement());
    if (window == nullptr)
        return;
    // Sideways the sign is turned, because the offset grows as the content moves left.
    m_grab = window->IsHorizontal() ? -at.x : at.y;
    m_grabOffset = window->GetScrollOffset();
    window->SetDragging(true);
}

void GUIScrollWindowActor::Dragged(int, const glm::vec2& at)
{
    // Measured from the press rather than the last move, so clamping adds no drift. A press at y
    // 0.10 with offset 0.30, dragged to 0.25, gives 0.45. Drags are not snapped.
    if (auto* window = dynamic_cast<GUIScrollWindow*>(GetElement()))
        window->SetScrollOffset(m_grabOffset + ((window->IsHorizontal() ? -at.x : at.y) - m_grab));
}

void GUIScrollWindowActor::Released(int, bool)
{
    if (auto* window = dynamic_cast<GUIScrollWindow*>(GetElement()))
        window->SetDragging(false);
}

void GUIScrollWindowActor::Scrolled(int, float delta, bool)
{
    if (auto* window = dynamic_cast<GUIScrollWindow*>(GetElement()))
        window->ScrollBy(delta);
}
}  // namespace QV
