// The volume project: construction, Init, opening a project file, the per-frame update and drawing, which
// project is current, the first frame, and destruction.
//
// [SECTION] Device state
// [SECTION] Construction and Init
// [SECTION] Opening
// [SECTION] Frame
// [SECTION] Time frames
// [SECTION] Destruction

#include "Scene/Projects/VoxelProject.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Projects/SceneServices.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Crosshair/Crosshair.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Import/Conversion/LiveProjectBuilder.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/Input/InputManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneMenus.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Render/Texture/QVTextureManager.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// The action and trigger under which Init registers ToggleIsCurrent with the input manager.
constexpr int k_toggleCurrentAction = 48;
constexpr int k_toggleCurrentTrigger = 2;

// Stricter than testing GetClient for null: a client that exists but is in any other state counts
// as not connected, and so does a missing core.
bool IsConnected(SceneServices* core)
{
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Connected;
}

// The "Mask Statistics" table: "Mask ID", "Volume", then five columns per channel.
MVD::DataTable MakeMaskStatisticsTable(int channels)
{
    // The order here is the column order within a channel. Two channels give 2 + 2 * 5 = 12
    // columns, with channels numbered from 1, for example "Ch. 2 Mean Intensity". The leading
    // space separates the number from the measure.
    static const char* const k_measures[] = {" Min Intensity", " Max Intensity", " Sum Intensity", " Mean Intensity",
                                             " Standard Deviation"};
    std::vector<MVD::ColumnPtr> columns;
    columns.push_back(std::make_shared<MVD::FloatColumn>("Mask ID"));
    columns.push_back(std::make_shared<MVD::FloatColumn>("Volume"));
    for (int c = 1; c <= channels; ++c)
        for (const char* measure : k_measures)
            columns.push_back(std::make_shared<MVD::FloatColumn>("Ch. " + std::to_string(c) + measure));
    return MVD::DataTable("Mask Statistics", std::move(columns));
}
} // namespace

// [SECTION] Device state

MultiplayerClient* VoxelProject::GetClient() const
{
    // May be null, so callers test the result each time they share something. The client is looked
    // up on every call and not kept.
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool VoxelProject::ShouldUseVirtualDisplay(SceneServices* core)
{
    return DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(core));
}

// [SECTION] Construction and Init

VoxelProject::VoxelProject(SceneServices* core, bool attached)
    : BaseProject(core, attached), m_frameHzTable{0.5f, 1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 60.0f}
{
    // The hook belongs to the RenderSchemes class and not to one project, so the static
    // initialiser installs it at the first construction and later projects skip it. The cast to
    // void only quiets the unused-variable warning.
    static const bool hookInstalled = []
    {
        RenderSchemes::SetChannelToggleHook(&VoxelProject::ChannelToggled);
        return true;
    }();
    (void)hookInstalled;
    // Created here and not in Init because Update calls it without a null test.
    m_completionQueue = std::make_unique<TaskManager>();
    // The plots below receive a raw pointer to this renderer and no ownership, so its shaders are
    // set up before it is handed out.
    m_mvdGeometryRenderer = SceneObjectFactory::Get().MakeGeometryRenderer(0);
    m_mvdGeometryRenderer->InitShaders();
    // Every source gets an entry, filled with an empty table. CreateScatterPlots dereferences
    // these entries without a test and relies on that.
    for (MVD::DataSource source : {MVD::None, MVD::Imported, MVD::MaskStatistics, MVD::AnnotatedMasks})
        m_multivariateDataMap[source] =
            std::make_shared<MVD::Visualization>(ManagerServicesOf(core), m_mvdGeometryRenderer.get(), MVD::DataTable());
}

// Builds what OpenProjectFile needs and must therefore run before it. The octree, renderer and
// render schemes made here stay in use when a project file is opened.
void VoxelProject::Init()
{
    // Deleting the old frame first lets Init run twice without a leak. m_userFrame is the owner;
    // m_transformation is a second pointer to the same object and must never be deleted itself.
    delete m_userFrame;
    m_userFrame = new UserCoordinateFrameTransformation();
    m_transformation = m_userFrame;
    m_denseVoxelRenderer = std::make_shared<DenseVoxelRenderer>();
    m_denseVoxelRenderer->Init(100, 100);
    m_dataSliceRenderer = std::make_shared<DataSliceRenderer>();
    m_dataSliceRenderer->Init();
    m_renderSchemes = std::make_unique<RenderSchemes>();
    m_crosshair = std::make_shared<Crosshair>(m_core);
    m_octree = std::make_shared<OctreeDriver>();
    // The hook captures the core and not the project, so it holds no pointer to this object. It
    // looks the client up at each stroke, so a client created after Init still receives the masks.
    m_octree->SetMaskStrokeShareHook(
        [core = m_core](const MaskStroke& stroke)
        {
            if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
                client->UpdateRoiMask(stroke);
        });
    m_frameTimer = 0.0f;
    m_loadState = 0;
    // A placeholder cube two units on a side, so the transformation has a box to work with until
    // OpenProjectFile sets the one of the data.
    m_transformation->SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});

    CardManager* cards = m_core ? m_core->GetCardManager() : nullptr;
    if (cards && cards->GetIsRestoringSharedCard().first)
    {
        ResetPositionInRoom();
        SetIsTransformationDirty(true);
    }

    // The input manager now holds a pointer to this project; the destructor takes it back with
    // RemoveOwnerCallbacks.
    if (InputManager* input = m_core ? m_core->GetInputManager() : nullptr)
        input->AddActionCallback(k_toggleCurrentAction, k_toggleCurrentTrigger, this, &VoxelProject::ToggleIsCurrent);

    // "On" forces foveation, "Auto" turns it on for a virtual display other than the spatial
    // reality display, and any other text, the empty one included, leaves it off.
    const std::string foveation = ConfigManager::GetStringVariable("foveatedRendering");
    bool foveated = false;
    if (foveation == "Auto")
        foveated = ShouldUseVirtualDisplay(m_core) && DeviceChoice::StateOf(m_core) != DeviceChoice::k_spatialRealityDisplay;
    else if (foveation == "On")
        foveated = true;
    m_denseVoxelRenderer->SetFoveated(foveated);
}

