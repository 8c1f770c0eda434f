/*
 * Cuts a mesh in two along a plane, joins two meshes into one, and separates a mesh into parts by
 * the partition bits stored in its vertices. The operations read their sources through a
 * bounds-checked view and build new arrays, leaving the sources unchanged. Both splits first give
 * each vertex a new index on its side or part, then rewrite the triangles with those indices, so
 * the vertex pass must finish before the triangle pass. Words 0 to 2 of a vertex are its position
 * and word 3 is packed bits held in a float.
 */
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/Records/MeshRecords.h"

namespace
{
using MeshCorrectorGeometry::k_erasedBit;
using MeshCorrectorGeometry::k_partitionBits;
using MeshCorrectorGeometry::k_partitionCount;
using MeshCorrectorGeometry::k_partitionShift;

// Copies the bit pattern and converts no value: 1.0f gives 0x3F800000, where a cast would give 1.
// Word 3 must be read this way.
uint32_t MeshCorrectorBits(float word)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &word, sizeof(bits));
    return bits;
}

float MeshCorrectorWord(uint32_t bits)
{
    float word = 0.0f;
    std::memcpy(&word, &bits, sizeof(word));
    return word;
}

// A box that grows by points; empty (minimum above maximum) until the first.
struct MeshCorrectorBox
{
    glm::vec3 minimum{1e12f};
    glm::vec3 maximum{-1e24f};
    void Grow(const glm::vec3& point)
    {
        minimum = glm::min(minimum, point);
        maximum = glm::max(maximum, point);
    }
};

// The CPU copy of a mesh as far as its arrays and counts agree: vertices the words hold, whole triangles the
// index array holds.
struct MeshCorrectorSource
{
    // These pointers borrow the mesh's own arrays, so the view is valid only while the mesh lives
    // and its arrays stay unchanged.
    const float* words = nullptr;
    size_t stride = 4;
    size_t vertexCount = 0;
    const uint16_t* indices16 = nullptr;
    const uint32_t* indices32 = nullptr;
    size_t triangleCount = 0;
    bool shortIndices = false;

    glm::vec3 Position(uint32_t vertex) const
    {
        const float* p = words + size_t(vertex) * stride;
        return {p[0], p[1], p[2]};
    }
    const float* Vertex(uint32_t vertex) const { return words + size_t(vertex) * stride; }
    // False when an index lies outside the vertices.
    bool Triangle(size_t triangle, uint32_t out[3]) const
    {
        // On false, `out` may be only partly written, so callers skip the triangle before using
        // it.
        for (size_t k = 0; k < 3; ++k)
        {
            out[k] = indices16 ? uint32_t(indices16[triangle * 3 + k]) : indices32[triangle * 3 + k];
            if (out[k] >= vertexCount)
                return false;
        }
        return true;
    }
};

MeshCorrectorSource MeshCorrectorView(const SurfaceMesh& mesh)
{
    MeshCorrectorSource view;
    const std::vector<float>& words = mesh.GetVertices();
    view.stride = size_t(std::max(mesh.GetFloatsPerVertex(), 0));
    // Without a fourth word there is no packed word to read. The view then keeps zero vertices and
    // triangles, so loops over it do nothing.
    if (view.stride < 4)
        return view;
    view.words = words.data();
    // The smaller of the stated and the stored count wins: 10 stated vertices of 5 words with only
    // 40 words stored give 8.
    view.vertexCount = std::min(size_t(std::max(mesh.GetVertexCount(), 0)), words.size() / view.stride);
    const size_t indexCount = size_t(std::max(mesh.GetIndexCount(), 0));
    if (!mesh.GetIndices16().empty())
    {
        view.indices16 = mesh.GetIndices16().data();
        // Integer division drops a trailing incomplete triangle: 8 indices give 2 triangles.
        view.triangleCount = std::min(indexCount, mesh.GetIndices16().size()) / 3;
        view.shortIndices = true;
    }
    else
    {
        view.indices32 = mesh.GetIndices32().data();
        view.triangleCount = std::min(indexCount, mesh.GetIndices32().size()) / 3;
    }
    return view;
}

