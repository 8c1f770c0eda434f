#pragma once

// The surface meshes of one project as stored: the manager binds the project's store and mesh folder, loads
// every stored mesh on its own pool when the project opens (moving legacy records held in the store into
// files once) and hands each loaded mesh to the project's mesh set on the frame thread. It also brings mesh
// files into the project (on its mesh-IO thread), exports stored meshes as OBJ with MTL, and renames, deletes
// and copies the materials of stored meshes. It never draws.
//
// Files: mesh folder / experiment / name (the geometry record) and the same name with ".mtl" (the material
// record); a signed project reads both from its ".meshz" archive beside the mesh folder and never writes.
// Names of meshes become file names: a name that is not one safe path component is refused.
//
// Threads: InjectDB, LoadMeshTransforms, InjectMeshes and Update run on the frame thread; loading jobs on the
// pool; import and export on the mesh-IO thread, whose progress any thread may read and cancel.
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Meshes/MeshManager/MeshTag.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

class IAnnotatedProject;
class IToolNotices;
class MeshSet;
class SurfaceMesh;
class TaskManager;
namespace MarchingCubes
{
struct Mesh;
class PieceStore;
}
class Raster;
namespace QV
{
class Shader;
class Texture;
}

class TS_API MeshManager
{
public:
    using MeshTag = ::MeshTag;

    // The message shown when stored meshes cannot be found.
    static constexpr const char* k_missingMeshesMessage =
        "This project includes references to<n>meshes that could not be found.";
    // The message shown when new meshes could not all be written (they stay in memory, unsaved).
    static constexpr const char* k_unsavedMeshesMessage = "New meshes could not be saved.";

    MeshManager();
    // Joins the mesh-IO thread (a running import or export is waited for), then stops the pool: queued loading
    // jobs are dropped and running ones end at their next check.
    virtual ~MeshManager();
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    // Lets the project operations on stores (ProjectMeta's mesh import, export, rename and delete) run on
    // mesh managers; done when the library loads.
    static void InstallProjectMeshJobs();

    virtual void SetCore(ManagerServices* core) { m_core = core; }
    // The services the owning project injected (null for a detached manager).
    ManagerServices* GetServices() const { return m_core; }
    // Where the missing-mesh message goes (the application's HUD); without one it is only logged.
    void SetNotices(IToolNotices* notices) { m_notices = notices; }

    // [SECTION] Loading (frame thread)

    // Binds the store, the mesh folder (and the archive beside it) and the signed flag; reads the tag table
    // and the tag opacities.
    virtual void InjectDB(const ProjectIO::DBAccessor& db, const boost::filesystem::path& meshesFolder, bool isSigned);
    // Gives the set its stored transform and announces every stored mesh (with its box when stored).
    virtual void LoadMeshTransforms(MeshSet* set);
    // Queues one loading job for each pending name of the set.
    virtual void InjectMeshes(MeshSet* set, const std::string& experiment);
    // Once per mesh-only project: places a set stored with a transform of its own in the room.
    virtual void AdjustMeshOnlyTransforms(const glm::mat4& placement);
    // Runs the completions of the pool (hand-overs to the mesh set) on this thread.
    virtual void Update();
    // True while new meshes are being made, handed over or saved.
    bool IsLoading() const;
    // True while loading jobs of stored meshes or their hand-overs are outstanding.
    bool IsLoadingStoredMeshes() const;
    // Blocks until every queued loading job has run (its hand-over waits for the next Update).
    void WaitForLoadingJobs();

    void SaveSetTransform(const glm::mat4& transform);
    void SaveMeshTransform(const std::string& name, const glm::mat4& transform);

    // [SECTION] Import, export and editing of stored meshes

    // Imports one file after the other (the loader by the lower-cased extension; others are skipped). The
    // user is told, in one notification at the end, of every file left out and of every part a loader left
    // out of an imported file, each with its cause. False on a signed project, when cancelled, and when no
    // file of a non-empty list was stored.
    bool ImportMeshFiles(const std::vector<std::string>& paths);
    // The same on the mesh-IO thread (after the previous one ended).
    void ImportMeshFilesAsync(std::vector<std::string> paths);
    // Writes the stored meshes `names` as OBJ files at `outputs` (same order), each with an MTL file and, for a
    // textured mesh, a PNG; false when cancelled.
    bool ExportMeshesToOBJ(const std::vector<std::string>& names, const std::vector<std::string>& outputs);
    void ExportMeshesAsync(std::vector<std::string> names, std::vector<std::string> outputs);
    // Waits for the mesh-IO thread (not from that thread itself).
    void JoinMeshIO();
    void CancelMeshIO() { m_cancel = true; }
    float GetMeshIOPercentage() const { return m_ioPercentage; }
    std::string GetMeshIOName() const;
    // (files done, files total).
    std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const { return {m_filesDone, m_filesTotal}; }
    // (lines written, lines total) of the running export.
    std::pair<int64_t, int64_t> GetExportLineProgress() const { return {m_linesWritten, m_linesTotal}; }

