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
// the other walls and the ceiling, the ceiling lights "Object004" and "Object006" to "Object011", the
// empty corners of the walking area "WalkingDummyMin" and "WalkingDummyMax", and the empty camera poses
// "Camera_000" to "Camera_008" of the introduction flight (y up and z backwards in their own frames, as a camera
// matrix: the last one is the desktop's start view).
//
// A chair faces -x in its own frame (its back at +x); the tables stand centred where the room puts them.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "GltfModelWriter.h"

namespace
{
using namespace ToolModels;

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

    // Round the room above the furniture, with cuts between the pairs of key frames a millisecond apart, down
    // to the start view at (0, -1.5, 1.5) looking along +y.
    const struct
    {
        glm::vec3 eye, target;
    } flight[] = {{{-4.0f, -3.5f, 2.8f}, {0.0f, 0.0f, 1.2f}}, {{-1.0f, -3.6f, 2.2f}, {0.0f, 0.0f, 1.2f}},
                  {{3.0f, -3.0f, 1.8f}, {0.0f, 0.0f, 1.2f}},  {{4.0f, 3.0f, 2.6f}, {0.0f, 0.0f, 1.2f}},
                  {{0.0f, 3.5f, 2.0f}, {0.0f, 0.0f, 1.2f}},   {{-4.0f, 2.0f, 1.6f}, {0.0f, 0.0f, 1.2f}},
                  {{-3.0f, -1.0f, 1.6f}, {0.0f, 0.0f, 1.2f}}, {{0.0f, -3.0f, 1.6f}, {0.0f, 0.0f, 1.4f}},
                  {{0.0f, -1.5f, 1.5f}, {0.0f, 1.0f, 1.5f}}};
    for (int i = 0; i < 9; ++i)
    {
        const glm::vec3 back = glm::normalize(flight[i].eye - flight[i].target);
        const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 0, 1), back));
        const glm::quat turn = glm::quat_cast(glm::mat3(right, glm::cross(back, right), back));
        char name[16];
        std::snprintf(name, sizeof(name), "Camera_%03d", i);
        room.AddNode(name, MeshData(), "", -1, {flight[i].eye.x, flight[i].eye.y, flight[i].eye.z},
                     {turn.x, turn.y, turn.z, turn.w});
    }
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
