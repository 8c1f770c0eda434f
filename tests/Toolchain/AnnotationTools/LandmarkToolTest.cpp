// The landmark tool driven through the tool chain by scripted controllers over a project's real landmark
// manager: the size dial, placing point landmarks (with the label that hangs at the pointer), dragging, erasing,
// the radial steps, and the menu page of each hand (the current landmark, the shortened name, the default name,
// the patch grid, the colour and rename prompts, which hand's page refreshes).

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/RecordingSetterPrompt.h"
#include "Support/ToolPageKit.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolMenuHandler.h"
#include "Toolchain/Components/MenuTextFit.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using Selection = LandmarkManager::LandmarkSelection;
using TestSupport::TwoHandToolchain;

// Both hands load this tool set. Logic() and Page() dereference what GetComponent returns without
// a check, so LandmarkToolLogic and LandmarkToolMenuHandler have to stay listed here, and the
// radial test needs RadialMenuComponent in the same way.
const char* const k_landmarkTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="LandmarkTool" order="1">
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="LandmarkToolLogic" inputmode="queue" priority="20"/>
    <component class="LandmarkToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="SwipeControlComponent" inputmode="queue" priority="4"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// An absolute path, so the page test that measures real text depends on this font being installed;
// it asserts on the engine's Init before it goes on.
const char* const k_dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// GoogleTest builds a new fixture for each test, so every test starts with its own kit and
// project, and no landmark or selection carries over through m_kit.
class LandmarkToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestSupport::SetUpToolPageSuite("LandmarkToolTest"); }

    // The same tool goes into both hands, because several tests compare what happens on the right
    // hand's page with what happens on the left hand's. The prompts are needed by the rename test,
    // which types into the keyboard prompt.
    void SetUp() override
    {
        TestSupport::ToolPageSetup setup;
        setup.tools = k_landmarkTools;
        setup.primary = "LandmarkTool";
        setup.secondary = "LandmarkTool";
        setup.prompts = true;
        m_kit = TestSupport::MakeToolPageKit(setup);
    }
    void TearDown() override { m_kit.reset(); }

    // Looks the manager up through the open project on each call, so it must not be used after
    // CloseProject.
    LandmarkManager& Landmarks() { return *m_kit->Project().GetLandmarkManager(); }
    LandmarkToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<LandmarkToolLogic>();
    }
    LandmarkToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<LandmarkToolMenuHandler>();
    }
    // Tests give points in project coordinates. Going through the project's own transformation
    // keeps them valid when a test moves or scales the project, as the size dial test does with
    // SetScale(2).
    glm::vec3 Room(const glm::vec3& projectPoint)
    {
        return m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
    }
    // The right pointer tip on a point in project coordinates (the controller unrotated: the tip lies 0.07
    // along -z from it), then one frame.
    void AimAt(const glm::vec3& projectPoint)
    {
        // The 0.07 is added after the transformation, so it is a room distance that the project's
        // scale does not touch. A target at room z 0.20 puts the controller at z 0.27.
        m_kit->Controller(true).SetPose(Room(projectPoint) + glm::vec3(0.0f, 0.0f, 0.07f));
        // The tool sees the new pose, and updates what it hovers over, only in a frame. Without
        // this one a following button press would act on the previous pointer position.
        m_kit->Chain().Update(1.0f / 90.0f);
    }
    // A full click: aim, press, release, then a frame so that the result is in place for the
    // checks. On a spot where a placement already lies the press starts a drag instead, so tests
    // that want to place pick free points.
    void Click(const glm::vec3& projectPoint)
    {
        AimAt(projectPoint);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        m_kit->Chain().Update(1.0f / 90.0f);
    }
    // The thumb on the rim, turned by `steps` of 0.5 rad (counter-clockwise when positive), one frame each.
    void TurnThumb(int steps)
    {
        // The thumb lands at angle 0 on the rim before the first step, which gives the turn a
        // defined start. For steps = -3 the frames then see the angles -0.5, -1.0 and -1.5.
        float angle = 0.0f;
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.9f, 0.0f));
        m_kit->Touch(true, Button::Touchpad);
        for (int i = 0; i < std::abs(steps); ++i)
        {
            // The angle may grow past a full circle, since cosine and sine bring it back onto the
            // rim. Half a radian per frame stays well below half a turn, so the direction of each
            // step is unambiguous.
            angle += steps > 0 ? 0.5f : -0.5f;
            m_kit->Controller(true).SetAxis(0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            m_kit->Chain().Update(1.0f / 90.0f);
        }
        // The touch ends before the axis returns to the centre, so that jump does not count as
        // part of the turn.
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    }
    // Hands the event straight to the page's handler, past pointing and clicking. The page need
    // not have been built for this; value, checked and argument carry what a slider, a check box
    // or a row would send.
    void Act(const std::string& action, bool right = true, float value = 0.0f, bool checked = false,
             const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.value = value;
        event.checked = checked;
        event.argument = argument;
        Page(right).OnGUIAction(event);
    }
    std::string PageText(const char* name, bool right = true)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Page(right).GetRoot()->GetElement(name));
        return label ? label->GetText() : "<none>";
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// [SECTION] Hand work

