/*
 * Gives narration recording and playback their hold on the program: strokes, projects, cameras,
 * menus, messages, capture and sound. Most methods look a part up through Core when called and do
 * nothing, or return a neutral value, if it is absent; the audio player and the conversion
 * recorder belong to this object instead. For the start of a recording, PrepareInitialState notes
 * the scatter plot's source, then ShareInitialState sends settings, projects and viewer to the
 * client. ReinjectProjectStores later loads the projects' annotations from their databases again.
 */
#include "App/CoreNarrationHost.h"

#include <cmath>
#include <exception>

#include <glm/gtc/matrix_transform.hpp>

#include "App/Core.h"
#include "App/FinishedFileUploads.h"
#include "App/HUD.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/MP3Utils.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Scene/Projects/BaseProject.h"
#include "Scene/Projects/VoxelProject.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Render/VR/QVVR.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Render/TextEngine/TextEngine.h"
#include "DeviceSelector/VRSelector.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/DroneCamera.h"
#include "Studio/Teleprompter.h"
#include "Toolchain/Components/DrawingTool/DrawingToolLogic.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

// Both audio objects are made here, so the forwarding methods below use them without a null check.
// Core is kept as a plain pointer and may be null.
CoreNarrationHost::CoreNarrationHost(Core* core)
    : m_core(core), m_audio(std::make_unique<AudioPlayer>(core)), m_conversionRecorder(std::make_unique<AudioRecorder>())
{
}

// Defined in a place where AudioPlayer and AudioRecorder are complete types, which unique_ptr
// needs in order to delete them.
CoreNarrationHost::~CoreNarrationHost() = default;

StateSync::WorldState* CoreNarrationHost::GetWorldState()
{
    return m_core ? m_core->GetWorldState() : nullptr;
}

MultiplayerClient* CoreNarrationHost::GetClient()
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

NarrationLibrary* CoreNarrationHost::GetNarrationLibrary() { return m_core ? m_core->GetNarrationLibrary() : nullptr; }

int32_t CoreNarrationHost::GetBuildNumber() const
{
    return m_core ? m_core->GetBuildNumber() : 0;
}

// The microphone uses Core's recorder, not m_conversionRecorder, so a conversion can run without
// touching the state of the live recording.
void CoreNarrationHost::StartMicrophone(const std::string& pathWithoutExtension)
{
    if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr)
        recorder->StartRecording(pathWithoutExtension, 1);
}

void CoreNarrationHost::StopMicrophone()
{
    if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr)
        recorder->StopRecording();
}

// Begins a conversion: frames are then fed in by EncodeConversionFrame, and StopConversionRecorder
// ends it. The three calls share m_conversionRecorder, so one conversion has to be stopped before
// the next is started.
void CoreNarrationHost::StartConversionRecorder(const std::string& pathWithoutExtension, int format)
{
    m_conversionRecorder->StartRecording(pathWithoutExtension, format);
}

void CoreNarrationHost::EncodeConversionFrame(const int16_t* samples, int byteCount)
{
    m_conversionRecorder->EncodeAudioFrame(samples, byteCount);
}

void CoreNarrationHost::StopConversionRecorder()
{
    m_conversionRecorder->StopRecording();
}

bool CoreNarrationHost::GetConversionRecorderIsRecording() const
{
    // The recorder reports a number, and 1 alone counts as recording; any other value gives false.
    return m_conversionRecorder->GetIsRecording() == 1;
}

bool CoreNarrationHost::OpenAudio(const std::string& path)
{
    return m_audio->Open(path.c_str());
}

void CoreNarrationHost::CloseAudio()
{
    m_audio->Close();
}

bool CoreNarrationHost::GetAudioIsOpen() const
{
    return m_audio->GetIsOpen();
}

bool CoreNarrationHost::GetAudioIsPlaying() const
{
    return m_audio->GetIsPlaying();
}

void CoreNarrationHost::PlayAudio()
{
    m_audio->Play();
}

void CoreNarrationHost::PauseAudio()
{
    m_audio->Pause();
}

void CoreNarrationHost::SeekAudio(double seconds)
{
    m_audio->Seek(seconds);
}

