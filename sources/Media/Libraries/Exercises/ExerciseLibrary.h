#pragma once

// The exercises authors keep for reuse, each under a title, in "exerciseLibrary.json" under the ProgramData root:
// {"Version": "1.0", "<type display name>": {"<title>": <the exercise's library form>}} (the type's group holds
// the type; ExerciseJson.cpp lists the forms), laid out by the JSON library's styled writer. A reload orders the
// list by type number, then by title in byte order, whatever order it was saved in.
//
// A file that does not parse, has another "Version", holds text after its end, a member that names no exercise type, a
// group of the wrong kind or an exercise that does not load is logged; the exercises that loaded are kept, and the
// first later save renames the file to "exerciseLibrary.json.bak" before writing, so that what this program could not
// read survives. Saves replace the file atomically (a crash leaves the old or the new file) and answer false, with the
// old file in place, when the file cannot be written (a full disk). No locks: one caller at a time.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/Libraries/Exercises/QuestionLibrary.h"
#include "Media/LearningModules/LearningModule.h"
#include "TsApi.h"

class TS_API ExerciseLibrary
{
public:
    struct ExerciseEntry
    {
        std::string title;
        // Shared with whoever else holds it: a change made after adding reaches the file at the next save.
        std::shared_ptr<ExerciseRecord> exercise;
    };

    void ReloadLibrary();
    bool SaveLibrary();
    // Replaces the exercise of the first entry of the title (the entry keeps its place) or appends an entry, then
    // saves. An entry without an exercise is kept in the list but not written.
    bool AddEntry(const ExerciseEntry& entry);
    bool AddEntry(const std::string& title, std::shared_ptr<ExerciseRecord> exercise);
    // Removes every entry of the title, then saves (also when none was removed).
    bool RemoveEntry(const std::string& title);
    bool HasEntry(const std::string& title) const;
    std::vector<ExerciseEntry>& GetEntries() { return m_entries; }
    const std::vector<ExerciseEntry>& GetEntries() const { return m_entries; }
    static const std::vector<std::string>& GetExerciseTypeNames() { return ExerciseRecords::ExerciseTypeNames(); }

    // Every question whose title no entry holds yet becomes a multiple-choice exercise (the question's text as
    // prompt, its possible answers as options, its first correct answer, or "" without one, as answer, one
    // point, no explanation); of several questions of one title only the first. Saves once at the end.
    bool ConvertFromQuestionLibrary(const std::vector<QuestionLibrary::QuestionEntry>& questions);

    // The file's text for `entries`.
    static std::string Serialise(const std::vector<ExerciseEntry>& entries);
    static boost::filesystem::path FilePath();

private:
    std::vector<ExerciseEntry> m_entries;
    // The file on disk holds what was not read: set it aside before replacing it.
    bool m_setAside = false;
};
