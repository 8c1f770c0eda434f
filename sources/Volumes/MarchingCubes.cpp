/*
 * Turns classified voxel rasters into triangle surfaces by marching cubes and edits the resulting
 * meshes. An extraction turns rows of voxels into bits, polygonises just the cubes whose corners
 * differ, and hands the store at most one piece per pass, with vertices named by grid-edge
 * identifiers. The merge welds a label's pieces into one indexed mesh by those identifiers;
 * splitting then needs component labels, while smoothing, normals and transforms work in place.
 * Passes on several threads share the store, whose mutex covers adding. The remaining functions do
 * tree and box arithmetic for blocks.
 */
#include "Volumes/MarchingCubes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>

#include "Volumes/MarchingCubesTables.h"
#include "Framework/QVAssert.h"

namespace MarchingCubes
{
namespace
{

constexpr uint64_t k_noId = std::numeric_limits<uint64_t>::max();
// A component smaller than this in vertices or in triangles is a speck, not a surface worth a mesh.
constexpr uint64_t k_componentThreshold = 99;

// Lower end of each edge relative to corner 0, and its axis.
constexpr int k_edgeLowerEnd[12][4] = {
    {0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 0},
    {1, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 2}, {0, 1, 0, 2}, {1, 1, 0, 2}, {1, 0, 0, 2},
};

// Bit e of entry c is set when case c crosses edge e. As a function-local static the table is
// built once, even when passes on several threads ask for it first at the same moment.
const std::array<uint16_t, 256>& EdgeTable()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = CrossedEdges(c);
        return t;
    }();
    return table;
}

// The first 0.5 goes from voxel index to voxel centre, the second half a step along the edge's
// axis: cube (2, 3, 4) with edge 0, which runs along y from corner 0, gives (2.5, 4.0, 4.5). Cubes
// that share an edge add up to the same integers first, so their positions are exactly equal.
glm::vec3 EdgeMidpoint(const glm::ivec3& cube, int edge)
{
    glm::vec3 p(float(cube.x + k_edgeLowerEnd[edge][0]) + 0.5f, float(cube.y + k_edgeLowerEnd[edge][1]) + 0.5f,
                float(cube.z + k_edgeLowerEnd[edge][2]) + 0.5f);
    p[k_edgeLowerEnd[edge][3]] += 0.5f;
    return p;
}

void AddVertex(VertexMap& map, const glm::ivec3& cube, int edge, const glm::ivec3& gridSize)
{
    map.push_back({GetEdgeVertexId(cube, edge, uint64_t(gridSize.x), uint64_t(gridSize.y)), 0,
                   EdgeMidpoint(cube, edge)});
}

// The sort is stable, so of several vertices with one identifier the one added first survives.
void SortUnique(VertexMap& map)
{
    std::stable_sort(map.begin(), map.end(),
                     [](const PieceVertex& a, const PieceVertex& b) { return a.id < b.id; });
    map.erase(std::unique(map.begin(), map.end(),
                          [](const PieceVertex& a, const PieceVertex& b) { return a.id == b.id; }),
              map.end());
}

// The range held to the cubes whose eight corners lie in the raster.
CubeRange ClampRange(const Raster& raster, const CubeRange& range)
{
    // The range's end is one past the last cube, yet it is held to size - 1 because a cube also
    // reads the next voxel on each axis. A raster 65 voxels wide has cubes 0 to 63.
    const glm::ivec3 last = glm::max(raster.GetSize() - 1, glm::ivec3(0));
    CubeRange r{glm::clamp(range.first, glm::ivec3(0), last), glm::clamp(range.second, glm::ivec3(0), last)};
    return r;
}

// The voxels of one raster row as bits: bit i of the words is voxel x0 + i, set when inside. Bits past `count`
// are left clear.
template <typename Inside>
void ClassifyRow(const uint8_t* row, uint64_t bytesPerVoxel, int x0, int count, Inside inside, uint64_t* bits)
{
    const int words = (count + 63) / 64;
    std::fill(bits, bits + words, uint64_t(0));
    for (int i = 0; i < count; ++i)
        if (inside(row + bytesPerVoxel * uint64_t(x0 + i)))
            bits[i >> 6] |= uint64_t(1) << (i & 63);
}

