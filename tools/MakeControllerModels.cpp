// Build tool: writes the hand controller models as glTF binary models under their ".bdae" names (the model file
// format is doc/model-files.md), built from boxes with tinygltf's writer.
//
//   MakeControllerModels <output folder>
//
// writes models/Controllers/<Name>.bdae below the folder for the seven names of kVariants, one per controller
// family and hand as "Toolchain.xml" names them. The controller frame: metres, x to the right, y up, the pointing
// direction along -z; the origin is the tracked point. Every model has the nodes the tool scenes look for:
//
//   body             the housing (handle and head)
//   body_highlight   the housing again, slightly larger, drawn only as the highlight
//   trigger          under the head, turning about x from its hinge
//   grip             on the handle's side, pressed inwards along x
//   thumbstick       on top of the head, moved by the first axis
//   menu_button      behind the thumbstick
//   track_pip_group1 the touch marker above the thumbstick
//   indicator        the tool's indicator lamp at the front
//   Plane001         the cut-plane marker in front of the controller ("cutplane_group1" on the ring-shaped ones)
//   variant_<name>   an empty node naming the model (what tests look for)
//
// The parts hang under nodes placed at their hinges, so that their rest transforms are not the identity.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace
{
struct MeshData
{
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;

    void Quad(const float a[3], const float b[3], const float c[3], const float d[3], const float n[3])
    {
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
            const float mid[3] = {float(std::cos((a0 + a1) / 2)), float(std::sin((a0 + a1) / 2)), 0};
            const float b0[3] = {cx + r * c0, cy + r * s0, z0}, b1[3] = {cx + r * c1, cy + r * s1, z0};
            const float t0[3] = {cx + r * c0, cy + r * s0, z1}, t1[3] = {cx + r * c1, cy + r * s1, z1};
            Quad(b0, b1, t1, t0, mid);
            const float centreTop[3] = {cx, cy, z1}, centreBottom[3] = {cx, cy, z0};
            const float up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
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
        m_model.asset.generator = "Tessaly MakeControllerModels";
        m_model.buffers.emplace_back();
    }

    // A node with a mesh of one material (or without a mesh when data is empty); returns its index.
    int AddNode(const std::string& name, const MeshData& data, const std::string& material, int parent = -1,
                const std::vector<double>& translation = {})
    {
        tinygltf::Node node;
        node.name = name;
        node.translation = translation;
        if (!data.positions.empty())
            node.mesh = AddMesh(name, data, material);
        m_model.nodes.push_back(node);
        const int index = int(m_model.nodes.size() - 1);
        if (parent >= 0)
            m_model.nodes[size_t(parent)].children.push_back(index);
        else
            m_top.push_back(index);
        return index;
    }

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

MeshData BoxMesh(float x0, float y0, float z0, float x1, float y1, float z1)
{
    MeshData m;
    m.Box(x0, y0, z0, x1, y1, z1);
    return m;
}

struct Variant
{
    const char* name;
    float side;      // -1 left hand, 1 right hand, 0 both
    float length;    // of the handle, below the head
    bool ring;       // a tracking ring over the head
};

const Variant kVariants[] = {
    {"Wand", 0.0f, 0.13f, false},      {"GripLeft", -1.0f, 0.09f, false}, {"GripRight", 1.0f, 0.09f, false},
    {"PanelLeft", -1.0f, 0.10f, false}, {"PanelRight", 1.0f, 0.10f, false}, {"RingLeft", -1.0f, 0.10f, true},
    {"RingRight", 1.0f, 0.10f, true},
};

// The housing: a head box around the origin and a handle going down and back.
MeshData Housing(const Variant& v, float grow)
{
    MeshData m;
    const float g = grow;
    m.Box(-0.022f - g, -0.018f - g, -0.055f - g, 0.022f + g, 0.012f + g, 0.02f + g);
    m.Box(-0.017f - g, -0.018f - v.length - g, 0.0f - g, 0.017f + g, -0.018f + g, 0.035f + g);
    if (v.ring)
    {
        // Four bars around the head, above it.
        m.Box(-0.045f, 0.02f, -0.03f, 0.045f, 0.03f, -0.02f);
        m.Box(-0.045f, 0.02f, 0.04f, 0.045f, 0.03f, 0.05f);
        m.Box(-0.045f, 0.02f, -0.03f, -0.035f, 0.03f, 0.05f);
        m.Box(0.035f, 0.02f, -0.03f, 0.045f, 0.03f, 0.05f);
    }
    return m;
}

bool WriteController(const Variant& v, const std::string& path)
{
    ModelWriter model;
    model.AddNode("body", Housing(v, 0.0f), "ControllerBody");
    model.AddNode("body_highlight", Housing(v, 0.003f), "ControllerBody");
    // The trigger hangs from its hinge under the front of the head.
    const int trigger = model.AddNode("trigger_hinge", MeshData(), "", -1, {0.0, -0.018, -0.04});
    model.AddNode("trigger", BoxMesh(-0.008f, -0.025f, -0.004f, 0.008f, 0.0f, 0.008f), "ControllerButton", trigger,
                  {0.0, 0.0, 0.0});
    const float gripSide = v.side == 0.0f ? -1.0f : -v.side;
    model.AddNode("grip", BoxMesh(-0.003f, -0.03f, -0.01f, 0.003f, 0.0f, 0.02f), "ControllerButton", -1,
                  {double(gripSide * 0.02f), -0.04, 0.01});
    model.AddNode("thumbstick", BoxMesh(-0.007f, 0.0f, -0.007f, 0.007f, 0.008f, 0.007f), "ControllerButton", -1,
                  {0.0, 0.012, -0.02});
    model.AddNode("menu_button", BoxMesh(-0.004f, 0.0f, -0.003f, 0.004f, 0.003f, 0.003f), "ControllerButton", -1,
                  {0.0, 0.012, 0.005});
    model.AddNode("track_pip_group1", BoxMesh(-0.003f, 0.0f, -0.003f, 0.003f, 0.004f, 0.003f), "ControllerMarker",
                  -1, {0.0, 0.022, -0.02});
    model.AddNode("indicator", BoxMesh(-0.004f, -0.004f, -0.002f, 0.004f, 0.004f, 0.0f), "ControllerMarker", -1,
                  {0.0, 0.0, -0.056});
    // The cut-plane marker, under the name the family's scenes hide.
    model.AddNode(v.ring ? "cutplane_group1" : "Plane001", BoxMesh(-0.03f, -0.0005f, -0.09f, 0.03f, 0.0005f, -0.06f),
                  "ControllerMarker");
    model.AddNode(std::string("variant_") + v.name, MeshData(), "");
    return model.Write(path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: MakeControllerModels <output folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    for (const Variant& v : kVariants)
    {
        const std::string path = root + "/models/Controllers/" + v.name + ".bdae";
        if (!WriteController(v, path))
        {
            std::fprintf(stderr, "MakeControllerModels: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
