#pragma once

// Stand-in for the labels of a project until the annotation managers are built: no labels, reads no
// template, draws nothing; keeps its store and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;
class LabelTextureFactory;

class TS_API LabelManager
{
public:
    explicit LabelManager(Core* core) : m_core(core) { CallJournal::Append("LabelManager::LabelManager"); }
    LabelManager(const LabelManager&) = delete;
    LabelManager& operator=(const LabelManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Draws the project's labels (when "showLabels" is set).
    void Update(BaseProject*, GeometryRenderer*, LabelTextureFactory*) { CallJournal::Append("LabelManager::Update"); }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
};
