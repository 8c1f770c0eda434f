// Scores and report cells that follow from an exercise's record and what the learner did.

#include <gtest/gtest.h>

#include "ExerciseFixtures.h"
#include "Media/LearningModules/ExerciseResults.h"

namespace
{
using namespace ExerciseRecords;

// The targets lie at least 10 apart, so a label within the 1.0 reach of one can't be near another.
// The distractor is a fourth text without a position, so labelTexts may be longer than
// labelPositions.
LabelDragging ThreeTargets(bool withDistractor)
{
    LabelDragging l;
    l.labelTexts = {"cortex", "stem", "cerebellum"};
    if (withDistractor)
        l.labelTexts.push_back("spleen");
    l.labelPositions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    l.labelPositionSizes = {1, 1, 1};
    l.secondLabelPositions = l.labelPositions;
    l.possiblePoints = 3;
    return l;
}

} // namespace

TEST(ExerciseResultsTest, AFreshRecordAndTheCellsEachTypeStartsWith)
{
    const Results fresh;
    EXPECT_EQ(fresh.explanation, "N/A");
    EXPECT_EQ(fresh.selectedAnswer, "N/A");
    EXPECT_EQ(fresh.correctAnswer, "N/A");
    EXPECT_EQ(fresh.elapsedTimeSeconds, 0.0f);
    EXPECT_EQ(fresh.earnedPoints, 0);
    EXPECT_EQ(fresh.possiblePoints, 1);

    struct Expected
    {
        const char* explanation;
        int32_t possiblePoints;
        const char* correctAnswer;
    };
    // Rows follow the numbering of the exercise types, because the loop below uses one index for
    // this table and for the fixture's records. A new type needs a row here at its own number, or
    // the lookup runs past the end. Three rows (0, 5 and 8) expect bare text and the others expect
    // quotes.
    const std::vector<Expected> expected = {
        {"menu why", 3, "N/A"},
        {"\"the frontal one\"", 4, "\"frontal\""},
        {"\"buttons\"", 100, "N/A"},
        {"\"just look\"", 0, "N/A"},
        {"\"the big one\"", 5, "\"liver\""},
        {"Pick up the tools", 1, "N/A"},
        {"\"labels\"", 2, "N/A"},
        {"\"spoken\"", 6, "N/A"},
        {"opinion", 7, "N/A"},
    };
    const auto filled = ExerciseFixtures::OneOfEachType();
    for (size_t type = 0; type < filled.size(); ++type)
    {
        // The checks are the same lines for each type, so the trace tells which record failed.
        SCOPED_TRACE(filled[type].what);
        const Results results = InitialResults(*filled[type].exercise);
        EXPECT_EQ(results.explanation, expected[type].explanation);
        EXPECT_EQ(results.possiblePoints, expected[type].possiblePoints);
        EXPECT_EQ(results.correctAnswer, expected[type].correctAnswer);
        EXPECT_EQ(results.selectedAnswer, "N/A");
    }

    // Without an explanation the prompt stands in, except for a controller exercise, whose prompt is rebuilt.
    MultipleChoice choice;
    choice.prompt = "Capital?";
    EXPECT_EQ(InitialResults(ExerciseRecord{choice}).explanation, "\"Capital?\"");
    // This controller has no buttons, so the rebuilt prompt is empty and the cell is just its two
    // quotes; the text "ignored" must not show up.
    Controller controller;
    controller.prompt = "ignored";
    EXPECT_EQ(InitialResults(ExerciseRecord{controller}).explanation, "\"\"");
    Survey survey;
    survey.prompt = "Rate it";
    EXPECT_EQ(InitialResults(ExerciseRecord{survey}).explanation, "Rate it");
}

TEST(ExerciseResultsTest, QuotesInsideACellAreDoubled)
{
    EXPECT_EQ(QuotedCell("Paris"), "\"Paris\"");
    EXPECT_EQ(QuotedCell(""), "\"\"");
    EXPECT_EQ(QuotedCell("say \"hi\", then go"), "\"say \"\"hi\"\", then go\"");
}

