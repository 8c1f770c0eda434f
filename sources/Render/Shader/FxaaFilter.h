#pragma once

// The FXAA post-processing filter: one full-screen pass of "FXAA.vs"/"FXAA.fs" that reads the texture bound to
// unit 0 and writes the bound frame buffer. Edges (local luma contrast above the threshold) are blended along
// their direction; every other pixel is copied unchanged.

#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Shader;
class ShaderManager;
}

class TS_API FxaaFilter
{
public:
    FxaaFilter() = default;
    // Releases the buffers while a context is current.
    ~FxaaFilter();
    FxaaFilter(const FxaaFilter&) = delete;
    FxaaFilter& operator=(const FxaaFilter&) = delete;

    // Compiles the program (through the process-wide shader manager, or the one given) and creates the vertex
    // array. False when the program is not valid.
    bool Setup();
    bool Setup(QV::ShaderManager& shaders);
    void Release();

    // The pass is on when the configuration flag "FXAA" is.
    void ReadSettings();
    bool IsEnabled() const { return m_enabled; }
    void SetResolution(const glm::vec2& resolution) { m_resolution = resolution; }

    // Draws the enabled passes; nothing when off or not set up.
    void Draw();

private:
    QV::Shader* m_shader = nullptr;
    GLuint m_vao = 0;
    bool m_enabled = false;
    glm::vec2 m_resolution{1.0f};
};