void CoreNarrationHost::SetAudioSpeed(float speed)
{
    m_audio->SetPlaybackSpeed(speed);
}

void CoreNarrationHost::UpdateAudio(double dt)
{
    m_audio->Update(dt);
}

void CoreNarrationHost::ResetAudioSource()
{
    m_audio->ResetAudioSource();
}

NarrationFile::Strokes CoreNarrationHost::GetLocalStrokes()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr;
    return drawing ? drawing->GetLocalStrokes() : NarrationFile::Strokes();
}

// Collects the strokes still in the hands, which come from the drawing tools themselves and not
// from the drawing manager that GetLocalStrokes asks. With both hands drawing the result has two
// strokes, with none it is empty.
NarrationFile::Strokes CoreNarrationHost::GetStrokesBeingDrawn()
{
    NarrationFile::Strokes strokes;
    // The tool chain is held weakly; locking it keeps it alive until the method returns, and a
    // chain that is gone gives no strokes.
    const std::shared_ptr<Toolchain> chain = m_toolchain.lock();
    if (!chain)
        return strokes;
    for (const QV::VR::IControllerPtr& controller : {chain->GetController(), chain->GetOtherController()})
    {
        const std::shared_ptr<Tool> tool = controller ? chain->GetActiveTool(controller) : nullptr;
        // The component is asked for only on a tool named "DrawingTool"; a missing controller or
        // tool, or another tool, ends in null and that hand is passed over.
        const DrawingToolLogic* drawing =
            tool && tool->GetName() == "DrawingTool" ? tool->GetComponent<DrawingToolLogic>() : nullptr;
        // A drawing tool that is idle has an empty stroke, which must not be added as a stroke of
        // its own.
        if (drawing && !drawing->GetCurrentStroke().empty())
            strokes.push_back(drawing->GetCurrentStroke());
    }
    return strokes;
}

void CoreNarrationHost::SetLocalStrokes(const NarrationFile::Strokes& strokes)
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr)
        drawing->SetLocalStrokes(strokes);
}

void CoreNarrationHost::ResetMaskedVolume()
{
    // What was painted into the masked volume after the snapshot's time goes with it.
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    // The project gives out a weak reference to its renderer. The locked pointer keeps the
    // renderer alive during the reset, and without project or renderer nothing happens.
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr)
        renderer->ResetMaskedVolume(false);
}

void CoreNarrationHost::MergeRemoteStrokes()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr)
        drawing->UpdateRemoteStrokes();
}

