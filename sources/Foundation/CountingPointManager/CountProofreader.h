#pragma once

// Stand-in for the proofreading of counts until the annotation managers are built: no regions, draws nothing,
// pushes no statistics lines; keeps its store.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class IGeometryRenderer;
class RoomManager;

class TS_API CountProofreader
{
public:
    virtual ~CountProofreader() = default;
    CountProofreader() {}
    CountProofreader(const CountProofreader&) = delete;
    CountProofreader& operator=(const CountProofreader&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Advances the sub-region time and draws the proofreading regions; runs only while counting is in state 1.
    virtual void Update(float, IGeometryRenderer*, RoomManager*, BaseProject*) {}

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
