#pragma once

// Stand-in for the distance and angle measurements of a project until the measurement subsystem (tracking,
// measurement and skeletons) builds them: no measurements and no scale bar object, draws nothing; keeps what
// it is given and journals its update.

#include <memory>
#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class Core;
class GeometryRenderer;
class InteractiveObject;
class LabelTextureFactory;

class TS_API MeasuringToolManager
{
public:
    MeasuringToolManager() { CallJournal::Append("MeasuringToolManager::MeasuringToolManager"); }
    MeasuringToolManager(const MeasuringToolManager&) = delete;
    MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

    void InjectCore(Core* core)
    {
        m_core = core;
        CallJournal::Append("MeasuringToolManager::InjectCore");
    }
    // Stores the store and loads the measurements from it.
    void LoadFromDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // The scale bar; none yet.
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const { return nullptr; }
    // Re-installs the scale bar's callback and places it in front of the user.
    void ResetInteractiveObject() {}
    // Draws the measurements with their labels.
    void Update(GeometryRenderer*, BaseProject*, LabelTextureFactory*) { CallJournal::Append("MeasuringToolManager::Update"); }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