bool VoxelProject::GetIsFoveatedEnabled() const
{
    // Reads false until Init has created the renderer.
    return m_denseVoxelRenderer && m_denseVoxelRenderer->GetFoveated();
}

void VoxelProject::SetFoveated(bool foveated)
{
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetFoveated(foveated);
}

glm::vec3 VoxelProject::GetStackSize() const
{
    // The image's own extent. The stored blocks pad it up to the block size times 2^height beyond its upper faces;
    // the volume renderer draws only the image, so the box, the placement and the scale follow the image.
    const glm::vec3 padded = m_project.GetProjectDimensions();
    const glm::vec3 paddedVoxels(m_project.GetProjectDimensionsInUnitVoxels());
    const glm::ivec3 image = m_project.GetUnpaddedImageDimensions();
    // If any axis of either size is zero or negative, as with a project that has no volume, the
    // padded size is returned as it is. That keeps the division below away from zero.
    if (glm::any(glm::lessThanEqual(image, glm::ivec3(0))) || glm::any(glm::lessThanEqual(paddedVoxels, glm::vec3(0.0f))))
        return padded;
    // Scales each axis by the share of it the image fills: a padded length of 1.0 over 512 voxels
    // with an image of 300 gives 300 / 512, about 0.586. The minimum keeps the result from
    // exceeding the padded box.
    return padded * glm::min(glm::vec3(image), paddedVoxels) / paddedVoxels;
}

void VoxelProject::ResetDataSliceRenderer()
{
    if (m_dataSliceRenderer)
        m_dataSliceRenderer->Reset();
}

// [SECTION] Opening

