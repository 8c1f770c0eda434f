// Arbitrary bytes as a zip container archive in memory: the directory is read, the tree is walked, every file
// of the tree is opened by path and every entry by ID, every byte of what opens is read, and the whole archive
// is extracted into a temporary folder (removed again after each input). Enciphered seeds use the password
// "fuzz".
//
// Beyond the sanitizers' checks: an entry that opens must hold the size its path says it has, whichever way it
// is opened, and the two opens must agree. An entry read in chunks must be read whole too, with the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "QV/QVAssert.h"
#include "QV/QVFileHandle.h"
#include "QV/QVZipReader.h"

namespace
{

std::string ReadWhole(const QV::FileHandle& file)
{
    std::string bytes(file.GetSize(), '\0');
    file.Seek(0);
    size_t delivered = 0;
    if (!file.Read(bytes.data(), bytes.size(), &delivered) || delivered != bytes.size())
        std::abort();
    return bytes;
}

void Walk(const QV::ZipReader& reader, const QV::ZipReader::Directory& directory, const std::string& prefix, int depth)
{
    if (depth > 600)
        std::abort(); // names are at most 1,023 bytes, so the tree cannot be deeper than that
    for (const auto& [name, id] : directory.m_files)
    {
        const std::string path = prefix + name;
        if (!reader.FileExists(path))
            std::abort();
        const QV::FileHandle byPath = reader.OpenFile(path.c_str());
        const QV::FileHandle byID = reader.OpenFileByID(id);
        if (byPath.Valid() != byID.Valid())
            std::abort();
        if (byPath.Valid() && ReadWhole(byPath) != ReadWhole(byID))
            std::abort();
    }
    for (const auto& [name, child] : directory.m_subdirectories)
    {
        const std::string path = prefix + name;
        if (reader.GetDirectory(path) != &child)
            std::abort();
        Walk(reader, child, path + "/", depth + 1);
    }
}

// One folder for the whole run, removed when the program ends; extraction writes below it and every input's
// files are removed again.
struct Scratch
{
    Scratch()
    {
        std::string pattern = (boost::filesystem::temp_directory_path() / "ZipReaderFuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Scratch()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }
    boost::filesystem::path folder;
};

const boost::filesystem::path& ScratchFolder()
{
    static const Scratch s_scratch;
    return s_scratch.folder;
}

// Everything written must stay inside the target folder.
void Extract(QV::ZipReader& reader)
{
    const boost::filesystem::path target = ScratchFolder() / "out";
    try
    {
        reader.UnzipTo(target);
    }
    catch (const boost::filesystem::filesystem_error&)
    {
        // A folder that cannot be made (a file of the same name already extracted) is reported by throwing.
    }
    for (boost::filesystem::directory_iterator it(ScratchFolder()), end; it != end; ++it)
    {
        if (it->path() != target)
            std::abort();
    }
    boost::filesystem::remove_all(target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Damaged archives are logged; the log is not what is under test.
    LoggingFunc = nullptr;
    std::vector<char> bytes(data, data + size);
    QV::FileHandle file(new MemoryFileNoCopy(bytes.data(), bytes.size()), "fuzz.zip");
    QV::ZipReader reader(file, "fuzz");
    const QV::ZipReader::Directory* root = reader.GetDirectory("");
    if (!root)
        std::abort();
    Walk(reader, *root, "", 0);
    for (size_t id = 0; id <= reader.GetFileCount(); ++id)
    {
        const QV::FileHandle entry = reader.OpenFileByID(static_cast<int>(id));
        if (entry.Valid())
            ReadWhole(entry);
        std::string chunks;
        const bool chunked = reader.ReadFileInChunks(
            static_cast<int>(id),
            [&chunks](const char* bytesRead, size_t count)
            {
                chunks.append(bytesRead, count);
                return true;
            },
            4096);
        if (chunked && (!entry.Valid() || ReadWhole(entry) != chunks))
            std::abort();
    }
    Extract(reader);
    return 0;
}
