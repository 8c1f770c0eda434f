/*
 * Turns mesh arrays and material images into records with LZ4-compressed blocks, and turns such
 * records back into arrays. Encoding geometry takes two steps: the encoder's constructor settles
 * the stored index width and, for large meshes, starts compressing the indices on worker threads,
 * then Finish adds the vertices and collects both blocks. Decoding runs the other way and treats
 * every declared size as a claim, checking it against limits and block lengths before allocating,
 * and checking the indices against the vertex count last.
 */
#include "ProjectFileIO/Records/MeshRecords.h"

#include "ProjectFileIO/Records/BlockPiecesHC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#include <lz4.h>
#include <lz4hc.h>

#include "Framework/QVRecordsSerialisation.h"

namespace ProjectIO
{

namespace
{

// Both the threaded and the single-call path use this level, so a mesh's blocks don't depend on
// which path made them. It lies within the levels BlockCompressionHC splits into pieces.
constexpr int k_meshCompressionLevel = 9;

// Returns an empty vector when LZ4 reports failure, since the result is cut to the bytes written.
std::vector<char> CompressMeshBlockHC(const void* bytes, size_t size)
{
    const int bound = LZ4_compressBound(int(size));
    std::vector<char> block(size_t(std::max(bound, 0)));
    const int written = LZ4_compress_HC(static_cast<const char*>(bytes), block.data(), int(size), int(block.size()),
                                        k_meshCompressionLevel);
    block.resize(size_t(std::max(written, 0)));
    return block;
}

// Decodes exactly `size` bytes; false when the block is damaged or decodes to another size.
bool DecompressMeshBlock(const std::vector<char>& block, void* out, size_t size)
{
    // An empty array is accepted without looking at its block, and `out` may then be null.
    if (size == 0)
        return true;
    if (block.empty() || block.size() > size_t(std::numeric_limits<int>::max()))
        return false;
    const int decoded =
        LZ4_decompress_safe(block.data(), static_cast<char*>(out), int(block.size()), int(size));
    // A negative result means malformed input, and a smaller one a block that ends early; both
    // count as damage.
    return decoded == int(size);
}

// Maps [-1, 1] to a signed byte, rounding down: 1 gives 127, 0.5 gives 63, -0.5 gives -64. The
// clamp catches components slightly out of range, such as 1.01, whose 128 would otherwise wrap to
// -128.
uint8_t NormalByte(float component)
{
    const int value = int(std::floor(127.0f * component));
    return uint8_t(int8_t(std::clamp(value, -128, 127)));
}

} // namespace

// The float only carries four bytes, x, y, z and layer in memory order. It must be copied as it is
// and never computed with, because its numeric value means nothing.
float PackNormalWord(const glm::vec3& unitNormal, uint8_t layer)
{
    const uint8_t bytes[4] = {NormalByte(unitNormal.x), NormalByte(unitNormal.y), NormalByte(unitNormal.z), layer};
    float word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Reads the bytes as signed and returns them unscaled, so a component of 1 comes back as 127.
glm::ivec3 UnpackNormalBytes(float word)
{
    int8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return glm::ivec3(bytes[0], bytes[1], bytes[2]);
}

uint8_t UnpackLayerByte(float word)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return bytes[3];
}

// The fourth byte is fixed at 255 and ignored when unpacking. On a little-endian machine a blue of
// 128 or more makes the word a NaN or an infinity, so words can't be compared as floats.
float PackColourWord(const glm::u8vec3& colour)
{
    const uint8_t bytes[4] = {colour.r, colour.g, colour.b, 255};
    float word;
    std::memcpy(&word, bytes, 4);
    return word;
}

glm::u8vec3 UnpackColourWord(float word)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return glm::u8vec3(bytes[0], bytes[1], bytes[2]);
}

// Small meshes are not worth a thread. Larger ones are compressed in pieces on every core the process may use,
// each block still byte for byte the one a single call makes of it (BlockPiecesHC.h): each block's high
// compression is most of the time a large mesh takes to store.
struct MeshGeometryEncoder::State
{
    int32_t floatsPerVertex = 4;
    int32_t bytesPerIndex = 2;
    size_t indexCount = 0;
    // Points into the caller's index array, or into `narrowed` or `widened` when the width had to
    // change. In the first case the caller's array must stay alive and unchanged until Finish
    // returns.
    BlockInput indices;
    std::vector<uint16_t> narrowed;
    std::vector<uint32_t> widened;
    // Declared last so that it is destroyed first: its destructor joins the workers, which may
    // still be reading `narrowed` or `widened`.
    std::unique_ptr<BlockCompressionHC> compression; // of the pieces, until Finish
};