TEST_F(LandmarkToolTest, TheSizeDialHoldsTheFirstSizeUntilTheThumbTurnsAndSpansTwoToFortyThousandths)
{
    // The last argument makes this a landmark that can be placed many times; false makes one that
    // takes a single placement.
    Landmarks().CreateLandmark("Tip", glm::ivec3(10, 200, 30), true);
    m_kit->Chain().Update(1.0f / 90.0f);
    EXPECT_FLOAT_EQ(Logic().GetPlacementSize(), 0.004f);
    // A touch without a turn sizes nothing.
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.9f, 0.0f));
    // The thumb rests at one rim position for a whole frame, so the dial gets a touch with no
    // change of angle.
    m_kit->Touch(true, Button::Touchpad);
    m_kit->Chain().Update(1.0f / 90.0f);
    m_kit->Untouch(true, Button::Touchpad);
    EXPECT_FLOAT_EQ(Logic().GetPlacementSize(), 0.004f);

    // 80 steps of 0.5 rad are 40 rad, over six full turns, which is enough to run into the upper
    // end of the range.
    TurnThumb(80);
    EXPECT_FLOAT_EQ(Logic().GetPlacementSize(), 0.040f);
    // The same 40 rad back ends at the lower bound and not at the starting 0.004. Turning beyond
    // the upper end is therefore not remembered and does not have to be undone first.
    TurnThumb(-80);
    EXPECT_FLOAT_EQ(Logic().GetPlacementSize(), 0.002f);

    // The size reaches the placement, in project units (the project at twice its size halves it).
    m_kit->Project().SetScale(2.0f);
    Logic().SetCurrentLandmark(Landmarks().GetLandmark("Tip"));
    Click(glm::vec3(0.5f));
    const auto tip = Landmarks().GetLandmark("Tip").point;
    ASSERT_EQ(tip->placements.size(), 1u);
    // The dial stands at 0.002 in the room after the turn back; divided by the project scale of 2
    // that is 0.001.
    EXPECT_NEAR(tip->placements[0].radius, 0.001f, 1e-6f);
}

