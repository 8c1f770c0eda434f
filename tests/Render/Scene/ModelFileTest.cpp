// The model file subset without GL, from GLB files written in the test with tinygltf: what is read, and the
// bounds checks on containers, accessors, indices and node trees.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "Render/Scene/QVModelFile.h"

namespace
{

// A triangle (three vertices, 16-bit indices) in one node under a parent node with a translation.
tinygltf::Model Triangle()
{
    // The buffer holds 36 bytes of positions, 6 of indices and 2 of padding, 44 in all. View 0
    // covers bytes 0 to 35 and view 1 bytes 36 to 41. The refusal tests below damage the model by
    // these offsets and by the positions of its accessors and nodes, so changes here must be
    // carried over there.
    tinygltf::Model model;
    model.asset.version = "2.0";
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    tinygltf::Buffer buffer;
    buffer.data.resize(sizeof(positions) + sizeof(indices) + 2);
    std::memcpy(buffer.data.data(), positions, sizeof(positions));
    std::memcpy(buffer.data.data() + sizeof(positions), indices, sizeof(indices));
    model.buffers.push_back(buffer);
    tinygltf::BufferView positionView;
    positionView.buffer = 0;
    positionView.byteLength = sizeof(positions);
    tinygltf::BufferView indexView;
    indexView.buffer = 0;
    indexView.byteOffset = sizeof(positions);
    indexView.byteLength = sizeof(indices);
    model.bufferViews = {positionView, indexView};
    tinygltf::Accessor position;
    position.bufferView = 0;
    position.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    position.count = 3;
    position.type = TINYGLTF_TYPE_VEC3;
    // glTF requires the bounds on position accessors; they match the three vertices above.
    position.minValues = {0, 0, 0};
    position.maxValues = {1, 1, 0};
    tinygltf::Accessor index;
    index.bufferView = 1;
    index.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    index.count = 3;
    index.type = TINYGLTF_TYPE_SCALAR;
    model.accessors = {position, index};
    tinygltf::Material material;
    material.name = "Shiny";
    model.materials.push_back(material);
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = 0;
    primitive.indices = 1;
    primitive.material = 0;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Node parent;
    parent.name = "Parent";
    parent.translation = {1, 2, 3};
    parent.children = {1};
    tinygltf::Node child;
    child.name = "Tri";
    child.mesh = 0;
    // Node 0 is the parent and node 1 the child with the mesh. The scene lists only node 0, so the
    // child is reached through its parent.
    model.nodes = {parent, child};
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    return model;
}

std::string ToGLB(tinygltf::Model model)
{
    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    // The last two arguments ask for compact JSON and the binary container, so the buffer travels
    // in the same byte string as the JSON.
    writer.WriteGltfSceneToStream(&model, out, false, true);
    return out.str();
}

bool Parse(const std::string& bytes, QV::ModelFile::Description& description, std::string& error)
{
    return QV::ModelFile::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), description, error);
}

TEST(ModelFileTest, ReadsNodesMatricesMeshesAndMaterialNames)
{
    QV::ModelFile::Description description;
    std::string error;
    ASSERT_TRUE(Parse(ToGLB(Triangle()), description, error)) << error;
    ASSERT_EQ(description.nodes.size(), 2u);
    ASSERT_EQ(description.roots, std::vector<int>{0});
    EXPECT_EQ(description.nodes[0].name, "Parent");
    // glm matrices are stored by column, and column 3 holds the translation.
    EXPECT_EQ(description.nodes[0].local[3], glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(description.nodes[0].children, std::vector<int>{1});
    EXPECT_EQ(description.nodes[1].mesh, 0);
    const auto& primitive = description.meshes[0].primitives[0];
    EXPECT_EQ(primitive.material, "Shiny");
    EXPECT_EQ(primitive.indices, (std::vector<uint32_t>{0, 1, 2}));
    // Three vertices of eight floats each. Float 8 thus begins the second vertex, and float 5 is
    // the z of the first vertex's normal, which the file does not supply.
    ASSERT_EQ(primitive.vertices.size(), 24u);
    EXPECT_EQ(primitive.vertices[8], 1.0f);   // second vertex x
    EXPECT_EQ(primitive.vertices[5], 1.0f);   // default normal +z
}

TEST(ModelFileTest, RefusesWhatLeavesItsBounds)
{
    // Each case makes one change to a fresh valid model, so the refusal can be put down to that
    // change alone.
    struct Case
    {
        const char* label;
        std::function<void(tinygltf::Model&)> damage;
    };
    // The sizes go past what Triangle lays out: four positions need 48 bytes in a view of 36,
    // offset 8 lies beyond the 6 bytes of indices, and a view of 100 bytes does not fit a buffer
    // of 44. The cycle makes node 1 the parent of its own parent.
    const Case cases[] = {
        {"index past the vertices", [](tinygltf::Model& m) {
             // Overwrites the second 16-bit index, which follows the 36 bytes of positions and the
             // first index. With three vertices, 3 is the smallest value out of range.
             uint16_t bad = 3;
             std::memcpy(m.buffers[0].data.data() + 36 + 2, &bad, 2);
         }},
        {"accessor count past the view", [](tinygltf::Model& m) { m.accessors[0].count = 4; }},
        {"accessor offset past the view", [](tinygltf::Model& m) { m.accessors[1].byteOffset = 8; }},
        {"view past the buffer", [](tinygltf::Model& m) { m.bufferViews[1].byteLength = 100; }},
        {"accessor index out of range", [](tinygltf::Model& m) { m.meshes[0].primitives[0].indices = 9; }},
        {"positions of another type", [](tinygltf::Model& m) { m.accessors[0].type = TINYGLTF_TYPE_VEC2; }},
        {"points, not triangles", [](tinygltf::Model& m) { m.meshes[0].primitives[0].mode = TINYGLTF_MODE_POINTS; }},
        {"node mesh out of range", [](tinygltf::Model& m) { m.nodes[1].mesh = 5; }},
        {"child out of range", [](tinygltf::Model& m) { m.nodes[1].children = {7}; }},
        {"cycle", [](tinygltf::Model& m) { m.nodes[1].children = {0}; }},
        {"external buffer", [](tinygltf::Model& m) { m.buffers[0].uri = "outside.bin"; }},
    };
    for (const Case& c : cases)
    {
        tinygltf::Model model = Triangle();
        c.damage(model);
        QV::ModelFile::Description description;
        // A marker that no parse of this model would produce. It must survive, since a refused
        // file may not leave the caller's description partly filled.
        description.roots = {42};
        std::string error;
        EXPECT_FALSE(Parse(ToGLB(model), description, error)) << c.label;
        EXPECT_FALSE(error.empty()) << c.label;
        EXPECT_EQ(description.roots, std::vector<int>{42}) << c.label;
    }
}

TEST(ModelFileTest, RefusesBrokenContainers)
{
    const std::string good = ToGLB(Triangle());
    // Overwrites one 32-bit word of a good file. The offsets are those of a GLB file: 0 magic, 4
    // version, 8 total length, 12 length of the first chunk, 16 its type, with the JSON from byte
    // 20 on. The 19 bytes of the short case therefore miss the end of the headers by one.
    auto patched = [&](size_t offset, uint32_t value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"short", good.substr(0, 19)},
        {"magic", patched(0, 0x12345678)},
        {"version 1", patched(4, 1)},
        {"length past the file", patched(8, uint32_t(good.size() + 1))},
        {"JSON chunk past the end", patched(12, 0xFFFFFF00)},
        {"first chunk not JSON", patched(16, 0x004E4942)},
        {"truncated", good.substr(0, good.size() - 4)},
    };
    for (const auto& [label, bytes] : cases)
    {
        QV::ModelFile::Description description;
        std::string error;
        EXPECT_FALSE(Parse(bytes, description, error)) << label;
    }
}

