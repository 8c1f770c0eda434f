#pragma once

// Renders a line of text into an RGBA texture of a given pixel size, once per text: the texture is cached by
// the text alone (whatever colours, style or size are asked later) and handed out again. At most
// k_capacity textures are kept; the oldest inserted goes first (a lookup does not renew it). A texture a
// caller still holds outlives its eviction. Frame thread, GL context current.

#include <deque>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "TsApi.h"

namespace QV
{
class Texture;
}

class TS_API LabelTextureFactory
{
public:
    static constexpr size_t k_capacity = 1500;

    LabelTextureFactory() = default;
    LabelTextureFactory(const LabelTextureFactory&) = delete;
    LabelTextureFactory& operator=(const LabelTextureFactory&) = delete;

    // Creates the frame buffer (128 x 128).
    void Init();

    // The cached texture of the text, else a new one rendered at *size (read, not written): the text colour
    // in 0 .. 255, centred, over the background colour (0 .. 1), in the text engine's style index.
    std::shared_ptr<QV::Texture> GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                                 const glm::vec4& backgroundColour, int style, glm::ivec2* size,
                                                 bool localeText);
    // Renders without the cache. Leaves the default frame buffer bound, the viewport at the label's size,
    // blending on, depth testing off and the text engine at 72 dpi.
    std::shared_ptr<QV::Texture> RenderLabel(const std::string& text, const glm::vec4& textColour,
                                             const glm::vec4& backgroundColour, int style, glm::ivec2* size,
                                             bool localeText);

    size_t GetCachedCount() const { return m_cache.size(); }
    bool IsCached(const std::string& text) const { return m_cache.count(text) != 0; }

private:
    using Cache = std::map<std::string, std::shared_ptr<QV::Texture>>;
    Cache m_cache;
    std::deque<Cache::iterator> m_ages;
    QV::FBO m_frameBuffer;
    bool m_initialised = false;
};
