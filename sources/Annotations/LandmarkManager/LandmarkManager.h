#pragma once

// The landmarks of a project: named points placed in the volume (once, or any number of times for a
// multi-point landmark) and named patches, rectangular point grids laid over a mesh surface.
//
// Store: one record per landmark in the project's key-value store, under "<experiment>::landmarksOrdered::<id>"
// (points) and "<experiment>::landmarksPatch::<id>" (patches); the id is the text after the last ':'. The
// oldest family "landmarks::" is renumbered into "landmarksOrdered::" on load. Positions are stored multiplied
// componentwise by the project's "voxelSize"; the record in memory is never changed by a write.
//
// Writes: a change is written at once, except, for a manager with a Core, while "demoMode" is set or the
// multiplayer client is active (connected or recording); a manager without Core (used on closed projects)
// always writes. The clear-all operations always write.
//
// The calls a project makes of it (InjectDB, Update) are virtual: tests watch them through a recording kind
// made by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVFileHandle.h"
#include "Render/TextEngine/LabelPicture.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class InteractiveObject;
class LabelTextureFactory;
class SurfaceMesh;
namespace ProjectIO
{
class Project;
}

// The point at parameter t (0: p1, 1: p2) of the segment p1..p2 of a non-uniform Catmull-Rom spline whose
// knot spacing is the distance between neighbouring points raised to alpha. Equal neighbours are handled:
// a repeated end point is pushed out along the segment, a zero-length segment gives p1.
// Mean-value weights of the point x in the quadrilateral q0, q1, q2, q3 (in this cyclic order), summing to 1: 1 on
// a vertex the point lies on, the two edge weights on an edge.
TS_API glm::vec4 MeanValueCoordinates(const glm::vec2& q0, const glm::vec2& q1, const glm::vec2& q2,
                                      const glm::vec2& q3, const glm::vec2& x);

TS_API glm::vec3 CatmullRomPoint(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                                 const glm::vec3& p3, float t, float alpha);

class TS_API LandmarkManager
{
public:
    static constexpr int16_t k_landmarkVersion = 3;
    static constexpr int16_t k_patchLandmarkVersion = 1;
    // Line numbers in the refusal texts of newer records: readers of older builds show the same texts.
    static constexpr int k_pointVersionErrorLine = 344;
    static constexpr int k_patchVersionErrorLine = 380;
    static constexpr const char* k_headerName = "LandmarkManager.h";
    // The largest landmark file an import reads, and the largest extra point count of a patch (261 x 261 points).
    static constexpr size_t k_maxImportBytes = size_t(64) << 20;
    static constexpr int32_t k_maxExtraPoints = 64;

    struct PlacementInfo
    {
        float radius = 0.0f; // -1: not sized yet
        glm::vec3 position{0.0f};
        glm::vec3 labelPosition{0.0f};
        std::shared_ptr<InteractiveObject> labelObject; // not stored
    };

    struct PointLandmark
    {
        int16_t version = k_landmarkVersion;
        int64_t id = -1;
        std::string label;
        glm::ivec3 color{0, 0, 0};
        bool isMultiPlacement = false;
        std::vector<PlacementInfo> placements;
        LabelTextureRef labelTexture;
        int32_t activePlacementIndex = -1;
        bool isVisible = true;

        PointLandmark() = default;
        PointLandmark(std::string labelIn, const glm::ivec3& colorIn, bool multiPlacement)
            : label(std::move(labelIn)), color(colorIn), isMultiPlacement(multiPlacement)
        {
        }
        PointLandmark(const PointLandmark&) = default;
        PointLandmark& operator=(const PointLandmark&) = default;

        PlacementInfo* ActivePlacement();
        void Place(float radius, const glm::vec3& position, const glm::vec3& labelPosition);
    };
    using PointLandmarkPtr = std::shared_ptr<PointLandmark>;

    struct GridPoint
    {
        glm::vec3 snapPos{0.0f};
        glm::vec3 interpPos{0.0f};
        bool isAnchor = false;
        bool isLocked = false;
    };

    struct PatchLandmark
    {
        static constexpr int k_gridBaseLength = 5;

        int16_t version = k_patchLandmarkVersion;
        int64_t id = -1;
        std::string label;
        glm::ivec3 color{0, 0, 0};
        std::vector<GridPoint> grid; // TotalX() * TotalY() points in row order, or empty while not placed
        glm::vec3 labelPosition{0.0f}; // not stored
        int32_t extraPointsX = 0;
        int32_t extraPointsY = 0;
        std::string targetMeshName;
        std::shared_ptr<SurfaceMesh> targetMesh; // the mesh the grid lies on (not stored)
        LabelTextureRef labelTexture;
        int32_t activeAnchor = -1;
        bool isVisible = true;

