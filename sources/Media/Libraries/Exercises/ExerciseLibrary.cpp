/*
 * Holds titled exercises in one list and mirrors it to a JSON file grouped by exercise type.
 * ReloadLibrary rebuilds the list and notes in m_setAside whether something in the file was not
 * taken over; SaveLibrary hands that flag on together with the complete new text. Adding, removing
 * and converting change the list first and save afterwards, so a failed save leaves the change in
 * memory. Reload before the first change, since a save writes only what the list holds.
 */
#include "Media/Libraries/Exercises/ExerciseLibrary.h"

#include <algorithm>

#include <json/json.h>

#include "Media/Libraries/Exercises/LibraryFiles.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;
using namespace ExerciseRecords;

fs::path ExerciseLibrary::FilePath()
{
    return QV::FileSystem::GetAbsolutePath("exerciseLibrary.json", QV::Location::ProgramData);
}

std::string ExerciseLibrary::Serialise(const std::vector<ExerciseEntry>& entries)
{
    Json::Value root(Json::objectValue);
    root["Version"] = "1.0";
    for (const ExerciseEntry& entry : entries)
    {
        if (!entry.exercise)
            continue;
        // A record always holds one of the nine types; a later entry of the same type and title wins.
        root[ExerciseTypeNames().at(size_t(entry.exercise->GetExerciseType()))][entry.title] =
            entry.exercise->GetAsJson();
    }
    return Json::StyledWriter().write(root);
}

void ExerciseLibrary::ReloadLibrary()
{
    // Cleared before reading, so a missing or refused file leaves an empty library and not the
    // previous entries.
    m_entries.clear();
    m_setAside = false;
    const fs::path path = FilePath();
    Json::Value root;
    if (!ExerciseLibraryFiles::ReadLibraryDocument(path, "exercise", root, m_setAside))
        return;
    const std::vector<std::string>& names = ExerciseTypeNames();
    // The loop below indexes the names by type number, from 0 to NumberOfExerciseTypes - 1, so a
    // shorter name list would be read past its end.
    TSASSERT_TEXT("k_exerciseTypeNames.size() == IExercise::NumberOfExerciseTypes",
                  names.size() == size_t(NumberOfExerciseTypes),
                  "Number of Exercise Types != ExerciseLibrary exerciseTypeStrings");
    // A group of a type this program does not know (a later version's) would be dropped by the next save.
    for (const std::string& member : root.getMemberNames())
        if (member != "Version" && std::find(names.begin(), names.end(), member) == names.end())
        {
            Print(2, "Exercise library %s: the member \"%s\" is no exercise type; it is not read",
                  path.string().c_str(), member.c_str());
            m_setAside = true;
        }
    for (int32_t type = 0; type < NumberOfExerciseTypes; ++type)
    {
        // For an absent type the non-const subscript adds a null member. empty() is true for that,
        // as for {} and [], so none of these is logged or sets the flag.
        const Json::Value& group = root[names[size_t(type)]];
        if (group.empty())
            continue;
        if (!group.isObject())
        {
            Print(2, "Exercise library %s: the group \"%s\" is not an object; its exercises are not read",
                  path.string().c_str(), names[size_t(type)].c_str());
            m_setAside = true;
            continue;
        }
        std::vector<std::string> titles = group.getMemberNames();
        std::sort(titles.begin(), titles.end());
        for (const std::string& title : titles)
        {
            std::shared_ptr<ExerciseRecord> exercise = ExerciseRecord::Make(type);
            bool loaded = false;
            // Stands when LoadFromJson answers false without throwing; the text of an exception
            // replaces it below.
            std::string reason = "a required member is missing";
            try
            {
                loaded = exercise->LoadFromJson(group[title]);
            }
            catch (const std::exception& failure)
            {
                reason = failure.what();
            }
            if (loaded)
            {
                m_entries.push_back({title, std::move(exercise)});
                continue;
            }
            Print(2, "Exercise library %s: the %s exercise \"%s\" does not load (%s)", path.string().c_str(),
                  names[size_t(type)].c_str(), title.c_str(), reason.c_str());
            // A failing exercise costs only itself: if one of five titles in a group throws, the
            // other four are listed and the flag makes the next save keep the old file.
            m_setAside = true;
        }
    }
}

bool ExerciseLibrary::SaveLibrary()
{
    return ExerciseLibraryFiles::ReplaceLibraryFile(FilePath(), Serialise(m_entries), m_setAside);
}

bool ExerciseLibrary::AddEntry(const ExerciseEntry& entry)
{
    // Titles are compared, types are not: adding a multiple-choice "Heart" while another type's
    // "Heart" is listed replaces that one, although the file can hold both, each in its own group.
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&entry](const ExerciseEntry& e) { return e.title == entry.title; });
    if (found != m_entries.end())
        found->exercise = entry.exercise;
    else
        m_entries.push_back(entry);
    return SaveLibrary();
}

bool ExerciseLibrary::AddEntry(const std::string& title, std::shared_ptr<ExerciseRecord> exercise)
{
    return AddEntry(ExerciseEntry{title, std::move(exercise)});
}

bool ExerciseLibrary::RemoveEntry(const std::string& title)
{
    std::erase_if(m_entries, [&title](const ExerciseEntry& e) { return e.title == title; });
    return SaveLibrary();
}

bool ExerciseLibrary::HasEntry(const std::string& title) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&title](const ExerciseEntry& e) { return e.title == title; });
}

bool ExerciseLibrary::ConvertFromQuestionLibrary(const std::vector<QuestionLibrary::QuestionEntry>& questions)
{
    for (const QuestionLibrary::QuestionEntry& question : questions)
    {
        // Entries added by earlier turns of this loop count too, so the titles "A", "A", "B" add
        // two exercises to an empty library, and converting the same questions again adds none.
        if (HasEntry(question.title))
            continue;
        std::shared_ptr<ExerciseRecord> exercise = ExerciseRecord::Make(MultipleChoiceExercise);
        auto& choice = std::get<MultipleChoice>(exercise->record);
        choice.prompt = question.question;
        choice.explanation.clear();
        choice.possiblePoints = 1;
        choice.options = question.possibleAnswers;
        choice.answer = question.correctAnswers.empty() ? std::string() : question.correctAnswers.front();
        choice.questionType = MultipleChoice::MultipleChoiceQuestion;
        m_entries.push_back({question.title, std::move(exercise)});
    }
    return SaveLibrary();
}
