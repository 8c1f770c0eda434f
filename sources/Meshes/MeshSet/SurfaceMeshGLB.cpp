// Binary glTF files brought into a project, and the material images of imported meshes combined into one
// layered material texture.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <boost/filesystem.hpp>
#include <tiny_gltf.h>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/Raster.h"
#include "Volumes/IReader.h"
#include "Import/Readers/JPEG/JPEGReader.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Render/Scene/QVModelFile.h"

namespace fs = boost::filesystem;

namespace
{

// The largest glTF file read, and the most vertices or indices of one import (the stored form's limit).
constexpr uintmax_t k_glbMaxFileBytes = uintmax_t(2) << 30;
// 2^28 is 268,435,456, so a total within it fits the signed 32-bit vertex count and the 32-bit
// indices that LoadGLB writes.
constexpr size_t k_glbMaxElements = size_t(1) << 28;
// The largest material image side and layer count.
constexpr int k_materialMaxSide = 16384;
constexpr size_t k_materialMaxLayers = 255;

// The elements of one accessor, checked against its buffer view and buffer.
struct GlbElements
{
    // Borrowed from a buffer inside the tinygltf model, so the model must stay alive and unchanged
    // while this is read. It stays null for a part drawn without an index accessor.
    const uint8_t* data = nullptr;
    // Bytes from the start of one element to the start of the next; larger than the element itself
    // when attributes are interleaved.
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;

