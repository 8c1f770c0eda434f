#pragma once

// The comma-separated results report of a run: the total score, one summary row per exercise ("Quick View") and
// the detailed rows of the types that have them ("Detailed View"), in ascending type order.
//
//   Total Score, <earned>/<possible>\n
//   \nQuick View
//   \nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points Earned,
//     Possible Points
//   \n<n>,<type name>,<explanation>,Yes|No,<mm>:<ss>,<chosen>,<correct>,<earned>,<possible>   (per exercise)
//   \n\nDetailed View<header of a type><rows of each exercise of it>...   (only when a type has a header)

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/LearningModules/Exercise.h"
#include "TsApi.h"

TS_API std::string LearningModuleReport(const std::vector<IExercisePtr>& exercises);

// The report's file name for a module of that name at that local time ("<name>_<time>.csv"); a name that is
// not one plain file name is reported as "LearningModule".
TS_API std::string LearningModuleReportName(const std::string& moduleName, const std::string& dateTime);

// Replaces `path` with the report so that a kill leaves the old file or the new one whole; false when it was
// not written (a full disk among them), the old file then stays.
TS_API bool WriteLearningModuleReport(const boost::filesystem::path& path, const std::string& report);
