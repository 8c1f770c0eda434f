// Programs from files: the manager's cache and its keys, defines, stage recognition, uniform tables, failures,
// and the current-program cache.

#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
namespace fs = boost::filesystem;

// Passing a_normal on keeps it active; an input that does not affect the result may be dropped at
// linking and would then report location -1. There is no a_uv, u_W or u_eyePosition here, and the
// location test counts on that.
const char* const k_vertex = R"(#version 330 core
in vec3 a_pos;
in vec3 a_normal;
uniform mat4 u_WVP;
out vec3 v_normal;
void main() { v_normal = a_normal; gl_Position = u_WVP * vec4(a_pos, 1.0); }
)";

// Each define changes what the program outputs, so that a test sees which text was compiled.
const char* const k_fragment = R"(#version 330 core
in vec3 v_normal;
uniform vec4 u_color;
uniform float u_weights[3];
out vec4 o_color;
void main()
{
#ifdef RED
    o_color = vec4(RED, 0.0, 0.0, 1.0);
#else
    o_color = u_color + vec4(v_normal, 0.0) * u_weights[1];
#endif
}
)";

// Receives v_normal as an array with one entry per corner and passes it on as g_normal, so the
// fragment shader linked with this stage has to read the new name.
const char* const k_geometry = R"(#version 330 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 v_normal[];
out vec3 g_normal;
void main()
{
    for (int i = 0; i < 3; ++i) { g_normal = v_normal[i]; gl_Position = gl_in[i].gl_Position; EmitVertex(); }
    EndPrimitive();
}
)";

// Fits only behind the geometry stage: the vertex shader writes v_normal, and nothing but the
// geometry shader writes g_normal.
const char* const k_geometryFragment = R"(#version 330 core
in vec3 g_normal;
out vec4 o_color;
void main() { o_color = vec4(g_normal, 1.0); }
)";

// The shader files are written once for the whole suite, while each test gets a new manager. Cache
// counts and warning counts therefore start from nothing in every test.
class ShaderGLTest : public TestSupport::GLTest
{
protected:
    // The order matters: the folders must exist before Write opens files in them.
    static void SetUpTestSuite()
    {
        GLTest::SetUpTestSuite();
        s_folder = fs::temp_directory_path() / fs::unique_path("ts-shader-%%%%%%");
        fs::create_directories(s_folder / "shaders");
        Write("Plain.vs", k_vertex);
        Write("Plain.fs", k_fragment);
        Write("Geo.gs", k_geometry);
        Write("Geo.fs", k_geometryFragment);
        Write("Broken.fs", "#version 330 core\nout vec4 o; void main() { o = undeclared; }\n");
        // Compiles alone, but has no main() to link.
        Write("Unlinked.fs", "#version 330 core\nout vec4 o; void helper() { o = vec4(1.0); }\n");
        // File names are looked up below this folder, so the manager's resource path "shaders/"
        // leads to the files just written.
        QV::FileSystem::AddResourcesSearchPath(s_folder);
    }
    static void TearDownTestSuite()
    {
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // temporary folder does not fail the suite.
        boost::system::error_code ec;
        fs::remove_all(s_folder, ec);
        GLTest::TearDownTestSuite();
    }
    static void Write(const std::string& name, const char* text)
    {
        // Binary mode keeps the line ends exactly as they stand in the strings on every platform.
        std::FILE* file = std::fopen((s_folder / "shaders" / name).string().c_str(), "wb");
        std::fputs(text, file);
        std::fclose(file);
    }

    void SetUp() override
    {
        GLTest::SetUp();
        m_manager.SetResourcePath("shaders/");
    }
    void TearDown() override
    {
        // Programs belong to the GL context, so they are released before the base class tears
        // down. A skipped test has built none.
        if (!IsSkipped())
            m_manager.Release();
        GLTest::TearDown();
    }

    static inline fs::path s_folder;
    QV::ShaderManager m_manager;
};

