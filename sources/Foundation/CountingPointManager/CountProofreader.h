#pragma once

// Stand-in for the proofreading of counts until the annotation managers are built: no regions, draws nothing,
// pushes no statistics lines; keeps its store and journals its update.

#include <optional>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
class GeometryRenderer;
class RoomManager;

class TS_API CountProofreader
{
public:
    CountProofreader() { CallJournal::Append("CountProofreader::CountProofreader"); }
    CountProofreader(const CountProofreader&) = delete;
    CountProofreader& operator=(const CountProofreader&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // Advances the sub-region time and draws the proofreading regions; runs only while counting is in state 1.
    void Update(float, GeometryRenderer*, RoomManager*, BaseProject*) { CallJournal::Append("CountProofreader::Update"); }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    std::optional<ProjectIO::DBAccessor> m_db;
};
