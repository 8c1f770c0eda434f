#pragma once

// A tool's menu page laid out and drawn as the menu panel draws it (GL quads and text of the shipped shaders,
// a point per pixel) into an off-screen target, read back and written as <build>/menu-pictures/<name>.png to
// look at. For GL tests (label gl) with the shipped data mounted.
//
//   const TestSupport::Picture picture = TestSupport::DrawMenuPage(*page, "keyframe-timeline");
//   TestSupport::MenuPagePixel(picture, element->GetLayoutCentre())   // the pixel under a view point

#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "GLTestSupport.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"

namespace TestSupport
{
constexpr int k_menuPageWidth = 640;
constexpr int k_menuPageHeight = 480;

inline Picture DrawMenuPage(QV::GUIElement& page, const std::string& name)
{
    std::unique_ptr<TextEngine> text = MakeTextEngine();
    text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetTextEngine(text.get());
    QV::GUIServices::SetRenderer(&gui);
    QV::FBO target;
    Picture picture;
    if (target.Init(k_menuPageWidth, k_menuPageHeight, false, false, true, true) == 0)
    {
        QV::GUISurface surface;
        surface.aspect = float(k_menuPageWidth) / k_menuPageHeight;
        surface.width = k_menuPageWidth;
        surface.height = k_menuPageHeight;
        page.Layout(surface, 0.0f, false);
        target.Bind();
        glViewport(0, 0, k_menuPageWidth, k_menuPageHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        text->SetScreenSize(glm::ivec2(k_menuPageWidth, k_menuPageHeight));
        glm::mat4 projection(1.0f);
        projection[0][0] = float(k_menuPageHeight) / k_menuPageWidth;
        page.Draw(projection, false);
        text->Flush();
        picture = ReadPixels(k_menuPageWidth, k_menuPageHeight);
        WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / (name + ".png"), picture);
        QV::FBO::BindDefault();
        target.Release();
    }
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
    return picture;
}

// The pixel of a drawn page under a point in view units.
inline glm::ivec2 MenuPagePixel(const glm::vec2& view)
{
    return glm::ivec2(int((view.x * k_menuPageHeight / k_menuPageWidth + 1.0f) * 0.5f * k_menuPageWidth),
                      int((1.0f - view.y) * 0.5f * k_menuPageHeight));
}
} // namespace TestSupport
