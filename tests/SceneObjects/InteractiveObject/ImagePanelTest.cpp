// Image panels: selection, which kinds are shown, the shape of a drawn panel (read through its grab box), and
// the arc that lays the shown panels out in front of the podium and turns when one is dragged.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/SceneTestSupport.h"

namespace
{
// Sets up a Core for each test and checks which image panels it shows, how they are shaped and
// where the arc places them. Panels are added to the ImageRender, SetKindVisible then chooses the
// kinds, and an Update of the render or the arc works out shapes and places. The arc keeps its
// slot angles, slot count and first index from one Update to the next, so later expectations in a
// test build on the earlier turns. Positions are compared by distance, with a tolerance of 1e-5.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    EXPECT_NEAR(glm::distance(actual, expected), 0.0f, 1e-5f)
        << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of (" << expected.x
        << ", " << expected.y << ", " << expected.z << ")";
}

// Each test gets its own Core, so neither panels nor a turned arc carry over to the next.
class ImagePanelTest : public ::testing::Test
{
protected:
    // Runs once, before the first Core of the suite is created.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ImagePanelTest"); }

    void SetUp() override
    {
        m_core = std::make_unique<Core>();
        CoreTestAccess::InstallSceneServices(*m_core);
        CoreTestAccess::InstallImagePanels(*m_core);
        // Panels are fitted in this state. The shape test later switches to 0 to see a panel left
        // unfitted.
        m_choice.state = 3;
        CoreTestAccess::InstallDeviceChoice(*m_core, &m_choice);
    }
    // The Core holds a plain pointer to m_choice. Members are destroyed in reverse order, m_choice
    // before m_core, so the pointer is taken out here while both still exist.
    void TearDown() override { CoreTestAccess::InstallDeviceChoice(*m_core, nullptr); }

    ImageRender& Render() { return *m_core->GetImageRender(); }
    ImageArc& Arc() { return *m_core->GetImageArc(); }

    // The kind has to be set before AddPanel, because the render's entry keeps the kind it finds
    // then. The texture may be null, as the shape follows from the size passed with it.
    std::shared_ptr<ImagePanel> Add(int kind, const std::string& name = "", glm::vec2 size = {200, 100})
    {
        auto panel = std::make_shared<ImagePanel>();
        panel->SetKind(kind);
        panel->SetName(name);
        panel->SetTexture(nullptr, size);
        panel->SetInteractive(true);
        Render().AddPanel(panel);
        return panel;
    }

    std::vector<bool> Visible(const std::vector<std::shared_ptr<ImagePanel>>& panels) const
    {
        std::vector<bool> visible;
        for (const auto& panel : panels)
            visible.push_back(panel->GetVisible());
        return visible;
    }

    // A drag of `degrees` about the arc's axis by hand 1, seen from the arc's first point (centre 0, identity
    // orientation).
    void Drag(const std::shared_ptr<ImagePanel>& panel, float degrees)
    {
        const glm::vec3 p0(0.0f, -0.6f, 0.1f);
        // Held for a single Update only, so that the arc's next Update finds the panel released
        // and a later drag starts anew.
        panel->GetInteractiveObject()->m_held = true;
        Arc().SetDragHand(1);
        // The drag starts at angle 0 about the first point and ends at the given angle in the same
        // xy plane, so the arc should turn by exactly that many degrees.
        Arc().BeginDrag(p0 + glm::vec3(1.0f, 0.0f, 0.0f));
        Arc().SetDragPoint(p0 + glm::vec3(std::cos(glm::radians(degrees)), std::sin(glm::radians(degrees)), 0.0f));
        Arc().Update();
        panel->GetInteractiveObject()->m_held = false;
    }

    std::unique_ptr<Core> m_core;
    TestSupport::RecordingDeviceChoice m_choice;
};
} // namespace

// SelectNext(i) selects panel i + 1 and deselects the others, so -1 selects the first. With three
// panels, 2 steps off the end and clears the selection, whereas 3 is no valid index and leaves it
// as it was.
TEST_F(ImagePanelTest, SelectingTheNextPanel)
{
    const auto first = Add(0), second = Add(0), third = Add(0);
    struct Case
    {
        int index;
        std::vector<bool> selected;
    };
    const Case cases[] = {
        {-1, {true, false, false}}, {0, {false, true, false}}, {1, {false, false, true}},
        {2, {false, false, false}},                           // after the last one nothing is selected
    };
    for (const Case& c : cases)
    {
        Render().SelectNext(c.index);
        EXPECT_EQ((std::vector<bool>{first->GetSelected(), second->GetSelected(), third->GetSelected()}), c.selected)
            << "after index " << c.index;
    }
    Render().SelectNext(0);
    Render().SelectNext(3);
    EXPECT_TRUE(second->GetSelected()) << "an index beyond the last changes nothing";
    Render().DeselectAll();
    EXPECT_FALSE(second->GetSelected());
}

