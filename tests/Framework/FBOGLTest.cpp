// Frame buffers: formats, refused sizes, completeness texts, shared ownership, Resize, multisampling and the
// float variant.


#include "GLTestSupport.h"
#include "Render/GL/QVFBO.h"

namespace
{

// Asks the driver which format it really gave level 0. The query reads the bound texture, hence
// the bind before it; afterwards the target is left with no texture bound, not with the earlier
// one. A cube map cannot be passed, because the level query does not accept that target.
GLint InternalFormat(const QV::TexturePtr& texture)
{
    GLint format = 0;
    glBindTexture(texture->GetTarget(), texture->GetName());
    glGetTexLevelParameteriv(texture->GetTarget(), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(texture->GetTarget(), 0);
    return format;
}

class FBOGLTest : public TestSupport::GLTest
{
};

TEST_F(FBOGLTest, FormatsFollowTheFlags)
{
    struct Case
    {
        bool alpha, sRGB, depth, depthStencil;
        // A depthFormat of 0 is a filler for the rows without depth, where the test expects a null
        // depth texture instead.
        GLint color, depthFormat;
    };
    const Case cases[] = {
        {true, false, false, false, GL_RGBA8, 0},
        {true, true, true, false, GL_SRGB8_ALPHA8, GL_DEPTH_COMPONENT24},
        {false, false, true, true, GL_RGB8, GL_DEPTH24_STENCIL8},
        {false, true, false, false, GL_SRGB8, 0},
    };
    for (const Case& c : cases)
    {
        QV::FBO fbo;
        // Has to come before Init, which creates the attachments and so fixes the depth format.
        fbo.SetDepthStencil(c.depthStencil);
        ASSERT_EQ(fbo.Init(16, 8, c.depth, true, c.alpha, c.sRGB), 0);
        EXPECT_EQ(InternalFormat(fbo.GetTexture()), c.color);
        if (c.depth)
            EXPECT_EQ(InternalFormat(fbo.GetDepthTexture()), c.depthFormat);
        else
            EXPECT_EQ(fbo.GetDepthTexture(), nullptr);
        int32_t w = 0, h = 0;
        fbo.GetSize(w, h);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 8);
    }
    // SetSRGB picks the format of the next creation.
    QV::FBO fbo;
    ASSERT_EQ(fbo.Init(4, 4, false, false, true, false), 0);
    // The texture made by Init stays as it is until the next creation. The Resize therefore needs
    // a different size, 4 to 8, since an unchanged size keeps the old attachments.
    fbo.SetSRGB(true);
    ASSERT_EQ(fbo.Resize(8, 8), 0);
    EXPECT_EQ(InternalFormat(fbo.GetTexture()), GL_SRGB8_ALPHA8);
}

TEST_F(FBOGLTest, RefusedSizesLogAndLeaveNoGLError)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Each row spoils one dimension and leaves the other valid: zero, negative, or one above the
    // driver's limit. Both width and height must therefore be checked.
    const int32_t sizes[][2] = {{0, 4}, {4, 0}, {-3, 4}, {4, -1}, {maxSize + 1, 4}, {4, maxSize + 1}};
    for (const auto& size : sizes)
    {
        TestSupport::LogCapture log;
        QV::FBO fbo;
        EXPECT_EQ(fbo.Init(size[0], size[1], true, false, true, false), -1);
        EXPECT_EQ(fbo.GetFramebuffer(), 0u);
        EXPECT_TRUE(log.Contains("E: Frame buffer size")) << log.Text();
        QV::FloatFBO floats;
        EXPECT_EQ(floats.Init(size[0], size[1]), -1);
        // OpenGL keeps an error flag until it is read, so this catches an error raised by either
        // Init above, which would otherwise surface in some later, unrelated check.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(FBOGLTest, CompletenessTextsAreVerbatim)
{
    EXPECT_STREQ(QV::FBO::StatusText(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT), "INCOMPLETE_ATTACHMENT");
    EXPECT_STREQ(QV::FBO::StatusText(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT), "MISSING_ATTACHMENT");
    EXPECT_STREQ(QV::FBO::StatusText(GL_FRAMEBUFFER_UNSUPPORTED), "UNSUPPORTED");
    EXPECT_STREQ(QV::FBO::StatusText(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE), "INCOMPLETE_MULTISAMPLE");
    EXPECT_STREQ(QV::FBO::StatusText(GL_FRAMEBUFFER_UNDEFINED), "UKNOWN");

    // A colour texture without an image makes an incomplete frame buffer.
    QV::FBO fbo;
    TestSupport::LogCapture log;
    fbo.AttachColorTexture(QV::Texture::Create());
    fbo.Bind();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT));
    QV::FBO::BindDefault();
}

