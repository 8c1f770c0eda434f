#pragma once

// Stand-in for the automatic tracker of a project (boxes that follow objects through the time frames), until
// the automatic analysis brings it: it keeps its store handle and counts its per-frame steps. The tracker reads
// its boxes from the store ("autoTracking::boxes") and draws them on the project's front geometry renderer.
// Its calls go to the stand-ins' journal (CallJournal), so that tests see the order a project drives it in.

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class Core;
class GeometryRenderer;

class TS_API AutoTracker
{
public:
    AutoTracker(Core* core, bool attached) : m_core(core), m_attached(attached) {}

    void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
        CallJournal::Append("AutoTracker::InjectDB");
    }
    void Update(GeometryRenderer* front)
    {
        m_lastRenderer = front;
        ++m_updateCount;
    }

    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor& GetDB() const { return m_db; }
    int GetUpdateCount() const { return m_updateCount; }
    GeometryRenderer* GetLastRenderer() const { return m_lastRenderer; }

private:
    Core* m_core;
    bool m_attached;
    ProjectIO::DBAccessor m_db;
    GeometryRenderer* m_lastRenderer = nullptr;
    int m_updateCount = 0;
};
