#pragma once

// A geometry renderer that draws nothing and records every call, in order, so that the code that queues
// geometry can be checked. Scene tests get it wherever the engine creates a geometry renderer through the
// recording scene object factory (tests/Support/RecordingSceneObjects.h).

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"

namespace TestSupport
{

class RecordingGeometryRenderer : public IGeometryRenderer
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
        bool flag = false;    // keepPersistent, or drawn over everything
        std::shared_ptr<QV::Texture> texture{};
        glm::ivec4 size{0};   // label texture: pixel width and height, anchor x and y
    };

    explicit RecordingGeometryRenderer(int reserve = 0)
    {
        if (reserve > 0)
            m_calls.reserve(static_cast<size_t>(reserve));
    }

    void InitShaders() override { m_calls.push_back({.name = "InitShaders"}); }
    void Draw(QV::Camera*, const glm::mat4& model) override { m_calls.push_back({.name = "Draw", .transform = model}); }
    void Clear(bool keepPersistent) override { m_calls.push_back({.name = "Clear", .flag = keepPersistent}); }
    void MarkPersistent() override { m_calls.push_back({.name = "MarkPersistent"}); }
    void AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a) override
    {
        m_calls.push_back({.name = "AddVertex", .a = position, .value = size, .colour = glm::ivec4(r, g, b, a)});
    }
    void AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b) override
    {
        m_calls.push_back({.name = "AddVertex", .a = position, .value = size, .colour = glm::ivec4(r, g, b, 255)});
    }
    void EndLines() override { m_calls.push_back({.name = "EndLines"}); }
    void EndPoints() override { m_calls.push_back({.name = "EndPoints"}); }
    void EndLinesWithPoints() override { m_calls.push_back({.name = "EndLinesWithPoints"}); }
    void EndTubes() override { m_calls.push_back({.name = "EndTubes"}); }
    void EndCylinders() override { m_calls.push_back({.name = "EndCylinders"}); }
    void EndSpheres() override { m_calls.push_back({.name = "EndSpheres"}); }
    void EndPlanes() override { m_calls.push_back({.name = "EndPlanes"}); }
    void EndBillboards() override { m_calls.push_back({.name = "EndBillboards"}); }
    void EndRoundedPlanes() override { m_calls.push_back({.name = "EndRoundedPlanes"}); }
    void EndAlphaPlanes(bool ignoreDepth) override
    {
        m_calls.push_back({.name = "EndAlphaPlanes", .flag = ignoreDepth});
    }
    void SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height, int anchorX,
                         int anchorY) override
    {
        m_calls.push_back(
            {.name = "SetLabelTexture", .texture = texture, .size = glm::ivec4(width, height, anchorX, anchorY)});
    }
    void DrawWireBox(const glm::vec3& corner0, const glm::vec3& corner1, const glm::mat4& transform, float dashLength,
                     float lineWidth, const glm::ivec4& colour) override
    {
        m_calls.push_back({.name = "DrawWireBox",
                           .a = corner0,
                           .b = corner1,
                           .transform = transform,
                           .value = dashLength,
                           .width = lineWidth,
                           .colour = colour});
    }
    void SetSWCAlpha(float alpha) override { m_calls.push_back({.name = "SetSWCAlpha", .value = alpha}); }
    void AddBox(const glm::mat4& transform, const glm::ivec4& colour) override
    {
        m_calls.push_back({.name = "AddBox", .transform = transform, .colour = colour});
    }
    void EndBoxes() override { m_calls.push_back({.name = "EndBoxes"}); }
    void SetRadiusScale(float scale) override { m_calls.push_back({.name = "SetRadiusScale", .value = scale}); }

    const std::vector<Call>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

protected:
    // For kinds that record more of the building set.
    void Record(Call call) { m_calls.push_back(std::move(call)); }

private:
    std::vector<Call> m_calls;
};

// The recording kind behind `object`; throws when the recording scene object factory did not make it.
template <class Recording, class Object>
Recording* RecordingKindOf(Object* object, const char* what)
{
    auto* recording = dynamic_cast<Recording*>(object);
    if (!recording)
        throw std::logic_error(std::string(what) + " is not a recording kind: install the recording factory");
    return recording;
}

inline RecordingGeometryRenderer* Recorded(IGeometryRenderer* renderer)
{
    return RecordingKindOf<RecordingGeometryRenderer>(renderer, "the geometry renderer");
}

} // namespace TestSupport
