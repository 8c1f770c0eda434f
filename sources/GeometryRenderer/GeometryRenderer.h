#pragma once

// Stand-in for the scene's immediate-mode geometry renderer, replaced by the geometry renderer subsystem (the
// issue "Geometry renderer"): it takes every call and draws nothing.

#include "GeometryRenderer/IGeometryRenderer.h"

class TS_API GeometryRenderer : public IGeometryRenderer
{
public:
    explicit GeometryRenderer(int reserve) { (void)reserve; }

    void InitShaders() override {}
    void Draw(QV::Camera*, const glm::mat4&) override {}
    void Clear(bool) override {}
    void MarkPersistent() override {}
    void AddVertex(const glm::vec3&, float, int, int, int, int) override {}
    void AddVertexRGB(const glm::vec3&, float, int, int, int) override {}
    void EndLines() override {}
    void EndCylinders() override {}
    void EndSpheres() override {}
    void EndPlanes() override {}
    void EndBillboards() override {}
    void SetLabelTexture(const std::shared_ptr<QV::Texture>&, int, int, int, int) override {}
    void DrawWireBox(const glm::vec3&, const glm::vec3&, const glm::mat4&, float, float, const glm::ivec4&) override {}
    void SetSWCAlpha(float) override {}
};
