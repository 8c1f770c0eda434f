/*
 * Builds off-screen render targets from a frame buffer, a colour texture and an optional depth
 * texture. The initialising, resizing and sample-mode calls store their options and end in Create,
 * which makes new textures but keeps the frame buffer's name. FloatFBO makes its own
 * single-channel float texture and attaches it to an inner FBO. The GL calls need a current
 * context, and creation restores the caller's frame buffer bindings.
 */
#include "Render/GL/QVFBO.h"

#include <algorithm>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Framework/QVAssert.h"

namespace QV
{

// Holds the GL names behind a shared pointer; Delete empties it for every holder of that pointer.
struct FBO::Objects
{
    GLuint framebuffer = 0;
    TexturePtr color;
    TexturePtr depth;

    ~Objects()
    {
        // GL calls need a current context. Without one the frame buffer name is dropped, and the
        // textures are left to their own destructors.
        if (glfwGetCurrentContext())
            Delete();
    }
    void Delete()
    {
        if (framebuffer)
            glDeleteFramebuffers(1, &framebuffer);
        // Zeroed so that a second Delete does nothing: Release calls it, and the destructor may
        // call it again.
        framebuffer = 0;
        color.reset();
        depth.reset();
    }
};

namespace
{
// Restores the caller's frame buffer bindings when a creation is done.
class BindingGuard
{
public:
    // Draw and read bindings are saved separately because they can differ, while binding
    // GL_FRAMEBUFFER overwrites both.
    BindingGuard()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
    }
    ~BindingGuard()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_read));
    }

private:
    GLint m_draw = 0;
    GLint m_read = 0;
};

bool SizeAllowed(int32_t width, int32_t height)
{
    // The attachments are textures, so the texture limit applies to both sides.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width > 0 && height > 0 && width <= maxSize && height <= maxSize)
        return true;
    Print(2, "Frame buffer size %dx%d outside 1..%d", width, height, maxSize);
    return false;
}

TexturePtr MakeTexture(GLenum target)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    return std::make_shared<Texture>(name, target);
}

void SetFiltering(GLenum target, bool linear)
{
    // Acts on the texture bound to the target. The default minifying filter expects mipmaps, and
    // with level 0 alone the texture would be incomplete. Multisampled textures accept no such
    // parameters, so Create calls this for plain ones only.
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
} // namespace

FBO::FBO() = default;
FBO::~FBO() = default;

const char* FBO::StatusText(GLenum status)
{
    switch (status)
    {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "INCOMPLETE_MULTISAMPLE";
    default: return "UKNOWN";
    }
}

int FBO::Init(int32_t width, int32_t height, bool depthTexture, bool linearFiltering, bool alpha, bool sRGB)
{
    // The options are kept in members so that Resize and SetMultisample can build the target again
    // without being given them.
    m_depth = depthTexture;
    m_linear = linearFiltering;
    m_alpha = alpha;
    m_sRGB = sRGB;
    m_multisample = false;
    return Create(width, height);
}

int FBO::InitMultisample(int32_t width, int32_t height, bool depthTexture, bool linearFiltering, bool alpha,
                         bool sRGB)
{
    m_depth = depthTexture;
    m_linear = linearFiltering;
    m_alpha = alpha;
    m_sRGB = sRGB;
    m_multisample = true;
    return Create(width, height);
}

int FBO::SetMultisample(bool multisample)
{
    if (multisample == m_multisample)
        return 0;
    m_multisample = multisample;
    // With no frame buffer yet, only the flag changes.
    if (!m_objects || !m_objects->framebuffer)
        return 0;
    return Create(m_width, m_height);
}

int FBO::Resize(int32_t width, int32_t height)
{
    // After Release there is no frame buffer, so even an equal size creates one.
    if (m_objects && m_objects->framebuffer && width == m_width && height == m_height)
        return 0;
    return Create(width, height);
}

