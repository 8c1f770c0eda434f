#pragma once

// Stand-in for the per-frame point traces of a project until the tracking subsystem (tracking, measurement and
// skeletons) builds them: no traces, draws nothing, keeps its store.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class IGeometryRenderer;

class TS_API PointTraceManager
{
public:
    virtual ~PointTraceManager() = default;
    PointTraceManager() {}
    PointTraceManager(const PointTraceManager&) = delete;
    PointTraceManager& operator=(const PointTraceManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Draws the traces of the current frame.
    virtual void Update(IGeometryRenderer*, BaseProject*) {}

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
