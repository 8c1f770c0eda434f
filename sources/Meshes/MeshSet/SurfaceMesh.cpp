/*
 * Holds one triangle mesh as interleaved vertex words plus a 16-bit or 32-bit index list, answers
 * picking queries on it, and writes it into the project. Geometry arrives from a stored record,
 * from marching cubes, from an importer or through the plain setters. Saving and importing both
 * end in StoreMeshExchange, which pairs a new mesh file with its database records so that neither
 * is seen without the other. Picking works on a separate collision mesh copied from the arrays, so
 * a change of vertices or indices reaches it only when BuildCollisionMesh runs again. The bounding
 * box is likewise state of its own: the vertex and index setters do not recompute it.
 */
#include "Meshes/MeshSet/SurfaceMesh.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <exception>
#include <limits>

#include <boost/filesystem.hpp>

#include "Volumes/MarchingCubes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/PendingMeshFiles.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Render/Scene/QVCollisionMesh.h"
#include "Render/Scene/QVGPUMeshBuffers.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Scene/QVVertexNormals.h"

namespace fs = boost::filesystem;

namespace
{

bool IsIdentityMatrix(const glm::mat4& m)
{
    // The comparison is exact: a matrix that differs from the identity by one rounding step counts
    // as a real transform and is baked or stored.
    return m == glm::mat4(1.0f);
}

// The experiment's sub-folder of the mesh folder, made when missing; empty when it cannot be.
fs::path MeshExperimentFolder(const ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    const fs::path folder = ProjectIO::SafeChildPath(meshFolder, db.GetCurrentExperiment());
    if (folder.empty())
        return {};
    boost::system::error_code error;
    // Both calls report through the same variable, so the final test sees the result of the
    // creation whenever one was attempted, not that of the earlier look.
    if (!fs::is_directory(folder, error))
        fs::create_directories(folder, error);
    return error ? fs::path() : folder;
}

// For a file that has no database records to stay in step with: one atomic write is enough,
// without the pending file and mark of StoreMeshExchange. A failure is printed and returned.
template<class Record> bool WriteMeshFile(const fs::path& folder, const std::string& name, const Record& record)
{
    // An empty folder is how MeshExperimentFolder reports failure; it is passed on as an empty
    // path, so both cases are refused below and nothing is written relative to the working
    // directory.
    const fs::path path = folder.empty() ? fs::path() : ProjectIO::SafeChildPath(folder, name);
    if (path.empty())
    {
        Print(2, "The mesh file %s has no safe name in the mesh folder; it is not written\n", name.c_str());
        return false;
    }
    if (!WriteFileAtomically(path, ProjectIO::DBAccessor::Encode(record)))
    {
        Print(2, "Writing the mesh file %s failed\n", path.string().c_str());
        return false;
    }
    return true;
}

// The direction of an accumulated normal; zero when it has none. A sum whose length overflows (positions near
// the float range) is scaled down before its length is taken; one that overflowed itself, or is no number, is
// zero.
glm::vec3 UnitOrZero(glm::vec3 normal)
{
    const float length = glm::length(normal);
    if (length > 0.0f && std::isfinite(length))
        return normal / length;
    if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
        return glm::vec3(0.0f);
    // Dividing by the largest component brings the others into -1..1, where squaring cannot
    // overflow. For (3e30, 4e30, 0) the plain length is infinite; scaled it is (0.75, 1, 0) with
    // length 1.25, giving (0.6, 0.8, 0). Components so small that their squares vanish, such as
    // 1e-30, are rescued the same way.
    const float largest = std::max({std::abs(normal.x), std::abs(normal.y), std::abs(normal.z)});
    if (!(largest > 0.0f))
        return glm::vec3(0.0f);
    normal /= largest;
    return normal / glm::length(normal);
}

// Six floats, no count.
std::string MeshBoxBytes(const glm::vec3& minimum, const glm::vec3& maximum)
{
    // The bytes are the floats as they lie in memory, 24 in all, minimum first; the order is part
    // of the stored format.
    const std::array<float, 6> box = {minimum.x, minimum.y, minimum.z, maximum.x, maximum.y, maximum.z};
    return std::string(reinterpret_cast<const char*>(box.data()), sizeof(box));
}

// Stores the geometry and the records of a mesh as one exchange (ProjectFileIO/Records/PendingMeshFiles.h): whenever
// the process ends, the next opening finds the old file with the old records or the new file with the new
// ones. `records` are record names of the current experiment and their bytes; `deletes` record names.
bool StoreMeshExchange(ProjectIO::DBAccessor& db, const fs::path& meshFolder, const std::string& name,
                       const MeshGeometryRecord& geometry,
                       const std::vector<std::pair<std::string, std::string>>& records,
                       const std::vector<std::string>& deletes)
{
    const fs::path folder = MeshExperimentFolder(db, meshFolder);
    const fs::path path = folder.empty() ? fs::path() : ProjectIO::SafeChildPath(folder, name);
    if (path.empty())
    {
        Print(2, "The mesh file %s has no safe name in the mesh folder; it is not written\n", name.c_str());
        return false;
    }
    // The new geometry goes beside the current file first. Until the records are committed the
    // current file is untouched, so a failed write here needs no undoing.
    const fs::path pending = ProjectIO::PendingMeshFilePath(path);
    if (!WriteFileAtomically(pending, ProjectIO::EncodeMeshGeometryFile(geometry)))
    {
        Print(2, "Writing the mesh file %s failed\n", pending.string().c_str());
        return false;
    }
    // The records, the deletions and the pending mark belong to one commit. Split up, an
    // interruption between them could leave new records describing the old file.
    ProjectIO::DBAccessor::BatchScope batch(db);
    std::string key;
    for (const auto& [record, bytes] : records)
        if (db.MakeExperimentKey(record, key))
            db.Put(key, bytes);
    for (const std::string& record : deletes)
        db.Delete(record);
    // The mark is what tells a later opening that the pending file belongs to committed records
    // and has to take its place. It must therefore be in the same batch as those records.
    if (db.MakeExperimentKey(ProjectIO::k_pendingMeshFileMark + name, key))
        db.Put(key, std::string("1"));
    if (!batch.Commit())
    {
        Print(2, "The records of the mesh %s could not be stored; the mesh stays as it was\n", name.c_str());
        // Without the commit there is no mark, so the pending file belongs to nothing and is
        // removed. Failing to remove it does not change the result, hence the ignored error.
        boost::system::error_code error;
        fs::remove(pending, error);
        return false;
    }
    // A failure here leaves the exchange for the next opening to finish: the new records stand.
    ProjectIO::FinishPendingMeshFile(db, path, name);
    return true;
}

} // namespace