TEST_F(LandmarkToolTest, PlacingASinglePointAdvancesItsLabelFollowsThePointerUntilTheNextClick)
{
    // First and Second take one placement each, Many takes several. The order of creation matters,
    // because placing First has to move the selection on to Second.
    const auto first = Landmarks().CreateLandmark("First", glm::ivec3(255, 0, 0), false);
    const auto second = Landmarks().CreateLandmark("Second", glm::ivec3(0, 255, 0), false);
    const auto many = Landmarks().CreateLandmark("Many", glm::ivec3(0, 0, 255), true);
    Logic().SetCurrentLandmark(Selection(first));

    Click(glm::vec3(0.2f));
    ASSERT_EQ(first->placements.size(), 1u);
    EXPECT_LT(glm::distance(first->placements[0].position, glm::vec3(0.2f)), 1e-4f);
    // Two states hold at once after this click: the selection is already on Second, while the
    // label still hanging at the pointer belongs to First.
    EXPECT_TRUE(Logic().IsPlacingLabel());
    EXPECT_EQ(Logic().GetCurrentLandmark().point, second);

    // The label follows the pointer while it hangs there, and stays where the next click leaves it.
    AimAt(glm::vec3(0.25f, 0.3f, 0.2f));
    EXPECT_LT(glm::distance(first->placements[0].labelPosition, glm::vec3(0.25f, 0.3f, 0.2f)), 1e-4f);
    // With a label hanging, a click only puts that label down. Second is current by now, but no
    // new label hangs afterwards, as one would after a placement.
    Click(glm::vec3(0.3f, 0.3f, 0.2f));
    EXPECT_FALSE(Logic().IsPlacingLabel());
    EXPECT_LT(glm::distance(first->placements[0].labelPosition, glm::vec3(0.3f, 0.3f, 0.2f)), 1e-4f);
    // Moves the pointer far off with no label hanging, to show that the label is no longer tied to
    // it.
    AimAt(glm::vec3(0.9f));
    EXPECT_LT(glm::distance(first->placements[0].labelPosition, glm::vec3(0.3f, 0.3f, 0.2f)), 1e-4f);

    // A multi-placement landmark stays current and gets one more placement per click.
    Logic().SetCurrentLandmark(Selection(many));
    // Placing and fixing the label take turns, so these three clicks give two placements: place,
    // fix, place.
    Click(glm::vec3(0.6f));
    Click(glm::vec3(0.6f, 0.6f, 0.65f)); // fixes the label
    Click(glm::vec3(0.7f));
    EXPECT_EQ(many->placements.size(), 2u);
    EXPECT_EQ(Logic().GetCurrentLandmark().point, many);

    // A single-placement landmark already placed is not placed again.
    Click(glm::vec3(0.75f, 0.7f, 0.7f));
    Logic().SetCurrentLandmark(Selection(first));
    // The point lies away from the earlier placements, so the click can neither grab nor drag one
    // of them.
    Click(glm::vec3(0.05f));
    EXPECT_EQ(first->placements.size(), 1u);
    EXPECT_FALSE(Logic().IsPlacingLabel());
}

TEST_F(LandmarkToolTest, TheGripFixesAHangingLabelErasesWhatIsUnderThePointerAndMakesItCurrent)
{
    const auto first = Landmarks().CreateLandmark("First", glm::ivec3(255, 0, 0), false);
    Landmarks().CreateLandmark("Second", glm::ivec3(0, 255, 0), false);
    Logic().SetCurrentLandmark(Selection(first));
    Click(glm::vec3(0.2f));
    ASSERT_TRUE(Logic().IsPlacingLabel());

    // Grip while the label hangs: stored at the tip, and the hand erases from now on.
    AimAt(glm::vec3(0.22f, 0.2f, 0.2f));
    // The press alone does both things, without a frame in between: it fixes the label at the last
    // aimed position and switches the hand to erasing.
    m_kit->Press(true, Button::Grip);
    EXPECT_FALSE(Logic().IsPlacingLabel());
    EXPECT_TRUE(Logic().IsEraseMode());
    EXPECT_LT(glm::distance(first->placements[0].labelPosition, glm::vec3(0.22f, 0.2f, 0.2f)), 1e-4f);

    // A release with the grip held neither places nor stores.
    AimAt(glm::vec3(0.8f));
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    // Type 2 is the empty selection, neither a point nor a patch. Second was current before; an
    // erasing click makes the hovered landmark current, and here nothing was hovered.
    EXPECT_EQ(Logic().GetCurrentLandmark().type, 2) << "nothing was under the pointer";
    EXPECT_TRUE(first->placements.size() == 1u);

    // Erasing the placement under the pointer makes that landmark current again.
    AimAt(glm::vec3(0.2f));
    // Erasing acts on the hovered landmark, so the hover is checked before the trigger; otherwise
    // a miss would look like a failed erase.
    ASSERT_EQ(Logic().GetHoveredLandmark().point, first);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(first->placements.empty());
    // The erased landmark is selected again, so the next click without the grip can place it anew.
    EXPECT_EQ(Logic().GetCurrentLandmark().point, first);
    m_kit->Release(true, Button::Grip);
    EXPECT_FALSE(Logic().IsEraseMode());
}