// The settings and the scene a recording begins with; the records made later carry every change.
void CoreNarrationHost::ShareBoundProject(MultiplayerClient& client, BaseProject& project)
{
    client.UpdateOpenedProject(project.GetProjectName());
    if (ITransformation* transformation = project.GetTransformation())
        client.UpdateProjectTransform(transformation->GetTransform());
    const std::shared_ptr<MeshSet> meshes = project.GetMeshSetPtr();
    if (meshes)
    {
        client.UpdateMeshTransform(meshes->GetTransform());
        // The opacities are fetched once, before the loop, and looked up by name for each mesh.
        const std::map<std::string, float> opacities = meshes->GetMeshOpacities();
        for (const auto& mesh : meshes->GetMeshList())
        {
            // A mesh without an entry is shared with opacity 0. With opacities {"A": 0.5} and
            // meshes A and B, the client gets A at 0.5 and B at 0.
            const auto opacity = opacities.find(mesh->GetName());
            client.UpdateProjectMeshes(mesh->GetName());
            client.UpdateMeshOpacities({mesh->GetName(), opacity == opacities.end() ? 0.0f : opacity->second});
        }
    }
    // Shares the render settings, the mesh set's transforms and the lineage tracks.
    project.ShareProjectSettings();
    if (DecoratorToolManager* decorations = project.GetDecoratorToolManager())
    {
        client.UpdateArrowDecorations(decorations->GetArrowContainer());
        client.UpdateBoxDecorations(decorations->GetBoxContainer());
    }
    // Null for a project that is not a VoxelProject. The plots, palette, time point, movie state
    // and masks below are then left out, while the rest is still shared.
    auto* voxels = dynamic_cast<VoxelProject*>(&project);
    if (voxels)
    {
        const auto& plots = voxels->GetMultivariateDataMap();
        // Uses the source noted by PrepareInitialState, not the project's current one, so a choice
        // made between the two calls does not show up here.
        const auto plot = plots.find(MVD::DataSource(m_scatterPlotSource));
        if (m_scatterPlotSource != MVD::None && plot != plots.end() && plot->second)
        {
            // A plot that has an interactive handle is placed by the handle's transform; the
            // plot's own transform counts only when there is no handle.
            const std::shared_ptr<InteractiveObject> handle = plot->second->GetInteractiveObject();
            client.UpdateMVDTransform(handle ? handle->GetTransform() : plot->second->GetTransform());
            client.UpdateMVDAxisIndex(plot->second->GetAxisIndex());
        }
        if (RenderSchemes* schemes = voxels->GetRenderSchemes())
            client.UpdateRasterPalette(schemes->GetRaster());
        // The time point is sent as 32 bits, but the frame rate below as an index in 8 bits, so an
        // index has to stay within 0 to 255 to arrive unchanged.
        client.UpdateTimepointID(uint32_t(voxels->GetCurrentFrameId()));
        client.UpdateIsMoviePlaying(voxels->IsPlaying());
        client.UpdateFrameHz(uint8_t(voxels->GetFrameHzIndex()));
    }
    // The client is not passed on here: the manager does its own sharing, as ShareProjectSettings
    // does above.
    if (CountingPointManager* counting = project.GetCountingPointManager())
        counting->SyncCountingPoints();
    client.UpdateSpinData(project.GetRotateZ());
    if (LabelManager* labels = project.GetLabelManager())
        client.UpdateLabels(labels->GetPlacedLabels());
    if (MeasuringToolManager* measuring = project.GetMeasuringToolManager())
    {
        client.UpdateLengthMeasurements(measuring->GetLengthMeasurements());
        client.UpdateAngleMeasurements(measuring->GetAngleMeasurements());
    }
    // The three flags go in a fixed order: masked voxels shown, unmasked voxels shown, mask
    // colours shown. Without a live renderer none of them is sent.
    if (voxels)
        if (const std::shared_ptr<DenseVoxelRenderer> renderer = voxels->GetDVR().lock())
            client.UpdateShowHideMasks(
                {renderer->GetShowMaskedVoxels(), renderer->GetShowUnmaskedVoxels(), renderer->GetShowMaskColors()});
    if (ROIManager* roi = project.GetROIManager())
        client.UpdateROI({roi->GetMin(), roi->GetMax()}, roi->GetLocked(), false);
}

// The counterpart of ShareBoundProject for the second project. It sends to the client's separate
// attached fields, so that the bound project's values are not overwritten, and passes on less:
// labels, measurements, decorations, region of interest and plots are not sent from here.
void CoreNarrationHost::ShareAttachedProject(MultiplayerClient& client, VoxelProject& project)
{
    client.UpdateAttachedProject(project.GetProjectName());
    if (ITransformation* transformation = project.GetTransformation())
        client.UpdateAttachedProjectTransform(transformation->GetTransform());
    if (const std::shared_ptr<MeshSet> meshes = project.GetMeshSetPtr())
        client.UpdateAttachedMeshTransform(meshes->GetTransform());
    project.ShareProjectSettings();
    if (RenderSchemes* schemes = project.GetRenderSchemes())
        client.UpdateAttachedRasterPalette(schemes->GetRaster());
    client.UpdateAttachedTimepointID(uint32_t(project.GetCurrentFrameId()));
    client.UpdateIsAttachedMoviePlaying(project.IsPlaying());
    // Its own field: the bound project's frame rate stays as it was shared above.
    client.UpdateAttachedFrameHz(uint8_t(project.GetFrameHzIndex()));
}

// Has to run before ShareInitialState, whose ShareBoundProject reads m_scatterPlotSource. If there
// is no project, or it is not a VoxelProject, the source becomes MVD::None and no plot is shared.
void CoreNarrationHost::PrepareInitialState()
{
    const auto* bound = m_core ? dynamic_cast<const VoxelProject*>(m_core->GetProject()) : nullptr;
    m_scatterPlotSource = bound ? bound->GetCurrentMultivariateDataSource() : MVD::None;
}

