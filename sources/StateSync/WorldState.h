#pragma once

// Stand-in for the shared world state until the state-synchronisation subsystem has its offline client
// (issue "Multiplayer and state synchronisation"): only the entries that the scene reads, each starting
// "not set". Entries of a true/false value hold -1 (not set), 0 or 1; numbers hold -1; vectors and
// matrices hold -1 in every element; texts are empty. Not synchronised; used on the frame thread.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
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
    // The render mode; 100 stands for render 0 stored as a version-2 preset.
    int32_t shaderRenderID = -1;
    // The current render mode's parameters as compact JSON.
    std::string shaderUniforms;
    // The palette by number (written by the front end) and by id.
    int32_t colorPalette = -1;
    std::string colorPaletteID;
    // The palette's pixels, for a palette the receiver does not know; invalid while not set.
    Raster rasterPalette;
    // The mesh set's transform; all zeros while not set.
    glm::mat4 meshTransform{0.0f};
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
    // The transfer function's anchors, empty while not set.
    std::vector<ColorAnchor> transferFunctionColors;
    std::vector<OpacityAnchor> transferFunctionOpacity;
    std::map<std::string, float> surfaceTagOpacities;
    float surfaceGlobalOpacity = -1.0f;
    ProjectEntries mainProject;
    ProjectEntries attachedProject;
    // The names of the projects the room has open; "\n" means none, empty not set.
    std::string openedProject;
    std::string attachedProjectName;
    // High byte: the slot of the user who holds the narration menu; 0 is closed.
    int32_t narrationMenuState = -1;
};

constexpr int k_userSlots = 32;

// The per-user entries, one per slot.
struct UserSlots
{
    std::array<glm::mat4, k_userSlots> headTransform;
    // 0xAARRGGBB.
    std::array<int32_t, k_userSlots> userColors;
    std::array<int32_t, k_userSlots> hardwareType;
    std::vector<std::string> userNames = std::vector<std::string>(k_userSlots);
    std::vector<std::string> userAffiliations = std::vector<std::string>(k_userSlots);

    UserSlots()
    {
        headTransform.fill(glm::mat4(1.0f));
        userColors.fill(-1);
        hardwareType.fill(-1);
    }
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
        m_users = UserSlots();
        m_projectSettingsReceived = {false, false};
        m_sharedUpdatesPending = false;
    }

    UserSlots& GetUserSlots() { return m_users; }
    const UserSlots& GetUserSlots() const { return m_users; }
    // Set when a shared record arrives; the frame clears it once it has applied them.
    bool GetSharedUpdatesPending() const { return m_sharedUpdatesPending; }
    void SetSharedUpdatesPending(bool pending) { m_sharedUpdatesPending = pending; }

    GlobalState& GetGlobalState() { return m_global; }
    const GlobalState& GetGlobalState() const { return m_global; }

    // The slots OpenedProject and AttachedProject: names of the room's projects (empty when not set).
    const std::string& GetOpenedProject() const { return m_global.openedProject; }
    void SetOpenedProject(const std::string& name) { m_global.openedProject = name; }
    const std::string& GetAttachedProject() const { return m_global.attachedProjectName; }
    void SetAttachedProject(const std::string& name) { m_global.attachedProjectName = name; }

    // Set when the main loop is to apply the shared state again at its next update.
    bool GetChanged() const { return m_sharedUpdatesPending; }
    void SetChanged(bool changed) { m_sharedUpdatesPending = changed; }

    // Shared project settings arrived from the room, one flag for the main and one for the attached project;
    // each project clears its own once it has applied them.
    bool GetProjectSettingsReceived(bool attached) const { return m_projectSettingsReceived[attached]; }
    void SetProjectSettingsReceived(bool attached, bool received) { m_projectSettingsReceived[attached] = received; }
    // Both flags at once, as when a settings record arrives for the room.
    void SetProjectSettingsReceived(bool received) { m_projectSettingsReceived = {received, received}; }

private:
    GlobalState m_global;
    UserSlots m_users;
    std::array<bool, 2> m_projectSettingsReceived{false, false};
    bool m_sharedUpdatesPending = false;
};
}  // namespace StateSync
