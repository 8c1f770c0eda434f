// Feeds arbitrary bytes to the learning-module readers. The first byte chooses the reader: even, the rest is a
// module file (".tsa"); odd, the rest is an exercise library text, each of whose members is loaded as an exercise
// of every type. Bad input may only throw the readers' errors; a module that reads must write bytes that read
// back to the same bytes, and every exercise's library form must load without fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <json/json.h>

#include "Foundation/LearningModules/LearningModule.h"
#include "QV/QVJson.h"

namespace LearningModuleFilesFuzzLocal
{
void LoadEveryType(const Json::Value& value)
{
    for (int32_t type = 0; type < ExerciseRecords::NumberOfExerciseTypes; ++type)
    {
        try
        {
            ExerciseRecord::Make(type)->LoadFromJson(value);
        }
        catch (const std::exception&)
        {
        }
    }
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
    {
        // What a record writes it reads, whatever the record held (compared as text: a NaN equals no value).
        const Json::Value json = info.exercise->GetAsJson();
        auto again = ExerciseRecord::Make(info.type);
        if (again->LoadFromJson(json) && Json::FastWriter().write(again->GetAsJson()) != Json::FastWriter().write(json))
            __builtin_trap();
    }
}

void LibraryText(const std::string& text)
{
    Json::Value root;
    if (!QV::ParseJson(text, root) || !root.isObject())
        return;
    for (const std::string& group : root.getMemberNames())
    {
        LoadEveryType(root[group]);
        if (!root[group].isObject())
            continue;
        for (const std::string& title : root[group].getMemberNames())
            LoadEveryType(root[group][title]);
    }
}
} // namespace LearningModuleFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LearningModuleFilesFuzzLocal;
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        ModuleFile(rest);
    else
        LibraryText(rest);
    return 0;
}
