#pragma once

// Stand-in for the per-frame point traces of a project until the tracking subsystem (tracking, measurement and
// skeletons) builds them: no traces, draws nothing, keeps its store and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class GeometryRenderer;

class TS_API PointTraceManager
{
public:
    PointTraceManager() { CallJournal::Append("PointTraceManager::PointTraceManager"); }
    PointTraceManager(const PointTraceManager&) = delete;
    PointTraceManager& operator=(const PointTraceManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Draws the traces of the current frame.
    void Update(GeometryRenderer*, BaseProject*) { CallJournal::Append("PointTraceManager::Update"); }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
