/*
 * Converts the text attributes of a parameter element into a typed variant and collects such
 * parameters into maps by name. CreateToolParameter parses one element and reports an unknown type
 * as null, ReadToolParameters leaves those out, and GetToolParameter answers a missing name with a
 * shared empty object, so that a lookup need not be tested for null.
 */
#include "Toolchain/ToolFactory/ToolParameter.h"

#include <pugixml.hpp>

#include "Framework/ConfigSettings/QVParameterReader.h"

namespace
{
// The value of `text` read as the type named `type`; monostate for an unknown type.
ToolParameter::Value ParseToolParameterValue(const std::string& type, const std::string& text)
{
    const QV::ParameterReader reader(text);
    // Type names are matched exactly, so "Int" is an unknown type. Each numeric branch starts from
    // zero or the identity, the same values that ToolParameter::Get falls back on.
    if (type == "int")
    {
        int value = 0;
        reader.ToInt(value);
        return int32_t(value);
    }
    if (type == "float")
    {
        float value = 0.0f;
        reader.ToFloat(value);
        return value;
    }
    if (type == "string")
        return text;
    if (type == "vec2")
    {
        glm::vec2 value(0.0f);
        reader.ToVec2(value);
        return value;
    }
    if (type == "vec3")
    {
        glm::vec3 value(0.0f);
        reader.ToVec3(value);
        return value;
    }
    if (type == "vec4")
    {
        glm::vec4 value(0.0f);
        reader.ToVec4(value);
        return value;
    }
    if (type == "quat")
    {
        // The glm constructor takes w first, so this is the identity rotation.
        glm::quat value(1.0f, 0.0f, 0.0f, 0.0f);
        reader.ToQuat(value);
        return value;
    }
    if (type == "mat3")
    {
        glm::mat3 value(1.0f);
        reader.ToMat3(value);
        return value;
    }
    if (type == "mat4")
    {
        glm::mat4 value(1.0f);
        reader.ToMat4(value);
        return value;
    }
    return std::monostate{};
}
} // namespace

ToolParameterPtr CreateToolParameter(const pugi::xml_node& element)
{
    const std::string name = element.attribute("name").as_string();
    const std::string value = element.attribute("value").as_string();
    const std::string type = element.attribute("type").as_string();
    ToolParameter::Value parsed = ParseToolParameterValue(type, value);
    if (std::holds_alternative<std::monostate>(parsed))
        return nullptr;
    return std::make_shared<const ToolParameter>(name, type, std::move(parsed));
}

ToolParameterMap ReadToolParameters(const pugi::xml_node& node)
{
    ToolParameterMap parameters;
    // An element without a name is stored under the empty key.
    for (const pugi::xml_node& element : node.children("parameter"))
        if (ToolParameterPtr parameter = CreateToolParameter(element))
            parameters[element.attribute("name").as_string()] = std::move(parameter);
    return parameters;
}

ToolParameterPtr GetToolParameter(const ToolParameterMap& parameters, const std::string& name)
{
    // Built on the first call and shared by all later ones; the object is const, so no caller can
    // change it for the others.
    static const ToolParameterPtr s_empty = std::make_shared<const ToolParameter>();
    const auto found = parameters.find(name);
    return found == parameters.end() ? s_empty : found->second;
}

bool HasToolParameter(const ToolParameterMap& parameters, const std::string& name)
{
    return parameters.count(name) != 0;
}

ToolParameterPtr MakeVec4Parameter(const std::string& text)
{
    // The type is fixed to "vec4", so the result is not empty whatever the text holds.
    return std::make_shared<const ToolParameter>(std::string(), std::string(), ParseToolParameterValue("vec4", text));
}
