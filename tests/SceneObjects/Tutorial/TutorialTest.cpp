// The tutorial's steps from real "Tutorial.xml" texts: what is read (defaults, hexadecimal durations, flag
// values, a repeated flag, other elements, broken files), how steps end (after more than their duration, on
// their end event only), the flags the tools ask, the text drawn in front of the viewer, and a missing file.

#include <cstdint>
#include <limits>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/LogCapture.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace
{

class TutorialTest : public ::testing::Test
{
protected:
    // The one tutorial, inactive and empty for each test.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        Tutorial& tutorial = Tutorial::GetInstance();
        tutorial.LoadFromText("<tutorial/>");
        tutorial.Update(0.0f);
        tutorial.Init({});
    }
    Tutorial& T() { return Tutorial::GetInstance(); }
};

TEST_F(TutorialTest, StepsAreReadWithTheirDefaults)
{
    T().LoadFromText(R"(<?xml version="1.0"?>
<tutorial>
  <step name="a" text="Hello" duration="0x10" endevent="TeleportPress">
    <var name="TriggerButton" value="yes"/>
    <var name="MenuButton" value="0"/>
    <var name="GripButton" value="true"/>
    <var name="GripButton" value="false"/>
    <var name="NoValue"/>
    <note name="ignored"/>
  </step>
  <other/>
  <step duration="abc"/>
  <step duration="2500"><var name="A" value="T"/><var name="B" value="Yak"/><var name="C" value="1x"/><var name="D" value="no"/></step>
</tutorial>)");
    ASSERT_EQ(T().GetSteps().size(), 3u);
    const TutorialStep& a = T().GetSteps()[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.text, "Hello");
    EXPECT_EQ(a.durationMs, 16);
    EXPECT_EQ(a.endEvent, "TeleportPress");
    EXPECT_EQ(a.settings, (std::map<std::string, bool>{
                              {"TriggerButton", true}, {"MenuButton", false}, {"GripButton", false}, {"NoValue", false}}));
    const TutorialStep& b = T().GetSteps()[1];
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(b.text, "");
    EXPECT_EQ(b.endEvent, "");
    EXPECT_EQ(b.durationMs, 0) << "not a number";
    EXPECT_EQ(T().GetSteps()[2].settings,
              (std::map<std::string, bool>{{"A", true}, {"B", true}, {"C", true}, {"D", false}}));
}

// A text that is not XML, or has another root, gives no steps (or those the parser built before the error);
// an active tutorial without steps ends at the next frame.
TEST_F(TutorialTest, BrokenFilesGiveWhatWasRead)
{
    const std::pair<const char*, size_t> cases[] = {
        {"not xml at all", 0},
        {"<other><step/></other>", 0},
        {"<tutorial><step name=\"a\"/><step name=\"b\"", 2},
        {"", 0},
    };
    for (const auto& [text, steps] : cases)
    {
        T().LoadFromText(text);
        EXPECT_EQ(T().GetSteps().size(), steps) << text;
    }
    T().LoadFromText("<tutorial/>");
    T().Start();
    EXPECT_TRUE(T().IsActive());
    T().Update(0.016f);
    EXPECT_FALSE(T().IsActive());
}

// A timed step ends on the first frame after more than its duration (2000 ms exactly is not enough); a step of
// duration 0 waits for its event however long; an event of another name changes nothing; the last step's end
// ends the tutorial, back at step 0.
TEST_F(TutorialTest, StepsEndAfterTheirDurationOrOnTheirEvent)
{
    T().LoadFromText(R"(<tutorial>
  <step name="timed" text="Wait" duration="2000"/>
  <step name="teleport" text="Teleport" endevent="TeleportPress"/>
  <step name="quiet" duration="100" endevent="MenuMoveStep"/>
</tutorial>)");
    T().Start();
    T().Update(1.0f);
    T().Update(1.0f);
    EXPECT_EQ(T().GetElapsedMs(), 2000);
    EXPECT_EQ(T().GetCurrentStep(), 0) << "2000 ms exactly";
    T().Update(0.001f);
    EXPECT_EQ(T().GetCurrentStep(), 1);
    EXPECT_EQ(T().GetElapsedMs(), 0);
    for (int frame = 0; frame < 1000; ++frame)
        T().Update(1.0f);
    EXPECT_EQ(T().GetCurrentStep(), 1) << "no time limit";
    T().OnEvent("TeleportUnpress");
    T().OnEvent("");
    EXPECT_EQ(T().GetCurrentStep(), 1);
    T().OnEvent("TeleportPress");
    EXPECT_EQ(T().GetCurrentStep(), 2);
    EXPECT_EQ(T().GetElapsedMs(), 0);
    T().OnEvent("MenuMoveStep");
    EXPECT_FALSE(T().IsActive());
    EXPECT_EQ(T().GetCurrentStep(), 0);
}

