/*
 * Turns the bytes of a binary glTF file into a Description of meshes, nodes and root indices,
 * refusing whatever it does not support with an error text. Parse wraps ParseModel to turn
 * exceptions into errors. ParseModel first has CheckContainer walk the chunks, then lets tinygltf
 * decode them with file access blocked, and finally copies and checks the result. Mesh and node
 * order is kept throughout, so the file's own indices stay valid in the Description. The caller's
 * Description is assigned only at the very end, after every check has passed.
 */
#include "Render/Scene/QVModelFile.h"

#include <cstring>
#include <exception>
#include <limits>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tiny_gltf.h>

#include "Framework/QVJson.h"

namespace QV::ModelFile
{
namespace
{
// These values match what Word returns, with the first byte lowest: the "g" of "glTF" is the 0x67
// at the end.
constexpr uint32_t k_magic = 0x46546C67;     // "glTF"
constexpr uint32_t k_chunkJson = 0x4E4F534A; // "JSON"
constexpr uint32_t k_chunkBin = 0x004E4942;  // "BIN\0"
// Bounds the memory one primitive can ask for: 2^24 vertices of 8 floats are 2^27 floats. Elements
// allows three times this count, which leaves room for index lists.
constexpr size_t k_maxVertices = 1u << 24;
constexpr size_t k_maxDepth = 256;

// Assembles a little-endian value byte by byte, so it works at unaligned addresses and on any host
// byte order: 02 00 00 00 gives 2. The caller must make sure that four bytes are there.
uint32_t Word(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}


// Everything external is refused: a model is one file.
bool NoFileExists(const std::string&, void*)
{
    return false;
}
std::string NoExpand(const std::string& path, void*)
{
    return path;
}
bool NoRead(std::vector<unsigned char>*, std::string* error, const std::string& path, void*)
{
    if (error)
        *error = "external file \"" + path + "\" refused";
    return false;
}
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*)
{
    return false;
}
// Images are not used by the engine's models; they are skipped undecoded.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*)
{
    // True tells the loader that the image was handled, so a model containing images still loads,
    // just without their pixels.
    return true;
}

// Checks one accessor and gives the address and stride of its elements.
bool Elements(const tinygltf::Model& model, int index, int componentType, int type, size_t expectedCount,
              const uint8_t*& data, size_t& stride, size_t& count, std::string& error)
{
    // The chain from accessor to buffer view to buffer is followed one link at a time, each index
    // being checked before it is used. A negative componentType accepts any component type, and an
    // expectedCount of 0 accepts any count up to the limit.
    if (index < 0 || size_t(index) >= model.accessors.size())
    {
        error = "accessor index out of range";
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    if (accessor.sparse.isSparse)
    {
        error = "sparse accessors not supported";
        return false;
    }
    if (accessor.type != type || (componentType >= 0 && accessor.componentType != componentType))
    {
        error = "accessor of an unexpected type";
        return false;
    }
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
    {
        error = "accessor without a buffer view";
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
    {
        error = "buffer view index out of range";
        return false;
    }
    const std::vector<unsigned char>& buffer = model.buffers[size_t(view.buffer)].data;
    // Comparing with the remaining space avoids the sum of offset and length, which could wrap
    // around for huge values. The subtraction cannot underflow because the offset is tested first.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset)
    {
        error = "buffer view runs past its buffer";
        return false;
    }
    const int componentSize = tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType));
    const int components = tinygltf::GetNumComponentsInType(uint32_t(accessor.type));
    if (componentSize <= 0 || components <= 0)
    {
        error = "accessor of an unknown type";
        return false;
    }
    const size_t elementSize = size_t(componentSize) * size_t(components);
    // A stride of 0 means tightly packed elements, so the element size takes its place: 12 bytes
    // for a vector of three floats.
    stride = view.byteStride ? view.byteStride : elementSize;
    count = accessor.count;
    // A stride below the element size would make neighbouring elements overlap. The expected count
    // keeps normals and texture coordinates parallel to the positions.
    if (stride < elementSize || (expectedCount != 0 && count != expectedCount) || count > k_maxVertices * 3)
    {
        error = "accessor stride or count does not fit";
        return false;
    }
    if (accessor.byteOffset > view.byteLength)
    {
        error = "accessor starts past its buffer view";
        return false;
    }
    const size_t available = view.byteLength - accessor.byteOffset;
    // The last element needs only its own size, not a whole stride. With 44 bytes available,
    // elements of 12 and a stride of 32, (44 - 12) / 32 = 1, so two elements fit and a third is
    // refused. Dividing instead of multiplying also avoids overflow.
    if (count > 0 && (available < elementSize || (count - 1) > (available - elementSize) / stride))
    {
        error = "accessor runs past its buffer view";
        return false;
    }
    // The address points into the tinygltf model's own buffer, so it is valid only while that
    // model lives unchanged.
    data = buffer.data() + view.byteOffset + accessor.byteOffset;
    return true;
}

// Interleaves the separate glTF streams into 8 floats per vertex and widens the indices to 32
// bits. On failure the output may be partly filled, so the caller must discard it.
bool ReadPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& in, Primitive& out, std::string& error)
{
    // A mode of -1 means that none was given, and glTF then defaults to triangles.
    if (in.mode != -1 && in.mode != TINYGLTF_MODE_TRIANGLES)
    {
        error = "only triangle primitives are supported";
        return false;
    }
    auto position = in.attributes.find("POSITION");
    if (position == in.attributes.end())
    {
        error = "primitive without POSITION";
        return false;
    }
    const uint8_t* positions = nullptr;
    size_t positionStride = 0, count = 0;
    if (!Elements(model, position->second, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0, positions,
                  positionStride, count, error))
        return false;
    // Refusing zero vertices also matters for the calls below: they pass this count as the
    // expected one, where 0 would switch the comparison off.
    if (count == 0 || count > k_maxVertices)
    {
        error = "vertex count out of range";
        return false;
    }
    const uint8_t* normals = nullptr;
    const uint8_t* uvs = nullptr;
    size_t normalStride = 0, uvStride = 0, other = 0;
    auto normal = in.attributes.find("NORMAL");
    // A missing stream is fine and leaves its pointer null, but one that is present and malformed
    // refuses the whole primitive.
    if (normal != in.attributes.end() &&
        !Elements(model, normal->second, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, count, normals,
                  normalStride, other, error))
        return false;
    auto uv = in.attributes.find("TEXCOORD_0");
    if (uv != in.attributes.end() &&
        !Elements(model, uv->second, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, count, uvs, uvStride,
                  other, error))
        return false;

    // New elements start at zero, and the loop relies on it. Without normals only the third
    // component is set, giving (0, 0, 1), and without texture coordinates the pair stays (0, 0).
    out.vertices.resize(count * 8);
    for (size_t v = 0; v < count; ++v)
    {
        float* vertex = &out.vertices[v * 8];
        std::memcpy(vertex, positions + v * positionStride, 12);
        if (normals)
            std::memcpy(vertex + 3, normals + v * normalStride, 12);
        else
            vertex[5] = 1.0f;
        if (uvs)
            std::memcpy(vertex + 6, uvs + v * uvStride, 8);
    }

    if (in.indices < 0)
    {
        // Without an index list, each run of three vertices is a triangle, so the generated
        // indices just count up: 6 vertices give 0 to 5, two triangles.
        if (count % 3 != 0)
        {
            error = "vertex count is not a multiple of 3";
            return false;
        }
        out.indices.resize(count);
        for (size_t i = 0; i < count; ++i)
            out.indices[i] = uint32_t(i);
    }
    else
    {
        const uint8_t* indices = nullptr;
        size_t stride = 0, indexCount = 0;
        // Any component type is let through here because three are valid for indices; the test
        // after the call narrows it down.
        if (!Elements(model, in.indices, -1, TINYGLTF_TYPE_SCALAR, 0, indices, stride, indexCount, error))
            return false;
        const int type = model.accessors[size_t(in.indices)].componentType;
        if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        {
            error = "index type not supported";
            return false;
        }
        if (indexCount % 3 != 0)
        {
            error = "index count is not a multiple of 3";
            return false;
        }
        out.indices.resize(indexCount);
        for (size_t i = 0; i < indexCount; ++i)
        {
            const uint8_t* at = indices + i * stride;
            uint32_t value = 0;
            // Wider values are put together from bytes, lowest first: 0x34 0x12 gives 0x1234. This
            // also copes with elements that are not aligned.
            if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                value = at[0];
            else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
                value = uint32_t(at[0]) | uint32_t(at[1]) << 8;
            else
                value = Word(at);
            // Indices are relative to this primitive's own vertices, so the limit is its vertex
            // count and not a total over the mesh.
            if (value >= count)
            {
                error = "index " + std::to_string(value) + " names no vertex";
                return false;
            }
            out.indices[i] = value;
        }
    }
    // The material is carried over by name, not by index. An index outside the list is not an
    // error; the name is just left as it was.
    if (in.material >= 0 && size_t(in.material) < model.materials.size())
        out.material = model.materials[size_t(in.material)].name;
    return true;
}

