/*
 * Moves a capture along frame by frame: Update ends a finished receiver or brings the scene to the
 * time of the next frame, DoOffScreenRender renders for an off-screen receiver, and
 * OnScreenRenderDone grabs the screen for an on-screen one. A waiting thumbnail takes another
 * path: the off-screen pass creates a picture, and the pass after the draw steps it until it stops
 * settling and pushes the result. The steps share the manager's current receiver and two key-frame
 * flags: StartVideo raises the start request, the off-screen pass turns it into the capturing
 * flag, and Update clears both at the end.
 */
#include "App/CaptureFrame/CaptureManagerFrame.h"

#include "App/Core.h"
#include "App/ProjectPicture.h"
#include "App/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/BaseProject.h"
#include "Scene/Projects/VoxelProject.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "Render/Scene/QVCamera.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/DroneCamera.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
bool CaptureManagerNarrationPlays(Core& core)
{
    return core.GetNarrationPlayer() && core.GetNarrationPlayer()->GetState() == NarrationPlayer::Playing;
}

bool CaptureManagerPresentationPlays(Core& core)
{
    return core.GetPresentationManager() && core.GetPresentationManager()->GetState() == 1;
}

// The voxel project a thumbnail's picture is of: the current one, when it has a volume to draw.
VoxelProject* CaptureManagerPictureProject(Core& core)
{
    VoxelProject* project = BaseProject::ToVoxelProject(core.GetProject());
    return project && project->GetOctree() && project->GetTransformation() ? project : nullptr;
}
} // namespace

CaptureManagerFrame::CaptureManagerFrame(Core& core, CaptureManager& manager) : m_core(core), m_manager(manager) {}

// Defined here because the header only declares ProjectPicture, and the unique_ptr needs the
// complete type to delete it.
CaptureManagerFrame::~CaptureManagerFrame() = default;

// The steps reach the picture through this check, so one left from an earlier receiver is not
// stepped or taken. The manager's waiting flag stays untouched here, unlike in DropPicture, since
// it may by now concern the newer capture.
ProjectPicture* CaptureManagerFrame::SettlingPicture() const
{
    if (m_thumbnailPicture && m_pictureGeneration != m_manager.GetReceiverGeneration())
        m_thumbnailPicture.reset();
    return m_thumbnailPicture.get();
}

// Clearing the waiting flag as well keeps the next off-screen pass from starting another picture;
// it goes on to the ordinary render instead.
void CaptureManagerFrame::DropPicture() const
{
    m_thumbnailPicture.reset();
    m_manager.SetThumbnailWaitsForPicture(false);
}

bool CaptureManagerFrame::IsThumbnailPictureSettling() const { return SettlingPicture() != nullptr; }

