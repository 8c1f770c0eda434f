#pragma once

// Stand-in for the shared world state until the state-synchronisation subsystem has its offline client
// (issue "Multiplayer and state synchronisation"): only the entries that the scene reads, each starting
// "not set". Entries of a true/false value hold -1 (not set), 0 or 1; numbers hold -1; vectors and
// matrices hold -1 in every element; texts are empty. Not synchronised; used on the frame thread.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace StateSync
{
constexpr int8_t k_flagNotSet = -1;

// The per-project entries, kept once for the main and once for the attached project.
struct ProjectEntries
{
    int64_t timepointID = -1;
    int8_t isMoviePlaying = k_flagNotSet;
    int32_t frameHz = -1;
    int32_t shaderVariant = -1;
    glm::ivec4 colorMatrix{-1};
    glm::mat4 transform{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                        -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};

// The current global block.
struct GlobalState
{
    int8_t isRoomOn = k_flagNotSet;
    // The skybox number, XOR 8 when the floor and screens are kept.
    int32_t skyboxID = -1;
    float roomBrightness = -1.0f;
    int8_t useAutoBrightness = k_flagNotSet;
    int32_t furnitureSettingID = -1;
    int32_t chairCount = -1;
    // The identity means no active box.
    glm::mat4 rayCasterTransform{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                 -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    int8_t isRayCasterSaved = k_flagNotSet;
    int8_t isMirrorModeEnabled = k_flagNotSet;
    int8_t isPassthroughModeEnabled = k_flagNotSet;
    int8_t shouldClearWhiteboard = k_flagNotSet;
    int32_t scatterPlotSource = -1;
    int8_t cutMeshes = k_flagNotSet;
    // The main project's cut planes; empty while not set.
    std::vector<glm::vec4> cutplanes;
    ProjectEntries mainProject;
    ProjectEntries attachedProject;
};

// The shared SkyboxID carries the skybox number and the keep-floor-and-screens flag as number XOR 8 x flag.
// Division and remainder truncate toward zero, so the negative numbers survive (-2 with the flag is -10).
struct SkyboxChoice
{
    int32_t skybox;
    bool keepTVandFloor;
};
inline SkyboxChoice DecodeSkyboxID(int32_t value)
{
    return {value % 8, value / 8 != 0};
}

class TS_API WorldState
{
public:
    WorldState() = default;
    WorldState(const WorldState&) = delete;
    WorldState& operator=(const WorldState&) = delete;

    // Every entry back to "not set".
    void Reset()
    {
        m_global = GlobalState();
        m_projectSettingsReceived = false;
    }

    GlobalState& GetGlobalState() { return m_global; }
    const GlobalState& GetGlobalState() const { return m_global; }

    // The slots OpenedProject and AttachedProject: names of the room's projects (empty when not set).
    const std::string& GetOpenedProject() const { return m_openedProject; }
    void SetOpenedProject(const std::string& name) { m_openedProject = name; }
    const std::string& GetAttachedProject() const { return m_attachedProject; }
    void SetAttachedProject(const std::string& name) { m_attachedProject = name; }

    // Set when the main loop is to apply the shared state again at its next update.
    bool GetChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    // Shared project settings arrived from the room.
    bool GetProjectSettingsReceived() const { return m_projectSettingsReceived; }
    void SetProjectSettingsReceived(bool received) { m_projectSettingsReceived = received; }

private:
    GlobalState m_global;
    bool m_projectSettingsReceived = false;
    std::string m_openedProject;
    std::string m_attachedProject;
    bool m_changed = false;
};
}  // namespace StateSync
