/*
 * Takes the display part out of a colon-separated key and loads a file into a string, turning away
 * one over the caller's limit before any memory is set aside for it.
 */
#include "ProjectFileIO/MetaFiles.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO::MetaFiles
{

std::string NameAfterLastColon(const std::string& key)
{
    const size_t colon = key.rfind(':');
    // "a:b:c" gives "c", a key without a colon comes back whole, and one that ends in a colon
    // gives an empty name.
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

bool ReadWholeFile(const fs::path& path, QV::Location::Type root, size_t maxBytes, std::string& bytes)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, root);
    if (!file.Valid())
        return false;
    const size_t size = file.GetSize();
    if (size > maxBytes)
    {
        Print(2, "%s is too large to read (%zu bytes; at most %zu)", path.string().c_str(), size, maxBytes);
        return false;
    }
    bytes.assign(size, '\0');
    size_t delivered = 0;
    file.Seek(0);
    // An empty file succeeds without a read. A short read counts as failure, but bytes has by then
    // been resized, so callers must ignore its contents on false.
    return size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size);
}

} // namespace ProjectIO::MetaFiles