    // Moves every stored value and file of `oldName` to `newName`. Refused (false) on a signed project, for a
    // name that is not a safe file name, when both are the same and when `newName` is already stored.
    bool RenameMesh(const std::string& oldName, const std::string& newName);
    void DeleteMeshFromDB(const std::string& name);
    // Stored meshes replaced by new ones (a mesh cut in two, two joined, one broken into parts), so that the
    // store holds either the old meshes or the new ones whenever the process ends: BeginReplacement marks the
    // exchange before the new meshes are saved (SaveMeshes), EndReplacement deletes the old ones and the mark
    // once they are. An opening that finds a mark finishes the exchange when every new mesh is stored and undoes
    // it (deleting the new ones that are) otherwise. Nothing on a signed project or without a store; false when
    // the mark could not be written.
    bool BeginReplacement(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames);
    void EndReplacement(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames);
    // The names a replacement's mark holds (as the store gives it, so checked): false, with both lists empty, for
    // a mark that is not two lists of safe mesh names, the new one not empty.
    static bool ParseReplacementMark(const std::string& mark, std::vector<std::string>& oldNames,
                                     std::vector<std::string>& newNames);
    // Deletes the experiment's mesh folder and every per-mesh value but the transforms.
    void DeleteAllMeshes();
    // Writes the source's material record as the material file of each target.
    void CopyMeshMaterials(const std::string& source, const std::vector<std::string>& targets);

    // [SECTION] Tables

    // The stored colour (0 to 255) of a mesh; (0, 0, 0) when none.
    glm::vec3 GetStoredColor(const std::string& name) const;
    std::map<std::string, std::shared_ptr<MeshTag>> GetTagTable() const { return m_tags; }
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
    float GetGlobalOpacity() const { return m_globalOpacity; }

    // [SECTION] Appearance, selection and sharing (frame thread)

