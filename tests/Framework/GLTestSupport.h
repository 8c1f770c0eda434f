#pragma once

// What every GL test shares: one hidden GLFW context per test suite (sRGB writes on, a debug callback that
// fails the test on any GL error), log capture, pixel read-back and the golden-image compare.
//
// Without a display the tests skip, except when the environment variable CI is set: a CI run must not pass
// by skipping. Golden images are PNG files in the "golden" folder beside the test source; channels may differ
// by 2 levels and at most 0.5 % of the pixels beyond that. TS_UPDATE_GOLDEN=1 rewrites them. A failed compare
// saves the rendered picture and a difference picture under <build>/golden-failures/.

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShader.h"

namespace TestSupport
{

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba; // top row first

    unsigned char* At(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
    const unsigned char* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Reads the bound read frame buffer as RGBA bytes, top row first.
inline Picture ReadPixels(int width, int height)
{
    Picture picture{width, height, std::vector<unsigned char>(size_t(width) * height * 4)};
    std::vector<unsigned char> rows(picture.rgba.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < height; ++y)
        std::copy_n(&rows[size_t(height - 1 - y) * width * 4], size_t(width) * 4, picture.At(0, y));
    return picture;
}

inline void WritePng(const boost::filesystem::path& path, const Picture& picture)
{
    boost::filesystem::create_directories(path.parent_path());
    stbi_write_png(path.string().c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                   picture.width * 4);
}

// Compares with tests/<folder>/golden/<name>.png; see the top of this file.
inline ::testing::AssertionResult MatchesGolden(const Picture& picture, const std::string& name)
{
    const boost::filesystem::path golden = boost::filesystem::path(TS_TEST_DIR) / "golden" / (name + ".png");
    const char* update = std::getenv("TS_UPDATE_GOLDEN");
    if (update && std::string(update) == "1")
    {
        WritePng(golden, picture);
        return ::testing::AssertionSuccess() << "rewrote " << golden;
    }
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> expected(
        stbi_load(golden.string().c_str(), &width, &height, &channels, 4), stbi_image_free);
    if (!expected)
        return ::testing::AssertionFailure() << "no golden image " << golden << " (TS_UPDATE_GOLDEN=1 makes it)";
    if (width != picture.width || height != picture.height)
        return ::testing::AssertionFailure() << "golden " << width << "x" << height << ", rendered "
                                             << picture.width << "x" << picture.height;
    Picture diff{width, height, std::vector<unsigned char>(picture.rgba.size(), 0)};
    size_t beyond = 0;
    int worst = 0;
    for (size_t p = 0; p < size_t(width) * height; ++p)
    {
        int largest = 0;
        for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(int(picture.rgba[p * 4 + c]) - int(expected.get()[p * 4 + c])));
        worst = std::max(worst, largest);
        if (largest > 2)
            ++beyond;
        diff.rgba[p * 4 + 0] = diff.rgba[p * 4 + 1] = diff.rgba[p * 4 + 2] =
            static_cast<unsigned char>(std::min(255, largest * 8));
        diff.rgba[p * 4 + 3] = 255;
    }
    if (beyond * 200 <= size_t(width) * height)
        return ::testing::AssertionSuccess();
    const boost::filesystem::path failures = boost::filesystem::path(TS_BINARY_DIR) / "golden-failures";
    WritePng(failures / (name + ".png"), picture);
    WritePng(failures / (name + "_diff.png"), diff);
    return ::testing::AssertionFailure() << beyond << " of " << width * height << " pixels differ by more than 2"
                                         << " (worst " << worst << "); see " << failures;
}

// Mesa unloads its driver (and the LLVM it brought) when the last context goes. LeakSanitizer then cannot name
// the module of the driver's own leftovers, and the suppressions (scripts/lsan-suppressions.txt), which match
// module names, miss them. Under the sanitizers the loaded driver modules are therefore kept until exit.
inline void KeepGLDriversLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos || name.find("libLLVM") != std::string::npos ||
                name.find("libgallium") != std::string::npos)
                dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

class GLTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_context = std::make_unique<QV::GLContext>();
        QV::GLContext::Options options;
        options.debug = true;
        if (!s_context->Create(options))
        {
            s_reason = s_context->GetError();
            s_context.reset();
        }
        else
            KeepGLDriversLoaded();
    }
    static void TearDownTestSuite() { s_context.reset(); }

protected:
    void SetUp() override
    {
        if (!s_context)
        {
            const char* ci = std::getenv("CI");
            if (ci && *ci)
                FAIL() << "no GL context in a CI run: " << s_reason;
            GTEST_SKIP() << "no GL context: " << s_reason;
        }
        s_context->MakeCurrent();
        s_errors.clear();
        if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"))
        {
            glEnable(GL_DEBUG_OUTPUT);
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glDebugMessageCallback(&OnDebugMessage, nullptr);
        }
        glEnable(GL_FRAMEBUFFER_SRGB);
        QV::Shader::ResetCurrentProgram();
    }

    void TearDown() override
    {
        if (!s_context)
            return;
        for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
            ADD_FAILURE() << "GL error left in the queue: 0x" << std::hex << error;
        for (const std::string& message : s_errors)
            ADD_FAILURE() << "GL error: " << message;
        if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"))
            glDebugMessageCallback(nullptr, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(0);
        QV::Shader::ResetCurrentProgram();
    }

    // Errors a test provokes on purpose are taken out of the list, so that they do not fail it.
    static std::vector<std::string> TakeErrors()
    {
        std::vector<std::string> errors;
        errors.swap(s_errors);
        while (glGetError() != GL_NO_ERROR)
        {
        }
        return errors;
    }

    QV::GLContext& Context() { return *s_context; }

private:
    static void GLAPIENTRY OnDebugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message,
                                          const void*)
    {
        if (type == GL_DEBUG_TYPE_ERROR)
            s_errors.push_back(message ? message : "");
    }

    static inline std::unique_ptr<QV::GLContext> s_context;
    static inline std::string s_reason;
    static inline std::vector<std::string> s_errors;
};

} // namespace TestSupport
