// Arbitrary bytes as a mask settings CSV file (id, name, red, green, blue per line after a header line),
// imported into a project's store. A line that does not parse may only refuse the whole file.
//
// Beyond the sanitizers' checks: what an import stores can be listed again (the name listing reads every
// mask key back as a number, and throws for a key that is none), and exported and imported again.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "MetaStoreFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    const fs::path input = WriteInput("input.csv", data, size);
    if (!meta.ImportMaskSettingsCSV("default", input.string()))
        return 0;
    std::map<unsigned short, std::string> names;
    try
    {
        names = meta.GetMaskIdNameMap("default");
    }
    catch (const std::exception&)
    {
        std::abort();
    }
    std::vector<unsigned short> ids;
    for (const auto& [id, name] : names)
        if (!name.empty())
            ids.push_back(id);
    meta.GetMaskIdColorMap("default", ids);
    const fs::path exported = Folder() / "exported.csv";
    if (meta.ExportMaskSettingsCSV("default", ids, exported.string()))
        meta.ImportMaskSettingsCSV("default", exported.string());
    return 0;
}
