/*
 * Draws camera frusta, their labels and the preview thumbnail through the core's geometry
 * renderer. Both drawing functions take points of the [-1, 1] cube, pass them through the bound
 * project's projection with its perspective divide, and place the result in the room with the key
 * frame's pose. Without a project or renderer they draw nothing.
 */
#include "Scene/KeyFrames/KeyFrameDrawing.h"

#include <array>

#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Projects/SceneServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/BaseProject.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"

namespace KeyFrames
{
namespace
{
constexpr float k_lineSize = 0.001f;
constexpr int k_lineAlpha = 75;
constexpr float k_labelSize = 0.0012f;
// How far along its depth a frustum is drawn: it reads as a frame, not a pyramid.
constexpr float k_frustumDepth = 0.0015f;

// The corners of the cube [-1, 1]^3, x fastest, then y, then z.
std::array<glm::vec3, 8> UnitCubeCorners()
{
    std::array<glm::vec3, 8> corners{};
    // Bits 0, 1 and 2 of the index choose x, y and z, so corner 1 is (1, -1, -1) and corner i + 4
    // lies behind corner i.
    for (int i = 0; i < 8; ++i)
        corners[size_t(i)] = glm::vec3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
    return corners;
}

glm::vec3 Projected(const glm::mat4& projection, const glm::mat4& pose, const glm::vec3& corner)
{
    const glm::vec4 clip = projection * glm::vec4(corner, 1.0f);
    const glm::vec3 p = glm::vec3(clip) / clip.w;
    return glm::vec3(pose * glm::vec4(p, 1.0f));
}
} // namespace

void DrawCameraFrustum(SceneServices* core, const glm::vec3& position, const glm::quat& rotation, const glm::ivec3& rgb,
                       const std::string& label)
{
    BaseProject* project = core ? core->GetProject() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!project || !renderer)
        return;
    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
    const glm::mat4 projection = project->GetProjection();
    const std::array<glm::vec3, 8> cube = UnitCubeCorners();
    std::array<glm::vec3, 8> corners{};
    for (size_t i = 0; i < 8; ++i)
        corners[i] = Projected(projection, pose, cube[i]);
    // Pulls each far corner back to 0.15 % of the way from its near corner; corners 0 to 3 must
    // already be projected.
    for (size_t i = 0; i < 4; ++i)
        corners[i + 4] = (1.0f - k_frustumDepth) * corners[i] + k_frustumDepth * corners[i + 4];
    // The near face (-1, -1), (1, -1), (1, 1), (-1, 1) closed, then one line from each near corner to its far one.
    for (const size_t i : {0u, 1u, 3u, 2u, 0u})
        renderer->AddVertex(corners[i], k_lineSize, rgb.r, rgb.g, rgb.b, k_lineAlpha);
    renderer->EndLines();
    for (size_t i = 0; i < 4; ++i)
    {
        renderer->AddVertex(corners[i], k_lineSize, rgb.r, rgb.g, rgb.b, k_lineAlpha);
        // Alpha 0 at the far end against 75 at the near one.
        renderer->AddVertex(corners[i + 4], k_lineSize, rgb.r, rgb.g, rgb.b, 0);
        renderer->EndLines();
    }
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    if (label.empty() || !labels || !text)
        return;
    glm::ivec2 size(40, 32);
    const std::shared_ptr<QV::Texture> texture = labels->GetLabelTexture(
        label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), text->GetStyleIndex("Large"), &size, false);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    // Corner 1 plus the offset is (0.825, -0.75, -1), a point inside the near face by its right
    // edge, so the label moves and turns with the frustum.
    renderer->AddVertex(Projected(projection, pose, cube[1] + glm::vec3(-0.175f, 0.25f, 0.0f)), k_labelSize, 255, 255,
                        255, 255);
    renderer->EndBillboards();
}

void DrawPreviewThumbnail(SceneServices* core, const glm::mat4& pose, const std::shared_ptr<QV::Texture>& texture)
{
    BaseProject* project = core ? core->GetProject() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!project || !renderer || !texture)
        return;
    // Here the offset gives (1.28, -0.75, -1): past the face's edge at x = 1, so the picture sits
    // beside the frame and clear of the label.
    const glm::vec3 at = Projected(project->GetProjection(), pose, UnitCubeCorners()[1] + glm::vec3(0.28f, 0.25f, 0.0f));
    // The last two numbers are half the 64 by 36 size, as with the label above.
    renderer->SetLabelTexture(texture, 64, 36, 32, 18);
    renderer->AddVertex(at, k_labelSize, 255, 255, 255, 255);
    renderer->EndBillboards();
}
} // namespace KeyFrames
