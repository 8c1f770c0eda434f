/*
 * Keeps uniform values as raw bytes and sends them to GL programs. A MaterialDefinition walks the
 * shader's uniforms once and lays out the supported ones as Parameters over a byte buffer; each
 * Material copies the default bytes, and its setters write through those Parameters into the copy.
 * Material::Apply makes the program current, then sends the manager's globals, its own values and
 * its textures. MaterialManager uses the same Parameter scheme over a second buffer that all
 * materials share.
 */
#include "Render/Materials/QVMaterial.h"

#include <cmath>
#include <cstring>

#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
// The per-draw uniforms that drawing code sets itself; a material never holds them.
bool IsPerDrawUniform(const std::string& name)
{
    for (int u = 0; u < Shader::StandardUniformCount; ++u)
    {
        const auto uniform = Shader::StandardUniform(u);
        // u_fullyLit is a standard uniform that stays a material parameter; without this exception
        // SetIntParameter would not find it.
        if (uniform == Shader::u_fullyLit)
            continue;
        if (name == Shader::StandardUniformName(uniform))
            return true;
    }
    return false;
}

// Requires an exact type match. The buffer's size is not checked, so it must be the one this
// parameter's offset was laid out for. The copy goes through memcpy because the bytes are not
// objects of type T.
template <class T> bool Write(const Parameter& parameter, GLenum type, uint8_t* buffer, const T& value)
{
    if (parameter.GetType() != type || !buffer)
        return false;
    std::memcpy(buffer + parameter.GetOffset(), &value, sizeof(T));
    return true;
}
} // namespace

glm::vec4 SRGBToLinear(const glm::vec4& color)
{
    // Components are expected in 0..1: 0.5 becomes about 0.218, while a negative one would give
    // NaN.
    return {std::pow(color.r, 2.2f), std::pow(color.g, 2.2f), std::pow(color.b, 2.2f), color.a};
}

Parameter::Parameter(std::string name, GLenum type, size_t offset)
    : m_name(std::move(name)), m_type(type), m_offset(offset)
{
}

size_t Parameter::SizeOf(GLenum type)
{
    // Sizes are tightly packed, so a vec3 takes 12 bytes with no padding. The 0 result makes
    // definitions and AddGlobalParameter reject a type; a type added here also needs a setter and
    // a case in Apply.
    switch (type)
    {
    case GL_FLOAT: return 4;
    case GL_FLOAT_VEC2: return 8;
    case GL_FLOAT_VEC3: return 12;
    case GL_FLOAT_VEC4: return 16;
    case GL_INT:
    case GL_BOOL: return 4;
    case GL_FLOAT_MAT4: return 64;
    default: return 0;
    }
}

bool Parameter::SetVec2(uint8_t* buffer, const glm::vec2& value) const
{
    return Write(*this, GL_FLOAT_VEC2, buffer, value);
}

bool Parameter::SetVec3(uint8_t* buffer, const glm::vec3& value) const
{
    return Write(*this, GL_FLOAT_VEC3, buffer, value);
}

bool Parameter::SetVec4(uint8_t* buffer, const glm::vec4& value) const
{
    return Write(*this, GL_FLOAT_VEC4, buffer, value);
}

bool Parameter::SetInt(uint8_t* buffer, int32_t value) const
{
    // GLSL bools are reported as GL_BOOL but stored as a 32-bit integer, so either type is
    // accepted; at most one of the two writes matches.
    return Write(*this, GL_INT, buffer, value) || Write(*this, GL_BOOL, buffer, value);
}

bool Parameter::SetFloat(uint8_t* buffer, float value) const
{
    return Write(*this, GL_FLOAT, buffer, value);
}

void Parameter::Apply(GLint location, const uint8_t* buffer) const
{
    // A negative location means the program lacks the uniform, so nothing is sent.
    if (location < 0 || !buffer)
        return;
    const uint8_t* value = buffer + m_offset;
    // Sixteen floats hold the largest supported value, a mat4.
    float f[16];
    int32_t i = 0;
    switch (m_type)
    {
    case GL_FLOAT: std::memcpy(f, value, 4); glUniform1fv(location, 1, f); break;
    case GL_FLOAT_VEC2: std::memcpy(f, value, 8); glUniform2fv(location, 1, f); break;
    case GL_FLOAT_VEC3: std::memcpy(f, value, 12); glUniform3fv(location, 1, f); break;
    case GL_FLOAT_VEC4: std::memcpy(f, value, 16); glUniform4fv(location, 1, f); break;
    case GL_INT:
    case GL_BOOL: std::memcpy(&i, value, 4); glUniform1i(location, i); break;
    case GL_FLOAT_MAT4: std::memcpy(f, value, 64); glUniformMatrix4fv(location, 1, GL_FALSE, f); break;
    default: break;
    }
}

MaterialDefinition::MaterialDefinition(std::string name, Shader* shader) : m_name(std::move(name)), m_shader(shader)
{
    // Without a shader the definition has no parameters, and every setter of its instances returns
    // false.
    if (!shader)
        return;
    size_t offset = 0;
    Shader::Uniform uniform;
    std::string uniformName;
    shader->BeginUniforms();
    while (shader->NextUniform(uniform, uniformName))
    {
        const size_t size = Parameter::SizeOf(uniform.type);
        if (size == 0 || IsPerDrawUniform(uniformName))
            continue;
        // Parameters and locations grow together, so one index serves both. A float, a vec4 and a
        // bool get offsets 0, 4 and 20, for a buffer of 24 bytes.
        m_parameters.emplace_back(uniformName, uniform.type, offset);
        m_locations.push_back(uniform.location);
        offset += size;
    }
    m_defaults.assign(offset, 0);
    // Colours start white, so that an unset colour does not hide what it multiplies.
    for (const Parameter& parameter : m_parameters)
        if (parameter.GetType() == GL_FLOAT_VEC4)
            parameter.SetVec4(m_defaults.data(), glm::vec4(1.0f));
}

