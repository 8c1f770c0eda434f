#pragma once

// Stand-in for the cell lineages of a project until the tracking subsystem (tracking, measurement and
// skeletons) builds them: no lineages, draws nothing, sends nothing; keeps what it is given.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;
class LabelTextureFactory;

class TS_API LineageTrackingManager
{
public:
    virtual ~LineageTrackingManager() = default;
    LineageTrackingManager() {}
    LineageTrackingManager(const LineageTrackingManager&) = delete;
    LineageTrackingManager& operator=(const LineageTrackingManager&) = delete;

    virtual void InjectCore(Core* core)
    {
        m_core = core;
    }
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Draws the points, links and onion trails of the current frame.
    virtual void Update(BaseProject*, IGeometryRenderer*, LabelTextureFactory*) {}
    // Sends the lineage state to the shared world state.
    void UpdateWorldState() {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