// The vertex count decides the stored width, whichever array the indices arrive in. When both
// arrays are filled, `indices16` supplies the count.
MeshGeometryEncoder::MeshGeometryEncoder(const std::vector<uint16_t>& indices16, const std::vector<uint32_t>& indices32,
                                         size_t vertexCount, int32_t floatsPerVertex)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.floatsPerVertex = floatsPerVertex;
    state.indexCount = indices16.empty() ? indices32.size() : indices16.size();
    const bool narrow = UsesShortIndices(vertexCount);
    state.bytesPerIndex = narrow ? 2 : 4;
    // The arrays are compressed where they are when they already have the stored width.
    if (narrow && (!indices16.empty() || indices32.empty()))
        state.indices = {indices16.data(), indices16.size() * 2};
    else if (!narrow && (!indices32.empty() || indices16.empty()))
        state.indices = {indices32.data(), indices32.size() * 4};
    else if (narrow)
    {
        // Each index keeps only its low 16 bits, so the values must be below 65536; 70000 would
        // become 4464.
        state.narrowed.assign(indices32.begin(), indices32.end());
        state.indices = {state.narrowed.data(), state.narrowed.size() * 2};
    }
    else
    {
        state.widened.assign(indices16.begin(), indices16.end());
        state.indices = {state.widened.data(), state.widened.size() * 4};
    }
    // The threshold covers both arrays together: 40,000 vertices of 4 floats (640,000 bytes) with
    // 240,000 two-byte indices (480,000 bytes) pass 1,048,576 and take the threaded path.
    constexpr size_t k_parallelBytes = size_t(1) << 20;
    if (vertexCount * size_t(std::max(floatsPerVertex, 0)) * sizeof(float) + state.indices.size >= k_parallelBytes)
    {
        state.compression = std::make_unique<BlockCompressionHC>(k_meshCompressionLevel);
        // The indices go in first, so their block is the first that Finish gets back. Workers can
        // start on them while the caller is still building the vertices.
        state.compression->Add(state.indices);
    }
}

// Defaulted here, where State is a complete type that the unique_ptr can delete. Without a Finish,
// this waits for the pieces being made.
MeshGeometryEncoder::~MeshGeometryEncoder() = default;

// `vertices` must match the vertex count given to the constructor, from which the index width was
// chosen. The array is only read during this call.
MeshGeometryRecord MeshGeometryEncoder::Finish(const std::vector<float>& vertices, const glm::vec3& boundsMin,
                                               const glm::vec3& boundsMax)
{
    State& state = *m_state;
    MeshGeometryRecord record;
    record.floatsPerVertex = state.floatsPerVertex;
    record.uncompressedVertexSize = int32_t(vertices.size() * sizeof(float));
    record.bytesPerIndex = state.bytesPerIndex;
    record.uncompressedIndexSize = int32_t(state.indexCount * size_t(state.bytesPerIndex));
    if (state.compression)
    {
        state.compression->Add({vertices.data(), vertices.size() * sizeof(float)});
        // Waits for the workers; after this nothing reads the index or vertex arrays any more.
        std::vector<std::vector<char>> blocks = state.compression->Finish();
        state.compression.reset();
        record.indexBlock = std::move(blocks[0]);
        record.vertexBlock = std::move(blocks[1]);
    }
    else
    {
        record.vertexBlock = CompressMeshBlockHC(vertices.data(), vertices.size() * sizeof(float));
        record.indexBlock = CompressMeshBlockHC(state.indices.bytes, state.indices.size);
    }
    record.boundsMin = boundsMin;
    record.boundsMax = boundsMax;
    return record;
}

// The one-step form, for callers that already have all the arrays.
MeshGeometryRecord EncodeMeshGeometry(const MeshArrays& arrays, const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    MeshGeometryEncoder encoder(arrays.indices16, arrays.indices32, arrays.VertexCount(), arrays.floatsPerVertex);
    return encoder.Finish(arrays.vertices, boundsMin, boundsMax);
}

