// The exercise library's form of each exercise: what each type writes, what it refuses, and the snapshot in it.

#include <json/json.h>

#include <gtest/gtest.h>

#include "ExerciseFixtures.h"
#include "Media/LearningModules/LearningModule.h"
#include "Framework/Base64.h"
#include "Framework/QVJson.h"

namespace
{
using namespace ExerciseRecords;

// Uses EXPECT, not ASSERT, because a fatal assertion can only stand in a function returning void.
// After a parse failure the test is marked failed but still goes on with whatever value was
// filled.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::string error;
    EXPECT_TRUE(QV::ParseJson(text, value, &error)) << error << "\n" << text;
    return value;
}

// The JSON library keeps members sorted by name, so expected lists compared with this must be
// alphabetical, whatever order the record wrote them in.
std::vector<std::string> Keys(const Json::Value& object)
{
    return object.getMemberNames();
}

// A fresh record of `type` loaded from `text`: null when it refuses the text.
std::shared_ptr<ExerciseRecord> Loaded(int32_t type, const std::string& text)
{
    // Only a refusal (false) becomes null. An exception from LoadFromJson passes through to the
    // test, which keeps "refused" and "malformed" apart.
    auto exercise = ExerciseRecord::Make(type);
    return exercise->LoadFromJson(Parse(text)) ? exercise : nullptr;
}

// The text form expected in "worldState": the fixture scene serialised, then Base64 encoded. The
// fixture's mesh and label records hold the same scene, so their output can be compared with this
// directly.
std::string Snapshot64()
{
    const std::vector<char> bytes = ExerciseFixtures::SnapshotBytes(ExerciseFixtures::Snapshot());
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
}

} // namespace

// Each type writes exactly its members, and what it wrote loads into a fresh record that writes the same again.
TEST(ExerciseJsonTest, EveryTypeWritesItsMembersAndReadsThemBack)
{
    // Element i lists the members of type i, in step with OneOfEachType. The explanation and the
    // points appear in none of the lists, because the library form does not carry them.
    const std::vector<std::vector<std::string>> keys = {
        {"events", "version"},
        {"answer", "options", "prompt", "type", "version"},
        {"buttons", "prompt", "version"},
        {"prompt", "version"},
        {"mesh", "project", "prompt", "version", "worldState"},
        {"prompt", "tool1", "tool2", "version"},
        {"labels", "project", "prompt", "version", "worldState"},
        {"prompt", "version"},
        {"options", "prompt", "version"},
    };
    const auto filled = ExerciseFixtures::OneOfEachType();
    for (size_t type = 0; type < filled.size(); ++type)
    {
        SCOPED_TRACE(filled[type].what);
        const Json::Value written = filled[type].exercise->GetAsJson();
        EXPECT_EQ(Keys(written), keys[type]);
        // Goes through real text instead of handing the JSON value over, so numbers and strings
        // must also survive being printed and parsed.
        const auto read = Loaded(int32_t(type), Json::StyledWriter().write(written));
        ASSERT_TRUE(read);
        // Compares the JSON of both records, not the records themselves: the explanation and
        // points set in the fixture are not written, so the read record lacks them.
        EXPECT_EQ(read->GetAsJson(), written);
    }
}

