#include "Framework/ConfigSettings/QVParameterReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

using QV::ParameterReader;

namespace
{

class ParameterReaderTest : public testing::Test
{
protected:
    TestSupport::LogCapture m_log;
};

template <class T> T Read(const std::string& text, void (ParameterReader::*convert)(T&) const, T start = T())
{
    T value = start;
    (ParameterReader(text).*convert)(value);
    return value;
}

TEST_F(ParameterReaderTest, ComponentsAreWordsBetweenWhitespaceOnly)
{
    const struct
    {
        const char* text;
        int count;
    } cases[] = {
        {"  1  2\t3\n", 3}, {"", 0}, {" \t\r\n\v\f", 0}, {"1,2,3", 1}, {"1;2 3", 2}, {"a", 1}, {"1 2 3 4 5 6 7 8 9", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParameterReader(c.text).GetComponentCount(), c.count) << '"' << c.text << '"';
}

TEST_F(ParameterReaderTest, IntReadsTheLeadingIntegerOfTheWholeText)
{
    const struct
    {
        const char* text;
        int value;
    } cases[] = {
        {"3.7", 3},          {" -12abc", -12},        {"abc", 0},           {"", 0},
        {"+5", 5},           {"12 34", 12},           {"-0", 0},            {"\t\n42", 42},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"+-3", 0},          {"- 3", 0},              {"1,5", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read<int>(c.text, &ParameterReader::ToInt, 77), c.value) << '"' << c.text << '"';
}

TEST_F(ParameterReaderTest, FloatReadsTheLeadingDecimalNumber)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* text;
        float value;
    } cases[] = {
        {"1e-3", 0.001f}, {"0.5", 0.5f},      {" -2.25xyz", -2.25f}, {"1,5", 1.0f},  {"abc", 0.0f},
        {"", 0.0f},       {"+1.5", 1.5f},     {"+-1", 0.0f},         {".5", 0.5f},   {"5.", 5.0f},
        {"12 34", 12.0f}, {"1e", 1.0f},       {"-1E+2", -100.0f},    {"1e400", inf}, {"-1e40", -inf},
        {"1e-400", 0.0f}, {"inf", inf},       {"0x10", 0.0f},        {"0.1", 0.1f},  {"\n 3", 3.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read<float>(c.text, &ParameterReader::ToFloat, 77.0f), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isnan(Read<float>("nan", &ParameterReader::ToFloat)));
}

TEST_F(ParameterReaderTest, BoolAcceptsFourTextsAndAssertsOnAnyOther)
{
    const struct
    {
        const char* text;
        bool value;
        bool asserts;
    } cases[] = {
        {"True", true, false}, {"1", true, false},  {"False", false, false}, {"0", false, false},
        {"true", false, true}, {"yes", false, true}, {"", false, true},      {" True", false, true},
        {"TRUE", false, true}, {"1 ", false, true},
    };
    for (const auto& c : cases)
    {
        m_log.Clear();
        EXPECT_EQ(Read<bool>(c.text, &ParameterReader::ToBool, !c.value), c.value) << '"' << c.text << '"';
        const std::string message =
            std::string("Wrong string value for Bool variable. Got ") + c.text + ", expected \"True\" or \"False\"";
        EXPECT_EQ(m_log.Count(message), c.asserts ? 1u : 0u) << '"' << c.text << '"';
    }
}

TEST_F(ParameterReaderTest, StringIsTheWholeTextUnchanged)
{
    EXPECT_EQ(Read<std::string>("  a & <b> \"c\"  ", &ParameterReader::ToString), "  a & <b> \"c\"  ");
}

TEST_F(ParameterReaderTest, VectorsQuaternionsAndMatricesTakeComponentsInOrder)
{
    EXPECT_EQ(Read<glm::vec2>("1.5 -2", &ParameterReader::ToVec2), glm::vec2(1.5f, -2.0f));
    EXPECT_EQ(Read<glm::vec3>("1 2 3 4", &ParameterReader::ToVec3), glm::vec3(1, 2, 3));
    EXPECT_EQ(Read<glm::vec4>("\t1 2\n3  4 ", &ParameterReader::ToVec4), glm::vec4(1, 2, 3, 4));
    // Commas are part of a word, which then reads up to the comma.
    EXPECT_EQ(Read<glm::vec3>("1,5 2 3", &ParameterReader::ToVec3), glm::vec3(1, 2, 3));

    const glm::quat identity = Read<glm::quat>("1 0 0 0", &ParameterReader::ToQuat);
    EXPECT_EQ(identity.w, 1.0f);
    EXPECT_EQ(identity.x, 0.0f);
    EXPECT_EQ(identity.y, 0.0f);
    EXPECT_EQ(identity.z, 0.0f);
    const glm::quat q = Read<glm::quat>("4 1 2 3", &ParameterReader::ToQuat);
    EXPECT_EQ(glm::vec4(q.x, q.y, q.z, q.w), glm::vec4(1, 2, 3, 4));

    const glm::mat3 m3 = Read<glm::mat3>("1 2 3 4 5 6 7 8 9", &ParameterReader::ToMat3);
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));
    const glm::mat4 m4 = Read<glm::mat4>("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", &ParameterReader::ToMat4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(glm::value_ptr(m4)[i], float(i));

    float plain4[4] = {9, 9, 9, 9};
    ParameterReader("1 2 3 4").ToVec4(plain4);
    EXPECT_EQ(glm::make_vec4(plain4), glm::vec4(1, 2, 3, 4));
    float plain9[9];
    ParameterReader("1 2 3 4 5 6 7 8 9").ToMat3(plain9);
    EXPECT_EQ(glm::make_mat3(plain9), m3);
    float plain16[16];
    ParameterReader("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15").ToMat4(plain16);
    EXPECT_EQ(glm::make_mat4(plain16), m4);
}

