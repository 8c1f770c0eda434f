#pragma once

// Everything about a project that is not voxel data: experiments, cut planes, the user coordinate frame, the
// annotation records and the small project settings, all kept in the project's key-value store.
//
// ProjectMeta is the base of every back-end (ProjectIO::ProjectImplInterface derives from it by single
// inheritance), so every kind of project has the same metadata operations with the same bodies.
//
// Function table: the 120 virtual operations below keep their declaration order; the binding layer and the
// back-ends rely on it. There is deliberately no virtual destructor here: objects are destroyed through
// ProjectImplInterface, whose virtual destructor is its first own slot, right after these 120.
//
// Store: the back-end opens the store and sets the meshes folder; ProjectMeta never opens or closes it. Until
// then every operation acts on a closed store, which answers harmlessly.
//
// Experiments: an operation that names an experiment first makes it current (SwitchExperiment) for every copy
// of the store handle and leaves it current. An unregistered name fails the operation with its failure value
// (false, 0, "", an empty container) and writes nothing. ProjectMeta takes no locks: two metadata operations
// must not run on one store at the same time.
//
// Keys: annotation records and render settings are scoped to the current experiment ("<experiment>::<name>");
// project-wide settings use the global keys of the [SECTION] small records.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/AnnotationBatch.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

namespace SWCP
{
class Graph;
}

// The mesh operations of a project that is not open (import, export, rename, delete) run on a short-lived
// mesh manager over the project's store. The manager stands above this layer: the scene installs its maker
// (Meshes/MeshManager/MeshManager.cpp); without one these operations do nothing.
class TS_API ProjectMeshJob
{
public:
    virtual ~ProjectMeshJob() = default;
    // `wait`: runs on the caller's thread and answers the import's result; otherwise on the job's thread.
    virtual bool Import(const std::vector<std::string>& paths, bool wait) = 0;
    virtual void Export(const std::vector<std::string>& names, const std::vector<std::string>& outputs) = 0;
    virtual void Rename(const std::string& oldName, const std::string& newName) = 0;
    virtual void Delete(const std::string& name) = 0;
    virtual void DeleteAll() = 0;
    virtual float GetPercentage() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::pair<int, int> GetItemizedProgress() const = 0;
    virtual void Cancel() = 0;

    using Maker = std::shared_ptr<ProjectMeshJob> (*)(const ProjectIO::DBAccessor& db,
                                                      const boost::filesystem::path& meshesFolder, bool isSigned);
    static void SetMaker(Maker maker);
    static Maker GetMaker();
};

class TS_API ProjectMeta
{
public:
    // Global keys of the small project records and settings.
    static constexpr const char* k_citationKey = "citation";
    static constexpr const char* k_blockHashKey = "blockHash";
    static constexpr const char* k_acquisitionCoordinateKey = "acquisitionCoordinate";
    static constexpr const char* k_liveDirectoryKey = "liveDirectory";
    static constexpr const char* k_liveFilesPerImageKey = "liveFilesPerImage";
    static constexpr const char* k_grayLevelDensityRatioKey = "grayLevelDensityRatio";
    static constexpr const char* k_medianFilterSizeKey = "medianFilterSize";
    static constexpr const char* k_sampleWeightKey = "sampleWeight";
    static constexpr const char* k_useDensityRatioKey = "useDensityRatio";
    static constexpr const char* k_unpaddedImageDimensionsKey = "originalImageDimensions";
    static constexpr const char* k_grayLevelEstimateKeyPrefix = "estimatedGrayLevelCh";
    static constexpr uint16_t k_defaultMedianFilterSize = 23;

    ProjectMeta() = default;
    ProjectMeta(const ProjectMeta&) = delete;
    ProjectMeta& operator=(const ProjectMeta&) = delete;

    // [SECTION] 1-8 experiments, cut planes, coordinate frame

