#pragma once

// One triangle surface of a project: interleaved vertex words and one index array (the layout of
// ProjectFileIO/Records/MeshRecords.h), a collision mesh for picking, bounding boxes, a transform and the flags the
// renderer and the mesh tools read; and its stored form: a geometry file (mesh folder / experiment / name), a
// material file beside it, and the values "meshBoundingBoxes::<name>", "meshMeta::<name>", "meshColors::<name>"
// and "meshTransform::<name>" in the project's store.
//
// Kinds: a loaded mesh (built from its geometry record on a worker thread), a temporary mesh (made by name by a
// tool, until the tool commits it) and an import mesh (filled by a file loader, stored, then dropped).
//
// Threads: building from a record and storing run on worker threads; the mesh has no lock and is handed
// between threads by its owners.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Meshes/MeshManager/MeshTag.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "TsApi.h"

class Raster;
namespace ProjectIO
{
class DBAccessor;
}
namespace MarchingCubes
{
struct Mesh;
}
namespace QV
{
class CollisionMesh;
class GPUMeshBuffers;
class Shader;
class Texture;
}

class TS_API SurfaceMesh
{
public:
    // What RaycastDistance answers for a ray that misses: the largest float.
    static constexpr float k_noHit = 3.4028235e38f;

    enum class Kind
    {
        Temporary, // made by a tool by name
        Import,    // filled by a file loader
    };

    // A loaded mesh from its stored record. `cancel` (may be null) is polled between the steps; a damaged
    // record leaves the mesh without data (logged).
    SurfaceMesh(const MeshGeometryRecord& record, std::string name, const std::atomic<bool>* cancel);
    // A mesh by name: temporary for a tool, or an import mesh.
    explicit SurfaceMesh(std::string name, Kind kind = Kind::Temporary);
    virtual ~SurfaceMesh();
    SurfaceMesh(const SurfaceMesh&) = delete;
    SurfaceMesh& operator=(const SurfaceMesh&) = delete;

    // [SECTION] Filling

    void SetVertices(std::vector<float> values, int32_t floatsPerVertex);
    void AllocateVertices(int32_t count);
    void SetIndices32(std::vector<uint32_t> indices);
    void SetIndices16(std::vector<uint16_t> indices);
    void AllocateIndices32(int32_t count);
    void AllocateIndices16(int32_t count);
    void SetBoundingBox(const glm::vec3& minimum, const glm::vec3& maximum);
    // Takes a surface extracted from a mask: its 16-byte vertices as they are (four floats per vertex), its
    // indices in 16 bits up to 65,535 vertices, else 32, and its box. False, with the mesh left empty, when the
    // surface has more vertices or indices than a mesh can count (nothing is narrowed silently).
    bool SetFromMarchingCubes(const MarchingCubes::Mesh& mesh, bool skipCollision);
    void SetHasColor(bool hasColor) { m_hasColor = hasColor; }
    void SetHasTexture(bool hasTexture) { m_hasTexture = hasTexture; }
    // Frees the CPU arrays.
    void ReleaseBuffers();

    // [SECTION] GPU (the thread of the GL context)

    // Draws the triangles with the attributes `shader` has ("a_pos", "a_normal", "a_color", "a_uv"); the
    // material texture on unit 10 for a mesh with texture coordinates; "u_mtlCount" = material layers;
    // "u_brushMarks" = 1 while the edit pass has marked vertices, else 0. The program must be current.
    void Draw(const QV::Shader& shader);
    // Sends the vertex and index arrays to new GPU buffers (when both counts are nonzero); `release` then frees
    // the CPU arrays, uploaded or not.
    void Upload(bool release);
    bool IsUploaded() const;
    // Reads the GPU buffers back into the CPU arrays: every float of a vertex, or the first four (position and
    // packed normal) when `positionsOnly`; floatsPerVertex stays as it was.
    void ReadBackGeometry(bool positionsOnly);
    // True when the GPU index buffer holds 16-bit indices.
    bool HasShortIndices() const;
    // The brush pass of the mesh editing tool, run by `program` ("EditMesh.cs") over the vertex buffer in place:
    // inside the sphere `stroke` (centre in mesh coordinates, radius) vertices are erased (radius above 0) or
    // take the low three bits of the mesh's partition (otherwise); with `reset` every vertex loses its brush
    // marks. The marks are the top four bits of vertex word 3 (bit 31 erased, bits 28 to 30 the partition), and
    // the affected count, kept in `counterBuffer` during the pass, is the number of marked vertices. Clears the
    // stroke-pending flag. A reset while the count is 0 does nothing, and so does a pass without GPU buffers or
    // without the program (a context without compute programs).
    void RunEditPass(const QV::Shader& program, const glm::vec4& stroke, unsigned int counterBuffer, bool reset);
    // Builds the material texture (a 3-D texture, one layer per material image) from a stored record.
    void CreateMaterialTexture(MeshMaterialRecord record);
    // Shares the other mesh's material texture, layer count and flags.
    void CopyMaterialFrom(const std::shared_ptr<SurfaceMesh>& other);
    float GetMaterialLayerCount() const { return m_materialLayerCount; }
    const std::shared_ptr<QV::Texture>& GetMaterialTexture() const { return m_materialTexture; }

