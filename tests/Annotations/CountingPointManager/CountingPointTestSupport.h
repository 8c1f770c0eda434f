#pragma once

// A bare project store in a scratch folder for the counting-point tests, with helpers to write and read the
// stored records the way another writer of the store would.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ScratchFolder.h"

namespace CountingTest
{

using ColorPoint = CountingPointManager::ColorPoint;

class Store
{
public:
    Store()
    {
        m_db.SetPath(m_folder.Path() / "store");
        EXPECT_TRUE(m_db.Open());
        m_db.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        m_db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    ProjectIO::DBAccessor& Db() { return m_db; }
    const boost::filesystem::path& Folder() const { return m_folder.Path(); }

    static std::string Key(const std::string& name) { return std::string("default::") + name; }

    void PutPoint(const std::string& name, glm::vec3 position, int32_t color, int32_t id)
    {
        m_db.PutSerialised(Key(name), ColorPoint{position, color, id});
    }
    void PutRaw(const std::string& name, const std::string& bytes) { m_db.Put(Key(name), bytes); }
    void PutCounter(int32_t next)
    {
        char bytes[4];
        std::memcpy(bytes, &next, 4);
        PutRaw("countUniqueID", std::string(bytes, 4));
    }
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return m_db.Get(Key(name), bytes);
    }
    ColorPoint GetPoint(int32_t id) const
    {
        return m_db.GetRecord(Key("countingPoints::" + std::to_string(id)), ColorPoint{glm::vec3(-99.0f), -99, -99});
    }
    int32_t GetCounter() const
    {
        std::string bytes;
        int32_t value = -99;
        if (m_db.Get(Key("countUniqueID"), bytes) && bytes.size() == 4)
            std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    // (key, point) of every stored counting point, in key order.
    std::vector<std::pair<std::string, ColorPoint>> StoredPoints() const
    {
        std::vector<std::pair<std::string, ColorPoint>> points;
        m_db.GetRecordsWithPrefix(Key("countingPoints::"), points);
        return points;
    }

private:
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_folder{"ts-counting"};
    ProjectIO::DBAccessor m_db;
};

inline std::vector<int32_t> Ids(const std::vector<ColorPoint>& points)
{
    std::vector<int32_t> ids;
    for (const ColorPoint& point : points)
        ids.push_back(point.uniqueID);
    return ids;
}

} // namespace CountingTest