MaterialPtr MaterialDefinition::CreateInstance(const std::string& name)
{
    // The definition must be owned by a shared_ptr, as CreateMaterialDefinition arranges;
    // otherwise shared_from_this fails. The instance then keeps its definition alive.
    return std::make_shared<Material>(name, shared_from_this());
}

const Parameter* MaterialDefinition::GetParameter(size_t index) const
{
    return index < m_parameters.size() ? &m_parameters[index] : nullptr;
}

int MaterialDefinition::GetParameterIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].GetName() == name)
            return int(i);
    return -1;
}

Material::Material(std::string name, MaterialDefinitionPtr definition)
    : m_name(std::move(name)), m_definition(std::move(definition))
{
    // Copied, so that setting a value on one instance leaves the others and the defaults alone.
    if (m_definition)
        m_values = m_definition->GetDefaults();
}

int Material::GetParameterIndex(const std::string& name) const
{
    return m_definition ? m_definition->GetParameterIndex(name) : -1;
}

// A non-negative index implies a definition and a valid parameter, so neither pointer is tested
// again. Each call searches the names linearly.
#define TS_MATERIAL_SETTER(Function, Type, Setter)                                                             \
    bool Material::Function(const std::string& name, Type value)                                              \
    {                                                                                                          \
        const int index = GetParameterIndex(name);                                                            \
        return index >= 0 && m_definition->GetParameter(size_t(index))->Setter(m_values.data(), value);     \
    }
TS_MATERIAL_SETTER(SetVec2Parameter, const glm::vec2&, SetVec2)
TS_MATERIAL_SETTER(SetVec3Parameter, const glm::vec3&, SetVec3)
TS_MATERIAL_SETTER(SetVec4Parameter, const glm::vec4&, SetVec4)
TS_MATERIAL_SETTER(SetIntParameter, int32_t, SetInt)
TS_MATERIAL_SETTER(SetFloatParameter, float, SetFloat)
#undef TS_MATERIAL_SETTER

void Material::Apply() const
{
    Apply(MaterialManager::GetInstance());
}

void Material::Apply(const MaterialManager& globals) const
{
    Shader* shader = GetShader();
    if (!shader || !shader->IsValid())
        return;
    // Must come first: the glUniform calls below write to whichever program is current.
    shader->Use();
    globals.ApplyGlobals(*shader);
    for (size_t i = 0; i < m_definition->GetParameterCount(); ++i)
        m_definition->GetParameter(i)->Apply(m_definition->GetLocation(i), m_values.data());
    // Sent after the stored values, so this computed flag wins if the definition also holds a
    // parameter of that name. Only entry 0 counts, and a texture of zero width counts as none.
    const GLint hasTexture = shader->GetUniform("u_hasTexture").location;
    const bool textured = !m_textures.empty() && m_textures[0] && m_textures[0]->m_width > 0;
    if (hasTexture >= 0)
        glUniform1i(hasTexture, textured ? 1 : 0);
    if (textured && shader->GetUniformLocation(Shader::u_texture) >= 0)
        glUniform1i(shader->GetUniformLocation(Shader::u_texture), 0);
    // Null entries are skipped without shifting the rest; their units keep whatever was bound
    // before.
    for (size_t unit = 0; unit < m_textures.size(); ++unit)
        if (m_textures[unit])
            m_textures[unit]->BindTarget(int(unit));
}

MaterialManager& MaterialManager::GetInstance()
{
    static MaterialManager instance;
    return instance;
}

MaterialManager::MaterialManager()
{
    // The three vec3 values take offsets 0, 12 and 24 of a 36-byte buffer.
    for (const char* name : {"u_sunDirection", "u_sunLuminance", "u_skyLuminance"})
        AddGlobalParameter(name, GL_FLOAT_VEC3);
}

MaterialDefinitionPtr MaterialManager::CreateMaterialDefinition(const std::string& name, Shader* shader)
{
    // Nothing is cached: each call makes a separate definition, even for the same name.
    return std::make_shared<MaterialDefinition>(name, shader);
}

const Parameter* MaterialManager::GetGlobalParameter(const std::string& name) const
{
    // The returned pointer stays valid when globals are added later, because map nodes do not
    // move.
    auto found = m_globals.find(name);
    return found == m_globals.end() ? nullptr : &found->second;
}

const Parameter* MaterialManager::AddGlobalParameter(const std::string& name, GLenum type)
{
    auto found = m_globals.find(name);
    if (found != m_globals.end())
        return &found->second;
    const size_t size = Parameter::SizeOf(type);
    if (size == 0)
        return nullptr;
    const size_t offset = m_globalValues.size();
    // Growing the buffer can move it, so a pointer obtained earlier from GetGlobalValues must be
    // fetched again. Existing offsets and values are kept.
    m_globalValues.resize(offset + size, 0);
    return &m_globals.emplace(name, Parameter(name, type, offset)).first->second;
}

void MaterialManager::ApplyGlobals(const Shader& shader) const
{
    for (const auto& [name, parameter] : m_globals)
        parameter.Apply(shader.GetUniform(name).location, m_globalValues.data());
}

} // namespace QV
