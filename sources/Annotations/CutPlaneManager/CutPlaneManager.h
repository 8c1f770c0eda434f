#pragma once

// CutPlaneManager: the colours of a project's ten cut planes (plane i shows in colour i) and the menus-dirty pair
// through which the cut-plane menus of the two hands learn that they must be rebuilt. The list always holds ten
// colours (RGBA, 0 to 255); it is stored under "cutPlanesColorList" of the project's current experiment (the
// project writes it) and read when the project file is opened.

#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class TS_API CutPlaneManager
{
public:
    static constexpr int k_colourCount = 10;
    static constexpr const char* k_colourKey = "cutPlanesColorList";

    CutPlaneManager();
    virtual ~CutPlaneManager() = default;
    CutPlaneManager(const CutPlaneManager&) = delete;
    CutPlaneManager& operator=(const CutPlaneManager&) = delete;

    // Keeps the store and reads the colours from it (LoadFromDB).
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // A stored list replaces the colours it holds (at most ten, from the first); an absent or empty list, or one
    // that cannot be read (logged), leaves them as they are.
    void LoadFromDB(const ProjectIO::DBAccessor& db);
    // The colour of cut plane index (0 to 9); other indices answer the first colour.
    glm::vec4 GetColor(int index) const;
    // The colour of plane `index` (0 to 9) moves to the end, the later ones one place down, as the planes do when
    // that plane is deleted; other indices change nothing.
    void MoveColorToEnd(int index);
    const std::vector<glm::vec4>& GetColors() const { return m_colours; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

    // The ten colours a project starts with.
    static const std::vector<glm::vec4>& DefaultColors();

private:
    std::pair<bool, bool> m_menusDirty{true, true};
    std::vector<glm::vec4> m_colours;
    std::optional<ProjectIO::DBAccessor> m_db;
};
