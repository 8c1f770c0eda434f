#pragma once

// A project's ray caster: measures a sheet-like sample (bone, a porous material) inside a box placed in the
// project's volume. A square grid of parallel rays runs through the box; on every ray the sample's entry and
// exit are found, the two surfaces are meshed, the thickness is measured along the mean normal, and the voxels
// between the surfaces give porosity and gray sums. Each measurement can be saved as a numbered site with a
// label in the scene; the sites are exported as a CSV report.
//
// The box is the image of the cube [-1, 1]^3 under the box transform, in the project's own frame (the frame its
// front geometry renderer draws in). Rays run along the box's local -y, from the top face (y = +1) to the
// bottom face. With S samples per ray, sample k lies at local y = 1 - (2k + 1) / S; with an n x n grid, ray
// r = j n + k lies at local x = (k + 0.5) 2 / n - 1, z = (j + 0.5) 2 / n - 1. A depth threshold t (a fraction of
// the box height from the top) selects sample round((S - 1) t) and the local plane y = 1 - 2t.
//
// A measurement goes: requested (box set, pending site, the volume renderer asked for its ray pass), cast
// (SetRayResults from the renderer's drawing), processed (ProcessResults from Update), saved (SaveSite). Site
// ids start at 0 and grow by one per save; sites are only ever removed all at once, so the ids are 0 .. n - 1.
//
// Frame thread only, except the report picture, written by a worker of the shared task pool: the worker holds
// the flag it clears (and nothing else of the ray caster), so the ray caster may go before the task runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeScene.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/SceneServices.h"
#include "TsApi.h"

class IGeometryRenderer;
class InteractivePointDualTransformation;
class UserGeometrySync;
class VoxelProject;
namespace QV
{
class Texture;
}

// What a measurement and the report read of the measured project.
struct TS_API RayCasterVolume
{
    ProjectIO::Project project;
    // The image's extent in the project frame (VoxelProject::GetStackSize).
    glm::vec3 stackSize{0.0f};
    std::string name;
};

// The value kept per saved site.
struct TS_API RayCasterSiteRecord
{
    float thickness = 0.0f;
    float averageGray = 0.0f;
    float porosity = 0.0f;
    double siteGraySum = 0.0;
    float crossSectionArea = 0.0f;
    double bandVoxelCount = 0.0;
    double bandGraySum = 0.0;
    glm::mat4 transform{1.0f};
};

class TS_API RayCaster : public IRaySampler
{
public:
    using SiteRecord = RayCasterSiteRecord;

    // A site's label in the scene.
    struct SiteMarker
    {
        glm::ivec2 textSize{0};
        std::shared_ptr<QV::Texture> resultsLabel;
        glm::ivec2 numberSize{0};
        std::shared_ptr<QV::Texture> numberLabel;
        glm::mat4 siteTransform{1.0f};
        // Null when made while the room's client was connected or recording, or while a narration played.
        std::shared_ptr<InteractivePointDualTransformation> point;
    };

    // The quantities the label and the report derive from one site, for the project's unit and settings.
    struct Derived
    {
        double sampleWeight = 0.0;     // grams
        double basisWeight = 0.0;      // g/m^2 (or per the project's unit squared)
        double volumetricDensity = 0.0;
        double capacity = 0.0;
        double graySumPerArea = 0.0;
    };

    // The longest side of the grid.
    static constexpr float k_maxRayGridSize = 256.0f;
    // A voxel box read for one measurement holds at most this many bytes (unless the coarsest level is larger).
    static constexpr double k_maxMeasuredBytes = 1000000.0;
    // The frames the synchronous cast of a shared box may draw before it gives up.
    static constexpr int k_maxSynchronousDraws = 64;

    explicit RayCaster(SceneServices* core);
    ~RayCaster() override;
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    // The per-frame step; the time step is not used.
    virtual void Update(float seconds);

    // ---- For the volume renderer ---------------------------------------------------------------------
    glm::vec2 GetRayGridSize() const override { return m_rayGridSize; }
    void SetRayGridSize(const glm::vec2& size) override { m_rayGridSize = size; }
    // About four rays for every five voxels across the box's x edge, 1 to 256.
    void SetRayGridSizeFromVoxelSize(const glm::vec3& voxelSize);
    float GetMaxRayGridSize() const override { return k_maxRayGridSize; }
    glm::mat4 GetTransform() const override { return m_boxTransform; }
    void SetTransform(const glm::mat4& transform) override { m_boxTransform = transform; }
    // The renderer widened the box for casting; `crop` is the box to crop the results back to.
    void SetPendingCrop(bool pending, const glm::mat4& crop);
    // The samples of a finished cast: intensity sums, a second channel (not used), weights; one inner vector per
    // ray, row-major over the grid, sample 0 at the top face.
    void SetRayResults(const std::vector<std::vector<float>>& intensities,
                       const std::vector<std::vector<float>>& visible,
                       const std::vector<std::vector<float>>& weights) override;
    // A colour-map slice to show: results present, a map raster set and a slice other than 3.
    bool ShouldUseMapTexture() const;
    virtual void UploadMapSlice();

