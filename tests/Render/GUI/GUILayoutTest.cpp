/*
 * Checks how a tree of GUI elements turns constraints and text into rectangles, and what it then
 * hands to a renderer. The layout tests build a tree in code, run Layout on an 800 x 600 surface
 * and compare the resulting edges in view units, or in pixels where text is measured. The drawing
 * tests go on to call Draw and read back the recorded calls, so Layout has to come first. Labels
 * find their text engine through GUIServices, where the fixture puts a fresh one for the length of
 * a test; expected text sizes come from that same engine, so no font metrics are written down
 * here.
 */
#include "Render/GUI/GUIElement.h"

#include <gtest/gtest.h>

#include <memory>

#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Render/GUI/RenderTestSupport.h"

using QV::ConstraintKind;
using QV::ConstraintUnit;

namespace
{
// 800 x 600 pixels: the view runs from -4/3 to 4/3 in x and -1 to 1 in y; 300 pixels per view unit.
QV::GUISurface Surface(float pointScale = 1.0f)
{
    // The numbers have to agree with each other: aspect is width over height, and k_aspect and
    // k_unitsPerPixel below repeat the same size. Changing the surface alone would shift the
    // expected edges of nearly every case.
    QV::GUISurface surface;
    surface.scale = 1.0f;
    surface.aspect = 800.0f / 600.0f;
    surface.width = 800;
    surface.height = 600;
    // Points per pixel, the same on both axes. At 1 a point is a pixel, which lets the tests write
    // pt values as pixels; at 0.5 a point covers two pixels.
    surface.pointScale = glm::vec2(pointScale);
    return surface;
}
constexpr float k_aspect = 800.0f / 600.0f;
// The view is 2 units high over 600 pixels, so a pixel is 1/300 of a unit. Dividing a length in
// view units by this gives pixels.
constexpr float k_unitsPerPixel = 2.0f / 600.0f;

// Left, right, top and bottom edges of an element's layout rectangle.
struct Edges
{
    // In view units with y pointing up, so top is the larger of the two y values, although the top
    // constraints count downwards.
    float left, right, top, bottom;
};
// The element keeps a centre and a half size; the edges are rebuilt from them. They mean something
// only after a Layout of the tree the element is in.
Edges EdgesOf(const QV::GUIElement& element)
{
    const glm::vec2 c = element.GetLayoutCentre();
    const glm::vec2 h = element.GetLayoutHalfSize();
    return {c.x - h.x, c.x + h.x, c.y + h.y, c.y - h.y};
}

// Builds an element, gives it the constraints in list order and hands it to the parent. The order
// matters, because a later constraint can displace an earlier one. The returned pointer is for
// looking at the child: the tree owns it until RemoveChild gives it back.
QV::GUIElement* Child(QV::GUIElement& parent, std::initializer_list<QV::GUIConstraint> constraints)
{
    auto* child = new QV::GUIElement();
    for (const QV::GUIConstraint& c : constraints)
        child->AddConstraint(c.kind, c.unit, c.value);
    parent.AddChild(child);
    return child;
}

// Gives a test its own text engine, so a DPI or screen size set in one test can't leak into the
// next.
class GUILayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_engine = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_engine.get());
    }
    // GUIServices holds a plain pointer, so it is cleared here, before the fixture's destruction
    // frees the engine it points to.
    void TearDown() override { QV::GUIServices::SetTextEngine(nullptr); }
    std::unique_ptr<TextEngine> m_engine;
};
}  // namespace