void CoreNarrationHost::ShareInitialState(MultiplayerClient& client)
{
    if (!m_core)
        return;
    // The image on the room's screen, by the name a restore shows again under "supplemental/".
    if (const SupplementalFileManager* files = m_core->GetSupplementalFileManager())
    {
        // The generic form uses forward slashes on every platform, which the prefix test below
        // relies on.
        std::string image = files->GetDisplayImage().generic_string();
        // The prefix is cut only at the very start: "supplemental/a.png" becomes "a.png", while
        // "b/supplemental/a.png" stays whole.
        if (image.rfind("supplemental/", 0) == 0)
            image.erase(0, std::string("supplemental/").size());
        if (!image.empty())
        {
            // The player is told that it needs this image before the client is given the name. The
            // handle sent along is a default-made one.
            if (NarrationPlayer* player = m_core->GetNarrationPlayer())
                player->RequireSupplementalFile(image);
            client.UpdateSupplementalImage(image, QV::FileHandle());
        }
    }
    client.UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
    client.UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    RoomManager* room = m_core->GetRoom();
    // Read before the skybox is shared, because the flag travels inside the skybox number. Without
    // a room it is false.
    const bool keepTVandFloor = room && room->GetKeepTVandFloor();
    if (room)
        client.UpdateIsRoomOn(room->GetRoomVisibilityState());
    // The value 8 carries the flag: skybox 3 is sent as 11 with it and as 3 without it. As XOR
    // flips the bit instead of setting it, a receiver can separate the two only while skybox
    // numbers stay below 8.
    client.UpdateSkyboxID(ConfigManager::GetIntVariable("skyboxID") ^ (keepTVandFloor ? 8 : 0));
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    const MenuState* topMenu = menus ? menus->GetFrontState() : nullptr;
    // The type is narrowed to 8 bits and then widened, so the upper byte of the 16-bit state
    // starts at zero. With no menu in front the state is 0.
    client.UpdateNarrationMenuState(uint16_t(topMenu ? uint8_t(topMenu->GetType()) : 0));
    client.UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
    client.UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    if (room)
    {
        client.UpdateConferenceTableID(room->GetTableMode());
        client.UpdateChairCount(uint8_t(room->GetChairCount()));
    }
    client.UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                                uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion")), true);
    client.UpdateMeshCutDistance(ConfigManager::GetFloatVariable("surfaceCutOffset"));
    client.UpdateCutMeshes(ConfigManager::GetBoolVariable("cutMesh"));
    client.UpdateCutplaneAngleOffset(ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
    // If no device has been chosen, the hardware is reported as a desktop.
    const std::shared_ptr<QV::VR> device = m_core->GetDeviceChoice().GetDevice();
    client.UpdateHardwareType(uint8_t(device ? device->GetDeviceType() : QV::k_deviceDesktop));
    client.UpdateUseHighestTagOpacity(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
    if (menus)
        client.UpdateAreMenusOpen(0, menus->IsMenuOpen());
    // Without a project a lone newline is sent in place of a name, so the opened project is still
    // stated.
    if (BaseProject* project = m_core->GetProject())
        ShareBoundProject(client, *project);
    else
        client.UpdateOpenedProject("\n");
    if (VoxelProject* attached = m_core->GetAttachedProject())
        ShareAttachedProject(client, *attached);
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    // Without a world transform the head is taken to be at the origin; without a camera the look
    // direction falls back to +Y, the same default GetCameraDirection gives.
    const glm::vec3 head = world ? world->TransformStoredPoint() : glm::vec3(0.0f);
    glm::vec3 viewer = head;
    glm::vec3 look = camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f);
    // Filmed by the studio camera, the narration is watched from the camera, towards what it looks at.
    if (const DroneCamera* studio = m_core->GetDroneCamera(); studio && studio->GetIsDroneEnabled())
    {
        viewer = studio->GetDronePosition();
        // A focus point exactly at the camera gives a zero vector, and normalizing that would
        // produce NaN. In that case the look direction set above stays.
        const glm::vec3 towards = studio->GetFocusPoint() - viewer;
        if (glm::length(towards) > 0.0f)
            look = glm::normalize(towards);
    }
    client.UpdateNarrationViewerPosition(viewer);
    client.UpdateNarrationViewerLookDirection(look);
    // Built from the head and not from the viewer, so a studio camera changes the watched position
    // but not the head transform. The world matrix is multiplied on the right, which means it acts
    // first and the shift to the head comes last.
    glm::mat4 headTransform = glm::translate(glm::mat4(1.0f), head);
    if (world)
        headTransform = headTransform * world->GetMatrix();
    client.UpdateHeadTransform(headTransform);
}

// Goes through the bound project, if it is a VoxelProject, and the attached one, and lets each
// annotation manager load from the project's database again. A missing project or a database that
// is not open is skipped without affecting the other project.
void CoreNarrationHost::ReinjectProjectStores()
{
    if (!m_core)
        return;
    for (VoxelProject* project : {BaseProject::ToVoxelProject(m_core->GetProject()), m_core->GetAttachedProject()})
    {
        if (!project)
            continue;
        const ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
        if (!db.IsOpen())
            continue;
        // A record that cannot be read stops only its own manager's load: the others still take their store.
        const auto reload = [&](const char* what, auto&& load)
        {
            // The load runs at once, before the lambda returns, so capturing db and the managers
            // by reference is sound. Only exceptions derived from std::exception stop here;
            // another kind would leave the whole method and skip the managers still to come.
            try
            {
                load();
            }
            catch (const std::exception& error)
            {
                Print(2, "The %s of \"%s\" could not be loaded again after the recording: %s\n", what,
                      project->GetProjectName().c_str(), error.what());
            }
        };
        if (CountingPointManager* points = project->GetCountingPointManager())
            reload("counting points", [&] { points->InjectDB(db); });
        if (LineageTrackingManager* lineage = project->GetLineageTrackingManager())
            reload("lineage tracks", [&] { lineage->InjectDB(db); });
        // Measurements load through LoadFromDB, the other managers through InjectDB; each has its
        // own guarded call.
        if (MeasuringToolManager* measurements = project->GetMeasuringToolManager())
            reload("measurements", [&] { measurements->LoadFromDB(db); });
        if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
            reload("decorations", [&] { decorations->InjectDB(db); });
        if (DrawingManager* drawings = project->GetDrawingManager())
            reload("drawings", [&] { drawings->InjectDB(db); });
        if (LabelManager* labels = project->GetLabelManager())
            reload("labels", [&] { labels->InjectDB(db); });
    }
}

// Only hands the path to the upload queue; nothing is reported back to the caller.
void CoreNarrationHost::UploadSavedNarration(const boost::filesystem::path& file)
{
    FinishedFileUploads::QueueFromCore(m_core, file);
}

void CoreNarrationHost::StartVideoCapture(const boost::filesystem::path& pathWithoutExtension, glm::ivec2 size,
                                          int sampleRate)
{
    if (CaptureManagerFrame* capture = m_core ? m_core->GetCaptureFrame() : nullptr)
        capture->StartVideo(pathWithoutExtension, glm::tvec2<int>(size.x, size.y), sampleRate);
}

// The two steps are independent: the picture on the room's screen is cleared even if no capture
// receiver is set. The receiver is given end time 0 but is not detached from the capture manager
// here.
void CoreNarrationHost::EndVideoCapture()
{
    if (!m_core)
        return;
    if (CaptureManager* capture = m_core->GetCaptureManager())
        if (const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver())
            receiver->SetEndTime(0);
    if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
        supplemental->SetDisplayImage("");
}

void CoreNarrationHost::ResetVirtualDisplay()
{
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->ResetPosition();
}

// Reloads only if the settings menu is the front state. A settings menu lying under another state
// is left as it is.
void CoreNarrationHost::ReloadSettingsMenu()
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    MenuState* top = menus ? menus->GetFrontState() : nullptr;
    if (top && top->GetType() == k_menuTypeConfig)
        if (auto* settings = dynamic_cast<ConfigMenuState*>(top))
            settings->Reload();
}

