/*
 * Keeps the process-wide opener for foreign projects, derives store folders and project names from
 * paths, and holds a weak map of the open back-ends. Find and Register first turn a path into its
 * device and inode numbers, so different spellings of a path, or a symbolic link to it, lead to
 * the same entry. The path must therefore exist when either is called.
 */
#include "ProjectFileIO/ForeignProjects.h"

#include <atomic>
#include <map>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

namespace ProjectIO
{

namespace
{
std::atomic<ForeignProjectOpener> s_opener{nullptr};

bool FileKey(const boost::filesystem::path& path, std::pair<uint64_t, uint64_t>& key)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    key = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
    return true;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

void SetForeignProjectOpener(ForeignProjectOpener opener)
{
    s_opener = opener;
}

ForeignProjectOpener GetForeignProjectOpener()
{
    return s_opener.load();
}

boost::filesystem::path ZarrStoreFolder(const boost::filesystem::path& path)
{
    const std::string name = path.filename().string();
    if (name == ".zattrs" || name == "zarr.json")
    {
        boost::filesystem::path folder = path.parent_path();
        return folder.empty() ? boost::filesystem::path(".") : folder;
    }
    return path;
}

std::string ZarrProjectName(const boost::filesystem::path& storeFolder)
{
    boost::system::error_code error;
    boost::filesystem::path folder = storeFolder;
    // "." has no name of its own, so it is made absolute first: inside /data/a.ome.zarr it gives
    // "a".
    if (folder.filename() == "." || folder.filename().empty())
        folder = boost::filesystem::absolute(folder, error).lexically_normal();
    std::string whole = folder.filename().string();
    if (whole == "." || whole.empty())
        whole = folder.parent_path().filename().string();
    std::string name = whole;
    // The order matters: "cells.ome.zarr" ends with ".ome" only once ".zarr" is gone.
    if (EndsWith(name, ".zarr"))
        name.resize(name.size() - 5);
    if (EndsWith(name, ".ome"))
        name.resize(name.size() - 4);
    return name.empty() ? whole : name;
}

ForeignRegistry& ForeignRegistry::Instance()
{
    static ForeignRegistry registry;
    return registry;
}

std::shared_ptr<ProjectImplInterface> ForeignRegistry::Find(const boost::filesystem::path& path)
{
    std::pair<uint64_t, uint64_t> key;
    if (!FileKey(path, key))
        return nullptr;
    std::lock_guard lock(m_mutex);
    const auto it = m_open.find(key);
    if (it == m_open.end())
        return nullptr;
    // The map does not keep a back-end alive, so the entry may outlive it; a dead one is dropped
    // here.
    std::shared_ptr<ProjectImplInterface> backEnd = it->second.lock();
    if (!backEnd)
        m_open.erase(it);
    return backEnd;
}

bool ForeignRegistry::Register(const boost::filesystem::path& path,
                               const std::shared_ptr<ProjectImplInterface>& backEnd)
{
    std::pair<uint64_t, uint64_t> key;
    if (!FileKey(path, key))
        return false;
    std::lock_guard lock(m_mutex);
    // Sweeping at each registration keeps entries that nobody looks up again from piling up.
    for (auto it = m_open.begin(); it != m_open.end();)
        it = it->second.expired() ? m_open.erase(it) : std::next(it);
    m_open[key] = backEnd;
    return true;
}

} // namespace ProjectIO
