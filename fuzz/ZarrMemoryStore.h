#pragma once

// A Zarr store held in memory for the fuzz targets: keys map to byte strings, and Get hands out an
// in-memory file of a copy.

#include <map>
#include <memory>
#include <string>

#include "Import/Readers/Zarr/ZarrStore.h"
#include "Platform/MessageBox.h"
#include "Framework/TaskManager/TaskManager.h"

class ZarrMemoryStore : public Zarr::Store
{
public:
    std::map<std::string, std::string> values;

    bool Open(const boost::filesystem::path&, const boost::filesystem::path&) override { return true; }
    bool Exists(const boost::filesystem::path& key) override
    {
        return Zarr::IsSafeKey(key) && values.count(key.generic_string()) != 0;
    }
    QV::FileHandle Get(const boost::filesystem::path& key, bool) override
    {
        if (!Zarr::IsSafeKey(key))
            return QV::FileHandle();
        const auto found = values.find(key.generic_string());
        if (found == values.end())
            return QV::FileHandle();
        auto* file = new MemoryFileAppenable(found->second.size());
        if (!found->second.empty())
            std::copy(found->second.begin(), found->second.end(), file->GetPointer());
        return QV::FileHandle(file, boost::filesystem::path());
    }
    using Zarr::Store::Get;
    Zarr::StoreType GetStoreType() override { return Zarr::StoreType::LOCAL; }
    boost::filesystem::path GetLocalPath() override { return boost::filesystem::path(); }
};

// Message boxes of refused inputs go nowhere.
inline void SilenceZarrBoxes()
{
    static const bool s_silenced = [] {
        Platform::SetMessageBoxPresenter(std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        return true;
    }();
    (void)s_silenced;
}

// One set of workers for every reader of the run: a reader of its own pool would start and join its
// threads for each input, which is most of the time an input takes.
inline std::shared_ptr<TaskManager> SharedZarrPool()
{
    static const std::shared_ptr<TaskManager> s_pool = std::make_shared<TaskManager>();
    return s_pool;
}
