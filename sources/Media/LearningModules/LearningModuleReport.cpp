/*
 * Builds the results text in memory, names its file and writes it, as three separate steps that
 * LearningModuleState::Finish chains together. One pass over the exercises collects the totals,
 * the summary rows and the per-type detail side by side, because the total score stands first in
 * the report but is known only after the last exercise. The functions share no state, and the
 * caller supplies the date and time as text.
 */
#include "Media/LearningModules/LearningModuleReport.h"

#include <cmath>
#include <cstdio>
#include <map>

#include <boost/filesystem/operations.hpp>

#include "Framework/FileSystem/AtomicFile.h"

namespace
{
std::string MinutesSeconds(float seconds)
{
    // Rounding comes before the split, so 59.6 gives "01:00" and not "00:60". Negative times count
    // as zero, and minutes run on past the hour: 3725 seconds give "62:05".
    const long total = std::lround(std::max(0.0f, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}
} // namespace

std::string LearningModuleReport(const std::vector<IExercisePtr>& exercises)
{
    long earned = 0;
    long possible = 0;
    std::string rows;
    // Per type: the header once one exercise of the type gave it, then the rows of that one and of the later ones.
    std::map<int32_t, std::string> detailed;
    const std::vector<std::string>& names = ExerciseRecords::ExerciseTypeNames();
    int number = 0;
    for (const IExercisePtr& exercise : exercises)
    {
        // A null entry takes no number, so the rows stay numbered without gaps.
        if (!exercise)
            continue;
        ++number;
        const ExerciseRecords::Results results = exercise->GetResults();
        earned += results.earnedPoints;
        possible += results.possiblePoints;
        const int32_t type = exercise->GetExerciseType();
        // A type outside the name table leaves its column blank and keeps the later columns in
        // place.
        const std::string typeName = type >= 0 && size_t(type) < names.size() ? names[type] : std::string();
        rows += "\n" + std::to_string(number) + "," + typeName + "," + results.explanation + "," +
                (exercise->GetIsCompleted() ? "Yes" : "No") + "," + MinutesSeconds(results.elapsedTimeSeconds) +
                "," + results.selectedAnswer + "," + results.correctAnswer + "," +
                std::to_string(results.earnedPoints) + "," + std::to_string(results.possiblePoints);
        auto section = detailed.find(type);
        if (section == detailed.end())
        {
            const std::string header = exercise->GetDetailedResultsHeader();
            // Skips just the detail, since the summary row and the points are already added. No
            // section is stored, so the next exercise of this type is asked for a header again.
            if (header.empty())
                continue;
            section = detailed.emplace(type, header).first;
        }
        // Passes the Quick View number, so a detailed row can be matched to its summary row.
        section->second += exercise->GetDetailedResults(number);
    }
    std::string report = "Total Score, " + std::to_string(earned) + "/" + std::to_string(possible) + "\n";
    report += "\nQuick View";
    report += "\nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points "
              "Earned,Possible Points";
    report += rows;
    if (!detailed.empty())
    {
        report += "\n\nDetailed View";
        for (const auto& [type, text] : detailed)
            report += text;
    }
    return report;
}

std::string LearningModuleReportName(const std::string& moduleName, const std::string& dateTime)
{
    const std::string stem = LearningModule::IsUsableFileName(moduleName) ? moduleName : "LearningModule";
    return stem + "_" + dateTime + ".csv";
}

bool WriteLearningModuleReport(const boost::filesystem::path& path, const std::string& report)
{
    // Documents may not exist yet on a new account.
    boost::system::error_code error;
    // The error code keeps this call from throwing. It is not examined, because the result of the
    // write below is what the caller gets.
    boost::filesystem::create_directories(path.parent_path(), error);
    return WriteFileAtomically(path, report);
}