TEST_F(ShaderGLTest, ProgramsByArgumentsAsATable)
{
    struct Case
    {
        const char* label;
        std::string fragment, vertex, geometry, defines;
        bool valid;
        const char* logPart; // expected in the log, or null for a silent build
    };
    // No two rows have the same four arguments, so each one gets its own cache entry. The count
    // after the loop relies on this; a repeated row would break it.
    const Case cases[] = {
        {"fs, vs", "Plain.fs", "Plain.vs", "", "", true, nullptr},
        {"geometry", "Geo.fs", "Plain.vs", "Geo.gs", "", true, nullptr},
        {"defines", "Plain.fs", "Plain.vs", "", "RED=0.5 UNUSED", true, nullptr},
        {"missing file", "Nothing.fs", "Plain.vs", "", "", false, "Missing file: shaders/Nothing.fs"},
        {"missing geometry", "Geo.fs", "Plain.vs", "Nothing.gs", "", false, "Missing file: shaders/Nothing.gs"},
        {"compile failure", "Broken.fs", "Plain.vs", "", "", false, "Compilation log:"},
        {"link failure", "Unlinked.fs", "Plain.vs", "", "", false, "Error linking program:\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestSupport::LogCapture log;
        QV::Shader* shader = m_manager.GetShader(c.fragment, c.vertex, c.geometry, c.defines);
        // A failed build still returns an object. Callers find out through IsValid() and not
        // through a null pointer.
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->IsValid(), c.valid);
        if (c.logPart)
            EXPECT_TRUE(log.Contains(c.logPart)) << log.Text();
        else
            EXPECT_TRUE(log.Text().empty()) << log.Text();
        // Cached either way: the second request neither builds nor logs again.
        log.Clear();
        EXPECT_EQ(m_manager.GetShader(c.fragment, c.vertex, c.geometry, c.defines), shader);
        EXPECT_TRUE(log.Text().empty()) << log.Text();
        if (!c.valid)
        {
            EXPECT_EQ(shader->GetProgram(), 0u);
            EXPECT_EQ(shader->GetUniformLocation(QV::Shader::u_WVP), -1);
            EXPECT_EQ(shader->GetUniformCount(), 0u);
        }
    }
    TakeErrors();
    // Failed builds are counted as well: seven rows give seven entries, and the second request of
    // each row added none.
    EXPECT_EQ(m_manager.GetCachedCount(), std::size(cases));
}

TEST_F(ShaderGLTest, SwappedFilesGiveTheSameProgramAndOneWarning)
{
    QV::Shader* shader = m_manager.GetShader("Plain.fs", "Plain.vs");
    TestSupport::LogCapture log;
    // The names stand in the wrong places, yet the request ends at the entry cached for the right
    // order, so no second program is built.
    EXPECT_EQ(m_manager.GetShader("Plain.vs", "Plain.fs"), shader);
    EXPECT_EQ(m_manager.GetShader("Plain.vs", "Plain.fs"), shader);
    // Two swapped requests, one warning: the second is answered silently.
    EXPECT_EQ(log.Count("W: "), 1u) << log.Text();
}

TEST_F(ShaderGLTest, DefinesReachTheSource)
{
    QV::Shader* plain = m_manager.GetShader("Plain.fs", "Plain.vs");
    QV::Shader* red = m_manager.GetShader("Plain.fs", "Plain.vs", "", "RED=0.5");
    ASSERT_TRUE(red->IsValid());
    // The defines are part of the cache key, so the same two files give two separate programs.
    EXPECT_NE(plain, red);
    // With RED defined the colour uniform is compiled out.
    EXPECT_NE(plain->GetUniform("u_color").location, -1);
    // RED=0.5 selects the first branch of the fragment shader. A uniform that is declared but not
    // read there is not active, and GL gives it no location.
    EXPECT_EQ(red->GetUniform("u_color").location, -1);
}

