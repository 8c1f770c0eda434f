#pragma once

// Stand-in for the cut-plane colours of a project until the annotation managers are built: it answers the ten
// default colours (components 0 to 255) and keeps its store without reading it.

#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class Core;

class TS_API CutPlaneManager
{
public:
    explicit CutPlaneManager(Core* core) : m_core(core) { CallJournal::Append("CutPlaneManager::CutPlaneManager"); }
    CutPlaneManager(const CutPlaneManager&) = delete;
    CutPlaneManager& operator=(const CutPlaneManager&) = delete;

    void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // The colour of cut plane index (0 to 9); other indices answer the first colour.
    glm::vec4 GetColor(int index) const
    {
        static const glm::vec4 k_defaults[10] = {
            {255, 51, 51, 255}, {0, 102, 0, 255},  {255, 153, 51, 255}, {255, 0, 255, 255},   {255, 255, 51, 255},
            {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 153, 204, 255}, {0, 255, 255, 255}, {127, 0, 255, 255}};
        return (index >= 0 && index < 10) ? k_defaults[index] : k_defaults[0];
    }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    std::pair<bool, bool> m_menusDirty{true, true};
    std::optional<ProjectIO::DBAccessor> m_db;
};