// Runs one child of a full-view root through a table of constraint lists. Abs values are view
// units, rel values are percent of the parent's extent on that axis, and pt values are points.
TEST_F(GUILayoutTest, ConstraintKindsAndUnits)
{
    struct Case
    {
        const char* what;
        std::vector<QV::GUIConstraint> constraints;
        // Worked out by hand from the parent's rectangle, -4/3 to 4/3 by -1 to 1. For the
        // full-width row, 85 points are 85 / 300 = 0.283 units, so the top is at 0.717, and 80
        // points more put the bottom at 0.45.
        Edges expected;
    };
    const float a = k_aspect;
    // An axis without constraints fills the parent, which is why many rows expect 1 and -1 for top
    // and bottom. The constAspect value is width over height: a height of 0.5 at aspect 2 gives a
    // width of 1, and a width of 1 at aspect 4 gives a height of 0.25. Where left, width and right
    // are all given, the last two decide: right edge at a - 0.2, left edge 0.5 before it at a -
    // 0.7.
    const Case cases[] = {
        {"no constraints fill the parent", {}, {-a, a, 1, -1}},
        {"left and right abs are insets",
         {{ConstraintKind::left, ConstraintUnit::abs, 0.1f}, {ConstraintKind::right, ConstraintUnit::abs, 0.2f}},
         {-a + 0.1f, a - 0.2f, 1, -1}},
        {"top and bottom rel are percent of the height",
         {{ConstraintKind::top, ConstraintUnit::rel, 10}, {ConstraintKind::bottom, ConstraintUnit::rel, 25}},
         {-a, a, 1 - 0.2f, -1 + 0.5f}},
        {"width rel alone is centred",
         {{ConstraintKind::width, ConstraintUnit::rel, 50}},
         {-a / 2, a / 2, 1, -1}},
        {"full-width row: left abs 0, top pt 85, right abs 0, height pt 80",
         {{ConstraintKind::left, ConstraintUnit::abs, 0},
          {ConstraintKind::top, ConstraintUnit::pt, 85},
          {ConstraintKind::right, ConstraintUnit::abs, 0},
          {ConstraintKind::height, ConstraintUnit::pt, 80}},
         {-a, a, 1 - 85 * k_unitsPerPixel, 1 - 165 * k_unitsPerPixel}},
        {"centre from the left and top with a size",
         {{ConstraintKind::cleft, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::width, ConstraintUnit::abs, 0.2f},
          {ConstraintKind::ctop, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::height, ConstraintUnit::abs, 0.4f}},
         {-a + 0.4f, -a + 0.6f, 0.7f, 0.3f}},
        {"centre from the right and bottom",
         {{ConstraintKind::cright, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::width, ConstraintUnit::abs, 0.2f},
          {ConstraintKind::cbottom, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::height, ConstraintUnit::abs, 0.4f}},
         {a - 0.6f, a - 0.4f, -0.3f, -0.7f}},
        {"constAspect takes the width from the height",
         {{ConstraintKind::left, ConstraintUnit::abs, 0},
          {ConstraintKind::top, ConstraintUnit::abs, 0},
          {ConstraintKind::height, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::constAspect, ConstraintUnit::abs, 2.0f}},
         {-a, -a + 1.0f, 1, 0.5f}},
        {"constAspect takes the height from a given width",
         {{ConstraintKind::left, ConstraintUnit::abs, 0},
          {ConstraintKind::width, ConstraintUnit::abs, 1.0f},
          {ConstraintKind::top, ConstraintUnit::abs, 0},
          {ConstraintKind::constAspect, ConstraintUnit::abs, 4.0f}},
         {-a, -a + 1.0f, 1, 0.75f}},
        {"the later of three contradicting constraints wins: left is dropped",
         {{ConstraintKind::left, ConstraintUnit::abs, 0.1f},
          {ConstraintKind::width, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::right, ConstraintUnit::abs, 0.2f}},
         {a - 0.7f, a - 0.2f, 1, -1}},
        {"a later constraint of the same kind replaces the earlier",
         {{ConstraintKind::left, ConstraintUnit::abs, 0.0f},
          {ConstraintKind::width, ConstraintUnit::abs, 0.5f},
          {ConstraintKind::width, ConstraintUnit::abs, 0.3f}},
         {-a, -a + 0.3f, 1, -1}},
    };
    for (const Case& c : cases)
    {
        // A new root for each row, so no constraint or rectangle carries over from the row before.
        // The root has no constraints itself and covers the whole view.
        QV::GUIElement root;
        auto* child = new QV::GUIElement();
        for (const QV::GUIConstraint& constraint : c.constraints)
            child->AddConstraint(constraint.kind, constraint.unit, constraint.value);
        root.AddChild(child);
        root.Layout(Surface(), 0.016f, false);
        const Edges e = EdgesOf(*child);
        EXPECT_NEAR(e.left, c.expected.left, 1e-4f) << c.what;
        EXPECT_NEAR(e.right, c.expected.right, 1e-4f) << c.what;
        EXPECT_NEAR(e.top, c.expected.top, 1e-4f) << c.what;
        EXPECT_NEAR(e.bottom, c.expected.bottom, 1e-4f) << c.what;
    }
}

