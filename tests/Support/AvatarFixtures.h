#pragma once

// Avatar models for tests, written as glTF binaries by the glTF library's own writer: a face disc ("Skin", no
// morph targets) and in front of it the features ("AvatarHead": two eyes, a mouth and two brows as small quads)
// that carry the morph targets. Target k moves feature k % 5 by pattern (k / 5) % 4: squashed, stretched, outer
// corners raised or lowered, so every emotion of every kind gives a face of its own. The features' mesh comes
// first, as the kind is read from the first mesh. Optionally a "LeftHands"
// mesh (never drawn), a blended "Glasses" quad and a second blended "Visor" quad.

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace TestSupport
{
struct AvatarFixture
{
    int targets = 52;
    std::string copyright = "Test avatars";
    bool hands = true;
    bool glasses = true;
    bool visor = false; // a second blended quad, over the mouth
    // The morph targets as sparse accessors without a view (only the moved vertices), as avatar services
    // write them; a hostile index, when not 0, is added to every target's entries (its value moves nothing real).
    bool sparse = false;
    uint32_t hostileIndex = 0;
    double skin[4] = {0.8, 0.55, 0.4, 1.0};
};

namespace AvatarFixtureDetail
{
inline int AddData(tinygltf::Model& model, const void* data, size_t bytes, int target)
{
    tinygltf::Buffer& buffer = model.buffers[0];
    while (buffer.data.size() % 4)
        buffer.data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.data.size();
    view.byteLength = bytes;
    view.target = target;
    const auto* begin = static_cast<const unsigned char*>(data);
    buffer.data.insert(buffer.data.end(), begin, begin + bytes);
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size()) - 1;
}

inline int AddAccessor(tinygltf::Model& model, const std::vector<float>& values, int type, int components)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = AddData(model, values.data(), values.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    accessor.type = type;
    accessor.count = values.size() / size_t(components);
    if (type == TINYGLTF_TYPE_VEC3)
    {
        accessor.minValues = {-10, -10, -10};
        accessor.maxValues = {10, 10, 10};
    }
    model.accessors.push_back(accessor);
    return int(model.accessors.size()) - 1;
}

// A sparse accessor of `count` VEC3 positions, zero but at the given vertices.
inline int AddSparse(tinygltf::Model& model, size_t count, const std::vector<uint32_t>& vertices,
                     const std::vector<float>& values)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = -1;
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    accessor.type = TINYGLTF_TYPE_VEC3;
    accessor.count = count;
    accessor.minValues = {-10, -10, -10};
    accessor.maxValues = {10, 10, 10};
    accessor.sparse.isSparse = true;
    accessor.sparse.count = int(vertices.size());
    accessor.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    accessor.sparse.indices.byteOffset = 0;
    accessor.sparse.indices.bufferView = AddData(model, vertices.data(), vertices.size() * 4, 0);
    accessor.sparse.values.byteOffset = 0;
    accessor.sparse.values.bufferView = AddData(model, values.data(), values.size() * 4, 0);
    model.accessors.push_back(accessor);
    return int(model.accessors.size()) - 1;
}

