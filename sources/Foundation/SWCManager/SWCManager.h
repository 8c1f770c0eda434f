#pragma once

// Stand-in for the neuron-skeleton manager of a project until the skeleton subsystem (tracking, measurement
// and skeletons) builds it: it holds no skeletons, draws nothing and keeps what it is given. Update runs on a
// worker (the project's background geometry task) while UpdateSynchronous runs on the frame thread.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <optional>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class IGeometryRenderer;

class TS_API SWCManager
{
public:
    virtual ~SWCManager() = default;
    SWCManager() {}
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    virtual void SetTransform(const glm::mat4& transform)
    {
        m_transform = transform;
    }
    // Builds the skeleton spheres and tubes into renderer and marks them persistent; on a worker thread.
    virtual void Update(IGeometryRenderer*, BaseProject*, float) {}
    // The frame-thread part: clears the renderer's skeleton geometry when "cutSWC" is off.
    virtual void UpdateSynchronous(IGeometryRenderer*, BaseProject*) {}

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    glm::mat4 GetTransform() const { return m_transform; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
    glm::mat4 m_transform{1.0f};
};
