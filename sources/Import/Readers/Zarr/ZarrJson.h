#pragma once

// Reading metadata documents without JsonCpp's exceptions: a member of anything that is not an object is
// null, and values are taken only after their kind has been checked.

#include <cstdint>
#include <string>

#include <json/json.h>

namespace Zarr::JsonAccess
{
inline const Json::Value& Member(const Json::Value& value, const char* name)
{
    static const Json::Value s_null;
    if (!value.isObject())
        return s_null;
    const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
    return found != nullptr ? *found : s_null;
}

inline const Json::Value& Element(const Json::Value& value, int index)
{
    static const Json::Value s_null;
    if (!value.isArray() || index < 0 || Json::ArrayIndex(index) >= value.size())
        return s_null;
    return value[Json::ArrayIndex(index)];
}

inline std::string Text(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

// An integer of any JSON form that fits 64 bits (an integral double too).
inline bool Integer(const Json::Value& value, int64_t& out)
{
    if (value.isInt64())
    {
        out = value.asInt64();
        return true;
    }
    if (value.isUInt64())
    {
        out = int64_t(value.asUInt64());
        return true;
    }
    return false;
}
}