void VoxelProject::OpenProjectFile(const char* path, bool attached, bool resetPlacement)
{
    // These two checks come before any member is changed, so a refused call leaves the project as
    // it was.
    if (!m_octree || !m_transformation)
    {
        Print(2, "OpenProjectFile: the project was not initialised; nothing is opened");
        return;
    }
    if (!path)
    {
        Print(2, "OpenProjectFile: no project path was given; nothing is opened");
        return;
    }

    // Library entry.
    VolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    VolumeLibrary::LibraryEntry entry;
    if (library)
    {
        entry = library->GetEntryFromPath(path);
        // Entries that are not local are announced before the file is opened, so the callback is
        // triggered even if the opening then fails.
        if (!entry.name.empty() && !entry.local)
            library->TriggerRemoteProjectOpenedCallback(entry.name);
    }
    // The project.
    m_pathToProjectFile = boost::filesystem::path(path);
    m_project = ProjectIO::OpenProject(m_pathToProjectFile);
    const ProjectIO::ProjectStatus status = m_project.GetStatus();
    // A project that is still being converted is opened like a finished one.
    if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING)
    {
        Print(2, "OpenProjectFile: the project \"%s\" could not be opened; nothing more is done", path);
        return;
    }
    // Only an entry that matched the path is written back: an unmatched one would be stored nameless.
    if (library && !entry.name.empty())
    {
        entry.creationDate = m_project.GetProjectCreationTime();
        entry.dataType = ProjectIO::GetDataTypeAsString(m_project.GetDataType());
        library->PutEntry(entry, "", true);
    }

    // Channels.
    const int channels = GetChannelCount();
    // With two channels the switches become on, on, off, off.
    for (int i = 0; i < 4; ++i)
        m_channelSwitches[i] = i < channels;
    // A lone channel is shown white, as a grey image; with more channels the first is red so that
    // they can be told apart. Colours are set for all four slots, also for those without a
    // channel.
    m_channelColorIds[0] = channels <= 1 ? White : Red;
    m_channelColorIds[1] = Green;
    m_channelColorIds[2] = Blue;
    m_channelColorIds[3] = Violet;
    for (int i = 0; i < 4; ++i)
        SetColorForChannel(i, k_channelColors[m_channelColorIds[i]]);

    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames)
        keyFrames->SetAreKeyFramesActive(false);
    m_projectUnit = m_project.GetVoxelUnit();
    SetProjectName(m_project.GetProjectName());
    SetColorBlindMode();
    // The octree is given plain pointers to the transformation, the render schemes and the
    // renderer, which is why Init has to have created them.
    m_octree->Init(m_project, m_transformation, m_renderSchemes.get(), m_denseVoxelRenderer.get(), RenderServicesOf(m_core),
                   GetIsAttached());
    LoadMaskColorMap(1);
    // A project opened in the middle of a high-quality capture is switched to full resolution. The
    // foveation setting is saved before it is turned off; in the other order the saved value would
    // always be off.
    if (keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality"))
    {
        m_octree->SetForceHighRes(true);
        keyFrames->SaveStrideAndFoveation(this);
        m_denseVoxelRenderer->SetFoveated(false);
    }
    if (m_project.GetBlockHash().empty())
        m_project.CreateBlockHash();
    m_renderSchemes->LoadShaderSettings(m_project, 0);
    m_denseVoxelRenderer->SetUseV2Preset(m_renderSchemes->ShouldSaveV2Preset(m_project));
    // The colour variant is set either way, so a single-channel project turns off what an earlier
    // one may have turned on. Renders that do not exist are skipped.
    for (int index : {0, 1, 3})
        if (RenderSchemes::Render* render = m_renderSchemes->GetRender(index))
            render->EnableOption("COLORRGB", channels > 1, false);
    const glm::mat4 swcTransform = m_project.GetSWCTransform();
    if (m_swcManager)
        m_swcManager->SetTransform(swcTransform);
    if (m_pdbManager)
        m_pdbManager->SetTransform(swcTransform);

    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    CreateScatterPlots(db);
    m_blockSelector = std::make_shared<BlockSelector>(this, m_core, m_project);
    InjectStores(db, attached);
    // Records what is on screen now. UpdateLiveProject compares against these two values, and
    // stale ones would make the first update rebuild the tree or jump to the last frame.
    m_liveDimensions = GetStackSize();
    m_liveFrameCount = m_project.GetFrameCount();
    m_denseVoxelRenderer->SetVoxelSize(m_project.GetVoxelSize());
    // Made afresh for each opening. The mesh transforms, the bounding box and the stored cut
    // planes below all use it, so it has to exist before them.
    m_meshSet = SceneObjectFactory::Get().MakeMeshSet(m_core, attached);
    if (m_meshManager)
    {
        m_meshManager->InjectDB(db, m_project.GetPathToMeshes(), m_project.IsSigned());
        m_meshManager->LoadMeshTransforms(m_meshSet.get());
    }

    // Box; a project without volume but with meshes takes its box from them.
    const glm::vec3 size = GetStackSize();
    if (size == glm::vec3(0.0f) && m_meshSet->HasMeshes())
    {
        const auto [minimum, maximum] = m_meshSet->GetBoundingBox();
        m_transformation->SetBoundingBox({minimum, maximum});
        m_isMeshOnly = true;
    }
    else
        m_transformation->SetBoundingBox({-size / 2.0f, size / 2.0f});
    // Follows the box, since the placement is worked out for the box just set, and precedes the
    // mesh-only adjustment, which reads the resulting transform.
    if (resetPlacement)
    {
        ResetPositionInRoom();
        SetIsTransformationDirty(true);
    }
    // Meshes given in voxel space from the origin sit inside the centred box.
    if (!m_isMeshOnly)
    {
        // The shift is minus half the extent. For a box from -1 to 1 that is -1 on the axis, so a
        // vertex at voxel position 0 lands on the box's lower corner.
        const auto box = m_transformation->GetBoundingBox();
        m_meshSet->SetOffsetTransform(glm::translate(glm::mat4(1.0f), -(box.second - box.first) / 2.0f));
    }
    else if (m_meshManager)
        m_meshManager->AdjustMeshOnlyTransforms(m_transformation->GetTransform());
    if (m_meshManager)
        m_meshManager->InjectMeshes(m_meshSet.get(), m_project.GetCurrentExperiment());

    // The bar is added for the current project only, and not in a room. SetIsCurrent and the
    // destructor use the same setting and connection tests.
    if (m_isCurrent && ConfigManager::GetBoolVariable("scaleBar") && !IsConnected(m_core))
        ShowScaleBar();
    // Needs both the octree and the new mesh set, because each stored plane is given to the two of
    // them.
    ApplyStoredCutPlanes(resetPlacement);

    if (m_core)
    {
        // Comes before the label store and the citation label, which look up font styles.
        m_core->ReloadFontStyles();
        if (ISceneMenus* menus = m_core->GetSceneMenus())
            menus->SetAreHiddenToolsDirty(true);
    }
    if (m_labelManager)
        m_labelManager->InjectDB(db);
    CreateCitationLabel();
    m_frameHzIndex = VoxelProjectReaders::ReadFrameHzIndex(db, m_shaderPreset, m_frameHzIndex);
    LoadSavedColorMatrix(true);
    if (m_roiManager)
        m_roiManager->InjectDB(db);
    m_autoTracker = SceneObjectFactory::Get().MakeAutoTracker(m_core, GetIsAttached());
    // The hooks are in place before the database is injected, so the tracker can already call them
    // then. Both capture this project, which is why the destructor clears them.
    m_autoTracker->SetProjectHooks({[this] {
                                        if (IsPlaying())
                                            SetPlayState(false, true);
                                    },
                                    [this] {
                                        if (LineageTrackingManager* tracks = GetLineageTrackingManager())
                                            tracks->LoadFromDB();
                                    }});
    m_autoTracker->InjectDB(db);

    // Live directory (a global key).
    const std::string liveDirectory = db.GetString("liveDirectory", "");
    // The directory must exist at this moment; a key that names a vanished one leaves an ordinary,
    // static project.
    if (!liveDirectory.empty() && QV::FileSystem::IsDirectory(liveDirectory, QV::Location::WorkingDir))
        MakeLiveProject();

    // Shared near the end, once the box, placement and saved colours are settled. Without a reset
    // of the placement neither the settings nor the transform are sent from here.
    if (resetPlacement)
    {
        ShareProjectSettings();
        if (MultiplayerClient* client = GetClient())
        {
            if (GetIsAttached())
                client->UpdateAttachedProjectTransform(m_transformation->GetTransform());
            else
                client->UpdateProjectTransform(m_transformation->GetTransform());
        }
    }
    m_project.EstimateTotalGrayValue();
    m_project.EstimateHistogram();
    m_citation = m_project.GetCitation();
    m_experimentName = db.ReadCurrentExperiment();
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // Without a shared world, mirror mode counts as off.
    m_transformation->SetUseIntermediateTransform(world && world->GetGlobalState().isMirrorModeEnabled == 1);

    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    LearningModuleState* learning = m_core ? m_core->GetLearningModuleState() : nullptr;
    const bool narrationIdle = !narration || narration->GetState() == NarrationPlayer::Idle;
    // An empty path replaces the supplemental image, unless a narration or a learning module is
    // under way; their image is left alone.
    if (narrationIdle && !(learning && learning->IsRunning()))
        if (SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr)
            supplemental->SetDisplayImage(boost::filesystem::path());
}

