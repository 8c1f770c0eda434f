#include "Multiplayer/MultiplayerClient.h"

#include "StateSync/WorldState.h"

MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState) : m_worldState(worldState) {}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled)
{
    if (m_worldState)
        m_worldState->GetGlobalState().isMirrorModeEnabled = enabled ? 1 : 0;
    Journal("UpdateIsMirrorModeEnabled", enabled ? "1" : "0");
}

bool MultiplayerClient::IsMirrorModeEnabled() const
{
    return m_worldState && m_worldState->GetGlobalState().isMirrorModeEnabled == 1;
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    if (m_worldState)
        m_worldState->SetOpenedProject(name);
    Journal("UpdateOpenedProject", name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_worldState)
        m_worldState->SetAttachedProject(name);
    Journal("UpdateAttachedProject", name);
}
