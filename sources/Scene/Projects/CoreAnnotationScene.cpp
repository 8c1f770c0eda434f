/*
 * Answers the annotation managers by passing each call on to the project, key frame manager or
 * room that Core holds at that moment. Nothing is cached, so a replaced project or room is picked
 * up by the next call. Without a key frame manager the two queries are false, and without a room
 * the text line and the progress bar calls do nothing. The core pointer itself must not be null.
 */
#include "Scene/Projects/CoreAnnotationScene.h"

#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/Room/RoomManager.h"

IAnnotatedProject* CoreAnnotationScene::BoundProject() const
{
    return m_core->GetProject();
}

IAnnotatedProject* CoreAnnotationScene::AttachedProject() const
{
    return m_core->GetAttachedProject();
}

bool CoreAnnotationScene::AreKeyFramesActive() const
{
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    return keyFrames && keyFrames->GetAreKeyFramesActive();
}

bool CoreAnnotationScene::IsCapturingKeyFrame() const
{
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    return keyFrames && keyFrames->GetIsCapturing();
}

void CoreAnnotationScene::RefreshWorldStateKeyFrame()
{
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->RefreshWorldStateKeyFrame();
}

void CoreAnnotationScene::PushTextline(const std::string& line)
{
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    if (RoomManager* room = m_core->GetRoom())
        room->PushTextline("%s", line.c_str());
}

void CoreAnnotationScene::OpenProgressBar(const std::string& title)
{
    if (RoomManager* room = m_core->GetRoom())
        room->OpenProgressBar(title);
}

void CoreAnnotationScene::UpdateProgressBar(float fraction)
{
    if (RoomManager* room = m_core->GetRoom())
        room->UpdateProgressBar(fraction);
}

void CoreAnnotationScene::CloseProgressBar()
{
    if (RoomManager* room = m_core->GetRoom())
        room->CloseProgressBar();
}
