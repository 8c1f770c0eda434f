#pragma once

// Stand-in for the landmarks of a project until the annotation managers are built: no landmarks, reads no
// template, draws nothing; keeps what it is given and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;
class LabelTextureFactory;

class TS_API LandmarkManager
{
public:
    LandmarkManager(Core* core, bool attached) : m_core(core), m_attached(attached) { CallJournal::Append("LandmarkManager::LandmarkManager"); }
    LandmarkManager(const LandmarkManager&) = delete;
    LandmarkManager& operator=(const LandmarkManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Draws the landmarks and their labels.
    void Update(BaseProject*, GeometryRenderer*, LabelTextureFactory*) { CallJournal::Append("LandmarkManager::Update"); }

    Core* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    bool m_attached;
    std::optional<ProjectIO::DBAccessor> m_db;
};
