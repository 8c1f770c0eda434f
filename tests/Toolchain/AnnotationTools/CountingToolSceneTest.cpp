// The counting tool's scene as the shipped tool chain builds it for each hand: the series it keeps for the
// logic and the menu, and the lines it writes on its controller's screen every frame while a project is
// current.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
using TestSupport::RecordingTabletLines;

// The opening colour tag of every captioned line. Expected texts are compared as whole strings,
// markup included, so a changed colour fails these tests just as a changed word does.
const std::string k_value = "<c#a0a010ff>";

// Runs the shipped tool chain with the counting tool in both hands and records what each hand's
// tablet screen is given, so that a test can set a series, run a frame and compare the lines.
class CountingToolSceneTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("CountingToolSceneTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        m_kit->AssignControllers();
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "CountingTool", display));
        ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "CountingTool", display));
        // The observers can be set only now, since the scenes belong to the tools that SetHandTool
        // has just made active.
        Scene(true).GetTabletScreen().SetLineObserver(&m_right);
        Scene(false).GetTabletScreen().SetLineObserver(&m_left);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order of declaration, so the recorders would go before
        // the kit. Resetting the kit here ends the scenes while their observers still exist.
        m_kit.reset();
    }

    CountingToolScene& Scene(bool right)
    {
        CountingToolScene* scene = m_kit->GetActiveTool(right)->GetComponent<CountingToolScene>();
        EXPECT_NE(scene, nullptr);
        return *scene;
    }
    // Asking the kit for its project also makes one current. A test that has called neither this
    // nor AddPoints still runs without a project.
    CountingPointManager& Points() { return *m_kit->Project().GetCountingPointManager(); }
    void AddPoints(int color, int count)
    {
        // The points lie 0.01 apart along x, so a count of 3 gives x = 0, 0.01 and 0.02. Each call
        // starts at the origin again; points of different series may coincide, which does not
        // matter for counting.
        for (int i = 0; i < count; ++i)
            Points().InsertPoint(glm::vec3(0.01f * float(i), 0.0f, 0.0f), color);
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    RecordingTabletLines m_right;
    RecordingTabletLines m_left;
};

TEST_F(CountingToolSceneTest, EachSeriesShowsItsNameAndItsCountAndTheEraserShowsItsModeAlone)
{
    // The three series get different counts, so a count taken from the wrong series shows up.
    AddPoints(0, 3);
    AddPoints(4, 1);
    AddPoints(6, 2);
    const struct
    {
        int series;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {k_value + "Color:</c> Red", k_value + "Count:</c> 3"}},
        {1, {k_value + "Color:</c> Orange", k_value + "Count:</c> 0"}},
        {2, {k_value + "Color:</c> Yellow", k_value + "Count:</c> 0"}},
        {3, {k_value + "Color:</c> Green", k_value + "Count:</c> 0"}},
        {4, {k_value + "Color:</c> Cyan", k_value + "Count:</c> 1"}},
        {5, {k_value + "Color:</c> Blue", k_value + "Count:</c> 0"}},
        {6, {k_value + "Color:</c> Violet", k_value + "Count:</c> 2"}},
        {7, {"<c#aa2222ff>ERASER MODE</c>"}},
        // Ids beyond the eraser count round.
        {8, {k_value + "Color:</c> Red", k_value + "Count:</c> 3"}},
        {12, {k_value + "Color:</c> Cyan", k_value + "Count:</c> 1"}},
        {15, {"<c#aa2222ff>ERASER MODE</c>"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.series);
        // The tool's logic keeps the eraser only while the grip is held.
        m_kit->Controller(true).SetPressed(QV::VR::IController::Grip, c.series % 8 == 7);
        Scene(true).SetColor(c.series);
        m_kit->Frame();
        // The list must hold a frame before back() is used on it.
        ASSERT_FALSE(m_right.frames.empty());
        EXPECT_TRUE(m_right.frames.back().ended);
        EXPECT_EQ(m_right.LastTexts(), c.lines);
        // The stored series is already wrapped: 12 is kept as 12 % 8 = 4, which is why its lines
        // are those of Cyan with one point.
        EXPECT_EQ(Scene(true).GetColor(), c.series % 8);
    }
}

