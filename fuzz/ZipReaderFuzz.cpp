// Arbitrary bytes as a zip container archive in memory: the directory is read, the tree is walked, every file
// of the tree is opened by path and every entry by ID, every byte of what opens is read, and the whole archive
// is extracted into a temporary folder (removed again after each input), once as UnzipTo does and once all or
// nothing (UnzipChecked). Enciphered seeds use the password "fuzz"; the streamed seeds carry data descriptors.
// Each input is read twice: with the local headers read at opening, and left for each entry's first use.
//
// Beyond the sanitizers' checks: an entry that opens must hold the size its path says it has, whichever way it
// is opened, and the two opens must agree. An entry read in chunks must be read whole too, with the same bytes.
// An entry that opens has the size GetFileSizes answers. The checked extraction either places exactly the
// archive's top-level names, or leaves no trace at all.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVZipReader.h"

namespace ZipReaderFuzzLocal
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
        // The checked extraction flushes every file: on a memory file system that costs nothing.
        boost::system::error_code error;
        const boost::filesystem::path base = boost::filesystem::is_directory("/dev/shm", error)
                                                 ? boost::filesystem::path("/dev/shm")
                                                 : boost::filesystem::temp_directory_path();
        std::string pattern = (base / "ZipReaderFuzz-XXXXXX").string();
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

// All or nothing: Done places the archive's top-level names and nothing else; anything else leaves no folder.
void ExtractChecked(QV::ZipReader& reader)
{
    const boost::filesystem::path target = ScratchFolder() / "checked" / "out";
    const QV::ZipExtractResult result = reader.UnzipChecked(target);
    const bool done = result.status == QV::ZipExtractResult::Status::Done;
    if (done != result.message.empty())
        std::abort();
    if (!done)
    {
        if (boost::filesystem::exists(ScratchFolder() / "checked"))
            std::abort();
        return;
    }
    std::vector<std::string> names;
    for (boost::filesystem::directory_iterator it(target), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> placed = result.placed;
    std::sort(placed.begin(), placed.end());
    if (names != placed)
        std::abort();
    boost::filesystem::remove_all(ScratchFolder() / "checked");
}


// Every check above on one reader of the input.
void Exercise(QV::ZipReader& reader)
{
    const QV::ZipReader::Directory* root = reader.GetDirectory("");
    if (!root)
        std::abort();
    Walk(reader, *root, "", 0);
    for (size_t id = 0; id <= reader.GetFileCount(); ++id)
    {
        const QV::FileHandle entry = reader.OpenFileByID(static_cast<int>(id));
        if (entry.Valid())
            ReadWhole(entry);
        uint64_t storedSize = 0, size = 0;
        const bool sized = reader.GetFileSizes(static_cast<int>(id), storedSize, size);
        if (entry.Valid() && (!sized || size != entry.GetSize()))
            std::abort();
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
    ExtractChecked(reader);
}

} // namespace ZipReaderFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ZipReaderFuzzLocal;
    // Damaged archives are logged; the log is not what is under test.
    LoggingFunc = nullptr;
    std::vector<char> bytes(data, data + size);
    for (const auto headers : {QV::ZipReader::LocalHeaders::AtOpening, QV::ZipReader::LocalHeaders::OnFirstUse})
    {
        QV::FileHandle file(new MemoryFileNoCopy(bytes.data(), bytes.size()), "fuzz.zip");
        QV::ZipReader reader(file, "fuzz", headers);
        Exercise(reader);
    }
    return 0;
}
