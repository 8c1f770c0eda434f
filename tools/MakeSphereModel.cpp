// Build tool: writes the flip-menu sphere model (a UV sphere of radius 1 as glTF binary, saved under its
// ".bdae" name) with tinygltf's writer.
//
//   MakeSphereModel <out.bdae>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiny_gltf.h>

namespace
{
// Copies the raw memory of the values to the end of the byte vector, with no padding and no record
// of where they start. The caller has to work out the offsets again from the sizes, in the same
// order as the calls.
template <class T> void Append(std::vector<unsigned char>& bytes, const std::vector<T>& values)
{
    const size_t at = bytes.size();
    bytes.resize(at + values.size() * sizeof(T));
    std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(T));
}

// Describes a byte range of buffer 0, the model's one buffer, and returns the index that
// AddAccessor takes as its view. No stride is set, so the elements are read as tightly packed.
int AddView(tinygltf::Model& model, size_t offset, size_t length, int target)
{
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = offset;
    view.byteLength = length;
    view.target = target;
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size() - 1);
}

// Gives a view its element type and count and returns the index that a primitive refers to. The
// accessor starts at the view's first byte. Bounds left empty are fine for normals, texture
// coordinates and indices, but glTF requires them for POSITION.
int AddAccessor(tinygltf::Model& model, int view, int componentType, size_t count, int type,
                std::vector<double> min = {}, std::vector<double> max = {})
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.count = count;
    accessor.type = type;
    accessor.minValues = std::move(min);
    accessor.maxValues = std::move(max);
    model.accessors.push_back(accessor);
    return int(model.accessors.size() - 1);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <out.bdae>\n", argv[0]);
        return 2;
    }
    const int rings = 16;
    const int segments = 24;
    std::vector<float> positions, normals, uvs;
    for (int r = 0; r <= rings; ++r)
    {
        const double theta = M_PI * r / rings;
        // Runs to s == segments inclusive: the last column repeats the positions of the first with
        // u = 1 instead of 0, so the texture closes at the seam. That makes 17 x 25 = 425
        // vertices.
        for (int s = 0; s <= segments; ++s)
        {
            const double phi = 2.0 * M_PI * s / segments;
            const float x = float(std::sin(theta) * std::cos(phi));
            const float y = float(std::sin(theta) * std::sin(phi));
            const float z = float(std::cos(theta));
            positions.insert(positions.end(), {x, y, z});
            // On a unit sphere about the origin the position is also the unit normal; another
            // radius or centre would need separate values.
            normals.insert(normals.end(), {x, y, z});
            uvs.insert(uvs.end(), {float(s) / segments, float(r) / rings});
        }
    }
    std::vector<uint16_t> indices;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            // A row holds segments + 1 vertices, so b lies directly below a, one ring nearer the
            // -z pole. Indices are 16 bits wide: the largest here is 424, and a grid beyond 65536
            // vertices would wrap in the casts.
            const uint16_t a = uint16_t(r * (segments + 1) + s);
            const uint16_t b = uint16_t(a + segments + 1);
            // Both triangles run counter-clockwise seen from outside, the front side in glTF. In
            // the rows at the poles one of the two collapses to no area.
            indices.insert(indices.end(), {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)});
        }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "Tessaly MakeSphereModel";
    tinygltf::Buffer buffer;
    const size_t count = positions.size() / 3;
    // The order of these four calls fixes the view offsets below.
    Append(buffer.data, positions);
    Append(buffer.data, normals);
    Append(buffer.data, uvs);
    Append(buffer.data, indices);
    model.buffers.push_back(buffer);

    // Four bytes per float: 5100, 5100 and 3400 bytes, so the views start at 0, 5100 and 10200 and
    // the indices at 13600.
    const size_t positionBytes = positions.size() * 4, normalBytes = normals.size() * 4, uvBytes = uvs.size() * 4;
    // The bounds are met exactly because rings is even and segments a multiple of 4, which puts
    // vertices on all the axes.
    const int position = AddAccessor(model, AddView(model, 0, positionBytes, TINYGLTF_TARGET_ARRAY_BUFFER),
                                     TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC3, {-1, -1, -1},
                                     {1, 1, 1});
    const int normal = AddAccessor(model, AddView(model, positionBytes, normalBytes, TINYGLTF_TARGET_ARRAY_BUFFER),
                                   TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC3);
    const int uv = AddAccessor(model,
                               AddView(model, positionBytes + normalBytes, uvBytes, TINYGLTF_TARGET_ARRAY_BUFFER),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC2);
    const int index = AddAccessor(model,
                                  AddView(model, positionBytes + normalBytes + uvBytes, indices.size() * 2,
                                          TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, indices.size(), TINYGLTF_TYPE_SCALAR);

    tinygltf::Material material;
    material.name = "FlipMenuSphere";
    model.materials.push_back(material);

    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = position;
    primitive.attributes["NORMAL"] = normal;
    primitive.attributes["TEXCOORD_0"] = uv;
    primitive.indices = index;
    primitive.material = 0;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh mesh;
    mesh.name = "Sphere";
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);

    tinygltf::Node node;
    node.name = "Sphere";
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.name = "Sphere";
    scene.nodes.push_back(0);
    model.scenes.push_back(scene);
    model.defaultScene = 0;

    tinygltf::TinyGLTF writer;
    // The flags are, in order, embed images, embed buffers, pretty print and write binary. The
    // last one selects the binary container, whatever the file's extension.
    if (!writer.WriteGltfSceneToFile(&model, argv[1], false, true, false, true))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