void VoxelProject::CreateScatterPlots(const ProjectIO::DBAccessor& db)
{
    const MVD::DataTable table = MVD::Loader::LoadTable(db, VoxelProjectReaders::ReadMVDName(db));
    const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
    MultiplayerClient* client = GetClient();
    // A table without columns means the project has no imported data. Peers are then told that no
    // plot is shown, and the annotated-mask plot gets no table.
    if (table.GetColumns().empty())
    {
        if (client)
            client->UpdateMVDSource(MVD::None);
    }
    else
    {
        MVD::Visualization& imported = *m_multivariateDataMap[MVD::Imported];
        // The order matters: the data comes first, then the stored choice of axes for it, then the
        // rebuild that uses both. Peers are told afterwards, so they receive the axes actually in
        // use.
        imported.SetData(table);
        imported.GetInteractiveObject()->SetTransform(placement);
        imported.LoadAxisIndex(db);
        imported.Rebuild();
        if (client)
        {
            client->UpdateMVDSource(MVD::Imported);
            client->UpdateMVDTransform(imported.GetTransform());
            client->UpdateMVDAxisIndex(imported.GetAxisIndex());
        }
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->AddObject(imported.GetInteractiveObject(), "Default");

        // The annotated-mask plot colours its points by the table's first column.
        MVD::Visualization& annotated = *m_multivariateDataMap[MVD::AnnotatedMasks];
        annotated.SetData(table);
        annotated.GetInteractiveObject()->SetTransform(placement);
        // Reading the first column is valid here because this branch has at least one.
        m_annotatedMaskColumn = table.GetColumns().front()->GetName();
    }
    MVD::Visualization& statistics = *m_multivariateDataMap[MVD::MaskStatistics];
    statistics.GetInteractiveObject()->SetTransform(placement);
    // Built at opening and not in the constructor because the number of columns depends on the
    // project's channels. It starts with headings and no rows.
    statistics.SetData(MakeMaskStatisticsTable(GetChannelCount()));
    InstallMaskScatterplotCallbacks();
}

// Passes the project's database to whichever managers exist; a manager that was not created is
// skipped. The mesh, label, region and tracker stores are injected by OpenProjectFile itself, as
// they depend on steps that come later.
void VoxelProject::InjectStores(const ProjectIO::DBAccessor& db, bool attached)
{
    if (NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr)
        narration->InjectDB(db);
    if (m_drawingManager)
        m_drawingManager->InjectDB(db);
    if (m_countingPointManager)
        m_countingPointManager->InjectDB(db);
    if (m_countProofreader)
        m_countProofreader->InjectDB(db);
    if (m_pointTraceManager)
        m_pointTraceManager->InjectDB(db);
    if (m_measuringToolManager)
        m_measuringToolManager->LoadFromDB(db);
    if (m_swcManager)
        m_swcManager->InjectDB(db);
    if (m_lineageTrackingManager)
        m_lineageTrackingManager->InjectDB(db);
    if (m_decoratorToolManager)
        m_decoratorToolManager->InjectDB(db);
    if (m_dvidGrabber)
        m_dvidGrabber->InjectDB(db);
    if (m_meshReviewPointManager)
        m_meshReviewPointManager->InjectDB(db);
    if (m_cutPlaneManager)
        m_cutPlaneManager->InjectDB(db);
    if (m_pdbManager)
        m_pdbManager->InjectDB(db);
    if (m_landmarkManager)
        m_landmarkManager->InjectDB(db);
    // The key-frame store belongs to the bound project.
    if (!attached)
        if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
            keyFrames->InjectDB(db);
}

void VoxelProject::ApplyStoredCutPlanes(bool resetPlacement)
{
    // Each plane goes into the octree's current slot and, under the same index, into the mesh set,
    // so volume and meshes are cut alike. The index is read before NextCutplane moves it on.
    for (const glm::vec4& plane : VoxelProjectReaders::ReadCutPlanes(m_project.GetDBAccessor()))
    {
        m_octree->SetCutPlaneObject(plane, resetPlacement);
        m_meshSet->SetCutPlane(plane, m_octree->GetCutplaneIndex());
        m_octree->NextCutplane();
    }
    // The loop leaves the index one past the last stored plane; stepping back makes that plane the
    // current one.
    m_octree->PreviousCutplane();
}

void VoxelProject::CreateCitationLabel()
{
    const std::string citation = m_project.GetCitation();
    if (citation.empty())
        return;
    std::string text = "<b>Citation</b><n>";
    // Turns line ends into the text engine's own break and drops carriage returns, so "a\r\nb"
    // becomes "a<n>b" with a single break.
    for (char c : citation)
    {
        if (c == '\n')
            text += "<n>";
        else if (c != '\r')
            text += c;
    }
    TextEngine* engine = TextEngine::GetInstance();
    if (!engine)
        return;
    // The resolution is set before the text is measured, so that the size computed below fits the
    // label drawn from it.
    engine->SetDPI(72, 72);
    const int style = engine->GetStyleIndex("Large");
    // The 50 pixels are added to the width and to the height as a whole, which leaves room for a
    // margin around the text.
    m_citationSize = engine->MeasureText(text, style) + glm::ivec2(50);
    if (LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr)
        m_citationLabel = labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.01f), style, &m_citationSize, true);
    // The label is requested through the core's factory, but the background texture comes from a
    // global manager, hence the separate test for graphics.
    if (m_core && m_core->HasGraphics())
        m_citationBackground = QV::TextureManager::GetInstance().GetTexture("citationBackground.pvr");
}

// Gives the SWC, PDB and mesh managers a fresh accessor and rebuilds the mesh set, without
// initialising the octree again. A new mesh set has to be given its centring shift once more,
// computed from the box as at opening.
void VoxelProject::ReinjectDB()
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    if (m_swcManager)
        m_swcManager->InjectDB(db);
    if (m_pdbManager)
        m_pdbManager->InjectDB(db);
    m_meshSet = SceneObjectFactory::Get().MakeMeshSet(m_core, false);
    if (m_transformation)
    {
        const auto box = m_transformation->GetBoundingBox();
        m_meshSet->SetOffsetTransform(glm::translate(glm::mat4(1.0f), -(box.second - box.first) / 2.0f));
    }
    if (m_meshManager)
    {
        m_meshManager->InjectDB(db, m_project.GetPathToMeshes(), m_project.IsSigned());
        m_meshManager->LoadMeshTransforms(m_meshSet.get());
        m_meshManager->InjectMeshes(m_meshSet.get(), m_project.GetCurrentExperiment());
    }
}