// The same for one byte per voxel, eight voxels a step: a byte's top bit is set when any of its bits is, and the
// eight top bits are gathered into one byte by a multiply that moves byte k's bit to bit 56 + k.
void ClassifyByteRow(const uint8_t* row, int count, uint64_t* bits)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t top = 0x8080808080808080ull;
    const int words = (count + 63) / 64;
    std::fill(bits, bits + words, uint64_t(0));
    int i = 0;
    // Since i grows in eights, the eight bits of a step stay within one output word. Voxel order
    // matches bit order because the first byte in memory is the lowest byte of a little-endian
    // word.
    for (; i + 8 <= count; i += 8)
    {
        uint64_t w;
        std::memcpy(&w, row + i, 8);
        // Adding 0x7F to a byte's low seven bits carries into its top bit when any of them is set,
        // and reaches 0xFE at most, so nothing spills into the next byte. The OR with w catches
        // 0x80, whose low bits are all clear.
        const uint64_t nonzero = (((w & low7) + low7) | w) & top;
        if (nonzero)
            bits[i >> 6] |= (((nonzero >> 7) * 0x0102040810204080ull) >> 56) << (i & 63);
    }
    for (; i < count; ++i)
        if (row[i] != 0)
            bits[i >> 6] |= uint64_t(1) << (i & 63);
}

// One pass over the range with `inside` deciding each voxel (given its first byte); `byteMask` says that a voxel
// is one byte and inside when nonzero, which is classified eight voxels at a time. Each row of voxels is turned
// into bits once; a cube needs its eight corners only when the four rows it spans are neither all outside nor all
// inside at its two x positions, which most cubes of a mask are: those are found a word of 64 cubes at a time.
template <typename Inside>
void CubePass(const Raster& raster, const CubeRange& requested, const glm::ivec3& origin, const glm::ivec3& gridSize,
              PieceStore& store, int label, Inside inside, bool byteMask = false)
{
    const CubeRange range = ClampRange(raster, requested);
    if (glm::any(glm::greaterThanEqual(range.first, range.second)))
        return;
    const uint64_t bytesPerVoxel = raster.GetBytesPerVoxel();
    // Taken from the clamped range, because the cubes that touch this end create the vertices on
    // the far faces. With an end beyond the raster no cube would count as last, and triangles
    // would name vertices the piece lacks.
    const glm::ivec3 rangeEnd = range.second + origin;
    const int x0 = range.first.x;
    const int cubes = range.second.x - x0;
    const int voxels = cubes + 1;
    const int words = (voxels + 63) / 64;
    const int rows = range.second.y - range.first.y + 1;
    // Two planes of row bits (z and z + 1), each `rows` rows of `words` words.
    std::vector<uint64_t> planes(size_t(2) * size_t(rows) * size_t(words), 0);
    uint64_t* lower = planes.data();
    uint64_t* upper = lower + size_t(rows) * size_t(words);
    const auto classify = [&](int z, uint64_t* plane) {
        for (int r = 0; r < rows; ++r)
        {
            const uint8_t* row = raster.GetScanLinePtr(range.first.y + r, z);
            uint64_t* bits = plane + size_t(r) * size_t(words);
            if (byteMask)
                ClassifyByteRow(row + x0, voxels, bits);
            else
                ClassifyRow(row, bytesPerVoxel, x0, voxels, inside, bits);
        }
    };
    const auto bit = [](const uint64_t* bits, int i) { return int((bits[i >> 6] >> (i & 63)) & 1); };
    VertexMap vertices;
    TriangleList triangles;
    classify(range.first.z, lower);
    for (int z = range.first.z; z < range.second.z; ++z)
    {
        classify(z + 1, upper);
        for (int y = range.first.y; y < range.second.y; ++y)
        {
            const size_t r = size_t(y - range.first.y) * size_t(words);
            const uint64_t* a = lower + r;
            const uint64_t* b = lower + r + size_t(words);
            const uint64_t* c = upper + r;
            const uint64_t* d = upper + r + size_t(words);
            for (int k = 0; k < words; ++k)
            {
                const uint64_t any = a[k] | b[k] | c[k] | d[k];
                const uint64_t all = a[k] & b[k] & c[k] & d[k];
                const bool more = k + 1 < words;
                // Bit i of the shifted word describes voxel i + 1. Its top bit has to come from
                // the next word: cube 63 lies between voxels 63 and 64.
                const uint64_t anyNext = (any >> 1) | (more ? (a[k + 1] | b[k + 1] | c[k + 1] | d[k + 1]) << 63 : 0);
                const uint64_t allNext = (all >> 1) | (more ? (a[k + 1] & b[k + 1] & c[k + 1] & d[k + 1]) << 63 : 0);
                // A cube is left out when all eight corners are outside (no bit in either any) or
                // all are inside (a bit in both alls).
                uint64_t mixed = (any | anyNext) & ~(all & allNext);
                // Bit i stands for the cube whose corners are voxels i and i + 1: the last voxel starts none.
                const int first = 64 * k;
                // With 64 cubes there are 65 voxels and two words; in the second the difference is
                // 0, the mask is 0 and voxel 64 starts no cube. The test also avoids a shift by
                // 64, which is undefined.
                if (cubes - first < 64)
                    mixed &= (uint64_t(1) << (cubes - first)) - 1;
                while (mixed)
                {
                    // The loop condition keeps the word nonzero, as the count of trailing zeros
                    // needs. The next line clears the bit just taken, so cubes come in ascending
                    // x.
                    const int i = first + __builtin_ctzll(mixed);
                    mixed &= mixed - 1;
                    // Corners 0 to 3 go round the lower z face as (0,0), (0,1), (1,1), (1,0) in x
                    // and y, and 4 to 7 repeat this at z + 1. The order must agree with the edge
                    // and triangle tables. A cube with just voxel (i + 1, y, z) inside has case 8.
                    const int caseIndex = bit(a, i) | bit(b, i) << 1 | bit(b, i + 1) << 2 | bit(a, i + 1) << 3 |
                                          bit(c, i) << 4 | bit(d, i) << 5 | bit(d, i + 1) << 6 |
                                          bit(c, i + 1) << 7;
                    PolygoniseCube(vertices, triangles, caseIndex, glm::ivec3(x0 + i, y, z) + origin, gridSize,
                                   rangeEnd);
                }
            }
        }
        // The plane at z + 1 becomes the lower plane of the next layer, so each plane is
        // classified once. The old lower plane is overwritten next; classifying a row clears its
        // words first.
        std::swap(lower, upper);
    }
    if (triangles.empty())
        return;
    // Cubes on a far face append vertices with larger identifiers ahead of those of later cubes,
    // so the list is not ascending yet. Sorted here, a piece spares the merge a copy.
    SortUnique(vertices);
    store.AddPiece(std::move(vertices), std::move(triangles), label);
}