    // Component `c` of element `i` as a float (normalised integers scaled to 0..1).
    float Get(size_t i, int c) const
    {
        // Neither `i` nor `c` is checked here: callers keep `i` below `count` and `c` below
        // `components`, which GlbAccessor has matched to the buffer.
        const uint8_t* at = data + i * stride;
        switch (componentType)
        {
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
        {
            float v;
            // Copied bytewise because a file's offsets and strides need not leave the value
            // aligned for a float.
            std::memcpy(&v, at + 4 * c, 4);
            return v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? float(at[c]) / 255.0f : float(at[c]);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        {
            uint16_t v;
            std::memcpy(&v, at + 2 * c, 2);
            return normalized ? float(v) / 65535.0f : float(v);
        }
        // Signed and 32-bit integer components read as zero instead of failing, so a caller that
        // must have real values checks the component type first.
        default:
            return 0.0f;
        }
    }
    // Reads one index widened to 32 bits. A type that is neither byte nor short is taken as four
    // bytes wide, so LoadGLB admits just the three unsigned index types before calling this.
    uint32_t Index(size_t i) const
    {
        const uint8_t* at = data + i * stride;
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
            return at[0];
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        {
            uint16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
};

// Follows accessor, buffer view and buffer in turn, checking each link before using it. `out` is
// written only after the last check, so a false return leaves it as it was.
bool GlbAccessor(const tinygltf::Model& model, int index, GlbElements& out)
{
    if (index < 0 || size_t(index) >= model.accessors.size())
        return false;
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    // A sparse accessor replaces some of its elements from a second list, which a plain pointer
    // and stride cannot express.
    if (accessor.sparse.isSparse || accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
        return false;
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return false;
    const std::vector<unsigned char>& buffer = model.buffers[size_t(view.buffer)].data;
    // Offset first, then length against what remains: the subtraction cannot wrap, whereas adding
    // the two file values could.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset)
        return false;
    const int componentSize = tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType));
    const int components = tinygltf::GetNumComponentsInType(uint32_t(accessor.type));
    // tinygltf answers -1 for a type it does not know, and that would turn into a huge size in the
    // unsigned casts below.
    if (componentSize <= 0 || components <= 0)
        return false;
    const size_t elementSize = size_t(componentSize) * size_t(components);
    // A stride of zero means tightly packed elements: three floats then follow each other every 12
    // bytes.
    const size_t stride = view.byteStride ? view.byteStride : elementSize;
    if (stride < elementSize || accessor.count > k_glbMaxElements || accessor.byteOffset > view.byteLength)
        return false;
    const size_t available = view.byteLength - accessor.byteOffset;
    // The last element needs its own size, not a full stride. With 100 bytes available, 12-byte
    // elements and a stride of 16, (100 - 12) / 16 = 5, so six elements pass: 5 x 16 + 12 = 92.
    // Dividing instead of multiplying keeps a large count from overflowing.
    if (accessor.count > 0 && (available < elementSize || (accessor.count - 1) > (available - elementSize) / stride))
        return false;
    out.data = buffer.data() + view.byteOffset + accessor.byteOffset;
    out.stride = stride;
    out.count = accessor.count;
    out.componentType = accessor.componentType;
    out.components = components;
    out.normalized = accessor.normalized;
    return true;
}

// A decoded glTF image as a one-layer raster (rows padded as rasters keep them); empty when it cannot be.
// How deep the JSON chunk of a binary glTF file nests, 0 when the file has none to read. The glTF library reads
// nested values (extensions, extras) by recursion: a chunk of a few tens of kilobytes of "[" would take it past
// the stack, so the chunk is measured before the library sees it.
size_t GlbJsonChunkDepth(const fs::path& path, uintmax_t fileSize)
{
    std::ifstream file(path.string(), std::ios::binary);
    // Twelve bytes of file header (magic, version, total length), then the first chunk's length at
    // byte 12 and its type at byte 16.
    unsigned char header[20];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return 0;
    // Builds a little-endian word byte by byte, so the result does not depend on the machine's
    // byte order.
    const auto word = [&header](size_t at) {
        return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
               uint32_t(header[at + 3]) << 24;
    };
    const uint32_t length = word(12);
    // The length is checked before the string is allocated: a 100-byte file can claim at most 80
    // bytes of JSON. The 20 header bytes were just read, so the subtraction does not wrap.
    if (word(16) != 0x4E4F534A || length > fileSize - sizeof header) // "JSON"
        return 0;
    std::string chunk(length, '\0');
    if (!file.read(chunk.data(), std::streamsize(length)))
        return 0;
    return QV::JsonNestingDepth(chunk);
}

// An empty raster is the failure value here, and callers recognise it by GetDataSize() being 0.
// The side limits and the component and bit checks come first because the table lookup and the row
// size depend on them.
Raster GlbImageRaster(const tinygltf::Image& image)
{
    if (image.width <= 0 || image.height <= 0 || image.width > k_materialMaxSide || image.height > k_materialMaxSide ||
        image.component <= 0 || image.component > 4 || (image.bits != 8 && image.bits != 16))
        return {};
    static const Raster::DataType eight[] = {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8};
    static const Raster::DataType sixteen[] = {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16};
    // The component count picks the entry: three components of 8 bits give eight[2], which is
    // RGB8.
    const Raster::DataType type = (image.bits == 8 ? eight : sixteen)[image.component - 1];
    // Bytes in one tightly packed source row: 5 pixels of 3 components at 16 bits make 5 x 3 x 2 =
    // 30.
    const size_t row = size_t(image.width) * size_t(image.component) * size_t(image.bits / 8);
    // The row copies below read height x row bytes, so a shorter pixel array is turned away before
    // them.
    if (image.image.size() < row * size_t(image.height))
        return {};
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(image.width, image.height, 1));
    // Copied row by row because the source rows are packed while the raster's rows may carry
    // padding; one large copy would shift the rows after the first.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), image.image.data() + size_t(y) * row, row);
    return raster;
}

// A material image file decoded whole (PNG or JPEG by the caller's choice).
Raster MaterialImageRead(IReader& reader)
{
    // The size is tested before ReadBlock, so an oversized picture is turned away before its
    // pixels are requested. The result is then an empty raster, as in GlbImageRaster.
    const glm::tvec3<int> size = reader.GetSize();
    if (size.x <= 0 || size.y <= 0 || size.x > k_materialMaxSide || size.y > k_materialMaxSide)
        return {};
    return reader.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(size.x, size.y, 1), 0);
}

// True when the JSON chunk of the binary glTF file at `path` holds `text` (a name, quotes included).
bool GlbJsonMentions(const fs::path& path, const std::string& text)
{
    // The error is collected here and tested together with the read below, before the size takes
    // part in the length comparison.
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    std::ifstream in(path.string(), std::ios::binary);
    uint32_t header[5] = {};
    // The chunk's length is the file's word: it must fit the file before anything is allocated for it.
    if (sizeError || !in.read(reinterpret_cast<char*>(header), sizeof(header)) || header[4] != 0x4E4F534A ||
        header[3] > fileSize - sizeof(header))
        return false;
    std::string json(header[3], '\0');
    in.read(json.data(), std::streamsize(json.size()));
    // After a short read the string is cut to the bytes that arrived, so the search does not run
    // over the zero filling.
    json.resize(size_t(in.gcount()));
    return json.find(text) != std::string::npos;
}

} // namespace