void VoxelProject::MakeLiveProject()
{
    m_liveProjectBuilder = std::make_shared<LiveProjectBuilder>(m_project);
    // New time points reach the screen only once the blocks cached for the old ones are dropped.
    std::weak_ptr<OctreeDriver> octree = m_octree;
    m_liveProjectBuilder->SetClearCacheHook(
        [octree]
        {
            if (std::shared_ptr<OctreeDriver> driver = octree.lock())
                driver->ClearCache();
        });
}

// [SECTION] Frame

glm::vec3 VoxelProject::CorrectionScaleFor(const glm::vec3& voxelSize, bool forceIsotropic)
{
    if (!forceIsotropic)
        return glm::vec3(1.0f);
    // A missing or broken voxel size would make every factor NaN or 0 and the volume vanish.
    glm::dvec3 v;
    for (int i = 0; i < 3; ++i)
        v[i] = std::isfinite(voxelSize[i]) && voxelSize[i] > 0.0f ? double(voxelSize[i]) : 1.0;
    // Each factor is 1 / v[i] times a common sqrt(3 / sum), so voxel size times factor is equal on
    // all axes and the squared factors add up to 3. Voxels of 1, 1, 2 give a sum of 2.25 and
    // factors of about 1.155, 1.155 and 0.577; the corrected sizes are all 1.155. Cubic voxels
    // give exactly the neutral factor 1.
    const double sum = 1.0 / (v.x * v.x) + 1.0 / (v.y * v.y) + 1.0 / (v.z * v.z);
    glm::vec3 scale;
    for (int i = 0; i < 3; ++i)
        scale[i] = float(std::sqrt(3.0 / (v[i] * v[i] * sum)));
    return scale;
}

int32_t VoxelProject::DroppedFramesPercent(int32_t dropped, int32_t frames)
{
    if (frames <= 0)
        return 0;
    // Widened to 64 bits because the product leaves the 32-bit range above about 21 million
    // dropped frames. The division truncates: 1 of 3 gives 33.
    return int32_t(int64_t(dropped) * 100 / frames);
}

// The frame's update, in a fixed order: later steps read what earlier ones set (the playback step the clock
// of step 6, load completion the streaming of step 9, the information lines the frame loaded by the live
// project or the movie).
void VoxelProject::Update(float seconds)
{
    BaseProject::Update(seconds);
    if (m_blockSelector)
        m_blockSelector->Update(seconds);
    if (m_autoTracker)
        m_autoTracker->Update(GetGrFront());

    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (world && world->GetGlobalState().scatterPlotSource != 0)
    {
        // The number comes from the shared state and may name no known source. Using find instead
        // of the index operator keeps such a number from adding an empty entry to the map.
        const auto found = m_multivariateDataMap.find(MVD::DataSource(world->GetGlobalState().scatterPlotSource));
        if (found != m_multivariateDataMap.end() && found->second)
            found->second->Update();
    }
    // Set anew each frame, so a change of the setting or of the voxel size shows at once.
    if (m_transformation)
        m_transformation->SetCorrectionScale(
            CorrectionScaleFor(m_project.GetVoxelSize(), ConfigManager::GetBoolVariable("forceIsotropicity")));
    UpdateLiveProject();
    UpdatePlaybackClock(seconds);
    if (world && world->GetProjectSettingsReceived(GetIsAttached()))
        ReceiveSharedProjectSettings();
    PlaybackStep();
    if (m_octree)
    {
        m_octree->Update();
        // The load state goes from 1, set when a frame is requested, to 2 once no block is missing
        // and no edited mask block waits to be saved. Update is called on the octree first, so the
        // count is the current one.
        if (m_octree->GetCountOfMissingBlock() == 0 && m_loadState == 1 && !m_octree->HasMaskBlocksToSave())
            m_loadState = 2;
    }
    if (m_citationLabel && ConfigManager::GetBoolVariable("showCitation"))
        DrawCitationPanel();

    // Mesh cutting: a room or a narration decides whether meshes are cut.
    if (m_meshSet)
    {
        // The local setting is just the starting value; in a room or a narration the shared flag
        // replaces it. A plane count of 0 is how cutting is turned off for the meshes.
        bool cut = ConfigManager::GetBoolVariable("cutMesh");
        if ((IsConnected(m_core) || IsNarrationPlaying()) && world)
            cut = world->GetGlobalState().cutMeshes == 1;
        m_meshSet->SetCutPlaneCount(cut && m_octree ? m_octree->GetCutPlaneCount() : 0);
    }
    PushInformationLines();
    UpdateAutoCounterProgress();
    PassAnalysisResultsToTablet();
    if (m_slabManager && m_core)
        m_slabManager->Update(m_core->GetVRWorldTransform(), this);
    EnableCutPlaneOption();
    if (m_meshSet)
    {
        QV::VRWorldTransform* worldTransform = m_core ? m_core->GetVRWorldTransform() : nullptr;
        const glm::vec3 tracked = worldTransform ? worldTransform->TransformStoredPoint() : glm::vec3(0.0f);
        // The tracked point is moved into the project's own space, the space the meshes are placed
        // in. Without a world transform the origin stands in for it.
        const glm::vec3 point = m_transformation ? m_transformation->TransformPositionToObjectSpace(tracked) : tracked;
        m_meshSet->Update(GetGrFront(), point, seconds);
    }
    if (m_liveProjectBuilder)
        m_liveProjectBuilder->Update();
    if (m_crosshair)
        m_crosshair->Update();
    FollowSharedPlayback();
    m_completionQueue->UpdateOne();
}