// Asks for one picture and returns without waiting for it. When there is no capture manager, or it
// already has a receiver, delivered is never called, so a caller must not wait for it without
// another way out.
void CoreNarrationHost::RequestThumbnail(bool seekThumbnail, glm::ivec2 size, std::function<void(Raster)> delivered)
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    // Another capture (a video) keeps its receiver: a thumbnail is only a help for seeking.
    if (capture->HasCaptureReceiver())
        return;
    // Marks which kind of thumbnail is under way before the receiver is set. The receiver's
    // callback clears the same flag again.
    if (seekThumbnail)
        capture->SetIsSeekThumbnailCapture(true);
    else
        capture->SetIsThumbnailCapture(true);
    // The callback keeps a plain pointer to the capture manager, so the manager must still exist
    // when the picture arrives. It clears the flag first and only then passes the raster on, so
    // delivered runs with the flag already down.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::tvec2<int>(size.x, size.y), false, [capture, seekThumbnail, delivered](Raster raster)
        {
            if (seekThumbnail)
                capture->SetIsSeekThumbnailCapture(false);
            else
                capture->SetIsThumbnailCapture(false);
            delivered(std::move(raster));
        }));
}

// Moves the viewer to a recorded place in one of two ways. With a headset the world is shifted and
// turned around the tracked head; on a desktop, or without a camera, the angle is set to zero and
// the position is taken directly.
void CoreNarrationHost::PlaceViewer(const glm::vec3& position, const glm::vec3& look)
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!world)
        return;
    // A running movement would otherwise go on and carry the viewer away from the place set below.
    world->StopAnimation();
    if (camera && VoxelProject::ShouldUseVirtualDisplay(m_core))
    {
        PlaceViewerInHeadset(*world, *camera, position, look);
        return;
    }
    world->SetAngle(0.0f);
    world->SetPosition(position);
    if (camera)
    {
        // A zero look vector holds no direction, so the camera keeps the one it has.
        if (look != glm::vec3(0.0f))
            camera->SetDirection(look);
        // Read after the world has been moved, so the camera gets the new eye point and not the
        // previous one.
        camera->SetPosition(world->TransformEyePoint());
        camera->UpdateView();
    }
}

