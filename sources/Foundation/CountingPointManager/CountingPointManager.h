#pragma once

// Stand-in for the counting points of a project until the annotation managers are built: no points, draws
// nothing, keeps what it is given and journals its update. The counting state is 0 (not proofreading) unless
// a test sets another.

#include <cstdint>
#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;
class RoomManager;

class TS_API CountingPointManager
{
public:
    CountingPointManager() { CallJournal::Append("CountingPointManager::CountingPointManager"); }
    CountingPointManager(const CountingPointManager&) = delete;
    CountingPointManager& operator=(const CountingPointManager&) = delete;

    void InjectCore(Core* core)
    {
        m_core = core;
        CallJournal::Append("CountingPointManager::InjectCore");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Whether candidate points are to be drawn.
    bool GetDrawTempPoints() const { return false; }
    // 1 while a proofreading session runs.
    int32_t GetState() const { return m_state; }
    // Draws the counting points of the current frame and advances the proofreading timer.
    void Update(float, GeometryRenderer*, RoomManager*, BaseProject*)
    {
        CallJournal::Append("CountingPointManager::Update");
    }

    void SetState(int32_t state) { m_state = state; }
    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
    int32_t m_state = 0;
};
