#pragma once

// The scene's immediate-mode drawing service. Code that wants a 3-D mark for one frame (a laser, a measuring
// line, a landmark, a label, a box outline, a skeleton, an avatar face, confetti, the head-up display panel)
// adds vertices and commits them as one primitive kind; Draw draws everything committed. All primitives index
// one vertex list; nothing lives on the GPU: every draw passes its arrays from client memory (a compatibility
// context). Lists keep their capacity when cleared, so a steady scene allocates nothing per frame.
//
// Building touches no GL state, so a worker may fill one renderer while another is drawn; an instance is used
// by one thread at a time. InitShaders, Draw, Begin, Render and End need the GL context current.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "TsApi.h"

namespace QV
{
class Shader;
}
class UserGeometrySync;

class TS_API GeometryRenderer : public QV::GUIMeshGeometry, public IGeometryRenderer
{
public:
    // A billboard or plane: the label rectangle (size x, size y, anchor x, anchor y), its texture and the
    // index of its vertex; alpha planes also carry the ignore-depth flag.
    struct LabelRecord
    {
        glm::ivec4 rectangle{0};
        std::shared_ptr<QV::Texture> texture;
        int32_t index = 0;
        int32_t ignoreDepth = 0;
    };

    // Room for `cutPlaneCapacity` cut planes (a project's renderers have ten).
    explicit GeometryRenderer(int cutPlaneCapacity);
    ~GeometryRenderer() override;

    // Takes the eleven programs from the shader manager.
    void InitShaders() override;

