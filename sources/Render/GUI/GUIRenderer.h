#pragma once

// What GUI elements draw goes through one process-wide renderer: quads (colour and picture), text runs and
// drawable calls. The product installs the GL renderer; tests install a recording one. Elements never call GL
// for their quads and text themselves, so layout and drawing logic run without a context.
//
// Coordinates: quads are given in view units (y up, the view's full height is 2) together with the transform
// the caller handed to Draw, which maps view units to clip space. Text runs are in points from the top-left of
// the target (the text engine's convention), already placed by the element.

#include <string>

#include <glm/glm.hpp>

#include "Render/Materials/QVMaterial.h"
#include "Render/Texture/QVTexture.h"

#include "TsApi.h"

class TextEngine;

namespace QV
{
class GUIElement;

class TS_API IGUIRenderer
{
public:
    virtual ~IGUIRenderer() = default;

    // A filled rectangle. Colour is sRGB RGBA 0 to 1. The picture is `texture` when the element's render proxy
    // holds one, else the texture file `picture` names ("" and null: none).
    virtual void DrawQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                          const glm::vec4& colour, const std::string& picture, const TexturePtr& texture) = 0;
    // A rectangle drawn with `material`'s program and values (for the element classes that draw with a
    // program of their own): the program gets "u_WVP" and "u_color" (linear) as the quad program does.
    // Renderers that cannot draw materials draw the plain quad.
    virtual void DrawMaterialQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                                  const glm::vec4& colour, const MaterialPtr& /*material*/)
    {
        DrawQuad(transform, centre, halfSize, colour, std::string(), nullptr);
    }
    virtual void DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& positionPt,
                          int flags, bool localeText) = 0;
    // Called before the element runs the drawable of `slot` (hook, Begin, Render, End).
    virtual void DrawDrawable(const GUIElement& element, int slot, const glm::mat4& placement) = 0;
};

// The renderer and text engine the GUI uses. Until set, the renderer is null (nothing is drawn) and the text
// engine is TextEngine::GetInstance().
struct TS_API GUIServices
{
    static IGUIRenderer* GetRenderer();
    static void SetRenderer(IGUIRenderer* renderer);
    static TextEngine* GetTextEngine();
    static void SetTextEngine(TextEngine* engine);
};
}  // namespace QV
