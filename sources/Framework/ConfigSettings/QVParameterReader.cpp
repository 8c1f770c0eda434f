#include "Framework/ConfigSettings/QVParameterReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/type_ptr.hpp>

#include "Framework/QVAssert.h"

namespace
{

// The classic locale's whitespace, fixed here so that no installed locale changes the split.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* SkipSpace(const char* first, const char* last)
{
    while (first != last && IsSpace(*first))
        ++first;
    return first;
}

// C's atoi without its undefined overflow: values beyond int saturate.
int ParseInt(const std::string& text)
{
    const char* p = SkipSpace(text.data(), text.data() + text.size());
    const char* last = text.data() + text.size();
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; p != last && *p >= '0' && *p <= '9'; ++p)
    {
        magnitude = std::min(magnitude * 10 + (*p - '0'), limit);
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// C's atof (decimal forms, "inf", "nan"), read as a double and rounded to float.
float ParseFloat(const char* first, const char* last)
{
    first = SkipSpace(first, last);
    if (first != last && *first == '+')
    {
        ++first;
        // from_chars takes a '-' of its own; "+-1" is no number for atof.
        if (first != last && (*first == '-' || *first == '+'))
            return 0.0f;
    }
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // The wider type tells overflow from underflow; a text beyond even its range reads as 0.
        long double wide = 0.0L;
        if (std::from_chars(first, last, wide).ec != std::errc())
            return 0.0f;
        value = static_cast<double>(std::fabs(wide) > std::numeric_limits<double>::max()
                                        ? std::copysign(std::numeric_limits<long double>::infinity(), wide)
                                        : wide);
    }
    else if (result.ec != std::errc())
    {
        return 0.0f;
    }
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool SameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// printf's "%f" of the value as a double when that text reads back to the same float, which keeps every
// usual value ("0.500000") as it always was; otherwise the shortest text that does ("1e-07" rather than
// "0.000000", which would read back as 0).
std::string FormatFloat(float value)
{
    // The widest finite double in fixed notation: 309 integral digits, sign, point and six decimals.
    char buffer[400];
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::fixed, 6);
    if (SameFloat(ParseFloat(buffer, result.ptr), value))
        return std::string(buffer, result.ptr);
    result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    // The reader goes through a double; should that ever round differently, the double's own shortest text
    // names the float exactly.
    if (!SameFloat(ParseFloat(buffer, result.ptr), value))
        result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value));
    return std::string(buffer, result.ptr);
}

std::string JoinFloats(const float* values, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
    {
        if (i != 0)
            text += ' ';
        text += FormatFloat(values[i]);
    }
    return text;
}

} // namespace

namespace QV
{

ParameterReader::ParameterReader(const std::string& text)
    : m_string(text)
{
}

std::vector<std::string> ParameterReader::Split() const
{
    std::vector<std::string> words;
    const char* p = m_string.data();
    const char* last = p + m_string.size();
    while (true)
    {
        p = SkipSpace(p, last);
        if (p == last)
            break;
        const char* start = p;
        while (p != last && !IsSpace(*p))
            ++p;
        words.emplace_back(start, p);
    }
    return words;
}

void ParameterReader::ReadComponents(float* out, size_t count) const
{
    const std::vector<std::string> words = Split();
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = i < words.size() ? ParseFloat(words[i].data(), words[i].data() + words[i].size()) : 0.0f;
    }
}

int ParameterReader::GetComponentCount() const
{
    return static_cast<int>(Split().size());
}

void ParameterReader::ToInt(int& value) const
{
    value = ParseInt(m_string);
}

void ParameterReader::ToFloat(float& value) const
{
    value = ParseFloat(m_string.data(), m_string.data() + m_string.size());
}

void ParameterReader::ToBool(bool& value) const
{
    const bool isTrue = m_string == "True" || m_string == "1";
    const bool isFalse = m_string == "False" || m_string == "0";
    TSASSERT(isTrue || isFalse, "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"",
             m_string.c_str());
    value = isTrue;
}

void ParameterReader::ToString(std::string& value) const
{
    value = m_string;
}

void ParameterReader::ToVec2(glm::tvec2<float>& value) const
{
    ReadComponents(glm::value_ptr(value), 2);
}

void ParameterReader::ToVec3(glm::tvec3<float>& value) const
{
    ReadComponents(glm::value_ptr(value), 3);
}

void ParameterReader::ToVec4(glm::tvec4<float>& value) const
{
    ReadComponents(glm::value_ptr(value), 4);
}

void ParameterReader::ToQuat(glm::tquat<float>& value) const
{
    float wxyz[4];
    ReadComponents(wxyz, 4);
    value.w = wxyz[0];
    value.x = wxyz[1];
    value.y = wxyz[2];
    value.z = wxyz[3];
}

void ParameterReader::ToMat3(glm::mat3& value) const
{
    ReadComponents(glm::value_ptr(value), 9);
}

void ParameterReader::ToMat4(glm::tmat4x4<float>& value) const
{
    ReadComponents(glm::value_ptr(value), 16);
}

void ParameterReader::ToVec4(float (&value)[4]) const
{
    ReadComponents(value, 4);
}

void ParameterReader::ToMat3(float (&value)[9]) const
{
    ReadComponents(value, 9);
}

void ParameterReader::ToMat4(float (&value)[16]) const
{
    ReadComponents(value, 16);
}

std::string ParameterReader::FromValue(int value)
{
    return std::to_string(value);
}

std::string ParameterReader::FromValue(float value)
{
    return FormatFloat(value);
}

std::string ParameterReader::FromValue(bool value)
{
    return value ? "True" : "False";
}

std::string ParameterReader::FromValue(const glm::tvec2<float>& value)
{
    return JoinFloats(glm::value_ptr(value), 2);
}

std::string ParameterReader::FromValue(const glm::tvec3<float>& value)
{
    return JoinFloats(glm::value_ptr(value), 3);
}

std::string ParameterReader::FromValue(const glm::tvec4<float>& value)
{
    return JoinFloats(glm::value_ptr(value), 4);
}

std::string ParameterReader::FromValue(const glm::tquat<float>& value)
{
    const float wxyz[4] = {value.w, value.x, value.y, value.z};
    return JoinFloats(wxyz, 4);
}

std::string ParameterReader::FromValue(const glm::mat3& value)
{
    return JoinFloats(glm::value_ptr(value), 9);
}

std::string ParameterReader::FromValue(const glm::tmat4x4<float>& value)
{
    return JoinFloats(glm::value_ptr(value), 16);
}

} // namespace QV
