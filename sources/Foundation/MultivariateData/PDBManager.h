#pragma once

// Stand-in for the molecular structures of a project until the multivariate and molecular overlays are
// built: no structures, draws nothing; keeps what it is given. Update runs on a
// worker (the project's background geometry task) while UpdateSynchronous runs on the frame thread.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class Core;
class IGeometryRenderer;

class TS_API PDBManager
{
public:
    virtual ~PDBManager() = default;
    explicit PDBManager(Core* core) : m_core(core) {}
    PDBManager(const PDBManager&) = delete;
    PDBManager& operator=(const PDBManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    virtual void SetTransform(const glm::mat4& transform)
    {
        m_transform = transform;
    }
    // Builds the molecules' geometry into renderer and marks it persistent; on a worker thread.
    virtual void Update(IGeometryRenderer*, IAnnotatedProject*) {}
    virtual void UpdateSynchronous(IGeometryRenderer*, IAnnotatedProject*) {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    glm::mat4 GetTransform() const { return m_transform; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
    glm::mat4 m_transform{1.0f};
};
