#include "GeometryRenderer/GeometryRenderer.h"

GeometryRenderer::GeometryRenderer(int reserve)
{
    if (reserve > 0)
        m_calls.reserve(static_cast<size_t>(reserve));
}

void GeometryRenderer::InitShaders()
{
    m_calls.push_back({.name = "InitShaders"});
}

void GeometryRenderer::Draw(QV::Camera*, const glm::mat4& model)
{
    m_calls.push_back({.name = "Draw", .transform = model});
}

void GeometryRenderer::Clear(bool keepPersistent)
{
    m_calls.push_back({.name = "Clear", .flag = keepPersistent});
}

void GeometryRenderer::MarkPersistent()
{
    m_calls.push_back({.name = "MarkPersistent"});
}

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a)
{
    m_calls.push_back({.name = "AddVertex", .a = position, .value = size, .colour = glm::ivec4(r, g, b, a)});
}

void GeometryRenderer::AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b)
{
    m_calls.push_back({.name = "AddVertex", .a = position, .value = size, .colour = glm::ivec4(r, g, b, 255)});
}

void GeometryRenderer::EndLines()
{
    m_calls.push_back({.name = "EndLines"});
}

void GeometryRenderer::EndCylinders()
{
    m_calls.push_back({.name = "EndCylinders"});
}

void GeometryRenderer::EndSpheres()
{
    m_calls.push_back({.name = "EndSpheres"});
}

void GeometryRenderer::DrawWireBox(const glm::vec3& corner0, const glm::vec3& corner1, const glm::mat4& transform,
                                   float dashLength, float lineWidth, const glm::ivec4& colour)
{
    m_calls.push_back({.name = "DrawWireBox",
                       .a = corner0,
                       .b = corner1,
                       .transform = transform,
                       .value = dashLength,
                       .width = lineWidth,
                       .colour = colour});
}

void GeometryRenderer::SetSWCAlpha(float alpha)
{
    m_calls.push_back({.name = "SetSWCAlpha", .value = alpha});
}

void GeometryRenderer::EndPlanes()
{
    m_calls.push_back({.name = "EndPlanes"});
}

void GeometryRenderer::EndBillboards()
{
    m_calls.push_back({.name = "EndBillboards"});
}

void GeometryRenderer::SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height, int anchorX,
                                       int anchorY)
{
    m_calls.push_back(
        {.name = "SetLabelTexture", .texture = texture, .size = glm::ivec4(width, height, anchorX, anchorY)});
}
