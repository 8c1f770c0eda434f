#pragma once

// Stand-in for the mesh review records of a project until the mesh subsystem builds them: no records, draws
// nothing, keeps its store.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class IGeometryRenderer;
class RoomManager;

class TS_API MeshReviewPointManager
{
public:
    virtual ~MeshReviewPointManager() = default;
    MeshReviewPointManager() {}
    MeshReviewPointManager(const MeshReviewPointManager&) = delete;
    MeshReviewPointManager& operator=(const MeshReviewPointManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Draws the project's mesh review markers.
    virtual void Update(IGeometryRenderer*, RoomManager*, BaseProject*) {}

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
