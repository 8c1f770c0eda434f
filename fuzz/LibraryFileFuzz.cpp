// Feeds arbitrary bytes as the project library file to ReloadLibrary, then saves and reloads what was kept.
// Damaged or odd files may only be logged and set aside; a throw, a crash or a second reload that does not
// find the saved library again is a fault.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "DataLibraries/VolumeLibrary.h"
#include "QV/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& File()
{
    static const fs::path file = []
    {
        std::string pattern = (fs::temp_directory_path() / "ts-libraryfuzz-XXXXXX").string();
        const fs::path folder = ::mkdtemp(pattern.data());
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        LoggingFunc = Quiet;
        VolumeLibrary library;
        return fs::path(library.GetFilePath());
    }();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& file = File();
    // Copies set aside by earlier inputs would pile up.
    for (const auto& item : fs::directory_iterator(file.parent_path()))
        if (item.path() != file)
            fs::remove_all(item.path());
    if (FILE* f = std::fopen(file.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    VolumeLibrary library;
    library.ReloadLibrary();
    const auto entries = library.GetLibraryEntries();
    const auto folders = library.GetFolders();
    if (!entries.empty() || !folders.empty())
    {
        library.SaveLibrary();
        VolumeLibrary again;
        again.ReloadLibrary();
        if (again.GetLibraryEntries() != entries || again.GetFolders() != folders)
            __builtin_trap();
    }
    return 0;
}