SurfaceMesh::SurfaceMesh(const MeshGeometryRecord& record, std::string name, const std::atomic<bool>* cancel)
    : m_name(std::move(name))
{
    m_floatsPerVertex = record.floatsPerVertex;
    // The vertex layout is read off its size: 4 floats are position and packed normal, a colour
    // adds 1, a texture coordinate adds 2. So 5 is colour only, 6 texture only and 7 both: odd
    // sizes have colour, sizes above 5 have texture.
    m_hasColor = record.floatsPerVertex % 2 == 1;
    m_hasTexture = record.floatsPerVertex > 5;
    // The box comes from the record itself, so it is set even when the load is cancelled or the
    // arrays cannot be decoded.
    SetBoundingBox(record.boundsMin, record.boundsMax);
    if (cancel && *cancel)
        return;
    ProjectIO::MeshArrays arrays;
    std::string error;
    if (!ProjectIO::DecodeMeshGeometry(record, arrays, error))
    {
        Print(2, "The mesh %s cannot be read: %s\n", m_name.c_str(), error.c_str());
        return;
    }
    // Cancelling is looked at between the costly steps, not within them. Stopping here drops the
    // decoded arrays; stopping at the next check keeps them but leaves the mesh without a
    // collision mesh, so rays miss it.
    if (cancel && *cancel)
        return;
    m_vertexCount = int32_t(arrays.VertexCount());
    m_vertices = std::move(arrays.vertices);
    if (!arrays.indices16.empty())
        SetIndices16(std::move(arrays.indices16));
    else
        SetIndices32(std::move(arrays.indices32));
    if (cancel && *cancel)
        return;
    BuildCollisionMesh(false);
}

