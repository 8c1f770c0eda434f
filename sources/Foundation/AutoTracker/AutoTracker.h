#pragma once

// Stand-in for the automatic tracker of a project (boxes that follow objects through the time frames), until
// the automatic analysis brings it: it keeps its store handle and counts its per-frame steps. The tracker reads
// its boxes from the store ("autoTracking::boxes") and draws them on the project's front geometry renderer.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class Core;
class IGeometryRenderer;

class TS_API AutoTracker
{
public:
    virtual ~AutoTracker() = default;
    AutoTracker(Core* core, bool attached) : m_core(core), m_attached(attached) {}

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    void Update(IGeometryRenderer* front)
    {
        m_lastRenderer = front;
        ++m_updateCount;
    }

    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor& GetDB() const { return m_db; }
    int GetUpdateCount() const { return m_updateCount; }
    IGeometryRenderer* GetLastRenderer() const { return m_lastRenderer; }

private:
    Core* m_core;
    bool m_attached;
    ProjectIO::DBAccessor m_db;
    IGeometryRenderer* m_lastRenderer = nullptr;
    int m_updateCount = 0;
};