void VoxelProject::UpdateLiveProject()
{
    if (!m_liveProjectBuilder)
        return;
    const glm::vec3 size = GetStackSize();
    // A growing image changes the box, so the tree is initialised again for the new size. The new
    // size is stored first; otherwise this branch would run again on every frame.
    if (size != m_liveDimensions && m_octree && m_transformation)
    {
        m_liveDimensions = size;
        m_transformation->SetBoundingBox({-0.5f * size, 0.5f * size});
        m_octree->Init(m_project, m_transformation, m_renderSchemes.get(), m_denseVoxelRenderer.get(), RenderServicesOf(m_core),
                       GetIsAttached());
        // A new tree starts on its first frame; the frame shown stays the one the project reports.
        if (m_currentFrameId >= 0)
        {
            // Goes to the octree directly because LoadFrame returns early for the frame that is
            // already current, and the new tree would then stay on its first one.
            m_octree->SetFrame(m_currentFrameId);
            m_loadState = 1;
        }
        if (ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr)
            menus->ReloadWristMenu(GetChannelCount(), m_core->HasAttachedProject());
        ResetPositionInRoom();
    }
    const int32_t frames = m_project.GetFrameCount();
    // Any change in the count jumps to the newest frame: going from 7 to 8 loads index 7. If the
    // count falls to 0 the index is -1, which LoadFrame refuses.
    if (frames != m_liveFrameCount)
    {
        m_liveFrameCount = frames;
        LoadFrame(frames - 1, true);
    }
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!room)
        return;
    if (m_liveFrameCount > 0)
        room->PushTextline("<c#ff7777ff>Live Project Frames Dropped:<b> %d%%</b></c>",
                           DroppedFramesPercent(m_liveProjectBuilder->GetDroppedFramesCount(), m_liveFrameCount));
    const float latency = m_liveProjectBuilder->GetLastFrameSeconds();
    // A latency of -1 stands for no value to show, so the line is left out.
    if (latency != -1.0f)
        room->PushTextline("<c#ff7777ff>Latency for Last Frame:<b> %.2f seconds</b></c>", double(latency));
}

void VoxelProject::UpdatePlaybackClock(float seconds)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    if (capturing && IsNarrationPlaying())
    {
        // One capture frame per rendered frame, whatever the real time step: the movie keeps pace with the
        // recorded narration.
        const int captureRate = ConfigManager::GetIntVariable("captureFrameRate");
        // At a capture rate of 30 the timer advances by 1/30 second per rendered frame, even if
        // rendering took longer. A rate of 0 or less falls back to the real time step and avoids a
        // division by zero.
        m_frameTimer += captureRate > 0 ? 1.0f / float(captureRate) : seconds;
        if (m_octree)
        {
            m_octree->SetUseFakeHeadPosition(true);
            m_octree->SetUseHeadClipping(false);
        }
        return;
    }
    m_frameTimer += seconds;
    if (m_octree)
    {
        const ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr;
        m_octree->SetUseFakeHeadPosition(capturing);
        // Head clipping is off during a capture and while the screen saver runs. Without menus the
        // screen saver counts as off.
        m_octree->SetUseHeadClipping(!capturing && !(menus && menus->IsScreenSaverOn()));
    }
}

void VoxelProject::PushInformationLines()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!room)
        return;
    room->PushTextline("Project name: <c#a0a010ff>%s</c>", m_project.GetProjectName().c_str());
    room->PushTextline("Current experiment: <c#dd733cff>%s</c>", m_experimentName.c_str());
    // The index counts from 0 and the line from 1, so index 0 reads as frame 1.
    room->PushTextline("Frame: <c#a0a010ff>%d</c>", m_currentFrameId + 1);
    room->PushTextline("Total number of frames: <c#a0a010ff>%d</c>", GetFrameCount());
    const RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    room->PushTextline("Current shader: <c#a0a010ff>%s</c>", render ? render->GetName().c_str() : "");
}

void VoxelProject::UpdateAutoCounterProgress()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!m_autoCounter || !room)
        return;
    const float progress = m_autoCounter->GetProgress();
    // A counter that has finished keeps reporting 1. This test stops the bar from being opened
    // again on the following frames, after the last lines here have closed it.
    if (!room->HasProgressBar() && progress != 1.0f)
        room->OpenProgressBar("Auto Counting");
    room->UpdateProgressBar(progress);
    if (room->HasProgressBar() && progress >= 1.0f)
        room->CloseProgressBar();
}

void VoxelProject::PassAnalysisResultsToTablet()
{
    ISceneMenus* tablet = m_core ? m_core->GetSceneMenus() : nullptr;
    // Leaving here keeps the ready flags set, so a result that arrives without a tablet is passed
    // on when one appears.
    if (!tablet || !tablet->HasTablet() || !m_octree)
        return;
    // While masks still wait, the histogram belongs to the mask statistics.
    if (m_octree->GetIsHistogramReady() && m_maskStatisticsQueue.empty())
    {
        tablet->SetTabletHistogram(m_octree->GetHistogram(), m_colorMatrix);
        tablet->SetTabletAverageIntensities(m_octree->GetAverageIntensities(), m_colorMatrix);
        tablet->SetTabletPorosity(m_octree->GetPorosity());
        // Clearing the flag makes each result go to the tablet once and not on every frame.
        m_octree->SetIsHistogramReady(false);
    }
    if (m_octree->GetIsColocReady())
    {
        tablet->SetTabletColocalization(m_octree->GetColocCoeff());
        m_octree->SetIsColocReady(false);
    }
}

// Cut planes need the shader's cut-plane variant; it is switched on once a plane exists and left on.
void VoxelProject::EnableCutPlaneOption()
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Ends here in the usual case, once the option is on, so the frame loop neither switches
    // variants nor sends anything again.
    if (!render || !m_octree || render->IsOptionEnabled("CUT_PLANE") || m_octree->GetCutPlaneCount() < 1)
        return;
    // Enabling the option changes the active variant, so it has to come before the variant is read
    // and shared with the peers.
    render->EnableOption("CUT_PLANE", true, false);
    if (MultiplayerClient* client = GetClient())
    {
        if (GetIsAttached())
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
        else
            client->UpdateShaderVariant(render->GetActiveVariant());
    }
}