bool ParseModel(const uint8_t* bytes, size_t size, Description& description, std::string& error)
{
    // The container is checked before the loader sees any of the bytes, so the loader only works
    // on a chunk layout that has already been walked to its end.
    if (!CheckContainer(bytes, size, error))
        return false;
    tinygltf::TinyGLTF loader;
    tinygltf::FsCallbacks callbacks{&NoFileExists, &NoExpand, &NoRead, &NoWrite, nullptr};
    // The callbacks must be installed before loading starts, because the loader resolves external
    // references while it parses.
    loader.SetFsCallbacks(callbacks);
    loader.SetImageLoader(&SkipImage, nullptr);
    tinygltf::Model model;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes, unsigned(size), ""))
    {
        if (error.empty())
            error = "not a readable glTF model";
        return false;
    }
    // Any URI leads to refusal, so only buffers without one, whose data comes from the file's
    // binary chunk, get past this point.
    for (const tinygltf::Buffer& buffer : model.buffers)
        if (!buffer.uri.empty())
        {
            error = "external buffers are refused";
            return false;
        }

    Description result;
    for (const tinygltf::Mesh& mesh : model.meshes)
    {
        Mesh out;
        for (const tinygltf::Primitive& primitive : mesh.primitives)
        {
            Primitive read;
            if (!ReadPrimitive(model, primitive, read, error))
                return false;
            out.primitives.push_back(std::move(read));
        }
        result.meshes.push_back(std::move(out));
    }
    const size_t nodeCount = model.nodes.size();
    // Holds the parent index of each node, or -1 for none. It is filled while the nodes are copied
    // and serves the tree, depth and root checks.
    std::vector<int> parents(nodeCount, -1);
    for (size_t n = 0; n < nodeCount; ++n)
    {
        const tinygltf::Node& node = model.nodes[n];
        Node out;
        out.name = node.name;
        out.local = NodeMatrix(node);
        // The size is cast to int so that -1, which stands for no mesh, compares as a small
        // number. Against an unsigned size it would become huge and be refused.
        if (node.mesh >= int(result.meshes.size()) || node.mesh < -1)
        {
            error = "node mesh index out of range";
            return false;
        }
        out.mesh = node.mesh;
        // If nodes 0 and 1 both list node 2, the first sets parents[2] to 0 and the second finds
        // it taken and fails. Listing a child twice under one node fails the same way.
        for (int child : node.children)
        {
            // A node with two parents, or its own ancestor, would make the tree a graph.
            if (child < 0 || size_t(child) >= nodeCount || parents[size_t(child)] != -1 || size_t(child) == n)
            {
                error = "node children do not form a tree";
                return false;
            }
            parents[size_t(child)] = int(n);
            out.children.push_back(child);
        }
        result.nodes.push_back(std::move(out));
    }
    // Cycles and depth: walking up from any node must end within k_maxDepth steps (the loader recurses).
    for (size_t n = 0; n < nodeCount; ++n)
    {
        // Single parents alone do not rule out a cycle: nodes 0 and 1 naming each other pass the
        // test above. Their walk never reaches -1, so the step limit ends it at step 257, while a
        // node with exactly 256 ancestors is still accepted.
        size_t steps = 0;
        for (int at = parents[n]; at != -1; at = parents[size_t(at)])
            if (++steps > k_maxDepth)
            {
                error = "node tree deeper than " + std::to_string(k_maxDepth) + " levels, or cyclic";
                return false;
            }
    }
    // Roots come from the default scene, or from scene 0 when none is set. If that scene does not
    // exist, every node without a parent becomes a root.
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (size_t(sceneIndex) < model.scenes.size())
    {
        for (int root : model.scenes[size_t(sceneIndex)].nodes)
        {
            // A scene may name only nodes without a parent. Otherwise a node would be reached
            // twice, once as a root and once through its parent.
            if (root < 0 || size_t(root) >= nodeCount || parents[size_t(root)] != -1)
            {
                error = "scene node index out of range";
                return false;
            }
            result.roots.push_back(root);
        }
    }
    else
        for (size_t n = 0; n < nodeCount; ++n)
            if (parents[n] == -1)
                result.roots.push_back(int(n));
    description = std::move(result);
    return true;
}
} // namespace

