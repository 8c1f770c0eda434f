#pragma once

// Stand-in for the free-hand drawings of a project until the annotation managers are built: no drawings, no
// shaders; keeps its store and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class Core;

class TS_API DrawingManager
{
public:
    explicit DrawingManager(Core* core) : m_core(core) { CallJournal::Append("DrawingManager::DrawingManager"); }
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Per-frame upkeep of the strokes; draws nothing into the project's renderers.
    void Update(double) { CallJournal::Append("DrawingManager::Update"); }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
};
