/*
 * Pins the colour palette to a table of 24 colours written out by hand, so that a changed value,
 * output form or index rule fails here. The index tests hold the integer, float and hex getters
 * against that one table. The list of 253 packed colours, the named colours and the tilt matrices
 * are checked separately, mostly by exact float comparison. GetHexColor keeps its position between
 * calls, so its test needs to make the first call of the process. The closing tests read what
 * PrintFirstN logs through a capture owned by their fixture.
 */
#include "Framework/ColorPalette.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

namespace
{
// One expected colour in both forms: components from 0 to 255, and the same bytes as eight
// lower-case hex digits in the order red, green, blue, alpha. Alpha is 255 in each row, hence the
// closing ff: 127, 0, 255 pairs with 7f00ffff.
struct CycleColor
{
    int red, green, blue;
    const char* text;
};

// The documented cycle, row i is colour i.
constexpr CycleColor k_cycle[24] = {
    {255, 0, 0, "ff0000ff"},     {127, 255, 0, "7fff00ff"},   {0, 255, 255, "00ffffff"},
    {127, 0, 255, "7f00ffff"},   {255, 111, 63, "ff6f3fff"},  {111, 255, 63, "6fff3fff"},
    {63, 207, 255, "3fcfffff"},  {207, 63, 255, "cf3fffff"},  {255, 191, 127, "ffbf7fff"},
    {127, 255, 127, "7fff7fff"}, {127, 191, 255, "7fbfffff"}, {255, 127, 255, "ff7fffff"},
    {255, 191, 0, "ffbf00ff"},   {0, 255, 63, "00ff3fff"},    {0, 63, 255, "003fffff"},
    {255, 0, 191, "ff00bfff"},   {255, 255, 63, "ffff3fff"},  {63, 255, 159, "3fff9fff"},
    {63, 63, 255, "3f3fffff"},   {255, 63, 159, "ff3f9fff"},  {223, 255, 127, "dfff7fff"},
    {127, 255, 223, "7fffdfff"}, {159, 127, 255, "9f7fffff"}, {255, 127, 159, "ff7f9fff"},
};

TEST(ColorPaletteTest, CycleMatchesTheDocumentedTable)
{
    for (int i = 0; i < 24; ++i)
    {
        SCOPED_TRACE(i);
        const CycleColor& expected = k_cycle[i];
        EXPECT_EQ(k_red[i], expected.red);
        EXPECT_EQ(k_green[i], expected.green);
        EXPECT_EQ(k_blue[i], expected.blue);
        EXPECT_EQ(GetHexString(i), expected.text);
        EXPECT_EQ(GetiVec4Color(i), glm::ivec4(expected.red, expected.green, expected.blue, 255));
        EXPECT_EQ(GetVec4Color(i), glm::vec4(expected.red, expected.green, expected.blue, 255.0f));
    }
}

TEST(ColorPaletteTest, AnyIndexIsReducedAsAnUnsigned64BitNumber)
{
    struct Case
    {
        int index;
        int colour;
    };
    // Negative indices wrap against 2^64 (2^64 mod 24 = 16), not by their magnitude.
    const Case cases[] = {{0, 0},   {23, 23},  {24, 0},   {25, 1},          {48, 0},
                          {-1, 15}, {-16, 0},  {-17, 23}, {INT_MAX, 7},     {INT_MIN, 8}};
    // Worked through for -17: as an unsigned number it is 2^64 - 17, and 16 - 17 leaves row 23,
    // where its magnitude would give row 17. INT_MIN is 2^64 - 2^31, and with 2^31 mod 24 = 8 that
    // leaves row 16 - 8 = 8.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        const CycleColor& expected = k_cycle[c.colour];
        const glm::ivec3 rgb(expected.red, expected.green, expected.blue);
        EXPECT_EQ(GetiVec3Color(c.index), rgb);
        EXPECT_EQ(GetiVec4Color(c.index), glm::ivec4(rgb, 255));
        EXPECT_EQ(GetVec3Color(c.index), glm::vec3(rgb));
        EXPECT_EQ(GetVec4Color(c.index), glm::vec4(glm::vec3(rgb), 255.0f));
        EXPECT_EQ(GetHexString(c.index), expected.text);
    }
}