// A step of empty text still times out; reaching the end by time ends the tutorial at the next frame.
TEST_F(TutorialTest, AStepWithoutTextStillTimesOut)
{
    T().LoadFromText(R"(<tutorial><step duration="50"/></tutorial>)");
    T().Start();
    T().Update(0.06f);
    EXPECT_EQ(T().GetCurrentStep(), 1);
    EXPECT_TRUE(T().IsActive());
    T().Update(0.0f);
    EXPECT_FALSE(T().IsActive());
    EXPECT_EQ(T().GetCurrentStep(), 0);
}

// The step's clock counts whole milliseconds (a frame's fraction is dropped) and stops at its largest value
// instead of wrapping, also while the tutorial does not run.
TEST_F(TutorialTest, TheStepClockTruncatesAndDoesNotWrap)
{
    T().LoadFromText(R"(<tutorial><step duration="0" endevent="Never"/></tutorial>)");
    T().Start();
    T().Update(0.0019f);
    EXPECT_EQ(T().GetElapsedMs(), 1);
    for (int day = 0; day < 30; ++day)
        T().Update(86400.0f);
    EXPECT_EQ(T().GetElapsedMs(), std::numeric_limits<int32_t>::max());
    EXPECT_TRUE(T().IsActive());
}

// The flags of the current step; false for names it does not list and for every name while inactive; events
// while inactive change nothing.
TEST_F(TutorialTest, TheToolsAskTheCurrentStepsFlags)
{
    T().LoadFromText(R"(<tutorial>
  <step endevent="Next"><var name="TriggerButton" value="1"/></step>
  <step endevent="Next"><var name="NoObjectMover" value="y"/></step>
</tutorial>)");
    EXPECT_FALSE(T().GetStepSetting("TriggerButton")) << "inactive";
    T().OnEvent("Next");
    EXPECT_EQ(T().GetCurrentStep(), 0);
    T().Start();
    EXPECT_TRUE(T().GetStepSetting("TriggerButton"));
    EXPECT_FALSE(T().GetStepSetting("NoObjectMover"));
    T().OnEvent("Next");
    EXPECT_FALSE(T().GetStepSetting("TriggerButton"));
    EXPECT_TRUE(T().GetStepSetting("NoObjectMover"));
}

// Loading again replaces the steps and goes back to the first, the tutorial still running.
TEST_F(TutorialTest, LoadingAgainKeepsTheTutorialRunning)
{
    T().LoadFromText(R"(<tutorial><step endevent="A"/><step endevent="B"/></tutorial>)");
    T().Start();
    T().OnEvent("A");
    T().LoadFromText(R"(<tutorial><step endevent="C"/><step endevent="D"/><step endevent="E"/></tutorial>)");
    EXPECT_TRUE(T().IsActive());
    EXPECT_EQ(T().GetCurrentStep(), 0);
    EXPECT_EQ(T().GetSteps().size(), 3u);
}

// Without the file the error line names it and the steps stay as they were; the engine's own file reads.
TEST_F(TutorialTest, TheFileIsReadFromTheResources)
{
    T().LoadFromText(R"(<tutorial><step name="kept"/></tutorial>)");
    {
        TestSupport::LogCapture log;
        T().Load();
        EXPECT_NE(log.Text().find("Missing file: Tutorial.xml"), std::string::npos) << log.Text();
    }
    ASSERT_EQ(T().GetSteps().size(), 1u);
    EXPECT_EQ(T().GetSteps()[0].name, "kept");

    QV::FileSystem::AddResourcesSearchPath(boost::filesystem::path(TS_SOURCE_DIR) / "data");
    T().Load();
    ASSERT_FALSE(T().GetSteps().empty());
    EXPECT_EQ(T().GetSteps().front().name, "welcome");
}

} // namespace
