// Feeds arbitrary bytes to the reader of the index files of the narration and supplemental libraries. Bad bytes may only make it answer false; what
// reads must be written back to a text that reads to the same index map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/FolderIndex.h"

namespace FolderIndexFileFuzzLocal
{
std::map<boost::filesystem::path, int32_t> ToMap(const std::vector<std::pair<boost::filesystem::path, int32_t>>& entries)
{
    std::map<boost::filesystem::path, int32_t> map;
    for (const auto& [path, index] : entries)
        map[path] = index;
    return map;
}
} // namespace FolderIndexFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FolderIndexFileFuzzLocal;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<boost::filesystem::path, int32_t>> entries;
    std::string error;
    if (!FolderIndex::Parse(text, entries, error))
        return 0;
    const std::map<boost::filesystem::path, int32_t> map = ToMap(entries);
    std::vector<std::pair<boost::filesystem::path, int32_t>> again;
    if (!FolderIndex::Parse(FolderIndex::Serialise(map), again, error) ||
        ToMap(again) != map)
        __builtin_trap();
    const FolderIndex index("narration", "narrationLibrary.json");
    for (const auto& entry : entries)
        (void)index.IsUsable(entry.first);
    return 0;
}