// A cell that holds a comma, a quote or a line break is quoted (RFC 4180), so that it cannot shift the cells after
// it; one that a spreadsheet would run as a formula gets a "'" in front. Ordinary text stays as it was.
TEST(ExerciseResultsTest, CellsThatWouldShiftOrRunAreQuotedOrPrefixed)
{
    // `bare` is what CsvCell gives and `quoted` what QuotedCell gives. They agree wherever the
    // text needs quotes anyway. "a=b-c" shows that an operator counts only as the first character,
    // while "-5" and the phone number show that this first character decides alone, formula or
    // not. In the last row the "'" goes inside the quotes, and the inner quotes are doubled.
    const struct
    {
        const char* text;
        const char* bare;
        const char* quoted;
    } cases[] = {
        {"Paris", "Paris", "\"Paris\""},
        {"", "", "\"\""},
        {"a=b-c", "a=b-c", "\"a=b-c\""},
        {"Paris, France", "\"Paris, France\"", "\"Paris, France\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\"", "\"cr\rhere\""},
        {"=1+1", "'=1+1", "\"'=1+1\""},
        {"+49 30 1234", "'+49 30 1234", "\"'+49 30 1234\""},
        {"-5", "'-5", "\"'-5\""},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
        {"\t=1", "'\t=1", "\"'\t=1\""},
        {"=HYPERLINK(\"http://x.test\",\"y\")", "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"y\"\")\"",
         "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"y\"\")\""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CsvCell(c.text), c.bare) << c.text;
        EXPECT_EQ(QuotedCell(c.text), c.quoted) << c.text;
    }

    // The explanations that are written bare follow the same rule.
    Survey survey;
    survey.prompt = "Rate it, 1 to 5";
    EXPECT_EQ(InitialResults(ExerciseRecord{survey}).explanation, "\"Rate it, 1 to 5\"");
    ToolSelection tools;
    // No comma, double quote or line break occurs here, so the cell gets the "'" in front but no
    // quotes around it.
    tools.prompt = "=cmd|' /C calc'!A0";
    EXPECT_EQ(InitialResults(ExerciseRecord{tools}).explanation, "'=cmd|' /C calc'!A0");
}

TEST(ExerciseResultsTest, AMultipleChoiceAnswerScoresWhenItMatchesExactly)
{
    MultipleChoice choice;
    choice.options = {"Paris", "Rome"};
    choice.answer = "Paris";
    choice.possiblePoints = 2;
    Results results;
    ScoreMultipleChoice(choice, "Paris", results);
    EXPECT_EQ(results.earnedPoints, 2);
    EXPECT_EQ(results.selectedAnswer, "\"Paris\"");
    // The same Results object is scored again, so a wrong answer has to set the points back to 0
    // and not just leave the earlier 2. The comparison is case-sensitive.
    ScoreMultipleChoice(choice, "paris", results);
    EXPECT_EQ(results.earnedPoints, 0);
}

TEST(ExerciseResultsTest, MultipleChoiceRows)
{
    MultipleChoice choice;
    choice.prompt = "Which letter?";
    choice.options = {"A", "B", "C"};
    choice.answer = "B";
    Results results = InitialResults(ExerciseRecord{choice});
    ScoreMultipleChoice(choice, "B", results);
    EXPECT_EQ(DetailedResultsHeader(MultipleChoiceExercise),
              "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible Points,Options,Chosen "
              "Answer,Correct Answer");
    // The leading comma leaves the cell under the section title empty. The first option shares the
    // row with the chosen and the correct answer; each further option gets a row of its own, where
    // five commas bring it to the sixth column, Options.
    EXPECT_EQ(MultipleChoiceDetailedResults(choice, results, "B", 3), "\n,3,\"Which letter?\",1,1,A,B,B\n,,,,,B\n,,,,,C");
    choice.options.clear();
    // Without options there is still one row, with an empty option cell. The earned point comes
    // from `results`, which still holds the score for "B"; the chosen answer passed here is not
    // scored again.
    EXPECT_EQ(MultipleChoiceDetailedResults(choice, results, "", 1), "\n,1,\"Which letter?\",1,1,,,B");

    // Options with commas keep to their cell, and a formula is not one.
    choice.options = {"Paris, France", "=1+1", "Rome"};
    choice.answer = "=1+1";
    ScoreMultipleChoice(choice, "Paris, France", results);
    EXPECT_EQ(MultipleChoiceDetailedResults(choice, results, "Paris, France", 2),
              "\n,2,\"Which letter?\",0,1,\"Paris, France\",\"Paris, France\",'=1+1\n,,,,,'=1+1\n,,,,,Rome");
}