// Nested layout: the blocks have to be measured against the panel's rectangle and not against the
// view.
TEST_F(GUILayoutTest, SliderBlocksStackInsideTheirParent)
{
    QV::GUIElement root;
    // 50 percent of the view's width from the left edge is x = 0, and 0.2 below the top is y =
    // 0.8, so the panel is the right half of the view less a strip at the top.
    QV::GUIElement* panel = Child(root, {{ConstraintKind::left, ConstraintUnit::rel, 50},
                                         {ConstraintKind::top, ConstraintUnit::abs, 0.2f},
                                         {ConstraintKind::right, ConstraintUnit::abs, 0},
                                         {ConstraintKind::bottom, ConstraintUnit::abs, 0}});
    std::vector<QV::GUIElement*> blocks;
    for (int i = 0; i < 4; ++i)
    {
        // Tops step by 0.12 while a block is 0.1 high, leaving gaps of 0.02. The last block starts
        // 0.57 below the panel's top and ends at 0.67, well within its height of 1.8. A width of
        // 100 percent is the panel's 4/3 units, half of the view's.
        blocks.push_back(Child(*panel, {{ConstraintKind::left, ConstraintUnit::abs, 0},
                                        {ConstraintKind::top, ConstraintUnit::abs, 0.21f + 0.12f * i},
                                        {ConstraintKind::width, ConstraintUnit::rel, 100},
                                        {ConstraintKind::height, ConstraintUnit::abs, 0.1f}}));
    }
    root.Layout(Surface(), 0.0f, false);
    const Edges p = EdgesOf(*panel);
    EXPECT_NEAR(p.left, 0.0f, 1e-5f);
    EXPECT_NEAR(p.top, 0.8f, 1e-5f);
    for (int i = 0; i < 4; ++i)
    {
        const Edges b = EdgesOf(*blocks[i]);
        EXPECT_NEAR(b.left, p.left, 1e-5f);
        EXPECT_NEAR(b.right, p.right, 1e-5f);
        EXPECT_NEAR(b.top, p.top - 0.21f - 0.12f * i, 1e-5f);
        EXPECT_NEAR(b.top - b.bottom, 0.1f, 1e-5f);
    }
}

// A width or height of 0 on a label stands for the size of its text, not for an empty rectangle.
// The constrained edge stays where it is and the text's size extends away from it.
TEST_F(GUILayoutTest, LabelsOfSizeZeroFitTheirText)
{
    QV::GUIElement root;
    // Built in code: left 0.1, top 0.15, width 0 and height 0, all absolute.
    auto* label = new QV::GUILabel();
    label->SetText("Built in code");
    label->SetAlignment(QV::GUILabel::LEFT | QV::GUILabel::BOTTOM);
    label->AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.1f);
    label->AddConstraint(ConstraintKind::top, ConstraintUnit::abs, 0.15f);
    label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0);
    label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0);
    root.AddChild(label);
    // Controller labels: right rel 10, width and height abs 0, then bottom rel 58.
    auto* action = new QV::GUILabel();
    action->SetName("Action");
    action->SetText("Grab");
    action->AddConstraint(ConstraintKind::right, ConstraintUnit::rel, 10);
    action->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0);
    action->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0);
    root.AddChild(action);
    // Adds a constraint to a label already in the tree, reached by its name. It still counts,
    // since the layout runs afterwards.
    root.GetElement("Action")->AddConstraint(ConstraintKind::bottom, ConstraintUnit::rel, 58);
    root.Layout(Surface(), 0.0f, false);

    const glm::ivec2 textSize = m_engine->MeasureText("Built in code", 0);
    const Edges e = EdgesOf(*label);
    EXPECT_NEAR(e.left, -k_aspect + 0.1f, 1e-5f);
    EXPECT_NEAR(e.top, 1 - 0.15f, 1e-5f);
    // Converted to pixels, because MeasureText answers in whole pixels and the surface has one
    // pixel to a point.
    EXPECT_NEAR((e.right - e.left) / k_unitsPerPixel, textSize.x, 0.01f);
    EXPECT_NEAR((e.top - e.bottom) / k_unitsPerPixel, textSize.y, 0.01f);

    const glm::ivec2 grab = m_engine->MeasureText("Grab", 0);
    const Edges g = EdgesOf(*action);
    // Ten percent of the width of 8/3 is 0.267, so the right edge is at 1.067 and the text's width
    // runs left from there. The bottom is 58 percent of 2 units above -1, at 0.16.
    EXPECT_NEAR(g.right, k_aspect - 0.1f * 2 * k_aspect, 1e-5f);
    EXPECT_NEAR(g.bottom, -1 + 0.58f * 2, 1e-5f);
    EXPECT_NEAR((g.right - g.left) / k_unitsPerPixel, grab.x, 0.01f);
}

