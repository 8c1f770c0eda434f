// The procedural head of users without an avatar model, and the party hat, drawn with the building set of any
// geometry renderer. A point given as local (x, y, z) is H + x X + y Y + z Z with the head's axes X (right),
// Y (up), Z (backwards) and position H; negative z lies in front of the face.

#include <algorithm>
#include <initializer_list>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
constexpr float k_wire = 0.006f;
constexpr float k_feature = 0.0032f;
constexpr float k_eyeSize = 0.012f;
constexpr float k_crossSize = 0.003f;
constexpr float k_faceZ = -0.0072f;

// Pairs a renderer with the head's frame so that face parts can be written in head coordinates.
// Add only hands over a vertex; its caller must close the group with one of the renderer's End
// calls, or the next part's vertices would join it.
struct Head
{
    IGeometryRenderer& renderer;
    glm::mat4 frame;

    glm::vec3 At(float x, float y, float z) const
    {
        return glm::vec3(frame[3]) + x * glm::vec3(frame[0]) + y * glm::vec3(frame[1]) + z * glm::vec3(frame[2]);
    }
    void Add(float x, float y, float z, float size, const glm::ivec4& colour)
    {
        renderer.AddVertex(At(x, y, z), size, colour.r, colour.g, colour.b, colour.a);
    }
    // A tube strip through the points (x, y) at the face's depth.
    void Strip(std::initializer_list<glm::vec2> points, const glm::ivec4& colour, float size = k_feature)
    {
        for (const glm::vec2& p : points)
            Add(p.x, p.y, k_faceZ, size, colour);
        renderer.EndTubes();
    }
};

void PartyHat(Head& head, float tilt, const glm::ivec4& colour)
{
    // The tilt moves the hat sideways: 0.125 puts the tip at x = -0.194 and the base at -0.125,
    // while 0 puts both on the centre line.
    const float t = tilt;
    head.Add(-1.55f * t, 0.225f, k_faceZ, k_feature, colour);
    head.Add(-t, 0.075f, k_faceZ, 0.0632f, colour);
    // The size grows from 0.0032 at the tip to 0.0632 at the base, which makes a cone. EndTubes
    // would also put a sphere of the base's size at its wide end.
    head.renderer.EndTubeSegments();
    // Three short strands leave the tip; with no tilt they end at x = 0, 0.008 and -0.02.
    const glm::vec2 ends[3] = {{-1.5f * t, 0.255f}, {-(1.5f * t - 0.008f), 0.245f}, {-(1.5f * t + 0.02f), 0.245f}};
    for (const glm::vec2& end : ends)
    {
        head.Add(-1.55f * t, 0.225f, k_faceZ, k_feature, colour);
        head.Add(end.x, end.y, k_faceZ, k_feature, colour);
        head.renderer.EndTubes();
    }
}

glm::ivec4 FaceColour(const glm::ivec3& colour)
{
    return glm::ivec4(colour.r / 2, colour.g / 2, colour.b / 2, 255);
}
} // namespace