// Only the heading is matched: the angle comes from the x and y parts of the directions, and the
// up or down part of look is ignored. The angle is set first, then the position, then the camera
// is derived from the finished matrix.
void CoreNarrationHost::PlaceViewerInHeadset(QV::VRWorldTransform& world, QV::Camera& camera,
                                             const glm::vec3& position, const glm::vec3& look)
{
    const glm::mat4 rotation = world.GetRotation();
    // glm stores matrices by column, so rotation[2] is the third axis; its negative is the
    // direction of view.
    const glm::vec2 forward2 = -glm::vec2(rotation[2][0], rotation[2][1]);
    const glm::vec2 look2(look.x, look.y);
    // A direction that points straight up or down has no heading. The world then keeps its angle
    // and just the position changes.
    if (glm::length(forward2) > 0.0f && glm::length(look2) > 0.0f)
    {
        const glm::vec2 f = glm::normalize(forward2);
        const glm::vec2 l = glm::normalize(look2);
        // The cross product of two unit vectors is the sine of the angle between them, with its
        // sign. Rounding can push it slightly past 1, where asin gives NaN, hence the clamp.
        float angle = std::asin(glm::clamp(f.x * l.y - f.y * l.x, -1.0f, 1.0f));
        // asin covers only -90 to 90 degrees, so a target behind the viewer needs the other
        // solution. For f = (0, 1) and l = (-0.6, -0.8) the sine is 0.6 and asin gives 0.644; the
        // dot product is -0.8, so the angle becomes 3.142 - 0.644 = 2.498, about 143 degrees.
        if (f.x * l.x + f.y * l.y < 0.0f)
            angle = 3.1415927f - angle;
        world.SetAngle(angle);
    }
    // Keeps the head's offset from the world's position, so the head and not the world's origin
    // lands on the target. With the world at x = 1, the head at x = 1.5 and a target of x = 4, the
    // world goes to 4 - 1.5 + 1 = 3.5. The head point is read after SetAngle, so it already
    // includes the turn.
    world.SetPosition(position - world.TransformStoredPoint() + world.GetPosition());
    // Taken only now, since both the angle and the position go into it. Its third column, negated,
    // is the view direction and its second column is up.
    const glm::mat4 matrix = world.GetMatrix();
    camera.SetPosition(world.TransformEyePoint());
    camera.SetDirection(-glm::vec3(matrix[2]));
    camera.SetUp(glm::vec3(matrix[1]));
    camera.UpdateView();
}