// A label takes the size its text is drawn at: a surface's text floor raises the smaller styles to it (and
// leaves larger ones), a wrap width breaks the text into lines no wider; the engine's floor is the caller's again
// after the layout.
TEST_F(GUILayoutTest, TheSurfacesTextFloorAndTheWrapWidthSizeALabel)
{
    const std::string text = "Brightest voxel along the ray";
    struct Case
    {
        const char* style;
        int floor;
        float wrap;        // points
        const char* like;  // the style the text measures as, with no floor
    };
    // A floor of 24 must make Regular measure just as Large does, while a floor of 12 must leave
    // Large alone. The last two rows repeat the first two with wrapping on, so that the floor and
    // the wrap are also tried together.
    const Case cases[] = {
        {"Regular", 0, 0.0f, "Regular"},  {"Regular", 24, 0.0f, "Large"}, {"Large", 12, 0.0f, "Large"},
        {"Regular", 0, 80.0f, "Regular"}, {"Regular", 24, 80.0f, "Large"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.style) + " floor " + std::to_string(c.floor) + " wrap " + std::to_string(c.wrap));
        QV::GUIElement root;
        auto* label = new QV::GUILabel();
        label->SetTextAndFormat(text, m_engine->GetStyleIndex(c.style));
        label->SetWrapWidth(c.wrap);
        label->AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.1f);
        label->AddConstraint(ConstraintKind::top, ConstraintUnit::abs, 0.1f);
        label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0);
        label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0);
        root.AddChild(label);
        QV::GUISurface surface = Surface();
        surface.minimumTextPixels = c.floor;
        root.Layout(surface, 0.0f, false);
        // The floor belongs to the surface, so the layout has to put the engine's own value back.
        // The expected size below relies on it too: a floor left behind would raise that
        // measurement as well and hide a mistake.
        EXPECT_EQ(m_engine->GetMinimumPixelHeight(), 0);

        const int like = m_engine->GetStyleIndex(c.like);
        // Wrapped in the style the text ends up looking like, since larger letters fill a line
        // sooner and move the breaks. The wrap width is in points, which are pixels at this point
        // scale.
        const std::string shown = c.wrap > 0.0f ? m_engine->GetWordWrappedString(text, int(c.wrap), like) : text;
        const glm::ivec2 expected = m_engine->MeasureText(shown, like);
        const Edges e = EdgesOf(*label);
        EXPECT_NEAR((e.right - e.left) / k_unitsPerPixel, expected.x, 0.01f);
        EXPECT_NEAR((e.top - e.bottom) / k_unitsPerPixel, expected.y, 0.01f);
        if (c.wrap > 0.0f)
        {
            // Guards the case itself: the text must really be broken and its lines must fit in 80
            // pixels, or the wrapped rows would show no more than the unwrapped ones.
            EXPECT_LE(expected.x, int(c.wrap));
            EXPECT_NE(shown.find("<n>"), std::string::npos);
        }
    }
}

