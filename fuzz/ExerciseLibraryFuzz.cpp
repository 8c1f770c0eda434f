// Arbitrary bytes as "exerciseLibrary.json": the library reloads the file, saves what it read and reloads the
// saved file.
//
// Beyond the sanitizers' checks: a reload never writes; the entries come ordered by type, then title; the save
// writes the library's own text, which reloads to the same entries; and nothing the file held is lost: either
// the save set the file aside, byte for byte, as "exerciseLibrary.json.bak", or every member of the file (each
// group and each exercise of a group) is in the saved file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace ExerciseLibraryFuzzLocal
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
        static const FuzzScratchFolder scratch{"ts-exerciselibraryfuzz"};
        ::setenv("HOME", scratch.Path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch.Path() / "state").c_str(), 1);
        LoggingFunc = Quiet;
        const fs::path path = ExerciseLibrary::FilePath();
        fs::create_directories(path.parent_path());
        return path;
    }();
    return file;
}
} // namespace ExerciseLibraryFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ExerciseLibraryFuzzLocal;
    const fs::path& file = File();
    for (const auto& item : fs::directory_iterator(file.parent_path()))
        fs::remove_all(item.path());
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::ofstream(file.string(), std::ios::binary) << original;

    ExerciseLibrary library;
    library.ReloadLibrary();
    Check(ReadAll(file) == original);
    const auto& entries = library.GetEntries();
    for (size_t i = 1; i < entries.size(); ++i)
    {
        const int previous = entries[i - 1].exercise->GetExerciseType();
        const int type = entries[i].exercise->GetExerciseType();
        Check(previous < type || (previous == type && entries[i - 1].title <= entries[i].title));
    }

    // A save that cannot be written (a full shared disk) leaves nothing to check.
    if (!library.SaveLibrary())
        return 0;
    const std::string saved = ReadAll(file);
    Check(saved == ExerciseLibrary::Serialise(entries));
    const fs::path aside = file.string() + ".bak";
    if (fs::exists(aside))
        Check(ReadAll(aside) == original);
    else
    {
        Json::Value before, after;
        Check(QV::ParseJson(saved, after) && after.isObject());
        // Nothing set aside: the file was a library this program read whole.
        Check(QV::ParseJson(original, before) && before.isObject());
        for (const std::string& name : before.getMemberNames())
        {
            const Json::Value& group = before[name];
            Check(name == "Version" || group.isNull() || group.empty() || after.isMember(name));
            if (name == "Version" || !group.isObject())
                continue;
            for (const std::string& title : group.getMemberNames())
                Check(after[name].isMember(title));
        }
    }

    ExerciseLibrary again;
    again.ReloadLibrary();
    Check(ExerciseLibrary::Serialise(again.GetEntries()) == saved);
    return 0;
}