TEST_F(ParameterReaderTest, MissingComponentsReadAsZero)
{
    // Start values that are not zero show that every missing component is written.
    EXPECT_EQ(Read<glm::vec3>("1 2", &ParameterReader::ToVec3, glm::vec3(7)), glm::vec3(1, 2, 0));
    EXPECT_EQ(Read<glm::vec2>("", &ParameterReader::ToVec2, glm::vec2(7)), glm::vec2(0));
    EXPECT_EQ(Read<glm::vec4>("5", &ParameterReader::ToVec4, glm::vec4(7)), glm::vec4(5, 0, 0, 0));
    const glm::quat q = Read<glm::quat>("2", &ParameterReader::ToQuat, glm::quat(7, 7, 7, 7));
    EXPECT_EQ(glm::vec4(q.w, q.x, q.y, q.z), glm::vec4(2, 0, 0, 0));
    EXPECT_EQ(Read<glm::mat3>("1 2 3", &ParameterReader::ToMat3, glm::mat3(7)),
              glm::mat3(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0)));
    EXPECT_EQ(Read<glm::mat4>(" ", &ParameterReader::ToMat4, glm::mat4(7)), glm::mat4(0));
    float plain16[16];
    std::fill(std::begin(plain16), std::end(plain16), 7.0f);
    ParameterReader("1").ToMat4(plain16);
    EXPECT_EQ(plain16[0], 1.0f);
    EXPECT_EQ(plain16[15], 0.0f);
}

TEST_F(ParameterReaderTest, ValuesFormatAsFixedSixDecimalsJoinedBySpaces)
{
    EXPECT_EQ(ParameterReader::FromValue(0.5f), "0.500000");
    EXPECT_EQ(ParameterReader::FromValue(-7), "-7");
    EXPECT_EQ(ParameterReader::FromValue(INT_MIN), "-2147483648");
    EXPECT_EQ(ParameterReader::FromValue(true), "True");
    EXPECT_EQ(ParameterReader::FromValue(false), "False");
    EXPECT_EQ(ParameterReader::FromValue(-0.0f), "-0.000000");
    EXPECT_EQ(ParameterReader::FromValue(1e10f), "10000000000.000000");
    EXPECT_EQ(ParameterReader::FromValue(0.1f), "0.100000");
    // "%f" wherever its text reads back to the same float.
    for (float v : {3.4028235e38f, 123.4567891f, 16777217.0f, -999999.9f, 0.015625f, 1234.5f})
    {
        char printed[400];
        std::snprintf(printed, sizeof(printed), "%f", static_cast<double>(v));
        EXPECT_EQ(ParameterReader::FromValue(v), printed);
    }
    // Otherwise the shortest text that does: six decimals would lose these values.
    const std::pair<float, const char*> shortest[] = {
        {0.0000001f, "1e-07"}, {-0.0000001f, "-1e-07"}, {2.5e-6f, "2.5e-06"}, {0.0000005f, "5e-07"},
        {1e-45f, "1e-45"},     {-1.17549435e-38f, "-1.1754944e-38"}, {0.1234567f, "0.1234567"},
    };
    for (const auto& [value, text] : shortest)
        EXPECT_EQ(ParameterReader::FromValue(value), text) << value;
    EXPECT_EQ(ParameterReader::FromValue(glm::vec2(1e-7f, 0.5f)), "1e-07 0.500000");
    EXPECT_EQ(ParameterReader::FromValue(glm::vec2(1, -2)), "1.000000 -2.000000");
    EXPECT_EQ(ParameterReader::FromValue(glm::vec3(1, 2, 3)), "1.000000 2.000000 3.000000");
    EXPECT_EQ(ParameterReader::FromValue(glm::vec4(1, 2, 3, 4)), "1.000000 2.000000 3.000000 4.000000");
    EXPECT_EQ(ParameterReader::FromValue(glm::quat(4, 1, 2, 3)), "4.000000 1.000000 2.000000 3.000000");
    EXPECT_EQ(ParameterReader::FromValue(glm::mat3(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), glm::vec3(7, 8, 9))),
              "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000");
    std::string identity;
    for (int i = 0; i < 16; ++i)
        identity += std::string(i ? " " : "") + (i % 5 == 0 ? "1.000000" : "0.000000");
    EXPECT_EQ(ParameterReader::FromValue(glm::mat4(1.0f)), identity);
}