bool CheckContainer(const uint8_t* bytes, size_t size, std::string& error)
{
    // 20 bytes are the 12-byte file header plus one 8-byte chunk header, the least that makes the
    // fixed reads below possible.
    if (!bytes || size < 20)
    {
        error = "shorter than a GLB header";
        return false;
    }
    if (Word(bytes) != k_magic || Word(bytes + 4) != 2)
    {
        error = "not a version-2 GLB file";
        return false;
    }
    const uint32_t length = Word(bytes + 8);
    // The stated length may be shorter than the data; the walk then stops there and ignores the
    // bytes after it.
    if (length > size || length < 20)
    {
        error = "GLB length does not match the file";
        return false;
    }
    size_t offset = 12;
    bool first = true;
    while (offset < length)
    {
        if (length - offset < 8)
        {
            error = "truncated chunk header";
            return false;
        }
        const uint32_t chunkLength = Word(bytes + offset);
        const uint32_t chunkType = Word(bytes + offset + 4);
        // The room left is at least 8 here, so the subtraction cannot wrap. With a length of 48, a
        // first chunk at offset 12 may hold at most 28 bytes.
        if (chunkLength > length - offset - 8)
        {
            error = "chunk runs past the end";
            return false;
        }
        if (first && chunkType != k_chunkJson)
        {
            error = "first chunk is not JSON";
            return false;
        }
        // The depth is measured on the raw text before the loader parses it. Very deep nesting can
        // exhaust the stack of a recursive parser, and the exception handler in Parse could not
        // recover from that.
        if (first && JsonNestingDepth(std::string_view(reinterpret_cast<const char*>(bytes + offset + 8), chunkLength)) >
                         k_maxJsonDepth)
        {
            error = "JSON chunk nested deeper than " + std::to_string(k_maxJsonDepth) + " levels";
            return false;
        }
        if (!first && chunkType != k_chunkBin)
        {
            error = "unknown chunk";
            return false;
        }
        first = false;
        // Each round moves on by at least the 8 header bytes, so the loop ends even when chunks
        // are empty, and the check above keeps the offset from passing the length.
        offset += 8 + size_t(chunkLength);
    }
    if (first)
    {
        error = "no JSON chunk";
        return false;
    }
    return true;
}