        int TotalX() const { return k_gridBaseLength + (k_gridBaseLength - 1) * extraPointsX; }
        int TotalY() const { return k_gridBaseLength + (k_gridBaseLength - 1) * extraPointsY; }
        int XY(int x, int y) const { return y * TotalX() + x; }
        GridPoint* ActiveAnchor();
        // The normal of the interpolated grid at point `index`, from its row and column neighbours (an
        // average of the neighbouring cells' normals, turned to agree with the first; not normalised again).
        glm::vec3 GetNormalVector(int index) const;
    };
    using PatchLandmarkPtr = std::shared_ptr<PatchLandmark>;

    // A tagged reference to one landmark: type 0 point, 1 patch, 2 nothing.
    struct LandmarkSelection
    {
        PointLandmarkPtr point;
        PatchLandmarkPtr patch;
        int32_t type = 2;

        LandmarkSelection() = default;
        LandmarkSelection(PointLandmarkPtr p) : point(std::move(p)), type(point ? 0 : 2) {}
        LandmarkSelection(PatchLandmarkPtr p) : patch(std::move(p)), type(patch ? 1 : 2) {}

        glm::ivec3 GetColor() const;
        std::string GetLabel() const;
        LabelTextureRef GetLabelTexture() const;
        bool GetVisible() const;
        void SetVisible(bool visible);
    };

    LandmarkManager(ManagerServices* core, bool attached);
    virtual ~LandmarkManager();
    LandmarkManager(const LandmarkManager&) = delete;
    LandmarkManager& operator=(const LandmarkManager&) = delete;

    // [SECTION] Records in the store (no write suppression, no scaling: the callers do both)

    void WritePointRecord(const std::string& fullKey, const PointLandmark& landmark);
    void WritePatchRecord(const std::string& fullKey, const PatchLandmark& patch);
    bool ReadPointRecordsWithPrefix(const std::string& fullPrefix,
                                    std::vector<std::pair<std::string, PointLandmark>>& out) const;
    bool ReadPatchRecordsWithPrefix(const std::string& fullPrefix,
                                    std::map<std::string, PatchLandmark>& out) const;
    static void ReadPatchRecord(const QV::FileHandle& file, PatchLandmark& patch);
    static void ReadPointRecord(const QV::FileHandle& file, PointLandmark& landmark);
    static std::string EncodePointRecord(const PointLandmark& landmark);
    static std::string EncodePatchRecord(const PatchLandmark& patch);

    // [SECTION] Loading and saving

    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    void LoadFromDB();
    void SaveLandmarkToDB(const PointLandmarkPtr& landmark);
    void SaveLandmarkToDB(PointLandmark landmark);
    void SavePatchToDB(const PatchLandmarkPtr& patch);
    void SavePatchToDB(PatchLandmark patch);

    // [SECTION] Creating and deleting

    int64_t GetNextPointId() const;
    int64_t GetNextPatchId() const;
    PointLandmarkPtr CreateLandmark(const std::string& label, const glm::ivec3& color, bool isMultiPlacement);
    PointLandmarkPtr CreateLandmarks(int count, const glm::ivec3& color = glm::ivec3(0),
                                     bool isMultiPlacement = false);
    void CreatePatch(const std::string& label, const glm::ivec3& color = glm::ivec3(0));
    PatchLandmarkPtr CreatePatches(int count, const glm::ivec3& color = glm::ivec3(0));
    void DeleteAllLandmarks();
    void DeleteAllPointLandmarks();
    void DeleteAllPatchLandmarks();
    void DeleteLandmark(const std::string& label);
    void DeleteLandmarkFromDB(const std::string& label);
    void DeletePatchFromDB(const PatchLandmarkPtr& patch);
    bool DoesLandmarkExist(const LandmarkSelection& selection) const;
    void ClearPlacedLandmarks();

    // [SECTION] Files (exports and the import replace their file atomically; false when it cannot be written)