    // Deletes the experiment's meshes subfolder (only while the meshes folder is set and the name is one safe
    // folder name), then its registration and every key "<experiment>::..." in one batch. It neither checks
    // that the experiment exists nor changes the current one.
    virtual void DeleteExperiment(const std::string& experiment);
    // Registers the experiment; does not make it current. A name that cannot be a folder name is reduced to
    // one (logged); a name that cannot be an experiment at all is refused.
    virtual void AddExperiment(const std::string& experiment);
    // Makes a registered experiment current; an unregistered name changes nothing, silently.
    virtual void SetExperiment(const std::string& experiment);
    // Replaces the target's records "<target>::<prefix>..." by copies of the source's, in one batch.
    virtual bool CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target);
    // Copies the source's meshes subfolder to the target's (while the meshes folder is set), then replaces every
    // key of the target by copies of the source's keys, in one batch. Does not register the target.
    virtual bool CopyExperiment(const std::string& source, const std::string& target);
    // The experiment stored under "currentExp", or "default".
    virtual std::string GetCurrentExperiment();
    virtual std::vector<glm::vec4> GetCutplanes(const std::string& experiment);
    // Not persisted: each back-end object starts with the default frame.
    virtual void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);

    // [SECTION] 9-16 counting points, 17-21 lineage tracks

    virtual int GetNumberOfCounts(const std::string& experiment);
    virtual void DeleteCounts(const std::string& experiment);
    virtual bool ExportCountJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportCountCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportCountJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportCountCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, glm::vec3 volumeSize);
    virtual bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& pointLists);
    virtual int GetNumberOfLineageTracks(const std::string& experiment);
    virtual void DeleteLineageTracks(const std::string& experiment);
    virtual bool ExportLineageTracksCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportLineageTracksCSV(const std::string& experiment, const std::string& path);
    virtual bool AddOnionSeries(const std::string& experiment, const std::map<int, glm::vec3>& positions);

    // [SECTION] 22-27 point traces, 28-33 measurements

    virtual int GetNumberOfTraces(const std::string& experiment);
    virtual void DeleteTraces(const std::string& experiment);
    virtual bool ExportTraceJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportTraceCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportTraceJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportTraceCSV(const std::string& experiment, const std::string& path);
    virtual int GetNumberOfMeasurements(const std::string& experiment);
    virtual void DeleteMeasurements(const std::string& experiment);
    virtual bool ExportMeasurementJSON(const std::string& experiment, const std::string& path);
    virtual bool ExportMeasurementCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportMeasurementJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportMeasurementCSV(const std::string& experiment, const std::string& path);

    // [SECTION] 34-43 skeletons

    virtual int GetNumberOfSkeletonNodes(const std::string& experiment);
    virtual void DeleteSkeletons(const std::string& experiment);
    virtual bool ExportSkeletonHOC(const std::string& experiment, const std::string& path);
    virtual bool ExportSkeletonSWC(const std::string& experiment, const std::string& path);
    virtual bool ExportSkeletonCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths);
    virtual bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path,
                                            glm::vec3 volumeSize);
    virtual bool ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths);
    virtual bool ImportSWCGraph(SWCP::Graph& graph);

    // [SECTION] 44-59 meshes; path and name lists are one text, each CR or LF ending an entry

    virtual bool ImportMeshOBJs(const std::string& experiment, const std::string& paths);
    virtual bool ImportMeshOBJsSync(const std::string& experiment, const std::vector<boost::filesystem::path>& paths);
    virtual bool ExportMeshOBJs(const std::string& experiment, const std::string& meshNames,
                                const std::string& outputPaths);
    virtual void CancelMeshIO();
    virtual float GetMeshIOPercentage();
    virtual std::string GetMeshIOName();
    // (items done, items in the job)
    virtual std::pair<int, int> GetMeshIOItemizedProgress();
    // Mesh name to (vertex count, triangle count).
    virtual std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& experiment);
    virtual void DeleteMeshByName(const std::string& experiment, const std::string& name);
    virtual void RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName);
    virtual void DeleteAllMeshes(const std::string& experiment);
    virtual bool SetMeshColor(const std::string& experiment, const std::string& name, const int& color);
    virtual bool RandomizeMeshColors(const std::string& experiment);
    virtual std::map<std::string, int> GetMeshColors(const std::string& experiment);
    virtual bool ZipMeshes();
    virtual void MoveMeshesToNewLocation();

    // [SECTION] 60-63 molecular structures

    virtual bool SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform);
    virtual std::vector<std::string> GetPDBs(const std::string& experiment);
    virtual bool DeletePDB(const std::string& experiment, const std::string& name);
    virtual void EmbedPDBs(const std::string& experiment);

    // [SECTION] 64-74 mesh tags and mesh review

    virtual std::vector<std::string> GetTags(const std::string& experiment);
    virtual bool CreateTag(const std::string& experiment, const std::string& tag);
    virtual bool DeleteTag(const std::string& experiment, const std::string& tag);
    virtual bool AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    virtual bool RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    virtual std::vector<std::string> GetMeshTags(const std::string& experiment, const std::string& mesh);
    virtual void SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity);
    virtual int GetNumberOfReviewedMeshes(const std::string& experiment);
    virtual void DeleteMeshReview(const std::string& experiment);
    virtual bool ExportMeshReviewJSON(const std::string& experiment, const std::string& path);
    virtual bool ImportMeshReviewJSON(const std::string& experiment, const std::string& path);

    // [SECTION] 75-78 DVID source fields (experiment records "dvid_server", "dvid_uuid", "dvid_datatypename")

    virtual bool SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                               const std::string& dataTypeName);
    virtual std::string GetDVIDServer(const std::string& experiment);
    virtual std::string GetDVIDUUID(const std::string& experiment);
    virtual std::string GetDVIDDataTypeName(const std::string& experiment);

    // [SECTION] 79-83 labels, 84-87 landmarks

    virtual bool CreateLabel(const std::string& experiment, const std::string& name);
    virtual bool DeleteLabel(const std::string& experiment, const std::string& name);
    virtual std::vector<std::string> GetLabels(const std::string& experiment);
    virtual bool ImportLabelsCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportLabelsCSV(const std::string& experiment, const std::string& path);
    virtual bool ImportLandmarksCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportBasicLandmarksCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportPlacedLandmarksCSV(const std::string& experiment, const std::string& path);
    virtual bool ExportPlacedLandmarksTPS(const std::string& experiment, const std::string& path);

    // [SECTION] 88-96 citation, multivariate data, region bounds, acquisition coordinate

    virtual void SetCitation(const std::string& text);
    virtual std::string GetCitation();
    // The raw int "mvdCount" of the experiment.
    virtual int GetNumberOfMVDPoints(const std::string& experiment);
    virtual bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path);
    // Deletes the "multivariateData::" records, "mvdName" and "mvdCount" of the experiment.
    virtual void DeleteMultivariateData(const std::string& experiment);
    // Corners of the region record "roiMeta::<mask id>" in centred voxel coordinates; zero when absent.
    virtual glm::vec3 GetMinROIPoint(const std::string& experiment, int maskId = 1);
    virtual glm::vec3 GetMaxROIPoint(const std::string& experiment, int maskId = 1);
    virtual void SetAcquisitionCoordinate(const glm::vec3& coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();

    // [SECTION] 97 project name

    virtual std::string GetProjectName() const = 0;

    // [SECTION] 98-109 masks

    // `colors` holds four bytes per id: red, green, blue and an unused byte. False when nothing was stored.
    virtual bool UpdateMaskColorMap(const std::string& experiment, const std::vector<unsigned short>& ids,
                                    const std::vector<unsigned char>& colors, unsigned char mapNumber = 1);
    virtual std::map<unsigned short, int> GetMaskIdColorMap(const std::string& experiment,
                                                            const std::vector<unsigned short>& ids,
                                                            unsigned char mapNumber = 1);
    virtual std::vector<std::string> GetMaskNamesByIDs(const std::string& experiment,
                                                       const std::vector<unsigned short>& ids);
    virtual std::map<unsigned short, std::string> GetMaskIdNameMap(const std::string& experiment);
    virtual std::vector<std::string> GetMaskTags(const std::string& experiment);
    virtual bool CreateMaskTag(const std::string& experiment, const std::string& tag);
    virtual bool DeleteMaskTags(const std::string& experiment, const std::vector<std::string>& tags);
    virtual bool AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags,
                               unsigned short maskId);
    virtual bool RemoveTagsFromMask(const std::string& experiment, const std::vector<std::string>& tags,
                                    unsigned short maskId);
    virtual std::vector<std::string> GetMaskTagsByID(const std::string& experiment, unsigned short maskId);
    virtual bool ExportMaskSettingsCSV(const std::string& experiment, const std::vector<unsigned short>& ids,
                                       const std::string& path);
    virtual bool ImportMaskSettingsCSV(const std::string& experiment, const std::string& path);

    // [SECTION] 110-115 live acquisition, block hash (global keys)

    virtual void SetLiveAcquisitionDirectory(const std::string& folder);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();
    virtual std::string GetBlockHash();
    virtual void SetBlockHash(const std::string& hash);

    // [SECTION] 116-119 render defaults: seed the main render settings of the mode "MultipurposeShader" in the
    // experiment "default" from what a source image carries. Texts are values separated by spaces.

    // (lower, upper) pairs, one per channel.
    virtual void ApplyWindowDefaults(const std::string& windowText);
    virtual void ApplyContrastDefaults(const std::string& contrastText);
    virtual void ApplyAbsorptionModel();
    virtual void ApplyMIPModel();

    // [SECTION] 120 signature

    // Only a signed native project answers true.
    virtual bool IsSigned() const;

    // [SECTION] Non-virtual operations

    // Makes a registered experiment current for every copy of the store handle and stores it under
    // "currentExp"; an unregistered one raises the assertion "Specified dbAccessor directory does not exist"
    // and gives false, with nothing changed.
    bool SwitchExperiment(const std::string& experiment);
    boost::filesystem::path GetPathToMeshes() const { return m_meshesFolder; }
    // A handle sharing the project's store (not open until the back-end has opened it).
    ProjectIO::DBAccessor GetDBAccessor() const { return m_dbAccessor; }
    const ProjectIO::CoordinateFrame& GetCoordinateFrame() const { return m_coordinateFrame; }

    float GetGrayLevelDensityRatio();
    void SetGrayLevelDensityRatio(float ratio);
    uint16_t GetMedianFilterSize();
    void SetMedianFilterSize(uint16_t size);
    float GetSampleWeight();
    void SetSampleWeight(float grams);
    bool GetUseDensityRatio();
    void SetUseDensityRatio(bool use);
    // The image size before padding; (0, 0, 0) when not recorded.
    glm::ivec3 GetUnpaddedImageDimensions();
    void SetUnpaddedImageDimensions(const glm::ivec3& dimensions);
    // The estimated total gray value of `channel` (counted from 0); 0 when none was estimated.
    uint64_t GetTotalGrayLevelEstimate(int channel);

    // Per channel (lower, upper) thresholds in voxel values from the stored render settings of `index` (0 or
    // less: the main set). The largest value M is 255 for UINT8, 65535 for UINT16 and 2^24 - 1 for UINT32; the
    // floating-point types use 2^24 - 1 too, the range single precision counts exactly. Pairs start at (0, M)
    // and only tighten; an unregistered experiment gives (0, 0) pairs. Channels past the end of a stored
    // per-channel list keep the bounds of the shared threshold. A stored value that is not a number throws
    // std::invalid_argument ("invalid stof argument"), one beyond float range std::out_of_range.
    std::vector<glm::ivec2> GetThresholds(const std::string& experiment, int index, ProjectIO::DataType dataType,
                                          int channelCount);

    // Landmarks of the experiment, through a landmark manager loaded from the store. The creations and deletes
    // answer true once the experiment is switched to; the changes answer whether a landmark of that kind had
    // the name (a point landmark is looked up before a patch landmark of the same name). The list getters line
    // up index by index within one kind.
    bool CreateLandmark(const std::string& experiment, const std::string& name, const glm::ivec3& color,
                        bool multiPlacement);
    bool CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color, bool multiPlacement);
    bool CreatePatchLandmark(const std::string& experiment, const std::string& name, const glm::ivec3& color);
    bool DeleteLandmark(const std::string& experiment, const std::string& name);
    void DeleteAllLandmarks(const std::string& experiment);
    void DeleteAllPatchLandmarks(const std::string& experiment);
    void DeleteAllPointLandmarks(const std::string& experiment);
    bool RenameLandmark(const std::string& experiment, const std::string& name, const std::string& newName);
    bool ChangeLandmarkColor(const std::string& experiment, const std::string& name, const glm::ivec3& color);
    bool ChangePatchLandmarkSize(const std::string& experiment, const std::string& name, int x, int y);
    bool ChangePointLandmarkMultiPlacement(const std::string& experiment, const std::string& name,
                                           bool multiPlacement);
    std::vector<std::string> GetPointLandmarkLabels(const std::string& experiment);
    std::vector<std::string> GetPatchLandmarkLabels(const std::string& experiment);
    std::vector<glm::ivec3> GetPointLandmarkColors(const std::string& experiment);
    std::vector<glm::ivec3> GetPatchLandmarkColors(const std::string& experiment);
    std::vector<std::pair<int, int>> GetPatchLandmarkSizes(const std::string& experiment);
    std::vector<bool> GetAreLandmarksMultiPlacement(const std::string& experiment);
    // The stored records of the families "landmarks::", "landmarksOrdered::" and "landmarksPatch::".
    int GetNumberOfLandmarks(const std::string& experiment);

    // Mask names ("mask::<id>" of the experiment) and region mask rasters ("roiMask::<region>").
    // False when the name was not stored (no such experiment, or the store refused the write).
    bool RenameMask(const std::string& experiment, const std::string& name, unsigned short maskId);
    void ResetMaskNames(const std::string& experiment, const std::vector<unsigned short>& ids);
    // Works on the current experiment, without a switch.
    void RemoveMaskNameAndTagsByID(unsigned short maskId);
    // Resizes the raster to the block size (nearest voxel) and stores it; false for an invalid raster or
    // block size, or an unregistered experiment.
    bool SetMaskRaster(Raster raster, int regionId, const std::string& experiment, glm::ivec3 blockSize);

protected:
    // Not virtual, and protected so that nothing deletes a back-end through this base.
    ~ProjectMeta() = default;

    // The meshes folder holds one subfolder per experiment; set by the back-end once it knows the project.
    void SetMeshesFolder(const boost::filesystem::path& folder) { m_meshesFolder = folder; }

    // Switches to the experiment and runs one file import or export of the batch service on this store.
    bool RunAnnotationFile(const std::string& experiment, ProjectIO::AnnotationFile kind, bool import,
                           std::vector<boost::filesystem::path> paths, glm::vec3 volumeSize = glm::vec3(0.0f));
    bool EditLandmarks(const std::string& experiment, const ProjectIO::LandmarkEdit& edit);
    ProjectIO::LandmarkLists ListLandmarks(const std::string& experiment);

    ProjectIO::DBAccessor m_dbAccessor;
    boost::filesystem::path m_meshesFolder;
    // The job of the last mesh operation, kept for its progress until it reported 100 % or the next one.
    std::shared_ptr<ProjectMeshJob> m_currentMeshJob;
    ProjectIO::CoordinateFrame m_coordinateFrame;
};
