#pragma once

// What the scene asks of the immediate-mode geometry renderer: vertices queued by the code that draws lines,
// cylinders, spheres, textured planes and billboards, committed by the End calls, drawn once a frame and
// cleared. Core and the projects hold it through this interface; they create it through the scene object
// factory (Scene/Projects/SceneObjectFactory.h).

#include <memory>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/GeometryRenderer/GeometryVertex.h"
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

    // The rest of the building set. A renderer that draws nothing may ignore them: they do nothing here.
    virtual void EndPoints() {}
    virtual void EndTubes() {}
    virtual void EndTubeSegments() {}
    virtual void EndLinesWithPoints() {}
    virtual void EndRoundedPlanes() {}
    // Textured parallelograms. With ignoreDepth they are overlays: Draw leaves them out and DrawOverlays draws
    // them over everything else of the view, without touching its depth.
    virtual void EndAlphaPlanes(bool ignoreDepth) { (void)ignoreDepth; }
    // The view's last drawing, after its volumes and interface panels.
    virtual void DrawOverlays(QV::Camera* camera) { (void)camera; }
    virtual void AddBox(const glm::mat4& transform, const glm::ivec4& colour) { (void)transform, (void)colour; }
    virtual void EndBoxes() {}
    virtual void SetRadiusScale(float scale) { (void)scale; }
    virtual void SetCutPlanes(const std::vector<glm::vec4>& planes, int count) { (void)planes, (void)count; }
    virtual void ClearCutPlanes() {}
    // The vertices added since the last commit (what the next End call will take).
    virtual std::span<const GeometryVertex> GetPendingVertices() const { return {}; }

    // Drawings made of the building set (SceneObjects/GeometryRenderer/AvatarFace.cpp). The head's columns are its right, up
    // and backward axes and its position; mouthOpen is clamped to [0, 1].
    void DrawFace(const glm::ivec3& colour, const glm::mat4& head, float mouthOpen, bool detailed, int emotion);
    void DrawPartyHat(const glm::ivec3& colour, const glm::mat4& head);
};