// Each step points a node at its grandparent, which shortens the path for later searches without
// changing any root.
uint64_t FindRoot(std::vector<uint64_t>& parent, uint64_t v)
{
    while (parent[v] != v)
    {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

// A new mesh starts with an inverted box (min 1e12, max -1e24), so the first point sets both
// corners.
void Widen(Mesh& mesh, const glm::vec3& p)
{
    mesh.boxMin = glm::min(mesh.boxMin, p);
    mesh.boxMax = glm::max(mesh.boxMax, p);
}

} // namespace

// Slot i serves label i + 1, so 65535 slots cover every nonzero 16-bit label. Pointers got earlier
// from the getters must not be used after this.
void PieceStore::Reset(bool multiLabel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slots = multiLabel ? 65535 : 1;
    m_triangleLists.assign(slots, {});
    m_vertexMaps.assign(slots, {});
    m_pieceCounts.assign(slots, 0);
    m_multiLabel = multiLabel;
}

// Both lists are pushed under one lock, so index p means the same piece in each. For a label
// without a slot nothing is moved and the caller's lists stay as they were.
void PieceStore::AddPiece(VertexMap&& vertices, TriangleList&& triangles, int label)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (label < 1 || size_t(label) > m_pieceCounts.size())
        return;
    const size_t slot = size_t(label - 1);
    m_triangleLists[slot].push_back(std::move(triangles));
    m_vertexMaps[slot].push_back(std::move(vertices));
    ++m_pieceCounts[slot];
}

int32_t PieceStore::GetPieceCount(int label) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (label < 1 || size_t(label) > m_pieceCounts.size())
        return 0;
    return m_pieceCounts[size_t(label - 1)];
}

// The pointer leads into the store itself and no lock is held while it is used, so no pass may
// still be adding pieces.
const std::vector<VertexMap>* PieceStore::GetVertexMaps(int label) const
{
    if (label < 1 || size_t(label) > m_vertexMaps.size())
        return nullptr;
    return &m_vertexMaps[size_t(label - 1)];
}

const std::vector<TriangleList>* PieceStore::GetTriangleLists(int label) const
{
    if (label < 1 || size_t(label) > m_triangleLists.size())
        return nullptr;
    return &m_triangleLists[size_t(label - 1)];
}

