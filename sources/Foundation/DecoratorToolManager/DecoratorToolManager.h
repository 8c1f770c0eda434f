#pragma once

// Stand-in for the arrows and boxes of a project until the annotation managers are built: none, draws
// nothing; keeps what it is given.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class Core;
class IGeometryRenderer;

class TS_API DecoratorToolManager
{
public:
    virtual ~DecoratorToolManager() = default;
    DecoratorToolManager() {}
    DecoratorToolManager(const DecoratorToolManager&) = delete;
    DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

    virtual void InjectCore(Core* core)
    {
        m_core = core;
    }
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Applies pending shared decorations and draws the arrows and boxes.
    virtual void Update(IGeometryRenderer*, IAnnotatedProject*, double) {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
