#pragma once

// Off-screen frame buffers.
//
// Ownership: copies of an FBO share one reference-counted set of GL objects (frame buffer, colour and depth
// textures). The set is deleted once: by Release() on any copy (every copy then holds none) or when the last
// copy goes. Destroying one copy never deletes what the others still draw into.
//
// Init and Resize never disturb the caller's state: the bound draw and read frame buffers are restored after
// a (re-)creation, and the viewport is not touched. Sizes outside 1 .. GL_MAX_TEXTURE_SIZE are refused with a
// log line before any GL object is made.

#include <cstdint>
#include <memory>

#include <epoxy/gl.h>

#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{

class TS_API FBO
{
public:
    FBO();
    virtual ~FBO();
    FBO(const FBO&) = default;
    FBO& operator=(const FBO&) = default;

    // Creates or re-creates the frame buffer with a colour texture (RGBA8, SRGB8_ALPHA8, RGB8, SRGB8 or, when set
    // before, RGBA16) and,
    // with `depthTexture`, a depth texture (24 bits, or 24 + 8 stencil with the depth-with-stencil flag).
    // 0 when complete; -1 after logging the reason.
    int Init(int32_t width, int32_t height, bool depthTexture, bool linearFiltering, bool alpha, bool sRGB);
    // The same with multisample textures (4 samples, at most GL_MAX_SAMPLES).
    int InitMultisample(int32_t width, int32_t height, bool depthTexture, bool linearFiltering, bool alpha,
                        bool sRGB);

    // Formats of the next creation.
    void SetSRGB(bool sRGB) { m_sRGB = sRGB; }
    void SetDepthStencil(bool depthStencil) { m_depthStencil = depthStencil; }
    // 16 bits per channel (GL_RGBA16, normalised, never sRGB) for a colour texture with alpha.
    void SetSixteenBit(bool sixteenBit) { m_sixteenBit = sixteenBit; }
    // Re-creates the frame buffer multisampled or not at its size (when it exists and the mode changes).
    int SetMultisample(bool multisample);
    bool IsMultisample() const { return m_multisample; }

    // Re-creates the attachments with the same flags, only when the size changed. 0 or -1 as Init.
    int Resize(int32_t width, int32_t height);

    void Bind() const;
    void BindForDraw() const;
    void BindForRead() const;
    static void BindDefault();
    void BindColorTexture(int unit) const;

    TexturePtr GetTexture() const;
    // Empty when the frame buffer has no depth texture.
    TexturePtr GetDepthTexture() const;
    void GetSize(int32_t& width, int32_t& height) const;
    GLuint GetFramebuffer() const;

    // Keeps the texture and attaches it as colour attachment 0, then binds frame buffer 0.
    void AttachColorTexture(const TexturePtr& texture);

    void Release();

    // The log text of a completeness status ("UNSUPPORTED"); "UKNOWN" for anything unlisted.
    static const char* StatusText(GLenum status);

protected:
    struct Objects;
    int Create(int32_t width, int32_t height);

    std::shared_ptr<Objects> m_objects;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_depth = false;
    bool m_linear = false;
    bool m_alpha = true;
    bool m_sRGB = false;
    bool m_depthStencil = false;
    bool m_multisample = false;
    bool m_sixteenBit = false;
};

// The multisampled variant: Init creates multisample attachments.
class TS_API MultisampleFBO : public FBO
{
public:
    int Init(int32_t width, int32_t height, bool depthTexture, bool linearFiltering, bool alpha, bool sRGB)
    {
        return InitMultisample(width, height, depthTexture, linearFiltering, alpha, sRGB);
    }
};

// One single-channel 32-bit float colour texture (GL_R32F, clamp to edge, linear filtering), no depth.
class TS_API FloatFBO
{
public:
    int Init(int32_t width, int32_t height);
    int Resize(int32_t width, int32_t height);
    void Bind() const;
    void BindTexture(int unit) const;
    TexturePtr GetTexture() const;
    GLuint GetFramebuffer() const;
    void Release();

private:
    FBO m_fbo;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace QV