// A label is measured at the DPI its surface is drawn at, whatever the engine was left at by the last target drawn
// (a desktop frame draws at 72 and at 92): the caption of a menu laid out while the engine stood at 92 came out a
// quarter too wide and tall for the 72-DPI text drawn in it, and moved whenever the leftover changed. A surface that
// names no DPI measures at the engine's, and the engine's DPI is the caller's again after the layout.
TEST_F(GUILayoutTest, ALabelIsMeasuredAtItsSurfacesDPIAndNotAtTheEnginesLeftover)
{
    const std::string text = "Transform";
    const int large = m_engine->GetStyleIndex("Large");
    struct Case
    {
        glm::ivec2 left;     // the engine's DPI before the layout
        glm::ivec2 surface;  // the surface's, 0: none named
        glm::ivec2 measured;
    };
    // The first row has a leftover that differs from the surface, the second none, and the third a
    // surface above the engine. The last names no DPI, so the 92 the engine stands at is used.
    const Case cases[] = {
        {{92, 92}, {72, 72}, {72, 72}},
        {{72, 72}, {72, 72}, {72, 72}},
        {{72, 72}, {144, 144}, {144, 144}},
        {{92, 92}, {0, 0}, {92, 92}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("engine at " + std::to_string(c.left.x) + ", surface at " + std::to_string(c.surface.x));
        QV::GUIElement root;
        auto* label = new QV::GUILabel();
        label->SetTextAndFormat(text, large);
        label->AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.1f);
        label->AddConstraint(ConstraintKind::top, ConstraintUnit::abs, 0.1f);
        label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0);
        label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0);
        root.AddChild(label);
        QV::GUISurface surface = Surface();
        surface.textDPI = c.surface;
        m_engine->SetDPI(c.left.x, c.left.y);
        root.Layout(surface, 0.0f, false);
        // Has to be read before the next SetDPI, which overwrites the value the layout should have
        // restored.
        EXPECT_EQ(m_engine->GetDPI(), c.left);

        // Puts the engine at the DPI the label should have been measured at, so the expected size
        // comes from the same font code as the label's.
        m_engine->SetDPI(c.measured.x, c.measured.y);
        const glm::ivec2 expected = m_engine->MeasureText(text, large);
        const Edges e = EdgesOf(*label);
        EXPECT_NEAR((e.right - e.left) / k_unitsPerPixel, expected.x, 0.01f);
        EXPECT_NEAR((e.top - e.bottom) / k_unitsPerPixel, expected.y, 0.01f);
    }
    // The cases differ: at 92 the text measures larger than at 72.
    m_engine->SetDPI(72, 72);
    // Without this difference the loop above would pass even if the layout ignored the surface's
    // DPI.
    const glm::ivec2 at72 = m_engine->MeasureText(text, large);
    m_engine->SetDPI(92, 92);
    EXPECT_GT(m_engine->MeasureText(text, large).x, at72.x);
}

// Positions and sizes given in points both scale, on both axes. At a point scale of 0.5 the width
// of 100 points becomes 200 pixels, or 0.667 view units, and the left inset of 10 points becomes
// 20 pixels.
TEST_F(GUILayoutTest, PointsFollowThePointScale)
{
    for (const float pointScale : {1.0f, 0.5f})
    {
        QV::GUIElement root;
        QV::GUIElement* child = Child(root, {{ConstraintKind::left, ConstraintUnit::pt, 10},
                                             {ConstraintKind::width, ConstraintUnit::pt, 100},
                                             {ConstraintKind::top, ConstraintUnit::pt, 20},
                                             {ConstraintKind::height, ConstraintUnit::pt, 30}});
        root.Layout(Surface(pointScale), 0.0f, false);
        const Edges e = EdgesOf(*child);
        const float pixelsPerPoint = 1.0f / pointScale;  // 144 DPI: two pixels a point
        EXPECT_NEAR((e.right - e.left) / k_unitsPerPixel, 100 * pixelsPerPoint, 1e-2f);
        EXPECT_NEAR((e.left + k_aspect) / k_unitsPerPixel, 10 * pixelsPerPoint, 1e-2f);
        EXPECT_NEAR((1 - e.top) / k_unitsPerPixel, 20 * pixelsPerPoint, 1e-2f);
        EXPECT_NEAR((e.top - e.bottom) / k_unitsPerPixel, 30 * pixelsPerPoint, 1e-2f);
    }
}

