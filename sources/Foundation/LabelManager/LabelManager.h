#pragma once

// Stand-in for the labels of a project until the annotation managers are built: no labels, reads no
// template, draws nothing; keeps its store.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;
class LabelTextureFactory;

class TS_API LabelManager
{
public:
    virtual ~LabelManager() = default;
    explicit LabelManager(Core* core) : m_core(core) {}
    LabelManager(const LabelManager&) = delete;
    LabelManager& operator=(const LabelManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Draws the project's labels (when "showLabels" is set).
    virtual void Update(BaseProject*, IGeometryRenderer*, LabelTextureFactory*) {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
};