// Extras or extensions nested deeper than the JSON reader goes are refused before the glTF library, which reads
// them by recursion, sees them; a document 1000 levels deep is read.
TEST(ModelFileTest, RefusesJsonNestedTooDeepForTheLibrary)
{
    // The document's object and `depth` arrays in its extras.
    const auto container = [](int depth) {
        // The outer object is a level too, so depth 999 gives the 1000 levels still accepted and
        // depth 1000 is the first refused.
        std::string json = "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(size_t(depth), '[') +
                           std::string(size_t(depth), ']') + "}";
        // Pads with spaces to a multiple of four, as GLB chunks need. A size of 61 gets 3; the
        // outer remainder turns 4 into 0 for a size that already fits.
        json.append((4 - json.size() % 4) % 4, ' ');
        const auto word = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
        // The total length counts the 12-byte file header and the 8-byte chunk header, hence the
        // 20, while the chunk length counts the JSON alone.
        return word(0x46546C67) + word(2) + word(uint32_t(20 + json.size())) + word(uint32_t(json.size())) +
               word(0x4E4F534A) + json;
    };
    QV::ModelFile::Description description;
    std::string error;
    EXPECT_TRUE(Parse(container(999), description, error)) << error;
    // The first depth tests the exact limit. The large ones would take one nested call per level
    // in a recursive reader, enough to threaten the stack, so the check has to come before any
    // such reader.
    for (const int depth : {1000, 50000, 1000000})
    {
        SCOPED_TRACE(depth);
        EXPECT_FALSE(Parse(container(depth), description, error));
        EXPECT_EQ(error, "JSON chunk nested deeper than 1000 levels");
    }
}

TEST(ModelFileTest, RefusesADamagedModelThatTheLibraryThrowsOn)
{
    // A buffer of zero bytes beside a BIN chunk: the glTF library takes the address of its first byte with a
    // checked access, which throws. The digits of its length become "0" and spaces, so every offset stays.
    std::string bytes = ToGLB(Triangle());
    // Buffer views have a byteLength as well, so the search starts at the buffers key; the quotes
    // keep it from matching the key of the views.
    const size_t buffers = bytes.find("\"buffers\"");
    ASSERT_NE(buffers, std::string::npos);
    size_t at = bytes.find("\"byteLength\"", buffers);
    ASSERT_NE(at, std::string::npos);
    at = bytes.find_first_of("0123456789", at);
    const size_t end = bytes.find_first_not_of("0123456789", at);
    // Spaces after a number are valid JSON, so 44 can become a zero and one space without changing
    // the length of the chunk.
    bytes.replace(at, end - at, "0" + std::string(end - at - 1, ' '));

    QV::ModelFile::Description description;
    description.roots = {42};
    std::string error;
    EXPECT_FALSE(Parse(bytes, description, error));
    // The exception must come out of Parse as a false result with a message, not reach the caller.
    EXPECT_NE(error.find("damaged glTF model"), std::string::npos) << error;
    EXPECT_EQ(description.roots, std::vector<int>{42});
}

} // namespace
