// Feeds arbitrary bytes as the project library file to ReloadLibrary, then saves and reloads what was kept.
// Damaged or odd files may only be logged and set aside; a throw, a crash or a saved library that does not
// read back to the same text is a fault.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "DataLibraries/VolumeLibrary.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"

namespace LibraryFileFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

std::string ReadAll(const fs::path& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

const fs::path& File()
{
    static const fs::path file = []
    {
        static const FuzzScratchFolder scratch{"ts-libraryfuzz"};
        const fs::path& folder = scratch.Path();
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        LoggingFunc = Quiet;
        VolumeLibrary library;
        return fs::path(library.GetFilePath());
    }();
    return file;
}
} // namespace LibraryFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LibraryFileFuzzLocal;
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
    if (library.GetLibraryEntries().empty() && library.GetFolders().empty())
        return 0;
    // Once saved, the library reads back to the very text it was saved as (texts that are not UTF-8 are
    // normalised by the first save).
    library.SaveLibrary();
    const std::string saved = ReadAll(file);
    VolumeLibrary again;
    again.ReloadLibrary();
    if (ReadAll(file) != saved)
        __builtin_trap();
    return 0;
}