SurfaceMesh::SurfaceMesh(std::string name, Kind kind) : m_name(std::move(name)), m_temporary(kind == Kind::Temporary) {}

SurfaceMesh::~SurfaceMesh() = default;

// [SECTION] Filling

void SurfaceMesh::SetVertices(std::vector<float> values, int32_t floatsPerVertex)
{
    m_floatsPerVertex = floatsPerVertex;
    // Counted before the values are moved away. Only whole vertices count: 10 floats at 4 per
    // vertex make 2, and a size of zero or less makes none.
    m_vertexCount = floatsPerVertex > 0 ? int32_t(values.size() / size_t(floatsPerVertex)) : 0;
    m_vertices = std::move(values);
}

void SurfaceMesh::AllocateVertices(int32_t count)
{
    m_vertexCount = std::max(count, 0);
    // Room for position and packed normal, zeroed; a negative count is taken as none.
    m_vertices.assign(size_t(m_vertexCount) * 4, 0.0f);
}

void SurfaceMesh::SetIndices32(std::vector<uint32_t> indices)
{
    m_indexCount = int32_t(indices.size());
    // At most one of the two index lists is filled. Readers choose a list by which one is not
    // empty, so leaving the other in place could pair old triangles with new vertices.
    m_indices16.clear();
    m_indices32 = std::move(indices);
}

void SurfaceMesh::SetIndices16(std::vector<uint16_t> indices)
{
    m_indexCount = int32_t(indices.size());
    m_indices32.clear();
    m_indices16 = std::move(indices);
}

void SurfaceMesh::AllocateIndices32(int32_t count)
{
    // The new indices are zero, so until the caller fills them each triangle is a single point at
    // vertex 0.
    SetIndices32(std::vector<uint32_t>(size_t(std::max(count, 0))));
}

void SurfaceMesh::AllocateIndices16(int32_t count)
{
    SetIndices16(std::vector<uint16_t>(size_t(std::max(count, 0))));
}

void SurfaceMesh::SetBoundingBox(const glm::vec3& minimum, const glm::vec3& maximum)
{
    m_boundsMin = minimum;
    m_boundsMax = maximum;
    // Centre and half extent are kept for UpdateDistancesAndWorldBounds; changing the bounds
    // without coming through here would leave its distances and world box stale.
    m_centre = (minimum + maximum) / 2.0f;
    m_halfExtent = (maximum - minimum) / 2.0f;
}

bool SurfaceMesh::SetFromMarchingCubes(const MarchingCubes::Mesh& mesh, bool skipCollision)
{
    // The old geometry goes before the new is checked, which keeps the two from being in memory
    // together. A refused surface thus leaves the mesh empty, and the counts are zeroed because
    // ReleaseBuffers does not touch them.
    ReleaseBuffers();
    m_vertexCount = 0;
    m_indexCount = 0;
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
    // Counts are held as int32_t, so 4 floats per vertex and 3 indices per triangle must stay
    // within 2147483647: at most 536870911 vertices and 715827882 triangles. The limit is divided
    // rather than the counts multiplied, so the test cannot overflow. Lists shorter than their
    // counts are refused too, since the copies below read that many entries.
    if (mesh.vertexCount > limit / 4 || mesh.triangleCount > limit / 3 || mesh.vertices.size() < mesh.vertexCount ||
        mesh.triangles.size() < 3 * mesh.triangleCount)
    {
        Print(2, "The surface %s is too large for one mesh (%llu vertices, %llu triangles)\n", m_name.c_str(),
              (unsigned long long)mesh.vertexCount, (unsigned long long)mesh.triangleCount);
        return false;
    }
    std::vector<float> vertices(size_t(mesh.vertexCount) * 4);
    std::memcpy(vertices.data(), mesh.vertices.data(), vertices.size() * sizeof(float));
    SetVertices(std::move(vertices), 4);
    const size_t indexCount = size_t(mesh.triangleCount) * 3;
    // With 65535 vertices the highest index is 65534, which fits 16 bits; one vertex more switches
    // to 32-bit indices.
    if (mesh.vertexCount > 65535)
        SetIndices32(std::vector<uint32_t>(mesh.triangles.begin(), mesh.triangles.begin() + ptrdiff_t(indexCount)));
    else
        SetIndices16(std::vector<uint16_t>(mesh.triangles.begin(), mesh.triangles.begin() + ptrdiff_t(indexCount)));
    SetBoundingBox(mesh.boxMin, mesh.boxMax);
    BuildCollisionMesh(skipCollision);
    return true;
}

