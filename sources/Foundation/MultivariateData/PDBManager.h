#pragma once

// Stand-in for the molecular structures of a project until the multivariate and molecular overlays are
// built: no structures, draws nothing; keeps what it is given and journals its updates. Update runs on a
// worker (the project's background geometry task) while UpdateSynchronous runs on the frame thread.

#include <optional>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;

class TS_API PDBManager
{
public:
    explicit PDBManager(Core* core) : m_core(core) { CallJournal::Append("PDBManager::PDBManager"); }
    PDBManager(const PDBManager&) = delete;
    PDBManager& operator=(const PDBManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // Builds the molecules' geometry into renderer and marks it persistent; on a worker thread.
    void Update(GeometryRenderer*, BaseProject*) { CallJournal::Append("PDBManager::Update"); }
    void UpdateSynchronous(GeometryRenderer*, BaseProject*) { CallJournal::Append("PDBManager::UpdateSynchronous"); }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    glm::mat4 GetTransform() const { return m_transform; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
    glm::mat4 m_transform{1.0f};
};
