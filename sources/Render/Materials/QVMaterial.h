#pragma once

// The material model.
//
// A MaterialDefinition binds a program: its parameters are the program's active uniforms (samplers and the
// per-draw standard uniforms excepted), each with its GL type and an offset into a value buffer. A Material
// is an instance of a definition: a name, its own value buffer (starting from the definition's defaults) and
// a texture list (entry i is bound to texture unit i; entry 0 feeds "u_texture").
//
// Global parameters ("u_sunDirection", "u_sunLuminance", "u_skyLuminance") live in the MaterialManager and
// reach every program that has a uniform of that name whenever a material is applied.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Shader/QVShader.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{

class Material;
class MaterialDefinition;
class MaterialManager;

// sRGB colour to linear: red, green and blue to the power 2.2, alpha kept.
TS_API glm::vec4 SRGBToLinear(const glm::vec4& color);
using MaterialPtr = std::shared_ptr<Material>;
using MaterialDefinitionPtr = std::shared_ptr<MaterialDefinition>;

// One named value of a GL type at an offset of a value buffer.
class TS_API Parameter
{
public:
    Parameter() = default;
    Parameter(std::string name, GLenum type, size_t offset);

    // Each writes one value into `buffer` when the parameter has that type; false (nothing written) otherwise.
    bool SetVec2(uint8_t* buffer, const glm::vec2& value) const;
    bool SetVec3(uint8_t* buffer, const glm::vec3& value) const;
    bool SetVec4(uint8_t* buffer, const glm::vec4& value) const;
    bool SetInt(uint8_t* buffer, int32_t value) const;
    bool SetFloat(uint8_t* buffer, float value) const;

    // Sends the value to the program's uniform at `location` (the program must be current).
    void Apply(GLint location, const uint8_t* buffer) const;

    const std::string& GetName() const { return m_name; }
    GLenum GetType() const { return m_type; }
    size_t GetOffset() const { return m_offset; }
    // Bytes of one value; 0 for types a parameter cannot hold.
    static size_t SizeOf(GLenum type);

private:
    std::string m_name;
    GLenum m_type = 0;
    size_t m_offset = 0;
};

class TS_API MaterialDefinition : public std::enable_shared_from_this<MaterialDefinition>
{
public:
    // Use MaterialManager::CreateMaterialDefinition.
    MaterialDefinition(std::string name, Shader* shader);

    // A new instance sharing this definition, with the default values and an empty texture list.
    MaterialPtr CreateInstance(const std::string& name);

    const std::string& GetName() const { return m_name; }
    Shader* GetShader() const { return m_shader; }
    size_t GetParameterCount() const { return m_parameters.size(); }
    // Null for an index out of range.
    const Parameter* GetParameter(size_t index) const;
    int GetParameterIndex(const std::string& name) const;
    GLint GetLocation(size_t index) const { return index < m_locations.size() ? m_locations[index] : -1; }
    const std::vector<uint8_t>& GetDefaults() const { return m_defaults; }

private:
    std::string m_name;
    Shader* m_shader = nullptr;
    std::vector<Parameter> m_parameters;
    std::vector<GLint> m_locations;
    std::vector<uint8_t> m_defaults;
};

class TS_API Material
{
public:
    Material(std::string name, MaterialDefinitionPtr definition);

    const std::string& GetName() const { return m_name; }
    Shader* GetShader() const { return m_definition ? m_definition->GetShader() : nullptr; }
    const MaterialDefinitionPtr& GetDefinition() const { return m_definition; }

    // -1 when the definition has no parameter of that name.
    int GetParameterIndex(const std::string& name) const;
    // False when the name is unknown or of another type.
    bool SetVec2Parameter(const std::string& name, const glm::vec2& value);
    bool SetVec3Parameter(const std::string& name, const glm::vec3& value);
    bool SetVec4Parameter(const std::string& name, const glm::vec4& value);
    bool SetIntParameter(const std::string& name, int32_t value);
    bool SetFloatParameter(const std::string& name, float value);
    uint8_t* GetValues() { return m_values.data(); }
    const uint8_t* GetValues() const { return m_values.data(); }

    std::vector<TexturePtr> m_textures;

    // Makes the program current and sends the global parameters (of the process-wide manager, or of the one
    // given), the values and the textures.
    void Apply() const;
    void Apply(const MaterialManager& globals) const;

private:
    std::string m_name;
    MaterialDefinitionPtr m_definition;
    std::vector<uint8_t> m_values;
};

// What the model loader asks for the materials of the meshes it reads.
class TS_API IMaterialFactory
{
public:
    virtual ~IMaterialFactory() = default;
    // The material of that name; an unknown name gives the default material (never null).
    virtual MaterialPtr GetMaterial(const std::string& name) = 0;
};

class TS_API MaterialManager
{
public:
    // The process-wide manager; tests build their own.
    static MaterialManager& GetInstance();

    // Registers the global parameters "u_sunDirection", "u_sunLuminance" and "u_skyLuminance" (vec3, zero).
    MaterialManager();

    MaterialDefinitionPtr CreateMaterialDefinition(const std::string& name, Shader* shader);

    // Null for an unknown name. Values are written with Parameter::SetVec3 (and the other setters) into
    // GetGlobalValues().
    const Parameter* GetGlobalParameter(const std::string& name) const;
    uint8_t* GetGlobalValues() { return m_globalValues.data(); }
    // Adds a global parameter (zero-initialised); an existing name keeps its type.
    const Parameter* AddGlobalParameter(const std::string& name, GLenum type);
    // Sends every global parameter that the program has (the program must be current).
    void ApplyGlobals(const Shader& shader) const;

private:
    std::map<std::string, Parameter> m_globals;
    std::vector<uint8_t> m_globalValues;
};

} // namespace QV
