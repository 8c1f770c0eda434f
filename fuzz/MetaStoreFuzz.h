#pragma once

// The project metadata over a bare key-value store, for the targets of the metadata imports: each input gets a
// fresh store held in memory (the store's file system is the key-value store's in-memory one), so that an
// input meets only what it stores itself and a long run does not slow down as a store would grow. The files
// the imports read and write stay in a private folder.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <memory>

#include <boost/filesystem.hpp>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/options.h>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "Framework/QVAssert.h"

namespace MetaStoreFuzz
{
namespace fs = boost::filesystem;

inline void Quiet(const char*, va_list) {}

// One in-memory file system for the whole run; each store's files are removed from it when the store goes.
inline leveldb::Env* MemoryEnv()
{
    static leveldb::Env* const s_env = leveldb::NewMemEnv(leveldb::Env::Default());
    return s_env;
}

class StoreMeta final : public ProjectMeta
{
public:
    explicit StoreMeta(const fs::path& storeFolder) : m_folder(storeFolder)
    {
        m_dbAccessor.SetPath(storeFolder);
        ProjectIO::DBAccessor::OpenOptions options;
        options.m_env = MemoryEnv();
        m_dbAccessor.Open(options, nullptr, nullptr);
        m_dbAccessor.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    }
    ~StoreMeta()
    {
        // Closed for every copy a manager holds, then its files dropped.
        m_dbAccessor.Close();
        leveldb::Options options;
        options.env = MemoryEnv();
        leveldb::DestroyDB(m_folder.string(), options);
    }
    StoreMeta(const StoreMeta&) = delete;
    StoreMeta& operator=(const StoreMeta&) = delete;
    std::string GetProjectName() const override { return "Fuzz"; }
    ProjectIO::DBAccessor& Db() { return m_dbAccessor; }

private:
    fs::path m_folder;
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

// A new empty store with the experiment "default"; the one of the previous input is closed and dropped.
inline StoreMeta& Meta()
{
    static std::unique_ptr<StoreMeta> s_meta;
    s_meta.reset();
    s_meta = std::make_unique<StoreMeta>(Folder() / ".store_meta");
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
