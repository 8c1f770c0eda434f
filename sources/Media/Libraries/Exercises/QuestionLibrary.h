#pragma once

// The quiz questions kept in "questionLibrary.json" under the ProgramData root: {"Questions": [objects with
// "CorrectAnswers", "PossibleAnswers", "Question", "QuestionType", "Title"] or null when there are none,
// "Version": "1.0"}, laid out by the JSON library's styled writer. At start-up the questions whose titles the
// exercise library does not hold become multiple-choice exercises there (ExerciseLibrary).
//
// Titles are compared byte for byte; a file may hold several questions of one title. The question type is kept,
// not interpreted.
//
// Reloading rewrites a file it read whole in the writer's form. A file that does not parse, has another "Version",
// holds text after its end or a member of the wrong kind is logged; what was read before the fault is kept, the file is
// not rewritten then, and the first later save first renames it to "questionLibrary.json.bak". Saves replace the file
// atomically (a crash leaves the old or the new file) and answer false, with the old file in place, when the file
// cannot be written (a full disk). No locks: one caller at a time.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class TS_API QuestionLibrary
{
public:
    struct QuestionEntry
    {
        int questionType = 0;
        std::string title;
        std::string question;
        std::vector<std::string> possibleAnswers;
        std::vector<std::string> correctAnswers;
    };

    void ReloadLibrary();
    bool SaveLibrary();
    // Overwrites the first entry of the title (it keeps its place) or appends one, then saves.
    bool AddEntry(const QuestionEntry& entry);
    bool AddEntry(const std::string& title, const std::string& question, int questionType,
                  const std::vector<std::string>& possibleAnswers, const std::vector<std::string>& correctAnswers);
    // Removes every entry of the title, then saves (also when none was removed).
    bool RemoveEntry(const std::string& title);
    // Deletes the file and empties the list; the file is not written again until the next change.
    void DeleteLibrary();
    std::vector<QuestionEntry>& GetEntries() { return m_entries; }
    const std::vector<QuestionEntry>& GetEntries() const { return m_entries; }

    // The file's text for `entries`.
    static std::string Serialise(const std::vector<QuestionEntry>& entries);
    static boost::filesystem::path FilePath();

private:
    std::vector<QuestionEntry> m_entries;
    // The file on disk holds what was not read: set it aside before replacing it.
    bool m_setAside = false;
};