std::string EncodeMeshGeometryFile(const MeshGeometryRecord& record)
{
    // The fields in the serialisation's order: a block as its int32_t byte count and its bytes, the counts,
    // sizes and box corners as their bytes.
    const auto fields = QVSerialisation::Fields(record);
    // Must count exactly what `append` writes for each kind of field, since the sum sizes the
    // buffer.
    const auto bytesOf = [](const auto& field) -> size_t {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, std::vector<char>>)
            return 4 + field.size();
        else
        {
            // A field of a new type stops the build here instead of being written as raw memory.
            static_assert(std::is_same_v<Field, int32_t> || std::is_same_v<Field, glm::vec3>,
                          "a field whose encoding is not its bytes");
            static_assert(sizeof(glm::vec3) == 12, "a box corner is three floats");
            return sizeof(Field);
        }
    };
    std::string bytes;
    bytes.reserve(std::apply([&](const auto&... field) { return (bytesOf(field) + ...); }, fields));
    const auto append = [&bytes](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, std::vector<char>>)
        {
            const int32_t count = QVSerialisation::Detail::CountOf(field.size());
            bytes.append(reinterpret_cast<const char*>(&count), 4);
            bytes.append(field.data(), field.size());
        }
        else
            bytes.append(reinterpret_cast<const char*>(&field), sizeof(Field));
    };
    // The comma fold runs left to right, which keeps the fields in the serialisation's order.
    std::apply([&](const auto&... field) { (append(field), ...); }, fields);
    return bytes;
}

// On failure `arrays` is left empty and `error` says why; on success `error` is not touched.
bool DecodeMeshGeometry(const MeshGeometryRecord& record, MeshArrays& arrays, std::string& error)
{
    arrays = MeshArrays();
    const int32_t k = record.floatsPerVertex;
    if (k < 4 || k > 7)
    {
        error = "the mesh has " + std::to_string(k) + " words per vertex (4 to 7 are known)";
        return false;
    }
    // The size must be whole vertices, for instance a multiple of 20 bytes at 5 words each. The
    // earlier check on `k` keeps the divisor from being zero.
    if (record.uncompressedVertexSize < 0 || record.uncompressedVertexSize % (4 * k) != 0 ||
        record.uncompressedVertexSize > k_maxMeshArrayBytes)
    {
        error = "the mesh declares a vertex array of " + std::to_string(record.uncompressedVertexSize) + " bytes";
        return false;
    }
    // The width is tested first, so the remainder below never divides by zero.
    if ((record.bytesPerIndex != 2 && record.bytesPerIndex != 4) || record.uncompressedIndexSize < 0 ||
        record.uncompressedIndexSize % record.bytesPerIndex != 0 ||
        record.uncompressedIndexSize > k_maxMeshArrayBytes)
    {
        error = "the mesh declares an index array of " + std::to_string(record.uncompressedIndexSize) + " bytes at " +
                std::to_string(record.bytesPerIndex) + " bytes per index";
        return false;
    }
    // LZ4 expands at most 255 times: a block far smaller than what it claims to hold is damaged.
    if (int64_t(record.vertexBlock.size()) * 256 + 64 < record.uncompressedVertexSize ||
        int64_t(record.indexBlock.size()) * 256 + 64 < record.uncompressedIndexSize)
    {
        // A 10-byte block, for example, may claim at most 10 * 256 + 64 = 2624 bytes. The sums are
        // 64-bit so that large blocks don't overflow.
        error = "the mesh's compressed arrays are too short for the sizes it declares";
        return false;
    }

    arrays.floatsPerVertex = k;
    arrays.vertices.resize(size_t(record.uncompressedVertexSize) / 4);
    if (!DecompressMeshBlock(record.vertexBlock, arrays.vertices.data(), size_t(record.uncompressedVertexSize)))
    {
        arrays = MeshArrays();
        error = "the mesh's vertex block is damaged";
        return false;
    }
    const size_t vertexCount = arrays.VertexCount();
    const size_t indexCount = size_t(record.uncompressedIndexSize) / size_t(record.bytesPerIndex);
    bool decoded = false;
    uint32_t largest = 0;
    if (record.bytesPerIndex == 2)
    {
        arrays.indices16.resize(indexCount);
        // The result is examined only after the scan for the largest index; resize has zeroed the
        // array, so the scan reads defined values even after a failed decode.
        decoded = DecompressMeshBlock(record.indexBlock, arrays.indices16.data(), size_t(record.uncompressedIndexSize));
        for (uint16_t i : arrays.indices16)
            largest = std::max<uint32_t>(largest, i);
    }
    else
    {
        arrays.indices32.resize(indexCount);
        decoded = DecompressMeshBlock(record.indexBlock, arrays.indices32.data(), size_t(record.uncompressedIndexSize));
        for (uint32_t i : arrays.indices32)
            largest = std::max(largest, i);
    }
    if (!decoded)
    {
        arrays = MeshArrays();
        error = "the mesh's index block is damaged";
        return false;
    }
    // With 3 vertices the indices 0 to 2 pass. A mesh without indices skips the test, so one with
    // no vertices either is valid.
    if (indexCount > 0 && largest >= vertexCount)
    {
        arrays = MeshArrays();
        error = "the mesh has an index (" + std::to_string(largest) + ") beyond its " + std::to_string(vertexCount) +
                " vertices";
        return false;
    }
    return true;
}