void SurfaceMesh::ReleaseBuffers()
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // The counts stay as they were.
    std::vector<float>().swap(m_vertices);
    std::vector<uint32_t>().swap(m_indices32);
    std::vector<uint16_t>().swap(m_indices16);
}

MeshGeometryRecord SurfaceMesh::EncodeGeometry(const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    // The arrays are lent to the encoding, not copied, and come back however it ends.
    struct Lent
    {
        // While this object lives the mesh's own arrays are empty, so nothing else may read the
        // mesh during the encoding.
        SurfaceMesh& mesh;
        ProjectIO::MeshArrays arrays;
        explicit Lent(SurfaceMesh& owner) : mesh(owner)
        {
            arrays.floatsPerVertex = owner.m_floatsPerVertex;
            Swap();
        }
        // The same swap as in the constructor, which puts the arrays back, also when the encoding
        // throws.
        ~Lent() { Swap(); }
        void Swap()
        {
            arrays.vertices.swap(mesh.m_vertices);
            arrays.indices16.swap(mesh.m_indices16);
            arrays.indices32.swap(mesh.m_indices32);
        }
    } lent(*this);
    // The returned record is complete before the destructor of `lent` runs, so the encoder sees
    // full arrays and the caller gets the mesh back intact.
    return ProjectIO::EncodeMeshGeometry(lent.arrays, boundsMin, boundsMax);
}

// [SECTION] Picking

void SurfaceMesh::BuildCollisionMesh(bool skip)
{
    // Skipping leaves the present collision mesh in place, even one built from earlier geometry.
    if (skip)
        return;
    const size_t k = size_t(std::max(m_floatsPerVertex, 3));
    // The count can exceed what the array holds, for instance after ReleaseBuffers, so it is
    // limited to the vertices really there.
    const size_t count = std::min(size_t(m_vertexCount), m_vertices.size() / k);
    std::vector<float> positions;
    positions.reserve(count * 3);
    for (size_t i = 0; i < count; ++i)
        positions.insert(positions.end(), m_vertices.begin() + ptrdiff_t(i * k), m_vertices.begin() + ptrdiff_t(i * k + 3));
    std::vector<uint32_t> indices(m_indices32);
    if (indices.empty())
        indices.assign(m_indices16.begin(), m_indices16.end());
    auto mesh = std::make_unique<QV::CollisionMesh>();
    mesh->Build(std::move(positions), std::move(indices));
    // Handed over only once built: if building throws, the former collision mesh stays usable.
    m_collisionMesh = std::move(mesh);
}

float SurfaceMesh::RaycastDistance(const glm::vec3& origin, const glm::vec3& direction) const
{
    float distance = k_noHit;
    // A mesh without collision data and a ray that misses give the same answer; returning the
    // constant keeps out whatever the call may have left in `distance`.
    if (!m_collisionMesh || !m_collisionMesh->Raycast(origin, direction, distance))
        return k_noHit;
    return distance;
}

bool SurfaceMesh::IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const
{
    // Without a collision mesh the answer is "outside", so a box selection does not pick up a mesh
    // it cannot test.
    return !m_collisionMesh || m_collisionMesh->IsOutsideBox(cornerA, cornerB);
}

