// The grammar as the three handler groups register it: which rule a sentence reaches and the words its tokens
// take, the publication of a recognised sentence, and the answer to a sentence no rule matches.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/LogCapture.h"
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "VoiceTestSupport.h"

namespace
{
using namespace VoiceCmd;
using Tokens = std::map<int, std::string>;

// The base fixture's SetUp builds a new Core and voice command manager for every test, so a rule
// replaced in one test is back in its registered form for the next.
class VoiceGrammarTest : public VoiceTest::VoiceFixture
{
protected:
    // Runs the grammar alone: ParseCommand is called directly instead of through ProcessCommand,
    // which is the way Say takes when a test is about events, answers or the lists of sentences.
    // Returns the rule's number with the token words, the sentence itself already checked and
    // removed.
    std::pair<int, Tokens> Parse(const std::string& sentence)
    {
        int command = -1;
        Tokens arguments;
        Manager().ParseCommand(sentence, command, arguments);
        // Key 0 carries the whole sentence as handed in, whether or not a rule matched. operator[]
        // inserts an empty string for a missing key, so a missing entry fails here for any
        // sentence that isn't empty.
        EXPECT_EQ(arguments[0], sentence);
        // Taken out so that the expected maps list token words only; otherwise each row would have
        // to repeat its sentence under key 0.
        arguments.erase(0);
        return {command, arguments};
    }
};

TEST_F(VoiceGrammarTest, EachSentenceReachesItsRuleWithTheWordsOfItsTokens)
{
    struct Case
    {
        const char* sentence;
        int command;
        // Compared as a whole map, so an absent token and an empty one differ. A token its rule
        // asks for but doesn't find is present with an empty word, as ActionWord is for
        // "keyframes"; a rule without tokens, as for "reset the room", gives an empty map.
        Tokens tokens;
    };
    // Many rows hold words that several rules could claim, so they pin the order of the rules as
    // well as their patterns. "show threshold masks" must stop at MaskDisplay and not go on to
    // AutoWindow, for example. A rule that is renumbered or widened can therefore break rows that
    // belong to another rule.
    const Case cases[] = {
        // Rule 0 precedes every other rule, also the room's.
        {"show labels", ToggleSetting, {{ActionWord, "show"}, {SettingName, "labels"}}},
        {"turn on labels", ToggleSetting, {{ActionWord, "on"}, {SettingName, "labels"}}},
        {"show the room labels", ToggleSetting, {{ActionWord, "show"}, {SettingName, "labels"}}},
        {"hide subtitles.", ToggleSetting, {{ActionWord, "hide"}, {SettingName, "subtitles"}}},
        {"enable tools in captures", ToggleSetting, {{ActionWord, "enable"}, {SettingName, "tools in captures"}}},
        {"disable rendering inside of meshes", ToggleSetting,
         {{ActionWord, "disable"}, {SettingName, "rendering inside of meshes"}}},
        // The rule matches inside a word, the token does not.
        {"toggle sublabels", ToggleSetting, {{ActionWord, "toggle"}, {SettingName, ""}}},
        // Masks: rule 1 before 7 (threshold), rule 2 before 24 (show all).
        {"show threshold masks", MaskDisplay, {{ActionWord, "show"}, {MaskOption, "threshold masks"}}},
        {"show all masks", MaskLayer, {{ActionWord, "show"}}},
        {"hide mask data", MaskLayer, {{ActionWord, "hide"}}},
        {"automatic threshold", AutoWindow, {{ThresholdOrWindow, "threshold"}}},
        {"autowindow", AutoWindow, {{ThresholdOrWindow, ""}}},
        {"set the brightness to 1.5", SetSlider, {{ChannelScope, ""}, {SliderName, "brightness"}, {NumberValue, "1.5"}}},
        // The number right after "channel" is refused by the look-behind; the next one is taken.
        {"set channel 2 contrast to 3", SetSlider,
         {{ChannelScope, "channel 2"}, {SliderName, "contrast"}, {NumberValue, "3"}}},
        {"set channel 2 threshold 50", SetThreshold,
         {{ChannelScope, "channel 2"}, {BoundWord, ""}, {ThresholdOrWindow, "threshold"}, {NumberValue, "50"}}},
        {"set the lower threshold to 45", SetThreshold,
         {{ChannelScope, ""}, {BoundWord, "lower"}, {ThresholdOrWindow, "threshold"}, {NumberValue, "45"}}},
        {"increase the brightness by 20 percent", AdjustSlider,
         {{DirectionWord, "increase"}, {SliderName, "brightness"}, {ChannelScope, ""}, {PercentValue, "20"}}},
        // A number at the very start has no space before it.
        {"50 percent brightness up", AdjustSlider,
         {{DirectionWord, "up"}, {SliderName, "brightness"}, {ChannelScope, ""}, {PercentValue, ""}}},
        {"decrease the upper window", AdjustThreshold,
         {{DirectionWord, "decrease"}, {ChannelScope, ""}, {BoundWord, "upper"}, {ThresholdOrWindow, "window"},
          {PercentValue, ""}}},
        {"turn off channel 3", ChannelSetting, {{ActionWord, "off"}, {ChannelNumber, "3"}}},
        {"show key frames", ShowKeyFrames, {{ActionWord, "show"}}},
        {"keyframes", ShowKeyFrames, {{ActionWord, ""}}},
        // The first rule by number wins and each token takes its first match.
        {"show counting points and hide tracks", ShowCountingPoints, {{ActionWord, "show"}}},
        {"show trace cuts", TraceCuts, {{ActionWord, "show"}, {CutOption, "trace cuts"}}},
        {"enable connected component tracing colors", TraceCuts,
         {{ActionWord, "enable"}, {CutOption, "connected component tracing colors"}}},
        {"hide traces", ShowTraces, {{ActionWord, "hide"}}},
        // 13 before 14 and 19.
        {"show surface cuts", MeshCuts, {{ActionWord, "show"}}},
        {"show surfaces.", ShowSurfaces, {{ActionWord, "show"}}},
        {"surfaces", ShowSurfaces, {{ActionWord, ""}}},
        {"toggle tracks", ShowTracks, {{ActionWord, "toggle"}}},
        {"delete the cut planes", ResetCutPlanes, {}},
        {"close the project", ExitProject, {}},
        // Rule 14 needs "surfaces" with its s.
        {"surface render mode", SetRenderMode, {{SwitchWord, ""}, {RenderModeName, "surface"}}},
        {"use maximum projection", SetRenderMode, {{SwitchWord, "use"}, {RenderModeName, "maximum projection"}}},
        {"reset the room", ResetRoom, {}},
        {"hide the room", ShowRoom, {{ActionWord, "hide"}}},
        {"turn on voxel interpolation", VoxelInterpolation, {{ActionWord, "on"}}},
        {"show the 3d scale bar", ShowScaleBar, {{ActionWord, "show"}}},
        {"show me the commands", ShowCommands, {}},
        {"show all", ShowCommands, {}},
        {"what can i say", ShowCommands, {}},
        {"celebrate", ThrowConfetti, {}},
        {"toggle the podium", ShowPodium, {{ActionWord, "toggle"}}},
        {"color blind on", ColorBlindMode, {{ActionWord, "on"}}},
        // Not recognised: other words, upper case (every pattern is lower-case), nothing at all.
        {"hello there", NoCommand, {}},
        {"SHOW LABELS", NoCommand, {}},
        {"", NoCommand, {}},
    };
    for (const Case& c : cases)
    {
        // Names the sentence in each failure, as all rows share the same two expectations.
        SCOPED_TRACE(c.sentence);
        const auto [command, tokens] = Parse(c.sentence);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(tokens, c.tokens);
    }
}

// Pins the size of the grammar and the order of the groups; a new rule or handler group has to
// change the numbers here.
TEST_F(VoiceGrammarTest, TheGroupsRegisterTwentySevenRulesAndSubscribeInOrder)
{
    EXPECT_EQ(Manager().GetRuleCount(), 27u);
    const std::vector<VoiceCommandHandler*>& handlers = Manager().GetHandlers();
    // Fatal, because the next lines index the first three handlers.
    ASSERT_EQ(handlers.size(), 3u);
    // dynamic_cast yields null for a handler of another type, so these three checks fix the order
    // visualization, project, environment.
    EXPECT_NE(dynamic_cast<VisualizationVoiceCommandHandler*>(handlers[0]), nullptr);
    EXPECT_NE(dynamic_cast<ProjectVoiceCommandHandler*>(handlers[1]), nullptr);
    EXPECT_NE(dynamic_cast<EnvironmentVoiceCommandHandler*>(handlers[2]), nullptr);
    // The channel is asked for each handler's mask, which shows that registering a group also
    // subscribed it to voice-command events.
    auto* channel = m_core->GetEventManager()->GetChannel<VoiceCommandEvent>();
    for (VoiceCommandHandler* handler : handlers)
        EXPECT_EQ(channel->GetMask(handler), k_voiceEventMask);
    // The recorder and the three groups.
    EXPECT_EQ(channel->GetListenerCount(), 4u);
}

TEST_F(VoiceGrammarTest, ARecognisedSentenceIsPublishedOnceAndRecordedAsHandedIn)
{
    // The blanks around the word don't keep it from matching, yet they stay in the event's
    // argument 0 and in the list of recognised sentences.
    Say(" celebrate ");
    ASSERT_EQ(m_recorder->events.size(), 1u);
    EXPECT_EQ(m_recorder->events[0].command, ThrowConfetti);
    EXPECT_EQ(m_recorder->events[0].arguments, (Tokens{{0, " celebrate "}}));
    Say("hide the room");
    // The recorder collects over the whole test, so the second sentence raises the count from 1 to
    // 2; a sentence published twice would make it 3.
    ASSERT_EQ(m_recorder->events.size(), 2u);
    EXPECT_EQ(m_recorder->events[1].arguments, (Tokens{{0, "hide the room"}, {ActionWord, "hide"}}));
    // Oldest first, and untrimmed, unlike the unrecognised list, which holds trimmed sentences.
    EXPECT_EQ(Manager().GetRecognisedSentences(), (std::vector<std::string>{" celebrate ", "hide the room"}));
    EXPECT_TRUE(Manager().GetUnrecognisedSentences().empty());
}

TEST_F(VoiceGrammarTest, AnUnknownSentenceIsAnsweredTrimmedAndWarnedUntrimmed)
{
    struct Case
    {
        const char* sentence;
        // What the answer quotes and the unrecognised list stores; the log warning carries the
        // sentence as it came.
        const char* trimmed;
    };
    // Blanks and a tab at the ends, nothing at all, and a sentence that fails only by its case.
    // The empty one is still answered, with empty quotes, and still listed.
    const Case cases[] = {{"  hello there \t", "hello there"}, {"", ""}, {"SHOW LABELS", "SHOW LABELS"}};
    std::vector<std::string> unrecognised;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sentence);
        // Made anew for each row, so a warning left by an earlier sentence can't satisfy the
        // search.
        TestSupport::LogCapture log;
        // Say clears the notices first and returns only this sentence's answers; it also checks
        // that each is a locale text shown for 5000 ms.
        const std::vector<std::string> shown = Say(c.sentence);
        unrecognised.push_back(c.trimmed);
        // U+2019, the typographic apostrophe, as UTF-8.
        EXPECT_EQ(shown, (std::vector<std::string>{std::string("I didn\xE2\x80\x99t catch that. I heard: \"") +
                                                   c.trimmed + "\""}));
        // The line break directly after the sentence proves that trailing blanks were kept: the
        // first row must be logged as "  hello there \t" and then the break.
        EXPECT_NE(log.Text().find(std::string("Unknown voice command: ") + c.sentence + "\n"), std::string::npos)
            << log.Text();
        EXPECT_NE(log.Text().find("File:"), std::string::npos);
    }
    // Unknown sentences reach no listener; they lead to the answer, the warning and the list entry
    // only.
    EXPECT_TRUE(m_recorder->events.empty());
    EXPECT_EQ(Manager().GetUnrecognisedSentences(), unrecognised);
    EXPECT_TRUE(Manager().GetRecognisedSentences().empty());
}

