/*
 * Gives the skeleton tests a database of their own, a manager loaded from it and temporary
 * configuration values. A test writes vertex and edge records through SkeletonStore, then calls
 * Load, which hands the database to a new SWCManager. Records can be read back by key prefix or by
 * vertex id, to check what the manager stored. ConfigScope changes global settings, so it has to
 * live as long as the code that depends on them runs.
 */
#pragma once

// A skeleton store in a scratch folder (experiment "default" current) and a manager loaded from it.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ScratchFolder.h"

namespace SkeletonTest
{
namespace fs = boost::filesystem;

class SkeletonStore
{
public:
    SkeletonStore()
    {
        m_db.SetPath(m_folder.Path() / "store");
        m_db.Open();
        m_db.AddDirectory("default");
        m_db.SetCurrentDirectory("default");
    }
    // The database is closed before any member is destroyed. The folder is declared ahead of it
    // and so outlives the database object.
    ~SkeletonStore() { m_db.Close(); }

    ProjectIO::DBAccessor& Db() { return m_db; }
    fs::path Folder() const { return m_folder.Path(); }
    std::string File(const std::string& name) const { return (m_folder.Path() / name).string(); }

    void PutVertex(int64_t id, glm::dvec3 position, float radius, int32_t type = 0, bool visited = false,
                   const std::string& prefix = "swcVertices::")
    {
        SWCManagerRecords::Vertex record;
        record.id = id;
        record.x = position.x;
        record.y = position.y;
        record.z = position.z;
        record.radius = radius;
        record.visited = visited;
        record.type = type;
        // The id is the end of the key, so vertex 7 goes to "default::swcVertices::7" and putting
        // the same id again addresses the same record. Another prefix keeps a vertex apart from
        // these.
        m_db.SetValue("default::" + prefix + std::to_string(id), record);
    }
    void PutEdge(int64_t parent, int64_t child)
    {
        // The parent comes first in the key: 1 to 2 is "edge::1-2", and the reverse edge is a
        // separate record. The ends are not checked, so an edge may name a vertex that was never
        // put.
        m_db.SetValue("default::edge::" + std::to_string(parent) + "-" + std::to_string(child),
                      SWCManagerRecords::Edge{parent, child});
    }
    // Record names (without "default::") under a prefix, in key order.
    std::vector<std::string> Names(const std::string& prefix) const
    {
        std::vector<std::string> names;
        // The 9 cut from each key is the length of "default::".
        for (ProjectIO::DBAccessor::PrefixIterator it(m_db, "default::" + prefix); it.Valid(); it.Next())
            names.push_back(it.GetKey().substr(9));
        return names;
    }
    SWCManagerRecords::Vertex StoredVertex(int64_t id) const
    {
        SWCManagerRecords::Vertex record;
        // An id that no test vertex uses tells this record apart from one that was stored.
        record.id = -12345;
        return m_db.GetValue("default::swcVertices::" + std::to_string(id), record);
    }
    std::unique_ptr<SWCManager> Load()
    {
        // Each call builds a separate manager on the same database, so a second one shows what the
        // first has stored.
        auto manager = std::make_unique<SWCManager>();
        manager->InjectDB(m_db);
        return manager;
    }

private:
    TestSupport::BasicScratchFolder<fs::path> m_folder;
    ProjectIO::DBAccessor m_db;
};

// The ids come in the order the graph holds its vertices, with no sorting.
inline std::vector<int64_t> VertexIds(const SWCManager& manager)
{
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& vertex : manager.GetGraph().vertices)
        ids.push_back(vertex.id);
    return ids;
}

// Sets configuration values for one test and puts the old ones back.
class ConfigScope
{
public:
    // Returns the scope itself so that settings can be chained on a named object. On a temporary,
    // the old values would come back at the end of the statement.
    ConfigScope& Bool(const char* name, bool value)
    {
        // The old value has to be read before it is overwritten.
        m_bools.emplace_back(name, ConfigManager::GetBoolVariable(name));
        ConfigManager::SetBoolVariable(name, value);
        return *this;
    }
    ConfigScope& String(const char* name, const std::string& value)
    {
        m_strings.emplace_back(name, ConfigManager::GetStringVariable(name));
        ConfigManager::SetStringVariable(name, value);
        return *this;
    }
    ConfigScope& Float(const char* name, float value)
    {
        m_floats.emplace_back(name, ConfigManager::GetFloatVariable(name));
        ConfigManager::SetFloatVariable(name, value);
        return *this;
    }
    ~ConfigScope()
    {
        // Undone last to first, so a name set twice ends at its first value: going from 1 to 2 to
        // 3 saves 1 and 2, then puts back 2 and finally 1.
        for (auto it = m_floats.rbegin(); it != m_floats.rend(); ++it)
            ConfigManager::SetFloatVariable(it->first, it->second);
        for (auto it = m_bools.rbegin(); it != m_bools.rend(); ++it)
            ConfigManager::SetBoolVariable(it->first, it->second);
        for (auto it = m_strings.rbegin(); it != m_strings.rend(); ++it)
            ConfigManager::SetStringVariable(it->first, it->second);
    }

private:
    // Only the pointer to the name is kept, so the name must outlive the scope, as a string
    // literal does.
    std::vector<std::pair<const char*, bool>> m_bools;
    std::vector<std::pair<const char*, std::string>> m_strings;
    std::vector<std::pair<const char*, float>> m_floats;
};

} // namespace SkeletonTest
