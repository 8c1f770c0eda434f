#pragma once

// A mesh with a material, a colour, per-instance world matrices and per-instance colours.
//
// Copies share the mesh, the material and the texture and copy the two lists. Drawing draws the mesh once per
// world matrix with "u_W" set to it. Only a proxy with exactly one world matrix writes its per-instance colours
// into the mesh's instance data before drawing (an instanced mesh then shows one colour per instance); with
// several world matrices the mesh's instance data are left as its owner uploaded them.

#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Materials/QVMaterial.h"
#include "Render/Scene/QVMesh.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{

class Camera;
class MaterialManager;

class TS_API RenderProxy
{
public:
    RenderProxy() = default;
    RenderProxy(std::shared_ptr<Mesh> mesh, MaterialPtr material);

    const std::shared_ptr<Mesh>& GetMesh() const { return m_mesh; }
    void SetMesh(std::shared_ptr<Mesh> mesh) { m_mesh = std::move(mesh); }
    // Draws with this material's program, values and textures.
    void SetMaterial(MaterialPtr material) { m_material = std::move(material); }
    const MaterialPtr& GetMaterial() const { return m_material; }

    // sRGB RGBA, stored linear (RGB to the power 2.2, alpha kept).
    void SetColor(const glm::vec4& sRGB) { m_color = SRGBToLinear(sRGB); }
    // The stored linear colour.
    glm::vec4 GetColor() const { return m_color; }
    // Appends one per-instance colour (sRGB, 0 to 1), stored linear.
    void AddColor(const glm::vec4& sRGB) { m_colors.push_back(SRGBToLinear(sRGB)); }
    void ClearColors() { m_colors.clear(); }
    std::vector<glm::vec4> GetColors() const { return m_colors; }
    void SetFullyLit(bool fullyLit) { m_fullyLit = fullyLit; }
    bool IsFullyLit() const { return m_fullyLit; }
    // Replaces the material's first texture for this proxy; null gives the material's back.
    void SetTexture(TexturePtr texture) { m_texture = std::move(texture); }
    const TexturePtr& GetTexture() const { return m_texture; }

    std::vector<glm::mat4> m_worldMatrices{glm::mat4(1.0f)};

    // With the material's program (nothing without a valid one) and the given global parameters (the
    // process-wide ones when null).
    void Draw(const Camera& camera, const MaterialManager* globals = nullptr);
    // With `shader` instead of the material's program; the material's values are not applied.
    void DrawWithShader(const Camera& camera, Shader& shader);

private:
    void Submit(const Camera& camera, Shader& shader);

    std::shared_ptr<Mesh> m_mesh;
    MaterialPtr m_material;
    TexturePtr m_texture;
    glm::vec4 m_color{1.0f};
    std::vector<glm::vec4> m_colors;
    bool m_fullyLit = false;
};

} // namespace QV
