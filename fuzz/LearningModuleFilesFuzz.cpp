// Feeds arbitrary bytes to the learning-module readers. The first byte chooses the reader: even, the rest is a
// module file (".tsa"); odd, the rest is the exercise library file ("exerciseLibrary.json"), which the library
// reloads. Bad input may only throw the readers' errors; a module that reads must write bytes that read back to
// the same bytes, and every exercise that reads, from a module or the library, must give a library form that
// reads back to the same form.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Media/LearningModules/LearningModule.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"

namespace LearningModuleFilesFuzzLocal
{
void Quiet(const char*, va_list) {}

// What a record writes it reads, whatever the record held (compared as text: a NaN equals no value).
void CheckLibraryForm(const ExerciseRecord& exercise)
{
    const Json::Value json = exercise.GetAsJson();
    auto again = ExerciseRecord::Make(exercise.GetExerciseType());
    if (again->LoadFromJson(json) && Json::FastWriter().write(again->GetAsJson()) != Json::FastWriter().write(json))
        __builtin_trap();
}

// The library file in a private ProgramData root.
const boost::filesystem::path& LibraryFile()
{
    static const boost::filesystem::path file = []
    {
        static const FuzzScratchFolder scratch{"ts-learningmodulefuzz"};
        ::setenv("HOME", scratch.Path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch.Path() / "state").c_str(), 1);
        const boost::filesystem::path path = ExerciseLibrary::FilePath();
        boost::filesystem::create_directories(path.parent_path());
        return path;
    }();
    return file;
}

void ModuleFile(const std::string& bytes)
{
    LearningModule module;
    try
    {
        module = LearningModule::FromBytes(bytes, "fuzz.tsa");
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    const std::string written = module.ToBytes();
    if (LearningModule::FromBytes(written, "again.tsa").ToBytes() != written)
        __builtin_trap();
    (void)module.GetProjectNames();
    for (const LearningModule::ExerciseInfo& info : module.Exercises())
        CheckLibraryForm(*info.exercise);
}

void LibraryText(const std::string& text)
{
    std::ofstream(LibraryFile().string(), std::ios::binary | std::ios::trunc) << text;
    ExerciseLibrary library;
    library.ReloadLibrary();
    for (const ExerciseLibrary::ExerciseEntry& entry : library.GetEntries())
        CheckLibraryForm(*entry.exercise);
}
} // namespace LearningModuleFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LearningModuleFilesFuzzLocal;
    if (size == 0)
        return 0;
    LoggingFunc = Quiet;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        ModuleFile(rest);
    else
        LibraryText(rest);
    return 0;
}