TEST(ColorPaletteTest, DocumentedSingleValues)
{
    EXPECT_EQ(GetVec3Color(0), glm::vec3(255, 0, 0));
    EXPECT_EQ(GetVec3Color(24), glm::vec3(255, 0, 0));
    EXPECT_EQ(GetVec3Color(25), glm::vec3(127, 255, 0));
    EXPECT_EQ(GetVec3Color(-1), glm::vec3(255, 0, 191));
    EXPECT_EQ(GetVec4Color(3), glm::vec4(127, 0, 255, 255));
    EXPECT_EQ(GetiVec4Color(23), glm::ivec4(255, 127, 159, 255));
    EXPECT_EQ(GetiVec3Color(48), glm::ivec3(255, 0, 0));
    EXPECT_EQ(GetHexString(0), "ff0000ff");
    EXPECT_EQ(GetHexString(3), "7f00ffff");
    EXPECT_EQ(GetHexString(14), "003fffff");
    EXPECT_EQ(GetHexString(24), "ff0000ff");
}

TEST(ColorPaletteTest, HexStringRoundTripsToTheComponents)
{
    // The range crosses zero and passes 24 and 48, so negative and wrapped indices are covered as
    // well as the cycle itself.
    for (int i = -30; i < 60; ++i)
    {
        SCOPED_TRACE(i);
        const std::string text = GetHexString(i);
        ASSERT_EQ(text.size(), 8u);
        for (const char c : text)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
        uint32_t packed = 0;
        // from_chars takes no prefix and stops at the first character that is no hex digit, so the
        // end pointer must be checked along with the error code. Red sits in the top byte:
        // 7f00ffff splits into 127, 0, 255, 255.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), packed, 16);
        ASSERT_EQ(result.ec, std::errc());
        ASSERT_EQ(result.ptr, text.data() + text.size());
        const glm::ivec4 colour = GetiVec4Color(i);
        EXPECT_EQ(glm::ivec4(packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF), colour);
    }
}

TEST(ColorPaletteTest, HexColorListIsOpaqueDistinctAndAsDocumented)
{
    ASSERT_EQ(k_hexcolors.size(), 253u);
    std::set<int32_t> seen;
    for (const int32_t entry : k_hexcolors)
    {
        // An alpha byte of FF sets the sign bit of the 32-bit entry, so an opaque colour is
        // negative when read as int32_t. The shift below goes through uint32_t to avoid copying
        // that sign into the upper bits.
        EXPECT_LT(entry, 0);
        EXPECT_EQ(static_cast<uint32_t>(entry) >> 24, 0xFFu);
        EXPECT_TRUE(seen.insert(entry).second) << std::hex << static_cast<uint32_t>(entry);
    }
    // The first entry of every documented row of eleven, and the last entry.
    const std::pair<size_t, uint32_t> rows[] = {
        {0, 0xFFFFFFFF},   {11, 0xFFB1CC71},  {22, 0xFF858567},  {33, 0xFFABF5CC},  {44, 0xFFA55DAE},
        {55, 0xFFA75413},  {66, 0xFF60D900},  {77, 0xFF000114},  {88, 0xFFCCBBA0},  {99, 0xFF7366FF},
        {110, 0xFF344236}, {121, 0xFF00EE46}, {132, 0xFF70B058}, {143, 0xFF76497F}, {154, 0xFF63303C},
        {165, 0xFF1E0044}, {176, 0xFF868930}, {187, 0xFF92664E}, {198, 0xFFFE8D64}, {209, 0xFFA471D7},
        {220, 0xFFA06469}, {231, 0xFFFF6D51}, {242, 0xFF8BA559}, {252, 0xFFBD7565}};
    for (const auto& [index, value] : rows)
        EXPECT_EQ(static_cast<uint32_t>(k_hexcolors[index]), value) << index;
}

// The only test that hands out colours, so its first call is the process's first.
TEST(ColorPaletteTest, HexColorsAreHandedOutFromEntryOneAndWrapAfter253)
{
    EXPECT_EQ(static_cast<uint32_t>(GetHexColor()), 0xFF00FF00u);
    // Call n gives entry n modulo 253: call 252 gives the last entry, call 253 entry 0 and call
    // 254 entry 1 again. ASSERT stops at the first mismatch, because one skipped entry would shift
    // each later call.
    for (int call = 2; call <= 252; ++call)
        ASSERT_EQ(GetHexColor(), k_hexcolors[call]) << call;
    EXPECT_EQ(static_cast<uint32_t>(GetHexColor()), 0xFFFFFFFFu); // call 253
    EXPECT_EQ(static_cast<uint32_t>(GetHexColor()), 0xFF00FF00u); // call 254
}

