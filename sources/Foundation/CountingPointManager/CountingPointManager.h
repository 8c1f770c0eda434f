#pragma once

// Stand-in for the counting points of a project until the annotation managers are built: no points, draws
// nothing, keeps what it is given. The counting state is 0 (not proofreading) unless
// a test sets another.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstdint>
#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;
class RoomManager;

class TS_API CountingPointManager
{
public:
    virtual ~CountingPointManager() = default;
    CountingPointManager() {}
    CountingPointManager(const CountingPointManager&) = delete;
    CountingPointManager& operator=(const CountingPointManager&) = delete;

    virtual void InjectCore(Core* core)
    {
        m_core = core;
    }
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Whether candidate points are to be drawn.
    bool GetDrawTempPoints() const { return false; }
    // 1 while a proofreading session runs.
    int32_t GetState() const { return m_state; }
    // Draws the counting points of the current frame and advances the proofreading timer.
    virtual void Update(float, IGeometryRenderer*, RoomManager*, BaseProject*)
    {
    }

    void SetState(int32_t state) { m_state = state; }
    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
    int32_t m_state = 0;
};