// Numbers the grid point at the edge's lower end and leaves three values per point, one per axis.
// On a 10 by 10 grid, edge 0 of cube (2, 3, 4) gives (4 * 10 + 3) * 10 + 2 = 432, then 432 * 3 + 1
// = 1297; edge 2 of cube (1, 3, 4) gives 1297 too. Identifiers are unique only while the x and y
// of that point stay below nx and ny. Widening comes before the products, which could exceed 32
// bits.
uint64_t GetEdgeVertexId(const glm::ivec3& cube, int edge, uint64_t nx, uint64_t ny)
{
    if (edge < 0 || edge > 11)
        return k_noId;
    const uint64_t gx = uint64_t(int64_t(cube.x) + k_edgeLowerEnd[edge][0]);
    const uint64_t gy = uint64_t(int64_t(cube.y) + k_edgeLowerEnd[edge][1]);
    const uint64_t gz = uint64_t(int64_t(cube.z) + k_edgeLowerEnd[edge][2]);
    return ((gz * ny + gy) * nx + gx) * 3 + uint64_t(k_edgeLowerEnd[edge][3]);
}

void PolygoniseCube(VertexMap& vertexMap, TriangleList& triangles, int caseIndex, const glm::ivec3& cube,
                    const glm::ivec3& gridSize, const glm::ivec3& rangeEnd)
{
    const uint16_t edges = EdgeTable()[size_t(caseIndex & 255)];
    if (edges == 0)
        return;
    // Edges 0, 3 and 8 start at corner 0 and are always the cube's own. Any other edge is left to
    // the next cube on the axes where it is offset, unless this cube is last there. So a pass over
    // a whole range makes each crossed edge exactly once.
    const bool lastX = cube.x + 1 == rangeEnd.x;
    const bool lastY = cube.y + 1 == rangeEnd.y;
    const bool lastZ = cube.z + 1 == rangeEnd.z;
    // The cube's own edges start at its corner 0; the far faces of the pass belong to no later cube.
    const bool own[12] = {
        true,          lastY,         lastX,         true,  lastZ,         lastY && lastZ,
        lastX && lastZ, lastZ,        true,          lastY, lastX && lastY, lastX,
    };
    for (int edge = 0; edge < 12; ++edge)
        if (own[edge] && (edges >> edge) & 1)
            AddVertex(vertexMap, cube, edge, gridSize);
    // A row lists edge numbers in threes and ends at a negative entry or after 15, that is five
    // triangles. The triangles may name vertices that a later cube of the pass will add.
    const int8_t* row = k_triangles[caseIndex & 255];
    for (int t = 0; t < 15 && row[t] >= 0; ++t)
        triangles.push_back(GetEdgeVertexId(cube, row[t], uint64_t(gridSize.x), uint64_t(gridSize.y)));
}

void ExtractMask(const Raster& raster, const CubeRange& range, const glm::ivec3& origin, const glm::ivec3& gridSize,
                 PieceStore& store, int channelByteOffset)
{
    if (!raster.Valid() || channelByteOffset < 0 || uint64_t(channelByteOffset) >= raster.GetBytesPerVoxel())
        return;
    // With one byte per voxel the offset can only be 0, so the eight-at-a-time path decides
    // exactly as the lambda does.
    CubePass(
        raster, range, origin, gridSize, store, 1,
        [channelByteOffset](const uint8_t* voxel) { return voxel[channelByteOffset] != 0; },
        raster.GetBytesPerVoxel() == 1);
}

void ExtractLabels(const Raster& raster, const CubeRange& range, const std::vector<uint16_t>& labels,
                   const glm::ivec3& origin, const glm::ivec3& gridSize, PieceStore& store)
{
    if (!raster.Valid() || raster.GetBytesPerVoxel() < 2)
        return;
    // Every label costs a full pass over the range. The list should name a label once: a repeat
    // adds a second piece, and the merge would keep both sets of triangles.
    for (const uint16_t label : labels)
    {
        if (label == 0)
            continue;
        CubePass(raster, range, origin, gridSize, store, label, [label](const uint8_t* voxel) {
            // The value is put together low byte first, so the voxel needs no 16-bit alignment.
            return uint16_t(voxel[0] | (voxel[1] << 8)) == label;
        });
    }
}