    // One line per landmark: label, colour, kind (and the extra point counts of a patch).
    bool DumpBasicCSV(const boost::filesystem::path& file) const;
    // One line per placement or patch grid point, positions in `frame`.
    bool DumpPlacedCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    // Replaces every stored landmark by those of the file (read whole first; lines that cannot be read are
    // skipped with a log line). False, with nothing changed, when the file cannot be read or has no label
    // column. The landmarks reach the manager with the next LoadFromDB.
    bool IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    // One TPS block of every placement and grid point, identified by the file's stem.
    bool ExportSingleTPS(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    // The landmarks of several open projects, each in its own frame with the given origin and units.
    static bool ExportMultiProjectLandmarksCSV(const boost::filesystem::path& file,
                                               const std::vector<ProjectIO::Project>& projects,
                                               ProjectIO::CoordinateFrame::Origin origin,
                                               ProjectIO::CoordinateFrame::Units units);
    static bool ExportMultiProjectLandmarksTPS(const boost::filesystem::path& file,
                                               const std::vector<ProjectIO::Project>& projects,
                                               ProjectIO::CoordinateFrame::Origin origin,
                                               ProjectIO::CoordinateFrame::Units units);

    // [SECTION] Queries and editing

    LandmarkSelection GetLandmark(const std::string& label) const;
    LandmarkSelection GetNearestLandmark(const glm::vec3& position, float tolerance = 0.0f);
    LandmarkSelection GetNextLandmark(LandmarkSelection selection) const;
    LandmarkSelection GetPreviousLandmark(LandmarkSelection selection) const;
    std::vector<PointLandmarkPtr> GetPointLandmarks() const;
    std::vector<PatchLandmarkPtr> GetPatchLandmarks() const;
    void PlaceLandmark(const PointLandmarkPtr& landmark, float radius, const glm::vec3& position,
                       const glm::vec3& labelPosition, bool createLabelObjects);
    void MoveLandmarkLabel(const PointLandmarkPtr& landmark, const glm::vec3& labelPosition, bool finished);
    void EraseLandmark(LandmarkSelection selection);
    bool RenameLandmark(LandmarkSelection selection, const std::string& label);
    float GetPatchPointRadiusObject() const;
    // Rebuilds the grabbable label object of every placement (managers with a Core only).
    void CreateLabelObjects(const PointLandmarkPtr& landmark);

    bool GetShowLandmarks() const { return m_showLandmarks; }
    void SetShowLandmarks(bool show) { m_showLandmarks = show; }
    bool GetShowLandmarkLabels() const { return m_showLandmarkLabels; }
    void SetShowLandmarkLabels(bool show);
    float GetLandmarkSizeMultiplier() const { return m_landmarkSizeMultiplier; }
    void SetLandmarkSizeMultiplier(float multiplier) { m_landmarkSizeMultiplier = multiplier; }
    float GetLabelSizeMultiplier() const { return m_labelSizeMultiplier; }
    void SetLabelSizeMultiplier(float multiplier) { m_labelSizeMultiplier = multiplier; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    PointLandmarkPtr GetLastPlacedLandmark() const { return m_lastPlacedLandmark; }

    // [SECTION] Patch grids (the project's meshes; positions in project space unless said otherwise)

    // Lays the grid onto the mesh the controller (world position, world pose) points at, then saves it.
    void PlacePatch(const PatchLandmarkPtr& patch, const glm::vec3& position, const glm::mat4& pose);
    // Moves and locks the active anchor, then recalculates (not saved).
    void MoveAnchorPoint(const PatchLandmarkPtr& patch, const glm::vec3& position);
    // Stores the density; once the patch has a mesh, lays the grid out anew for it. True when a laid-out grid
    // was rebuilt for a new density.
    bool SetGridExtraPoints(const PatchLandmarkPtr& patch, int32_t extraX, int32_t extraY);
    // Interpolates the border between locked points, blends the interior and snaps the unlocked points.
    void RecalculateGrid(const PatchLandmarkPtr& patch);
    // Sets the point's snapPos to the nearer mesh hit along or against its normal (interpPos without one).
    void SnapPointToSurface(const PatchLandmarkPtr& patch, int32_t index);

    // [SECTION] Drawing

    // Renders the selection's label picture into its labelTexture (GL context current).
    void CreateLabelTexture(LandmarkSelection selection);
    // Draws the landmarks and their labels, sizes unsized placements, keeps the label objects with the project
    // and attaches loaded patches to their meshes.
    virtual void Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory* labels);

    bool GetIsAttached() const { return m_isAttachedProject; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_hasDB ? &m_db : nullptr; }

private:
    bool WritesSuppressed() const;
    glm::vec3 GetVoxelSize() const;
    std::string FullKey(const std::string& recordKey) const;
    PointLandmarkPtr FindPointByLabel(const std::string& label) const;
    PatchLandmarkPtr FindPatchByLabel(const std::string& label) const;
    bool IsLabelTaken(const std::string& label) const;
    IAnnotatedProject* GetManagerProject() const;
    IAnnotatedProject* GetManagerVoxelProject() const;
    bool CanRenderPictures() const;

    ProjectIO::DBAccessor m_db;
    bool m_hasDB = false;
    ManagerServices* m_core;
    bool m_isAttachedProject;
    bool m_showLandmarks = true;
    bool m_showLandmarkLabels = true;
    PointLandmarkPtr m_lastPlacedLandmark;
    float m_landmarkSizeMultiplier = 1.0f;
    float m_labelSizeMultiplier = 1.0f;
    std::map<int64_t, PointLandmarkPtr> m_pointLandmarks;
    std::map<int64_t, PatchLandmarkPtr> m_patchLandmarks;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    glm::mat4 m_lastTransform{1.0f};
    // Label-object callbacks reach the manager through this token only: they do nothing once it is gone.
    std::shared_ptr<LandmarkManager*> m_callbackToken;
    std::unique_ptr<LabelPictureRenderer> m_pictureRenderer;
};
