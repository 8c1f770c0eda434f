#pragma once

// Stand-in for the ROI box and the painted masks of a project until the mask and analysis subsystem builds
// them: no ROI and no masks, draws nothing; keeps what it is given, answers idle values.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class IGeometryRenderer;

class TS_API ROIManager
{
public:
    virtual ~ROIManager() = default;
    // An axis-aligned box: minimum corner, maximum corner.
    using aabbf = std::pair<glm::vec3, glm::vec3>;

    ROIManager(Core* core, bool attached) : m_core(core), m_attached(attached) {}
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    glm::ivec2 GetColocChannels() const { return m_colocChannels; }
    // index 0 or 1 picks the component of the channel pair.
    void SetColocChannels(int index, int channel)
    {
        if (index == 0 || index == 1)
            m_colocChannels[index] = channel;
    }
    bool GetIsRoiDrawn() const { return m_drawBoundingBox; }
    void SetDrawBoundingBox(bool draw) { m_drawBoundingBox = draw; }
    uint32_t GetMaskColorByID(uint16_t) const { return 0; }
    int32_t GetMaskDilateChannel() const { return 0; }
    std::map<unsigned int, std::string> GetMaskIdNameMap(const std::vector<unsigned int>&) const { return {}; }
    // Without an ROI the whole volume.
    aabbf GetNormalizedRoiForMarchingCubes() const { return {glm::vec3(0.0f), glm::vec3(1.0f)}; }
    glm::vec3 GetROIDimensions() const { return glm::vec3(1.0f); }
    uint16_t GetMaskID() const { return m_maskID; }
    void SetMaskID(uint16_t id) { m_maskID = id; }
    // Draws the ROI box, handles its corners and edges and runs pending mask saves.
    virtual void Update(IGeometryRenderer*, BaseProject*) {}

    Core* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    bool m_attached;
    std::optional<ProjectIO::DBAccessor> m_db;
    glm::ivec2 m_colocChannels{0, 1};
    bool m_drawBoundingBox = false;
    uint16_t m_maskID = 0;
};
