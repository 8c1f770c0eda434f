/*
 * Gathers triangle meshes in plain arrays and turns them, with a tree of named nodes, into one
 * glTF model that is written to disk. A caller fills a MeshData and hands it to
 * ModelWriter::AddNode, which copies its arrays into the model's single byte buffer and describes
 * each with a view and an accessor. Parents are added before their children, because a child names
 * its parent by the index AddNode returned. Write comes last and makes a scene of the nodes that
 * have no parent.
 */
#pragma once

// Build tools' glTF writer: meshes of quads, boxes and cylinders written as glTF binary models under their
// ".bdae" names (the model file format is doc/model-files.md) with tinygltf's writer. Header-only; each tool
// that includes it is one program.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace ToolModels
{
// Parallel vertex arrays: vertex i takes three floats in positions, three in normals and two in
// uvs, so all three must grow together. Shapes append, so several calls build one mesh.
struct MeshData
{
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;

    // Adds four vertices of its own, so neighbouring quads can keep different normals at a shared
    // edge. The corners must run anticlockwise seen from the side n points to: n is stored as
    // given, never checked against the winding. Texture coordinates go from (0, 0) at a to (1, 1)
    // at c.
    void Quad(const float a[3], const float b[3], const float c[3], const float d[3], const float n[3])
    {
        // Indices count vertices, not floats: a second quad finds 12 floats, so base is 4 and its
        // triangles are 4, 5, 6 and 4, 6, 7.
        const uint32_t base = uint32_t(positions.size() / 3);
        const float* corners[4] = {a, b, c, d};
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i)
        {
            positions.insert(positions.end(), {corners[i][0], corners[i][1], corners[i][2]});
            normals.insert(normals.end(), {n[0], n[1], n[2]});
            uvs.insert(uvs.end(), {uv[i][0], uv[i][1]});
        }
        indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }

    // An axis-aligned box from its two corners.
    void Box(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        const float p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                               {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        const float nx[3] = {-1, 0, 0}, px[3] = {1, 0, 0}, ny[3] = {0, -1, 0}, py[3] = {0, 1, 0},
                    nz[3] = {0, 0, -1}, pz[3] = {0, 0, 1};
        // Each face lists its corners anticlockwise from outside, which holds only while x0 < x1,
        // y0 < y1 and z0 < z1; one swapped pair would turn the windings against the normals.
        Quad(p[0], p[3], p[2], p[1], nz);
        Quad(p[4], p[5], p[6], p[7], pz);
        Quad(p[0], p[1], p[5], p[4], ny);
        Quad(p[2], p[3], p[7], p[6], py);
        Quad(p[3], p[0], p[4], p[7], nx);
        Quad(p[1], p[2], p[6], p[5], px);
    }

    // An upright cylinder (with caps) of radius r around (cx, cy) from z0 to z1.
    void Cylinder(float cx, float cy, float r, float z0, float z1, int segments)
    {
        for (int s = 0; s < segments; ++s)
        {
            const double a0 = 2.0 * M_PI * s / segments, a1 = 2.0 * M_PI * (s + 1) / segments;
            const float c0 = float(std::cos(a0)), s0 = float(std::sin(a0)), c1 = float(std::cos(a1)),
                        s1 = float(std::sin(a1));
            // One normal at the segment's middle angle serves the whole side quad, so the sides
            // are shaded as flat facets.
            const float mid[3] = {float(std::cos((a0 + a1) / 2)), float(std::sin((a0 + a1) / 2)), 0};
            const float b0[3] = {cx + r * c0, cy + r * s0, z0}, b1[3] = {cx + r * c1, cy + r * s1, z0};
            const float t0[3] = {cx + r * c0, cy + r * s0, z1}, t1[3] = {cx + r * c1, cy + r * s1, z1};
            Quad(b0, b1, t1, t0, mid);
            const float centreTop[3] = {cx, cy, z1}, centreBottom[3] = {cx, cy, z0};
            const float up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
            // The cap pieces are triangles passed as quads: with the centre as both first and last
            // corner, the second triangle has no area.
            Quad(centreTop, t0, t1, centreTop, up);
            Quad(centreBottom, b1, b0, centreBottom, down);
        }
    }
};

class ModelWriter
{
public:
    ModelWriter()
    {
        m_model.asset.version = "2.0";
        m_model.asset.generator = "Tessaly build tools";
        // Append and Accessor both use buffer 0, so it has to exist before the first mesh.
        m_model.buffers.emplace_back();
    }

    // A node with a mesh of one material (or without a mesh when data is empty); returns its index. `rotation`
    // is a quaternion (x, y, z, w), applied after the translation.
    int AddNode(const std::string& name, const MeshData& data, const std::string& material, int parent = -1,
                const std::vector<double>& translation = {}, const std::vector<double>& rotation = {})
    {
        tinygltf::Node node;
        node.name = name;
        node.translation = translation;
        node.rotation = rotation;
        if (!data.positions.empty())
            node.mesh = AddMesh(name, data, material);
        m_model.nodes.push_back(node);
        const int index = int(m_model.nodes.size() - 1);
        // A child is listed only under its parent; listing it in the scene too would break glTF's
        // rule that scene nodes are roots. The parent index is not range-checked.
        if (parent >= 0)
            m_model.nodes[size_t(parent)].children.push_back(index);
        else
            m_top.push_back(index);
        return index;
    }

    // Call once, after the last AddNode: each call adds a scene, while the default stays the
    // first. The flags embed the buffer and select the binary form, whatever the path's extension.
    bool Write(const std::string& path)
    {
        tinygltf::Scene scene;
        scene.nodes = m_top;
        m_model.scenes.push_back(scene);
        m_model.defaultScene = 0;
        tinygltf::TinyGLTF writer;
        return writer.WriteGltfSceneToFile(&m_model, path, false, true, false, true);
    }

private:
    // Returns the byte offset where the values start, padded to the 4-byte alignment glTF asks of
    // float and 32-bit index data. A single quad puts positions at 0, normals at 48, uvs at 96 and
    // indices at 128.
    template <class T> size_t Append(const std::vector<T>& values)
    {
        std::vector<unsigned char>& bytes = m_model.buffers[0].data;
        while (bytes.size() % 4)
            bytes.push_back(0);
        const size_t at = bytes.size();
        bytes.resize(at + values.size() * sizeof(T));
        std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(T));
        return at;
    }

    // Makes one tightly packed view per accessor. Only positions pass min and max, which glTF
    // requires for them.
    int Accessor(size_t offset, size_t length, int target, int componentType, size_t count, int type,
                 std::vector<double> min = {}, std::vector<double> max = {})
    {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = length;
        view.target = target;
        m_model.bufferViews.push_back(view);
        tinygltf::Accessor accessor;
        accessor.bufferView = int(m_model.bufferViews.size() - 1);
        accessor.componentType = componentType;
        accessor.count = count;
        accessor.type = type;
        accessor.minValues = std::move(min);
        accessor.maxValues = std::move(max);
        m_model.accessors.push_back(accessor);
        return int(m_model.accessors.size() - 1);
    }

    // Reuses the entry of the same name, so nodes naming one material share its index.
    int Material(const std::string& name)
    {
        for (size_t i = 0; i < m_model.materials.size(); ++i)
            if (m_model.materials[i].name == name)
                return int(i);
        tinygltf::Material material;
        material.name = name;
        m_model.materials.push_back(material);
        return int(m_model.materials.size() - 1);
    }

    int AddMesh(const std::string& name, const MeshData& data, const std::string& material)
    {
        // This count is also written for the normals and uvs, so shorter arrays there would leave
        // accessors reaching past their views.
        const size_t count = data.positions.size() / 3;
        std::vector<double> min(3, 1e30), max(3, -1e30);
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
            {
                min[size_t(k)] = std::min(min[size_t(k)], double(data.positions[i * 3 + size_t(k)]));
                max[size_t(k)] = std::max(max[size_t(k)], double(data.positions[i * 3 + size_t(k)]));
            }
        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] =
            Accessor(Append(data.positions), data.positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER,
                     TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC3, min, max);
        primitive.attributes["NORMAL"] = Accessor(Append(data.normals), data.normals.size() * 4,
                                                  TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                  count, TINYGLTF_TYPE_VEC3);
        primitive.attributes["TEXCOORD_0"] = Accessor(Append(data.uvs), data.uvs.size() * 4,
                                                      TINYGLTF_TARGET_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                      count, TINYGLTF_TYPE_VEC2);
        primitive.indices = Accessor(Append(data.indices), data.indices.size() * 4,
                                     TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                     data.indices.size(), TINYGLTF_TYPE_SCALAR);
        primitive.material = Material(material);
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        tinygltf::Mesh mesh;
        mesh.name = name;
        mesh.primitives.push_back(primitive);
        m_model.meshes.push_back(mesh);
        return int(m_model.meshes.size() - 1);
    }

    tinygltf::Model m_model;
    std::vector<int> m_top;
};

inline MeshData BoxMesh(float x0, float y0, float z0, float x1, float y1, float z1)
{
    MeshData m;
    m.Box(x0, y0, z0, x1, y1, z1);
    return m;
}
} // namespace ToolModels
