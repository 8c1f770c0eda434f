#pragma once

// A linked GL program with its standard attribute and uniform locations and its table of active uniforms.
//
// Ownership: a Shader never deletes its program on destruction. Copies share the program name and copy the
// cached tables; the ShaderManager that built a program deletes it (Release) at its own shut-down. A Shader
// whose files are missing or fail to compile or link stays a valid object with program 0 (IsValid false):
// Use() then makes no program current and every location is -1.
//
// Current-program cache: Use() calls glUseProgram only when the program differs from the process-wide
// current-program value. The frame loop calls ResetCurrentProgram() once per frame; code that calls
// glUseProgram itself must tell the cache with SetCurrentProgram().

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace QV
{

class TS_API Shader
{
public:
    struct Uniform
    {
        GLint location = -1;
        GLenum type = 0;
    };

    enum Attribute
    {
        a_pos,
        a_normal,
        a_color,
        a_tangent,
        a_binormal,
        a_alpha,
        a_uv,
        a_uv2,
        a_weight,
        // Per-instance attributes of instanced meshes (a mat4 takes four locations).
        a_instanceMatrix,
        a_instanceColor,
        AttributeCount
    };

    enum StandardUniform
    {
        u_W,
        u_WV,
        u_P,
        u_WVP,
        u_VP,
        u_IWVP,
        u_eyePosition,
        u_time,
        u_color,
        u_textureTransform,
        u_texture,
        u_focus,
        u_local2dTransform,
        u_rimlight,
        u_fullyLit,
        u_brightness,
        u_sunDirection,
        u_sunLuminance,
        u_skyLuminance,
        StandardUniformCount
    };

    Shader();

    static const char* AttributeName(Attribute attribute);
    static const char* StandardUniformName(StandardUniform uniform);

    // Compiles the vertex and fragment texts (and the geometry text when its handle is valid) with the define
    // list inserted after "#version", links, and fills the tables. False, logged, on any failure; the object
    // then holds no program.
    bool LoadFromFiles(const std::string& defines, const std::string& name, const FileHandle& vertex,
                       const FileHandle& fragment, const FileHandle& geometry);
    // One GL_COMPUTE_SHADER stage; false on a compile or link failure.
    bool LoadCompute(const std::string& defines, const std::string& name, const FileHandle& compute);
    // Deletes the GL program (owners only; copies keep the stale name).
    void Release();

    void Use() const;
    static void ResetCurrentProgram();
    static void SetCurrentProgram(GLint program);
    static GLint GetCurrentProgram();

    GLuint GetProgram() const { return m_program; }
    bool IsValid() const { return m_program != 0; }
    const std::string& GetName() const { return m_name; }

    GLint GetAttributeLocation(Attribute attribute) const { return m_attributes[attribute]; }
    GLint GetUniformLocation(StandardUniform uniform) const { return m_standardUniforms[uniform]; }

    // {-1, 0} when the program has no active uniform of that name.
    Uniform GetUniform(const char* name) const;
    Uniform GetUniform(const std::string& name) const { return GetUniform(name.c_str()); }
    size_t GetUniformCount() const { return m_uniforms.size(); }
    // Iteration over the uniform table; NextUniform is false after the last entry.
    void BeginUniforms() const { m_iterator = 0; }
    bool NextUniform(Uniform& uniform, std::string& name) const;

private:
    struct Entry
    {
        std::string name;
        Uniform uniform;
    };

    bool Link(const std::string& name, const std::vector<GLuint>& stages);
    void FillTables();
    void ClearTables();

    GLuint m_program = 0;
    std::string m_name;
    std::array<GLint, AttributeCount> m_attributes{};
    std::array<GLint, StandardUniformCount> m_standardUniforms{};
    std::vector<Entry> m_uniforms;
    mutable size_t m_iterator = 0;
};

} // namespace QV
