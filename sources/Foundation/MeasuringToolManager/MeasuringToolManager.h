#pragma once

// Stand-in for the distance and angle measurements of a project until the measurement subsystem (tracking,
// measurement and skeletons) builds them: no measurements and no scale bar object, draws nothing; keeps what
// it is given.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <memory>
#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;
class InteractiveObject;
class LabelTextureFactory;

class TS_API MeasuringToolManager
{
public:
    virtual ~MeasuringToolManager() = default;
    MeasuringToolManager() {}
    MeasuringToolManager(const MeasuringToolManager&) = delete;
    MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

    virtual void InjectCore(Core* core)
    {
        m_core = core;
    }
    // Stores the store and loads the measurements from it.
    virtual void LoadFromDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // The scale bar; none yet.
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const { return nullptr; }
    // Re-installs the scale bar's callback and places it in front of the user.
    virtual void ResetInteractiveObject() {}
    // Draws the measurements with their labels.
    virtual void Update(IGeometryRenderer*, BaseProject*, LabelTextureFactory*) {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
};
