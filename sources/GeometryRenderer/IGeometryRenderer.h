#pragma once

// What the scene asks of the immediate-mode geometry renderer: vertices queued by the code that draws lines,
// cylinders, spheres, textured planes and billboards, committed by the End calls, drawn once a frame and
// cleared. Core and the projects hold it through this interface; they create it through the scene object
// factory (Projects/SceneObjectFactory.h).

#include <memory>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Camera;
class Texture;
}

class TS_API IGeometryRenderer
{
public:
    virtual ~IGeometryRenderer() = default;

    virtual void InitShaders() = 0;
    virtual void Draw(QV::Camera* camera, const glm::mat4& model) = 0;
    virtual void Clear(bool keepPersistent) = 0;
    virtual void MarkPersistent() = 0;
    virtual void AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a) = 0;
    virtual void AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b) = 0;
    virtual void EndLines() = 0;
    virtual void EndCylinders() = 0;
    virtual void EndSpheres() = 0;
    // Commit the pending vertices as textured planes, or as camera-facing billboards, with the label texture.
    virtual void EndPlanes() = 0;
    virtual void EndBillboards() = 0;
    virtual void SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height, int anchorX,
                                 int anchorY) = 0;
    virtual void DrawWireBox(const glm::vec3& corner0, const glm::vec3& corner1, const glm::mat4& transform,
                             float dashLength, float lineWidth, const glm::ivec4& colour) = 0;
    virtual void SetSWCAlpha(float alpha) = 0;
};
