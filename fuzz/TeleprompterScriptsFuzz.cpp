// Feeds arbitrary bytes to the teleprompter script library's readers: as its records file and as a script's
// text file. Bad bytes may only make a reader answer false; what reads must write back to bytes that read the
// same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataLibraries/TeleprompterScriptLibrary.h"

namespace TeleprompterScriptsFuzzLocal
{
bool SameScriptRecords(const std::vector<TeleprompterScriptLibrary::ScriptRecord>& a,
                       const std::vector<TeleprompterScriptLibrary::ScriptRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].path != b[i].path || a[i].reserved != b[i].reserved)
            return false;
    return true;
}
} // namespace TeleprompterScriptsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TeleprompterScriptsFuzzLocal;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TeleprompterScriptLibrary::ScriptRecord> records;
    if (TeleprompterScriptLibrary::ParseRecords(bytes, records))
    {
        std::vector<TeleprompterScriptLibrary::ScriptRecord> again;
        if (!TeleprompterScriptLibrary::ParseRecords(TeleprompterScriptLibrary::SerialiseRecords(records), again) ||
            !SameScriptRecords(records, again))
            __builtin_trap();
    }
    std::string text;
    if (TeleprompterScriptLibrary::ParseText(bytes, text))
    {
        std::string again;
        if (!TeleprompterScriptLibrary::ParseText(TeleprompterScriptLibrary::SerialiseText(text), again) ||
            again != text)
            __builtin_trap();
    }
    for (const std::string& name : {bytes, bytes.substr(0, 16)})
        (void)TeleprompterScriptLibrary::IsUsableName(name);
    return 0;
}
