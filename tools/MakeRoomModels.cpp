// Build tool: writes the room and its furniture as glTF binary models under their ".bdae" names (the model file
// format is doc/model-files.md), built from boxes, cylinders and quads with tinygltf's writer.
//
//   MakeRoomModels <output folder>
//
// writes models/room/room_0_windows.bdae, models/ConferenceTable/ConferenceTable.bdae,
// models/RoundTable/RoundTable.bdae and models/OfficeChair/OfficeChair.bdae below the folder.
//
// The room (z up, metres, floor at z = 0): 10 m along x, 8 m along y, 3.2 m high. Its top nodes are what the
// room code looks for: the floor "Plane007" with a rug "Plane014", three television cases "Box001" to "Box003"
// holding the screens "TV", "TV001" and "TV002" (quads whose texture coordinates run left to right and bottom to
// top as seen from the front), the wall at +x as "wall_px002" with two windows and as the closed "wall_px001",
// the other walls and the ceiling, the ceiling lights "Object004" and "Object006" to "Object011", and the
// empty corners of the walking area "WalkingDummyMin" and "WalkingDummyMax".
//
// A chair faces -x in its own frame (its back at +x); the tables stand centred where the room puts them.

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
        m_model.asset.generator = "Tessaly MakeRoomModels";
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

constexpr float k_halfX = 5.0f, k_halfY = 4.0f, k_height = 3.2f, k_wall = 0.1f;

// A screen quad on the wall plane x = xFace facing +x or -x, or on y = yFace facing +y or -y.
MeshData ScreenQuad(char axis, float face, float sign, float centre, float zCentre, float width, float height)
{
    MeshData m;
    const float w = width / 2, h = height / 2;
    if (axis == 'x')
    {
        // Facing +x (sign 1) the viewer looks along -x and has +y on the right; facing -x, -y.
        const float n[3] = {sign, 0, 0};
        const float l = centre - sign * w, r = centre + sign * w;
        const float a[3] = {face, l, zCentre - h}, b[3] = {face, r, zCentre - h}, c[3] = {face, r, zCentre + h},
                    d[3] = {face, l, zCentre + h};
        m.Quad(a, b, c, d, n);
    }
    else
    {
        // Facing +y the viewer has -x on the right; facing -y, +x.
        const float n[3] = {0, sign, 0};
        const float l = centre + sign * w, r = centre - sign * w;
        const float a[3] = {l, face, zCentre - h}, b[3] = {r, face, zCentre - h}, c[3] = {r, face, zCentre + h},
                    d[3] = {l, face, zCentre + h};
        m.Quad(a, b, c, d, n);
    }
    return m;
}

bool WriteRoom(const std::string& path)
{
    ModelWriter room;
    room.AddNode("Plane007", BoxMesh(-k_halfX, -k_halfY, -0.02f, k_halfX, k_halfY, 0.0f), "RoomFloor");
    room.AddNode("Plane014", BoxMesh(-2.8f, -2.0f, 0.0f, 3.8f, 2.0f, 0.005f), "RoomRug");
    room.AddNode("Ceiling", BoxMesh(-k_halfX, -k_halfY, k_height, k_halfX, k_halfY, k_height + 0.02f), "RoomCeiling");
    room.AddNode("wall_nx", BoxMesh(-k_halfX - k_wall, -k_halfY, 0, -k_halfX, k_halfY, k_height), "RoomWall");
    room.AddNode("wall_py", BoxMesh(-k_halfX, k_halfY, 0, k_halfX, k_halfY + k_wall, k_height), "RoomWall");
    room.AddNode("wall_ny", BoxMesh(-k_halfX, -k_halfY - k_wall, 0, k_halfX, -k_halfY, k_height), "RoomWall");
    room.AddNode("wall_px001", BoxMesh(k_halfX, -k_halfY, 0, k_halfX + k_wall, k_halfY, k_height), "RoomWall");

    // The window wall: a sill band, a lintel band and three piers around two openings.
    MeshData windows;
    const float x0 = k_halfX, x1 = k_halfX + k_wall;
    windows.Box(x0, -k_halfY, 0.0f, x1, k_halfY, 0.9f);
    windows.Box(x0, -k_halfY, 2.5f, x1, k_halfY, k_height);
    windows.Box(x0, -k_halfY, 0.9f, x1, -3.4f, 2.5f);
    windows.Box(x0, -0.3f, 0.9f, x1, 0.3f, 2.5f);
    windows.Box(x0, 3.4f, 0.9f, x1, k_halfY, 2.5f);
    room.AddNode("wall_px002", windows, "RoomWall");

    // Televisions: a dark case with the screen 1 cm in front of it, 640:420 like the screen picture.
    const float tvWidth = 2.4f, tvHeight = tvWidth * 420.0f / 640.0f, tvZ = 1.6f;
    const int main = room.AddNode("Box001",
                                  BoxMesh(-k_halfX, -tvWidth / 2 - 0.06f, tvZ - tvHeight / 2 - 0.06f, -k_halfX + 0.06f,
                                          tvWidth / 2 + 0.06f, tvZ + tvHeight / 2 + 0.06f),
                                  "TVFrame");
    room.AddNode("TV", ScreenQuad('x', -k_halfX + 0.07f, 1.0f, 0.0f, tvZ, tvWidth, tvHeight), "TVScreen", main);
    const float sideWidth = 1.6f, sideHeight = sideWidth * 420.0f / 640.0f;
    const int left = room.AddNode("Box002",
                                  BoxMesh(-1.0f - sideWidth / 2 - 0.05f, k_halfY - 0.06f, tvZ - sideHeight / 2 - 0.05f,
                                          -1.0f + sideWidth / 2 + 0.05f, k_halfY, tvZ + sideHeight / 2 + 0.05f),
                                  "TVFrame");
    room.AddNode("TV001", ScreenQuad('y', k_halfY - 0.07f, -1.0f, -1.0f, tvZ, sideWidth, sideHeight), "TVScreen", left);
    const int right = room.AddNode("Box003",
                                   BoxMesh(-1.0f - sideWidth / 2 - 0.05f, -k_halfY, tvZ - sideHeight / 2 - 0.05f,
                                           -1.0f + sideWidth / 2 + 0.05f, -k_halfY + 0.06f, tvZ + sideHeight / 2 + 0.05f),
                                   "TVFrame");
    room.AddNode("TV002", ScreenQuad('y', -k_halfY + 0.07f, 1.0f, -1.0f, tvZ, sideWidth, sideHeight), "TVScreen",
                 right);

    // Ceiling lights, drawn fully lit.
    const char* lights[] = {"Object004", "Object006", "Object007", "Object008",
                            "Object009", "Object010", "Object011"};
    const float lightX[] = {-3.0f, -1.0f, 1.0f, 3.0f, -2.0f, 0.0f, 2.0f};
    const float lightY[] = {-2.0f, -2.0f, -2.0f, -2.0f, 2.0f, 2.0f, 2.0f};
    for (int i = 0; i < 7; ++i)
        room.AddNode(lights[i], BoxMesh(lightX[i] - 0.5f, lightY[i] - 0.3f, k_height - 0.03f, lightX[i] + 0.5f,
                                        lightY[i] + 0.3f, k_height),
                     "RoomLight");

    room.AddNode("WalkingDummyMin", MeshData(), "", -1, {-4.0, -3.5, 0.0});
    room.AddNode("WalkingDummyMax", MeshData(), "", -1, {4.0, 3.5, 0.0});
    return room.Write(path);
}

