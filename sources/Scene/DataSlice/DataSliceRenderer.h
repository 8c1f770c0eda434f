#pragma once

// DataSliceRenderer: flat, textured pieces of a voxel project's data drawn in the room (the orthogonal patches
// and the slices tools place). Each voxel project owns one.
//
// Per frame:
//  1. Producers queue triangles: three AddVertex calls per triangle (room positions), SetTexture, then
//     CommitVertices, which attaches the current texture to every vertex added since the last commit. The
//     volume renderer queues its orthogonal patches through the same calls (IPatchTarget).
//  2. The project's scene drawing calls OnNonUIRender once per eye; every three consecutive commits are one
//     triangle, which the program's geometry stage turns into the parallelogram it spans (the fourth corner is
//     v1 + v2 - v0, texture coordinates (0, 0), (1, 0), (0, 1), (1, 1)). The queue is not consumed by drawing.
//  3. The frame drawing empties the queue after the frame (Reset).
//
// The pictures are coloured like the volume by the project's current render mode (ModesFor, doc/data-slices.md):
// the palette, the per-channel colours and brightness, or the gradient.
//
// Frame thread only; Init, Draw and the destructor need the GL context of the project.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "TsApi.h"

namespace QV
{
class Camera;
class Shader;
class Texture;
} // namespace QV
class VoxelProject;

// One queued vertex, as the vertex buffer holds it: position (`a_pos`, offset 0), value (`a_weight`, offset 12),
// four flag bytes (`a_color`, offset 16, not normalised).
struct DataSliceVertex
{
    glm::vec3 position{0.0f};
    float value = 0.0f;
    uint8_t flags[4] = {0, 0, 0, 0};
};
static_assert(sizeof(DataSliceVertex) == 20);

struct DataSliceCommit
{
    int32_t vertex = 0;
    std::shared_ptr<QV::Texture> texture;
};

class TS_API DataSliceRenderer : public IPatchTarget
{
public:
    // The program's colour modes and the uniforms that go with them.
    struct Modes
    {
        int mapMode = 0;  // 1 palette, 2 depth map, 0 the channel colour matrix
        int gradMode = 0; // 1 gradient
        int rgbaMode = 0; // 1 one colour per channel
        glm::mat4 colorMatrix{1.0f};
        glm::vec4 intensityRGBA{0.0f};
        float intensity = 1.0f;
    };
    // The modes for a render mode (none: all 0, identity matrix) and the project's channel colour matrix.
    static Modes ModesFor(RenderSchemes::Render* render, const glm::mat4& colorMatrix);

    DataSliceRenderer() = default;
    ~DataSliceRenderer() override;
    DataSliceRenderer(const DataSliceRenderer&) = delete;
    DataSliceRenderer& operator=(const DataSliceRenderer&) = delete;

    // Takes the slice program from the shader cache: "Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs".
    void Init();
    // Each flag component is kept as its low byte.
    void AddVertex(const glm::vec3& position, float value, const glm::ivec4& flags) override;
    void SetTexture(const std::shared_ptr<QV::Texture>& texture) override;
    void CommitVertices() override;
    // Empties the queue and releases the committed textures.
    void Reset();
    // Draws the committed triangles with `model` after the camera's view; `project` (may be null) gives the
    // colour modes. A last group of fewer than three commits is not drawn.
    void Draw(QV::Camera* camera, const glm::mat4& model, VoxelProject* project);
    // Draw with the identity model matrix: the positions are in room space.
    void OnNonUIRender(QV::Camera* camera, VoxelProject* project);

    const std::vector<DataSliceVertex>& GetVertices() const { return m_vertices; }
    const std::vector<DataSliceCommit>& GetCommits() const { return m_commits; }
    int32_t GetCommittedVertexCount() const { return m_committedVertexCount; }
    QV::Shader* GetProgram() const { return m_program; }
    bool IsInitialised() const { return m_program != nullptr; }
    // Draw calls since construction (a draw with nothing committed counts too).
    int GetDrawCount() const { return m_drawCount; }

private:
    std::vector<DataSliceVertex> m_vertices;
    std::vector<DataSliceCommit> m_commits;
    std::shared_ptr<QV::Texture> m_currentTexture;
    int32_t m_committedVertexCount = 0;
    QV::Shader* m_program = nullptr;
    int m_drawCount = 0;
    // Vertex array, vertex buffer and index buffer, made at the first draw with commits.
    uint32_t m_vertexArray = 0;
    uint32_t m_buffers[2] = {0, 0};
};