TEST_F(LandmarkToolTest, ADraggedPlacementFollowsThePointerWithoutHighlightAndStaysWhereReleased)
{
    const auto first = Landmarks().CreateLandmark("First", glm::ivec3(255, 0, 0), false);
    Logic().SetCurrentLandmark(Selection(first));
    Click(glm::vec3(0.2f));
    // Fixes the label first. While it hangs, the next trigger would go to the label and no drag
    // could start.
    Click(glm::vec3(0.2f, 0.3f, 0.2f));
    ASSERT_FALSE(Logic().IsPlacingLabel());

    TestSupport::RecordingGeometryRenderer& renderer = m_kit->Geometry();
    // Counts the vertices drawn in the highlight colour since the last ClearCalls. The landmark's
    // own colour is (255, 0, 0), so its normal drawing does not count.
    auto highlights = [&renderer]
    {
        int n = 0;
        for (const auto& call : renderer.GetCalls())
            n += call.name == "AddVertex" && call.colour == glm::ivec4(255, 60, 0, 255);
        return n;
    };
    // Clearing right before AimAt limits the count to the one frame that AimAt runs.
    renderer.ClearCalls();
    AimAt(glm::vec3(0.2f));
    EXPECT_EQ(highlights(), 1) << "the hovered placement glows";

    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Logic().IsDragging());
    renderer.ClearCalls();
    // The drag moves the placement in the frame, not in the press: from x 0.2 to x 0.4 with the
    // trigger still held.
    AimAt(glm::vec3(0.4f, 0.2f, 0.2f));
    EXPECT_EQ(highlights(), 0) << "no highlight while dragging";
    EXPECT_LT(glm::distance(first->placements[0].position, glm::vec3(0.4f, 0.2f, 0.2f)), 1e-4f);
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsDragging());
    // After the release the pointer moves on alone; the placement has to keep its dragged
    // position.
    AimAt(glm::vec3(0.9f));
    EXPECT_LT(glm::distance(first->placements[0].position, glm::vec3(0.4f, 0.2f, 0.2f)), 1e-4f);
}