// In a room or during a narration the shared movie state leads: playing flag, rate and, while stopped, the
// frame (a frame the project does not have is left alone).
void VoxelProject::FollowSharedPlayback()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world || !(IsConnected(m_core) || IsNarrationPlaying()))
        return;
    const StateSync::GlobalState& global = world->GetGlobalState();
    const StateSync::ProjectEntries& shared = GetIsAttached() ? global.attachedProject : global.mainProject;
    const bool playing = shared.isMoviePlaying;
    // The controls are marked dirty only on a real difference; otherwise they would be refreshed
    // on every frame spent in a room.
    if (playing != m_isPlaying)
    {
        m_isPlaying = playing;
        m_areMovieControlsDirty = true;
    }
    const int32_t index = WrapFrameHzIndex(shared.frameHz);
    if (index != m_frameHzIndex)
    {
        m_frameHzIndex = index;
        UpdateKeyFrameTime();
        m_areMovieControlsDirty = true;
    }
    const uint32_t frame = shared.timepointID;
    // The comparison is unsigned, so a huge shared number is refused and does not turn into a
    // negative index, and an empty project accepts none. While the movie plays, the shared frame
    // is ignored and the local clock decides.
    if (!m_isPlaying && frame < uint32_t(std::max(0, GetFrameCount())) && int32_t(frame) != m_currentFrameId)
    {
        // Loaded without sharing: the value came from the shared state and must not be sent back.
        LoadFrame(int32_t(frame), false);
        m_areMovieControlsDirty = true;
    }
}

// Works through the queue one mask per call. With 3, 5 and 9 queued, three calls measure 9, 5 and
// 3, and the fourth restores the normal state. The caller has already made sure that the octree
// exists.
void VoxelProject::MeasureNextMaskStatistics()
{
    if (!m_maskStatisticsQueue.empty())
    {
        const uint16_t mask = m_maskStatisticsQueue.back();
        m_maskStatisticsQueue.pop_back();
        m_octree->SetMaskID(mask);
        m_octree->SetCreateHistogram(true, 0, true);
        // Remembers that the octree's mask was changed, so the first call that finds the queue
        // empty knows there is something to put back.
        m_maskStatisticsPending = true;
        return;
    }
    if (!m_maskStatisticsPending)
        return;
    // Puts back the mask chosen in the region manager, which the measuring had replaced.
    if (m_roiManager)
        m_octree->SetMaskID(m_roiManager->GetMaskID());
    const ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr;
    // The ordinary histogram is requested again only if the menu state or the open tablet tab
    // calls for it.
    if (menus && (menus->IsMenuState(5) || menus->OpenTabletTab() == 0))
        m_octree->SetCreateHistogram(true, 0, false);
    m_maskStatisticsPending = false;
}

// `depthTexture` is the eye's depth texture, against which the volume composites; it reaches the octree's
// drawing pass as the caller gave it.
void VoxelProject::OnNonUIRender(unsigned int, bool multisampled, QV::Camera* camera, unsigned int depthTexture)
{
    // The slice, the meshes and the geometry are drawn ahead of the volume, which composites
    // against the depth they leave.
    if (m_dataSliceRenderer)
        m_dataSliceRenderer->OnNonUIRender(camera, this);
    if (m_meshSet)
        m_meshSet->Draw(camera);
    if (IGeometryRenderer* front = GetGrFront(); front && m_transformation)
        front->Draw(camera, m_transformation->GetCorrectedTransform());
    if (m_dvidGrabber)
        m_dvidGrabber->Draw(camera, this);
    if (!m_octree)
        return;
    // Placed just before the octree draws, so that a mask and histogram requested here belong to
    // the coming pass.
    MeasureNextMaskStatistics();
    m_octree->Draw(depthTexture, multisampled, camera);
    m_octree->OnDrawFinish();
}

void VoxelProject::SetIsCurrent(bool current)
{
    const bool previous = m_isCurrent;
    m_isCurrent = current;
    // The flag has been stored by now in any case; what is skipped is the scale bar. It stays
    // untouched if nothing changed, so the bar is not added twice.
    if (IsConnected(m_core) || previous == current || !ConfigManager::GetBoolVariable("scaleBar"))
        return;
    if (current)
        ShowScaleBar();
    else
        HideScaleBar();
}

void VoxelProject::ShowScaleBar()
{
    if (!m_measuringToolManager)
        return;
    // The object is reset before it enters the scene, so the bar appears in its starting place and
    // not where it was last left.
    m_measuringToolManager->ResetInteractiveObject();
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(m_measuringToolManager->GetInteractiveObject(), "Default");
}

void VoxelProject::HideScaleBar()
{
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    if (scene && m_measuringToolManager)
        scene->RemoveObject(m_measuringToolManager->GetInteractiveObject(), "Default");
}

// Init registers this for each project, so with two open projects one press reaches both. If one
// is current and the other is not, both flip and exactly one is current again.
void VoxelProject::ToggleIsCurrent()
{
    if (ShouldUseVirtualDisplay(m_core))
        return;
    DilateMasks(false);
    // With no attached project there is nothing to switch to, so the project is made current
    // whatever it was before.
    if (!m_core || !m_core->HasAttachedProject())
    {
        m_isCurrent = true;
        FadeBoundingBox();
        return;
    }
    m_isCurrent = !m_isCurrent;
    if (m_isCurrent)
    {
        // The histogram and the colocalisation shown so far belong to the other project and are
        // computed again for this one.
        CreateHistogram();
        CalculateColoc();
        FadeBoundingBox();
    }
    else
        StopFadingBoundingBox();
    if (QV::EventManager* events = m_core->GetEventManager())
    {
        QV::BasicEvents::GUIAction action;
        action.action = "wrist_selection_action";
        // The argument tells the receiver which project sent the action: "1" for the attached one,
        // "0" for the main one.
        action.argument = GetIsAttached() ? "1" : "0";
        events->Dispatch(action, 32);
    }
}

// [SECTION] Time frames

