#pragma once

// Stand-in for the free-hand drawings of a project until the annotation managers are built: no drawings, no
// shaders; keeps its store.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class Core;

class TS_API DrawingManager
{
public:
    virtual ~DrawingManager() = default;
    explicit DrawingManager(Core* core) : m_core(core) {}
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Per-frame upkeep of the strokes; draws nothing into the project's renderers.
    virtual void Update(double) {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
};
