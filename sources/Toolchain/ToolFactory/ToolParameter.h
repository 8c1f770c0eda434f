#pragma once

// Typed parameters of "Toolchain.xml": an element "parameter" with the attributes "name", "value" and "type",
// where type is one of "int", "float", "string", "vec2", "vec3", "vec4", "quat", "mat3" or "mat4". A component
// reads the parameters of an element it owns into a map (ReadToolParameters) and looks them up by name; a name
// that is absent gives the one shared empty parameter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "TsApi.h"

namespace pugi
{
class xml_node;
}

class TS_API ToolParameter
{
public:
    using Value = std::variant<std::monostate, int32_t, float, std::string, glm::vec2, glm::vec3, glm::vec4, glm::quat,
                               glm::mat3, glm::mat4>;

    ToolParameter() = default;
    ToolParameter(std::string name, std::string type, Value value)
        : m_name(std::move(name)), m_type(std::move(type)), m_value(std::move(value))
    {
    }
    virtual ~ToolParameter() = default;

    // True only for the shared empty parameter.
    virtual bool IsEmpty() const { return std::holds_alternative<std::monostate>(m_value); }

    const std::string& GetName() const { return m_name; }
    const std::string& GetType() const { return m_type; }
    const Value& GetValue() const { return m_value; }
    // The value as T; T's zero (the identity for quat and matrices) when the parameter holds another type.
    template <typename T>
    T Get() const
    {
        if (const T* value = std::get_if<T>(&m_value))
            return *value;
        if constexpr (std::is_same_v<T, glm::quat>)
            return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        else if constexpr (std::is_same_v<T, glm::mat3> || std::is_same_v<T, glm::mat4>)
            return T(1.0f);
        else
            return T{};
    }

private:
    std::string m_name;
    std::string m_type;
    Value m_value;
};

using ToolParameterPtr = std::shared_ptr<const ToolParameter>;
using ToolParameterMap = std::map<std::string, ToolParameterPtr>;

// The "parameter" children of `node`, in document order; a later one of the same name replaces an earlier one,
// and one of an unknown type is left out.
TS_API ToolParameterMap ReadToolParameters(const pugi::xml_node& node);
// The parameter of one "parameter" element, or null for an unknown type.
TS_API ToolParameterPtr CreateToolParameter(const pugi::xml_node& element);
// The parameter of that name, or the shared empty parameter.
TS_API ToolParameterPtr GetToolParameter(const ToolParameterMap& parameters, const std::string& name);
TS_API bool HasToolParameter(const ToolParameterMap& parameters, const std::string& name);
// A "vec4" parameter of the text, with empty name and type.
TS_API ToolParameterPtr MakeVec4Parameter(const std::string& text);
