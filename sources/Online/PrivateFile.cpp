/*
 * Reads a file into memory in one go, refusing one above the caller's limit.
 */
#include "Online/PrivateFile.h"

#include <fstream>

namespace fs = boost::filesystem;

namespace OnlineFiles
{
bool ReadWholeFile(const fs::path& path, size_t maxBytes, std::string& bytes)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure; unchecked, the cast would make it huge.
    if (size < 0 || uint64_t(size) > maxBytes)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.assign(size_t(size), '\0');
    return bool(in.read(bytes.data(), size));
}
}
