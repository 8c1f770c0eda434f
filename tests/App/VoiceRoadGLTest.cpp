// The voice road of a graphics Core: the voice-control component's transcription, cleaned, reaches Core's voice
// command manager, and the answer shows on the head-up display.

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace
{
// The home is made private once for the suite, before a driver starts. The display check runs
// before each test, and a skip or fatal failure there keeps the test body from running.
class VoiceRoadGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("VoiceRoadGLTest"); }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(VoiceRoadGLTest, ATranscriptionReachesTheGrammarAndItsAnswerTheHeadUpDisplay)
{
    ExecutionDriver driver;
    // The second argument leaves torch mode off, so the test hands in its sentences as text and
    // needs no speech.
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_NE(core, nullptr);
    VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager();
    ASSERT_NE(voice, nullptr);
    // Exact totals: adding or removing a rule or handler means changing these numbers too.
    EXPECT_EQ(voice->GetRuleCount(), 27u);
    EXPECT_EQ(voice->GetHandlers().size(), 3u);
    ASSERT_NE(core->GetHUD(), nullptr);
    EXPECT_FALSE(core->GetHUD()->IsShowingMessage());

    // Lower-cased and stripped of comma and question mark, this matches no rule, yet still gets an
    // answer.
    VoiceControlComponent::DispatchTranscription("Hello, There?");
    EXPECT_EQ(voice->GetUnrecognisedSentences(), std::vector<std::string>{"hello there"});
    EXPECT_TRUE(core->GetHUD()->IsShowingMessage());

    // Cleared first, so that the final true can only come from the command.
    ConfigManager::SetBoolVariable("showLabels", false);
    VoiceControlComponent::DispatchTranscription("Show Labels.");
    // The full stop survives the cleaning, and the sentence is recognised with it.
    EXPECT_EQ(voice->GetRecognisedSentences(), std::vector<std::string>{"show labels."});
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
}
}  // namespace
