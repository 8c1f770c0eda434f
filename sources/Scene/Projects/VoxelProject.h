#pragma once

// The volume project: one open project file (ProjectIO::Project) bound to the volume renderer (octree driver,
// dense voxel renderer, render schemes, data slices) and to the per-project managers of BaseProject.
//
// Bring-up, always in this order, by the owner: construct (Core, attached), Init, ResetFrameHz,
// OpenProjectFile (path, attached, resetPlacement), LoadFirstFrame. The attached project also gets
// SetIsCurrent(false) and SetIsBound(true) after Init. Opening loads no frame: until the first frame is ready
// (load state 2) IsBusy is true.
//
// Ownership: the render schemes and the placement object (a UserCoordinateFrameTransformation installed as
// BaseProject's transformation) are owned here alone; every shared_ptr field is shared, so a caller holding a
// copy keeps that object alive after the project is gone. The private worker pool is destroyed first of the
// fields (its workers stop before anything they might use goes). Frame thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Tables/MultivariateData/DataTable.h"
#include "VolumeRender/Octree/ShownValueMap.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/BaseProject.h"
#include "Multiplayer/StateSync/MaskVisibility.h"

class AutoCounterDisField;
class AutoTracker;
class BlockSelector;
class Crosshair;
class DataSliceRenderer;
class DenseVoxelRenderer;
class LiveProjectBuilder;
class MeshSet;
class MultiplayerClient;
class OctreeDriver;
class RenderSchemes;
class TaskManager;
class UserCoordinateFrameTransformation;
namespace MVD
{
class Visualization;
struct VisualizationPoint;
}
namespace QV
{
class Shader;
class Texture;
}

class TS_API VoxelProject : public BaseProject
{
public:
    // The ten channel colours; stored projects and the shared state keep these numbers.
    enum Colors : int32_t
    {
        Red = 0,
        Orange = 1,
        Yellow = 2,
        Green = 3,
        LightBlue = 4,
        Blue = 5,
        Violet = 6,
        White = 7,
        Grey = 8,
        Black = 9,
    };
    // A state of the front end's channel controls; the project only keeps it.
    enum ChannelControlState : int32_t
    {
    };
    // RGB in 0..1 of each colour, by its number.
    static const glm::vec3 k_channelColors[10];

    // "red" .. "black"; empty for a value outside the ten colours.
    static const std::string GetColorNameStr(Colors color);
    // The colour whose name equals the text exactly (case-sensitive); Black when none does.
    static Colors GetColorTypeFromStr(const std::string& name);
    // The colour matrix as the renderer gets it: column i (all four components) zeroed where channel i is off.
    static glm::mat4 GetEffectiveColorMatrix(const glm::mat4& colorMatrix, const bool (&switches)[4]);

    // True in the headset states and on the spatial-reality display (2, 3, 5) of the scene's device choice (the
    // states: 0 none, 1 selecting, 2 and 3 the headsets, 4 anaglyph, 5 the spatial-reality display).
    static bool ShouldUseVirtualDisplay(SceneServices* core);

    explicit VoxelProject(SceneServices* core = nullptr, bool attached = false);
    ~VoxelProject() override;

    // ---- Virtual operations ----------------------------------------------------------------------------
    Type GetType() const override { return Type::Voxel; }
    void OnNonUIRender(unsigned int framebuffer, bool multisampled, QV::Camera* camera,
                       unsigned int depthTexture) override;
    void Update(float seconds) override;
    void ReinjectDB() override;
    std::string GetProjectUnit() const override { return m_projectUnit; }
    // Sends the render settings, cut planes, surface opacities, transfer function and mesh transform to the
    // other users; nothing while a narration plays or a learning module runs.
    void ShareProjectSettings() override;
    using BaseProject::ToVoxelProject;
    VoxelProject* ToVoxelProject() override { return this; }
    virtual void Init();
    // `path` is the project file. A path that is null, or whose project does not open, is logged and the
    // project stays unopened.
    virtual void OpenProjectFile(const char* path, bool attached, bool resetPlacement);
    void MakeLiveProject();