TEST(ExerciseJsonTest, WrittenValuesOfEachType)
{
    const auto filled = ExerciseFixtures::OneOfEachType();
    // Works because the fixture list is in type order; the enumerator is used directly as the
    // index.
    const auto json = [&filled](Types type) { return filled[type].exercise->GetAsJson(); };
    EXPECT_EQ(json(MenuExercise)["events"][0], Parse(R"({"action": "open", "argument": "file", "checked": "true",
                                                         "pressed": "", "prompt": "Open a file"})"));
    // "type" is the question type as a number: MultipleAnswer is written as 2.
    EXPECT_EQ(json(MultipleChoiceExercise), Parse(R"({"version": 2, "prompt": "Which lobe?", "type": 2,
        "options": ["frontal", "parietal", "occipital"], "answer": "frontal"})"));
    // Each button is reduced to its number: the fixture's {1, 0, false} and {1, 4, false} become 0
    // and 4, and the version and touched flag are dropped.
    EXPECT_EQ(json(ControllerExercise), Parse(R"({"version": 1, "prompt": "Press these", "buttons": [0, 4]})"));
    EXPECT_EQ(json(ToolSelectionExercise), Parse(R"({"version": 1, "prompt": "Pick up the tools",
        "tool1": "CutplaneTool", "tool2": "transformTool"})"));
    EXPECT_EQ(json(SurveyExercise), Parse(R"({"version": 1, "prompt": "How was it?", "options": ["good", "bad"]})"));
    EXPECT_EQ(json(MeshSelectionExercise)["worldState"].asString(), Snapshot64());
    const Json::Value labels = json(LabelDraggingExercise)["labels"];
    // The third label has no position, so its "pos", "size" and "pos2" are written as null and not
    // left out. Whole numbers are spelled 1.0 here because the JSON library treats an integer and
    // a real as different values when comparing.
    EXPECT_EQ(labels, Parse(R"([
        {"label": "cortex", "pos": {"x": 0.25, "y": 0.5, "z": 0.75}, "size": 1.0, "pos2": {"x": 0.25, "y": 0.5, "z": 1.0}},
        {"label": "cerebellum", "pos": {"x": -1.0, "y": 2.0, "z": -3.0}, "size": 0.5,
         "pos2": {"x": -1.0, "y": 2.0, "z": -3.0}},
        {"label": "distractor", "pos": null, "size": null, "pos2": null}])"));
}