bool Parse(const uint8_t* bytes, size_t size, Description& description, std::string& error)
{
    // The glTF library reports some damage (a JSON member of an unexpected kind, a number out of range) by
    // throwing: such a model is refused like any other.
    try
    {
        return ParseModel(bytes, size, description, error);
    }
    catch (const std::exception& problem)
    {
        // The loader's exceptions end here, so callers only have to look at the return value and
        // the error text. The description is still untouched, since ParseModel assigns it last.
        error = std::string("damaged glTF model: ") + problem.what();
        return false;
    }
}

// A full 16-value matrix takes precedence over separate translation, rotation and scale. Parts
// whose length does not fit are treated as absent, and a node with none of them gets the identity.
glm::mat4 NodeMatrix(const tinygltf::Node& node)
{
    if (node.matrix.size() == 16)
    {
        glm::mat4 m;
        // Both glTF and glm store matrices column by column, so the values are copied in order
        // without transposing.
        for (int i = 0; i < 16; ++i)
            glm::value_ptr(m)[i] = float(node.matrix[size_t(i)]);
        return m;
    }
    glm::mat4 m(1.0f);
    // The parts multiply as translation * rotation * scale, so a point is scaled first and moved
    // last. With a scale of 2 and a translation of 5 along x, x = 1 becomes 1 * 2 + 5 = 7; the
    // reverse order would give 12.
    if (node.translation.size() == 3)
        m[3] = glm::vec4(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]), 1.0f);
    // glTF stores a quaternion as x, y, z, w, whereas this glm constructor takes w first, hence
    // element 3 in front.
    if (node.rotation.size() == 4)
        m = m * glm::mat4_cast(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                         float(node.rotation[2])));
    if (node.scale.size() == 3)
        m = m * glm::mat4(glm::vec4(float(node.scale[0]), 0, 0, 0), glm::vec4(0, float(node.scale[1]), 0, 0),
                          glm::vec4(0, 0, float(node.scale[2]), 0), glm::vec4(0, 0, 0, 1));
    return m;
}
} // namespace QV::ModelFile