    // ---- Accessors ---------------------------------------------------------------------------------------
    std::weak_ptr<DenseVoxelRenderer> GetDVR() const override { return m_denseVoxelRenderer; }
    std::shared_ptr<DataSliceRenderer> GetDataSliceRenderer() const { return m_dataSliceRenderer; }
    std::shared_ptr<LiveProjectBuilder> GetLiveProjectBuilder() const { return m_liveProjectBuilder; }
    std::shared_ptr<Crosshair> GetCrosshair() const { return m_crosshair; }
    std::shared_ptr<BlockSelector> GetBlockSelector() const { return m_blockSelector; }
    std::shared_ptr<AutoTracker> GetAutoTracker() const { return m_autoTracker; }
    std::shared_ptr<MeshSet> GetMeshSetPtr() const override { return m_meshSet; }
    // Replaces the project's mesh set (the set made at load otherwise).
    void SetMeshSet(std::shared_ptr<MeshSet> meshSet) { m_meshSet = std::move(meshSet); }
    std::shared_ptr<AutoCounterDisField> GetAutoCounter() const { return m_autoCounter; }
    ProjectIO::Project GetProjectFile() const override { return m_project; }
    OctreeDriver* GetOctree() const override { return m_octree.get(); }
    RenderSchemes* GetRenderSchemes() const override { return m_renderSchemes.get(); }
    boost::filesystem::path GetPathToProjectFile() const { return m_pathToProjectFile; }
    std::string GetCitation() const { return m_citation; }
    std::string GetExperimentName() const { return m_experimentName; }
    bool GetIsCurrent() const override { return m_isCurrent; }
    // The project receiving the user's actions. Unless connected to a room, the scale bar goes with it.
    virtual void SetIsCurrent(bool current);
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }
    bool GetIsMeshOnly() const { return m_isMeshOnly; }
    bool GetIsFoveatedEnabled() const;
    void SetFoveated(bool foveated);
    glm::vec3 GetStackSize() const override;
    float GetStartTime() const { return m_startTime; }
    float GetEndTime() const { return m_endTime; }
    // The renderer holding the shown scatter plot's point spheres (drawn by DrawMVD with the plot's transform).
    IGeometryRenderer* GetMVDGeometryRenderer() const { return m_mvdGeometryRenderer.get(); }
    const std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>>& GetMultivariateDataMap() const
    {
        return m_multivariateDataMap;
    }
    std::string GetAnnotatedMaskColumn() const { return m_annotatedMaskColumn; }
    glm::ivec2 GetCitationSize() const { return m_citationSize; }
    std::shared_ptr<QV::Texture> GetCitationBackground() const { return m_citationBackground; }
    int32_t GetShaderPreset() const { return m_shaderPreset; }
    bool GetIsLiveProject() const { return m_liveProjectBuilder != nullptr; }
    // Empties the per-frame slice list after the frame was drawn.
    virtual void ResetDataSliceRenderer();

    // ---- Per-frame decisions -----------------------------------------------------------------------------
    // The correction scale for voxels of this size: with `forceIsotropic` the three factors are inversely
    // proportional to the voxel edges with a mean square of 1, otherwise all 1. An edge that is not a positive
    // finite number counts as 1.
    static glm::vec3 CorrectionScaleFor(const glm::vec3& voxelSize, bool forceIsotropic);
    // The share of dropped frames of a live project in whole percent (truncated); 0 without frames.
    static int32_t DroppedFramesPercent(int32_t dropped, int32_t frames);

    // ---- Time frames -------------------------------------------------------------------------------------
    // Nothing unless 0 <= frame < the frame count and frame is not the one shown.
    void LoadFrame(int32_t frame, bool share);
    void LoadFirstFrame();
    int32_t GetCurrentFrameId() const override { return m_currentFrameId; }
    int32_t GetFrameCount() const override { return m_project.GetFrameCount(); }
    int32_t GetFrameHzIndex() const { return m_frameHzIndex; }
    int32_t GetFrameHzIndexEnd() const { return static_cast<int32_t>(m_frameHzTable.size()); }
    float GetFrameHzValue() const;
    // The rate index goes back to the default (15 frames per second) and is shared.
    void ResetFrameHz();
    bool IsLooping() const { return m_isLooping; }
    bool IsPlaying() const { return m_isPlaying; }
    // True until the frame asked for is complete.
    bool IsBusy() const { return m_loadState != 2; }
    int32_t GetLoadState() const { return m_loadState; }
    int32_t GetLiveFrameCount() const { return m_liveFrameCount; }
    // One step forward or back; at the ends the movie wraps when looping (or while a key-frame animation is
    // still running) and stays on the end frame otherwise. Refused with a warning below two frames.
    void LoadNextFrame();
    void LoadPreviousFrame();
    // A second frame index the project menus keep; the project itself does not use it.
    int32_t GetAltFrameId() const { return m_altFrameId; }
    void SetAltFrameId(int32_t frame) { m_altFrameId = frame; }
    float GetCurrentFrameTime() const { return 0.0f; }
    // Any index selects one of the nine rates: it is taken modulo 9 (-1 the last, 9 the first).
    void SetFrameHzIndex(int32_t index, bool share);
    // Stopping also shares the frame the movie stopped on.
    void SetPlayState(bool playing, bool share);
    bool GetPlayState() const { return m_isPlaying; }
    // Not shared.
    void ToggleLoop() { m_isLooping = !m_isLooping; }
    // Whether the shown frame still missed blocks at the first due movie step after it was loaded.
    bool IsMovieStalling() const { return m_isMovieStalling; }
    bool AreMovieControlsDirty() const { return m_areMovieControlsDirty; }
    void SetAreMovieControlsDirty(bool dirty) { m_areMovieControlsDirty = dirty; }
    // The key-frame timeline shows the movie position in milliseconds at the current rate, unless an intro,
    // a key-frame sequence or a capture runs.
    void UpdateKeyFrameTime();

    // ---- Cut planes and slab -----------------------------------------------------------------------------
    // The flag is the octree driver's (whether switching the cut-plane option on is shared).
    void SetCutPlaneObject(const glm::vec4& plane, bool flag = false) override;
    // The two planes go to slots 0 and 1, the current slot ends on 0, and the ten slots are shared.
    void SetSlab(const glm::vec4& first, const glm::vec4& second, bool flag = false) override;
    void ResetCutPlaneObject() override;
    void NextCutplaneObject() override;
    void PreviousCutplaneObject() override;
    int32_t GetPlaneCount() const;
    // All ten slots; an all-zero plane is a slot not in use.
    std::vector<glm::vec4> GetPlaneList() const;
    bool GetSlabActive() const { return m_slabActive; }
    bool HasOnScreenCutPlaneConfig() const { return m_hasOnScreenCutPlaneConfig; }
    void SetHasOnScreenCutPlaneConfig(bool has) { m_hasOnScreenCutPlaneConfig = has; }
    // "cutPlaneList": the planes in use, in slot order; "cutPlanesColorList": the ten colours.
    void SaveCutPlanes();
    void SaveCutPlanesColorList();

    // ---- Shader presets and shared settings ---------------------------------------------------------------
    // Turns a render option on or off as the volume menu's check boxes and the voice commands do: "SURFACE"
    // switches to the surface render (render 1; off: back to render 0), "AVERAGE" to render 0 without its
    // emission and maximum projection, "COLORMAP" and "ZMAP" change the current render, and any other option
    // switches to render 0 and changes it there. The ROI and cut-plane options stay as they were, and the room
    // learns the render and its variant. False when the project has no render to switch.
    bool SwitchRenderOption(const std::string& option, bool on);
    // Which voxels the volume renderer shows and whether in the masks' colours (all on without a renderer);
    // setting it tells the room too. Without a renderer nothing is set.
    StateSync::MaskVisibility GetMaskVisibility() const;
    void SetMaskVisibility(const StateSync::MaskVisibility& shown);
    // Presets 0, 1 and 2 are stored in the project; other numbers are refused.
    bool HasShaderPreset(int preset);
    void SetShaderPreset(int preset);
    void SaveShaderSettings();
    // The shader settings, then the cut planes and their colours, then the scatter plot's axes.
    void SaveSettings();
    // Applies what the other users changed: cut planes, render, variant, uniforms, colours, palette and
    // transfer function, for the main or the attached project, and clears that project's received flag in the
    // world state. Peer values that do not fit are skipped (SharedProjectSettings::Check).
    void ReceiveSharedProjectSettings();
    // Set while the user drags a slider: received uniforms are then ignored.
    void SetIsAdjustingUniforms(bool adjusting) { m_isAdjustingUniforms = adjusting; }

    // ---- Channels and colours ----------------------------------------------------------------------------
    int32_t GetChannelCount() const;
    glm::vec3 GetColorForChannel(int channel) const;
    Colors GetColorIdForChannel(int channel) const;
    glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
    bool GetChannelSwitch(int channel) const { return channel >= 0 && channel < 4 && m_channelSwitches[channel]; }
    // Ignored while a narration plays, or for a channel outside 0..3 or a colour outside the ten.
    void SetColorIdForChannel(int channel, Colors color);
    // With "useColorBlindMode": violet and yellow, then light blue and blue, for the channels present.
    void SetColorBlindMode();
    // Flips switch i (i < 4) and sends the matrix again.
    void ToggleColorChannelSwitch(unsigned int channel);
    ChannelControlState GetChannelControlState() const { return m_channelControlState; }
    void SetChannelControlState(ChannelControlState state) { m_channelControlState = state; }

    // ---- Masks -------------------------------------------------------------------------------------------
    uint32_t GetMaskColorByID(uint16_t id) const;
    // Loads the colour map and hands it to the renderer as a 256 x 256 sRGB texture.
    void LoadMaskColorMap(int mapNumber);
    void SetMaskID(uint16_t id, bool recount);
    void AllowMaskDilation(bool allow);
    void DilateMasks(bool start);

    // ---- Analyses ----------------------------------------------------------------------------------------
    // The scatter plot shown, a byte shared between users.
    MVD::DataSource GetCurrentMultivariateDataSource() const;
    // Draws the current scatter plot when it is visible and not suppressed.
    void DrawMVD(QV::Camera* camera);
    // Mask statistics: queues every mask with voxels (measured one per frame), or rebuilds the annotated-mask
    // plot; by the current source.
    void CreateStackForMaskMVD();
    // Writes the statistics row of one mask from its histogram (h[i]: the voxel counts of channels 0..3 at
    // intensity i); the plot is rebuilt once the queue is empty.
    void UpdateMaskMVD(uint16_t id, const std::vector<glm::vec4>& histogram);
    // The texts of one row of "Mask Statistics": the id, the masked volume, then per channel the minimum and
    // maximum (the outer edges of the lowest and highest bin that holds voxels), the intensity sum (bin centres
    // weighted by their voxels and the ROI volume), the mean reported by the octree driver (the mean of the bin
    // centres when it reports none) and the standard deviation of the bin centres about that mean; all in the
    // data's own terms through `values`. A channel without voxels gives 0 throughout.
    static std::vector<std::string> MaskStatisticsRow(uint16_t id, const std::vector<glm::vec4>& histogram,
                                                      int channels,
                                                      const std::array<std::optional<double>, 4>& averages,
                                                      double roiVolume, float maskedVolume,
                                                      const ShownValueMap& values);
    // The colour of a mask's point: palette entry ((id - 1) mod 16) + 1 on the palette's 0..255 scale, alpha 0.
    static glm::vec4 MaskPointColour(int id);
    // The scatter-plot callbacks for the mask tables: colour the points (false when the column is not the one
    // this plot colours), and the mask a point stands for (0 for none).
    bool MaskScatterplotCustomizeColorsPointColors(const std::string& column, std::vector<MVD::VisualizationPoint>& points);
    void MaskScatterplotPointSelected(const MVD::VisualizationPoint& point);
    void MaskScatterplotPointHovered(const MVD::VisualizationPoint& point);
    int MaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point) const;
    bool AnnotatedMaskScatterplotCustomizeColorsPointColors(const std::string& column,
                                                            std::vector<MVD::VisualizationPoint>& points);
    void AnnotatedMaskScatterplotPointSelected(const MVD::VisualizationPoint& point);
    void AnnotatedMaskScatterplotPointHovered(const MVD::VisualizationPoint& point);
    int AnnotatedMaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point) const;
    // The mask of an annotated-mask row: the int in the table's first column (0 for none or no number).
    int AnnotatedMaskIdOfRow(const std::string& row) const;
    // ---- Surfaces from the volume ----------------------------------------------------------------------
    // Both run only on the current project and not while the mesh manager still builds or loads meshes (then
    // they only log that they wait). They set the extraction program's uniforms so that it sees the volume as
    // the current render shows it, and hand the work to the mesh manager, which builds the surfaces on its
    // workers into the project's mesh set. Where the extraction program cannot run (no compute programs),
    // they log it once and hand nothing over.
    // One surface per mask: every mask with voxels, or with "mcSingleMask" only the current one, named by the
    // ROI manager.
    void CreateMesh();
    // One surface per entry of the octree driver's list of intensities present, named by its number. The first
    // call asks the driver for the list; the driver calls again once the list is ready, and that call meshes.
    void CreateMeshByIntensity();
    // Histogram requests: with the transfer-function editor on top or the tablet on its histogram tab; only
    // the tablet's tab for UpdateHistogram.
    void UpdateHistogram();
    // A new histogram and colocalisation of the project (the menus ask when a setting that changes them is
    // done).
    void CreateHistogram() override;
    void CalculateColoc() override;
    void ClearMaskStatisticsPlot() override;
    void AutoThreshold();
    void AutoWindow();
    void CastRays();
    // Starts the automatic counter at the current render's native threshold of the configured channel (held
    // within 1/255 and 1), asynchronous when `flag` is set; a running counter is left alone. On a context without
    // compute programs the counter says so and none is kept.
    void TiledConvolution(bool flag);
    void ResetAutoCounter() { m_autoCounter.reset(); }
    bool AreClimbersDone() const;
    // The citation panel under the volume: the size of the citation label in pixels plus 50 each way.
    void SetCitationSizeForTest(const glm::ivec2& size) { m_citationSize = size; }
    void DrawCitationPanelForTest() { DrawCitationPanel(); }

    // ---- Test steering -----------------------------------------------------------------------------------
    // An automatic counter as if one had been started (the counter is started by the analysis menus).
    void SetAutoCounterForTest(std::shared_ptr<AutoCounterDisField> counter) { m_autoCounter = std::move(counter); }
    // Masks still being measured for the statistics (their neutral levels are not shared).
    bool IsMeasuringMaskStatistics() const { return m_maskStatisticsPending || !m_maskStatisticsQueue.empty(); }
    // Mask identifiers waiting for their statistics, measured from the back (the mask statistics fill it).
    void QueueMaskStatisticsForTest(std::vector<uint16_t> masks) { m_maskStatisticsQueue = std::move(masks); }

