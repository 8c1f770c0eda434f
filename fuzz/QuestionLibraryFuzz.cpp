// Arbitrary bytes as "questionLibrary.json": the library reloads the file (rewriting a file it read whole in
// the writer's form), saves what it read and reloads the saved file.
//
// Beyond the sanitizers' checks: a rewritten file is the library's own text of the questions it read, one entry
// per question in their order, with each title, text, type and answer the file gave as such (members the
// library does not know are dropped, and numbers given for texts become their text); a file that is not
// rewritten is set aside byte for byte as "questionLibrary.json.bak" by the next save; a saved library reloads
// to the same questions.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Media/Libraries/Exercises/QuestionLibrary.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace QuestionLibraryFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

const fs::path& File()
{
    static const fs::path file = []
    {
        static const FuzzScratchFolder scratch{"ts-questionlibraryfuzz"};
        ::setenv("HOME", scratch.Path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch.Path() / "state").c_str(), 1);
        LoggingFunc = Quiet;
        const fs::path path = QuestionLibrary::FilePath();
        fs::create_directories(path.parent_path());
        return path;
    }();
    return file;
}

// A text member as the reload keeps it: absent or null as "", a string as itself, a number or truth value as
// its text.
void CheckText(const Json::Value& question, const char* name, const std::string& kept)
{
    const Json::Value& value = question[name];
    if (value.isNull())
        Check(kept.empty());
    else if (value.isString())
        Check(value.asString() == kept);
}

// A list of answers as the reload keeps it: every text in its place.
void CheckTexts(const Json::Value& question, const char* name, const std::vector<std::string>& kept)
{
    const Json::Value& list = question[name];
    if (list.isNull())
        Check(kept.empty());
    if (!list.isArray())
        return;
    Check(list.size() == kept.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        if (list[i].isString())
            Check(list[i].asString() == kept[i]);
}

bool Equal(const std::vector<QuestionLibrary::QuestionEntry>& a, const std::vector<QuestionLibrary::QuestionEntry>& b)
{
    return QuestionLibrary::Serialise(a) == QuestionLibrary::Serialise(b);
}
} // namespace QuestionLibraryFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace QuestionLibraryFuzzLocal;
    const fs::path& file = File();
    for (const auto& item : fs::directory_iterator(file.parent_path()))
        fs::remove_all(item.path());
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::ofstream(file.string(), std::ios::binary) << original;

    QuestionLibrary library;
    library.ReloadLibrary();
    const std::vector<QuestionLibrary::QuestionEntry> entries = library.GetEntries();
    const std::string reloaded = ReadAll(file);
    const fs::path aside = file.string() + ".bak";
    const bool rewritten = reloaded != original || original == QuestionLibrary::Serialise(entries);
    if (rewritten)
    {
        Check(reloaded == QuestionLibrary::Serialise(entries));
        // Read whole: nothing after the document either.
        Json::Value root;
        QV::JsonReadOptions whole;
        whole.refuseTrailingText = true;
        Check(QV::ParseJson(original, root, nullptr, {}, whole) && root.isObject());
        const Json::Value& questions = root["Questions"];
        Check(questions.isNull() || (questions.isArray() && questions.size() == entries.size()));
        for (Json::ArrayIndex i = 0; questions.isArray() && i < questions.size(); ++i)
        {
            const Json::Value& question = questions[i];
            const QuestionLibrary::QuestionEntry& entry = entries[i];
            CheckText(question, "Title", entry.title);
            CheckText(question, "Question", entry.question);
            const Json::Value& type = question["QuestionType"];
            Check(!type.isNull() || entry.questionType == 0);
            Check(!type.isInt() || type.asInt() == entry.questionType);
            CheckTexts(question, "PossibleAnswers", entry.possibleAnswers);
            CheckTexts(question, "CorrectAnswers", entry.correctAnswers);
        }
    }

    if (!library.SaveLibrary())
        return 0;
    const std::string saved = ReadAll(file);
    Check(saved == QuestionLibrary::Serialise(entries));
    if (!rewritten)
        Check(fs::exists(aside) && ReadAll(aside) == original);

    QuestionLibrary again;
    again.ReloadLibrary();
    Check(Equal(again.GetEntries(), entries));
    Check(ReadAll(file) == saved);
    return 0;
}
