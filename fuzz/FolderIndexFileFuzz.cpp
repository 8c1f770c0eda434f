// Feeds arbitrary bytes to the narration library's file reader. Bad bytes may only make it answer false; what
// reads must be written back to a text that reads to the same index map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/Narration/NarrationLibrary.h"

namespace NarrationLibraryFileFuzzLocal
{
std::map<boost::filesystem::path, int32_t> ToMap(const std::vector<std::pair<boost::filesystem::path, int32_t>>& entries)
{
    std::map<boost::filesystem::path, int32_t> map;
    for (const auto& [path, index] : entries)
        map[path] = index;
    return map;
}
} // namespace NarrationLibraryFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NarrationLibraryFileFuzzLocal;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<boost::filesystem::path, int32_t>> entries;
    std::string error;
    if (!NarrationLibrary::ParseLibraryText(text, entries, error))
        return 0;
    const std::map<boost::filesystem::path, int32_t> map = ToMap(entries);
    std::vector<std::pair<boost::filesystem::path, int32_t>> again;
    if (!NarrationLibrary::ParseLibraryText(NarrationLibrary::SerialiseIndexMap(map), again, error) ||
        ToMap(again) != map)
        __builtin_trap();
    for (const auto& [path, index] : entries)
    {
        (void)NarrationLibrary::IsUsableLibraryPath(path);
        (void)NarrationLibrary::IsFileByExtension(path);
    }
    return 0;
}