// Stands from x -3.125 to 4.375 (-2.5 to 3.5 at the room's scale of 0.8), the top at 0.9 (0.72).
bool WriteConferenceTable(const std::string& path)
{
    ModelWriter table;
    const int root = table.AddNode("ConferenceTable", MeshData(), "");
    table.AddNode("Top", BoxMesh(-3.125f, -0.75f, 0.85f, 4.375f, 0.75f, 0.9f), "TableTop", root);
    MeshData legs;
    for (float x : {-2.8f, 4.0f})
        legs.Box(x - 0.08f, -0.5f, 0.0f, x + 0.08f, 0.5f, 0.85f);
    table.AddNode("Legs", legs, "TableLeg", root);
    return table.Write(path);
}

// Radius 0.9 (0.99 at the room's scale of 1.1), the top at 0.68 (0.75).
bool WriteRoundTable(const std::string& path)
{
    ModelWriter table;
    const int root = table.AddNode("RoundTable", MeshData(), "");
    MeshData top;
    top.Cylinder(0, 0, 0.9f, 0.64f, 0.68f, 48);
    table.AddNode("Top", top, "TableTop", root);
    MeshData foot;
    foot.Cylinder(0, 0, 0.06f, 0.02f, 0.64f, 16);
    foot.Cylinder(0, 0, 0.4f, 0.0f, 0.02f, 32);
    table.AddNode("Foot", foot, "TableLeg", root);
    return table.Write(path);
}

// Faces -x: the back rest stands at +x.
bool WriteOfficeChair(const std::string& path)
{
    ModelWriter chair;
    const int root = chair.AddNode("OfficeChair", MeshData(), "");
    chair.AddNode("Seat", BoxMesh(-0.25f, -0.25f, 0.42f, 0.25f, 0.25f, 0.5f), "ChairSeat", root);
    chair.AddNode("Back", BoxMesh(0.2f, -0.23f, 0.55f, 0.27f, 0.23f, 1.05f), "ChairSeat", root);
    MeshData frame;
    frame.Cylinder(0, 0, 0.025f, 0.06f, 0.42f, 12);
    frame.Box(0.21f, -0.03f, 0.45f, 0.25f, 0.03f, 0.6f);
    for (int i = 0; i < 5; ++i)
    {
        const double a = 2.0 * M_PI * i / 5;
        const float c = float(std::cos(a)), s = float(std::sin(a));
        for (int k = 1; k <= 6; ++k)
            frame.Box(c * 0.045f * float(k) - 0.025f, s * 0.045f * float(k) - 0.025f, 0.02f,
                      c * 0.045f * float(k) + 0.025f, s * 0.045f * float(k) + 0.025f, 0.06f);
    }
    chair.AddNode("Frame", frame, "ChairFrame", root);
    return chair.Write(path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const struct
    {
        const char* path;
        bool (*write)(const std::string&);
    } models[] = {
        {"/models/room/room_0_windows.bdae", WriteRoom},
        {"/models/ConferenceTable/ConferenceTable.bdae", WriteConferenceTable},
        {"/models/RoundTable/RoundTable.bdae", WriteRoundTable},
        {"/models/OfficeChair/OfficeChair.bdae", WriteOfficeChair},
    };
    for (const auto& model : models)
        if (!model.write(out + model.path))
        {
            std::fprintf(stderr, "cannot write %s%s\n", out.c_str(), model.path);
            return 1;
        }
    return 0;
}