void VoxelProject::LoadFrame(int32_t frame, bool share)
{
    // Refuses frames out of range and the one already shown, so callers may pass an index such as
    // count - 1 without checking for an empty project.
    if (frame < 0 || frame >= m_project.GetFrameCount() || frame == m_currentFrameId)
        return;
    m_currentFrameId = frame;
    // Halves round away from zero.
    const float rounded = std::round(m_playhead);
    // Playback moves the playhead in fractions, and snapping it on every load would lose them. At
    // 4.6, which rounds to 5, loading frame 5 leaves it alone, while loading frame 7 sets it to
    // 7.0.
    if (std::abs(float(frame) - rounded) >= 1.0f)
        m_playhead = float(frame);
    if (m_octree)
        m_octree->SetFrame(frame);
    // Marks the frame as loading; Update sets the state to 2 when the blocks have arrived.
    m_loadState = 1;
    // During playback the individual frames are not sent, since peers then follow the shared
    // playing flag with their own clock.
    if (share && !m_isPlaying)
        if (MultiplayerClient* client = GetClient())
        {
            if (GetIsAttached())
                client->UpdateAttachedTimepointID(uint32_t(frame));
            else
                client->UpdateTimepointID(uint32_t(frame));
        }
}

void VoxelProject::LoadFirstFrame()
{
    if (m_project.GetFrameCount() >= 1)
        LoadFrame(0, true);
}

float VoxelProject::GetFrameHzValue() const
{
    // An index outside the table yields 0 and never reads past its end; index 3 gives 5 frames per
    // second. A caller that divides by the result has to allow for 0.
    return m_frameHzIndex >= 0 && m_frameHzIndex < GetFrameHzIndexEnd() ? m_frameHzTable[size_t(m_frameHzIndex)]
                                                                        : 0.0f;
}

void VoxelProject::ResetFrameHz()
{
    // Uses the project's default index and then shares it, so peers in a room return to the same
    // rate.
    m_frameHzIndex = m_defaultFrameHzIndex;
    ShareFrameHz();
}

// [SECTION] Destruction

void VoxelProject::ResetSharedState()
{
    MultiplayerClient* client = GetClient();
    if (!client)
        return;
    const glm::mat4 zeros(0.0f);
    if (GetIsAttached())
        client->UpdateAttachedProjectTransform(zeros);
    else
        client->UpdateProjectTransform(zeros);
    // Ten slots, as many as SharedProjectSettings reads; an all-zero plane marks a slot as unused.
    client->UpdateCutplanes(std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    // Takes the names from the mesh set, so this method has to run while the set still exists. The
    // destructor calls it before its fields are destroyed.
    if (m_meshSet)
        for (const auto& mesh : m_meshSet->GetMeshList())
            client->UpdateMeshTransforms(mesh->GetName(), glm::mat4(1.0f));
    client->UpdateCountingPoints({});
    client->UpdateCountingPointColorMap({});
    client->UpdateMultiTrackingSeries({});
    client->UpdateMultiTrackingHash("");
    client->UpdateArrowDecorations({});
    client->UpdateBoxDecorations({});
    client->UpdateAngleMeasurements({});
    client->UpdateLengthMeasurements({});
    client->UpdateLabels({});
    client->UpdateSurfaceTagOpacities({});
    client->UpdateRayCasterTransform(glm::mat4(1.0f));
    client->UpdateIsRayCasterSaved(false);
    client->UpdateMVDSource(0);
    client->UpdateMeshOpacities({"\t", 0});
    client->UpdateProjectMeshes("\t");
}

VoxelProject::~VoxelProject()
{
    LockForDestruction();
    // The counter's climbing tasks write to the counting points: they end before any manager goes.
    if (m_completionQueue)
        m_completionQueue->Stop();
    // The counter goes after its queue has been stopped, so no task is left that could use it.
    m_autoCounter.reset();
    // The tracker may be held beyond the project (its pointer is handed out): it must not call back into it.
    if (m_autoTracker)
        m_autoTracker->SetProjectHooks({});
    m_roiManager.reset();
    // The menus are marked dirty through the manager, so this has to happen before it is released.
    if (m_meshManager)
        m_meshManager->SetMenusDirty(true, true);
    m_meshManager.reset();

    // Still possible at this point because the measuring tool manager, which owns the bar's
    // object, has not been released yet.
    if (m_isCurrent && ConfigManager::GetBoolVariable("scaleBar") && !IsConnected(m_core))
        HideScaleBar();
    ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
    // Takes back the callback Init registered with this pointer; a later press would otherwise
    // call into a destroyed project.
    if (InputManager* input = m_core ? m_core->GetInputManager() : nullptr)
        input->RemoveOwnerCallbacks(this);

    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // While a narration restores its state, the shared entries are being set for what comes next,
    // and resetting them here would wipe that out.
    if (!(narration && narration->GetIsRestoringState()))
        ResetSharedState();
    // The scene was given these objects by pointer, so they are taken out of it before the plots
    // themselves go.
    for (auto& [source, visualization] : m_multivariateDataMap)
    {
        visualization->Clear();
        if (scene)
            scene->RemoveObject(visualization->GetInteractiveObject(), "Default");
    }

    // Cleared before the frame is deleted, so that nothing running later in the destruction finds
    // a pointer to freed memory.
    m_transformation = nullptr;
    delete m_userFrame;
    m_userFrame = nullptr;
    if (m_core)
    {
        if (ISceneMenus* menus = m_core->GetSceneMenus())
            menus->SetAreHiddenToolsDirty(true);
        if (QV::EventManager* events = m_core->GetEventManager())
        {
            QV::BasicEvents::GUIAction action;
            action.action = "histogramTab";
            events->Dispatch(action, 64);
        }
    }
    // The fields go in reverse declaration order: the private pool first, the render schemes in their turn.
}

VoxelProject* CurrentVoxelProject(const SceneServices* core)
{
    if (!core)
        return nullptr;
    // The attached project wins if it is current. Otherwise the bound project is returned without
    // looking at its own flag, so the result does not depend on both flags agreeing.
    VoxelProject* attached = core->GetAttachedProject();
    if (attached && attached->GetIsCurrent())
        return attached;
    return BaseProject::ToVoxelProject(core->GetProject());
}

bool IsAttachedBoundToCurrent(const SceneServices* core)
{
    const VoxelProject* current = CurrentVoxelProject(core);
    const VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    // True only while the main project is the current one and an attached project exists that
    // reports itself bound. With the attached project current the answer is false, even if it is
    // bound.
    return current && !current->GetIsAttached() && attached && attached->GetIsBound();
}