// A required member that is absent, null, or an empty list or object refuses the whole object; an empty text is a
// value. Members that are not required may be absent.
TEST(ExerciseJsonTest, RequiredMembersMustHoldSomething)
{
    struct Case
    {
        Types type;
        const char* json;
        bool loads;
    };
    // Pairs of rows mark the border between empty and missing: for the multiple choice, an answer
    // of "" loads but null does not. For the menu, events of [] and {} are both refused. The last
    // two rows give a root that is no object, which must be refused without an exception.
    const std::vector<Case> cases = {
        {MenuExercise, R"({"version": 1, "events": [{"action": "a"}]})", true},
        {MenuExercise, R"({"version": 1, "events": []})", false},
        {MenuExercise, R"({"version": 1, "events": {}})", false},
        {MenuExercise, R"({"events": [{"action": "a"}]})", false},
        {MultipleChoiceExercise, R"({"version": 2, "options": ["a"], "answer": ""})", true},
        {MultipleChoiceExercise, R"({"version": 2, "options": ["a"], "answer": null})", false},
        {MultipleChoiceExercise, R"({"version": 2, "options": [], "answer": "a"})", false},
        {MultipleChoiceExercise, R"({"version": null, "options": ["a"], "answer": "a"})", false},
        {ControllerExercise, R"({"version": 1, "buttons": [2]})", true},
        {ControllerExercise, R"({"version": 1, "buttons": []})", false},
        {ControllerExercise, R"({"version": 1})", false},
        {PromptExercise, R"({"version": 1, "prompt": ""})", true},
        {PromptExercise, R"({"version": 1})", false},
        {VoiceExercise, R"({"version": 1, "prompt": null})", false},
        {VoiceExercise, R"({"version": 1, "prompt": "Say it"})", true},
        {MeshSelectionExercise, R"({"version": 2, "mesh": ""})", true},
        {MeshSelectionExercise, R"({"version": 2, "mesh": null})", false},
        {MeshSelectionExercise, R"({"version": 2})", false},
        {MeshSelectionExercise, R"({"mesh": "liver"})", false},
        {ToolSelectionExercise, R"({"version": 1, "prompt": "p", "tool1": "CutplaneTool", "tool2": ""})", true},
        {ToolSelectionExercise, R"({"version": 1, "prompt": "p", "tool1": "CutplaneTool"})", false},
        {ToolSelectionExercise, R"({"version": 1, "prompt": "p", "tool1": null, "tool2": ""})", false},
        {ToolSelectionExercise, R"({"version": 1, "tool1": "a", "tool2": "b"})", false},
        {LabelDraggingExercise, R"({"version": 2, "labels": [{"label": "a", "pos": {"x": 1, "y": 2, "z": 3}}]})", true},
        {LabelDraggingExercise, R"({"version": 2, "labels": []})", false},
        {LabelDraggingExercise, R"({"labels": [{"label": "a"}]})", false},
        {SurveyExercise, R"({"version": 1, "options": ["yes"]})", true},
        {SurveyExercise, R"({"version": 1, "options": []})", false},
        {SurveyExercise, R"({"version": 1, "prompt": "q"})", false},
        {PromptExercise, R"([1, 2])", false},
        {PromptExercise, R"("text")", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Loaded(c.type, c.json) != nullptr, c.loads) << ExerciseTypeNames()[c.type] << " " << c.json;
}

// Types whose stored lists end up empty write no member for them, so they cannot be read back.
TEST(ExerciseJsonTest, EmptyListsAreNotWrittenAndDoNotReadBack)
{
    // These four types each need a non-empty list to load, and a fresh record has none.
    for (Types type : {MenuExercise, MultipleChoiceExercise, ControllerExercise, SurveyExercise})
    {
        const auto fresh = ExerciseRecord::Make(type);
        const Json::Value written = fresh->GetAsJson();
        // The counts are the full member lists less the empty list: the menu keeps only "version"
        // (1), the multiple choice keeps "answer", "prompt", "type" and "version" (4), and the
        // controller and survey keep "prompt" and "version" (2).
        EXPECT_EQ(written.size(), type == MenuExercise ? 1u : type == MultipleChoiceExercise ? 4u : 2u)
            << ExerciseTypeNames()[type];
        EXPECT_FALSE(ExerciseRecord::Make(type)->LoadFromJson(written)) << ExerciseTypeNames()[type];
    }
}

TEST(ExerciseJsonTest, ReadDefaultsOfEachType)
{
    // The library form gives only the button number, so the loader must supply the button's
    // version (1) and an untouched state itself.
    const auto controller = Loaded(ControllerExercise, R"({"version": 1, "buttons": [2]})");
    ASSERT_TRUE(controller);
    const auto& buttons = std::get<Controller>(controller->record).buttons;
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].version, 1);
    EXPECT_EQ(buttons[0].button, 2);
    EXPECT_FALSE(buttons[0].isTouched);

    // Neither "type" nor "prompt" is given: the question type falls back to TrueFalse and the
    // prompt to an empty text.
    const auto choice = Loaded(MultipleChoiceExercise, R"({"version": 2, "options": ["a", "b"], "answer": "b"})");
    ASSERT_TRUE(choice);
    EXPECT_EQ(std::get<MultipleChoice>(choice->record).questionType, MultipleChoice::TrueFalse);
    EXPECT_EQ(std::get<MultipleChoice>(choice->record).prompt, "");

    const auto menu = Loaded(MenuExercise, R"({"version": 1, "events": [{"action": "a", "prompt": "p"}]})");
    ASSERT_TRUE(menu);
    // The at() call throws on an empty list, so a loader that loses the event fails the test
    // instead of reading past the end.
    const MenuEvent& step = std::get<Menu>(menu->record).events.at(0);
    EXPECT_EQ(step.action, "a");
    EXPECT_EQ(step.argument, "");
    EXPECT_EQ(step.prompt, "p");

    // The points the library form does not carry are the types' own.
    EXPECT_EQ(std::get<Prompt>(Loaded(PromptExercise, R"({"version": 1, "prompt": "p"})")->record).possiblePoints, 0);
    // The voice exercise is worth 1 point after loading, where the prompt and survey exercises are
    // worth 0.
    EXPECT_EQ(std::get<Voice>(Loaded(VoiceExercise, R"({"version": 1, "prompt": "p"})")->record).possiblePoints, 1);
    EXPECT_EQ(std::get<Survey>(Loaded(SurveyExercise, R"({"version": 1, "options": ["y"]})")->record).possiblePoints,
              0);
}