TEST_F(LandmarkToolTest, APatchNotYetLaidShowsAnAimingRayInItsColourAndALaidOneDoesNot)
{
    // The patch gets a colour of its own so that the ray can be picked out of the recorded calls
    // by it.
    const auto patch = Landmarks().CreatePatches(1, glm::ivec3(10, 220, 30));
    Logic().SetCurrentLandmark(Selection(patch));
    // Finds lines by their trace in the recorder: two AddVertex calls followed directly by
    // EndLines, the first in the patch's colour. The length is the distance between the two
    // points.
    auto rays = [this]
    {
        std::vector<float> lengths;
        const auto calls = m_kit->Geometry().GetCalls();
        // Written as i + 2 < size because the size is unsigned: with fewer than two calls, size -
        // 2 would wrap to a huge number and the loop would read past the end.
        for (size_t i = 0; i + 2 < calls.size(); ++i)
            if (calls[i].name == "AddVertex" && calls[i + 1].name == "AddVertex" && calls[i + 2].name == "EndLines" &&
                calls[i].colour == glm::ivec4(10, 220, 30, 255))
                lengths.push_back(glm::distance(calls[i].a, calls[i + 1].a));
        return lengths;
    };
    m_kit->Geometry().ClearCalls();
    AimAt(glm::vec3(0.5f));
    // No mesh to hit: the ray stops at 100 (from 0.05 in front of the controller).
    const std::vector<float> lengths = rays();
    ASSERT_EQ(lengths.size(), 1u);
    // The ray starts 0.05 in front of the controller and ends 100 from it, which leaves 99.95.
    EXPECT_NEAR(lengths[0], 100.0f - 0.05f, 1e-3f);

    // A patch laid on a mesh (here: one that names its mesh) is not laid again by a click.
    patch->targetMeshName = "Skull";
    m_kit->Geometry().ClearCalls();
    Click(glm::vec3(0.5f));
    EXPECT_EQ(patch->targetMeshName, "Skull");
    // Only the mesh name was set by hand, so the grid was empty before the click. It would hold
    // points now if the click had laid the patch.
    EXPECT_TRUE(patch->grid.empty());
}

TEST_F(LandmarkToolTest, TheRadialButtonsStepThroughTheLandmarksAndWakeOnlyThisHandsPage)
{
    const auto a = Landmarks().CreateLandmark("A", glm::ivec3(1), false);
    const auto b = Landmarks().CreateLandmark("B", glm::ivec3(2), false);
    Logic().SetCurrentLandmark(Selection(a));
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    // The labels are read while the pad is held down, with the thumb still in the centre.
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Next Landmark");
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Previous Landmark");
    m_kit->Release(true, Button::Touchpad);

    // Creating landmarks may have marked the pages already, so the flags are cleared to see only
    // what the radial step sets. The pair holds the primary hand first, then the secondary.
    Landmarks().SetAreMenusDirty({false, false});
    m_kit->Press(true, Button::Touchpad);
    // The thumb moves to the right edge with the pad held, and the frame lets the menu see it
    // there before the release.
    m_kit->Controller(true).SetAxis(0, glm::vec2(1.0f, 0.0f));
    m_kit->Chain().Update(1.0f / 90.0f);
    m_kit->Release(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    EXPECT_EQ(Logic().GetCurrentLandmark().point, b);
    // The right hand is the primary one: only its own page is woken.
    EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{true, false}));

    // Without a project the step changes nothing.
    m_kit->CloseProject();
    // Called on the logic directly, since the landmark manager went away with the project. The
    // selection made before stays, and the test's own pointer to B keeps the comparison valid.
    Logic().StepLandmark(false);
    EXPECT_EQ(Logic().GetCurrentLandmark().point, b);
}

// [SECTION] Menu page