inline int AddIndices(tinygltf::Model& model, const std::vector<uint16_t>& indices)
{
    tinygltf::Accessor accessor;
    accessor.bufferView =
        AddData(model, indices.data(), indices.size() * sizeof(uint16_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    accessor.type = TINYGLTF_TYPE_SCALAR;
    accessor.count = indices.size();
    model.accessors.push_back(accessor);
    return int(model.accessors.size()) - 1;
}

inline int AddMaterial(tinygltf::Model& model, const double colour[4], bool blend)
{
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorFactor = {colour[0], colour[1], colour[2], colour[3]};
    material.alphaMode = blend ? "BLEND" : "OPAQUE";
    material.doubleSided = true;
    model.materials.push_back(material);
    return int(model.materials.size()) - 1;
}

// Quads (x, y, half width, half height) at depth z facing +z, as one primitive.
inline int AddQuadMesh(tinygltf::Model& model, const std::string& name, const std::vector<float>& quads, float z,
                       int material, int targets, bool sparse = false, uint32_t hostileIndex = 0)
{
    std::vector<float> positions, normals;
    std::vector<uint16_t> indices;
    for (size_t q = 0; q + 3 < quads.size(); q += 4)
    {
        const float x = quads[q], y = quads[q + 1], w = quads[q + 2], h = quads[q + 3];
        const uint16_t base = uint16_t(positions.size() / 3);
        const float corners[4][2] = {{x - w, y - h}, {x + w, y - h}, {x + w, y + h}, {x - w, y + h}};
        for (const auto& c : corners)
        {
            positions.insert(positions.end(), {c[0], c[1], z});
            normals.insert(normals.end(), {0, 0, 1});
        }
        indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                                       uint16_t(base + 3)});
    }
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = AddAccessor(model, positions, TINYGLTF_TYPE_VEC3, 3);
    primitive.attributes["NORMAL"] = AddAccessor(model, normals, TINYGLTF_TYPE_VEC3, 3);
    primitive.indices = AddIndices(model, indices);
    primitive.material = material;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    const size_t features = quads.size() / 4;
    for (int k = 0; k < targets; ++k)
    {
        std::vector<float> offsets(positions.size(), 0.0f);
        const size_t feature = size_t(k) % 5 % std::max<size_t>(features, 1);
        const int pattern = (k / 5) % 4;
        const float h = quads[feature * 4 + 3];
        float* corner = &offsets[feature * 12];
        switch (pattern)
        {
        case 0: corner[7] = corner[10] = -1.6f * h; break;              // top edge down: squashed
        case 1: corner[1] = corner[4] = -1.5f * h; break;               // bottom edge down: stretched
        case 2: corner[4] = corner[7] = 1.2f * h; corner[1] = 0.6f * h; break; // corners up
        default: corner[1] = corner[10] = -1.2f * h; break;             // corners down
        }
        std::map<std::string, int> target;
        if (!sparse)
            target["POSITION"] = AddAccessor(model, offsets, TINYGLTF_TYPE_VEC3, 3);
        else
        {
            std::vector<uint32_t> moved;
            std::vector<float> values;
            for (size_t v = 0; v < offsets.size() / 3; ++v)
                if (offsets[v * 3] != 0.0f || offsets[v * 3 + 1] != 0.0f || offsets[v * 3 + 2] != 0.0f)
                {
                    moved.push_back(uint32_t(v));
                    values.insert(values.end(), offsets.begin() + long(v * 3), offsets.begin() + long(v * 3 + 3));
                }
            if (hostileIndex != 0)
            {
                moved.push_back(hostileIndex);
                values.insert(values.end(), {5.0f, 5.0f, 5.0f});
            }
            target["POSITION"] = AddSparse(model, positions.size() / 3, moved, values);
        }
        primitive.targets.push_back(target);
    }
    tinygltf::Mesh mesh;
    mesh.name = name;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = int(model.meshes.size()) - 1;
    model.nodes.push_back(node);
    return int(model.nodes.size()) - 1;
}
} // namespace AvatarFixtureDetail

// The model as a glTF binary, in memory.
inline std::string MakeAvatarGlb(const AvatarFixture& fixture)
{
    using namespace AvatarFixtureDetail;
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.copyright = fixture.copyright;
    model.buffers.resize(1);
    const double dark[4] = {0.1, 0.05, 0.05, 1.0};
    const double hands[4] = {0.0, 1.0, 0.0, 1.0};
    const double glass[4] = {0.3, 0.6, 1.0, 0.4};
    // The face looks along +z of the model, as glTF has it: the root correction turns it along the head's
    // forward axis (-z of the placement).
    const int face = AddQuadMesh(model, "AvatarHead",
                                 {-0.12f, 0.85f, 0.06f, 0.04f, 0.12f, 0.85f, 0.06f, 0.04f, 0.0f, 0.58f, 0.13f, 0.04f,
                                  -0.12f, 0.96f, 0.08f, 0.015f, 0.12f, 0.96f, 0.08f, 0.015f},
                                 0.01f, AddMaterial(model, dark, false), fixture.targets, fixture.sparse,
                                 fixture.hostileIndex);
    const int skin = AddQuadMesh(model, "Skin", {0.0f, 0.75f, 0.3f, 0.36f}, 0.0f, AddMaterial(model, fixture.skin, false), 0);
    std::vector<int> roots = {skin, face};
    if (fixture.hands)
        roots.push_back(AddQuadMesh(model, "LeftHands", {0.0f, 0.75f, 0.4f, 0.4f}, 0.05f,
                                    AddMaterial(model, hands, false), 0));
    if (fixture.glasses)
        roots.push_back(AddQuadMesh(model, "Glasses", {0.0f, 0.72f, 0.26f, 0.035f}, 0.03f,
                                    AddMaterial(model, glass, true), 0));
    if (fixture.visor)
    {
        const double visor[4] = {0.9, 0.1, 0.6, 0.5};
        roots.push_back(AddQuadMesh(model, "Visor", {0.0f, 0.58f, 0.26f, 0.05f}, 0.03f,
                                    AddMaterial(model, visor, true), 0));
    }
    tinygltf::Scene scene;
    scene.nodes = roots;
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    writer.WriteGltfSceneToStream(&model, out, false, true);
    return out.str();
}
} // namespace TestSupport