TEST_F(VoiceGrammarTest, RegisteringReplacesARuleAndRefusesBadOnes)
{
    TestSupport::LogCapture log;
    // An unknown token and a pattern that does not compile leave the grammar as it was.
    Manager().RegisterCommand(40, "anything", {15});
    // The open parenthesis makes the pattern invalid, while its token is a known one, so the
    // pattern alone is the reason for the refusal.
    Manager().RegisterCommand(41, "(unclosed", {ActionWord});
    EXPECT_EQ(Manager().GetRuleCount(), 27u);
    EXPECT_NE(log.Text().find("unknown token 15"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("does not compile"), std::string::npos) << log.Text();
    // A rule registered again under its number replaces pattern and tokens.
    Manager().RegisterCommand(ToggleSetting, "never said", {});
    // The old pattern is gone, and no later rule picks the sentence up.
    EXPECT_EQ(Parse("show labels").first, NoCommand);
    // The empty map shows that the old tokens went with the old pattern: ActionWord and
    // SettingName are no longer filled in, not even with empty words.
    EXPECT_EQ(Parse("never said"), (std::pair<int, Tokens>{ToggleSetting, {}}));
}
}  // namespace

namespace
{
TEST_F(VoiceGrammarTest, AnswersAreWrappedTo1200PointsInHeading1At72DotsPerInch)
{
    // The engine is a single shared instance, so it is set up here and released at the end of the
    // test.
    TextEngine* engine = TextEngine::GetInstance();
    ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
    engine->AddStyle("Regular", 12, 0, 0);
    engine->AddStyle("Heading1", 40, 0, 0);
    // Deliberately not 72, so that the check after Say can tell that answering changed it.
    engine->SetDPI(96, 96);
    std::string sentence;
    // Sixty times six characters plus "there" makes 365, long enough that the answer has to be
    // broken.
    for (int word = 0; word < 60; ++word)
        sentence += "hello ";
    sentence += "there";
    const std::string answer = "I didn\xE2\x80\x99t catch that. I heard: \"" + sentence + "\"";
    const std::vector<std::string> shown = Say(sentence);
    EXPECT_EQ(engine->GetDPI(), glm::ivec2(72, 72));
    // Computed after Say, so that the expected text is wrapped at the resolution the answer left
    // set.
    const std::string expected = engine->GetWordWrappedString(answer, 1200, engine->GetStyleIndex("Heading1"));
    // Guards the test itself: without a break marker the comparison would also pass for an answer
    // that was never wrapped.
    EXPECT_NE(expected.find("<n>"), std::string::npos);
    // The smaller style must break elsewhere, or the final comparison couldn't tell which style
    // was used.
    EXPECT_NE(expected, engine->GetWordWrappedString(answer, 1200, engine->GetStyleIndex("Regular")));
    EXPECT_EQ(shown, (std::vector<std::string>{expected}));
    engine->Release();
}
}  // namespace
