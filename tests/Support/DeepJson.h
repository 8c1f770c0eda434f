#pragma once

// JSON text nested far deeper than any file the engine reads: 2000 arrays ("[[[...]]]", 4 KB) by default, or as
// many objects, each the only member of the one around it. Text like this once ended the application from inside
// the JSON library, whichever reader took it.

#include <string>

namespace TestSupport
{
inline std::string DeepJsonArrays(int depth = 2000)
{
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

inline std::string DeepJsonObjects(int depth = 2000)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(size_t(depth), '}');
    return text;
}
} // namespace TestSupport