private:
    void DrawCitationPanel();
    // Meshes the masks when no virtual display is in use and the octree driver renders at resolution mode 1.
    void CreateMeshCallBack();
    // The common start of both meshing operations; the extraction program when work may start, else null.
    QV::Shader* StartMeshing();
    void HandOverMeshes(QV::Shader* shader, const std::map<unsigned int, std::string>& idToName);
    void InstallMaskScatterplotCallbacks();
    // The steps of Update that are more than a call.
    void UpdateLiveProject();
    void UpdatePlaybackClock(float seconds);
    void PushInformationLines();
    void UpdateAutoCounterProgress();
    void PassAnalysisResultsToTablet();
    void EnableCutPlaneOption();
    void FollowSharedPlayback();
    void MeasureNextMaskStatistics();
    void SetColorForChannel(int channel, const glm::vec3& rgb);
    void LoadSavedColorMatrix(bool migrate);
    void ToggleIsCurrent();
    // The scale bar in or out of the object scene's default group; it starts afresh when shown.
    void ShowScaleBar();
    void HideScaleBar();
    void ApplyStoredCutPlanes(bool resetPlacement);
    void CreateCitationLabel();
    void CreateScatterPlots(const ProjectIO::DBAccessor& db);
    void InjectStores(const ProjectIO::DBAccessor& db, bool attached);
    void ResetSharedState();
    bool IsNarrationPlaying() const;
    // The room's client, or null without a Core.
    MultiplayerClient* GetClient() const;
    void SwitchFrame(bool forward);
    void PlaybackStep();
    void ShareFrameHz();
    // The rate index taken modulo the nine rates (-1 the last, 9 the first).
    static int32_t WrapFrameHzIndex(int32_t index);
    void ShareShaderSettings() const;
    // The render schemes' channel hook (a channel's brightness switched on or off): the render mode's uniforms go to
    // the room (the attached project's records for the attached project) unless a narration plays, and the current
    // project's histogram and colocalisation are recomputed. Installed once, by the first project made.
    static void ChannelToggled(RenderServices* services, const std::string& uniformsJson);
    int32_t SharedRenderID() const;
    // Asks the capture manager for a 135 x 135 picture of the next frame; a worker encodes it as PNG, and the
    // project's library entry (when it has one) takes it as its thumbnail.
    void SetAutoThumbnail();
    // "mvdAxisIndex": the axes of the project's own scatter plot.
    void SaveAnnotationMVDAxisIndex();

    std::string m_annotatedMaskColumn;
    boost::filesystem::path m_pathToProjectFile;
    // Owned alone (the octree driver borrows it).
    std::unique_ptr<RenderSchemes> m_renderSchemes;
    std::string m_projectUnit;
    std::shared_ptr<DenseVoxelRenderer> m_denseVoxelRenderer;
    std::shared_ptr<DataSliceRenderer> m_dataSliceRenderer;
    std::shared_ptr<LiveProjectBuilder> m_liveProjectBuilder;
    std::shared_ptr<AutoCounterDisField> m_autoCounter;
    std::shared_ptr<Crosshair> m_crosshair;
    std::shared_ptr<BlockSelector> m_blockSelector;
    std::shared_ptr<AutoTracker> m_autoTracker;
    std::shared_ptr<IGeometryRenderer> m_mvdGeometryRenderer;
    std::shared_ptr<QV::Texture> m_citationLabel;
    std::shared_ptr<QV::Texture> m_citationBackground;
    glm::ivec2 m_citationSize{0};
    bool m_bounceForward = true;
    bool m_isLooping = true;
    std::shared_ptr<MeshSet> m_meshSet;
    ChannelControlState m_channelControlState{};
    float m_startTime = 0.0f;
    float m_endTime = 0.0f;
    int32_t m_currentFrameId = -1;
    int32_t m_altFrameId = 0;
    int32_t m_lastStallCheckFrame = -1;
    float m_playhead = 0.0f;
    std::string m_experimentName;
    std::string m_citation;
    int32_t m_defaultFrameHzIndex = 5;
    int32_t m_frameHzIndex = 5;
    std::vector<float> m_frameHzTable;
    bool m_isPlaying = false;
    float m_frameTimer = 0.0f;
    int32_t m_loadState = 0;
    glm::mat4 m_colorMatrix{1.0f};
    Colors m_channelColorIds[4] = {White, Green, Blue, Violet};
    bool m_channelSwitches[4] = {false, false, false, false};
    ProjectIO::Project m_project;
    std::shared_ptr<OctreeDriver> m_octree;
    std::vector<uint16_t> m_maskStatisticsQueue;
    std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>> m_multivariateDataMap;
    bool m_maskStatisticsPending = false;
    bool m_slabActive = false;
    bool m_isMovieStalling = false;
    bool m_isAdjustingUniforms = false;
    bool m_areMovieControlsDirty = false;
    bool m_hasOnScreenCutPlaneConfig = false;
    int32_t m_shaderPreset = 0;
    bool m_isCurrent = true;
    bool m_loggedMeshingUnavailable = false;
    bool m_isBound = true;
    glm::vec3 m_liveDimensions{0.0f};
    int32_t m_liveFrameCount = 0;
    bool m_isMeshOnly = false;
    // Owned; installed as BaseProject's m_transformation by Init.
    UserCoordinateFrameTransformation* m_userFrame = nullptr;
    // Declared last so that it is destroyed first: its workers stop before the fields they might use go.
    std::unique_ptr<TaskManager> m_completionQueue;
};

// Core's current project: the attached project while it is the current one, else the bound one when it is a voxel
// project; null without a Core. Reachable from the layers above the projects, below Core.
TS_API VoxelProject* CurrentVoxelProject(const SceneServices* core);
// Whether the current project is the main one and an attached project is bound to it (switches go to both).
TS_API bool IsAttachedBoundToCurrent(const SceneServices* core);