void CaptureManagerFrame::DoOffScreenRender(tsApplication* app)
{
    // The shared pointer held here keeps the receiver alive to the end of the pass, even if the
    // manager is given another one meanwhile.
    const std::shared_ptr<CaptureReciever> receiver = m_manager.GetCaptureReceiver();
    if (!receiver || !receiver->IsOffscreen() || !app)
        return;
    const glm::tvec2<int> size = receiver->GetSize();
    const bool alpha = receiver->IsAlphaNeeded();
    // A thumbnail waiting for its picture starts it here and is taken when it settles (after a drawn frame).
    if (m_manager.GetIsThumbnailCapture() && m_manager.GetThumbnailWaitsForPicture())
    {
        // A picture already under way is advanced by OnScreenRenderDone, so there is nothing to
        // render in this pass.
        if (SettlingPicture())
            return;
        if (VoxelProject* project = CaptureManagerPictureProject(m_core))
        {
            m_thumbnailPicture = std::make_unique<ProjectPicture>(app, project, size);
            // Stored together with the picture, because SettlingPicture compares it to tell
            // whether the receiver is still the same one.
            m_pictureGeneration = m_manager.GetReceiverGeneration();
            return;
        }
        // With no volume to draw, the wait is called off and this same pass goes on to render the
        // thumbnail like an ordinary frame.
        m_manager.SetThumbnailWaitsForPicture(false);
    }
    KeyFrameManager* keyFrames = m_core.GetKeyFrameManager();
    // A requested video begins here: this pass only marks it started and renders nothing.
    if ((keyFrames && keyFrames->GetShouldStartCapture()) || !receiver->IsFrameNeeded())
    {
        if (keyFrames)
        {
            keyFrames->SetIsCapturing(true);
            keyFrames->SetShouldStartCapture(false);
        }
        // A video's first frame has to wait for a later pass, because Update moves the scene to
        // the capture clock only once the capturing flag is set.
        return;
    }

    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    const bool stereoMode = mode == "Stereo 360" || mode == "Stereo 180";
    const bool mono360 = mode == "Mono 360";
    const bool anaglyphMode = mode == "Anaglyph";
    const bool cameraToolAnaglyph = ConfigManager::GetBoolVariable("cameraToolAnaglyph");
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    const bool playing = CaptureManagerNarrationPlays(m_core) || CaptureManagerPresentationPlays(m_core);
    const DroneCamera* studio = m_core.GetDroneCamera();
    const bool studioCameraEnabled = studio && studio->GetIsDroneEnabled();
    // The configured mode counts only during a video. Outside one, "Stereo 360" renders a plain
    // picture, and anaglyph depends on "cameraToolAnaglyph" alone, provided the studio camera is
    // off.
    const bool stereo = stereoMode && capturing;
    const bool anaglyph = (anaglyphMode && capturing) || (cameraToolAnaglyph && !capturing && !studioCameraEnabled);

    receiver->PreRender(m_manager.GetScene());
    QV::Camera* camera = m_core.GetCamera();
    Raster frame;
    if (stereo || (mono360 && capturing))
    {
        // The panoramic flag is set for this one render and cleared right after it, so that later
        // draws with the same camera do not see it.
        if (camera)
            camera->m_panoramicCapture = 1;
        frame = stereo ? app->OffScreenRenderStereoVR(size, alpha) : app->OffScreenRenderMonoVR(size, alpha);
        if (camera)
            camera->m_panoramicCapture = 0;
    }
    else
        frame = app->OffScreenRender(size, alpha, receiver->GetFOV(), anaglyph);
    // Comes before the early return below, so that PreRender is matched even when the frame is
    // skipped.
    receiver->PostRender(m_manager.GetScene());

    // While a narration or presentation is being captured, frames before the recorded viewer is in place are
    // skipped: the receiver counts them but writes nothing.
    if (capturing && playing)
    {
        // Without a world state the head counts as unset, and the frame is skipped.
        bool headUnset = true;
        if (StateSync::WorldState* world = m_core.GetWorldState())
        {
            const glm::mat4 head = world->Get(StateSync::Global::HeadTransform, 0);
            // Column 3 of a glm matrix is the translation, with w = 1 in a real pose. A viewer
            // standing at the origin gives (0, 0, 0, 1) and counts as placed; only a column of
            // four zeros counts as unset.
            headUnset = head[3] == glm::vec4(0.0f);
        }
        NarrationPlayer* narration = m_core.GetNarrationPlayer();
        if (headUnset || !narration || !narration->GetHasAppliedViewerPosition())
        {
            receiver->PushFrame(Raster());
            return;
        }
    }
    m_manager.PushFrame(receiver, frame);
}

void CaptureManagerFrame::OnScreenRenderDone(tsApplication* app)
{
    if (SettlingPicture())
    {
        const std::shared_ptr<CaptureReciever> receiver = m_manager.GetCaptureReceiver();
        // The capture was replaced, or the project left: the picture is dropped (a thumbnail still waiting is
        // captured from the next frame as usual).
        if (!receiver || !m_manager.GetIsThumbnailCapture() || !app ||
            CaptureManagerPictureProject(m_core) != m_thumbnailPicture->GetProject())
        {
            // The project comparison also fails when the same project has lost its octree or
            // transformation, since the helper then returns null.
            DropPicture();
            return;
        }
        // A picture that cannot settle (a block that cannot be read, blocks that stop arriving) is taken as it is.
        if (m_thumbnailPicture->Step() == ProjectPicture::State::Settling)
            return;
        receiver->PreRender(m_manager.GetScene());
        // The raster has to be taken before DropPicture, which destroys the picture.
        Raster frame = m_thumbnailPicture->Take(receiver->GetSize());
        receiver->PostRender(m_manager.GetScene());
        // The capture state comes back before the receiver is seen done.
        DropPicture();
        m_manager.PushFrame(receiver, frame);
        return;
    }
    const std::shared_ptr<CaptureReciever> receiver = m_manager.GetCaptureReceiver();
    // Off-screen receivers are served by DoOffScreenRender and must not get a second frame from
    // the screen.
    if (!receiver || receiver->IsOffscreen() || !app)
        return;
    if (!receiver->IsFrameNeeded())
        return;
    Raster frame = app->GrabScreen(receiver->GetSize(), receiver->IsAlphaNeeded());
    m_manager.PushFrame(receiver, frame);
}