// Unlike AddConstraint, SetConstraint adds nothing new. It rewrites the matching entry in place
// with its unit and value, so the entry keeps its position in the list, and with it its rank
// against contradicting constraints.
TEST_F(GUILayoutTest, SetConstraintChangesOnlyAnExistingKind)
{
    QV::GUIElement element;
    element.AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.1f);
    element.AddConstraint(ConstraintKind::top, ConstraintUnit::pt, 5);
    element.SetConstraint(ConstraintKind::top, ConstraintUnit::rel, 50);
    element.SetConstraint(ConstraintKind::width, ConstraintUnit::abs, 0.5f);  // none of that kind: nothing
    ASSERT_EQ(element.GetConstraints().size(), 2u);
    EXPECT_EQ(element.GetConstraints()[1].kind, ConstraintKind::top);
    EXPECT_EQ(element.GetConstraints()[1].unit, ConstraintUnit::rel);
    EXPECT_EQ(element.GetConstraints()[1].value, 50.0f);
    element.ClearConstraints();
    EXPECT_TRUE(element.GetConstraints().empty());
}

// The search begins with the element it is called on and goes down depth first, so of two equal
// names the one met first is returned.
TEST_F(GUILayoutTest, TreeSearchAndOwnership)
{
    auto root = std::make_unique<QV::GUIElement>();
    root->SetName("root");
    QV::GUIElement* a = Child(*root, {});
    a->SetName("a");
    QV::GUIElement* deep = Child(*a, {});
    deep->SetName("twin");
    QV::GUIElement* b = Child(*root, {});
    b->SetName("twin");
    EXPECT_EQ(root->GetElement("root"), root.get());
    EXPECT_EQ(root->GetElement("twin"), deep);  // depth first: a's subtree comes before b
    EXPECT_EQ(root->GetElement("missing"), nullptr);
    EXPECT_EQ(root->RemoveChild(deep), nullptr);  // not a direct child
    EXPECT_EQ(a->RemoveChild(deep), deep);
    EXPECT_EQ(root->GetElement("twin"), b);
    // RemoveChild hands the element back to the caller, so the tree's destructor no longer frees
    // it.
    delete deep;
    root->SetActive(false);
    // Switching off the root shows on a child that was never switched off itself.
    EXPECT_FALSE(b->IsActive());
}

