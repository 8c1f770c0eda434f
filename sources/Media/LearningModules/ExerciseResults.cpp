/*
 * Builds the text cells and rows of a comma-separated results report and scores multiple-choice
 * and label-dragging answers. InitialResults fills a Results with cells that are already escaped,
 * the scoring functions work on raw texts, and the detailed-results functions join both into rows.
 * TargetLabelAt decides which target a placed label belongs to, for the score and the report
 * alike, so the two agree. Nothing is kept between calls.
 */
#include "Media/LearningModules/ExerciseResults.h"

#include <limits>
#include <string_view>

namespace ExerciseRecords
{
namespace
{
// Returns a reference to one of its arguments, so both must outlive the use of the result.
const std::string& OrPrompt(const std::string& explanation, const std::string& prompt)
{
    return explanation.empty() ? prompt : explanation;
}
} // namespace

namespace
{
// A spreadsheet that opens the report runs a cell starting with one of these as a formula.
bool LooksLikeFormula(const std::string& text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}
} // namespace

// The apostrophe goes inside the opening quote, and each inner quote is doubled: the text =1"2
// becomes "'=1""2".
std::string QuotedCell(const std::string& text)
{
    std::string cell = LooksLikeFormula(text) ? "\"'" : "\"";
    for (const char c : text)
    {
        if (c == '"')
            cell += '"';
        cell += c;
    }
    return cell + "\"";
}

// The quoted branch adds any apostrophe itself, so it is never added twice: a,b becomes "a,b" in
// quotes, -5 becomes '-5, and plain words pass through unchanged.
std::string CsvCell(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") != std::string::npos)
        return QuotedCell(text);
    return LooksLikeFormula(text) ? "'" + text : text;
}

Results InitialResults(const ExerciseRecord& exercise)
{
    Results results;
    // The branches are chosen at compile time, so each record type only needs the fields its own
    // branch reads. A type added to the variant lands in the last branch and must have
    // explanation, prompt and possiblePoints. Types that set no correctAnswer keep "N/A".
    std::visit(
        [&results](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Menu> || std::is_same_v<T, Survey>)
            {
                results.explanation = CsvCell(OrPrompt(r.explanation, r.prompt));
                results.possiblePoints = r.possiblePoints;
            }
            else if constexpr (std::is_same_v<T, ToolSelection>)
            {
                // No explanation is stored and the points keep the record's default.
                results.explanation = CsvCell(r.prompt);
            }
            else if constexpr (std::is_same_v<T, Controller>)
            {
                // The prompt is rebuilt from the buttons when the exercise starts, so it never stands in.
                results.explanation = QuotedCell(r.explanation);
                results.possiblePoints = r.possiblePoints;
            }
            else if constexpr (std::is_same_v<T, Prompt>)
            {
                results.explanation = QuotedCell(OrPrompt(r.explanation, r.prompt));
                results.possiblePoints = 0;
            }
            else
            {
                results.explanation = QuotedCell(OrPrompt(r.explanation, r.prompt));
                results.possiblePoints = r.possiblePoints;
                if constexpr (std::is_same_v<T, MultipleChoice>)
                    results.correctAnswer = QuotedCell(r.answer);
                if constexpr (std::is_same_v<T, MeshSelection>)
                    results.correctAnswer = QuotedCell(r.meshName);
            }
        },
        exercise.record);
    return results;
}

// Compares the raw texts; only the stored copy is escaped. Passing an already quoted cell as
// `chosen` would make a right answer fail.
void ScoreMultipleChoice(const MultipleChoice& exercise, const std::string& chosen, Results& results)
{
    results.selectedAnswer = QuotedCell(chosen);
    results.earnedPoints = chosen == exercise.answer ? exercise.possiblePoints : 0;
}

std::string TargetLabelAt(const LabelDragging& exercise, const glm::vec3& point)
{
    // Starting at 1.0 with a strict comparison makes the limit and the search one test: targets
    // 0.4 and 0.3 away give the second, while one exactly 1.0 away gives "".
    float best = 1.0f;
    std::string found;
    // Texts beyond the positions are distractors and cannot be hit: three texts and two positions
    // leave two targets. The minimum also keeps both indexes in range if the texts are the shorter
    // list.
    const size_t targets = std::min(exercise.labelPositions.size(), exercise.labelTexts.size());
    for (size_t i = 0; i < targets; ++i)
    {
        const float distance = glm::distance(exercise.labelPositions[i], point);
        if (distance < best)
        {
            best = distance;
            found = exercise.labelTexts[i];
        }
    }
    return found;
}

int32_t LabelDraggingScore(const LabelDragging& exercise, const std::vector<PlacedLabel>& placed)
{
    int32_t earned = 0;
    for (const PlacedLabel& label : placed)
    {
        if (label.text == TargetLabelAt(exercise, label.position))
            ++earned;
    }
    return earned;
}

std::string DetailedResultsHeader(int32_t type)
{
    if (type == MultipleChoiceExercise)
        return "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible Points,Options,"
               "Chosen Answer,Correct Answer";
    if (type == LabelDraggingExercise)
        return "\nLabel Dragging Exercises,Question Number,Prompt,Earned Points,Possible Points,Correct Labels,"
               "Placed Labels";
    return {};
}

namespace
{
// Begins with a line break and an empty cell, which sits under the section title, so the number
// falls under "Question Number". It ends with a comma, leaving the caller at the sixth column. The
// explanation is inserted as it is, because InitialResults already escaped it; escaping it again
// would double its quotes.
std::string RowHead(const Results& results, int number)
{
    return "\n," + std::to_string(number) + "," + results.explanation + "," + std::to_string(results.earnedPoints) +
           "," + std::to_string(results.possiblePoints) + ",";
}
} // namespace

std::string MultipleChoiceDetailedResults(const MultipleChoice& exercise, const Results& results,
                                          const std::string& chosen, int number)
{
    std::string rows = RowHead(results, number);
    // Without options an empty cell is written, so the chosen and right answers stay in their
    // columns.
    rows += CsvCell(exercise.options.empty() ? std::string() : exercise.options[0]) + "," + CsvCell(chosen) + "," +
            CsvCell(exercise.answer);
    // Option 0 is already on the first row. The five commas skip the five leading columns, so each
    // further option lands under "Options".
    for (size_t i = 1; i < exercise.options.size(); ++i)
        rows += "\n,,,,," + CsvCell(exercise.options[i]);
    return rows;
}

std::string LabelDraggingDetailedResults(const LabelDragging& exercise, const Results& results,
                                         const std::vector<PlacedLabel>& placed, int number)
{
    std::string rows = RowHead(results, number);
    const size_t targets = std::min(exercise.labelPositions.size(), exercise.labelTexts.size());
    for (size_t i = 0; i < targets; ++i)
    {
        const std::string& text = exercise.labelTexts[i];
        std::string placedText;
        // Looks for the first placed label whose nearest target carries this text, right or wrong:
        // "Lung" put at the target "Heart" gives the cells "Heart","Lung". If nothing was placed
        // there, the second cell is an empty quoted one.
        for (const PlacedLabel& label : placed)
        {
            if (TargetLabelAt(exercise, label.position) == text)
            {
                placedText = label.text;
                break;
            }
        }
        rows += QuotedCell(text) + "," + QuotedCell(placedText);
        // Distractors have no row; the separator after the last target shows they were offered.
        if (i + 1 < exercise.labelTexts.size())
            rows += "\n,,,,,";
    }
    return rows;
}

} // namespace ExerciseRecords
