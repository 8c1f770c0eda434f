#pragma once

// Stand-in for the mesh review records of a project until the mesh subsystem builds them: no records, draws
// nothing, keeps its store and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class GeometryRenderer;
class RoomManager;

class TS_API MeshReviewPointManager
{
public:
    MeshReviewPointManager() { CallJournal::Append("MeshReviewPointManager::MeshReviewPointManager"); }
    MeshReviewPointManager(const MeshReviewPointManager&) = delete;
    MeshReviewPointManager& operator=(const MeshReviewPointManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Draws the project's mesh review markers.
    void Update(GeometryRenderer*, RoomManager*, BaseProject*) { CallJournal::Append("MeshReviewPointManager::Update"); }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
