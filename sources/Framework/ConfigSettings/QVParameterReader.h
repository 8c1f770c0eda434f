#pragma once

// The one text form of numbers, vectors, quaternions, matrices and booleans in the engine's XML files
// (configuration files, shader parameters, render schemes, tool definitions, key-frame tracks).
//
// Texts are read and written without the process locale: the decimal separator is always '.', whatever
// locale the host application has installed.
//
// Components are the words of the text between runs of whitespace (space, tab, line feed, carriage return,
// vertical tab, form feed); commas and semicolons are not separators. A conversion that reads more
// components than the text holds sets the missing ones to 0.

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "TsApi.h"

namespace QV
{

class TS_API ParameterReader
{
public:
    explicit ParameterReader(const std::string& text);

    // 0 for an empty or all-whitespace text.
    int GetComponentCount() const;

    // The whole text, not split: the leading number as C's atoi / atof read it ("12 34" gives 12, "abc" 0).
    void ToInt(int& value) const;
    void ToFloat(float& value) const;
    // "True" and "1" are true, "False" and "0" false; any other text fails an assertion and gives false.
    void ToBool(bool& value) const;
    void ToString(std::string& value) const;

    void ToVec2(glm::tvec2<float>& value) const;
    void ToVec3(glm::tvec3<float>& value) const;
    void ToVec4(glm::tvec4<float>& value) const;
    // Components in the order w, x, y, z.
    void ToQuat(glm::tquat<float>& value) const;
    // Component i goes to element i of the column-major storage.
    void ToMat3(glm::mat3& value) const;
    void ToMat4(glm::tmat4x4<float>& value) const;

    // The same conversions into plain float storage (shader parameter blocks).
    void ToVec4(float (&value)[4]) const;
    void ToMat3(float (&value)[9]) const;
    void ToMat4(float (&value)[16]) const;

    // Integers in decimal. Floats as "%f" of the value as a double (six decimals, no exponent) when that text
    // reads back to the same float, else as the shortest text that does (such as "1e-07"). Several
    // components joined by one space; quaternions w first; matrices in column-major storage order.
    static std::string FromValue(int value);
    static std::string FromValue(float value);
    static std::string FromValue(bool value);
    static std::string FromValue(const glm::tvec2<float>& value);
    static std::string FromValue(const glm::tvec3<float>& value);
    static std::string FromValue(const glm::tvec4<float>& value);
    static std::string FromValue(const glm::tquat<float>& value);
    static std::string FromValue(const glm::mat3& value);
    static std::string FromValue(const glm::tmat4x4<float>& value);

private:
    std::vector<std::string> Split() const;
    // Reads `count` components into `out`, 0 for each one the text lacks.
    void ReadComponents(float* out, size_t count) const;

    std::string m_string;
};

} // namespace QV
