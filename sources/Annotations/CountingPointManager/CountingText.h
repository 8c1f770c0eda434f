#pragma once

// Locale-free number texts of the counting files and result lines (C "%f" and "%d" forms).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

namespace CountingText
{

// `value` widened to double in the fixed form with six decimals, as "%f" writes it ("nan", "inf" as well).
inline std::string Fixed6(double value)
{
    if (value != value)
        return value < 0 || std::signbit(value) ? "-nan" : "nan";
    if (value == 1.0 / 0.0)
        return "inf";
    if (value == -1.0 / 0.0)
        return "-inf";
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

inline std::string Int(int64_t value)
{
    return std::to_string(value);
}

inline bool Finite(const glm::vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace CountingText