std::shared_ptr<Mesh> MergePieces(const PieceStore& store, bool withComponents, int label)
{
    auto mesh = std::make_shared<Mesh>();
    const std::vector<VertexMap>* maps = store.GetVertexMaps(label);
    const std::vector<TriangleList>* lists = store.GetTriangleLists(label);
    if (!maps || !lists || store.GetPieceCount(label) < 1)
        return mesh;

    // Every piece sorted and free of duplicates (the cube pass leaves them so; a piece added otherwise is sorted
    // here into a copy), then merged k ways into one sorted vector: the ascending order of one ordered map over
    // all vertices at a fraction of its memory. Where pieces share a vertex (on their seams) the copy of the
    // piece that came first is kept, and each piece learns the merged number of each of its vertices.
    const size_t pieces = maps->size();
    // Sized once and never grown, because `sorted` keeps pointers to its elements.
    std::vector<VertexMap> sortedCopies(pieces);
    std::vector<const VertexMap*> sorted(pieces);
    size_t total = 0;
    for (size_t p = 0; p < pieces; ++p)
    {
        const VertexMap& map = (*maps)[p];
        // Comparing with >= finds equal neighbours as well as descending ones, so a piece with
        // duplicates is also copied and cleaned up.
        const bool ordered = std::adjacent_find(map.begin(), map.end(), [](const PieceVertex& a, const PieceVertex& b) {
                                 return a.id >= b.id;
                             }) == map.end();
        if (!ordered)
        {
            sortedCopies[p] = map;
            SortUnique(sortedCopies[p]);
        }
        sorted[p] = ordered ? &map : &sortedCopies[p];
        total += sorted[p]->size();
    }
    std::vector<std::vector<uint64_t>> numbers(pieces);
    VertexMap all;
    all.reserve(total);
    using Head = std::pair<uint64_t, size_t>; // the id at a piece's cursor, the piece
    std::vector<Head> heap;
    std::vector<size_t> cursor(pieces, 0);
    for (size_t p = 0; p < pieces; ++p)
    {
        numbers[p].resize(sorted[p]->size());
        if (!sorted[p]->empty())
            heap.emplace_back(sorted[p]->front().id, p);
    }
    // With greater the heap yields the smallest pair first, and equal identifiers come out by
    // lowest piece index. That is what keeps the first piece's copy on a seam.
    const auto later = std::greater<Head>();
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty())
    {
        std::pop_heap(heap.begin(), heap.end(), later);
        const auto [id, p] = heap.back();
        const VertexMap& map = *sorted[p];
        // Identifiers come out ascending, so a duplicate can only equal the last one kept. Pieces
        // {3, 7} and {7, 9} merge to 3, 7, 9 with numbers {0, 1} and {1, 2}.
        if (all.empty() || all.back().id != id)
            all.push_back(map[cursor[p]]);
        numbers[p][cursor[p]] = all.size() - 1;
        if (++cursor[p] < map.size())
        {
            heap.back() = {map[cursor[p]].id, p};
            std::push_heap(heap.begin(), heap.end(), later);
        }
        else
            heap.pop_back();
    }

    mesh->vertexCount = all.size();
    mesh->vertices.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        mesh->vertices[i] = MeshVertex{all[i].position.x, all[i].position.y, all[i].position.z, {0, 0, 0, 0}};

    size_t corners = 0;
    for (const TriangleList& list : *lists)
        corners += list.size();
    mesh->triangles.reserve(corners);
    const auto byId = [](const PieceVertex& v, uint64_t key) { return v.id < key; };
    // A triangle's corners are vertices of its own piece: found through a small open-addressing table of the
    // piece's identifiers (a binary search of the piece was most of the merge's time). Any other identifier is
    // looked up among all, as one search of the whole would.
    std::vector<uint32_t> table;
    for (size_t p = 0; p < lists->size(); ++p)
    {
        const VertexMap* own = p < pieces ? sorted[p] : nullptr;
        // The table has at least 16 slots and at least twice as many as the piece has vertices, so
        // probing always meets an empty slot and stops. A piece of 1000 vertices gets 2048 slots.
        int bits = 4;
        while (own && (size_t(1) << bits) < 2 * own->size())
            ++bits;
        const uint64_t slotMask = (uint64_t(1) << bits) - 1;
        const auto slotOf = [bits](uint64_t id) { return (id * 0x9E3779B97F4A7C15ull) >> (64 - bits); };
        table.assign(size_t(1) << bits, 0);
        // Entries hold the vertex index plus one, since 0 marks an empty slot. A piece too large
        // for 32-bit entries leaves the table empty, and all its corners go through the search
        // below.
        if (own && own->size() < size_t(UINT32_MAX))
            for (size_t v = 0; v < own->size(); ++v)
            {
                uint64_t slot = slotOf((*own)[v].id);
                while (table[slot] != 0)
                    slot = (slot + 1) & slotMask;
                table[slot] = uint32_t(v + 1);
            }
        for (const uint64_t id : (*lists)[p])
        {
            uint64_t slot = slotOf(id);
            uint64_t number = k_noId;
            for (; table[slot] != 0; slot = (slot + 1) & slotMask)
                if ((*own)[table[slot] - 1].id == id)
                {
                    number = numbers[p][table[slot] - 1];
                    break;
                }
            // This search relies on the identifier being present in some piece, as it returns the
            // first one not smaller.
            if (number == k_noId)
                number = uint64_t(std::lower_bound(all.begin(), all.end(), id, byId) - all.begin());
            mesh->triangles.push_back(number);
        }
    }
    mesh->triangleCount = mesh->triangles.size() / 3;
    if (withComponents)
        LabelComponents(*mesh);
    return mesh;
}

