/*
 * Keeps the room's display state and works out from the skybox whether the windows are hidden.
 * While the client is connected the shared world state supplies the skybox and the keep choice;
 * otherwise the local configuration and the stored flag do. SetRoomVisibleState goes through
 * KeepFloorAndTV, which in turn may call HideWindows. Chair placement needs a chair to be selected
 * first.
 */
#include "Room/RoomManager.h"

#include <cstdarg>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ITransformation.h"
#include "StateSync/WorldState.h"

namespace
{
// The room follows the shared world state while the client is connected. (A playing narration will count as
// well once the narration player exists.)
const StateSync::GlobalState* SharedRoomState(const Core* core)
{
    // Null means that the local settings apply. The pointer leads into the world state, so callers
    // ask again each time instead of keeping it.
    if (!core || !core->GetWorldState() || !core->GetMultiplayerClient())
        return nullptr;
    if (core->GetMultiplayerClient()->GetState() != MultiplayerClient::Connected)
        return nullptr;
    return &core->GetWorldState()->GetGlobalState();
}
} // namespace

void RoomManager::Init(Core* core)
{
    m_core = core;
    if (ConfigManager::GetIntVariable("skyboxID") < 0)
        HideWindows(true);
}

void RoomManager::SetRoomVisibleState(bool visible)
{
    if (visible == m_roomVisible)
        return;
    // Stored before the call below, because KeepFloorAndTV reads m_roomVisible.
    m_roomVisible = visible;
    const StateSync::GlobalState* shared = SharedRoomState(m_core);
    KeepFloorAndTV(shared ? StateSync::DecodeSkyboxID(shared->skyboxID).keepTVandFloor : m_keepTVandFloor);
}

void RoomManager::KeepFloorAndTV(bool keep)
{
    const StateSync::GlobalState* shared = SharedRoomState(m_core);
    const int skybox =
        shared ? StateSync::DecodeSkyboxID(shared->skyboxID).skybox : ConfigManager::GetIntVariable("skyboxID");
    // Skybox -2 counts as a hidden room even when m_roomVisible is true. With -2 and keep set, the
    // window flag stays as it was; with -1 in a visible room the windows are hidden.
    const bool hidden = !m_roomVisible || skybox == -2;
    // With only the floor and screens shown the window walls are hidden anyway.
    if (!(hidden && keep))
        HideWindows(skybox < 0);
    m_keepTVandFloor = keep;
}

void RoomManager::HideWindows(bool hide)
{
    m_windowsHidden = hide;
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& transform)
{
    if (on)
        m_highlightedChairTransforms.push_back(transform);
    else
        m_highlightedChairTransforms.clear();
    m_chairHighlighted = on;
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& transform)
{
    m_selectedChairTransform = transform;
    m_hasSelectedChair = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (!m_hasSelectedChair || !transformation)
        return;
    // The chair's transform is set first so that the translation and rotation read back below are
    // the chair's own.
    transformation->SetIntermediateTransform(m_selectedChairTransform);
    const glm::vec3 position = transformation->GetIntermediateTranslation();
    const glm::mat4 rotation = transformation->GetIntermediateRotation();
    const glm::mat4 inverse = glm::inverse(rotation);
    // Column k, fourth row minus first row: for a pure rotation minus its first column, where the chair faces.
    glm::vec3 facing(0.0f);
    // An unrotated chair gives (-1, 0, 0); one turned 90 degrees about z gives (0, -1, 0).
    for (int k = 0; k < 3; ++k)
        facing[k] = inverse[k][3] - inverse[k][0];
    const float length = glm::length(facing);
    // A zero length would divide by zero, so the chair's own position is kept then.
    if (length > 0.0f)
        transformation->SetIntermediateTranslation(position + facing / length);
    // glm::rotate multiplies on the right, so the quarter turn is about the chair's own z axis.
    transformation->SetIntermediateRotation(glm::rotate(rotation, glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
}

void RoomManager::PushTextline(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    m_textLines += '\n';
    m_textLines += text;
}

void RoomManager::DisplayRaster(Raster raster, bool)
{
    m_displayedRaster = std::move(raster);
}

void RoomManager::OpenProgressBar(std::string text)
{
    m_progressText = std::move(text);
    m_progressBarOpen = true;
}

void RoomManager::CloseProgressBar()
{
    // The text and the fill stay readable after closing.
    m_progressBarOpen = false;
}