// Follows a small tree through Draw: a coloured root, a label, a hidden element with a coloured
// child, and an element with a picture.
TEST_F(GUILayoutTest, DrawEmitsQuadsTextRunsAndSkipsHiddenSubtrees)
{
    // Not passed to anything below: Draw reaches it through the GUI services, so it has to exist
    // before the drawing and outlive it.
    TestSupport::RecordingGUIRenderer renderer;
    m_engine->SetScreenSize(glm::ivec2(800, 600));
    QV::GUIElement root;
    root.SetColor(glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
    auto* label = new QV::GUILabel();
    label->SetText("Text");
    label->SetTextColor(glm::ivec4(1, 2, 3, 4));
    label->AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.5f);
    label->AddConstraint(ConstraintKind::top, ConstraintUnit::abs, 0.5f);
    label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 1.0f);
    label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0.5f);
    root.AddChild(label);
    QV::GUIElement* hidden = Child(root, {});
    hidden->SetVisible(false);
    hidden->SetColor(glm::vec4(1.0f));
    // Visible and coloured itself, so it would show up as an extra quad if hiding the parent did
    // not hide everything beneath it.
    Child(*hidden, {})->SetColor(glm::vec4(1.0f));
    Child(root, {})->SetPicture("icon.pvr");
    root.Layout(Surface(), 0.0f, false);
    glm::mat4 projection(1.0f);
    // Scales x by 3/4 so that the view's -4/3 to 4/3 lands on -1 to 1. Together with the engine's
    // screen size it has to match the surface of the layout, or the text positions below would not
    // come out in its pixels.
    projection[0][0] = 600.0f / 800.0f;
    root.Draw(projection, false);

    // Parents before children, and children in the order they were added. The label has no colour
    // of its own, so it gives text but no quad.
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"quad", "text Text", "quad"}));
    ASSERT_EQ(renderer.quads.size(), 2u);
    EXPECT_EQ(renderer.quads[0].colour, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(renderer.quads[1].picture, "icon.pvr");
    ASSERT_EQ(renderer.texts.size(), 1u);
    const TestSupport::RecordingGUIRenderer::TextRun& run = renderer.texts[0];
    EXPECT_EQ(run.colour, glm::ivec4(1, 2, 3, 4));
    // Default alignment right and bottom: right-aligned at the right edge, the descent on the bottom edge.
    EXPECT_EQ(run.flags, TextEngine::RIGHT);
    int descent = 0;
    m_engine->MeasureText("Text", glm::ivec4(255), 0, &descent);
    const Edges e = EdgesOf(*label);
    EXPECT_NEAR(run.positionPt.x, (e.right + k_aspect) * 300.0f, 0.01f);
    EXPECT_NEAR(run.positionPt.y, (1 - e.bottom) * 300.0f - descent, 0.01f);

    // At 144 DPI the same pixel lands at half as many points.
    m_engine->SetDPI(144, 144);
    // Emptied so that index 0 is the run of the second draw. The tree is not laid out again, so
    // the edges are the same and x goes from 450 to 225 points.
    renderer.texts.clear();
    root.Draw(projection, false);
    EXPECT_NEAR(renderer.texts[0].positionPt.x, (e.right + k_aspect) * 150.0f, 0.01f);
}

// The alignment picks both the anchor point in the rectangle and the flags that tell the engine
// which part of the text to put there.
TEST_F(GUILayoutTest, LabelAlignmentPlacesTheTextInItsRectangle)
{
    TestSupport::RecordingGUIRenderer renderer;
    m_engine->SetScreenSize(glm::ivec2(800, 600));
    struct Case
    {
        int alignment;
        int flags;
        float x;  // pixels: the rectangle spans 200 to 500 in x, 150 to 300 in y
        float y;
    };
    // Left has no engine flag, so the first row expects TOP alone. The centred row anchors at (200
    // + 500) / 2 = 350 and (150 + 300) / 2 = 225. Here y counts down from the top of the view,
    // unlike in the layout.
    const Case cases[] = {
        {QV::GUILabel::LEFT | QV::GUILabel::TOP, TextEngine::TOP, 200, 150},
        {QV::GUILabel::HCENTER | QV::GUILabel::VCENTER, TextEngine::HCENTER | TextEngine::VCENTER, 350, 225},
        {QV::GUILabel::RIGHT | QV::GUILabel::TOP, TextEngine::RIGHT | TextEngine::TOP, 500, 150},
    };
    for (const Case& c : cases)
    {
        QV::GUIElement root;
        auto* label = new QV::GUILabel();
        label->SetText("Text");
        label->SetAlignment(c.alignment);
        label->AddConstraint(ConstraintKind::left, ConstraintUnit::pt, 200);
        label->AddConstraint(ConstraintKind::width, ConstraintUnit::pt, 300);
        label->AddConstraint(ConstraintKind::top, ConstraintUnit::pt, 150);
        label->AddConstraint(ConstraintKind::height, ConstraintUnit::pt, 150);
        root.AddChild(label);
        root.Layout(Surface(), 0.0f, false);
        glm::mat4 projection(1.0f);
        projection[0][0] = 600.0f / 800.0f;
        // The renderer is shared by the rows, so the runs of the row before have to go first.
        renderer.texts.clear();
        root.Draw(projection, false);
        ASSERT_EQ(renderer.texts.size(), 1u);
        EXPECT_EQ(renderer.texts[0].flags, c.flags) << c.alignment;
        EXPECT_NEAR(renderer.texts[0].positionPt.x, c.x, 0.01f) << c.alignment;
        EXPECT_NEAR(renderer.texts[0].positionPt.y, c.y, 0.01f) << c.alignment;
    }
}