// Objects with a position are the targets, in order, the others distractors behind them; a target without a
// second position, or a version before second positions, anchors its line at the label.
TEST(ExerciseJsonTest, LabelsSplitIntoTargetsAndDistractors)
{
    // The distractor comes first in the text on purpose of order: loading must move "extra" behind
    // "a" and "b". The snapshot is spliced in between two raw strings, which needs no escaping
    // because Base64 has no quotes or backslashes.
    const auto exercise = Loaded(LabelDraggingExercise, R"({"version": 4, "prompt": "Place", "project": "Brain",
        "worldState": ")" + Snapshot64() + R"(", "labels": [
        {"label": "extra", "pos": null, "size": null, "pos2": null},
        {"label": "a", "pos": {"x": 1, "y": 2, "z": 3}, "size": 0.5},
        {"label": "b", "pos": {"x": 4, "y": 5, "z": 6}, "size": 1, "pos2": {"x": 7, "y": 8, "z": 9}}]})");
    ASSERT_TRUE(exercise);
    const auto& l = std::get<LabelDragging>(exercise->record);
    EXPECT_EQ(l.labelTexts, (std::vector<std::string>{"a", "b", "extra"}));
    EXPECT_EQ(l.labelPositions, (std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}));
    // "a" has no "pos2", so its own position (1, 2, 3) serves as its anchor; "b" keeps the given
    // (7, 8, 9). Both lists therefore stay as long as the list of targets.
    EXPECT_EQ(l.secondLabelPositions, (std::vector<glm::vec3>{{1, 2, 3}, {7, 8, 9}}));
    EXPECT_EQ(l.labelPositionSizes, (std::vector<float>{0.5f, 1.0f}));
    // One point per target: two here, and one in the older record below. Distractors do not count.
    EXPECT_EQ(l.possiblePoints, 2);
    EXPECT_EQ(l.projectName, "Brain");
    EXPECT_EQ(ExerciseFixtures::SnapshotBytes(l.worldState), ExerciseFixtures::SnapshotBytes(ExerciseFixtures::Snapshot()));

    // Version 3 has a snapshot but no second positions, so the "pos2" given for "a" must be
    // ignored. "b" leaves out "pos" altogether, which makes it a distractor just as a null does.
    const auto older = Loaded(LabelDraggingExercise, R"({"version": 3, "worldState": ")" + Snapshot64() + R"(",
        "labels": [{"label": "a", "pos": {"x": 1, "y": 2, "z": 3}, "size": 1, "pos2": {"x": 7, "y": 8, "z": 9}},
                   {"label": "b"}]})");
    ASSERT_TRUE(older);
    const auto& o = std::get<LabelDragging>(older->record);
    EXPECT_EQ(o.possiblePoints, 1);
    EXPECT_EQ(o.secondLabelPositions, o.labelPositions);
    // Writing follows the record's version, so a version 3 record does not gain a "pos2" by being
    // loaded and saved.
    EXPECT_FALSE(older->GetAsJson()["labels"][0].isMember("pos2"));
}