    // [SECTION] Picking

    // Rebuilds the collision mesh from the positions and indices (unless skip).
    void BuildCollisionMesh(bool skip = false);
    QV::CollisionMesh* GetCollisionMesh() const { return m_collisionMesh.get(); }
    // The distance along the ray to the nearest triangle; k_noHit when nothing is hit. Virtual: tests give
    // surfaces by formula (tests/Support/AnalyticMeshes.h).
    virtual float RaycastDistance(const glm::vec3& origin, const glm::vec3& direction) const;
    // True when no triangle overlaps the box (and always without a collision mesh).
    bool IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const;
    // Squared distances from the viewpoint to the box centre and to the box (mesh coordinates), and the box
    // placed by `world` as an axis-aligned box.
    void UpdateDistancesAndWorldBounds(const glm::vec3& viewpoint, const glm::mat4& world);

    // [SECTION] Storing

    // Writes the geometry file and the store values, baking `bake` into the stored positions and normals when
    // it is not the identity (the mesh's own data and box stay as they are). The stored mesh stands either as
    // before (the old file, the old records) or as after, whenever the process ends: the new file is written
    // beside the old one, the records go in one batch with a mark, then the file takes the old one's place
    // (ProjectFileIO/Records/PendingMeshFiles.h). False when the file or the records could not be written; nothing
    // stored changed then.
    bool Save(ProjectIO::DBAccessor& db, const boost::filesystem::path& meshFolder, const glm::vec3& colour,
              const glm::mat4& bake);
    // As Save with the transform `placedBy` stored for the baked geometry. On failure the mesh's own data are as
    // they were and false is given.
    bool SaveBaked(ProjectIO::DBAccessor& db, const boost::filesystem::path& meshFolder, const glm::vec3& colour,
                   const glm::mat4& bake, const glm::mat4& placedBy);
    // Finishes or drops what a save left when it was ended after writing the file at `path`'s side; run
    // before the file at `path` is read. False when a finished exchange could not be completed.
    static bool FinishBakedGeometry(ProjectIO::DBAccessor& db, const boost::filesystem::path& path,
                                    const std::string& name);
    // For an import mesh whose counts, indices and flags a loader set: builds smooth normals and the vertex
    // words from the lists (colours and texture coordinates used only with the flags; material indices one per
    // vertex or empty) and stores the geometry file, the box and the counts. False when a position is no
    // number (nothing stored) or a write failed.
    bool StoreImportedMesh(ProjectIO::DBAccessor& db, const boost::filesystem::path& meshFolder,
                           const std::vector<float>& positions, const std::vector<uint8_t>& colours,
                           const std::vector<glm::vec2>& uvs, const std::vector<uint8_t>& materialIndices);
    // What a file loader did: whether it stored the mesh, and for the user, what of the file it left out or
    // why it stored nothing (each a phrase that names the cause, e.g. "a primitive of mode LINES is not read").
    struct ImportOutcome
    {
        bool stored = false;
        std::vector<std::string> notes;
    };
    // File loaders for an import mesh named after the file: each fills the mesh from the file and stores it
    // (StoreImportedMesh), or logs why not and stores nothing. Sizes and indices of the file are checked
    // against what it holds.
    ImportOutcome LoadNgMesh(const boost::filesystem::path& path, ProjectIO::DBAccessor& db,
                             const boost::filesystem::path& meshFolder);
    // OBJ: the "v" (with colours when a line gives them), "vt", "f" and "usemtl" lines, the MTL files of the
    // "mtllib" lines; every polygon cut into triangles that stay inside it (concave ones and ones whose
    // outline visits a corner twice, as a polygon with a bridged hole does, included).
    ImportOutcome LoadOBJ(const boost::filesystem::path& path, ProjectIO::DBAccessor& db,
                          const boost::filesystem::path& meshFolder);
    // Binary FBX: every mesh model's geometry placed by its model's transform, its parent models' and its
    // geometric transform; its polygons fanned into triangles, each corner a vertex of its own; texture
    // coordinates (set 0) and up to four materials' embedded pictures as material layers.
    ImportOutcome LoadFBX(const boost::filesystem::path& path, ProjectIO::DBAccessor& db,
                          const boost::filesystem::path& meshFolder);
    // Binary glTF: every triangle primitive (indexed or not) of every mesh the scene's nodes place, where they
    // place it; texture coordinates and colours when every vertex has them; the images of the file become the
    // material layers. Primitives of other modes, sparse accessors and compressed meshes are left out by name.
    ImportOutcome LoadGLB(const boost::filesystem::path& path, ProjectIO::DBAccessor& db,
                          const boost::filesystem::path& meshFolder);
    // STEP (".stp", ".step"): every shape of the file meshed (absolute deflection 1.0, angle 0.5 radians)
    // and stored unshared, each triangle with three vertices of its own; no colours, no texture coordinates.
    ImportOutcome LoadSTEP(const boost::filesystem::path& path, ProjectIO::DBAccessor& db,
                           const boost::filesystem::path& meshFolder);
    // Decodes the material images (PNG or JPEG; an empty entry is a blank layer) into one layered material
    // texture and writes its material file; any other kind of file stores no material.
    void CombineMaterialImages(const std::vector<std::string>& imagePaths, ProjectIO::DBAccessor& db,
                               const boost::filesystem::path& meshFolder);
    // Writes the material file of an image whose depth is the number of material layers.
    void SaveMaterialTexture(const Raster& image, ProjectIO::DBAccessor& db, const boost::filesystem::path& meshFolder);