// Union-find over vertices: the corners of each triangle are joined, and a component's key is the
// number of its root vertex. Triangles of dropped components keep their key too, but that key is
// not in componentRoots.
void LabelComponents(Mesh& mesh)
{
    const uint64_t n = mesh.vertexCount;
    std::vector<uint64_t> parent(n);
    std::vector<uint64_t> size(n, 1);
    for (uint64_t v = 0; v < n; ++v)
        parent[v] = v;
    const auto join = [&](uint64_t a, uint64_t b) {
        a = FindRoot(parent, a);
        b = FindRoot(parent, b);
        if (a == b)
            return;
        // The smaller tree goes under the larger, which keeps paths short. Sizes are correct only
        // at roots, so they are read nowhere else.
        if (size[a] < size[b])
            std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
    };
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t* tri = &mesh.triangles[3 * t];
        join(tri[0], tri[1]);
        join(tri[1], tri[2]);
        join(tri[2], tri[0]);
    }
    // An ordered set, so kept components are listed by ascending root number.
    std::set<uint64_t> roots;
    for (uint64_t v = 0; v < n; ++v)
        roots.insert(FindRoot(parent, v));
    std::unordered_map<uint64_t, uint64_t> triangleCounts;
    mesh.triangleComponents.assign(mesh.triangleCount, 0);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t root = FindRoot(parent, mesh.triangles[3 * t]);
        mesh.triangleComponents[t] = root;
        ++triangleCounts[root];
    }
    mesh.componentCount = 0;
    mesh.componentRoots.clear();
    mesh.componentVertexCounts.clear();
    mesh.componentTriangleCounts.clear();
    for (const uint64_t root : roots)
    {
        const uint64_t triangles = triangleCounts[root];
        // Both tests are strict: 100 vertices with 100 triangles are kept, 99 of either are
        // dropped. A vertex without triangles is its own root with a triangle count of 0 and is
        // dropped here.
        if (size[root] > k_componentThreshold && triangles > k_componentThreshold)
        {
            mesh.componentRoots.push_back(root);
            mesh.componentVertexCounts.push_back(size[root]);
            mesh.componentTriangleCounts.push_back(triangles);
            ++mesh.componentCount;
        }
    }
}

std::vector<std::shared_ptr<Mesh>> SplitComponents(const Mesh& mesh)
{
    std::vector<std::shared_ptr<Mesh>> parts;
    // An unlabelled mesh that has triangles gives no parts, since its key list is empty.
    if (mesh.triangleComponents.size() != mesh.triangleCount)
        return parts;
    std::unordered_map<uint64_t, size_t> partOf;
    for (size_t i = 0; i < mesh.componentRoots.size(); ++i)
    {
        auto part = std::make_shared<Mesh>();
        part->vertices.resize(mesh.componentVertexCounts[i]);
        part->triangles.reserve(3 * mesh.componentTriangleCounts[i]);
        partOf[mesh.componentRoots[i]] = i;
        parts.push_back(std::move(part));
    }
    // One map serves all parts, because a vertex belongs to a single component and so never needs
    // a number in two parts.
    std::unordered_map<uint64_t, uint64_t> newNumber;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const auto found = partOf.find(mesh.triangleComponents[t]);
        if (found == partOf.end())
            continue;
        Mesh& part = *parts[found->second];
        for (int c = 0; c < 3; ++c)
        {
            const uint64_t v = mesh.triangles[3 * t + uint64_t(c)];
            // The part's running count is the next free number, so vertices are numbered by first
            // use. Each vertex of a component is a corner of one of its triangles, so the count
            // ends at the size reserved above.
            auto [it, inserted] = newNumber.try_emplace(v, part.vertexCount);
            if (inserted)
            {
                const MeshVertex& source = mesh.vertices[v];
                part.vertices[part.vertexCount++] = source;
                Widen(part, glm::vec3(source.x, source.y, source.z));
            }
            part.triangles.push_back(it->second);
        }
        ++part.triangleCount;
    }
    return parts;
}