// Works in stages: load the file, list the placed primitives, check them into parts, merge the
// parts into single arrays, store the mesh, then build the material. The refusals come before
// StoreImport, so a refused file stores nothing; a failure in the material stage leaves the mesh
// stored and adds a note.
SurfaceMesh::ImportOutcome SurfaceMesh::LoadGLB(const fs::path& path, ProjectIO::DBAccessor& db,
                                                const fs::path& meshFolder)
{
    ImportOutcome outcome;
    // Logs the reason, adds it to the notes and hands back a copy of the outcome, so a caller can
    // write `return refuse(...)`.
    const auto refuse = [&](const std::string& reason) {
        TS_PRINT_LOCATED(1, "Failed reading GLB file: %s ; %s\n", m_name.c_str(), reason.c_str());
        outcome.notes.push_back(reason);
        return outcome;
    };
    // Cleared before the first check, so a refused import does not keep the counts of an earlier
    // mesh.
    m_vertexCount = 0;
    m_indexCount = 0;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    if (sizeError || fileSize > k_glbMaxFileBytes)
        return refuse(sizeError ? sizeError.message() : "the file is larger than 2 GiB");
    // Must run before the loader is called, since the loader is what recurses. A depth of 0
    // passes, and a malformed file is then left to the loader to report.
    if (GlbJsonChunkDepth(path, fileSize) > QV::k_maxJsonDepth)
        return refuse("its JSON is nested deeper than " + std::to_string(QV::k_maxJsonDepth) + " levels");
    tinygltf::TinyGLTF loader;
    // Images keep their own channel count (the material's pixel format follows it).
    loader.SetPreserveImageChannels(true);
    tinygltf::Model model;
    std::string error, warning;
    bool loaded = false;
    try
    {
        // Only the version section is demanded, so files without scenes or nodes load too; both
        // cases are handled below.
        loaded = loader.LoadBinaryFromFile(&model, &error, &warning, path.string(), tinygltf::REQUIRE_VERSION);
    }
    catch (const std::exception& exception)
    {
        // `loaded` is still false after an exception, so the failure takes the same path as an
        // ordinary load error.
        error = exception.what();
    }
    if (!warning.empty())
        Print(1, "Warn: %s\n", warning.c_str());
    if (!loaded)
    {
        // The library refuses a whole file whose indexed meshes are compressed (their accessors have no data of
        // their own); the user is told which extension it needs rather than the library's account of it.
        if (GlbJsonMentions(path, "\"KHR_draco_mesh_compression\""))
            return refuse("meshes compressed with KHR_draco_mesh_compression are not read");
        return refuse(error.empty() ? "unreadable" : error);
    }

    // First pass: every primitive of every mesh a node of the scene places, with the node's transform (its
    // own after its parents'). A file without nodes places each mesh once, untransformed.
    struct Part
    {
        // These views point into `model`, so copying a Part is cheap and copies no vertex data.
        GlbElements indices, positions, uvs, colours;
        bool hasUV = false, hasColour = false;
        // No index accessor: the vertices in order, three to a triangle.
        bool sequential = false;
        // Stays -1 without a usable base colour texture. It is written to the material indices
        // only when all parts are textured.
        int textureIndex = -1;
        glm::mat4 transform{1.0f};
    };
    // Pointers into model.meshes, which is not changed after loading. A mesh used by two nodes is
    // listed twice, each time with that node's transform, and its vertices are then duplicated.
    std::vector<std::pair<const tinygltf::Primitive*, glm::mat4>> placed;
    // A node without a mesh carries -1 and adds nothing here, while its children are still walked.
    auto placeMesh = [&](int meshIndex, const glm::mat4& transform) {
        if (meshIndex < 0 || size_t(meshIndex) >= model.meshes.size())
            return;
        for (const tinygltf::Primitive& primitive : model.meshes[size_t(meshIndex)].primitives)
            placed.emplace_back(&primitive, transform);
    };
    if (model.nodes.empty())
    {
        for (size_t m = 0; m < model.meshes.size(); ++m)
            placeMesh(int(m), glm::mat4(1.0f));
    }
    else
    {
        std::vector<int> roots;
        // tinygltf leaves defaultScene at -1 when the file names none; the first scene is taken
        // then.
        const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
        if (size_t(sceneIndex) < model.scenes.size())
            roots = model.scenes[size_t(sceneIndex)].nodes;
        else
        {
            // No scene: the nodes that are nobody's child.
            std::vector<bool> isChild(model.nodes.size(), false);
            for (const tinygltf::Node& node : model.nodes)
                for (int child : node.children)
                    if (child >= 0 && size_t(child) < isChild.size())
                        isChild[size_t(child)] = true;
            for (size_t n = 0; n < model.nodes.size(); ++n)
                if (!isChild[n])
                    roots.push_back(int(n));
        }
        // Each node at most once: a damaged file's cycles and shared children end there.
        std::vector<bool> visited(model.nodes.size(), false);
        // An explicit stack instead of recursion, so a very long chain of nodes cannot exhaust the
        // call stack. Roots and children are pushed in reverse to come off in file order: for
        // children 4 and 7, 7 is pushed first and 4 is handled first.
        std::vector<std::pair<int, glm::mat4>> stack;
        for (auto root = roots.rbegin(); root != roots.rend(); ++root)
            stack.emplace_back(*root, glm::mat4(1.0f));
        while (!stack.empty())
        {
            // Taken by value, because the next line destroys the stack entry.
            const auto [index, parent] = stack.back();
            stack.pop_back();
            if (index < 0 || size_t(index) >= model.nodes.size() || visited[size_t(index)])
                continue;
            visited[size_t(index)] = true;
            const tinygltf::Node& node = model.nodes[size_t(index)];
            // The node's own matrix stands on the right and so acts first on a point; the parents'
            // transforms follow.
            const glm::mat4 world = parent * QV::ModelFile::NodeMatrix(node);
            placeMesh(node.mesh, world);
            for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
                stack.emplace_back(*child, world);
        }
    }

    std::vector<Part> parts;
    size_t indexTotal = 0, vertexTotal = 0, colourTotal = 0, texturedMeshes = 0;
    // Primitives left out by what they are (the rest of the file is read), counted per kind for the user.
    std::vector<std::pair<std::string, size_t>> leftOut;
    const auto leaveOut = [&](const std::string& kind) {
        const auto found = std::find_if(leftOut.begin(), leftOut.end(), [&](const auto& k) { return k.first == kind; });
        if (found == leftOut.end())
            leftOut.emplace_back(kind, 1);
        else
            ++found->second;
    };
    // An accessor number out of range counts as not sparse. It then goes on to GlbAccessor, which
    // rejects it.
    const auto isSparse = [&](int accessor) {
        return accessor >= 0 && size_t(accessor) < model.accessors.size() && model.accessors[size_t(accessor)].sparse.isSparse;
    };
    // Primitives of an unsupported kind are left out and the rest continues, whereas positions or
    // indices that fail their checks refuse the whole file. Texture coordinates and colours that
    // fail theirs are dropped without a note.
    for (const auto& [primitivePointer, transform] : placed)
    {
        const tinygltf::Primitive& primitive = *primitivePointer;
        static const char* const modeNames[] = {"POINTS", "LINES", "LINE_LOOP", "LINE_STRIP",
                                                "TRIANGLES", "TRIANGLE_STRIP", "TRIANGLE_FAN"};
        // Tested before the accessors, because those of a compressed primitive may have no buffer
        // data and would otherwise refuse the whole file.
        if (primitive.extensions.count("KHR_draco_mesh_compression"))
        {
            leaveOut("compressed with KHR_draco_mesh_compression");
            continue;
        }
        // A mode of -1 means none was given, and glTF's default is triangles.
        if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES)
        {
            leaveOut(std::string("of mode ") +
                     (primitive.mode >= 0 && primitive.mode < 7 ? modeNames[primitive.mode] : std::to_string(primitive.mode)));
            continue;
        }
        const auto position = primitive.attributes.find("POSITION");
        if (isSparse(primitive.indices) || (position != primitive.attributes.end() && isSparse(position->second)))
        {
            leaveOut("with a sparse accessor");
            continue;
        }
        Part part;
        part.transform = transform;
        if (position == primitive.attributes.end() || !GlbAccessor(model, position->second, part.positions) ||
            part.positions.components != 3 || part.positions.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
            return refuse("a position accessor does not fit its buffer");
        if (primitive.indices < 0)
        {
            // Drawn as arrays: every three vertices in order are a triangle.
            part.sequential = true;
            // Only the count is set, so the totals and the merging loop work as for an indexed
            // part. The data pointer stays null, which is why that loop tests `sequential` before
            // calling Index.
            part.indices.count = part.positions.count;
        }
        else if (!GlbAccessor(model, primitive.indices, part.indices) || part.indices.components != 1 ||
                 (part.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                  part.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                  part.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
            return refuse("an index accessor does not fit its buffer");
        const auto uv = primitive.attributes.find("TEXCOORD_0");
        // The count must equal that of the positions, since the merge reads one pair for each
        // vertex without a further check.
        part.hasUV = uv != primitive.attributes.end() && !isSparse(uv->second) && GlbAccessor(model, uv->second, part.uvs) &&
                     part.uvs.components == 2 && part.uvs.count == part.positions.count;
        const auto colour = primitive.attributes.find("COLOR_0");
        // Three-component colours are taken; with four components the part counts as uncoloured.
        part.hasColour = colour != primitive.attributes.end() && !isSparse(colour->second) &&
                         GlbAccessor(model, colour->second, part.colours) && part.colours.components == 3 &&
                         part.colours.count == part.positions.count;
        if (part.hasColour)
            colourTotal += part.colours.count;
        if (primitive.material >= 0 && size_t(primitive.material) < model.materials.size())
        {
            const int texture = model.materials[size_t(primitive.material)].pbrMetallicRoughness.baseColorTexture.index;
            if (texture >= 0 && size_t(texture) < model.textures.size())
            {
                part.textureIndex = texture;
                ++texturedMeshes;
            }
        }
        indexTotal += part.indices.count;
        vertexTotal += part.positions.count;
        parts.push_back(part);
    }
    for (const auto& [kind, count] : leftOut)
    {
        const std::string note = count == 1 ? "a primitive " + kind + " is not read"
                                             : std::to_string(count) + " primitives " + kind + " are not read";
        Print(1, "%s: %s\n", m_name.c_str(), note.c_str());
        outcome.notes.push_back(note);
    }
    // Notes about left-out primitives already explain an empty result, so the general note is
    // added only when there are none.
    if (indexTotal < 3 || vertexTotal == 0 || parts.empty())
    {
        if (outcome.notes.empty())
            outcome.notes.push_back("the file holds no triangle");
        return outcome;
    }
    // Each accessor was held to this limit on its own; here it is applied to the sums, before the
    // arrays are allocated and the vertex numbers are narrowed to 32 bits.
    if (vertexTotal > k_glbMaxElements || indexTotal > k_glbMaxElements)
        return refuse("the file holds more than 2^28 vertices or indices");

    // Colour is all or nothing: with parts of 100 and 50 vertices where only the first has
    // colours, 100 differs from 150 and the mesh has none.
    m_hasColor = colourTotal == vertexTotal;
    const bool allTextured = texturedMeshes == parts.size();
    m_hasTexture = !model.textures.empty();
    // One part without coordinates switches texturing off for the whole mesh. The loop below
    // relies on this, as it reads part.uvs without asking hasUV.
    if (m_hasTexture && !std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.hasUV; }))
    {
        TS_PRINT_LOCATED(1, "A texture image is missing in %s\n", path.string().c_str());
        m_hasTexture = false;
    }
    std::vector<float> positions;
    positions.reserve(vertexTotal * 3);
    // Starts as white, which is what is passed on when the mesh has no colours.
    std::vector<uint8_t> colours(vertexTotal * 3, 255);
    std::vector<glm::vec2> uvs(m_hasTexture ? vertexTotal : 0, glm::vec2(0.0f));
    // Left empty unless all parts are textured; the emptiness is the test used in the index loop.
    std::vector<uint8_t> materialIndices(m_hasTexture && allTextured ? vertexTotal : 0, 0);
    std::vector<uint32_t> indices;
    indices.reserve(indexTotal - indexTotal % 3);

    // Number of the current part's first vertex in the merged arrays. It grows by the part's full
    // vertex count, so vertices that no triangle uses are kept too.
    size_t base = 0;
    for (const Part& part : parts)
    {
        const size_t count = part.positions.count;
        // Leftover indices are dropped per part: 8 become 6. Carried over, they would join with
        // the next part's vertices and shift all its triangles.
        const size_t whole = part.indices.count - part.indices.count % 3;
        for (size_t i = 0; i < whole; ++i)
        {
            const uint32_t index = part.sequential ? uint32_t(i) : part.indices.Index(i);
            // Compared with this part's own count before `base` is added; otherwise a bad index
            // could land in another part's vertices or past the end of materialIndices.
            if (index >= count)
                return refuse("an index names no vertex");
            indices.push_back(uint32_t(base + index));
            if (!materialIndices.empty())
                materialIndices[base + index] = uint8_t(part.textureIndex & 0xFF);
        }
        // The transform is applied to the stored positions. The fourth component of 1 lets the
        // translation take effect.
        for (size_t v = 0; v < count; ++v)
        {
            const glm::vec4 p =
                part.transform * glm::vec4(part.positions.Get(v, 0), part.positions.Get(v, 1), part.positions.Get(v, 2), 1.0f);
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        // The vertical coordinate is flipped, since glTF counts it from the top of the image: 0.25
        // is stored as 0.75.
        if (m_hasTexture)
            for (size_t v = 0; v < count; ++v)
                uvs[base + v] = glm::vec2(part.uvs.Get(v, 0), 1.0f - part.uvs.Get(v, 1));
        if (m_hasColor)
            for (size_t v = 0; v < count; ++v)
                for (int c = 0; c < 3; ++c)
                {
                    // Bytes as they are; floats as 255 x value; normalised 16-bit values scaled to bytes.
                    const int type = part.colours.componentType;
                    // Remains 0 for a component type not handled below, which gives black.
                    float value = 0.0f;
                    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                        value = float(part.colours.data[v * part.colours.stride + size_t(c)]);
                    else if (type == TINYGLTF_COMPONENT_TYPE_FLOAT)
                        value = 255.0f * part.colours.Get(v, c);
                    else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT && part.colours.normalized)
                        value = 255.0f * part.colours.Get(v, c);
                    // The cast drops the fraction: 0.5 as a float gives 127.5 and is stored as
                    // 127. Infinities and NaN become 0, because converting NaN to an integer is
                    // undefined and clamp would let it through.
                    colours[(base + v) * 3 + size_t(c)] =
                        std::isfinite(value) ? uint8_t(std::clamp(value, 0.0f, 255.0f)) : uint8_t(0);
                }
        base += count;
    }

    m_vertexCount = int32_t(vertexTotal);
    // Each index is below vertexTotal, so the vertex count alone can decide between the two
    // widths.
    if (ProjectIO::UsesShortIndices(vertexTotal))
        SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        SetIndices32(std::move(indices));
    // The index buffer set just above has to last through this call, so the buffers are released
    // after it.
    StoreImport(outcome, db, meshFolder, positions, colours, uvs, materialIndices);
    ReleaseBuffers();
    if (!m_hasTexture || !outcome.stored)
        return outcome;

    // The material: every image as a layer when every mesh is textured, else the first texture's image.
    std::vector<Raster> images;
    if (allTextured)
    {
        // An image that cannot be converted is still added, as an empty raster, so that later
        // images keep their layer numbers.
        for (const tinygltf::Image& image : model.images)
            images.push_back(GlbImageRaster(image));
    }
    else
    {
        // front() is valid here: m_hasTexture can be true only if model.textures is not empty.
        const int source = model.textures.front().source;
        if (source >= 0 && size_t(source) < model.images.size())
            images.push_back(GlbImageRaster(model.images[size_t(source)]));
    }
    // The first image must be readable because its pixel type becomes that of the whole layered
    // texture.
    if (images.empty() || images.size() > k_materialMaxLayers || images.front().GetDataSize() == 0)
    {
        Print(1, "The material images of %s cannot be read; the mesh is stored without a material\n", m_name.c_str());
        outcome.notes.push_back("its material images cannot be read");
        return outcome;
    }
    // A single image is saved at its own size, without the rounding and resizing below.
    if (images.size() == 1)
    {
        SaveMaterialTexture(images.front(), db, meshFolder);
        return outcome;
    }
    int width = 1, height = 1;
    for (const Raster& image : images)
    {
        width = std::max(width, image.GetSize().x);
        height = std::max(height, image.GetSize().y);
    }
    // Rounds up to a multiple of 4: 1021 becomes 1024, while 1024 stays. The largest permitted
    // side, 16384, is itself a multiple of 4 and is not exceeded.
    width = (width + 3) / 4 * 4;
    const Raster::DataType type = images.front().GetDataType();
    Raster combined = Raster::ConstructEmpty(type, glm::ivec3(width, height, int(images.size())));
    // Each image is stretched over its whole layer, so a 512 x 256 image in a 1024 x 1024 texture
    // loses its proportions. Empty images and those of another pixel type are skipped, and their
    // layers stay as ConstructEmpty made them.
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].GetDataSize() > 0 && images[i].GetDataType() == type)
            combined.PlaceResized(images[i], glm::ivec3(0, 0, int(i)), glm::ivec3(width, height, 1));
    Print(0, "material texture images combined\n");
    SaveMaterialTexture(combined, db, meshFolder);
    return outcome;
}