// The index width follows the new mesh's vertex count, not the source's, so a small piece of a
// large mesh can use 16-bit indices.
void MeshCorrectorStoreIndices(SurfaceMesh& mesh, std::vector<uint32_t> indices, size_t vertexCount)
{
    if (ProjectIO::UsesShortIndices(vertexCount))
        mesh.SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        mesh.SetIndices32(std::move(indices));
}

// Fills a new mesh from its parts and the source's transform and attribute flags.
void MeshCorrectorFill(SurfaceMesh& mesh, std::vector<float> words, size_t stride, std::vector<uint32_t> indices,
                       const MeshCorrectorBox& box, const SurfaceMesh& source)
{
    // Taken before `words` is moved away, since the index width below depends on it.
    const size_t vertexCount = words.size() / stride;
    mesh.SetBoundingBox(box.minimum, box.maximum);
    mesh.SetVertices(std::move(words), int32_t(stride));
    MeshCorrectorStoreIndices(mesh, std::move(indices), vertexCount);
    // Vertices stay in the source's local frame, so its transform places the new mesh exactly
    // where the source was.
    mesh.SetTransform(source.GetTransform());
    mesh.SetHasColor(source.HasColor());
    mesh.SetHasTexture(source.IsTextured());
}

// The vertex on the edge from `a` to `c` at t: position and attributes interpolated, word 3 (normal and brush
// bits) taken from `a`. A colour word (word 4 of a coloured mesh) is interpolated byte by byte.
void MeshCorrectorCutVertex(const float* a, const float* c, float t, size_t stride, bool colourWord, float* out)
{
    for (size_t k = 0; k < 3; ++k)
        out[k] = a[k] + t * (c[k] - a[k]);
    // Interpolating packed bits as a float would produce unrelated bits, so this word is copied
    // whole.
    out[3] = a[3];
    for (size_t k = 4; k < stride; ++k)
    {
        if (k == 4 && colourWord)
        {
            uint8_t from[4], to[4], mixed[4];
            std::memcpy(from, &a[k], 4);
            std::memcpy(to, &c[k], 4);
            for (int byte = 0; byte < 4; ++byte)
            {
                const float value = float(from[byte]) + t * (float(to[byte]) - float(from[byte]));
                // Going from 10 to 20 at t = 0.25 gives 12.5, which rounds to 13. The clamp keeps
                // the result within a byte if t lies slightly outside 0 to 1.
                mixed[byte] = uint8_t(std::clamp(std::lround(value), 0l, 255l));
            }
            std::memcpy(&out[k], mixed, 4);
        }
        else
        {
            out[k] = a[k] + t * (c[k] - a[k]);
        }
    }
}
} // namespace