TEST_F(ParameterReaderTest, EveryFormattedValueReadsBackToTheSameValue)
{
    const float values[] = {0.0f,   0.5f,  -1.25f, 123456.0f, -0.015625f, 1048576.0f, 0.75f, 1e-7f,
                            -3e-9f, 1e-45f, 0.1234567f, 3.4028235e38f, 1.17549435e-38f, 7.0000005f};
    for (float v : values)
        EXPECT_EQ(Read<float>(ParameterReader::FromValue(v), &ParameterReader::ToFloat), v) << v;
    // Every float of a sweep across the exponents reads back bit for bit.
    for (uint32_t bits = 0x00000001u; bits < 0x7F800000u; bits += 0x00012345u)
    {
        float v = 0;
        std::memcpy(&v, &bits, sizeof(v));
        float back = 0;
        ParameterReader(ParameterReader::FromValue(v)).ToFloat(back);
        ASSERT_EQ(std::memcmp(&back, &v, sizeof(v)), 0) << ParameterReader::FromValue(v);
    }
    // Up to the six decimals: 0.1 becomes "0.100000", which is the float nearest 0.1 again.
    EXPECT_EQ(Read<float>(ParameterReader::FromValue(0.1f), &ParameterReader::ToFloat), 0.1f);

    for (int v : {0, 1, -1, INT_MAX, INT_MIN, 4242})
        EXPECT_EQ(Read<int>(ParameterReader::FromValue(v), &ParameterReader::ToInt), v);
    for (bool v : {true, false})
        EXPECT_EQ(Read<bool>(ParameterReader::FromValue(v), &ParameterReader::ToBool), v);

    const glm::vec4 v4(0.5f, -2.0f, 3.25f, 1e6f);
    EXPECT_EQ(Read<glm::vec2>(ParameterReader::FromValue(glm::vec2(v4)), &ParameterReader::ToVec2), glm::vec2(v4));
    EXPECT_EQ(Read<glm::vec3>(ParameterReader::FromValue(glm::vec3(v4)), &ParameterReader::ToVec3), glm::vec3(v4));
    EXPECT_EQ(Read<glm::vec4>(ParameterReader::FromValue(v4), &ParameterReader::ToVec4), v4);
    const glm::quat q(0.5f, -0.5f, 0.25f, 0.75f);
    EXPECT_EQ(Read<glm::quat>(ParameterReader::FromValue(q), &ParameterReader::ToQuat), q);
    glm::mat4 m4;
    for (int i = 0; i < 16; ++i)
        glm::value_ptr(m4)[i] = float(i) * 0.5f - 3.0f;
    EXPECT_EQ(Read<glm::mat4>(ParameterReader::FromValue(m4), &ParameterReader::ToMat4), m4);
    const glm::mat3 m3(m4);
    EXPECT_EQ(Read<glm::mat3>(ParameterReader::FromValue(m3), &ParameterReader::ToMat3), m3);
}

// A host application may switch the process to a locale whose decimal separator is a comma.
TEST_F(ParameterReaderTest, TextsDoNotDependOnTheProcessLocale)
{
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"};
    std::locale commaLocale;
    bool found = false;
    for (const char* name : candidates)
    {
        try
        {
            commaLocale = std::locale(name);
            found = std::use_facet<std::numpunct<char>>(commaLocale).decimal_point() == ',';
        }
        catch (const std::runtime_error&)
        {
            found = false;
        }
        if (found)
            break;
    }
    if (!found)
        GTEST_SKIP() << "no locale with a comma decimal separator is installed";

    const std::locale previous = std::locale::global(commaLocale);
    char printed[16];
    std::snprintf(printed, sizeof(printed), "%.1f", 0.5);
    EXPECT_STREQ(printed, "0,5") << "the C library did not take the locale";

    EXPECT_EQ(ParameterReader::FromValue(0.5f), "0.500000");
    EXPECT_EQ(ParameterReader::FromValue(glm::vec2(1.5f, 2)), "1.500000 2.000000");
    EXPECT_EQ(Read<float>("0.25", &ParameterReader::ToFloat), 0.25f);
    EXPECT_EQ(Read<float>("0,25", &ParameterReader::ToFloat), 0.0f);
    EXPECT_EQ(Read<glm::vec3>("1.5 2.5 3.5", &ParameterReader::ToVec3), glm::vec3(1.5f, 2.5f, 3.5f));
    EXPECT_EQ(ParameterReader("1\xc2\xa0" "2").GetComponentCount(), 1);
    std::locale::global(previous);
}

} // namespace