// The position is set before the camera is switched on, so it does not begin at its previous
// place. When switching off, the position argument is ignored and the old one remains.
void CoreNarrationHost::PlaceStudioCamera(const glm::vec3& position, bool enabled)
{
    DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr;
    if (!drone)
        return;
    if (enabled)
        drone->SetDronePosition(position);
    drone->SetDroneEnabled(enabled);
}

void CoreNarrationHost::SwitchTool(bool primary, const std::string& name)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetTool(primary, name);
}

void CoreNarrationHost::ShowSupplementalImage(const std::string& path)
{
    if (SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        files->SetDisplayImage(path);
}

std::string CoreNarrationHost::GetShownScriptName() const
{
    const Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    // An empty result means that no script is being shown: no teleprompter, a hidden one, or one
    // without scripts. The list is checked before the current script's name is asked for.
    if (!teleprompter || !teleprompter->GetIsVisible() || teleprompter->GetScriptNames().empty())
        return std::string();
    return teleprompter->GetCurrentScriptName();
}

// On false the name is left untouched, so a caller must go by the result and not by the string.
bool CoreNarrationHost::GetBoundProjectName(std::string& name) const
{
    const BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (!project)
        return false;
    name = project->GetProjectName();
    return true;
}

bool CoreNarrationHost::GetAttachedProjectName(std::string& name) const
{
    const VoxelProject* project = m_core ? m_core->GetAttachedProject() : nullptr;
    if (!project)
        return false;
    name = project->GetProjectName();
    return true;
}

// Tells whether there are meshes while the bound project still has no placement. Meshes of the
// attached project count as well, but the transform examined is the bound project's in both cases.
bool CoreNarrationHost::GetMeshesAwaitPlacement() const
{
    const BaseProject* bound = m_core ? m_core->GetProject() : nullptr;
    if (!bound)
        return false;
    const VoxelProject* attached = m_core->GetAttachedProject();
    const auto hasMeshes = [](const std::shared_ptr<MeshSet>& meshes) { return meshes && meshes->HasMeshes(); };
    if (!hasMeshes(bound->GetMeshSetPtr()) && !(attached && hasMeshes(attached->GetMeshSetPtr())))
        return false;
    const ITransformation* transformation = bound->GetTransformation();
    // The comparison with the identity is exact: a missing transform or a perfect identity counts
    // as not placed, while a shift of 0.001 already counts as placed.
    return !transformation || transformation->GetTransform() == glm::mat4(1.0f);
}

// True means that waiting makes sense: the library knows the project's file, but the project is
// not the current one yet or its first data is not there. A name the library lacks, or an entry
// whose path is not a project file, gives false, so that nobody waits for something that cannot
// come.
bool CoreNarrationHost::GetIsProjectLoading(const std::string& name) const
{
    VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return false;
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    if (entry.path.empty() || !ProjectIO::IsAProjectFile(entry.path))
        return false;
    const BaseProject* current = m_core->GetProject();
    // Another project, or none, is current, so the wanted one is still to come.
    if (!current || current->GetProjectName() != name)
        return true;
    const glm::ivec3 blockSize = current->GetProjectFile().GetBlockSize();
    // For these two block sizes the octree is not consulted and the project counts as loaded as
    // soon as it is current.
    if (blockSize == glm::ivec3(0) || blockSize == glm::ivec3(4))
        return false;
    OctreeDriver* octree = current->GetOctree();
    // Loaded means that node 0 has its texture; finer nodes may still be missing. The count is
    // tested first because an octree without nodes has no node 0 to ask.
    return !(octree && octree->GetNodeCount() > 0 && octree->GetNodeByID(0)->texture.IsLoaded());
}

glm::vec3 CoreNarrationHost::GetCameraDirection() const
{
    const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    return camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f);
}

