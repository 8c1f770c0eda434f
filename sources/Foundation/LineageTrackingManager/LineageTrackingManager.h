#pragma once

// Stand-in for the cell lineages of a project until the tracking subsystem (tracking, measurement and
// skeletons) builds them: no lineages, draws nothing, sends nothing; keeps what it is given and journals its
// update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;
class LabelTextureFactory;

class TS_API LineageTrackingManager
{
public:
    LineageTrackingManager() { CallJournal::Append("LineageTrackingManager::LineageTrackingManager"); }
    LineageTrackingManager(const LineageTrackingManager&) = delete;
    LineageTrackingManager& operator=(const LineageTrackingManager&) = delete;

    void InjectCore(Core* core)
    {
        m_core = core;
        CallJournal::Append("LineageTrackingManager::InjectCore");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Draws the points, links and onion trails of the current frame.
    void Update(BaseProject*, GeometryRenderer*, LabelTextureFactory*) { CallJournal::Append("LineageTrackingManager::Update"); }
    // Sends the lineage state to the shared world state.
    void UpdateWorldState() {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