TEST_F(ImagePanelTest, ShowingAndHidingKinds)
{
    const std::vector<std::shared_ptr<ImagePanel>> panels = {Add(0, "capture"), Add(1, "thumb"), Add(2, "drone"),
                                                             Add(0, "video"), Add(1, "thumb2")};
    panels[0]->SetKind(1); // the entry keeps the kind the panel had when it was added
    EXPECT_EQ(Render().GetPanelsOfKind(0).size(), 2u);

    Render().SetKindVisible(1, true);
    Render().SetKindVisible(0, true);
    // Kind 2 is in the list without having been asked for; the others follow in the order in which
    // they were shown.
    EXPECT_EQ(Render().GetShownKinds(), (std::vector<int>{2, 1, 0}));
    // Showing kind 0 has hidden the panels of kind 1, although kind 1 stays in the list of shown
    // kinds.
    EXPECT_EQ(Visible(panels), (std::vector<bool>{true, false, true, true, false}));
    EXPECT_FALSE(panels[1]->GetInteractiveObject()->m_enabled) << "a hidden panel's grab box is disabled";
    EXPECT_EQ(Render().GetArcKind(), 1);
    // Counted by the list of shown kinds and not by each panel's own flag: two entries each of
    // kinds 1 and 0 make 4, and true adds the one of kind 2.
    EXPECT_EQ(Render().GetVisiblePanels(false).size(), 4u);
    EXPECT_EQ(Render().GetVisiblePanels(true).size(), 5u);

    Render().SetKindVisible(1, false);
    EXPECT_EQ(Render().GetShownKinds(), (std::vector<int>{2, 0}));
    Render().SetKindVisible(7, false);
    EXPECT_EQ(Render().GetShownKinds(), (std::vector<int>{2, 0}));
    // With kind 1 gone from the list, the arc passes to kind 0; kind 2 is not taken although it
    // comes first.
    EXPECT_EQ(Render().GetArcKind(), 0);

    Render().SetKindVisible(3, true);
    EXPECT_EQ(Visible(panels), (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(Render().GetShownKinds(), (std::vector<int>{2, 0})) << "kind 3 only hides";

    Render().RemovePanel(panels[1]);
    EXPECT_EQ(Render().GetPanelNames(), (std::vector<std::string>{"capture", "drone", "video", "thumb2"}));
}

// A panel of w x h pixels: its grab box is (w / max) 0.1 wide and starts at the corner A; its height along -Z
// is (h / max) 0.1 x scale.
TEST_F(ImagePanelTest, ThePanelsShapeFollowsItsPictureAndScale)
{
    struct Case
    {
        glm::vec2 pixels;
        float scale;
        // The scale does not enter here, so the first and third rows agree. In all three rows y
        // equals (h / max) 0.1 - 0.08: 0.05 - 0.08 = -0.03 for the wide picture and 0.1 - 0.08 =
        // 0.02 for the tall one.
        glm::vec3 boxSize;
        // Half the scaled width to the left of the panel, 0.1 up in y and 0.1 x scale back in z.
        // For the third row that is 1 - 0.1 = 0.9, 2.1 and 3 - 0.2 = 2.8.
        glm::vec3 corner; // A, for the panel at (1, 2, 3) with the identity rotation
        float height;
    };
    const Case cases[] = {
        {{200, 100}, 1.0f, {0.1f, -0.03f, 0.1f}, {0.95f, 2.1f, 2.9f}, 0.05f},
        {{100, 200}, 1.0f, {0.05f, 0.02f, 0.1f}, {0.975f, 2.1f, 2.9f}, 0.1f},
        {{200, 100}, 2.0f, {0.1f, -0.03f, 0.1f}, {0.9f, 2.1f, 2.8f}, 0.1f},
    };
    Render().SetKindVisible(0, true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.pixels.x << " x " << c.pixels.y << " at scale " << c.scale);
        const auto panel = Add(0, "", c.pixels);
        panel->SetPosition({1, 2, 3});
        panel->SetScale(c.scale);
        // Size, position and scale are only stored until this call fits the grab box to them.
        Render().Update();
        const std::shared_ptr<InteractiveCuboid> box = panel->GetInteractiveObject();
        ExpectNear(box->GetSize(), c.boxSize, "grab box size");
        ExpectNear(box->m_position, c.corner, "corner");
        EXPECT_NEAR(glm::length(panel->GetHeightVector()), c.height, 1e-6f);
        EXPECT_NEAR(panel->GetHeightVector().z, -c.height, 1e-6f);
        Render().RemovePanel(panel);
    }

    m_choice.state = 0;
    const auto desktop = Add(0);
    Render().Update();
    EXPECT_EQ(desktop->GetInteractiveObject()->GetSize(), glm::vec3(0.0f)) << "panels are only fitted in a headset";
}

TEST_F(ImagePanelTest, TheArcShowsFiveAndScrollsWhenTurnedPastItsEnd)
{
    std::vector<std::shared_ptr<ImagePanel>> panels;
    for (int i = 0; i < 7; ++i)
        panels.push_back(Add(1));
    Render().SetKindVisible(1, true);
    Arc().SetEnabled(true);

    Arc().Update();
    EXPECT_EQ(Visible(panels), (std::vector<bool>{true, true, true, true, true, true, false}));
    // The starting angles lie 20 degrees apart, centred on 90. A slot at angle a stands at (0.6
    // cos a, -0.6 + 0.6 sin a, 0.1).
    EXPECT_EQ(Arc().GetSlotAngles(), (std::vector<float>{130, 110, 90, 70, 50}));
    // Slot 2 sits at 90 degrees: straight along Y from the arc's first point (0, -0.6, 0.1), 0.6 away.
    ExpectNear(panels[2]->GetPosition(), {0.0f, 0.0f, 0.1f}, "middle slot");
    const float c130 = std::cos(glm::radians(130.0f)), s130 = std::sin(glm::radians(130.0f));
    ExpectNear(panels[0]->GetPosition(), {0.6f * c130, -0.6f + 0.6f * s130, 0.1f}, "first slot");
    ExpectNear(glm::vec3(panels[2]->GetRotation()[2]), {0.0f, 0.0f, -1.0f}, "the panels face the arc's centre");

    // The first slot goes from 130 to 160, past 150, and the turn ends there, so slot 1 keeps its
    // 110.
    Drag(panels[1], 30.0f);
    EXPECT_NEAR(Arc().GetSlotAngles()[0], 160.0f, 1e-3f) << "the turn stops after the first slot passes 150";
    EXPECT_NEAR(Arc().GetSlotAngles()[1], 110.0f, 1e-3f);
    // A turn of 30 degrees is well over the 5 that still count as a click, so the panel reports a
    // drag.
    EXPECT_EQ(panels[1]->GetClicked(), std::optional<bool>(false));

    Arc().Update();
    // The panel that passed 150 has left the front: the other angles move up one place, the last
    // one is repeated, and the list now starts at panel 1.
    EXPECT_EQ(Arc().GetFirstIndex(1), 1);
    EXPECT_EQ(Arc().GetSlotAngles(), (std::vector<float>{110, 90, 70, 50, 50}));
    EXPECT_EQ(Visible(panels), (std::vector<bool>{false, true, true, true, true, true, false}));

    // With its first slot below 130 the arc scrolls back one panel (a slot at 150 in front); a drag that then
    // turns less than 5 degrees in all counts as a click.
    Drag(panels[2], 0.5f);
    EXPECT_EQ(Arc().GetFirstIndex(1), 0);
    // The slot put in front starts at 150 and the drag adds its 0.5 degrees.
    EXPECT_NEAR(Arc().GetSlotAngles()[0], 150.5f, 1e-3f);
    EXPECT_EQ(panels[2]->GetClicked(), std::optional<bool>(true));
    EXPECT_EQ(Visible(panels), (std::vector<bool>{true, true, true, true, true, false, false}));
}

// The first Update settles the slot count from the three panels there are, and a fourth panel does
// not raise it.
TEST_F(ImagePanelTest, TheArcHoldsAtTheEndOfItsListAndKeepsItsSlotCount)
{
    std::vector<std::shared_ptr<ImagePanel>> panels;
    for (int i = 0; i < 3; ++i)
        panels.push_back(Add(0));
    Render().SetKindVisible(0, true);
    Arc().SetEnabled(true);
    Arc().Update();
    EXPECT_EQ(Arc().GetSlotCount(), 3);
    Add(0);
    Arc().Update();
    EXPECT_EQ(Arc().GetSlotCount(), 3) << "until it is set again";

    Arc().SetSlotCount(4);
    // The turn would take the first slot from 130 to 160. With four slots for four panels there is
    // none to scroll in, so the angle is held at 150 and the first index stays 0.
    Drag(panels[0], 30.0f);
    Arc().Update();
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
    EXPECT_NEAR(Arc().GetSlotAngles()[0], 150.0f, 1e-3f) << "no panel waits: the first slot is held at 150";

    // Disabling the arc hides its panels and puts all five starting angles back, whatever the slot
    // count was.
    Arc().SetEnabled(false);
    Arc().Update();
    EXPECT_EQ(Visible(panels), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Arc().GetSlotAngles(), (std::vector<float>{130, 110, 90, 70, 50}));
}
