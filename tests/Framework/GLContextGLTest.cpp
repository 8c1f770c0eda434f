// The context itself: version, compute programs, the 3.3 fallback, and the GL utilities.

#include <cstdlib>

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
namespace fs = boost::filesystem;

// FACTOR is not declared in this source; it arrives as a define in the name passed to
// GetShaderWithDefines. With FACTOR=3u, invocation 5 writes 5 * 3 + 1 = 16.
const char* const k_fill = R"(#version 430
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Out { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * FACTOR + 1u; }
)";

// Gives each test its own temporary shader folder and a manager that finds Fill.cs through the
// resource search path, on top of the shared context from GLTest.
class GLContextGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // GTEST_SKIP and FAIL in the base SetUp return only from that function, so without this
        // check the set-up would carry on after a skip.
        if (IsSkipped() || HasFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("ts-ctx-%%%%%%");
        fs::create_directories(m_folder / "shaders");
        std::FILE* file = std::fopen((m_folder / "shaders" / "Fill.cs").string().c_str(), "wb");
        std::fputs(k_fill, file);
        std::fclose(file);
        QV::FileSystem::AddResourcesSearchPath(m_folder);
        m_manager.SetResourcePath("shaders/");
    }
    void TearDown() override
    {
        // Released first, while the context is still current and before the base TearDown drains
        // the error queue, so a GL error raised here is reported too.
        m_manager.Release();
        GLTest::TearDown();
        // With an error code remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not fail the test. GoogleTest runs TearDown after a skipped SetUp
        // as well, when m_folder is still empty.
        boost::system::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    fs::path m_folder;
    QV::ShaderManager m_manager;
};

TEST_F(GLContextGLTest, ComputeProgramFillsABuffer)
{
    if (std::getenv("MESA_GL_VERSION_OVERRIDE"))
        GTEST_SKIP() << "the version is overridden for the fallback test";
    // Major and minor are folded into one number, so 4.3 gives 43 and 3.3 gives 33.
    EXPECT_GE(Context().GetMajorVersion() * 10 + Context().GetMinorVersion(), 43);
    ASSERT_TRUE(Context().HasCompute());

    QV::Shader* shader = m_manager.GetShaderWithDefines("Fill.cs FACTOR=3u");
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->IsValid());
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 64 * sizeof(GLuint), nullptr, GL_DYNAMIC_READ);
    // Index 0 has to match "binding = 0" in the shader.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    shader->Use();
    // Eight groups of local size 8 make 64 invocations, with ids 0 to 63: one for each element of
    // the buffer.
    glDispatchCompute(8, 1, 1);
    // Shader writes are not ordered with later buffer reads by themselves; this bit makes them
    // visible to glGetBufferSubData.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    GLuint values[64] = {};
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(values), values);
    for (GLuint i = 0; i < 64; ++i)
        ASSERT_EQ(values[i], i * 3 + 1) << i;
    glDeleteBuffers(1, &buffer);
}

// Run by its own CTest entry with MESA_GL_VERSION_OVERRIDE=3.3, where the driver refuses 4.3 core.
TEST_F(GLContextGLTest, FallbackRefusesComputePrograms)
{
    const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
    if (!override || std::string(override) != "3.3")
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.3";
    EXPECT_EQ(Context().GetMajorVersion(), 3);
    EXPECT_EQ(Context().GetMinorVersion(), 3);
    EXPECT_FALSE(Context().HasCompute());

    // A second context logs the fallback.
    TestSupport::LogCapture log;
    {
        QV::GLContext second;
        ASSERT_TRUE(second.Create());
        EXPECT_TRUE(log.Contains("OpenGL 4.3 core refused")) << log.Text();
    }
    // The second context is gone by now, so the suite's own must be current again before the
    // manager is used.
    Context().MakeCurrent();
    log.Clear();
    QV::Shader* shader = m_manager.GetShaderWithDefines("Fill.cs FACTOR=3u");
    // A refused program still yields a shader object; only IsValid tells that it cannot be used.
    ASSERT_NE(shader, nullptr);
    EXPECT_FALSE(shader->IsValid());
    EXPECT_EQ(log.Count("\n"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("Compute programs not available")) << log.Text();
    // Cached: asking again logs nothing.
    log.Clear();
    EXPECT_EQ(m_manager.GetShaderWithDefines("Fill.cs FACTOR=3u"), shader);
    EXPECT_TRUE(log.Text().empty()) << log.Text();
}

TEST_F(GLContextGLTest, CheckExtensionReadsTheCoreList)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    ASSERT_GT(count, 0);
    // Indexed queries run from 0 to count - 1, so these two names test both ends of the list.
    const auto* first = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, 0));
    const auto* last = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(count - 1)));
    EXPECT_TRUE(CheckExtension(first));
    EXPECT_TRUE(CheckExtension(last));
    EXPECT_FALSE(CheckExtension("GL_TS_no_such_extension"));
    EXPECT_FALSE(CheckExtension(""));
    EXPECT_FALSE(CheckExtension(nullptr));
}

TEST_F(GLContextGLTest, CheckGLErrorNamesTheDrainedErrors)
{
    // Mesa keeps one pending error at a time, so each is provoked and drained on its own.
    glEnable(GLenum(0x1234));
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(CheckGLError(true), 1);
        EXPECT_EQ(log.Text(), "GL: GL_INVALID_ENUM\n");
    }
    glViewport(0, 0, -1, -1);
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(CheckGLError(true), 1);
        EXPECT_EQ(log.Text(), "GL: GL_INVALID_VALUE\n");
    }
    glEnable(GLenum(0x1234));
    {
        TestSupport::LogCapture log;
        // False silences the log, but the error is still drained and counted.
        EXPECT_EQ(CheckGLError(false), 1);
        EXPECT_TRUE(log.Text().empty());
    }
    EXPECT_EQ(CheckGLError(true), 0);
    // The debug callback has recorded the same provoked errors in its own list, which CheckGLError
    // does not empty; left there, they would fail the test in TearDown.
    TakeErrors();
}

} // namespace
