#pragma once

// Stand-in for the neuron-skeleton manager of a project until the skeleton subsystem (tracking, measurement
// and skeletons) builds it: it holds no skeletons, draws nothing, keeps what it is given and writes each
// per-frame call to the call journal. Update runs on a worker (the project's background geometry task) while
// UpdateSynchronous runs on the frame thread.

#include <optional>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class GeometryRenderer;

class TS_API SWCManager
{
public:
    SWCManager() { CallJournal::Append("SWCManager::SWCManager"); }
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // Builds the skeleton spheres and tubes into renderer and marks them persistent; on a worker thread.
    void Update(GeometryRenderer*, BaseProject*, float) { CallJournal::Append("SWCManager::Update"); }
    // The frame-thread part: clears the renderer's skeleton geometry when "cutSWC" is off.
    void UpdateSynchronous(GeometryRenderer*, BaseProject*) { CallJournal::Append("SWCManager::UpdateSynchronous"); }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    glm::mat4 GetTransform() const { return m_transform; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
    glm::mat4 m_transform{1.0f};
};
