#pragma once

// Stand-in for the landmarks of a project until the annotation managers are built: no landmarks, reads no
// template, draws nothing; keeps what it is given.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;
class LabelTextureFactory;

class TS_API LandmarkManager
{
public:
    virtual ~LandmarkManager() = default;
    LandmarkManager(Core* core, bool attached) : m_core(core), m_attached(attached) {}
    LandmarkManager(const LandmarkManager&) = delete;
    LandmarkManager& operator=(const LandmarkManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Draws the landmarks and their labels.
    virtual void Update(BaseProject*, IGeometryRenderer*, LabelTextureFactory*) {}

    Core* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    bool m_attached;
    std::optional<ProjectIO::DBAccessor> m_db;
};