void IGeometryRenderer::DrawFace(const glm::ivec3& colour, const glm::mat4& frame, float mouthOpen, bool detailed,
                                 int emotion)
{
    Head head{*this, frame};
    const glm::ivec4 f = FaceColour(colour);
    // A channel of 200 is halved to 100 for the front and divided by 5 again to 20 here, so the
    // rear of the wire head is darker.
    const glm::ivec4 back(f.r / 5, f.g / 5, f.b / 5, 255);

    // The wire head: front, four sides, back.
    const glm::vec2 front[4] = {{-0.18f, -0.12f}, {-0.18f, 0.12f}, {0.18f, 0.12f}, {0.18f, -0.12f}};
    const glm::vec2 rear[4] = {{-0.12f, -0.06f}, {-0.12f, 0.06f}, {0.12f, 0.06f}, {0.12f, -0.06f}};
    // The fifth step wraps to corner 0 and closes the loop: five points make four edges.
    for (int i = 0; i <= 4; ++i)
        head.Add(front[i % 4].x, front[i % 4].y, 0.0f, k_wire, f);
    EndTubes();
    // Each side edge is ended on its own; in one strip, extra tubes would join the rear of one
    // edge to the front of the next.
    for (int i = 0; i < 4; ++i)
    {
        head.Add(front[i].x, front[i].y, 0.0f, k_wire, f);
        head.Add(rear[i].x, rear[i].y, 0.12f, k_wire, back);
        EndTubes();
    }
    for (int i = 0; i <= 4; ++i)
        head.Add(rear[i % 4].x, rear[i % 4].y, 0.12f, k_wire, back);
    EndTubes();
    if (!detailed)
        return;

    // Three corners make one textured plane. The texture has to be set before EndPlanes, which
    // takes the label values current at that moment.
    const glm::ivec4 white(255, 255, 255, 255);
    head.Add(-0.18f, -0.12f, 0.0f, k_wire, white);
    head.Add(-0.18f, 0.12f, 0.0f, k_wire, white);
    head.Add(0.18f, -0.12f, 0.0f, k_wire, white);
    SetLabelTexture(QV::TextureManager::GetInstance().GetTexture("tsGuyFace.pvr", false), 0, 0, 0, 0);
    EndPlanes();

    const float m = std::clamp(mouthOpen, 0.0f, 1.0f);
    // The lower lip's depth runs from 0.03 when closed to 0.09 when fully open. At 0.03 it meets
    // the upper lip's middle at y = -0.03, so the mouth shuts to a line.
    const float j = 0.06f * m + 0.03f;
    const float y = -0.0225f;
    auto smile = [&] {
        head.Strip({{0.048f, y}, {0.024f, -0.03f}, {-0.024f, -0.03f}, {-0.048f, y}, {-0.024f, -j}, {0.024f, -j},
                    {0.048f, y}},
                   f);
    };
    // Up to m = 0.1 only the upper line is drawn: j is then at most 0.036, so a lower lip would
    // lie above the mouth corners at -0.0375.
    auto frown = [&] {
        if (m > 0.1f)
            head.Strip({{0.048f, -0.0375f}, {0.024f, -0.03f}, {-0.024f, -0.03f}, {-0.048f, -0.0375f},
                        {-0.048f, -j}, {0.048f, -j}, {0.048f, -0.0375f}},
                       f);
        else
            head.Strip({{0.048f, -0.0375f}, {0.024f, -0.03f}, {-0.024f, -0.03f}, {-0.048f, -0.0375f}}, f);
    };
    auto neutral = [&] {
        head.Strip({{0.036f, -0.03f}, {-0.036f, -0.03f}, {-0.024f, -j}, {0.024f, -j}, {0.036f, -0.03f}}, f);
    };
    auto brows = [&](float outer, float inner) {
        head.Strip({{-0.0495f, outer}, {-0.0165f, inner}}, f);
        head.Strip({{0.0495f, outer}, {0.0165f, inner}}, f);
    };

    // Crosses replace the eye spheres, so this case returns before those are added. Each stroke is
    // ended separately to keep the strokes unconnected.
    if (emotion == 5)
    {
        for (float side : {-0.033f, 0.033f})
        {
            head.Add(side - 0.012f, 0.03f - 0.012f, k_faceZ, k_crossSize, f);
            head.Add(side + 0.012f, 0.03f + 0.012f, k_faceZ, k_crossSize, f);
            EndTubes();
            head.Add(side + 0.012f, 0.03f - 0.012f, k_faceZ, k_crossSize, f);
            head.Add(side - 0.012f, 0.03f + 0.012f, k_faceZ, k_crossSize, f);
            EndTubes();
        }
        neutral();
        return;
    }
    if (emotion == 4)
    {
        // Arcs replace the eyes here, at twice the depth offset of the other features.
        const float z = -0.0144f;
        for (const glm::vec2& p : {glm::vec2(-0.019667f, 0.0325f), glm::vec2(-0.026333f, 0.04f),
                                   glm::vec2(-0.039667f, 0.04f), glm::vec2(-0.046333f, 0.0325f)})
            head.Add(p.x, p.y, z, k_feature, f);
        EndTubes();
        for (const glm::vec2& p : {glm::vec2(0.046333f, 0.0325f), glm::vec2(0.039667f, 0.04f),
                                   glm::vec2(0.026333f, 0.04f), glm::vec2(0.019667f, 0.0325f)})
            head.Add(p.x, p.y, z, k_feature, f);
        EndTubes();
        smile();
        PartyHat(head, 0.125f, f);
        return;
    }
    head.Add(-0.033f, 0.03f, k_faceZ, k_eyeSize, f);
    head.Add(0.033f, 0.03f, k_faceZ, k_eyeSize, f);
    // The eyes must be committed before brows or mouth; otherwise the next tube strip would run
    // through both eye centres.
    EndSpheres();
    // An opening mouth lowers the brows from 0.05 to 0.045. With the mouth closed, emotion 2
    // raises their inner ends to 0.0625, and emotion 3 raises the outer ends instead.
    const float k = 0.05f - 0.005f * m;
    if (emotion == 1)
        smile();
    else if (emotion == 2)
    {
        brows(k, 1.25f * k);
        frown();
    }
    else if (emotion == 3)
    {
        brows(1.25f * k, k);
        frown();
    }
    else
        neutral();
}

void IGeometryRenderer::DrawPartyHat(const glm::ivec3& colour, const glm::mat4& frame)
{
    Head head{*this, frame};
    PartyHat(head, 0.0f, FaceColour(colour));
}
