#pragma once

// The project metadata over a bare key-value store in a private folder, for the targets of the metadata
// imports: one store for the whole run, whose experiment "default" each input empties first.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "QV/QVAssert.h"

namespace MetaStoreFuzz
{
namespace fs = boost::filesystem;

inline void Quiet(const char*, va_list) {}

class StoreMeta : public ProjectMeta
{
public:
    explicit StoreMeta(const fs::path& storeFolder)
    {
        m_dbAccessor.SetPath(storeFolder);
        m_dbAccessor.Open();
        m_dbAccessor.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    }
    std::string GetProjectName() const override { return "Fuzz"; }
    ProjectIO::DBAccessor& Db() { return m_dbAccessor; }
};

// The private folder (also the state root, where structure cache files are looked up).
inline const fs::path& Folder()
{
    static const FuzzScratchFolder s_scratch("ts-meta-fuzz");
    static const fs::path s_folder = [] {
        LoggingFunc = Quiet;
        const fs::path folder = s_scratch.Path();
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        return folder;
    }();
    return s_folder;
}

// The store, its experiment "default" emptied.
inline StoreMeta& Meta()
{
    static StoreMeta* const s_meta = new StoreMeta(Folder() / ".store_meta");
    s_meta->DeleteExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    s_meta->AddExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    return *s_meta;
}

inline fs::path WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const fs::path path = Folder() / name;
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}
} // namespace MetaStoreFuzz