namespace MeshCorrectorGeometry
{

// Puts the suffix before the extension and drops any directory: "dir/part.stl" with "_1" becomes
// "part_1.stl".
std::string DerivedName(const std::string& name, const std::string& suffix)
{
    const boost::filesystem::path path(name);
    return path.stem().string() + suffix + path.extension().string();
}

// Expects corners on both sides of the plane. The rotation is cyclic, so the winding is kept:
// triangle 5, 6, 7 with only 6 on the negative side becomes 7, 5, 6 and the result is false.
// `positive` is not rotated with it.
bool OrderCrossingTriangle(const bool positive[3], uint32_t triangle[3])
{
    // The lone vertex is the one whose side the other two do not share; it is rotated to the end.
    int lone = 2;
    if (positive[1] == positive[2])
        lone = 0;
    else if (positive[0] == positive[2])
        lone = 1;
    const uint32_t a = triangle[0], b = triangle[1], c = triangle[2];
    if (lone == 0)
    {
        triangle[0] = b;
        triangle[1] = c;
        triangle[2] = a;
    }
    else if (lone == 1)
    {
        triangle[0] = c;
        triangle[1] = a;
        triangle[2] = b;
    }
    return positive[lone];
}

// The plane is given in the mesh's own frame, because it is compared with untransformed positions.
// The cut edge stays open: no triangles are added to close it. Both outputs are filled even when
// one side receives nothing.
void SplitMeshByPlane(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive,
                      SurfaceMesh& negative)
{
    const MeshCorrectorSource view = MeshCorrectorView(source);
    const size_t stride = view.stride;
    const glm::vec3 point = plane.point;
    const glm::vec3 normal = plane.normal;

    // Every vertex joins one side, numbered in source order there.
    std::vector<uint32_t> sideIndex(view.vertexCount);
    std::vector<uint8_t> onPositive(view.vertexCount);
    uint32_t sideCounts[2] = {0, 0};
    MeshCorrectorBox boxes[2];
    for (uint32_t i = 0; i < view.vertexCount; ++i)
    {
        const glm::vec3 p = view.Position(i);
        // The comparison is strict, so a vertex exactly on the plane belongs to the negative side.
        // The normal's length does not matter here, only its direction.
        const int side = glm::dot(p - point, normal) > 0.0f ? 1 : 0;
        onPositive[i] = uint8_t(side);
        // Numbering runs separately per side: sides 1, 0, 1 give the indices 0, 0, 1.
        sideIndex[i] = sideCounts[side]++;
        boxes[side].Grow(p);
    }
    // The triangles each side receives and the crossing ones, counted first so that every array is sized once.
    size_t whole[2] = {0, 0};
    size_t crossingCount = 0;
    for (size_t t = 0; t < view.triangleCount; ++t)
    {
        uint32_t triangle[3];
        if (!view.Triangle(t, triangle))
            continue;
        // The sum is the number of corners on the positive side; 1 or 2 means the plane crosses
        // the triangle.
        const int up = onPositive[triangle[0]] + onPositive[triangle[1]] + onPositive[triangle[2]];
        if (up == 0 || up == 3)
            ++whole[up == 3 ? 1 : 0];
        else
            ++crossingCount;
    }
    std::vector<float> sideWords[2];
    std::vector<uint32_t> sideIndices[2];
    for (int side = 0; side < 2; ++side)
    {
        // A crossing triangle adds at most two cut vertices and two triangles to a side.
        sideWords[side].reserve((size_t(sideCounts[side]) + 2 * crossingCount) * stride);
        sideIndices[side].reserve((whole[side] + 2 * crossingCount) * 3);
    }
    // Copying in source order puts each vertex at the place its sideIndex names. This has to be
    // done before cut vertices are appended behind them.
    for (uint32_t i = 0; i < view.vertexCount; ++i)
    {
        const float* vertex = view.Vertex(i);
        std::vector<float>& words = sideWords[onPositive[i]];
        words.insert(words.end(), vertex, vertex + stride);
    }

    // The cut vertex of each crossing edge (smaller source index in the high half of the key): its index in the
    // negative side, then in the positive side.
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> cuts;
    cuts.reserve(2 * crossingCount);
    std::vector<float> cutVertex(stride);
    const bool colourWord = source.HasColor() && stride > 4;
    auto cutOf = [&](uint32_t from, uint32_t to) {
        // Ordering the ends makes the key independent of direction: 7 to 3 and 3 to 7 both give 3
        // high and 7 low. Triangles sharing an edge therefore share its cut vertex, and no crack
        // opens between them.
        const uint64_t key = (uint64_t(std::min(from, to)) << 32) | uint64_t(std::max(from, to));
        const auto found = cuts.find(key);
        if (found != cuts.end())
            return found->second;
        // t is the signed distance from `from` to the plane divided by that from `from` to `to`.
        // With `from` at -1 and `to` at 3 it is 1 / 4 = 0.25. The normal's length cancels out, so
        // it need not be 1.
        const glm::vec3 pFrom = view.Position(from);
        const float along = glm::dot(view.Position(to) - pFrom, normal);
        // The ends lie on opposite sides, so `along` is not 0 unless rounding makes it so.
        const float t = along != 0.0f ? glm::dot(point - pFrom, normal) / along : 0.0f;
        MeshCorrectorCutVertex(view.Vertex(from), view.Vertex(to), t, stride, colourWord, cutVertex.data());
        // The boxes hold the cut too: a half's box must cover all of it, or the half is culled while in view.
        const glm::vec3 cutPoint(cutVertex[0], cutVertex[1], cutVertex[2]);
        boxes[0].Grow(cutPoint);
        boxes[1].Grow(cutPoint);
        std::pair<uint32_t, uint32_t> indices;
        // The size before the insertion is the new vertex's index. The same cut vertex goes to
        // both sides but usually has a different index in each.
        indices.first = uint32_t(sideWords[0].size() / stride);
        sideWords[0].insert(sideWords[0].end(), cutVertex.begin(), cutVertex.end());
        indices.second = uint32_t(sideWords[1].size() / stride);
        sideWords[1].insert(sideWords[1].end(), cutVertex.begin(), cutVertex.end());
        cuts.emplace(key, indices);
        return indices;
    };
    auto on = [](const std::pair<uint32_t, uint32_t>& cut, bool positiveSide) {
        return positiveSide ? cut.second : cut.first;
    };

    for (size_t t = 0; t < view.triangleCount; ++t)
    {
        uint32_t triangle[3];
        // The same test as in the counting pass, so the reserved sizes match what is added here.
        if (!view.Triangle(t, triangle))
            continue;
        bool flags[3] = {onPositive[triangle[0]] != 0, onPositive[triangle[1]] != 0, onPositive[triangle[2]] != 0};
        if (flags[0] == flags[1] && flags[1] == flags[2])
        {
            std::vector<uint32_t>& indices = sideIndices[flags[0] ? 1 : 0];
            for (uint32_t vertex : triangle)
                indices.push_back(sideIndex[vertex]);
            continue;
        }
        // Rotates `triangle` but not `flags`, so from here on the flags no longer line up with the
        // corners; only lonePositive and pairPositive tell the sides.
        const bool lonePositive = OrderCrossingTriangle(flags, triangle);
        const uint32_t a = triangle[0], b = triangle[1], c = triangle[2];
        const std::pair<uint32_t, uint32_t> ac = cutOf(a, c);
        const std::pair<uint32_t, uint32_t> bc = cutOf(b, c);
        const bool pairPositive = !lonePositive;
        std::vector<uint32_t>& pair = sideIndices[pairPositive ? 1 : 0];
        std::vector<uint32_t>& lone = sideIndices[lonePositive ? 1 : 0];
        // The pair's side keeps the four-cornered piece a, b, bc, ac as two triangles, and the
        // lone corner's side gets one. The corner orders follow the original winding, so the faces
        // still point the same way.
        pair.insert(pair.end(), {sideIndex[a], sideIndex[b], on(ac, pairPositive)});
        pair.insert(pair.end(), {on(ac, pairPositive), sideIndex[b], on(bc, pairPositive)});
        lone.insert(lone.end(), {on(ac, lonePositive), on(bc, lonePositive), sideIndex[c]});
    }

    MeshCorrectorFill(positive, std::move(sideWords[1]), stride, std::move(sideIndices[1]), boxes[1], source);
    MeshCorrectorFill(negative, std::move(sideWords[0]), stride, std::move(sideIndices[0]), boxes[0], source);
}

// The result lives in the first mesh's frame and holds just the four leading words of a vertex.
// Vertices that coincide between the two meshes are not joined. The first transform has to be
// invertible.
void MergeMeshGeometry(SurfaceMesh& result, const SurfaceMesh& first, const SurfaceMesh& second)
{
    const MeshCorrectorSource a = MeshCorrectorView(first);
    const MeshCorrectorSource b = MeshCorrectorView(second);
    const size_t vertexCount = a.vertexCount + b.vertexCount;

    std::vector<float> words;
    words.reserve(vertexCount * 4);
    for (uint32_t i = 0; i < a.vertexCount; ++i)
        words.insert(words.end(), a.Vertex(i), a.Vertex(i) + 4);
    // The second mesh's vertices in the first one's frame, its normals turned with them.
    const glm::mat4 relative = glm::inverse(first.GetTransform()) * second.GetTransform();
    // With equal transforms the second mesh's vertices are copied bit for bit, which spares their
    // normals another round of unpacking and packing.
    const bool moved = first.GetTransform() != second.GetTransform();
    // The inverse transpose keeps normals perpendicular to the surface when the transform scales
    // unevenly.
    const glm::mat3 normals = glm::transpose(glm::inverse(glm::mat3(relative)));
    for (uint32_t i = 0; i < b.vertexCount; ++i)
    {
        const float* vertex = b.Vertex(i);
        if (!moved)
        {
            words.insert(words.end(), vertex, vertex + 4);
            continue;
        }
        const glm::vec3 p = glm::vec3(relative * glm::vec4(vertex[0], vertex[1], vertex[2], 1.0f));
        glm::vec3 n = normals * (glm::vec3(ProjectIO::UnpackNormalBytes(vertex[3])) / 127.0f);
        const float length = glm::length(n);
        // A zero or non-finite normal cannot be brought to unit length, so it becomes the zero
        // vector instead of spreading NaN.
        n = length > 0.0f && std::isfinite(length) ? n / length : glm::vec3(0.0f);
        // The top four bits come from the original word, whatever the repacking leaves there.
        const uint32_t brush = MeshCorrectorBits(vertex[3]) & 0xF0000000u;
        const uint32_t packed = MeshCorrectorBits(ProjectIO::PackNormalWord(n, ProjectIO::UnpackLayerByte(vertex[3])));
        words.insert(words.end(), {p.x, p.y, p.z, MeshCorrectorWord((packed & ~0xF0000000u) | brush)});
    }

    std::vector<uint32_t> indices;
    indices.reserve((a.triangleCount + b.triangleCount) * 3);
    // The second mesh's vertices follow the first one's: with 100 vertices in the first, index 5
    // of the second becomes 105. Triangles with an index out of range are left out.
    for (const auto& [view, offset] : {std::pair{&a, uint32_t(0)}, std::pair{&b, uint32_t(a.vertexCount)}})
        for (size_t t = 0; t < view->triangleCount; ++t)
        {
            uint32_t triangle[3];
            if (view->Triangle(t, triangle))
                for (uint32_t vertex : triangle)
                    indices.push_back(vertex + offset);
        }

    MeshCorrectorBox box;
    for (const SurfaceMesh* mesh : {&first, &second})
    {
        const auto [low, high] = mesh->GetBoundingBox();
        const glm::mat4 into = mesh == &second ? relative : glm::mat4(1.0f);
        // Under a rotation two opposite corners no longer span the box, so all eight are carried
        // over. The bits of `corner` choose low or high per axis: 5 is high x, low y, high z.
        if (mesh == &second && moved)
        {
            // The corners of the second box carried into the first frame.
            for (int corner = 0; corner < 8; ++corner)
                box.Grow(glm::vec3(into * glm::vec4(corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y,
                                                    corner & 4 ? high.z : low.z, 1.0f)));
            continue;
        }
        box.Grow(low);
        box.Grow(high);
    }

    result.SetBoundingBox(box.minimum, box.maximum);
    result.SetVertices(std::move(words), 4);
    // 16-bit indices are kept only if both sources had them and the combined vertex count still
    // allows it.
    if (a.shortIndices && b.shortIndices && ProjectIO::UsesShortIndices(vertexCount))
        result.SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        result.SetIndices32(std::move(indices));
    result.SetTransform(first.GetTransform());
}

// Vertices marked erased disappear together with the triangles touching them. The rest go to the
// part named by their partition bits, and a triangle spanning several parts goes to just one of
// them.
void SplitMeshByPartition(const SurfaceMesh& source, std::array<std::shared_ptr<SurfaceMesh>, k_partitionCount>& parts)
{
    const MeshCorrectorSource view = MeshCorrectorView(source);
    const size_t stride = view.stride;
    constexpr uint8_t k_dropped = 0xFF;

    std::vector<float> words[k_partitionCount];
    std::vector<uint32_t> indices[k_partitionCount];
    MeshCorrectorBox boxes[k_partitionCount];
    // Starting out as dropped means erased vertices need no entry of their own later.
    std::vector<uint8_t> partOf(view.vertexCount, k_dropped);
    std::vector<uint32_t> local(view.vertexCount, 0);
    // Each part's own vertices, counted first so that its arrays are sized about once (copies come on top).
    size_t counts[k_partitionCount] = {};
    for (uint32_t i = 0; i < view.vertexCount; ++i)
    {
        const uint32_t word = MeshCorrectorBits(view.Vertex(i)[3]);
        if (!(word & k_erasedBit))
            ++counts[(word & k_partitionBits) >> k_partitionShift];
    }
    for (int k = 0; k < k_partitionCount; ++k)
        if (counts[k] != 0)
        {
            words[k].reserve(counts[k] * stride);
            // About two triangles per vertex on a closed surface.
            indices[k].reserve(counts[k] * 6);
        }
    // Appends a vertex with its partition bits cleared to part k and answers its index there.
    auto append = [&](uint32_t vertex, int k) {
        // Points into the source, not into `words[k]`, so growing that array cannot invalidate it.
        const float* from = view.Vertex(vertex);
        std::vector<float>& to = words[k];
        const uint32_t index = uint32_t(to.size() / stride);
        to.insert(to.end(), from, from + stride);
        to[size_t(index) * stride + 3] = MeshCorrectorWord(MeshCorrectorBits(from[3]) & ~k_partitionBits);
        return index;
    };
    // This has to finish before the triangles are read, since a corner may refer to any vertex. It
    // also puts a part's own vertices ahead of the copies.
    for (uint32_t i = 0; i < view.vertexCount; ++i)
    {
        const uint32_t word = MeshCorrectorBits(view.Vertex(i)[3]);
        if (word & k_erasedBit)
            continue;
        const int k = int((word & k_partitionBits) >> k_partitionShift);
        partOf[i] = uint8_t(k);
        local[i] = append(i, k);
        boxes[k].Grow(view.Position(i));
    }

    for (size_t t = 0; t < view.triangleCount; ++t)
    {
        uint32_t triangle[3];
        if (!view.Triangle(t, triangle))
            continue;
        const uint8_t a = partOf[triangle[0]], b = partOf[triangle[1]], c = partOf[triangle[2]];
        if (a == k_dropped || b == k_dropped || c == k_dropped)
            continue;
        // The part holding at least two corners wins; when all three differ, the first corner's
        // part does. Parts 2, 2, 5 give 2, and 1, 2, 3 give 1.
        const int target = b == c ? b : a;
        // A corner from another part is copied into the target, because a mesh can index only its
        // own vertices. For parts 2, 2, 5 the third corner is appended to part 2, while its own
        // entry in part 5 stays.
        for (uint32_t vertex : triangle)
            indices[target].push_back(partOf[vertex] == target ? local[vertex] : append(vertex, target));
    }

    for (int k = 0; k < k_partitionCount; ++k)
    {
        // Clears what the caller's array held before, so a slot without a single whole triangle
        // ends up null, even if the part had vertices.
        parts[size_t(k)].reset();
        if (indices[k].size() <= 2)
            continue;
        auto part = std::make_shared<SurfaceMesh>(DerivedName(source.GetName(), "_" + std::to_string(k)));
        MeshCorrectorFill(*part, std::move(words[k]), stride, std::move(indices[k]), boxes[k], source);
        parts[size_t(k)] = std::move(part);
    }
}

} // namespace MeshCorrectorGeometry