void SurfaceMesh::UpdateDistancesAndWorldBounds(const glm::vec3& viewpoint, const glm::mat4& world)
{
    // The viewpoint must be in the mesh's own space, since it is compared with the untransformed
    // box. Both distances are squared.
    const glm::vec3 d = viewpoint - m_centre;
    m_distanceToCentre = glm::dot(d, d);
    // Per axis, how far the viewpoint lies beyond the box, zero within it. With centre (2, 1, 1),
    // half extent (2, 1, 1) and viewpoint (7, 1, 1), d is (5, 0, 0) and the excess (3, 0, 0): 25
    // to the centre, 9 to the box. Inside the box the second is 0.
    const glm::vec3 outside = glm::max(glm::abs(d) - m_halfExtent, glm::vec3(0.0f));
    m_distanceToBox = glm::dot(outside, outside);
    const glm::vec3 centre = glm::vec3(world * glm::vec4(m_centre, 1.0f));
    glm::vec3 extent(0.0f);
    // glm stores columns first, so world[j][i] is row i, column j. Summing absolute values gives
    // the upright box around the turned one without visiting its eight corners: a cube of half
    // extent 1 turned 45 degrees about z reaches about 1.414 in x and y.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            extent[i] += std::abs(world[j][i]) * m_halfExtent[j];
    m_worldMin = centre - extent;
    m_worldMax = centre + extent;
}

// [SECTION] Storing

void SurfaceMesh::BakeVertices(const glm::mat4& bake, glm::vec3& boxMin, glm::vec3& boxMax)
{
    // The identity leaves the box arguments alone too, so callers must pass them in already
    // holding the mesh's own box.
    if (IsIdentityMatrix(bake))
        return;
    // The box starts inside out so that the first vertex sets both ends; it is then measured from
    // the moved vertices, which is tighter than turning the old box.
    boxMin = glm::vec3(std::numeric_limits<float>::max());
    boxMax = -boxMin;
    // Directions take the 3x3 part only; the translation must not shift a normal.
    const glm::mat3 linear(bake);
    // At least 4, because word 3, the packed normal, is read and rewritten for each vertex.
    const size_t k = size_t(std::max(m_floatsPerVertex, 4));
    for (size_t v = 0; v + k <= m_vertices.size(); v += k)
    {
        float* word = m_vertices.data() + v;
        const glm::vec3 p = glm::vec3(bake * glm::vec4(word[0], word[1], word[2], 1.0f));
        word[0] = p.x, word[1] = p.y, word[2] = p.z;
        boxMin = glm::min(boxMin, p);
        boxMax = glm::max(boxMax, p);
        const glm::vec3 n = glm::vec3(ProjectIO::UnpackNormalBytes(word[3]));
        const glm::vec3 turned = linear * n;
        const float length = glm::length(turned);
        const glm::vec3 unit = length > 0.0f ? turned / length : glm::vec3(0.0f);
        // Truncated toward zero, as the normals of a baked mesh always were.
        const int8_t bytes[3] = {int8_t(127.0f * unit.x), int8_t(127.0f * unit.y), int8_t(127.0f * unit.z)};
        // Three of the four bytes are replaced; the last one, the material layer given to
        // PackNormalWord on import, has to survive the bake.
        std::memcpy(&word[3], bytes, 3);
    }
}

bool SurfaceMesh::Save(ProjectIO::DBAccessor& db, const fs::path& meshFolder, const glm::vec3& colour,
                       const glm::mat4& bake)
{
    // The bake goes into the mesh's own vertex words (the caller then rebuilds, uploads and resets the
    // transform); its own box stays as it was.
    glm::vec3 boxMin = m_boundsMin, boxMax = m_boundsMax;
    BakeVertices(bake, boxMin, boxMax);
    // The meta record holds vertices and triangles, not indices: 8 vertices and 36 indices are
    // stored as (8, 12).
    std::vector<std::pair<std::string, std::string>> records = {
        {"meshMeta::" + m_name, ProjectIO::DBAccessor::Encode(glm::ivec2(m_vertexCount, m_indexCount / 3))},
        {"meshColors::" + m_name, ProjectIO::DBAccessor::Encode(colour)}};
    if (!IsIdentityMatrix(m_transform))
        records.emplace_back("meshTransform::" + m_name, ProjectIO::DBAccessor::Encode(m_transform));
    // The box lists the mesh for the next opening.
    records.emplace_back("meshBoundingBoxes::" + m_name, MeshBoxBytes(boxMin, boxMax));
    // The arguments are evaluated before the call, so the lent arrays are back in the mesh when
    // the exchange starts. The "meshes::" record is dropped in the same commit that brings in the
    // file.
    return StoreMeshExchange(db, meshFolder, m_name, EncodeGeometry(boxMin, boxMax), records,
                             {"meshes::" + m_name});
}