void CaptureManagerFrame::StartVideo(const boost::filesystem::path& pathWithoutExtension, glm::tvec2<int> size,
                                     int sampleRate)
{
    KeyFrameManager* keyFrames = m_core.GetKeyFrameManager();
    if (!keyFrames)
        return;
    // The narration or presentation sets the pace of the scene in Update, so the key-frame
    // sequence must not run beside it.
    keyFrames->SetPlayKeyFrameSequence(false);
    m_manager.SetReciever(std::make_shared<KeyFrameCaptureReceiver>(
        pathWithoutExtension.string(), size, sampleRate, KeyFrameCaptureReceiver::k_openEnded, m_manager.GetScene()));
    // Raised once the new receiver is installed, because Update and the off-screen pass read this
    // flag together with whichever receiver is current.
    keyFrames->SetShouldStartCapture(true);
    if (RoomManager* room = m_core.GetRoom())
        room->SetProgressBarCancelAction(0);
}

void CaptureManagerFrame::Update(float dt)
{
    const std::shared_ptr<CaptureReciever> receiver = m_manager.GetCaptureReceiver();
    if (!receiver)
        return;
    // Both states are sampled before the ending below, so whether the key frames are rewound
    // depends on what was playing on entry.
    const bool narrationPlays = CaptureManagerNarrationPlays(m_core);
    const bool presentationPlays = CaptureManagerPresentationPlays(m_core);
    KeyFrameManager* keyFrames = m_core.GetKeyFrameManager();
    RoomManager* room = m_core.GetRoom();

    if (receiver->IsDone())
    {
        if (room && room->HasProgressBar())
            room->CloseProgressBar();
        // A video that ended before its first pass (it could not be set up) ends like any other video.
        if (keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetShouldStartCapture()))
        {
            keyFrames->SetShouldStartCapture(false);
            // The file is finished before anything says it was saved.
            const bool saved = m_manager.FinishVideo();
            // Only a file that was finished successfully is uploaded; a failed one just changes
            // the prompt.
            if (saved)
                m_manager.UploadCapture();
            keyFrames->SetIsCapturing(false);
            if (room)
                room->UpdateDisplayContent();
            // Without a playing narration the key-frame time goes back to 0 and the menus are
            // marked dirty. A presentation playing without a narration falls under this case too.
            if (!narrationPlays)
            {
                keyFrames->SetAreMenusDirty(true);
                keyFrames->SetTime(0, false);
            }
            // The task captures this weak pointer and not the object itself. m_self is its only
            // lasting owner, so once this object is destroyed lock() gives null and the prompt is
            // dropped without reading m_core.
            const std::weak_ptr<CaptureManagerFrame*> alive = m_self;
            const std::string prompt = saved ? CaptureManager::k_exportComplete : CaptureManager::k_exportFailed;
            TaskManager::GetInstance()->AddCompletion(new FunctionTask([alive, prompt]
            {
                const std::shared_ptr<CaptureManagerFrame*> self = alive.lock();
                Core* core = self ? &(*self)->m_core : nullptr;
                if (core && core->GetMenuStateMachine())
                    core->GetMenuStateMachine()->ShowPrompt(prompt, 1.0f);
            }));
        }
        else if (keyFrames && keyFrames->GetIsCapturingPreview())
            keyFrames->SetIsCapturingPreview(false);
        // The studio camera's view takes over again when it is on.
        const DroneCamera* studio = m_core.GetDroneCamera();
        // The finished receiver has to be replaced on both branches; if it stayed current, the
        // next Update would find it done and run this ending again.
        if (studio && studio->GetIsDroneEnabled() && studio->GetCaptureReceiver())
            m_manager.ResumeReceiver(studio->GetCaptureReceiver());
        else
            m_manager.ResumeReceiver(nullptr);
        if (room && room->HasProgressBar())
            room->CloseProgressBar();
        return;
    }

    // During a video the scene is brought to the receiver's capture clock before the next render.
    if (keyFrames && keyFrames->GetIsCapturing() && receiver->IsFrameNeeded() && !SettlingPicture())
    {
        const float t = receiver->GetNextFrameTime();
        NarrationPlayer* narration = m_core.GetNarrationPlayer();
        // Key frames take an absolute time in whole milliseconds, so 2.5 s becomes 2500. The
        // narration takes a step instead: the next frame's time less what has already elapsed, so
        // a frame due at 2.5 s with 2.25 s elapsed advances it by 0.25 s. While a presentation
        // plays, the elapsed time comes from the presentation manager, whose presence the playing
        // check has already established.
        if (!narrationPlays && !presentationPlays)
            keyFrames->SetTime(int(t * 1000.0f), true);
        else if (narration && presentationPlays)
            narration->Update(t - m_core.GetPresentationManager()->GetElapsedSeconds());
        else if (narration)
            narration->Update(t - float(narration->GetElapsedSeconds()));
    }
    // Reached only by a receiver that is not done. It gets the application's own dt, while the
    // scene above follows the capture clock.
    receiver->Update(dt);
}