TEST_F(FBOGLTest, CopiesShareObjectsThatAreDeletedOnce)
{
    // The raw names are kept outside the block, so that the driver can be asked about them after
    // the last wrapper has gone.
    GLuint framebuffer = 0;
    GLuint color = 0;
    {
        QV::FBO original;
        ASSERT_EQ(original.Init(8, 8, true, false, true, false), 0);
        framebuffer = original.GetFramebuffer();
        color = original.GetTexture()->GetName();
        {
            QV::FBO copy = original;
            EXPECT_EQ(copy.GetFramebuffer(), framebuffer);
            EXPECT_EQ(copy.GetTexture(), original.GetTexture());
        }
        // The copy is gone; the original still draws.
        EXPECT_TRUE(glIsFramebuffer(framebuffer));
        EXPECT_TRUE(glIsTexture(color));
        original.Bind();
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Reads from the frame buffer that is bound, so it must run before BindDefault. The clear
        // value 1.0 comes back as 255 in an 8-bit channel.
        const TestSupport::Picture picture = TestSupport::ReadPixels(8, 8);
        EXPECT_EQ(picture.At(3, 3)[0], 255);
        QV::FBO::BindDefault();
    }
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    EXPECT_FALSE(glIsTexture(color));

    // Release on one copy deletes for all of them, once.
    QV::FBO a;
    ASSERT_EQ(a.Init(8, 8, false, false, true, false), 0);
    QV::FBO b = a;
    framebuffer = a.GetFramebuffer();
    b.Release();
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    // The name reads as 0 through the other copy too, so both look at the same shared state. The
    // second Release below then finds nothing left to delete.
    EXPECT_EQ(a.GetFramebuffer(), 0u);
    a.Release();
}

TEST_F(FBOGLTest, ResizeKeepsBindingAndViewportAndSkipsSameSize)
{
    QV::FBO fbo;
    ASSERT_EQ(fbo.Init(8, 8, true, false, true, false), 0);
    QV::FBO other;
    ASSERT_EQ(other.Init(4, 4, false, false, true, false), 0);
    // Another frame buffer and an unusual viewport are set on purpose: a Resize that fell back to
    // the default buffer or set the viewport to its own size would show up in the checks below.
    other.Bind();
    glViewport(1, 2, 3, 4);

    const QV::TexturePtr before = fbo.GetTexture();
    ASSERT_EQ(fbo.Resize(8, 8), 0);
    EXPECT_EQ(fbo.GetTexture(), before) << "same size re-created the attachments";
    ASSERT_EQ(fbo.Resize(12, 6), 0);
    EXPECT_NE(fbo.GetTexture(), before);
    // Width is checked on the colour texture and height on the depth texture, so both attachments
    // must have been made anew.
    EXPECT_EQ(fbo.GetTexture()->m_width, 12);
    EXPECT_EQ(fbo.GetDepthTexture()->m_height, 6);

    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), other.GetFramebuffer());
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[1], 2);
    EXPECT_EQ(viewport[2], 3);
    EXPECT_EQ(viewport[3], 4);
    QV::FBO::BindDefault();
}

TEST_F(FBOGLTest, MultisampleSwitchAndSampleCount)
{
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    QV::MultisampleFBO fbo;
    ASSERT_EQ(fbo.Init(16, 16, true, false, true, true), 0);
    EXPECT_EQ(fbo.GetTexture()->GetTarget(), GLenum(GL_TEXTURE_2D_MULTISAMPLE));
    GLint samples = 0;
    // Multisample textures have a binding point of their own; a query on GL_TEXTURE_2D would look
    // at a different texture.
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, fbo.GetTexture()->GetName());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    // Four samples are expected unless the driver allows fewer: a limit of 8 gives 4, a limit of 2
    // gives 2.
    EXPECT_EQ(samples, std::min(4, maxSamples));
    EXPECT_EQ(fbo.Resize(20, 10), 0);
    EXPECT_EQ(fbo.GetTexture()->GetTarget(), GLenum(GL_TEXTURE_2D_MULTISAMPLE));

    // Takes effect at once, without another Init: the new texture keeps the 20 by 10 size of the
    // last Resize and the sRGB format with alpha from Init.
    ASSERT_EQ(fbo.SetMultisample(false), 0);
    EXPECT_EQ(fbo.GetTexture()->GetTarget(), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(fbo.GetTexture()->m_width, 20);
    EXPECT_EQ(InternalFormat(fbo.GetTexture()), GL_SRGB8_ALPHA8);
}

TEST_F(FBOGLTest, FloatBufferRoundTripsAFloat)
{
    QV::FloatFBO fbo;
    ASSERT_EQ(fbo.Init(4, 4), 0);
    EXPECT_EQ(InternalFormat(fbo.GetTexture()), GL_R32F);
    fbo.Bind();
    // A value far above 1 with a fraction would be clamped in a normalized format. R32F stores the
    // same 32-bit float, which is why the comparison below can be exact.
    const float value = 1234.5678f;
    glClearColor(value, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    float read = 0;
    glReadPixels(2, 2, 1, 1, GL_RED, GL_FLOAT, &read);
    EXPECT_EQ(read, value);
    EXPECT_EQ(fbo.Resize(4, 4), 0);
    EXPECT_EQ(fbo.Resize(6, 2), 0);
    EXPECT_EQ(fbo.GetTexture()->m_width, 6);
    // The buffer is still bound here. OpenGL then falls back to the default frame buffer for a
    // deleted one that was bound.
    fbo.Release();
    EXPECT_EQ(fbo.GetFramebuffer(), 0u);
    QV::FBO::BindDefault();
}

} // namespace