namespace
{
// Writes its calls into a log shared with the other drawables and the test's hook, which makes the
// order between them visible. It keeps a reference, so the log has to outlive it.
class RecordingDrawable : public QV::GUIMeshGeometry
{
public:
    explicit RecordingDrawable(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name))
    {
    }
    void Render(const glm::mat4&) override { m_log.push_back(m_name + " Render"); }
    // The change is cut to a whole number, so that the log can be compared as plain text: 1 when
    // the panel has moved, 0 when it has not.
    void Begin(float change) override { m_log.push_back(m_name + " Begin " + std::to_string(int(change))); }
    void End() override { m_log.push_back(m_name + " End"); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};
}  // namespace

TEST_F(GUILayoutTest, TriangleMeshRunsHooksAndDrawablesInSlotOrder)
{
    TestSupport::RecordingGUIRenderer renderer;
    std::vector<std::string> log;
    // These live on the stack and the mesh gets plain pointers to them, so it must not free them.
    // Being declared before the root, they are also destroyed after it.
    RecordingDrawable face(log, "face"), avatar(log, "avatar"), other(log, "other");
    QV::GUIElement root;
    auto* mesh = new QV::GUITriangleMesh();
    mesh->SetName("mirror");
    root.AddChild(mesh);
    // Slot 1 is filled before slot 0 on purpose: the draw has to go by slot number and not by the
    // order of the calls.
    EXPECT_TRUE(mesh->SetGeometry(&avatar, 1));
    EXPECT_TRUE(mesh->SetGeometry(&face, 0));
    EXPECT_FALSE(mesh->SetGeometry(&other, 0));  // the slot is taken
    EXPECT_EQ(mesh->GetGeometry(0), &face);
    EXPECT_EQ(mesh->GetGeometry(5), nullptr);
    mesh->SetColor(10, 20, 30);
    int amplitude = 4096;
    // The mesh keeps the address and not the value, so a later change to the variable reaches the
    // next draw without another call.
    mesh->SetAmplitude(&amplitude);
    // Static, so it is shared by all meshes and not tied to this one.
    QV::GUITriangleMesh::SetEmotionSource([] { return 4; });
    std::vector<QV::GUITriangleMesh::HookArguments> seen;
    mesh->SetHook(1, [&](QV::GUIMeshGeometry& geometry, const QV::GUITriangleMesh::HookArguments& arguments)
                  {
                      EXPECT_EQ(&geometry, &avatar);
                      seen.push_back(arguments);
                      log.push_back("hook 1");
                  });
    root.Layout(Surface(), 0.0f, false);
    root.Draw(glm::mat4(1.0f), false);
    // Slot 0 has no hook and goes straight to Begin. In slot 1 the hook runs before Begin, so it
    // can still prepare the drawable for this frame. Both get a change of 1, as this is the first
    // draw after the layout.
    EXPECT_EQ(log, (std::vector<std::string>{"face Begin 1", "face Render", "face End", "hook 1", "avatar Begin 1",
                                             "avatar Render", "avatar End"}));
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"drawable mirror 0", "drawable mirror 1"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].color, glm::ivec3(10, 20, 30));
    // The amplitude is taken as a fraction of 8192: 4096 / 8192 = 0.5.
    EXPECT_FLOAT_EQ(seen[0].mouthOpening, 0.5f);
    EXPECT_EQ(seen[0].emotion, 4);

    // The amplitude is read on every draw; the cameras are re-aimed only when the panel moved.
    amplitude = 8192;
    log.clear();
    root.Draw(glm::mat4(1.0f), false);
    // The hook ran again and saw the new amplitude, 8192 / 8192 = 1. No layout came in between, so
    // the panel stands where it was and Begin gets 0.
    EXPECT_FLOAT_EQ(seen[1].mouthOpening, 1.0f);
    EXPECT_EQ(log[0], "face Begin 0");
    mesh->SetVisible(false);
    log.clear();
    root.Draw(glm::mat4(1.0f), false);
    EXPECT_TRUE(log.empty());
    // The source would otherwise outlast this test and feed meshes in later ones.
    QV::GUITriangleMesh::SetEmotionSource(nullptr);
}
