#pragma once

// The labelled pictures of placed labels and landmarks: a name rendered from a GUI template ("Text" receives
// the name; "InnerCircle" and "OuterCircle" mark the anchor and are hidden in the leader variant) into a new
// RGBA texture through one reusable off-screen frame buffer. Frame thread, GL context current while rendering.

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;
}

// A rendered text picture and its size in pixels; a null texture or a 0 by 0 size counts as not rendered.
struct LabelTextureRef
{
    QV::TexturePtr texture;
    glm::ivec2 size{0, 0};

    bool IsRendered() const { return texture && (size.x != 0 || size.y != 0); }
};

class TS_API LabelPictureRenderer
{
public:
    static constexpr int k_maxTextWidth = 400;
    static constexpr int k_maxPictureHeight = 4096;

    // Reads the template from the GUI folder; a missing or unreadable file leaves no template (logged by the
    // GUI loader) and every picture empty.
    explicit LabelPictureRenderer(const std::string& templateFile = "labelTemplate.xml");
    ~LabelPictureRenderer();
    LabelPictureRenderer(const LabelPictureRenderer&) = delete;
    LabelPictureRenderer& operator=(const LabelPictureRenderer&) = delete;

    bool HasTemplate() const { return m_template != nullptr; }

    // The picture size for a text measuring `measured` pixels: (min(w, 400) + 40, 2 h + 60).
    static glm::ivec2 PictureSize(const glm::ivec2& measured);
    // The text as the template shows it: line feeds become the text engine's line breaks, carriage returns go.
    static std::string PictureText(const std::string& name);

    // Renders `name` (leader: without the circles) into a new texture; an empty reference without template.
    // Leaves blending on, face culling off, the viewport at the picture's size and the default frame buffer
    // bound.
    LabelTextureRef Render(const std::string& name, bool leader);

private:
    std::unique_ptr<QV::GUIElement> m_template;
    QV::FBO m_frameBuffer;
    bool m_frameBufferReady = false;
};
