// The voxel project's channel colours: the palette of ten named colours and the colour matrix that the
// renderer multiplies the channel intensities with.

#include "Scene/Projects/VoxelProject.h"

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Scene/Projects/SceneMenus.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/QVAssert.h"

namespace
{
// The position in this list is the numeric value of Colors and also the row in k_channelColors, so
// all three must keep the same order: index 4 is "light blue" here and {0.0, 0.6, 1.0} there.
const char* const k_colorNames[10] = {"red",    "orange", "yellow", "green", "light blue",
                                      "blue",   "violet", "white",  "grey",  "black"};
}

const glm::vec3 VoxelProject::k_channelColors[10] = {
    {1.0f, 0.0f, 0.0f},   {1.0f, 0.4f, 0.0f},     {1.0f, 0.933f, 0.0f}, {0.0f, 1.0f, 0.0f},   {0.0f, 0.6f, 1.0f},
    {0.0f, 0.0f, 1.0f},   {0.67f, 0.286f, 0.67f}, {1.0f, 1.0f, 1.0f},   {0.31f, 0.31f, 0.31f}, {0.0f, 0.0f, 0.0f},
};

const std::string VoxelProject::GetColorNameStr(Colors color)
{
    const int index = static_cast<int>(color);
    return index >= 0 && index < 10 ? std::string(k_colorNames[index]) : std::string();
}

// The match is exact and case-sensitive. An unknown name gives Black, so a caller cannot tell it
// from a real "black".
VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& name)
{
    for (int i = 0; i < 10; ++i)
        if (name == k_colorNames[i])
            return static_cast<Colors>(i);
    return Black;
}

// Column i of the matrix holds the colour of channel i. Switching a channel off zeroes its whole
// column in a copy, so the stored colour survives and returns when the switch goes back on.
glm::mat4 VoxelProject::GetEffectiveColorMatrix(const glm::mat4& colorMatrix, const bool (&switches)[4])
{
    glm::mat4 effective = colorMatrix;
    for (int i = 0; i < 4; ++i)
        effective[i] *= switches[i] ? 1.0f : 0.0f;
    return effective;
}

// [SECTION] The project's colour state


int32_t VoxelProject::GetChannelCount() const
{
    return static_cast<int32_t>(m_project.GetChannelCount());
}

glm::vec3 VoxelProject::GetColorForChannel(int channel) const
{
    return channel >= 0 && channel < 4 ? glm::vec3(m_colorMatrix[channel]) : glm::vec3(0.0f);
}

VoxelProject::Colors VoxelProject::GetColorIdForChannel(int channel) const
{
    return channel >= 0 && channel < 4 ? m_channelColorIds[channel] : Black;
}

bool VoxelProject::IsNarrationPlaying() const
{
    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return narration && narration->GetState() == NarrationPlayer::Playing;
}

// Changes neither the colour id nor what other users see. The colour is stored even without a
// renderer, or while the channel is switched off; in that case the renderer gets zeros for it.
void VoxelProject::SetColorForChannel(int channel, const glm::vec3& rgb)
{
    if (channel < 0 || channel >= 4)
        return;
    m_colorMatrix[channel] = glm::vec4(rgb, 1.0f);
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetColorMatrix(GetEffectiveColorMatrix(m_colorMatrix, m_channelSwitches));
}

void VoxelProject::SetColorIdForChannel(int channel, Colors color)
{
    // During narration the request is dropped, not queued, and this also holds for calls made by
    // SetColorBlindMode.
    if (IsNarrationPlaying())
        return;
    if (channel < 0 || channel >= 4 || !VoxelProjectReaders::IsColorId(color))
    {
        Print(1, "SetColorIdForChannel: channel %d or colour %d is out of range; nothing changed", channel,
              static_cast<int>(color));
        return;
    }
    m_channelColorIds[channel] = color;
    SetColorForChannel(channel, k_channelColors[color]);
    // Built after the new id is stored, because the clients receive the ids of all four channels
    // together, not just the changed one.
    const glm::ivec4 ids(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);
    if (MultiplayerClient* client = GetClient())
    {
        // The attached project shares into its own entry, as its other settings do.
        if (GetIsAttached())
            client->UpdateAttachedColorMatrix(ids);
        else
            client->UpdateColorMatrix(ids);
    }
    if (ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr)
        menus->ReloadWristMenu(GetChannelCount(), m_core->HasAttachedProject());
}

void VoxelProject::SetColorBlindMode()
{
    if (!ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    const int channels = GetChannelCount();
    // A single-channel project keeps its colour. With three channels the result is violet, yellow,
    // light blue, and each call shares and reloads the wrist menu separately.
    if (channels > 1)
    {
        SetColorIdForChannel(0, Violet);
        SetColorIdForChannel(1, Yellow);
    }
    if (channels > 2)
        SetColorIdForChannel(2, LightBlue);
    if (channels > 3)
        SetColorIdForChannel(3, Blue);
}

void VoxelProject::ToggleColorChannelSwitch(unsigned int channel)
{
    if (channel < 4)
        m_channelSwitches[channel] = !m_channelSwitches[channel];
    // Setting channel 0 to the colour it already has is what sends the matrix, with the new
    // switches applied, to the renderer.
    SetColorForChannel(0, glm::vec3(m_colorMatrix[0]));
}

void VoxelProject::LoadSavedColorMatrix(bool migrate)
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    if (migrate)
        VoxelProjectReaders::MigrateOldColorLists(db, GetChannelCount());
    // Read after the migration, so that converted lists are seen. In colour-blind mode the
    // migration still runs, but the saved ids are not applied.
    const std::vector<int32_t> ids = VoxelProjectReaders::ReadColorIds(db, m_shaderPreset);
    if (ids.empty() || ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    for (size_t k = 0; k < ids.size(); ++k)
    {
        // An invalid id leaves that channel's current colour in place, and the remaining channels
        // still load.
        if (!VoxelProjectReaders::IsColorId(ids[k]))
            continue;
        // Written directly instead of through SetColorIdForChannel, so loading is not blocked by
        // narration, shares nothing and does not reload the menu.
        m_channelColorIds[k] = static_cast<Colors>(ids[k]);
        SetColorForChannel(static_cast<int>(k), k_channelColors[ids[k]]);
    }
}
