#pragma once

// The score record of an exercise and the parts of scoring and reporting that depend on nothing but the
// exercise's record and what the learner did: the cells a results report (comma-separated) takes from it.
//
// Text cells are wrapped in double quotes; a quote inside the text is doubled, so that a learner's answer holding
// one cannot end its cell early (text without quotes gives the same bytes as plain wrapping). The cells written
// bare (the options of a multiple-choice question, the explanations of the types that are not wrapped) are quoted
// as RFC 4180 has it when they hold a comma, a quote or a line break, and are as they were otherwise. A text that
// a spreadsheet would take for a formula (one that starts with "=", "+", "-", "@", a tab or a carriage return)
// gets a "'" in front of it in either kind of cell, so that it is shown as text and never run.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Media/LearningModules/LearningModule.h"
#include "TsApi.h"

namespace ExerciseRecords
{

struct Results
{
    std::string explanation = "N/A";
    float elapsedTimeSeconds = 0.0f;
    int32_t earnedPoints = 0;
    int32_t possiblePoints = 1;
    std::string selectedAnswer = "N/A";
    std::string correctAnswer = "N/A";
};

// A label the learner put down: its text and where, in the project's object space.
struct PlacedLabel
{
    std::string text;
    glm::vec3 position{0.0f};
};

// `text` as one quoted report cell.
TS_API std::string QuotedCell(const std::string& text);
// `text` as one report cell, quoted only when it must be.
TS_API std::string CsvCell(const std::string& text);

// The results an exercise starts a run with: the cells that do not depend on the learner (the explanation, or
// the prompt without one; the possible points; the right answer of a multiple-choice or surface exercise).
TS_API Results InitialResults(const ExerciseRecord& exercise);

// A multiple-choice answer: the points when `chosen` is the answer byte for byte, else none; the chosen text as
// the selected answer.
TS_API void ScoreMultipleChoice(const MultipleChoice& exercise, const std::string& chosen, Results& results);
// The text of the target nearest to `point` (object space) among those nearer than 1.0, the first of equally near
// ones; "" when none is that near.
TS_API std::string TargetLabelAt(const LabelDragging& exercise, const glm::vec3& point);
// One point for every placed label whose text is that of the target at its place.
TS_API int32_t LabelDraggingScore(const LabelDragging& exercise, const std::vector<PlacedLabel>& placed);

// The opening line of a type's section of the detailed report ("" for a type without one).
TS_API std::string DetailedResultsHeader(int32_t type);
// The rows of a multiple-choice exercise reported as question `number`: the options one per row, beside the
// chosen and right answers on the first.
TS_API std::string MultipleChoiceDetailedResults(const MultipleChoice& exercise, const Results& results,
                                                 const std::string& chosen, int number);
// The rows of a label-dragging exercise: one per target, its text beside the text placed there.
TS_API std::string LabelDraggingDetailedResults(const LabelDragging& exercise, const Results& results,
                                                const std::vector<PlacedLabel>& placed, int number);

} // namespace ExerciseRecords
