/*
 * Keeps quiz questions in a list and writes the whole list out after an entry is added or removed.
 * ReloadLibrary fills the list from the file, stops at the first faulty question and records the
 * fault in m_setAside, which the next save consults before it replaces the file. The two helpers
 * at the top are counterparts: Serialise uses one to turn strings into JSON arrays, ReloadLibrary
 * the other to read them back.
 */
#include "Media/Libraries/Exercises/QuestionLibrary.h"


#include <json/json.h>

#include "Media/Libraries/Exercises/LibraryFiles.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
Json::Value QuestionTexts(const std::vector<std::string>& texts)
{
    // Starting from an array value makes an empty list come out as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const std::string& text : texts)
        list.append(text);
    return list;
}

std::vector<std::string> QuestionTextsOf(const Json::Value& list)
{
    std::vector<std::string> texts;
    // asString turns numbers and booleans into text and null into "", but throws for an array or
    // object; ReloadLibrary catches that. A missing list arrives as null and gives no texts.
    for (const Json::Value& text : list)
        texts.push_back(text.asString());
    return texts;
}
} // namespace

fs::path QuestionLibrary::FilePath()
{
    return QV::FileSystem::GetAbsolutePath("questionLibrary.json", QV::Location::ProgramData);
}

std::string QuestionLibrary::Serialise(const std::vector<QuestionEntry>& entries)
{
    Json::Value root(Json::objectValue);
    // The first append turns this null into an array, so the member exists even without questions.
    // ReloadLibrary accepts both forms.
    root["Questions"] = Json::Value();
    root["Version"] = "1.0";
    for (const QuestionEntry& entry : entries)
    {
        Json::Value question(Json::objectValue);
        question["Title"] = entry.title;
        question["Question"] = entry.question;
        question["QuestionType"] = entry.questionType;
        question["PossibleAnswers"] = QuestionTexts(entry.possibleAnswers);
        question["CorrectAnswers"] = QuestionTexts(entry.correctAnswers);
        root["Questions"].append(question);
    }
    return Json::StyledWriter().write(root);
}

void QuestionLibrary::ReloadLibrary()
{
    m_entries.clear();
    m_setAside = false;
    const fs::path path = FilePath();
    Json::Value root;
    // A missing file also returns here, with m_setAside still false, so reloading does not create
    // one.
    if (!ExerciseLibraryFiles::ReadLibraryDocument(path, "question", root, m_setAside))
        return;
    const Json::Value& questions = root["Questions"];
    try
    {
        if (!questions.isNull() && !questions.isArray())
            throw std::runtime_error("\"Questions\" is not a list");
        for (const Json::Value& element : questions)
        {
            if (!element.isObject())
                throw std::runtime_error("a question is not an object");
            QuestionEntry entry;
            // A missing member reads as null, which gives 0 here and "" for the texts below, while
            // a type written as a string throws.
            entry.questionType = element["QuestionType"].asInt();
            entry.title = element["Title"].asString();
            entry.question = element["Question"].asString();
            entry.possibleAnswers = QuestionTextsOf(element["PossibleAnswers"]);
            entry.correctAnswers = QuestionTextsOf(element["CorrectAnswers"]);
            // Appended only once its members are all read, so a throw leaves no half-filled
            // question: if the third of five fails, the first two stay and the last two are not
            // looked at.
            m_entries.push_back(std::move(entry));
        }
    }
    catch (const std::exception& failure)
    {
        Print(2, "Question library %s: %s; kept the %zu question(s) before it", path.string().c_str(), failure.what(),
              m_entries.size());
        m_setAside = true;
        return;
    }
    // Read, but not whole (text after its end): the next save sets it aside instead.
    if (m_setAside)
        return;
    SaveLibrary();
}

bool QuestionLibrary::SaveLibrary()
{
    return ExerciseLibraryFiles::ReplaceLibraryFile(FilePath(), Serialise(m_entries), m_setAside);
}

bool QuestionLibrary::AddEntry(const QuestionEntry& entry)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&entry](const QuestionEntry& e) { return e.title == entry.title; });
    if (found != m_entries.end())
        *found = entry;
    else
        m_entries.push_back(entry);
    return SaveLibrary();
}

bool QuestionLibrary::AddEntry(const std::string& title, const std::string& question, int questionType,
                               const std::vector<std::string>& possibleAnswers,
                               const std::vector<std::string>& correctAnswers)
{
    // The braces fill the struct in its declaration order, questionType first, which differs from
    // the order of the parameters.
    return AddEntry(QuestionEntry{questionType, title, question, possibleAnswers, correctAnswers});
}

bool QuestionLibrary::RemoveEntry(const std::string& title)
{
    std::erase_if(m_entries, [&title](const QuestionEntry& e) { return e.title == title; });
    return SaveLibrary();
}

void QuestionLibrary::DeleteLibrary()
{
    boost::system::error_code error;
    const fs::path path = FilePath();
    if (fs::is_regular_file(path, error))
        fs::remove(path, error);
    if (error)
        Print(2, "The question library %s was not deleted: %s", path.string().c_str(), error.message().c_str());
    // Emptied whether or not the file could be removed.
    m_entries.clear();
    m_setAside = false;
}