    // The names the drawing pass uses for the same operations.
    bool ShouldShowRayColorMap() const override { return ShouldUseMapTexture(); }
    void BindRayColorMap() override { UploadMapSlice(); }
    void SaveTransform(bool pending, const glm::mat4& crop) override { SetPendingCrop(pending, crop); }
    void SetGridFromVoxelSize(const glm::vec3& voxelSize) override { SetRayGridSizeFromVoxelSize(voxelSize); }

    // ---- For the ray-caster tool -----------------------------------------------------------------------
    bool HasResults() const { return m_hasResults; }
    bool GetPendingSite() const { return m_pendingSite; }
    void SetPendingSite(bool pending) { m_pendingSite = pending; }
    // The ray-caster menus of the primary and the secondary hand must refresh.
    std::array<bool, 2> GetFlags() const { return m_menuDirty; }
    void SetFlags(bool primary, bool secondary) { m_menuDirty = {primary, secondary}; }
    // Each request writes the CSV once (and arms the picture once), on the next frame.
    void SetExportRequested(bool requested)
    {
        if (requested)
            m_csvWritten = false;
        m_exportRequested->store(requested);
    }
    bool GetExportRequested() const { return m_exportRequested->load(); }
    void SetShowRays(bool show) { m_showRays = show; }
    bool GetShowRays() const { return m_showRays; }
    void SetSkipPreview(bool skip) { m_skipPreview = skip; }
    bool GetSkipPreview() const { return m_skipPreview; }
    // Which page of the result map colours the volume inside the box: 0 the front surface's depth, 1 the
    // thickness, 2 the rays' mean intensity; 3 (or any other) none.
    void SetMapMode(int32_t mode) { m_mapMode = mode; }
    int32_t GetMapMode() const { return m_mapMode; }
    // The result map of the last processing: one RGBA8 pixel per ray (column, row of the grid), a page per mode;
    // null before any.
    std::shared_ptr<const Raster> GetMapRaster() const { return m_mapRaster; }
    // (lower, upper) depth fractions, each in [0, 1], lower first; processing runs again.
    void SetThresholds(const glm::vec2& thresholds);
    glm::vec2 GetThresholds() const { return {m_lowerThreshold, m_upperThreshold}; }
    // Zero profile, no results, nothing to process, a zero box; the rays, measurements and sites stay.
    void ClearResults();
    // Only while a cast is pending: the measurements become the site with the next id.
    void SaveSite();
    void AddSiteMarker(const glm::mat4& siteTransform);
    void RemoveSiteMarkers();
    // Shares the identity box, forgets the sites and restarts the ids at 0; the markers stay.
    void ResetSites();
    std::vector<glm::vec4> GetIntensityProfile() const { return m_profileTexture; }
    // Full edge lengths of the box along its local x, y and z.
    glm::vec3 GetBoxSize() const;
    // The active box with its direction arrows and threshold corners, in room space; a null record is replaced
    // by a private one.
    void DrawActiveBox(const glm::mat4& box, UserGeometrySync* record);

    // ---- The measurement ------------------------------------------------------------------------------
    // Finds the surfaces of every ray and, when some ray shows a thickness, measures the current project.
    void ProcessResults();
    // The same against the volume given (null: none, the voxel classification is skipped).
    void ProcessResults(const RayCasterVolume* volume);

    // ---- The report -------------------------------------------------------------------------------------
    // The CSV text of the sites for that project (header and one line per site, CR LF).
    std::string MakeReportCsv(const RayCasterVolume& volume) const;
    // Writes the CSV as `base` + ".csv" under the Documents root; false (nothing left behind) when it cannot.
    bool WriteReportCsv(const RayCasterVolume& volume, const std::string& base) const;
    // The relative report path without extension: "RayCaster/<safe project name><date-time stamp>".
    static std::string ReportBase(const std::string& projectName, const std::string& stamp);
    // The results text of a site's label.
    std::string MakeResultsText(const ProjectIO::Project& project) const;
    static Derived Derive(const SiteRecord& site, const ProjectIO::Project& project);
    // The gray-level density ratio a project without one gets from a site: sample weight over gray estimate
    // times the band's gray sum, over the band's mean gray times its volume.
    static double DensityRatio(const SiteRecord& site, const ProjectIO::Project& project);

