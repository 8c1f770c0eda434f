// The volume project's time frames as a movie: stepping by hand, the nine playback rates, playing with
// looping or bouncing at the ends, the stall report and the key-frame timeline kept in step. The frame, the
// playing flag and the rate are shared with the room; a playing movie does not share its frames one by one,
// since every user plays it locally.

#include <cmath>

#include "Scene/Projects/SceneServices.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr int32_t k_rateCount = 9;
} // namespace

void VoxelProject::LoadNextFrame()
{
    SwitchFrame(true);
}

void VoxelProject::LoadPreviousFrame()
{
    SwitchFrame(false);
}

void VoxelProject::SwitchFrame(bool forward)
{
    const int32_t count = GetFrameCount();
    // A project without frames has nothing to step to either; the modulo below needs a positive count.
    if (count <= 1)
    {
        Print(1, "Can not load next frame! There only one frame.");
        Print(1, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    m_playhead += forward ? 1.0f : -1.0f;
    int32_t frame = static_cast<int32_t>(std::round(m_playhead));
    UpdateKeyFrameTime();

    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const int32_t time = keyFrames ? keyFrames->GetTime() : 0;
    const int32_t endTime = keyFrames ? keyFrames->GetEndTime() : 0;
    // While a key-frame animation still runs (time not past its end) a step past the last frame wraps.
    if (frame >= count && time > endTime)
        frame = m_isLooping ? 0 : count - 1;
    else if (frame < 0)
        frame = m_isLooping ? count - 1 : 0;
    frame %= count;

    // LoadFrame ignores the frame already shown; the playhead would then drift past the end, one step
    // further per refused step, and need as many steps back.
    if (frame == m_currentFrameId)
        m_playhead = float(frame);
    LoadFrame(frame, true);
}

void VoxelProject::UpdateKeyFrameTime()
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const float rate = GetFrameHzValue();
    if (!(rate > 0.0f))
        return;
    const int32_t milliseconds = static_cast<int32_t>(m_playhead * 1000.0f / rate);
    if (keyFrames->GetPlayIntroSequence() || keyFrames->GetPlayKeyFrameSequence() || keyFrames->GetIsCapturing())
        return;
    keyFrames->SetTime(milliseconds, false);
    keyFrames->SetAreMenusDirty(true);
}

int32_t VoxelProject::WrapFrameHzIndex(int32_t index)
{
    // Any int32 lands on one of the rates (a plain (9 + index) % 9 goes negative below -9).
    return ((index % k_rateCount) + k_rateCount) % k_rateCount;
}

void VoxelProject::SetFrameHzIndex(int32_t index, bool share)
{
    m_frameHzIndex = WrapFrameHzIndex(index);
    UpdateKeyFrameTime();
    if (share)
        ShareFrameHz();
}

void VoxelProject::ShareFrameHz()
{
    MultiplayerClient* client = GetClient();
    if (!client)
        return;
    if (GetIsAttached())
        client->UpdateAttachedFrameHz(uint8_t(m_frameHzIndex));
    else
        client->UpdateFrameHz(uint8_t(m_frameHzIndex));
}

void VoxelProject::SetPlayState(bool playing, bool share)
{
    m_isPlaying = playing;
    if (!share)
        return;
    MultiplayerClient* client = GetClient();
    if (!client)
        return;
    if (GetIsAttached())
    {
        client->UpdateIsAttachedMoviePlaying(playing);
        if (!playing)
            client->UpdateAttachedTimepointID(uint32_t(m_currentFrameId));
    }
    else
    {
        client->UpdateIsMoviePlaying(playing);
        if (!playing)
            client->UpdateTimepointID(uint32_t(m_currentFrameId));
    }
}

// The update's movie step, once its clock has advanced (the time step, or one capture frame).
void VoxelProject::PlaybackStep()
{
    const float rate = GetFrameHzValue();
    const bool due = rate > 0.0f && m_frameTimer > 1.0f / rate;
    if (!m_isPlaying)
    {
        // The timer keeps running while stopped, so the first step after playback starts is immediate.
        m_isMovieStalling = false;
        return;
    }
    if (!due)
        return;
    m_frameTimer = 0.0f;
    if (m_lastStallCheckFrame != m_currentFrameId)
    {
        m_isMovieStalling = m_octree && m_octree->GetCountOfMissingBlock() != 0;
        m_lastStallCheckFrame = m_currentFrameId;
    }
    // While the shown frame still loads the due step only resets the timer: the movie waits for data.
    if (GetFrameCount() <= 1 || m_loadState != 2)
        return;
    if (m_isLooping)
        SwitchFrame(true);
    else if (m_bounceForward)
    {
        if (m_currentFrameId >= GetFrameCount() - 1)
        {
            m_bounceForward = false;
            SwitchFrame(false);
        }
        else
            SwitchFrame(true);
    }
    else if (m_currentFrameId > 0)
        SwitchFrame(false);
    else
    {
        m_bounceForward = true;
        SwitchFrame(true);
    }
}
