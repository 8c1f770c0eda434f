/*
 * Makes the quad's geometry on the CPU in Build and leaves the upload to Draw, which also builds a
 * default quad when none was set.
 */
#include "Render/Scene/QVQuadMesh.h"

namespace QV
{
void QuadMesh::Build(const glm::vec2& uvOrigin, const glm::vec2& uvSize)
{
    std::vector<float> vertices;
    vertices.reserve(4 * Mesh::k_floatsPerVertex);
    for (int corner = 0; corner < 4; ++corner)
    {
        // Bit 0 is u and bit 1 is v: corner 2 gives (0, 1), so position (-1, 1, 0).
        const float u = static_cast<float>(corner & 1), v = static_cast<float>(corner >> 1);
        const glm::vec2 uv = uvOrigin + uvSize * glm::vec2(u, v);
        vertices.insert(vertices.end(), {u * 2.0f - 1.0f, v * 2.0f - 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, uv.x, uv.y});
    }
    // Dropping the old upload makes the next Draw send the new geometry.
    m_mesh.Release();
    m_mesh.SetGeometry(std::move(vertices), {0, 1, 3, 0, 3, 2});
    m_built = true;
}

void QuadMesh::Draw(const Shader& shader)
{
    if (!m_built)
        Build();
    if (!m_mesh.IsUploaded() && !m_mesh.Upload())
        return;
    m_mesh.Draw(shader);
}
}  // namespace QV
