#pragma once

// Stand-in for the multiplayer client until the state-synchronisation subsystem has its offline client
// (issue "Multiplayer and state synchronisation"). It is always offline unless a test sets another state,
// and sends nothing: each Update operation stores its value in the local world state and appends
// {operation, value} to a journal. Tests read values from the world state and use the journal only for the
// order and count of updates, so they keep passing when the real client replaces this one.

#include <string>
#include <vector>

#include "TsApi.h"

namespace StateSync
{
class WorldState;
}

class TS_API MultiplayerClient
{
public:
    enum State
    {
        Offline = 0,
        Initialised = 1,
        Connected = 2,
        Recording = 3,
        Paused = 4,
    };

    struct JournalEntry
    {
        std::string operation;
        std::string value;
        bool operator==(const JournalEntry&) const = default;
    };

    // worldState: the local world state the updates are stored in; not owned, may be null (updates are then
    // only journalled).
    explicit MultiplayerClient(StateSync::WorldState* worldState);
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    State GetState() const { return m_state; }
    void SetState(State state) { m_state = state; }
    // True while connected or recording.
    bool IsActiveState() const { return m_state == Connected || m_state == Recording; }

    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }

    void UpdateIsMirrorModeEnabled(bool enabled);
    // Whether mirror mode is on in the local world state (false while not set).
    bool IsMirrorModeEnabled() const;

    // Store the name in the world state's OpenedProject or AttachedProject slot.
    void UpdateOpenedProject(const std::string& name);
    void UpdateAttachedProject(const std::string& name);

    const std::vector<JournalEntry>& GetJournal() const { return m_journal; }
    void ClearJournal() { m_journal.clear(); }

private:
    void Journal(const char* operation, std::string value) { m_journal.push_back({operation, std::move(value)}); }

    StateSync::WorldState* m_worldState;
    State m_state = Offline;
    bool m_isMuted = false;
    std::vector<JournalEntry> m_journal;
};