// Goes over the paths twice: first to open readers and find the largest size, then to decode and
// place one image at a time. Layer i belongs to path i, so empty paths and undecodable files still
// take up a layer. An unsupported extension ends the call with nothing saved.
void SurfaceMesh::CombineMaterialImages(const std::vector<std::string>& imagePaths, ProjectIO::DBAccessor& db,
                                        const fs::path& meshFolder)
{
    if (imagePaths.empty())
    {
        Print(0, "Image files not found, aborting\n");
        return;
    }
    // A null entry marks a path that was empty or could not be opened, and the second pass skips
    // it.
    std::vector<std::unique_ptr<IReader>> readers(imagePaths.size());
    int width = 1, height = 1;
    int first = -1;
    for (size_t i = 0; i < imagePaths.size(); ++i)
    {
        if (imagePaths[i].empty())
            continue;
        std::string extension = fs::path(imagePaths[i]).extension().string();
        // Trailing blanks in the path would end up in the extension: "wood.PNG " becomes ".png"
        // after this and the lowering below.
        while (!extension.empty() && (extension.back() == ' ' || extension.back() == '\t'))
            extension.pop_back();
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which plain char can hold for non-ASCII bytes.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (extension == ".png")
        {
            auto reader = std::make_unique<PNGReader>();
            if (reader->OpenFiles({imagePaths[i]}))
                readers[i] = std::move(reader);
        }
        else if (extension == ".jpg" || extension == ".jpeg")
        {
            auto reader = std::make_unique<JPEGReader>();
            if (reader->OpenFiles({imagePaths[i]}))
                readers[i] = std::move(reader);
        }
        else
        {
            Print(1, "The material image %s is neither PNG nor JPEG; no material is stored\n", imagePaths[i].c_str());
            return;
        }
        if (!readers[i])
        {
            Print(1, "The material image %s cannot be decoded; it is a blank layer\n", imagePaths[i].c_str());
            continue;
        }
        Print(0, "Image file %s decoded\n", imagePaths[i].c_str());
        const glm::tvec3<int> size = readers[i]->GetSize();
        width = std::max(width, size.x);
        height = std::max(height, size.y);
        // Lowest path whose reader opened; its image sets the pixel format for all layers.
        if (first < 0)
            first = int(i);
    }
    if (first < 0)
    {
        Print(0, "Image files not found, aborting\n");
        return;
    }
    // Decoded ahead of the others because its pixel type is needed to construct the combined
    // raster.
    Raster firstImage = MaterialImageRead(*readers[size_t(first)]);
    if (firstImage.GetDataSize() == 0)
    {
        Print(1, "The material image %s cannot be read; no material is stored\n", imagePaths[size_t(first)].c_str());
        return;
    }
    // This way out precedes the size check below, but MaterialImageRead has already held the image
    // to the same side limit.
    if (imagePaths.size() == 1)
    {
        SaveMaterialTexture(firstImage, db, meshFolder);
        return;
    }
    // The layer count is that of the paths, blank ones included, since each takes a layer.
    if (imagePaths.size() > k_materialMaxLayers || width > k_materialMaxSide || height > k_materialMaxSide)
    {
        Print(1, "Too many or too large material images; no material is stored\n");
        return;
    }
    width = (width + 3) / 4 * 4;
    const Raster::DataType type = firstImage.GetDataType();
    Raster combined = Raster::ConstructEmpty(type, glm::ivec3(width, height, int(imagePaths.size())));
    for (size_t i = 0; i < imagePaths.size(); ++i)
    {
        if (!readers[i])
            continue;
        // The first image is reused instead of decoded again. The others are decoded inside the
        // loop, so only one of them is held at a time beside the first.
        Raster image = int(i) == first ? firstImage : MaterialImageRead(*readers[i]);
        // A layer of another pixel format cannot be placed into this one: it stays blank.
        if (image.GetDataSize() == 0 || image.GetDataType() != type)
        {
            Print(1, "The material image %s differs from the first one's format; it is a blank layer\n",
                  imagePaths[i].c_str());
            continue;
        }
        combined.PlaceResized(image, glm::ivec3(0, 0, int(i)), glm::ivec3(width, height, 1));
    }
    Print(0, "material texture images combined\n");
    SaveMaterialTexture(combined, db, meshFolder);
}