int FBO::Create(int32_t width, int32_t height)
{
    // Checked before anything changes, so a refused size leaves an existing target intact.
    if (!SizeAllowed(width, height))
        return -1;
    BindingGuard guard;
    if (!m_objects)
        m_objects = std::make_shared<Objects>();
    Objects& objects = *m_objects;
    // A name fetched earlier stays valid through a resize, but texture pointers fetched earlier
    // still refer to the old textures.
    if (!objects.framebuffer)
        glGenFramebuffers(1, &objects.framebuffer);
    m_width = width;
    m_height = height;

    GLint maxSamples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // At most 4 samples: a driver limit of 8 gives 4, a limit of 2 gives 2.
    const GLsizei samples = std::max(1, std::min(4, maxSamples));
    // Sixteen-bit colour applies only together with alpha, and then the sRGB option has no effect.
    const GLenum colorFormat = m_alpha && m_sixteenBit
                                   ? GL_RGBA16
                                   : m_alpha ? (m_sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8) : (m_sRGB ? GL_SRGB8 : GL_RGB8);
    const GLenum target = m_multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;

    // A texture keeps the target it was first bound to, so changing the sample mode needs a new
    // one.
    objects.color = MakeTexture(target);
    glBindTexture(target, objects.color->GetName());
    // Colour and depth must agree in sample count and in fixed sample locations, or the frame
    // buffer is incomplete.
    if (m_multisample)
        glTexImage2DMultisample(target, samples, colorFormat, width, height, GL_TRUE);
    else
    {
        glTexImage2D(target, 0, GLint(colorFormat), width, height, 0, m_alpha ? GL_RGBA : GL_RGB,
                     GL_UNSIGNED_BYTE, nullptr);
        SetFiltering(target, m_linear);
    }
    objects.color->m_width = width;
    objects.color->m_height = height;

    // Dropped even when no depth is wanted, so GetDepthTexture cannot return one from an earlier
    // creation.
    objects.depth.reset();
    if (m_depth)
    {
        const GLenum depthFormat = m_depthStencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
        objects.depth = MakeTexture(target);
        glBindTexture(target, objects.depth->GetName());
        if (m_multisample)
            glTexImage2DMultisample(target, samples, depthFormat, width, height, GL_TRUE);
        else
        {
            // Format and type must suit the internal format even though no data is passed; a
            // packed depth-stencil texture needs the 24_8 type.
            glTexImage2D(target, 0, GLint(depthFormat), width, height, 0,
                         m_depthStencil ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT,
                         m_depthStencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_INT, nullptr);
            SetFiltering(target, false);
        }
        objects.depth->m_width = width;
        objects.depth->m_height = height;
    }
    glBindTexture(target, 0);

    glBindFramebuffer(GL_FRAMEBUFFER, objects.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, objects.color->GetName(), 0);
    // Clears both attachment points first; otherwise a change from depth-stencil to depth alone
    // would leave the old stencil attached.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, target, 0, 0);
    if (objects.depth)
        glFramebufferTexture2D(GL_FRAMEBUFFER, m_depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               target, objects.depth->GetName(), 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        // The new objects and size are kept on failure, so only the return value tells the caller.
        Print(2, "%s", StatusText(status));
        return -1;
    }
    return 0;
}

void FBO::Bind() const
{
    // Without objects the name is 0, so this binds the window's frame buffer.
    glBindFramebuffer(GL_FRAMEBUFFER, GetFramebuffer());
}

void FBO::BindForDraw() const
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GetFramebuffer());
}

void FBO::BindForRead() const
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GetFramebuffer());
}

void FBO::BindDefault()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::BindColorTexture(int unit) const
{
    // Without a colour texture the unit keeps its present binding.
    if (TexturePtr color = GetTexture())
        color->BindTarget(unit);
}

TexturePtr FBO::GetTexture() const
{
    return m_objects ? m_objects->color : nullptr;
}

TexturePtr FBO::GetDepthTexture() const
{
    return m_objects ? m_objects->depth : nullptr;
}

void FBO::GetSize(int32_t& width, int32_t& height) const
{
    width = m_width;
    height = m_height;
}

GLuint FBO::GetFramebuffer() const
{
    return m_objects ? m_objects->framebuffer : 0;
}

void FBO::AttachColorTexture(const TexturePtr& texture)
{
    if (!m_objects)
        m_objects = std::make_shared<Objects>();
    if (!m_objects->framebuffer)
        glGenFramebuffers(1, &m_objects->framebuffer);
    // The texture is shared with the caller, not copied. Null detaches the colour but keeps the
    // recorded size.
    m_objects->color = texture;
    glBindFramebuffer(GL_FRAMEBUFFER, m_objects->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture ? texture->GetTarget() : GL_TEXTURE_2D,
                           texture ? texture->GetName() : 0, 0);
    if (texture)
    {
        m_width = texture->m_width;
        m_height = texture->m_height;
    }
    // Leaves 0 bound rather than the caller's frame buffer; a caller that needs its bindings back
    // must save them, as FloatFBO::Init does.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::Release()
{
    // Unlike the destructor of Objects, this does not test for a context, so one must be current
    // if there is anything to delete.
    if (m_objects)
        m_objects->Delete();
    m_objects.reset();
    m_width = m_height = 0;
}

int FloatFBO::Init(int32_t width, int32_t height)
{
    if (!SizeAllowed(width, height))
        return -1;
    // Released before the bindings are saved: a deleted frame buffer must not be bound again.
    m_fbo.Release();
    BindingGuard guard;
    TexturePtr texture = MakeTexture(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    SetFiltering(GL_TEXTURE_2D, true);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Set before attaching, because AttachColorTexture copies the size from the texture.
    texture->m_width = width;
    texture->m_height = height;
    m_fbo.AttachColorTexture(texture);
    m_width = width;
    m_height = height;
    // Attaching left 0 bound, and the status check below looks at the bound frame buffer.
    m_fbo.Bind();
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        Print(2, "FAILED to init float point buffer");
        return -1;
    }
    return 0;
}

int FloatFBO::Resize(int32_t width, int32_t height)
{
    if (m_fbo.GetFramebuffer() && width == m_width && height == m_height)
        return 0;
    return Init(width, height);
}

void FloatFBO::Bind() const
{
    m_fbo.Bind();
}

void FloatFBO::BindTexture(int unit) const
{
    m_fbo.BindColorTexture(unit);
}

TexturePtr FloatFBO::GetTexture() const
{
    return m_fbo.GetTexture();
}

GLuint FloatFBO::GetFramebuffer() const
{
    return m_fbo.GetFramebuffer();
}

void FloatFBO::Release()
{
    m_fbo.Release();
    m_width = m_height = 0;
}

} // namespace QV
