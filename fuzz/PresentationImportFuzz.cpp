// Presentations and archives that come from other machines, through the presentation library as a user
// imports them, on a private ProgramData folder.
//
// Input: the first byte chooses. Even: the rest is a ".tsp" file; it is imported, read (deciphered with the
// library's key when its header says it is enciphered), its thumbnail read from the file, enciphered and read
// again, and given a new thumbnail. Odd: the rest is a ".zip" archive of presentations and projects, imported
// whole or refused.
//
// Beyond the sanitizers' checks: enciphering keeps the file's length, and every presentation the catalogue
// lists names a plain file in the presentation folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "FuzzScratchFolder.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace PresentationImportFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& Scratch()
{
    static const FuzzScratchFolder s_scratch("ts-presentation-import-fuzz");
    static const fs::path s_folder = [] {
        const fs::path folder = s_scratch.Path();
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (folder / variable).c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        fs::create_directories(folder / "in");
        return folder;
    }();
    return s_folder;
}

void Write(const fs::path& path, const uint8_t* data, size_t size)
{
    std::ofstream(path.string(), std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void CheckCatalogue(const PresentationLibrary& library)
{
    for (const PresentationLibrary::PresentationEntry& entry : library.GetEntries())
    {
        const fs::path path = library.GetPathFromFilename(entry.fileName);
        if (path.empty() || *path.begin() != PresentationLibrary::k_folderName ||
            !fs::is_regular_file(QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData)))
            __builtin_trap();
    }
}
} // namespace PresentationImportFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PresentationImportFuzzLocal;
    LoggingFunc = Quiet;
    if (size == 0)
        return 0;
    const fs::path& scratch = Scratch();
    const fs::path state = QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData);
    boost::system::error_code code;
    fs::remove_all(state, code);
    fs::remove_all(scratch / "in", code);
    fs::create_directories(scratch / "in", code);

    PresentationLibrary library;
    library.ReloadLibrary();
    library.SetEncryptionKey("fuzz key");
    if (data[0] % 2 == 1)
    {
        Write(scratch / "in" / "Course.zip", data + 1, size - 1);
        library.ImportPresentation(scratch / "in" / "Course.zip");
        CheckCatalogue(library);
        return 0;
    }
    const fs::path source = scratch / "in" / "Talk.tsp";
    Write(source, data + 1, size - 1);
    (void)library.ImportPresentation(source);
    CheckCatalogue(library);
    const fs::path libraryPath = library.GetPathFromFilename("Talk.tsp");
    if (libraryPath.empty())
        return 0;
    const fs::path stored = QV::FileSystem::GetAbsolutePath(libraryPath, QV::Location::ProgramData);
    (void)library.GetPresentationFile("Talk.tsp");
    (void)library.DoOldFormatPresentationsExist();
    // The catalogue caches the thumbnail; a second library without the cache reads it from the file.
    PresentationLibrary uncached;
    uncached.SetEncryptionKey("fuzz key");
    (void)uncached.GetThumbnailImage(libraryPath);
    const uintmax_t before = fs::file_size(stored, code);
    if (library.EncryptPresentationFile("Talk.tsp") && fs::file_size(stored, code) != before)
        __builtin_trap();
    (void)library.GetPresentationFile("Talk.tsp");
    (void)uncached.GetThumbnailImage(libraryPath);
    library.SetEncryptionKey("");
    (void)library.SetThumbnailImage(libraryPath, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(2, 2, 1)));
    (void)library.GetPresentationFile("Talk.tsp");
    return 0;
}
