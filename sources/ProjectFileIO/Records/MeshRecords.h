#pragma once

// The stored form of a surface mesh, shared by the store's mesh operations and the scene's meshes.
//
// Vertex words (32-bit each, `floatsPerVertex` per vertex):
//   0-2   position x, y, z
//   3     packed normal: signed bytes nx, ny, nz (floor(127 n) of the unit normal), then the material layer byte
//   4     packed colour r, g, b (only with colours: floatsPerVertex odd)
//   4-5 or 5-6  u, v (only with texture coordinates: floatsPerVertex > 5; after the colour word when there is one)
// Indices are 16-bit for at most 65,535 vertices, else 32-bit.
//
// MeshGeometryRecord: the vertex and index arrays as LZ4 blocks (high compression, level 9) with their sizes,
// floatsPerVertex, bytes per index and the bounding box. MeshMaterialRecord: the material image (layers in
// depth) as [compressed size, or -1 when stored raw][uncompressed size][bytes].
//
// Records come from files and stores that may be damaged: decoding checks every size against the record and
// sane limits, and every index against the vertex count, and refuses with a message instead of reading past
// an end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/type_precision.hpp>

#include "Framework/QVRecords.h"
#include "TsApi.h"

namespace ProjectIO
{

// The largest vertex or index array a record may declare (bytes).
inline constexpr int64_t k_maxMeshArrayBytes = int64_t(1) << 31;

// Mesh arrays in memory: interleaved vertex words and one of the two index arrays.
struct MeshArrays
{
    int32_t floatsPerVertex = 4;
    std::vector<float> vertices;
    std::vector<uint16_t> indices16;
    std::vector<uint32_t> indices32;

    size_t VertexCount() const { return floatsPerVertex > 0 ? vertices.size() / size_t(floatsPerVertex) : 0; }
    size_t IndexCount() const { return indices16.empty() ? indices32.size() : indices16.size(); }
};

// True when a mesh of `vertexCount` vertices stores 16-bit indices.
inline bool UsesShortIndices(size_t vertexCount)
{
    return vertexCount <= 65535;
}

// The packed normal word: floor(127 n) per component of the (already unit) normal and the layer byte.
TS_API float PackNormalWord(const glm::vec3& unitNormal, uint8_t layer);
// The three signed normal bytes and the layer byte of a word.
TS_API glm::ivec3 UnpackNormalBytes(float word);
TS_API uint8_t UnpackLayerByte(float word);
TS_API float PackColourWord(const glm::u8vec3& colour);
TS_API glm::u8vec3 UnpackColourWord(float word);

// The record of the arrays: LZ4 high-compression blocks, index width by the vertex count (the arrays' own
// width is converted when it differs).
TS_API MeshGeometryRecord EncodeMeshGeometry(const MeshArrays& arrays, const glm::vec3& boundsMin,
                                             const glm::vec3& boundsMax);
// The record of EncodeMeshGeometry made in two steps, so that a large mesh's index block is compressed while
// the caller still makes its vertex words: the indices (of `vertexCount` vertices of `floatsPerVertex` words)
// are given when it is made and must stay as they are until Finish, which is given the vertex words. The record
// is byte for byte the one EncodeMeshGeometry makes of the same arrays.
class TS_API MeshGeometryEncoder
{
public:
    MeshGeometryEncoder(const std::vector<uint16_t>& indices16, const std::vector<uint32_t>& indices32,
                        size_t vertexCount, int32_t floatsPerVertex);
    ~MeshGeometryEncoder();
    MeshGeometryEncoder(const MeshGeometryEncoder&) = delete;
    MeshGeometryEncoder& operator=(const MeshGeometryEncoder&) = delete;

    MeshGeometryRecord Finish(const std::vector<float>& vertices, const glm::vec3& boundsMin,
                              const glm::vec3& boundsMax);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The bytes of a mesh geometry file holding `record`: byte for byte DBAccessor::Encode(record), made with one
// copy of each block (the general encoding writes a block a byte at a time).
TS_API std::string EncodeMeshGeometryFile(const MeshGeometryRecord& record);
// The arrays of a record; false with `error` set when the record is damaged (sizes, blocks, indices).
TS_API bool DecodeMeshGeometry(const MeshGeometryRecord& record, MeshArrays& arrays, std::string& error);

// A material record of an image of `type` (a Raster data type), compressed when that makes it smaller.
TS_API MeshMaterialRecord EncodeMeshMaterial(int32_t type, const glm::ivec3& size, const std::vector<uint8_t>& bytes);
// The image bytes of a record; false with `error` set when the block is damaged.
TS_API bool DecodeMeshMaterial(const MeshMaterialRecord& record, std::vector<uint8_t>& bytes, std::string& error);

// "cell.obj" -> "cell.mtl", "cell" -> "cell.mtl".
TS_API std::string MaterialFileName(const std::string& meshName);

} // namespace ProjectIO
