/*
 * Tracks share this save-hold counter and the two default AddKeyFrame overloads, which log and add
 * nothing unless a track overrides them.
 */
#include "Scene/KeyFrames/ITrack.h"

#include "Framework/QVAssert.h"

namespace
{
void RefuseKeyFrame(int line)
{
    Print(2, "Attempt to use not implemented keyframe addition.");
    PrintFunc("File:%s\nline:%d\n", "sources/Scene/KeyFrames/ITrack", line);
}
} // namespace

void ITrack::AddKeyFrame(int32_t, int32_t, const glm::mat4&) { RefuseKeyFrame(24); }

void ITrack::AddKeyFrame(int32_t, int32_t, bool) { RefuseKeyFrame(23); }

void ITrack::HoldSaves() { ++m_saveHolds; }

void ITrack::ReleaseSaves()
{
    // The zero test comes first, so an unmatched release never takes the count below zero.
    if (m_saveHolds == 0 || --m_saveHolds > 0 || !m_saveDue)
        return;
    m_saveDue = false;
    Save();
}

bool ITrack::SaveHeld()
{
    if (m_saveHolds == 0)
        return false;
    m_saveDue = true;
    return true;
}