bool SurfaceMesh::SaveBaked(ProjectIO::DBAccessor& db, const fs::path& meshFolder, const glm::vec3& colour,
                            const glm::mat4& bake, const glm::mat4& placedBy)
{
    // BakeVertices overwrites the words and rounds the normals, so it cannot be undone by the
    // inverse matrix; a full copy is the way back.
    const std::vector<float> before = m_vertices;
    glm::vec3 boxMin = m_boundsMin, boxMax = m_boundsMax;
    BakeVertices(bake, boxMin, boxMax);
    // Unlike Save, the transform stored is the one the caller passes, and it is written even when
    // it is the identity. The mesh's own transform and box are not changed here.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"meshTransform::" + m_name, ProjectIO::DBAccessor::Encode(placedBy)},
        {"meshMeta::" + m_name, ProjectIO::DBAccessor::Encode(glm::ivec2(m_vertexCount, m_indexCount / 3))},
        {"meshColors::" + m_name, ProjectIO::DBAccessor::Encode(colour)},
        {"meshBoundingBoxes::" + m_name, MeshBoxBytes(boxMin, boxMax)}};
    if (!StoreMeshExchange(db, meshFolder, m_name, EncodeGeometry(boxMin, boxMax), records,
                           {}))
    {
        // The file and records stayed old, so the vertices in memory go back to match them.
        m_vertices = before;
        return false;
    }
    return true;
}

bool SurfaceMesh::FinishBakedGeometry(ProjectIO::DBAccessor& db, const fs::path& path, const std::string& name)
{
    return ProjectIO::FinishPendingMeshFile(db, path, name);
}

bool SurfaceMesh::StoreImportedMesh(ProjectIO::DBAccessor& db, const fs::path& meshFolder,
                                    const std::vector<float>& positions, const std::vector<uint8_t>& colours,
                                    const std::vector<glm::vec2>& uvs, const std::vector<uint8_t>& materialIndices)
{
    // The loader has set the vertex count beforehand; the smaller of it and the positions given
    // bounds every array made here.
    const size_t count = std::min(size_t(std::max(m_vertexCount, 0)), positions.size() / 3);
    // A position that is no number would poison the box, the normals and the packed normal bytes.
    if (!std::all_of(positions.begin(), positions.begin() + std::ptrdiff_t(count * 3),
                     [](float value) { return std::isfinite(value); }))
    {
        Print(1, "The mesh %s has vertices that are not numbers; it is not stored\n", m_name.c_str());
        return false;
    }
    // This sum must agree with the loading constructor, which recovers colour and texture from the
    // size alone.
    const int32_t k = 4 + (m_hasColor ? 1 : 0) + (m_hasTexture ? 2 : 0);
    // The index block is compressed on the other cores while the normals and vertex words are made here.
    ProjectIO::MeshGeometryEncoder encoder(m_indices16, m_indices32, count, k);
    const glm::vec3* p = reinterpret_cast<const glm::vec3*>(positions.data());
    std::vector<glm::vec3> normals(count);
    const size_t triangles = size_t(std::max(m_indexCount, 0)) / 3;
    // Loaders check their indices against the vertex count; a list that would reach past it is not used.
    const auto inRange = [count](const auto& indices) {
        // An index past the vertices would make the accumulation write outside `normals`.
        return std::all_of(indices.begin(), indices.end(), [count](auto i) { return size_t(i) < count; });
    };
    // The list must also cover the triangles counted, as m_indexCount is kept apart from it. When
    // neither list qualifies the normals stay zero and the mesh is stored unshaded rather than
    // refused.
    if (!m_indices16.empty() && inRange(m_indices16) && m_indices16.size() >= triangles * 3)
        AccumulateVertexNormals(p, normals.data(), m_indices16.data(), triangles, count);
    else if (!m_indices32.empty() && inRange(m_indices32) && m_indices32.size() >= triangles * 3)
        AccumulateVertexNormals(p, normals.data(), m_indices32.data(), triangles, count);

    std::vector<float> words(count * size_t(k));
    glm::vec3 minimum(1.0e12f), maximum(-1.0e24f);
    for (size_t v = 0; v < count; ++v)
    {
        float* word = words.data() + v * size_t(k);
        word[0] = p[v].x, word[1] = p[v].y, word[2] = p[v].z;
        // Inputs shorter than the vertex list are filled in: layer 0, black, and texture
        // coordinate (0, 0).
        const uint8_t layer = v < materialIndices.size() ? materialIndices[v] : 0;
        word[3] = ProjectIO::PackNormalWord(UnitOrZero(normals[v]), layer);
        int next = 4;
        if (m_hasColor)
        {
            // The last of the three bytes is the one tested: vertex 1 uses entries 3 to 5 and so
            // needs at least 6.
            const glm::u8vec3 c = 3 * v + 2 < colours.size()
                                      ? glm::u8vec3(colours[3 * v], colours[3 * v + 1], colours[3 * v + 2])
                                      : glm::u8vec3(0);
            word[next++] = ProjectIO::PackColourWord(c);
        }
        if (m_hasTexture)
        {
            const glm::vec2 uv = v < uvs.size() ? uvs[v] : glm::vec2(0.0f);
            // Texture coordinates follow the colour when there is one: words 5 and 6 with it, 4
            // and 5 without.
            word[next++] = uv.x;
            word[next++] = uv.y;
        }
        minimum = glm::min(minimum, p[v]);
        maximum = glm::max(maximum, p[v]);
    }
    // The words must be in m_vertices before Finish below reads them. They and the new box stay in
    // memory even when storing fails.
    SetVertices(std::move(words), k);
    SetBoundingBox(minimum, maximum);
    const bool stored =
        StoreMeshExchange(db, meshFolder, m_name, encoder.Finish(m_vertices, minimum, maximum),
                          {{"meshBoundingBoxes::" + m_name, MeshBoxBytes(minimum, maximum)},
                           {"meshMeta::" + m_name,
                            ProjectIO::DBAccessor::Encode(glm::ivec2(m_vertexCount, m_indexCount / 3))}},
                          {});
    if (!stored)
        Print(2, "The imported mesh %s could not be stored\n", m_name.c_str());
    return stored;
}