    // ---- Read-only views ---------------------------------------------------------------------------------
    bool GetPendingCrop() const { return m_pendingCrop; }
    glm::mat4 GetCropTransform() const { return m_cropTransform; }
    const std::map<int32_t, SiteRecord>& GetSites() const { return m_sites; }
    const std::vector<SiteMarker>& GetSiteMarkers() const { return m_siteMarkers; }
    int32_t GetNextSiteId() const { return m_nextSiteId; }
    int32_t GetSamplesPerRay() const { return m_samplesPerRay; }
    float GetAverageThickness() const { return m_averageThickness; }
    float GetPorosity() const { return m_porosity; }
    double GetAverageGray() const { return m_averageGray; }
    double GetSiteGraySum() const { return m_siteGraySum; }
    double GetBandVoxelCount() const { return m_bandVoxelCount; }
    double GetBandGraySum() const { return m_bandGraySum; }
    float GetCrossSectionArea() const { return m_crossSectionArea; }
    glm::vec3 GetAverageNormal() const { return m_averageNormal; }
    // Per ray: entry depth, thickness (the exit depth until measured), normalised thickness (-1: none).
    const std::vector<glm::vec3>& GetRayResults() const { return m_rayResults; }
    const std::vector<glm::vec2>& GetRayPositions() const { return m_rayPositions; }
    const std::vector<float>& GetAverageProfile() const { return m_averageProfile; }
    bool GetLaunchCastDone() const { return m_launchCastDone; }
    // The box a project opened with "rayCastOnLaunch" gets, from its placement.
    static glm::mat4 MakeLaunchBox(const std::pair<glm::vec3, glm::vec3>& boundingBox, const glm::mat4& roomToProject,
                                   const glm::mat4& rotation, float scale, const glm::vec3& correctionScale);
    // Steers the colour map as a filled map would, without a cast.
    void SetShowMapForTest(bool show) { m_showMapForTest = show; }

private:
    void ComputeMeasurements(const RayCasterVolume* volume);
    void BuildMapRaster();
    void MedianFilter(int half);
    void CropToSavedBox(int cropBorder);
    void ClassifyVoxels(const RayCasterVolume& volume, const glm::vec3 (&corners)[8], const std::vector<glm::vec3>& entry,
                        const std::vector<glm::vec3>& exit, int n);
    void FollowSharedState(VoxelProject* current);
    void CastSynchronously(VoxelProject* current);
    void StartLaunchCast(VoxelProject* current);
    void ExportReport(VoxelProject* current);
    void OnReportImage(Raster raster, const std::string& base);
    void DrawBox(IGeometryRenderer& renderer, UserGeometrySync& record, const glm::mat4& box, float width);
    void DrawRays(VoxelProject* current);
    void DrawSiteLabels(IGeometryRenderer& renderer, VoxelProject* current);
    void SaveAndMark(const glm::mat4& siteTransform);
    VoxelProject* CurrentProject() const;
    void ShowMessage(const std::string& text, int durationMs) const;
    int32_t ClientState() const;
    bool IsNarrationPlaying() const;

    SceneServices* m_core;
    std::array<bool, 2> m_menuDirty{false, false};
    float m_lowerThreshold = 0.0f;
    float m_upperThreshold = 1.0f;
    std::vector<glm::vec4> m_profileTexture = std::vector<glm::vec4>(256, glm::vec4(0.0f));
    std::vector<float> m_averageProfile = std::vector<float>(256, 0.0f);
    std::vector<std::vector<float>> m_rayProfiles{std::vector<float>(256, 0.0f)};
    std::vector<glm::vec3> m_rayResults;
    std::vector<glm::vec2> m_rayPositions;
    std::shared_ptr<Raster> m_mapRaster;
    bool m_pendingSite = false;
    // Shared with the report picture's task, which clears it.
    std::shared_ptr<std::atomic<bool>> m_exportRequested = std::make_shared<std::atomic<bool>>(false);
    bool m_csvWritten = false;
    bool m_showRays = true;
    float m_averageThickness = 0.0f;
    double m_averageGray = 0.0;
    double m_bandGraySum = 0.0;
    double m_bandVoxelCount = 0.0;
    float m_porosity = 0.0f;
    double m_siteGraySum = 0.0;
    float m_crossSectionArea = 0.0f;
    bool m_hasResults = false;
    bool m_needsProcessing = false;
    bool m_launchCastDone = false;
    bool m_skipPreview = true;
    bool m_pendingCrop = false;
    glm::mat4 m_cropTransform{1.0f};
    glm::vec3 m_averageNormal{0.0f};
    glm::mat4 m_boxTransform{0.0f};
    glm::mat4 m_lastProjectTransform{1.0f};
    glm::vec2 m_rayGridSize{3.0f, 3.0f};
    int32_t m_samplesPerRay = 256;
    uint32_t m_mapTexture = 0;
    int32_t m_mapMode = 0;
    std::map<int32_t, SiteRecord> m_sites;
    std::vector<SiteMarker> m_siteMarkers;
    int32_t m_nextSiteId = 0;
    bool m_showMapForTest = false;
};
