#pragma once

// A metadata frame over a bare store in a scratch folder, for the tests of the metadata operations.

#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectTestSupport.h"

namespace MetaTestSupport
{
namespace fs = boost::filesystem;

class StoreMeta : public ProjectMeta
{
public:
    explicit StoreMeta(const fs::path& storeFolder)
    {
        m_dbAccessor.SetPath(storeFolder);
        m_dbAccessor.Open();
        m_dbAccessor.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    }
    ~StoreMeta() { m_dbAccessor.Close(); }
    std::string GetProjectName() const override { return "Meta"; }
    void SetMeshes(const fs::path& folder) { SetMeshesFolder(folder); }
    ProjectIO::DBAccessor& Db() { return m_dbAccessor; }
};

// A scratch folder with a store in it and the experiments "default" and "other" registered.
class MetaFixture
{
public:
    MetaFixture() : m_meta(m_folder.Path() / ".store_meta") { m_meta.AddExperiment("other"); }
    StoreMeta& Meta() { return m_meta; }
    ProjectIO::DBAccessor& Db() { return m_meta.Db(); }
    const fs::path& Folder() const { return m_folder.Path(); }
    // The raw value of a record of `experiment`, or "<absent>".
    std::string Raw(const std::string& experiment, const std::string& name)
    {
        std::string value;
        return Db().Get(experiment + "::" + name, value) ? value : std::string("<absent>");
    }

private:
    ProjectTestSupport::ScratchFolder m_folder;
    StoreMeta m_meta;
};

inline void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace MetaTestSupport