bool CoreNarrationHost::GetIsCapturing() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

void CoreNarrationHost::ShowMessage(const std::string& text, int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, false);
}

void CoreNarrationHost::ShowLargeMessage(const std::string& text, int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
}

void CoreNarrationHost::ShowAvatarMirror(int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowAvatarMirror(durationMs);
}

void CoreNarrationHost::DrawFade(float opacity)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->DrawFade(opacity);
}

void CoreNarrationHost::CloseMenus()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetIsMenuOpen(false, true);
}

void CoreNarrationHost::UpdateNarrationMenuState(uint16_t state)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->UpdateNarrationMenuState(state);
}

void CoreNarrationHost::UpdatePlaybackSpeedLabel()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->UpdatePlaybackSpeed();
}

// Labels and callbacks are matched by position: "Cancel" with cancel, "Save" with save, and a
// third button with an empty label and an empty callback. Without menus the result is false and
// neither callback is run from here.
bool CoreNarrationHost::ShowSavePrompt(const std::string& message, const std::string& title,
                                       std::function<void()> cancel, std::function<void()> save)
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    return menus && menus->ShowPrompt(message, title, "Cancel", "Save", "", cancel, save, {});
}

bool CoreNarrationHost::GetSubtitlesEnabled() const
{
    return ConfigManager::GetBoolVariable("enableSubtitles");
}

void CoreNarrationHost::ShowSubtitle(const std::string& text, int durationMs)
{
    HUD* hud = m_core ? m_core->GetHUD() : nullptr;
    if (!hud)
        return;
    // Starts as the plain text, so the subtitle is still shown, unwrapped, when there is no text
    // engine.
    std::string wrapped = text;
    if (TextEngine* engine = TextEngine::GetInstance())
    {
        // The 72 dpi setting is scoped to this block, so the wrapping has to happen inside it.
        const ScopedTextDPI points(*engine, glm::ivec2(72)); // the width in points, as the HUD lays out its text
        wrapped = engine->GetWordWrappedString(text, 2000, 0);
    }
    const VRSelector* selector = m_core->GetVRSelector();
    // A selector state above 1 counts as a headset. The subtitle is then centred sideways and sits
    // at -0.35; otherwise it moves to -0.15 and down to -0.45.
    const bool headset = selector && selector->GetCurrentState() > 1;
    hud->ShowMessageAt(wrapped, durationMs, headset ? glm::vec2(0.0f, -0.35f) : glm::vec2(-0.15f, -0.45f), false);
}

// Without a HUD the answer is true, so code that waits for a message to end is not held up where
// none can be shown.
bool CoreNarrationHost::GetMessageRanOut() const
{
    const HUD* hud = m_core ? m_core->GetHUD() : nullptr;
    return !hud || !hud->IsShowingMessage();
}

// Gives 0 while no audio is open, so check for it before dividing by the rate.
int CoreNarrationHost::GetAudioSampleRate() const
{
    return m_audio && m_audio->GetIsOpen() ? m_audio->GetSampleRate() : 0;
}

void CoreNarrationHost::SetAudioVolume(double volume)
{
    if (m_audio)
        m_audio->SetVolume(float(volume));
}

// Like CombineAudio and TrimAudio below, this works on the files named in the call and touches
// neither the open player nor Core.
std::pair<float, std::vector<uint16_t>> CoreNarrationHost::GetAudioMagnitudes(const std::string& path, int window)
{
    return MP3Utils::GetAudioMagnitudes(path, window);
}

bool CoreNarrationHost::CombineAudio(const std::string& first, const std::string& second, const std::string& output,
                                     float w1, float w2)
{
    return MP3Utils::CombineAudioFiles(first, second, output, w1, w2);
}

bool CoreNarrationHost::TrimAudio(const std::string& path, float start, float end, const std::string& output)
{
    return MP3Utils::TrimAudioFile(path, start, end, output);
}

void CoreNarrationHost::CloseProjects()
{
    if (m_core)
        m_core->CloseProjects();
}