    // The colour (0 to 255) of a mesh: its stored colour, else the colour it was created with, else light grey,
    // which then becomes its stored colour.
    glm::vec3 GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh);
    // The global opacity, lowered (or, under the highest-tag rule, raised) by the opacity of each of the mesh's
    // stored tags, at most 1. A tag without an opacity counts as 1 and is entered in the table. The rule is
    // the setting "useHighestMeshTagOpacity", or the room's flag while connected or while a narration runs.
    float GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh);
    // The tags stored for the mesh's name (empty when none or without a store).
    std::vector<std::string> GetStoredMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const;
    // Replaces the tag opacities without storing or sharing them.
    void SetTagOpacities(const std::map<std::string, float>& opacities) { m_tagOpacities = opacities; }
    // Sets one tag's opacity, stores it when asked and shares the whole table.
    void SetTagOpacity(const std::string& tag, float opacity, bool store);
    // Sets and shares the global opacity (it is not stored).
    void SetGlobalOpacity(float opacity);
    // The highest-tag rule as last used.
    bool GetUseHighestTagOpacity() const { return m_useHighestTagOpacity; }
    // The colour (0 to 255) a mesh created since the last save was given.
    void SetNewMeshColor(const std::string& name, const glm::vec3& colour);
    void ClearNewMeshColors();

    std::shared_ptr<SurfaceMesh> GetSelectedMesh() const { return m_selectedMesh; }
    // Unselects the previous mesh, selects the new one (none: no selection) and shares its name.
    void SetSelectedMesh(std::shared_ptr<SurfaceMesh> mesh);
    // The mesh under hand 0 or 1 for this frame (Update lets go of both at the end of every frame).
    std::shared_ptr<SurfaceMesh> GetHandMesh(int hand) const;
    // The hand's previous mesh loses its highlight unless it is the selected one; the new one gets it.
    void SetHandMesh(std::shared_ptr<SurfaceMesh> mesh, int hand);
    // The selected mesh's name label, kept between the selector tool's update and its drawing.
    void SetLabelTexture(std::shared_ptr<QV::Texture> texture) { m_labelTexture = std::move(texture); }
    std::shared_ptr<QV::Texture> GetLabelTexture() const { return m_labelTexture; }
    void SetLabelSize(int32_t width, int32_t height) { m_labelSize = {width, height}; }
    std::pair<int32_t, int32_t> GetLabelSize() const { return m_labelSize; }
    // Adds n (which may be negative) to the count of meshes on their way to the mesh set (IsLoading).
    void AddPendingMeshes(int32_t n);
    // (vertex count, triangle count) from the stored counts.
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> GetMeshCounts() const { return m_meshCounts; }
    boost::filesystem::path GetArchivePath() const { return m_archivePath; }

    // [SECTION] Creation from masks (built elsewhere; idle here)

    void SetMenusDirty(bool primary, bool secondary) { m_menusDirty = {primary, secondary}; }
    // Builds one surface per entry of idToName on workers and adds them to the mesh set.
    // Cuts the octree's fixed level into blocks, classifies those overlapping the ROI on the frame thread (Update)
    // and polygonises them on workers; the last block's job merges each label and hands the meshes over. The
    // time point is not used. IsLoading holds from the call until the last mesh is in the set.
    virtual void CreateMeshesFromMask(MeshSet* set, IAnnotatedProject* project, QV::Shader* shader,
                                      const std::map<unsigned int, std::string>& idToName, int timePoint);
    void SetSmoothingIterations(int32_t iterations) { m_smoothingIterations = iterations; }
    // Where a label mesh's colour comes from (packed, red in the low byte; 0: the label's palette colour).
    void SetMaskColourLookup(std::function<uint32_t(uint16_t)> lookup)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_maskColourLookup = std::move(lookup);
    }
    // A temporary mesh of the name filled from an extracted surface (empty when the surface is too large).
    std::shared_ptr<SurfaceMesh> CreateSurfaceMesh(const MarchingCubes::Mesh& surface, const std::string& name);
    // Announces a finished new mesh to the set (name and box) and hands it over on the frame thread, in queue
    // order: coloured (0 to 255, or the palette colour of the index), uploaded with its CPU copies kept for
    // saving, added to the set as temporary, and one count of the pending meshes taken back. The caller has
    // counted the mesh in with AddPendingMeshes.
    void AddNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                    const glm::vec3& colour);
    void AddNewPaletteMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh, int index);
    // Writes the set's new meshes (the temporary ones at the end of its list that still hold their CPU copies)
    // into the project on a worker: geometry file, box, counts and their colour as stored colour. On the frame
    // thread afterwards (Update) each saved mesh becomes an ordinary stored mesh and lets go of its CPU copies;
    // once all were saved the set counts no temporary meshes and the new-mesh colours are cleared. A mesh that
    // could not be written stays new (a later call tries it again) and the unsaved-meshes message is shown.
    // Nothing happens on a signed project. IsLoading holds until the frame thread has taken the results.
    // `done` (may be empty) runs on the frame thread afterwards with whether every new mesh is stored: false on a
    // signed project, without a store and when a mesh could not be written; true at once when none was new.
    void SaveMeshes(MeshSet* set, std::function<void(bool stored)> done = {});
    // The channel (0 to 3) whose values decide what is inside a surface (the ROI tool's name for it is the state
    // value).
    int32_t GetMarchingCubesChannel() const { return m_marchingCubesChannel; }
    int32_t GetStateValue() const { return m_marchingCubesChannel; }
    void SetStateValue(int32_t channel) { m_marchingCubesChannel = channel; }
    // Whether surfaces are built by intensity, one per segment, instead of from the masks.
    bool GetSegmentByIntensity() const { return m_segmentByIntensity; }
    void SetSegmentByIntensity(bool segment) { m_segmentByIntensity = segment; }
    // The ROI, normalised to the volume (minimum corner, maximum corner), for the next extraction.
    void SetMarchingCubesSettings(const std::pair<glm::vec3, glm::vec3>& roi) { m_marchingCubesRoi = roi; }
    void SetNeedsUpdate(bool needsUpdate) { m_needsUpdate = needsUpdate; }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    boost::filesystem::path GetMeshesFolder() const { return m_meshesFolder; }
    bool GetIsSigned() const { return m_isSigned; }
    bool GetNeedsUpdate() const { return m_needsUpdate; }
    std::pair<bool, bool> GetMenusDirty() const { return m_menusDirty; }
    std::pair<glm::vec3, glm::vec3> GetMarchingCubesSettings() const { return m_marchingCubesRoi; }