// Each round replaces a vertex by the mean of itself and its neighbours. Only positions are
// written back, so normals computed earlier would no longer fit the surface.
void SmoothMesh(Mesh& mesh, uint32_t iterations)
{
    if (iterations == 0 || mesh.vertexCount == 0)
        return;
    // Neighbour lists in compressed rows, each sorted and without repeats.
    std::vector<std::vector<uint64_t>> neighbours(mesh.vertexCount);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t* tri = &mesh.triangles[3 * t];
        for (int c = 0; c < 3; ++c)
        {
            neighbours[tri[c]].push_back(tri[(c + 1) % 3]);
            neighbours[tri[c]].push_back(tri[(c + 2) % 3]);
        }
    }
    for (auto& list : neighbours)
    {
        // Two triangles that share an edge each list its ends; without this step such a neighbour
        // would weigh double.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    std::vector<glm::vec3> previous(mesh.vertexCount);
    for (uint64_t v = 0; v < mesh.vertexCount; ++v)
        previous[v] = glm::vec3(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    std::vector<glm::vec3> next(mesh.vertexCount);
    for (uint32_t i = 0; i < iterations; ++i)
    {
        for (uint64_t v = 0; v < mesh.vertexCount; ++v)
        {
            // The vertex itself counts as one, so a vertex without neighbours stays put and
            // nothing is divided by zero. At x = 0 with neighbours at 3 and 6 it moves to 9 / 3 =
            // 3.
            glm::vec3 sum = previous[v];
            for (const uint64_t u : neighbours[v])
                sum += previous[u];
            next[v] = sum / float(neighbours[v].size() + 1);
        }
        // Reading only the last round's positions makes the result independent of vertex order.
        // After the swap `previous` holds the newest round, which is why the result is taken from
        // it.
        std::swap(previous, next);
    }
    for (uint64_t v = 0; v < mesh.vertexCount; ++v)
    {
        mesh.vertices[v].x = previous[v].x;
        mesh.vertices[v].y = previous[v].y;
        mesh.vertices[v].z = previous[v].z;
    }
}

void ComputeNormals(Mesh& mesh)
{
    std::vector<glm::vec3> sums(mesh.vertexCount, glm::vec3(0.0f));
    const auto position = [&](uint64_t v) {
        return glm::vec3(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    };
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t* tri = &mesh.triangles[3 * t];
        const glm::vec3 p2 = position(tri[2]);
        // The cross product is twice as long as the triangle's area, so adding it unnormalised
        // gives the area weighting. Its sign follows the corner order.
        const glm::vec3 n = glm::cross(position(tri[0]) - p2, position(tri[1]) - p2);
        sums[tri[0]] += n;
        sums[tri[1]] += n;
        sums[tri[2]] += n;
    }
    for (uint64_t v = 0; v < mesh.vertexCount; ++v)
    {
        MeshVertex& vertex = mesh.vertices[v];
        const float length = glm::length(sums[v]);
        // Written as a negation so that a NaN length also ends in a zero normal, as does a vertex
        // without triangles or with sums that cancel.
        if (!(length > 0.0f))
        {
            std::fill(std::begin(vertex.normal), std::end(vertex.normal), int8_t(0));
            continue;
        }
        const glm::vec3 u = sums[v] / length;
        // Floor rounds downwards: 0.5 packs to 63 and -0.5 to -64. The clamp holds -127 when
        // rounding makes a component slightly longer than 1.
        for (int c = 0; c < 3; ++c)
            vertex.normal[c] = int8_t(std::clamp(std::floor(127.0f * u[c]), -127.0f, 127.0f));
        vertex.normal[3] = 0;
    }
}

// The fourth coordinate is dropped without a division, so the matrix should be affine. The box is
// only widened, never reset, and still covers whatever it covered before.
void TransformMesh(Mesh& mesh, const glm::mat4& matrix, bool growBox)
{
    if (mesh.vertexCount == 0)
        return;
    for (MeshVertex& vertex : mesh.vertices)
    {
        const glm::vec3 p = glm::vec3(matrix * glm::vec4(vertex.x, vertex.y, vertex.z, 1.0f));
        vertex.x = p.x;
        vertex.y = p.y;
        vertex.z = p.z;
        if (growBox)
            Widen(mesh, p);
    }
}

std::vector<double> GetCaseAreas(const glm::vec3& voxelSize)
{
    return BuildSurfaceAreaTable(voxelSize);
}

// Children of node n are k * n + 1 to k * n + k, and the slot's bits tell the upper half per axis.
// The step works like an addition with carry: axes already in the upper half pass it on to the
// parent. With k = 8, node 10 is slot 1 of node 1; going +x it wraps to slot 0, the parent moves
// to node 2, and the result is 17.
int32_t GetNeighbourBlock(int32_t node, int direction, int k)
{
    static constexpr int axes[7] = {1, 2, 4, 3, 5, 6, 7};
    if (node <= 0 || direction < 0 || direction > 6 || (k != 8 && k != 4))
        return -1;
    const int d = axes[direction];
    if (k == 4 && (d & 4))
        return -1;
    const int32_t parent = (node - 1) / k;
    const int slot = (node - 1) % k;
    // A step flips the bit on each of its axes, from lower to upper half within the parent or from
    // upper to lower half in the next one.
    const int flipped = slot ^ d;
    // The axes whose step leaves the parent: those where the node is in the upper half already.
    const int out = slot & d;
    if (out == 0)
        return k * parent + 1 + flipped;
    // Every nonzero mask of three bits is in `axes`, so a direction is always found. The recursion
    // ends when no axis carries or when it reaches the root, which has no neighbour.
    int outDirection = -1;
    for (int i = 0; i < 7; ++i)
        if (axes[i] == out)
            outDirection = i;
    const int32_t next = GetNeighbourBlock(parent, outDirection, k);
    return next < 0 ? -1 : k * next + 1 + flipped;
}

BlockBox GetQuadrant(const BlockBox& box, int index)
{
    TSASSERT(index >= 0 && index < 4, "quadrant index %d", index);
    // The octant's x and y halves are right as they are; its z half is then replaced by the whole
    // height.
    BlockBox sub = GetOctant(box, index & 3);
    sub.min.z = box.min.z;
    sub.max.z = box.max.z;
    return sub;
}

BlockBox GetOctant(const BlockBox& box, int index)
{
    TSASSERT(index >= 0 && index < 8, "octant index %d", index);
    // Masking keeps the three bits in use, so index 9 would act as 1. For the unit box index 5
    // gives the upper half in x and z and the lower in y.
    index &= 7;
    const glm::vec3 mid = (box.min + box.max) * 0.5f;
    BlockBox sub;
    for (int axis = 0; axis < 3; ++axis)
    {
        const bool upper = (index >> axis) & 1;
        sub.min[axis] = upper ? mid[axis] : box.min[axis];
        sub.max[axis] = upper ? box.max[axis] : mid[axis];
    }
    return sub;
}

bool BoxesOverlap(const BlockBox& a, const BlockBox& b)
{
    return glm::all(glm::lessThan(a.min, b.max)) && glm::all(glm::lessThan(b.min, a.max));
}

RoiInBlock GetRoiInBlock(const BlockBox& roi, const BlockBox& block, float blockExtent, bool watertight)
{
    RoiInBlock result;
    // A block from 0.25 with extent 0.25 and a region from 0.3125 to 0.75 gives 0.25 to 1. A
    // region wholly to one side clamps both ends to the same value, an empty span. The single
    // extent divides all three axes and must not be zero.
    result.fractions.min = glm::clamp((roi.min - block.min) / blockExtent, 0.0f, 1.0f);
    result.fractions.max = glm::clamp((roi.max - block.min) / blockExtent, 0.0f, 1.0f);
    if (watertight)
        for (int axis = 0; axis < 3; ++axis)
        {
            // Both ends are inclusive, so a region face lying on the plane between two blocks is
            // flagged in both. Each face is tested along its own axis alone, whether or not the
            // region reaches the block on the other two.
            result.faces[axis] = block.min[axis] <= roi.min[axis] && roi.min[axis] <= block.max[axis];
            result.faces[3 + axis] = block.min[axis] <= roi.max[axis] && roi.max[axis] <= block.max[axis];
        }
    return result;
}

} // namespace MarchingCubes