// Labels score at the nearest target closer than 1.0 (object space) that bears their text.
TEST(ExerciseResultsTest, LabelsScoreAtTheirTarget)
{
    const LabelDragging l = ThreeTargets(false);
    struct Case
    {
        const char* what;
        std::vector<PlacedLabel> placed;
        int32_t earned;
    };
    // The limit is strict: 0.5 away earns the point, exactly 1 away does not. The score counts
    // labels and not targets, so two "stem" labels near the same target, at distances 0 and 0.5,
    // earn 2.
    const std::vector<Case> cases = {
        {"half a unit away", {{"cortex", {0.5f, 0, 0}}}, 1},
        {"one and a half away", {{"cortex", {1.5f, 0, 0}}}, 0},
        {"exactly one away", {{"cortex", {0, 0, 1}}}, 0},
        {"the wrong text", {{"stem", {0, 0, 0}}}, 0},
        {"two of one text at its place", {{"stem", {10, 0, 0}}, {"stem", {10.5f, 0, 0}}}, 2},
        {"all three", {{"cortex", {0, 0, 0}}, {"stem", {10, 0, 0}}, {"cerebellum", {0, 10, 0}}}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelDraggingScore(l, c.placed), c.earned) << c.what;

    // Between two targets the nearer wins, and of equally near ones the first.
    LabelDragging close = l;
    // At x = 0.6 the distances are 0.6 to "cortex" and 0.4 to "stem", so "stem" wins. At 0.5 both
    // are equal and the earlier entry in the list stays. With no target in reach the result is an
    // empty string.
    close.labelPositions = {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}};
    EXPECT_EQ(TargetLabelAt(close, {0.6f, 0, 0}), "stem");
    EXPECT_EQ(TargetLabelAt(close, {0.5f, 0, 0}), "cortex");
    EXPECT_EQ(TargetLabelAt(close, {20, 0, 0}), "");
}

TEST(ExerciseResultsTest, LabelDraggingRows)
{
    EXPECT_EQ(DetailedResultsHeader(LabelDraggingExercise),
              "\nLabel Dragging Exercises,Question Number,Prompt,Earned Points,Possible Points,Correct Labels,Placed "
              "Labels");
    const std::vector<PlacedLabel> placed = {{"stem", {0.2f, 0, 0}}, {"stem", {10, 0, 0}}};
    LabelDragging l = ThreeTargets(false);
    l.prompt = "Place them";
    Results results = InitialResults(ExerciseRecord{l});
    // LabelDraggingScore returns the points and leaves storing them to the caller, whereas
    // ScoreMultipleChoice writes into the Results itself.
    results.earnedPoints = LabelDraggingScore(l, placed);
    // Each row pairs a target's own text with whatever label lies there, right or wrong. "stem" at
    // 0.2 is therefore listed beside "cortex" without scoring, the second "stem" earns the one
    // point, and "cerebellum" has an empty placed cell.
    EXPECT_EQ(LabelDraggingDetailedResults(l, results, placed, 7),
              "\n,7,\"Place them\",1,3,\"cortex\",\"stem\"\n,,,,,\"stem\",\"stem\"\n,,,,,\"cerebellum\",\"\"");
    const LabelDragging withDistractor = ThreeTargets(true);
    const std::string rows = LabelDraggingDetailedResults(withDistractor, results, placed, 7);
    // The distractor has no target, yet it takes a row: a line break and five commas, six
    // characters, with no text after them. That makes four rows for four label texts.
    EXPECT_EQ(rows.substr(rows.size() - 6), "\n,,,,,");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);

    // Just these two types have a section of detailed rows; an empty header stands for a type
    // without one.
    for (int32_t type = 0; type < NumberOfExerciseTypes; ++type)
    {
        if (type != MultipleChoiceExercise && type != LabelDraggingExercise)
        {
            EXPECT_EQ(DetailedResultsHeader(type), "") << ExerciseTypeNames()[type];
        }
    }
}