private:
    // One loading job (pool worker).
    void RunLoadingJob(MeshSet* set, const std::string& listedName, const std::string& experiment,
                       const std::string& meshName, const std::shared_ptr<std::atomic<bool>>& migrated,
                       std::function<void()>& completion);
    void ShowMissingMeshMessage();
    // Follows the room's tag opacities, global opacity, highest-tag flag and selected mesh.
    void FollowSharedAppearance();
    void DeleteStoredMesh(const std::string& name, bool withMaterialFile);
    // The two halves of DeleteStoredMesh: every record of the mesh (through the open batch, if any), its files.
    void DeleteStoredMeshRecords(const std::string& name);
    void RemoveStoredMeshFiles(const std::string& name, bool withMaterialFile);
    // Finishes or undoes the replacements an earlier process left marked (before the stored meshes are listed).
    void SettleReplacements();
    // The experiment's sub-folder of the mesh folder (empty when the experiment name is not safe).
    boost::filesystem::path ExperimentFolder() const;
    // The geometry or material record of a stored mesh from the archive entry, its file, or the legacy key.
    enum class RecordSource
    {
        None,
        Archive,
        File,
        Store,
    };
    RecordSource ReadGeometry(const std::string& experiment, const std::string& name, MeshGeometryRecord& record) const;
    RecordSource ReadMaterial(const std::string& experiment, const std::string& name, MeshMaterialRecord& record) const;
    bool ReadArchiveEntry(const std::string& entry, std::string& bytes) const;
    void StartMeshIO(std::function<void()> work);
    void SetMeshIOName(const std::string& name);
    void HandOverNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                         const glm::vec3& colour);
    struct MaskExtraction;
    struct MaskBlock;
    void ClassifyMaskBlock(const std::shared_ptr<MaskExtraction>& extraction, const MaskBlock& block);
    void RunCubePass(const std::shared_ptr<MaskExtraction>& extraction, const MaskBlock& block, Raster raster);
    void MergeMaskMeshes(const std::shared_ptr<MaskExtraction>& extraction);
    bool WriteExportedMesh(const std::string& experiment, const std::string& name, const boost::filesystem::path& output,
                           const std::map<std::string, glm::vec3>& colours);

    ManagerServices* m_core = nullptr;
    IToolNotices* m_notices = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
    boost::filesystem::path m_meshesFolder;
    boost::filesystem::path m_archivePath;
    bool m_isSigned = false;

    // Mesh IO: progress and cancel are read and set from other threads.
    std::atomic<float> m_ioPercentage{0.0f};
    mutable std::mutex m_ioNameMutex;
    std::string m_ioName;
    std::atomic<int32_t> m_filesTotal{0};
    std::atomic<int32_t> m_filesDone{0};
    std::atomic<int64_t> m_linesTotal{0};
    std::atomic<int64_t> m_linesWritten{0};
    std::atomic<bool> m_cancel{false};
    std::mutex m_ioThreadMutex;
    std::unique_ptr<std::thread> m_ioThread;

    std::map<std::string, float> m_tagOpacities;
    std::map<std::string, std::shared_ptr<MeshTag>> m_tags;
    float m_globalOpacity = 1.0f;
    std::pair<bool, bool> m_menusDirty{true, true};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // the colour tables and the outstanding-job count
    std::map<std::string, glm::vec3> m_storedColors;
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshCounts;
    int32_t m_outstandingLoads = 0;
    int32_t m_pendingMeshCounter = 0; // mesh creation work
    MeshSet* m_loadingSet = nullptr; // the set the pool's jobs fill
    std::unique_ptr<TaskManager> m_pool;
    std::unique_ptr<MarchingCubes::PieceStore> m_pieces; // of the creation from masks running
    int32_t m_smoothingIterations = 0;
    std::function<uint32_t(uint16_t)> m_maskColourLookup; // under m_mutex

    bool m_needsUpdate = false;
    bool m_segmentByIntensity = false;
    bool m_useHighestTagOpacity = false;
    std::map<std::string, glm::vec3> m_newMeshColors; // under m_mutex
    std::shared_ptr<SurfaceMesh> m_selectedMesh;
    std::shared_ptr<SurfaceMesh> m_handMeshes[2];
    std::shared_ptr<QV::Texture> m_labelTexture;
    std::pair<int32_t, int32_t> m_labelSize{0, 0};
    std::pair<glm::vec3, glm::vec3> m_marchingCubesRoi{glm::vec3(0.0f), glm::vec3(1.0f)};
    int32_t m_marchingCubesChannel = 0;
};
