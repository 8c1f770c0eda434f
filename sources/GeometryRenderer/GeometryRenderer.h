#pragma once

// Stand-in for the scene's immediate-mode geometry renderer until the renderer itself is built (the issue
// "Geometry renderer"): it draws nothing and records every call, in order, so that the code that queues
// geometry can be checked. InitShaders and Draw do nothing.

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Camera;
class Texture;
}

class TS_API GeometryRenderer
{
public:
    // One recorded call. Only the fields the call has are filled.
    struct Call
    {
        std::string name;
        glm::vec3 a{0.0f};
        glm::vec3 b{0.0f};
        glm::mat4 transform{1.0f};
        float value = 0.0f;   // size, dash length or alpha
        float width = 0.0f;   // line width
        glm::ivec4 colour{0};
        bool flag = false;    // keepPersistent
        std::shared_ptr<QV::Texture> texture{};
        glm::ivec4 size{0};   // label texture: pixel width and height, anchor x and y
    };

    explicit GeometryRenderer(int reserve);

    void InitShaders();
    void Draw(QV::Camera* camera, const glm::mat4& model);
    void Clear(bool keepPersistent);
    void MarkPersistent();
    void AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a);
    void AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b);
    void EndLines();
    void EndCylinders();
    void EndSpheres();
    // Commit the pending vertices as textured planes, or as camera-facing billboards, with the label texture.
    void EndPlanes();
    void EndBillboards();
    void SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height, int anchorX, int anchorY);
    void DrawWireBox(const glm::vec3& corner0, const glm::vec3& corner1, const glm::mat4& transform, float dashLength,
                     float lineWidth, const glm::ivec4& colour);
    void SetSWCAlpha(float alpha);

    const std::vector<Call>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    std::vector<Call> m_calls;
};
