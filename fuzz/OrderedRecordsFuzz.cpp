// Feeds arbitrary bytes to the readers of the Python script and shader setting record files. Bad bytes may only
// make a reader answer false; what reads must write back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/ShaderSettingLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<PythonScriptLibrary::ScriptRecord> scripts;
    if (PythonScriptLibrary::ParseRecords(bytes, scripts))
    {
        const std::string written = PythonScriptLibrary::SerialiseRecords(scripts);
        std::vector<PythonScriptLibrary::ScriptRecord> again;
        if (!PythonScriptLibrary::ParseRecords(written, again) || PythonScriptLibrary::SerialiseRecords(again) != written)
            __builtin_trap();
    }
    std::vector<ShaderSettingLibrary::ShaderSettingRecord> settings;
    if (ShaderSettingLibrary::ParseRecords(bytes, settings))
    {
        const std::string written = ShaderSettingLibrary::SerialiseRecords(settings);
        std::vector<ShaderSettingLibrary::ShaderSettingRecord> again;
        if (!ShaderSettingLibrary::ParseRecords(written, again) ||
            ShaderSettingLibrary::SerialiseRecords(again) != written)
            __builtin_trap();
    }
    return 0;
}
