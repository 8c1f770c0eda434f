// The coordinate reader over the tool kit with a project without files: the screen's two lines in the room's and
// the project's frame, the touchpad switching them, the red tip point and its absence while a movie is captured,
// and a screen that keeps its text without a current project.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CoordinateTool/CoordinateReaderScene.h"

namespace CoordinateReaderTestLocal
{
using Button = QV::VR::IController::Button;

// None has to be declared beside the reader because SetUp assigns it to the second and third slot
// of both hands.
const char* const k_coordinateTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="CoordinateTool" order="1">
    <component class="CoordinateReaderScene" inputmode="always"/>
  </tool>
</tools>)";

class CoordinateReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("CoordinateReaderTest"); }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "CoordinateTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_coordinateTools);
        m_kit->AssignControllers();
        // Only the right hand's screen is observed. The left hand runs the same tool, but its
        // lines never enter m_lines, which is why the tests can expect one recorded write per
        // frame.
        Scene().GetTabletScreen().SetLineObserver(&m_lines);
    }
    // m_lines is declared after m_kit and so is destroyed before it. Detaching here keeps the
    // screen from holding a pointer to a recorder that no longer exists.
    void TearDown() override { Scene().GetTabletScreen().SetLineObserver(nullptr); }
    CoordinateReaderScene& Scene() { return *m_kit->GetActiveTool(true)->GetComponent<CoordinateReaderScene>(); }
    // The red tip points queued this frame.
    std::vector<glm::vec3> TipPoints()
    {
        std::vector<glm::vec3> points;
        const auto& calls = m_kit->Geometry().GetCalls();
        // A tip point is recognised as an opaque red vertex of value 0.0025 directly followed by
        // EndPoints, so only the last vertex of a batch can match. Writing i + 1 < size() also
        // covers an empty list, where size() - 1 would wrap around to a huge unsigned number.
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].name == "AddVertex" && calls[i].colour == glm::ivec4(255, 0, 0, 255) &&
                calls[i].value == 0.0025f && calls[i + 1].name == "EndPoints")
                points.push_back(calls[i].a);
        return points;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    TestSupport::RecordingTabletLines m_lines;
};

TEST_F(CoordinateReaderTest, TheScreenReadsTheTipInTheRoomOrInTheProjectAndTheTouchpadSwitches)
{
    TestSupport::ToolTestProject& project = m_kit->Project();
    // A scale other than 1 sets the project's frame apart from the room's, so room coordinates
    // shown by mistake after the switch would not match.
    project.SetScale(2.0f);
    // The tip lies 0.07 in front of the controller, along its -z.
    m_kit->Controller(true).SetPose({1.234f, 0.5f, -2.0f + 0.07f});
    m_kit->Frame();
    ASSERT_EQ(m_lines.LastLines().size(), 2u);
    // The tip is at z = -1.93 - 0.07 = -2.00, and 1.234 is shown with two decimals as 1.23. The
    // three values share one text, parted by <n>, so the screen has two lines and not four.
    EXPECT_EQ(m_lines.LastTexts(), (std::vector<std::string>{
                                       "CoordSys: <c#a0a010ff>World / m</c>",
                                       "<c#a0a010ff>1.23</c><n><c#a0a010ff>0.50</c><n><c#a0a010ff>-2.00</c>"}));
    EXPECT_EQ(m_lines.LastLines()[0].style, "Small");
    EXPECT_EQ(m_lines.LastLines()[0].x, 10);
    EXPECT_EQ(m_lines.LastLines()[0].y, 20);
    EXPECT_EQ(m_lines.LastLines()[1].y, 40);

    // The touchpad release switches to the project's frame and is consumed; the trigger's is not.
    CoordinateReaderScene& scene = Scene();
    // The handler is called directly here to check its return value, which tells whether the
    // release was consumed.
    EXPECT_TRUE(scene.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    EXPECT_FALSE(scene.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(scene.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Grip));
    m_kit->Frame();
    EXPECT_EQ(scene.GetFrameName(), "Object");
    // The expected point is the room's tip, not the controller's position, taken through the
    // project's own transformation. The small tolerance below allows for float rounding.
    const glm::vec3 expected =
        project.GetTransformation()->TransformPositionToObjectSpace(glm::vec3(1.234f, 0.5f, -2.0f));
    EXPECT_LT(glm::distance(scene.GetShownPoint(), expected), 1e-5f);
    // With an empty unit the separator and its trailing space remain, giving "Object / ".
    EXPECT_EQ(m_lines.LastTexts()[0], "CoordSys: <c#a0a010ff>Object / </c>") << "the project has no unit";
    EXPECT_EQ(m_lines.LastTexts()[1], CoordinateReaderScene::PointLines(expected));
    // This release goes through the kit instead of a direct call to the scene, so it also covers
    // the way from the controller to the tool.
    m_kit->Release(true, Button::Touchpad);
    m_kit->Frame();
    EXPECT_EQ(m_lines.LastTexts()[0], "CoordSys: <c#a0a010ff>World / m</c>") << "a second release returns";
    // Each hand keeps its own frame.
    EXPECT_EQ(m_kit->GetActiveTool(false)->GetComponent<CoordinateReaderScene>()->GetFrameName(), "World");
}

TEST_F(CoordinateReaderTest, TheTipPointIsLeftOutOfAMovieAndTheScreenKeepsItsTextWithoutAProject)
{
    m_kit->Project();
    m_kit->Controller(true).SetPose({0.1f, 0.2f, 0.3f});
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    // One point per hand, each at its hand's tip.
    m_kit->Controller(false).SetPose({-0.5f, 0.0f, 0.0f});
    // The recorded calls are cleared before the frame so that TipPoints() sees this frame alone;
    // points left from the frame before would raise the count above two.
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    // An ASSERT, because the next lines index both points and must not run on a shorter list.
    ASSERT_EQ(TipPoints().size(), 2u);
    // The right hand's point comes first, at z = 0.3 - 0.07 = 0.23, then the left hand's at 0 -
    // 0.07 = -0.07.
    EXPECT_LT(glm::distance(TipPoints()[0], glm::vec3(0.1f, 0.2f, 0.3f - 0.07f)), 1e-6f);
    EXPECT_LT(glm::distance(TipPoints()[1], glm::vec3(-0.5f, 0.0f, -0.07f)), 1e-6f);

    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    keyFrames.SetIsCapturing(true);
    m_kit->Geometry().ClearCalls();
    // The controller moves so that the text check below can't be met by the readout of an earlier
    // frame.
    m_kit->Controller(true).SetPose({0.4f, 0.2f, 0.3f});
    // Taken before the frame, this count is the base for both later checks: one more write while
    // capturing, and still just that one after the project is closed.
    const size_t frames = m_lines.frames.size();
    m_kit->Frame();
    EXPECT_TRUE(TipPoints().empty());
    EXPECT_EQ(m_lines.frames.size(), frames + 1) << "the readout keeps updating";
    EXPECT_EQ(m_lines.LastTexts()[1], CoordinateReaderScene::PointLines({0.4f, 0.2f, 0.3f - 0.07f}));
    // Capturing ends before the project is closed, so the missing points further down are due to
    // the closed project and not to the movie.
    keyFrames.SetIsCapturing(false);

    m_kit->CloseProject();
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    EXPECT_EQ(m_lines.frames.size(), frames + 1) << "nothing written without a project";
    EXPECT_TRUE(TipPoints().empty());
    // Without a bound project the trigger moves nothing.
    EXPECT_FALSE(Scene().OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
}
} // namespace CoordinateReaderTestLocal
