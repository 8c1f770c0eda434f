#pragma once

// Stand-in for the arrows and boxes of a project until the annotation managers are built: none, draws
// nothing; keeps what it is given and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;

class TS_API DecoratorToolManager
{
public:
    DecoratorToolManager() { CallJournal::Append("DecoratorToolManager::DecoratorToolManager"); }
    DecoratorToolManager(const DecoratorToolManager&) = delete;
    DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

    void InjectCore(Core* core)
    {
        m_core = core;
        CallJournal::Append("DecoratorToolManager::InjectCore");
    }
    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Applies pending shared decorations and draws the arrows and boxes.
    void Update(GeometryRenderer*, BaseProject*, double) { CallJournal::Append("DecoratorToolManager::Update"); }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