TEST_F(CountingToolSceneTest, LinesSitOneUnderTheOtherInWhiteRegular)
{
    // Called only to make a project current; without one the frame would write no lines.
    m_kit->Project();
    m_kit->Frame();
    const std::vector<TabletScreen::Line> lines = m_right.LastLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const TabletScreen::Line& line : lines)
    {
        EXPECT_EQ(line.style, "Regular");
        EXPECT_EQ(line.x, 10);
        EXPECT_EQ(line.colour, glm::ivec4(255, 255, 255, 255));
    }
    EXPECT_EQ(lines[0].y, 30);
    EXPECT_EQ(lines[1].y, 60);

    Scene(true).SetColor(7);
    m_kit->Frame();
    ASSERT_EQ(m_right.LastLines().size(), 1u);
    EXPECT_EQ(m_right.LastLines()[0].y, 30);
    EXPECT_EQ(m_right.LastLines()[0].style, "Regular");
}

TEST_F(CountingToolSceneTest, TheEraserReturnsToTheSeriesChosenMeanwhile)
{
    CountingToolScene& scene = Scene(true);
    EXPECT_EQ(scene.GetColor(), 0);
    // SetColor returns the series it replaces, here the 0 of a new tool.
    EXPECT_EQ(scene.SetColor(3), 0);
    // The grip: the eraser, and the menu choosing a series while it is held.
    EXPECT_EQ(scene.SetColor(7), 3);
    EXPECT_EQ(scene.GetColor(), 7);
    EXPECT_EQ(scene.SetColor(5), 7);
    EXPECT_EQ(scene.SetColor(7), 5);
    // The last change was from 5 to the eraser, so 5 comes back and not the 3 that was replaced by
    // the first eraser.
    scene.RestorePreviousColor();
    EXPECT_EQ(scene.GetColor(), 5);
    // A second restore keeps it.
    scene.RestorePreviousColor();
    EXPECT_EQ(scene.GetColor(), 5);
}

TEST_F(CountingToolSceneTest, EachHandKeepsItsOwnSeriesAndScreen)
{
    AddPoints(2, 4);
    Scene(true).SetColor(2);
    Scene(false).SetColor(7);
    m_kit->Frame();
    EXPECT_EQ(m_right.LastTexts(), (std::vector<std::string>{k_value + "Color:</c> Yellow", k_value + "Count:</c> 4"}));
    EXPECT_EQ(m_left.LastTexts(), std::vector<std::string>{"<c#aa2222ff>ERASER MODE</c>"});
    EXPECT_NE(&Scene(true).GetTabletScreen(), &Scene(false).GetTabletScreen());
}

TEST_F(CountingToolSceneTest, WithoutAProjectNothingIsWrittenAndTheCountFollowsTheManager)
{
    m_kit->Frame();
    EXPECT_TRUE(m_right.frames.empty());

    AddPoints(0, 2);
    m_kit->Frame();
    EXPECT_EQ(m_right.LastTexts()[1], k_value + "Count:</c> 2");
    // The point is erased through the manager and not by the tool, so the new count shows that the
    // scene asks the manager again in the next frame.
    Points().ErasePoint(Points().GetCountPointList().front());
    m_kit->Frame();
    EXPECT_EQ(m_right.LastTexts()[1], k_value + "Count:</c> 1");

    // Closing the project: the screen keeps the last text written.
    const size_t written = m_right.frames.size();
    m_kit->CloseProject();
    m_kit->Frame();
    m_kit->Frame();
    EXPECT_EQ(m_right.frames.size(), written);
}

TEST_F(CountingToolSceneTest, ANewToolStartsRedAndLoadingItsParametersAgainResetsTheSeries)
{
    CountingToolScene& scene = Scene(true);
    EXPECT_EQ(scene.GetColor(), 0);
    // Two changes leave 6 as the current and 4 as the previous series, so neither is 0 before the
    // parameters are loaded.
    scene.SetColor(4);
    scene.SetColor(6);
    pugi::xml_document document;
    scene.LoadParameters(document.append_child("component"));
    EXPECT_EQ(scene.GetColor(), 0);
    // A restore would bring back 4 if loading had reset only the current series.
    scene.RestorePreviousColor();
    EXPECT_EQ(scene.GetColor(), 0);
    EXPECT_TRUE(scene.GetTabletScreen().IsSetUp());
}

} // namespace