    // [SECTION] Fields

    const std::string& GetName() const { return m_name; }
    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }
    int32_t GetFloatsPerVertex() const { return m_floatsPerVertex; }
    const std::vector<float>& GetVertices() const { return m_vertices; }
    std::vector<float>& GetVertices() { return m_vertices; }
    const std::vector<uint16_t>& GetIndices16() const { return m_indices16; }
    const std::vector<uint32_t>& GetIndices32() const { return m_indices32; }
    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(glm::mat4 transform) { m_transform = transform; }
    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const { return {m_boundsMin, m_boundsMax}; }
    glm::vec3 GetCentre() const { return m_centre; }
    glm::vec3 GetHalfExtent() const { return m_halfExtent; }
    std::pair<glm::vec3, glm::vec3> GetWorldBoundingBox() const { return {m_worldMin, m_worldMax}; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsTemporary() const { return m_temporary; }
    void SetTemporary(bool temporary) { m_temporary = temporary; }
    bool IsSelected() const { return m_selected; }
    void SetSelected(bool selected) { m_selected = selected; }
    bool HasColor() const { return m_hasColor; }
    bool IsTextured() const { return m_hasTexture; }
    bool IsStrokePending() const { return m_strokePending; }
    void RequestBrushPass() { m_strokePending = true; }
    uint32_t GetBrushMarkCount() const { return m_affectedCount; }
    uint8_t GetBrushPartition() const { return m_partition; }
    void SetBrushPartition(uint8_t partition) { m_partition = partition; }
    float GetDistanceToCentre() const { return m_distanceToCentre; }
    float GetDistanceToBox() const { return m_distanceToBox; }
    std::vector<std::string> GetStoredTagNames() const { return m_storedTagNames; }
    void SetStoredTagNames(const std::vector<std::string>& names) { m_storedTagNames = names; }
    // The tag objects of the mesh's tags (shared with the mesh manager's tag table and the review mode).
    std::vector<std::shared_ptr<MeshTag>> GetTags() const { return m_tags; }
    void SetTags(const std::vector<std::shared_ptr<MeshTag>>& tags) { m_tags = tags; }
    bool HasTag(const std::shared_ptr<MeshTag>& tag) const
    {
        return tag && std::find(m_tags.begin(), m_tags.end(), tag) != m_tags.end();
    }
    glm::vec3 GetColor() const { return m_color; }
    void SetColor(const glm::vec3& colour) { m_color = colour; }
    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float opacity) { m_opacity = opacity; }

private:
    // The stored record of the mesh's own arrays (EncodeMeshGeometry of them).
    MeshGeometryRecord EncodeGeometry(const glm::vec3& boundsMin, const glm::vec3& boundsMax);
    // StoreImportedMesh for a loader: `outcome` becomes stored, or gains why not.
    void StoreImport(ImportOutcome& outcome, ProjectIO::DBAccessor& db, const boost::filesystem::path& meshFolder,
                     const std::vector<float>& positions, const std::vector<uint8_t>& colours,
                     const std::vector<glm::vec2>& uvs, const std::vector<uint8_t>& materialIndices);
    // Bakes into the vertex words and widens `boxMin`/`boxMax` to the baked positions (not the identity only).
    void BakeVertices(const glm::mat4& bake, glm::vec3& boxMin, glm::vec3& boxMax);

    glm::vec3 m_color{0.0f};
    std::vector<std::string> m_storedTagNames;
    std::vector<std::shared_ptr<MeshTag>> m_tags;
    float m_opacity = 0.0f;
    std::unique_ptr<QV::CollisionMesh> m_collisionMesh;
    std::unique_ptr<QV::GPUMeshBuffers> m_gpu;
    std::shared_ptr<QV::Texture> m_materialTexture;
    float m_materialLayerCount = 0.0f;
    std::string m_name;
    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices32;
    std::vector<uint16_t> m_indices16;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_floatsPerVertex = 4;
    glm::vec3 m_boundsMin{0.0f};
    glm::vec3 m_boundsMax{0.0f};
    glm::vec3 m_centre{0.0f};
    glm::vec3 m_halfExtent{0.0f};
    glm::mat4 m_transform{1.0f};
    glm::vec3 m_worldMin{1.0e12f};
    glm::vec3 m_worldMax{-1.0e24f};
    bool m_visible = true;
    bool m_temporary = false;
    bool m_selected = false;
    bool m_hasColor = false;
    bool m_hasTexture = false;
    bool m_strokePending = false;
    uint32_t m_affectedCount = 0;
    float m_distanceToCentre = 0.0f;
    float m_distanceToBox = 0.0f;
    uint8_t m_partition = 0;
};