TEST_F(ShaderGLTest, UniformTableAndStandardLocations)
{
    QV::Shader* shader = m_manager.GetShader("Plain.fs", "Plain.vs");
    ASSERT_TRUE(shader->IsValid());
    EXPECT_NE(shader->GetAttributeLocation(QV::Shader::a_pos), -1);
    EXPECT_NE(shader->GetAttributeLocation(QV::Shader::a_normal), -1);
    EXPECT_EQ(shader->GetAttributeLocation(QV::Shader::a_uv), -1);
    EXPECT_NE(shader->GetUniformLocation(QV::Shader::u_WVP), -1);
    EXPECT_NE(shader->GetUniformLocation(QV::Shader::u_color), -1);
    EXPECT_EQ(shader->GetUniformLocation(QV::Shader::u_W), -1);
    EXPECT_EQ(shader->GetUniformLocation(QV::Shader::u_eyePosition), -1);

    const QV::Shader::Uniform color = shader->GetUniform("u_color");
    EXPECT_EQ(color.type, GLenum(GL_FLOAT_VEC4));
    // An array is entered once, under its bare name and with the type of its elements. GL itself
    // reports such a uniform as "u_weights[0]".
    EXPECT_EQ(shader->GetUniform("u_weights").type, GLenum(GL_FLOAT));
    const QV::Shader::Uniform absent = shader->GetUniform("u_nothing");
    EXPECT_EQ(absent.location, -1);
    EXPECT_EQ(absent.type, 0u);

    std::map<std::string, GLenum> seen;
    QV::Shader::Uniform uniform;
    std::string name;
    // The position of the walk is kept in the shader and not by the caller, so it has to be
    // started here, and two walks over one shader can not be interleaved.
    shader->BeginUniforms();
    while (shader->NextUniform(uniform, name))
    {
        // GL accepts the bare name of an array for its first element, so this check holds for
        // u_weights too.
        EXPECT_EQ(glGetUniformLocation(shader->GetProgram(), name.c_str()), uniform.location) << name;
        seen[name] = uniform.type;
    }
    // The map drops repeated names, so equal sizes also show that no uniform was handed out twice.
    EXPECT_EQ(seen.size(), shader->GetUniformCount());
    EXPECT_EQ(seen, (std::map<std::string, GLenum>{
                        {"u_WVP", GL_FLOAT_MAT4}, {"u_color", GL_FLOAT_VEC4}, {"u_weights", GL_FLOAT}}));
}

TEST_F(ShaderGLTest, CopiesNeverOwnTheProgram)
{
    QV::Shader* shader = m_manager.GetShader("Plain.fs", "Plain.vs");
    const GLuint program = shader->GetProgram();
    {
        // Both copies are destroyed at the end of this block, and the program has to outlive them
        // because only the manager's Release deletes it.
        QV::Shader copy = *shader;
        QV::Shader assigned;
        EXPECT_EQ(assigned.GetProgram(), 0u);
        EXPECT_EQ(assigned.GetUniformLocation(QV::Shader::u_WVP), -1);
        assigned = copy;
        EXPECT_EQ(assigned.GetProgram(), program);
        EXPECT_EQ(assigned.GetUniform("u_color").location, shader->GetUniform("u_color").location);
    }
    EXPECT_TRUE(glIsProgram(program));
    // GL merely marks a program for deletion while it is in use, and glIsProgram would go on
    // returning true. This test never makes the program current, so it is gone at once.
    m_manager.Release();
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_EQ(m_manager.GetCachedCount(), 0u);
}

TEST_F(ShaderGLTest, UseSkipsTheCurrentProgram)
{
    QV::Shader* a = m_manager.GetShader("Plain.fs", "Plain.vs");
    QV::Shader* b = m_manager.GetShader("Geo.fs", "Plain.vs", "Geo.gs");
    // Asks GL itself, so that the real binding can be compared with what the shader class
    // remembers.
    auto current = [] {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return GLuint(program);
    };
    a->Use();
    EXPECT_EQ(current(), a->GetProgram());
    EXPECT_EQ(QV::Shader::GetCurrentProgram(), GLint(a->GetProgram()));

    // Behind the cache's back: the cache still believes a is current, so Use() does nothing.
    glUseProgram(0);
    a->Use();
    // Program 0 is still bound, which proves that Use() made no GL call.
    EXPECT_EQ(current(), 0u);
    // The end-of-frame reset makes the next Use() bind again.
    QV::Shader::ResetCurrentProgram();
    a->Use();
    EXPECT_EQ(current(), a->GetProgram());

    // A caller that binds itself tells the cache.
    glUseProgram(0);
    // Without this the record would still name a, and the next Use() would be skipped as above,
    // leaving program 0 bound.
    QV::Shader::SetCurrentProgram(0);
    a->Use();
    EXPECT_EQ(current(), a->GetProgram());
    // Needs no reset: the record names a, which differs from b, so Use() binds.
    b->Use();
    EXPECT_EQ(current(), b->GetProgram());
}

} // namespace
