#pragma once

// A two-triangle textured quad from (-1, -1, 0) to (1, 1, 0), facing +z, drawn with a program the caller
// gives. Build sets the texture coordinates: the corner (-1, -1) gets `uvOrigin`, (1, 1) gets
// `uvOrigin + uvSize`. GL objects are made at the first Draw after Build (a context must be current).

#include <glm/glm.hpp>

#include "Render/Scene/QVMesh.h"
#include "TsApi.h"

namespace QV
{
class TS_API QuadMesh
{
public:
    void Build(const glm::vec2& uvOrigin = glm::vec2(0.0f), const glm::vec2& uvSize = glm::vec2(1.0f));
    // Binds nothing but the quad's buffers: the program must be current.
    void Draw(const Shader& shader);
    const Mesh& GetMesh() const { return m_mesh; }

private:
    Mesh m_mesh;
    bool m_built = false;
};
}  // namespace QV