// The image block is an int32_t compressed size (-1 for raw), an int32_t raw size, then the
// payload.
MeshMaterialRecord EncodeMeshMaterial(int32_t type, const glm::ivec3& size, const std::vector<uint8_t>& bytes)
{
    MeshMaterialRecord record;
    record.type = type;
    record.width = size.x;
    record.height = size.y;
    record.depth = size.z;
    const int32_t u = int32_t(bytes.size());
    const int bound = LZ4_compressBound(u);
    std::vector<char> packed(size_t(std::max(bound, 0)));
    const int c = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()), packed.data(), u, int(packed.size()));
    // Compression is kept only when it shrinks the data: 100 bytes that don't shrink are stored
    // raw, as -1, 100 and the bytes, 108 in all.
    const bool compressed = c > 0 && c < u;
    const int32_t stored = compressed ? c : -1;
    record.imageBlock.resize(8 + size_t(compressed ? c : u));
    std::memcpy(record.imageBlock.data(), &stored, 4);
    std::memcpy(record.imageBlock.data() + 4, &u, 4);
    if (compressed)
        std::memcpy(record.imageBlock.data() + 8, packed.data(), size_t(c));
    else if (u > 0)
        std::memcpy(record.imageBlock.data() + 8, bytes.data(), size_t(u));
    return record;
}

bool DecodeMeshMaterial(const MeshMaterialRecord& record, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (record.imageBlock.size() < 8)
    {
        error = "the material image block is too short";
        return false;
    }
    int32_t c = 0, u = 0;
    std::memcpy(&c, record.imageBlock.data(), 4);
    std::memcpy(&u, record.imageBlock.data() + 4, 4);
    // The payload must match the stored size exactly, so both truncated blocks and trailing bytes
    // are refused. With a compressed size of 20, the raw size may be at most 5184.
    const size_t payload = record.imageBlock.size() - 8;
    // A compressed block decodes to at most about 255 times its size: a larger claim is damage, refused before
    // anything is allocated for it.
    if (u < 0 || u > k_maxMeshArrayBytes ||
        (c == -1 ? size_t(u) != payload : (c <= 0 || size_t(c) != payload || int64_t(u) > int64_t(c) * 256 + 64)))
    {
        error = "the material image block declares sizes that do not match it";
        return false;
    }
    bytes.resize(size_t(u));
    if (c == -1)
    {
        if (u > 0)
            std::memcpy(bytes.data(), record.imageBlock.data() + 8, size_t(u));
        return true;
    }
    const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(record.imageBlock.data() + 8),
                                            reinterpret_cast<char*>(bytes.data()), c, u);
    if (decoded != u)
    {
        bytes.clear();
        error = "the material image block is damaged";
        return false;
    }
    return true;
}

// Replaces what follows the last dot, or appends when there is none: "a.1.bin" gives "a.1.mtl" and
// "part" gives "part.mtl". Names differing only in extension share one material file name.
std::string MaterialFileName(const std::string& meshName)
{
    const size_t dot = meshName.rfind('.');
    return (dot == std::string::npos ? meshName : meshName.substr(0, dot)) + ".mtl";
}

} // namespace ProjectIO