// A snapshot version without its snapshot reads as the version before snapshots and writes as that.
TEST(ExerciseJsonTest, ASnapshotVersionWithoutItsSnapshotFallsBack)
{
    // Three ways for the snapshot to be missing: an empty text, null, and no member at all. Each
    // piece is put in just before the closing brace.
    for (const char* snapshot : {R"(, "worldState": "")", R"(, "worldState": null)", ""})
    {
        const auto labels = Loaded(LabelDraggingExercise,
                                   std::string(R"({"version": 3, "labels": [{"label": "a", "pos": {"x": 1, "y": 2, "z": 3}}])") +
                                       snapshot + "}");
        ASSERT_TRUE(labels) << snapshot;
        // The version itself is lowered from 3 to 2, so a later write does not claim a snapshot
        // that the record lacks.
        EXPECT_EQ(std::get<LabelDragging>(labels->record).version, 2);
        EXPECT_FALSE(labels->GetAsJson().isMember("worldState"));
        const auto mesh = Loaded(MeshSelectionExercise, std::string(R"({"version": 3, "mesh": "liver")") + snapshot + "}");
        ASSERT_TRUE(mesh) << snapshot;
        EXPECT_EQ(std::get<MeshSelection>(mesh->record).version, 2);
        EXPECT_FALSE(mesh->GetAsJson().isMember("worldState"));
    }
}

// The snapshot survives its text form whole; a text that decodes to a cut record is an error, not a snapshot.
TEST(ExerciseJsonTest, SnapshotsSurviveTheTextForm)
{
    // Copies the shared pointer out of a temporary list; the copy keeps the record alive after the
    // list is gone.
    const auto exercise = ExerciseFixtures::OneOfEachType()[MeshSelectionExercise].exercise;
    const auto read = ExerciseRecord::Make(MeshSelectionExercise);
    ASSERT_TRUE(read->LoadFromJson(Parse(Json::StyledWriter().write(exercise->GetAsJson()))));
    const WorldStatePlus& snapshot = std::get<MeshSelection>(read->record).worldState;
    EXPECT_EQ(snapshot.fileOffset, 77u);
    EXPECT_EQ(snapshot.state.GetOpenedProject(), "Brain");
    ASSERT_EQ(snapshot.drawingNodes.size(), 2u);
    // The byte comparison covers what the single checks above do not, such as each node's
    // position, colour and size.
    EXPECT_EQ(ExerciseFixtures::SnapshotBytes(snapshot), ExerciseFixtures::SnapshotBytes(ExerciseFixtures::Snapshot()));

    const std::string whole = Snapshot64();
    // Half of a real snapshot, a well-formed text too short to be one, and a text with characters
    // outside the Base64 alphabet. Unlike an empty "worldState", which falls back to version 2,
    // these must throw.
    for (const std::string& cut : {whole.substr(0, whole.size() / 2), std::string("AAAA"), std::string("not base64")})
    {
        const auto victim = ExerciseRecord::Make(MeshSelectionExercise);
        EXPECT_THROW(victim->LoadFromJson(Parse(R"({"version": 3, "mesh": "m", "worldState": ")" + cut + "\"}")),
                     std::exception)
            << cut;
    }
}

// A member of the wrong kind is the JSON library's error, which the caller sees.
TEST(ExerciseJsonTest, MembersOfTheWrongKindThrow)
{
    // One wrong kind at each depth: a text as the version, an object as an option, an array as a
    // position, and a text as a button number.
    for (const auto& [type, text] : std::vector<std::pair<Types, const char*>>{
             {PromptExercise, R"({"version": "one", "prompt": "p"})"},
             {MultipleChoiceExercise, R"({"version": 2, "options": [{"a": 1}], "answer": "a"})"},
             {LabelDraggingExercise, R"({"version": 2, "labels": [{"label": "a", "pos": [1, 2, 3]}]})"},
             {ControllerExercise, R"({"version": 1, "buttons": ["grip"]})"}})
    {
        // An absent or null required member makes LoadFromJson return false, but a wrong kind
        // throws, so callers have to handle both. Naming std::exception also accepts the types
        // derived from it.
        EXPECT_THROW(ExerciseRecord::Make(type)->LoadFromJson(Parse(text)), std::exception) << text;
    }
}