void SurfaceMesh::StoreImport(ImportOutcome& outcome, ProjectIO::DBAccessor& db, const fs::path& meshFolder,
                              const std::vector<float>& positions, const std::vector<uint8_t>& colours,
                              const std::vector<glm::vec2>& uvs, const std::vector<uint8_t>& materialIndices)
{
    outcome.stored = StoreImportedMesh(db, meshFolder, positions, colours, uvs, materialIndices);
    // StoreImportedMesh reports only failure, so the reason for the user's note is found by
    // testing the positions again.
    if (!outcome.stored)
        outcome.notes.push_back(std::all_of(positions.begin(), positions.end(), [](float v) { return std::isfinite(v); })
                                    ? "it could not be written into the project"
                                    : "a vertex position is not a number");
}

void SurfaceMesh::SaveMaterialTexture(const Raster& image, ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    // An empty image has no first line to ask for; null with a size of zero makes an empty byte
    // list. Otherwise the whole image is copied in one run from its first line.
    const uint8_t* start = image.GetDataSize() ? image.GetScanLinePtr(0, 0) : nullptr;
    const std::vector<uint8_t> bytes(start, start + image.GetDataSize());
    const MeshMaterialRecord record = ProjectIO::EncodeMeshMaterial(int32_t(image.GetDataType()), image.GetSize(), bytes);
    int32_t stored = 0;
    // The block's first four bytes say how it was stored, with -1 for uncompressed. They are
    // copied out rather than read through a cast pointer, which avoids any demand on alignment,
    // and serve only the message.
    std::memcpy(&stored, record.imageBlock.data(), 4);
    Print(0, stored == -1 ? "Compression not required\n" : "Material texture compressed\n");
    WriteMeshFile(MeshExperimentFolder(db, meshFolder), ProjectIO::MaterialFileName(m_name), record);
    Print(0, "All materials saved in project data.\n");
}
