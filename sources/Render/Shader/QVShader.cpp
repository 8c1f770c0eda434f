/*
 * Turns shader files into a linked GL program and answers location queries from tables filled once
 * after linking. A load resets the object, compiles each stage with the defines inserted, and
 * hands the stages to Link(), which stores the program and calls FillTables(). Any failure on the
 * way leaves program 0 and empty tables. Use() and Release() share one process-wide record of the
 * current program, which spares repeated glUseProgram calls but must be kept in step with GL.
 */
#include "Render/Shader/QVShader.h"

#include "Framework/QVAssert.h"
#include "Render/Shader/QVShaderSource.h"

namespace QV
{
namespace
{
// GL names are unsigned; -1 stands for "unknown", so that the first Use() of a frame always binds.
GLint s_currentProgram = -1;

// Indexed by Attribute, so the order must follow the enum: a name moved here alone would give its
// location to another attribute.
const char* const k_attributeNames[Shader::AttributeCount] = {
    "a_pos", "a_normal", "a_color", "a_tangent", "a_binormal", "a_alpha", "a_uv", "a_uv2", "a_weight",
    "a_instanceMatrix", "a_instanceColor"};

// Indexed by StandardUniform in the same way; u_texture, for example, is entry 10 in both lists.
const char* const k_uniformNames[Shader::StandardUniformCount] = {
    "u_W",        "u_WV",        "u_P",          "u_WVP",           "u_VP",
    "u_IWVP",     "u_eyePosition", "u_time",     "u_color",         "u_textureTransform",
    "u_texture",  "u_focus",     "u_local2dTransform", "u_rimlight", "u_fullyLit",
    "u_brightness", "u_sunDirection", "u_sunLuminance", "u_skyLuminance"};

// Returns a shader name that the caller must delete, or 0 after logging the compiler's message and
// deleting the failed shader.
GLuint CompileStage(GLenum type, const std::string& text, const std::string& name)
{
    GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one character, so that the call below gets a valid buffer even when the driver
    // reports an empty log.
    std::string log(size_t(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
    Print(2, "Compilation log:");
    Print(2, "%s: %s", name.c_str(), log.c_str());
    glDeleteShader(shader);
    return 0;
}
} // namespace

Shader::Shader()
{
    ClearTables();
}

const char* Shader::AttributeName(Attribute attribute)
{
    return attribute < AttributeCount ? k_attributeNames[attribute] : "";
}

const char* Shader::StandardUniformName(StandardUniform uniform)
{
    return uniform < StandardUniformCount ? k_uniformNames[uniform] : "";
}

void Shader::ClearTables()
{
    m_attributes.fill(-1);
    m_standardUniforms.fill(-1);
    m_uniforms.clear();
    m_iterator = 0;
}

bool Shader::LoadFromFiles(const std::string& defines, const std::string& name, const FileHandle& vertex,
                           const FileHandle& fragment, const FileHandle& geometry)
{
    // The reset comes before the file checks, so an early return leaves a named object with no
    // program and every location at -1.
    m_name = name;
    m_program = 0;
    ClearTables();
    if (!vertex.Valid() || !fragment.Valid())
    {
        Print(2, "Missing file: %s", (!vertex.Valid() ? vertex : fragment).GetPath().string().c_str());
        return false;
    }
    vertex.Seek(0);
    fragment.Seek(0);
    std::vector<GLuint> stages;
    bool compiled = true;
    // A failed stage only clears the flag and the remaining stages are still compiled, so one run
    // logs the errors of all of them.
    auto add = [&](GLenum type, const FileHandle& file) {
        GLuint stage = CompileStage(type, ShaderSource::InsertDefines(file.ReadAll(), defines),
                                    file.GetPath().string());
        if (stage)
            stages.push_back(stage);
        else
            compiled = false;
    };
    add(GL_VERTEX_SHADER, vertex);
    add(GL_FRAGMENT_SHADER, fragment);
    if (geometry.Valid())
    {
        geometry.Seek(0);
        add(GL_GEOMETRY_SHADER, geometry);
    }
    // Link() would have deleted the stages; as it is not reached, those that did compile are
    // deleted here.
    if (!compiled)
    {
        for (GLuint stage : stages)
            glDeleteShader(stage);
        return false;
    }
    return Link(name, stages);
}

bool Shader::LoadCompute(const std::string& defines, const std::string& name, const FileHandle& compute)
{
    m_name = name;
    m_program = 0;
    ClearTables();
    if (!compute.Valid())
    {
        Print(2, "Missing file: %s", compute.GetPath().string().c_str());
        return false;
    }
    compute.Seek(0);
    GLuint stage = CompileStage(GL_COMPUTE_SHADER, ShaderSource::InsertDefines(compute.ReadAll(), defines),
                                compute.GetPath().string());
    if (!stage)
        return false;
    return Link(name, {stage});
}

// Takes over the stages: they are deleted whether linking succeeds or not. m_program is set only
// on success.
bool Shader::Link(const std::string& name, const std::vector<GLuint>& stages)
{
    GLuint program = glCreateProgram();
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    glLinkProgram(program);
    for (GLuint stage : stages)
    {
        // GL keeps a deleted shader alive while it is attached to a program, so it is detached
        // first.
        glDetachShader(program, stage);
        glDeleteShader(stage);
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
    {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(size_t(length > 0 ? length : 1), '\0');
        glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
        Print(2, "Error linking program:\n%s", log.c_str());
        Print(2, "%s", name.c_str());
        glDeleteProgram(program);
        return false;
    }
    m_program = program;
    // Reads m_program, so it has to follow the assignment.
    FillTables();
    return true;
}

// Builds the uniform table from what GL reports as active, then derives the standard locations
// from it. A uniform the linker removed as unused is therefore absent and has location -1. An
// array reported as "u_lights[0]" (11 characters) is cut to the 8 of "u_lights".
void Shader::FillTables()
{
    ClearTables();
    GLint count = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
    GLint maxLength = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::string buffer(size_t(maxLength > 0 ? maxLength : 1), '\0');
    for (GLint i = 0; i < count; ++i)
    {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_program, GLuint(i), GLsizei(buffer.size()), &length, &size, &type, buffer.data());
        // The reported length leaves out the terminating zero, and the buffer may still hold the
        // tail of a longer earlier name.
        std::string name(buffer.data(), size_t(length));
        // Arrays are reported as "name[0]"; callers ask by the plain name.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
            name.resize(name.size() - 3);
        // For an array, the plain name gives the location of its first element.
        const GLint location = glGetUniformLocation(m_program, name.c_str());
        // Members of uniform blocks have no location of their own.
        if (location < 0)
            continue;
        m_uniforms.push_back({name, {location, type}});
    }
    for (int a = 0; a < AttributeCount; ++a)
        m_attributes[a] = glGetAttribLocation(m_program, k_attributeNames[a]);
    // GetUniform() searches m_uniforms, so this loop must come after the table is complete.
    for (int u = 0; u < StandardUniformCount; ++u)
        m_standardUniforms[u] = GetUniform(k_uniformNames[u]).location;
}

void Shader::Release()
{
    if (m_program)
    {
        // GL may give a deleted name to a later program. If the record still held it, Use() would
        // take the new program for current and skip binding it.
        if (s_currentProgram == GLint(m_program))
            s_currentProgram = -1;
        glDeleteProgram(m_program);
    }
    m_program = 0;
    ClearTables();
}

void Shader::Use() const
{
    // The -1 of an unknown state equals no program name, so the next call binds; an invalid Shader
    // binds 0.
    if (s_currentProgram == GLint(m_program))
        return;
    glUseProgram(m_program);
    s_currentProgram = GLint(m_program);
}

void Shader::ResetCurrentProgram()
{
    s_currentProgram = -1;
}

// Only records the value; the caller has already made the GL call.
void Shader::SetCurrentProgram(GLint program)
{
    s_currentProgram = program;
}

GLint Shader::GetCurrentProgram()
{
    return s_currentProgram;
}

// Matches the whole name with case. Array uniforms are stored without "[0]", so asking with the
// suffix finds nothing.
Shader::Uniform Shader::GetUniform(const char* name) const
{
    if (name)
        for (const Entry& entry : m_uniforms)
            if (entry.name == name)
                return entry.uniform;
    return {};
}

// The position is kept in the Shader itself, so two loops over the same object cannot be
// interleaved. Call BeginUniforms() before each loop; at the end the outputs are left untouched.
bool Shader::NextUniform(Uniform& uniform, std::string& name) const
{
    if (m_iterator >= m_uniforms.size())
        return false;
    uniform = m_uniforms[m_iterator].uniform;
    name = m_uniforms[m_iterator].name;
    ++m_iterator;
    return true;
}

} // namespace QV