TEST(LandmarkMenuTextTest, NamesWiderThanTheLineLoseTheirEndAndShowDots)
{
    // Ten pixels a character: 65 characters are exactly the 650 of the landmark page.
    const auto measure = [](const std::string& text) { return int(text.size()) * 10; };
    struct Case
    {
        size_t length;
        std::string expected;
    };
    // The dots do not count towards the width. 65 characters measure exactly 650 and stay whole;
    // 66 measure 660, lose one character and get the dots on top, which makes the result wider
    // than the line.
    const Case cases[] = {
        {0, ""}, {64, std::string(64, 'x')}, {65, std::string(65, 'x')}, {66, std::string(65, 'x') + "..."},
        {70, std::string(65, 'x') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitMenuText(std::string(c.length, 'x'), 650, measure), c.expected) << c.length;
    // Characters of several bytes go whole.
    const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC"; // three characters of two bytes
    // The six bytes measure 60 against a limit of 40. Dropping the last character takes both its
    // bytes and leaves 40, which fits, and the dots follow.
    EXPECT_EQ(FitMenuText(umlauts, 40, [](const std::string& t) { return int(t.size()) * 10; }), "\xC3\xA4\xC3\xB6...");
}

TEST_F(LandmarkToolTest, ThePageShowsTheCurrentLandmarkCutToTheLineOrNoLandmark)
{
    TypefaceEntry sans;
    sans.paths = {k_dejaVuSans};
    // The page measures the name with the text engine, so a font and a style must be loaded before
    // the menu is built.
    ASSERT_TRUE(TextEngine::GetInstance()->Init({sans}));
    TextEngine::GetInstance()->AddStyle("Regular", 24, 0, 0);
    std::string longName;
    // Grows the name by its measured width instead of a fixed count of letters, so it is too wide
    // for the line of 650 whatever the font's letter widths are.
    while (TextEngine::GetInstance()->MeasureText(longName, 0).x <= 700)
        longName += "W";
    const auto point = Landmarks().CreateLandmark(longName, glm::ivec3(255, 0, 0), true);
    const auto patch = Landmarks().CreatePatches(1);

    // The hand has no landmark yet; it takes one up in this frame, before the page is built from
    // it.
    m_kit->Chain().Update(1.0f / 90.0f);
    std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    ASSERT_NE(root, nullptr);
    // An empty hand takes the first point landmark.
    EXPECT_EQ(Logic().GetCurrentLandmark().point, point);
    const std::string shown = PageText("current_landmark_label");
    // Guards the substr below: for fewer than three characters, size() - 3 would wrap around and
    // substr would throw.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // The limit applies to the name without its dots, as in the table of the text test above.
    EXPECT_LE(TextEngine::GetInstance()->MeasureText(shown.substr(0, shown.size() - 3), 0).x, 650);
    EXPECT_TRUE(Page().GetRoot()->GetElement("PointDetailsPanel")->IsVisible());
    EXPECT_FALSE(Page().GetRoot()->GetElement("PatchDetailsPanel")->IsVisible());

    // The patch: its grid's point counts.
    Act("next_landmark");
    // No frame runs after the action, so the page is refreshed by hand before its texts and panels
    // are read.
    Page().Refresh();
    EXPECT_EQ(Logic().GetCurrentLandmark().patch, patch);
    EXPECT_EQ(PageText("xLabelValue"), "5");
    EXPECT_TRUE(Page().GetRoot()->GetElement("PatchDetailsPanel")->IsVisible());
    EXPECT_FALSE(Page().GetRoot()->GetElement("PointDetailsPanel")->IsVisible());

    // Deleting every landmark: "No LM".
    Landmarks().DeleteAllLandmarks();
    Page().Refresh();
    EXPECT_EQ(Logic().GetCurrentLandmark().type, 2);
    EXPECT_EQ(PageText("current_landmark_label"), "No LM");
    // The engine is a shared instance, so the font loaded here is given back at the end of the
    // test.
    TextEngine::GetInstance()->Release();
}

TEST_F(LandmarkToolTest, TheDefaultNameIsTheNumberOrTheNextFreeOne)
{
    // Keyed by id, because the default name is built from the landmark's id and not from its place
    // in the creation order.
    std::map<int64_t, LandmarkManager::PointLandmarkPtr> points;
    for (int i = 0; i < 8; ++i)
    {
        const auto point = Landmarks().CreateLandmark("P" + std::to_string(i), glm::ivec3(i), false);
        points[point->id] = point;
    }
    // Checked first because operator[] on the map would quietly add a null pointer for an id that
    // does not exist.
    ASSERT_EQ(points.count(7), 1u);
    ASSERT_EQ(points.count(3), 1u);
    // Takes the name that landmark 7 would get by default, which forces the search for a free one.
    ASSERT_TRUE(Landmarks().RenameLandmark(Selection(points[3]), "LM7"));

    Logic().SetCurrentLandmark(Selection(points[7]));
    Landmarks().SetAreMenusDirty({false, false});
    Act("reset_landmark_name");
    // LM7 belongs to landmark 3, so the number goes up by one, and LM8 is free.
    EXPECT_EQ(points[7]->label, "LM8");
    EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    // A landmark that already carries its own number keeps it.
    Logic().SetCurrentLandmark(Selection(points[5]));
    ASSERT_TRUE(Landmarks().RenameLandmark(Selection(points[5]), "LM5"));
    Act("reset_landmark_name");
    // The landmark's own name must not count as taken, or the reset would move it on to LM6.
    EXPECT_EQ(points[5]->label, "LM5");
}

TEST_F(LandmarkToolTest, PatchGridStepsStopAtTheirBoundsAndStillStoreAndWakeBothPages)
{
    const auto patch = Landmarks().CreatePatches(1);
    Logic().SetCurrentLandmark(Selection(patch));
    struct Step
    {
        const char* action;
        int32_t startX, startY, x, y;
    };
    // Each row gives the action, the extra points before and the extra points after. The counts
    // run from 0 to 5: next_x at 5 stays at 5, previous_x at 0 stays at 0, and a step in one
    // direction leaves the other count alone.
    const Step steps[] = {
        {"next_x", 5, 0, 5, 0}, {"next_x", 2, 0, 3, 0}, {"previous_x", 0, 1, 0, 1},
        {"next_y", 4, 4, 4, 5}, {"previous_y", 0, 0, 0, 0}, {"previous_y", 3, 2, 3, 1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.action);
        Landmarks().SetGridExtraPoints(patch, s.startX, s.startY);
        // Cleared after the grid is set, so that the flags checked below come from the action
        // alone.
        Landmarks().SetAreMenusDirty({false, false});
        Act(s.action);
        EXPECT_EQ(patch->extraPointsX, s.x);
        EXPECT_EQ(patch->extraPointsY, s.y);
        EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    }
    // A point landmark has no grid: nothing happens.
    const auto point = Landmarks().CreateLandmark("Point", glm::ivec3(1), false);
    Logic().SetCurrentLandmark(Selection(point));
    Landmarks().SetAreMenusDirty({false, false});
    Act("next_x");
    EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(LandmarkToolTest, ASizeChangedOnOnePageRefreshesTheOtherHandsPageNotItsOwn)
{
    Landmarks().CreateLandmark("A", glm::ivec3(1), false);
    // Both pages are built, and their roots held, because the test reads a label on each of them.
    std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    Landmarks().SetAreMenusDirty({false, false});
    Act("landmark_size", true, 1.5f);
    // The page that was used updates its own text at once, so only the other hand's flag needs to
    // be set.
    EXPECT_EQ(PageText("landmark_size_value", true), "1.50x");
    EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));
    EXPECT_EQ(PageText("landmark_size_value", false), "1.00x");
    // The left page still shows the old value until this frame, which refreshes it and clears its
    // flag.
    m_kit->Chain().Update(1.0f / 90.0f);
    EXPECT_EQ(PageText("landmark_size_value", false), "1.50x");
    EXPECT_EQ(Landmarks().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(LandmarkToolTest, ColourGoesToTheLandmarkCurrentAtConfirmRenameToTheOneCurrentAtOpening)
{
    const auto a = Landmarks().CreateLandmark("A", glm::ivec3(1), false);
    const auto b = Landmarks().CreateLandmark("B", glm::ivec3(2), false);
    // Takes the place of the colour picker and records each showing with its confirm callback, so
    // the test can change the selection between opening and confirming.
    TestSupport::RecordingSetterPrompt colours;
    Page().SetColorPrompt(&colours);
    Logic().SetCurrentLandmark(Selection(a));
    Act("set_landmark_color");
    ASSERT_EQ(colours.shown.size(), 1u);
    Logic().SetCurrentLandmark(Selection(b));
    ASSERT_TRUE(colours.shown.back().second);
    // The callback looks up the current landmark when it runs. A was current at opening, yet B
    // gets the colour.
    colours.shown.back().second();
    EXPECT_EQ(a->color, glm::ivec3(1));
    EXPECT_EQ(b->color, glm::ivec3(255, 0, 0)) << "the picker opens on red";

    // The keyboard: the name typed replaces the name of the landmark current when it opened, filtered.
    MenuStateMachine& menus = *m_kit->GetCore().GetMenuStateMachine();
    Logic().SetCurrentLandmark(Selection(a));
    Act("rename_landmark");
    ASSERT_NE(menus.GetPromptRoot(), nullptr);
    auto* box = dynamic_cast<QV::GUILabel*>(menus.GetPromptRoot()->GetElement("Textbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "A");
    Logic().SetCurrentLandmark(Selection(b));
    // Dots, slash and colon are filtered out while the space stays, which gives "Left eye".
    box->SetText("../Left: eye");
    ASSERT_TRUE(menus.OnPromptAction("promptOption2"));
    // The confirmed name is applied when the task manager runs its queue, so the checks have to
    // come after this Update.
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(a->label, "Left eye");
    EXPECT_EQ(b->label, "B");

    // A taken name: the landmark keeps its name and the user is told.
    Act("rename_landmark");
    // B has been current since the first rename, so this prompt is for B, and the name typed is
    // the one A has now. The text box is looked up again because it belongs to the newly opened
    // prompt.
    dynamic_cast<QV::GUILabel*>(menus.GetPromptRoot()->GetElement("Textbox"))->SetText("Left eye");
    ASSERT_TRUE(menus.OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(b->label, "B");
    ASSERT_FALSE(m_kit->Notices().largeMessages.empty());
    EXPECT_EQ(m_kit->Notices().largeMessages.back(),
              "Failed to rename landmark because another<n>landmark with the same name already exists.");

    // A landmark deleted while the keyboard is open is not written back.
    Act("rename_landmark");
    // B disappears between opening and confirming. The confirm must neither bring it back nor
    // create a landmark under the typed name, so both lookups below give the empty selection.
    Landmarks().DeleteLandmark("B");
    dynamic_cast<QV::GUILabel*>(menus.GetPromptRoot()->GetElement("Textbox"))->SetText("Ghost");
    ASSERT_TRUE(menus.OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Landmarks().GetLandmark("Ghost").type, 2);
    EXPECT_EQ(Landmarks().GetLandmark("B").type, 2);
}

TEST_F(LandmarkToolTest, EraseAllAsksFirstAndKeepsTheLandmarks)
{
    const auto a = Landmarks().CreateLandmark("A", glm::ivec3(1), true);
    Landmarks().PlaceLandmark(a, 0.01f, glm::vec3(0.1f), glm::vec3(0.1f), false);
    Landmarks().PlaceLandmark(a, 0.01f, glm::vec3(0.2f), glm::vec3(0.2f), false);
    Act("clear_landmarks");
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    const auto& prompt = m_kit->Notices().prompts.back();
    EXPECT_EQ(prompt.message, "Are you sure you want to erase all placed landmarks?");
    EXPECT_EQ(prompt.title, "Erase all landmarks?");
    EXPECT_EQ(prompt.buttons[0], "Cancel");
    EXPECT_EQ(prompt.buttons[1], "Erase");
    // Buttons and callbacks share their index: 0 is "Cancel" and leaves both placements, 1 is
    // "Erase".
    prompt.callbacks[0]();
    EXPECT_EQ(a->placements.size(), 2u);
    prompt.callbacks[1]();
    EXPECT_TRUE(a->placements.empty());
    // Only the placements go; the manager still returns the same landmark object under its name.
    EXPECT_EQ(Landmarks().GetLandmark("A").point, a);
}
} // namespace
