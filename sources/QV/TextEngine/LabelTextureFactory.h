#pragma once

// Stand-in for the factory of text-label textures, until the label renderer is built (issue "Labels and label
// textures"): it records each request and returns no texture. The factory renders a text with the text engine
// into a texture of the requested size, once per text, and hands the cached texture out afterwards.

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Texture;
}

class TS_API LabelTextureFactory
{
public:
    struct Request
    {
        std::string text;
        glm::vec4 textColour{0.0f};
        glm::vec4 backgroundColour{0.0f};
        int style = 0;
        glm::ivec2 size{0};
        bool flag = false;
    };

    // `size` receives the texture's pixel size; left unchanged here.
    std::shared_ptr<QV::Texture> GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                                 const glm::vec4& backgroundColour, int style, glm::ivec2* size,
                                                 bool flag);

    const std::vector<Request>& GetRequests() const { return m_requests; }

private:
    std::vector<Request> m_requests;
};