    // Building. A colour component keeps only its low 8 bits.
    void AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour);
    void AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a) override;
    void AddVertexRGB(const glm::vec3& position, float size, const glm::ivec3& colour);
    void AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b) override;
    void AddBox(const glm::mat4& transform, const glm::ivec3& colour);
    void AddBox(const glm::mat4& transform, const glm::ivec4& colour) override;

    // Commits. Every End call but EndBoxes moves the commit start to the end of the vertex list, also when it
    // adds nothing (a strip of one vertex adds no segment).
    void EndPoints() override;
    void EndSpheres() override;
    void EndLines() override;
    void EndCylinders() override;
    void EndTubeSegments() override;
    void EndLinesWithPoints() override;
    void EndTubes() override;
    void EndBillboards() override;
    void EndPlanes() override;
    void EndRoundedPlanes() override;
    void EndAlphaPlanes(bool ignoreDepth) override;
    void EndBoxes() override;
    // The texture and rectangle later billboard and plane commits copy (kept across Clear).
    void SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, glm::ivec2 size, glm::ivec2 anchor);
    void SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height, int anchorX,
                         int anchorY) override;

    // Empties the per-frame lists; with keepPersistent the spheres and tubes laid down before MarkPersistent stay.
    void Clear(bool keepPersistent) override;
    void MarkPersistent() override;
    void SetSWCAlpha(float alpha) override { m_swcAlpha = alpha; }
    void SetRadiusScale(float scale) override { m_radiusScale = scale; }
    // Counts above the capacity are cut to it.
    void SetCutPlanes(const std::vector<glm::vec4>& planes, int count) override;
    void ClearCutPlanes() override { m_cutPlaneCount = 0; }

    void Draw(const QV::Camera& camera, const glm::mat4& world = glm::mat4(1.0f));
    void Draw(QV::Camera* camera, const glm::mat4& world) override;
    // The alpha planes committed with ignoreDepth, blended over what the target holds, with depth tests and depth
    // writes off (Draw leaves them out).
    void DrawOverlays(const QV::Camera& camera);
    void DrawOverlays(QV::Camera* camera) override;

    // The GUI mirror path (a GUI triangle-mesh element draws Begin, Render, End).
    void Render(const glm::mat4& placement) override;
    void End() override;

    // The twelve edges of the box with opposite corners first and second (transformed unless the transform is
    // the identity), solid or dashed, each strip shared through the sync (may be null: nothing is shared).
    void DrawWireBox(UserGeometrySync* sync, const glm::vec3& first, const glm::vec3& second,
                     const glm::mat4& transform, float dashLength, float size, const glm::ivec4& colour);
    void DrawWireBox(const glm::vec3& first, const glm::vec3& second, const glm::mat4& transform, float dashLength,
                     float size, const glm::ivec4& colour) override;
    // Dashes and gaps of dashLength from `from` to `to`; a non-positive dash length or equal ends draw one line.
    void DrawDashedLine(UserGeometrySync* sync, const glm::vec3& from, const glm::vec3& to, float dashLength,
                        float size, const glm::ivec4& colour);

    std::span<const GeometryVertex> GetPendingVertices() const override;

    // What the lists hold (tests, the shared text, the benchmark).
    const std::vector<GeometryVertex>& GetVertices() const { return m_vertices; }
    const std::vector<GeometryBox>& GetBoxes() const { return m_boxes; }
    const std::vector<uint32_t>& GetPointIndices() const { return m_points; }
    const std::vector<uint32_t>& GetLineIndices() const { return m_lines; }
    const std::vector<uint32_t>& GetCylinderIndices() const { return m_cylinders; }
    const std::vector<uint32_t>& GetSphereIndices() const { return m_spheres; }
    const std::vector<uint32_t>& GetTubeIndices() const { return m_tubes; }
    const std::vector<uint32_t>& GetBoxIndices() const { return m_boxIndices; }
    const std::vector<LabelRecord>& GetBillboards() const { return m_billboards; }
    const std::vector<LabelRecord>& GetPlanes() const { return m_planes; }
    const std::vector<LabelRecord>& GetRoundedPlanes() const { return m_roundedPlanes; }
    const std::vector<LabelRecord>& GetAlphaPlanes() const { return m_alphaPlanes; }
    int GetCommitStart() const { return m_commitStart; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    bool HasShaders() const { return m_pointProgram != nullptr; }

private:
    void Strip(std::vector<uint32_t>& list);
    void Each(std::vector<uint32_t>& list);
    void Records(std::vector<LabelRecord>& list, int32_t ignoreDepth);
    struct Frame;
    void Upload();
    void Bind(QV::Shader* program, bool boxes);
    void Unbind();
    void DrawList(QV::Shader* program, const Frame& frame, size_t first, size_t count, unsigned mode, bool lit);
    // With `overlays` 0 or 1, only the records whose ignoreDepth is that; -1 all.
    void DrawRecords(QV::Shader* program, const Frame& frame, const std::vector<LabelRecord>& records,
                     size_t first, int kind, int overlays = -1);
    void DrawBoxes(const Frame& frame);

    std::vector<GeometryVertex> m_vertices;
    std::vector<GeometryBox> m_boxes;
    std::vector<uint32_t> m_points;
    std::vector<uint32_t> m_lines;
    std::vector<uint32_t> m_cylinders;
    std::vector<uint32_t> m_spheres;
    std::vector<uint32_t> m_tubes;
    std::vector<uint32_t> m_boxIndices;
    std::vector<LabelRecord> m_billboards;
    std::vector<LabelRecord> m_planes;
    std::vector<LabelRecord> m_roundedPlanes;
    std::vector<LabelRecord> m_alphaPlanes;
    std::vector<glm::vec4> m_cutPlanes;
    std::shared_ptr<QV::Texture> m_labelTexture;
    glm::ivec2 m_labelSize{0};
    glm::ivec2 m_labelAnchor{0};
    int32_t m_commitStart = 0;
    int32_t m_boxCommitStart = 0;
    int32_t m_persistentSpheres = 0;
    int32_t m_persistentTubes = 0;
    QV::Shader* m_pointProgram = nullptr;
    QV::Shader* m_lineProgram = nullptr;
    QV::Shader* m_cylinderProgram = nullptr;
    QV::Shader* m_billboardProgram = nullptr;
    QV::Shader* m_billboardCaptureProgram = nullptr;
    QV::Shader* m_planeProgram = nullptr;
    QV::Shader* m_roundedPlaneProgram = nullptr;
    QV::Shader* m_sphereProgram = nullptr;
    QV::Shader* m_tubeProgram = nullptr;
    QV::Shader* m_alphaPlaneProgram = nullptr;
    QV::Shader* m_boxProgram = nullptr;
    float m_radiusScale = 1.0f;
    float m_swcAlpha = 1.0f;
    int32_t m_cutPlaneCount = 0;
    // The draw's stream buffers (core profiles have no client-side arrays): the vertex list, the box list and
    // every index list back to back, uploaded once per Draw.
    std::vector<uint32_t> m_allIndices;
    unsigned m_vertexArray = 0;
    unsigned m_buffers[3] = {0, 0, 0};
};
