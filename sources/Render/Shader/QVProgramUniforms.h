/*
 * Overloads of Set() pick the glUniform call from the C++ type of the value, and all go through
 * Location() to find the target. GL writes to the program that is current, not to the one passed
 * here, so program.Use() has to come first. Each call searches the program's uniform table by
 * string comparison.
 */
#pragma once

// Setting a uniform of a program that is current, looked up by name at every use and skipped when the program
// lacks it (location -1), as every pass that drives a program by uniform names does.

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Render/Shader/QVShader.h"

namespace ProgramUniforms
{

inline GLint Location(const QV::Shader& program, const char* name)
{
    return program.GetUniform(name).location;
}

// Serves sampler units and, by promotion, bool values. A double argument is ambiguous between the
// scalar overloads and does not compile, so write 1.0f rather than 1.0.
inline void Set(const QV::Shader& program, const char* name, int value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform1i(location, value);
}

// Unsigned uniforms need their own call: GL raises an error when glUniform1i is used on a uint.
inline void Set(const QV::Shader& program, const char* name, unsigned value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform1ui(location, value);
}

inline void Set(const QV::Shader& program, const char* name, float value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform1f(location, value);
}

inline void Set(const QV::Shader& program, const char* name, const glm::vec2& value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform2fv(location, 1, glm::value_ptr(value));
}

inline void Set(const QV::Shader& program, const char* name, const glm::vec3& value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform3fv(location, 1, glm::value_ptr(value));
}

inline void Set(const QV::Shader& program, const char* name, const glm::vec4& value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform4fv(location, 1, glm::value_ptr(value));
}

inline void Set(const QV::Shader& program, const char* name, const glm::ivec3& value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniform3iv(location, 1, glm::value_ptr(value));
}

// Not transposed, because glm stores matrices by column, as GL expects.
inline void Set(const QV::Shader& program, const char* name, const glm::mat4& value)
{
    if (const GLint location = Location(program, name); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

} // namespace ProgramUniforms