TEST(ColorPaletteTest, NamedColoursAreBytesTimesTheSinglePrecisionReciprocal)
{
    const char* names[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"};
    const int bytes[7][3] = {{200, 10, 10}, {215, 120, 60}, {200, 200, 10}, {40, 160, 40},
                             {0, 150, 200}, {30, 30, 150},  {140, 80, 215}};
    // The factor is rounded to float before it is multiplied, so the products can differ in the
    // last bit from a direct division by 255. The comparisons below are exact and therefore fix
    // this way of computing the values.
    const float scale = 1.0f / 255.0f;
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(k_colorNames[i], names[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(k_colorValues[i][c], static_cast<float>(bytes[i][c]) * scale);
        EXPECT_EQ(k_colorValues[i].a, 1.0f);
    }
    // One unit in the last place above the float nearest to 200/255, not that float itself.
    EXPECT_EQ(k_colorValues[0].r, 0.7843138f);
    EXPECT_EQ(k_colorValues[0].r, std::nextafter(static_cast<float>(200.0 / 255.0), 1.0f));
}

TEST(ColorPaletteTest, TiltMatricesTurnMinus30DegreesAboutX)
{
    const float c = 0.8660254f;
    // A matrix times a unit vector gives one of its columns. Y turns to (0, cos 30, -sin 30) and Z
    // to (0, sin 30, cos 30), which is the turn by minus 30 degrees; swapped signs would mean plus
    // 30.
    EXPECT_EQ(k_tiltMat3 * glm::vec3(0, 1, 0), glm::vec3(0, c, -0.5f));
    EXPECT_EQ(k_tiltMat3 * glm::vec3(0, 0, 1), glm::vec3(0, 0.5f, c));
    EXPECT_EQ(k_tiltMat3 * glm::vec3(1, 0, 0), glm::vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(c, std::cos(static_cast<float>(M_PI / 6.0)));

    EXPECT_EQ(glm::mat3(k_tiltMat4), k_tiltMat3);
    // The fourth column is all zero, including its last element, so a point loses its w. In the
    // product below the translation (5, 6, 7) therefore disappears as well: translation times a
    // zero column is zero.
    EXPECT_EQ(k_tiltMat4 * glm::vec4(0, 0, 0, 1), glm::vec4(0, 0, 0, 0));
    const glm::mat4 translation(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                                glm::vec4(5, 6, 7, 1));
    EXPECT_EQ((translation * k_tiltMat4)[3], glm::vec4(0, 0, 0, 0));
}

// The capture is a member, so it is in place before a test body runs and each test starts with its
// own.
class PrintFirstNTest : public ::testing::Test
{
protected:
    TestSupport::LogCapture m_log;
};

TEST_F(PrintFirstNTest, LogsOneInformationLineOfGlslPieces)
{
    PrintFirstN(2);
    EXPECT_EQ(m_log.Text(), "I: vec4(1.000, 0.000, 0.000, 0.0), vec4(0.498, 1.000, 0.000, 0.0), \n");
}

TEST_F(PrintFirstNTest, CountsBelowOneLogAnEmptyLine)
{
    // INT_MIN is included because negating it or subtracting from it would overflow an int.
    for (const int count : {0, -5, INT_MIN})
    {
        m_log.Clear();
        PrintFirstN(count);
        EXPECT_EQ(m_log.Text(), "I: \n") << count;
    }
}

TEST_F(PrintFirstNTest, CountsAboveTheCycleStopAtItsEnd)
{
    PrintFirstN(24);
    const std::string all = m_log.Text();
    for (const int count : {25, 1000, INT_MAX})
    {
        m_log.Clear();
        PrintFirstN(count);
        EXPECT_EQ(m_log.Text(), all) << count;
    }
    // Counting the pieces shows that the text for 24 is itself complete; the comparisons above
    // show only that larger counts print the same.
    size_t pieces = 0;
    for (size_t at = all.find("vec4("); at != std::string::npos; at = all.find("vec4(", at + 1))
        ++pieces;
    EXPECT_EQ(pieces, 24u);
    EXPECT_NE(all.find("vec4(1.000, 0.498, 0.624, 0.0), \n"), std::string::npos); // colour 23 last
}
} // namespace
