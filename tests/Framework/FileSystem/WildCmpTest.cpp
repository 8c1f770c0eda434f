/*
 * Checks two wildcard matchers and an address parser against tables of inputs and expected
 * results. WildCmp lets a star take any characters, while WildDigit lets it take digits only and
 * treats a question mark as plain text. Both have an overload that also reports which part of the
 * text one chosen star covered, and it has to agree with the plain one.
 */
#include <gtest/gtest.h>

#include <string>

#include "Framework/FileSystem/QVWildCmp.h"

namespace
{
// One row of the match table; the flag picks the function under test.
struct WildCase
{
    bool digitsOnly;
    const char* text;
    const char* pattern;
    bool matches;
};

TEST(WildCmpTest, WholeTextMatchesAsTheTableSays)
{
    const WildCase cases[] = {
        {false, "abc", "a?c", true},
        {false, "ac", "a?c", false},       // '?' needs one character
        {false, "", "*", true},
        {false, "abc", "*b", false},       // the match covers the whole text
        {false, "abc", "a*", true},
        {false, "abcabd", "*ab?", true},
        {false, "frame0012.tif", "frame*.tif", true},
        {true, "frame0012.tif", "frame*.tif", true},
        {true, "frameA1.tif", "frame*.tif", false}, // A is no digit
        {true, "a?c", "a?c", true},        // '?' is literal
        {true, "abc", "a?c", false},
        {true, "frame.tif", "frame*.tif", true}, // the empty run
        // Several stars, each taking digits only.
        {true, "1x12x", "*x*", false},
        {true, "12x34x5", "*x*x*", true},
    };
    for (const WildCase& c : cases)
    {
        // Both matchers take the text first and the pattern second.
        const bool got = c.digitsOnly ? WildDigit(c.text, c.pattern) : WildCmp(c.text, c.pattern);
        EXPECT_EQ(got, c.matches) << (c.digitsOnly ? "WildDigit(" : "WildCmp(") << c.text << ", " << c.pattern << ")";
        // The recording overloads give the same answer.
        const char* first = nullptr;
        // Passed by reference and filled by the overload; the 0 before them selects the first
        // star.
        const char* end = nullptr;
        const bool recorded = c.digitsOnly ? WildDigit(c.text, c.pattern, 0, first, end)
                                           : WildCmp(c.text, c.pattern, 0, first, end);
        EXPECT_EQ(recorded, c.matches) << c.text << " / " << c.pattern << " with a star index";
    }
    // A null text or pattern is no match, even where the pattern is a lone star.
    EXPECT_FALSE(WildCmp(nullptr, "*"));
    EXPECT_FALSE(WildDigit("1", nullptr));
}

TEST(WildCmpTest, RecordsWhereTheChosenStarMatched)
{
    // The recorded pointers point into this buffer, so the string has to outlive them.
    const std::string text = "frame0012.tif";
    const char* first = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(WildDigit(text.c_str(), "frame*.tif", 0, first, end));
    ASSERT_NE(first, nullptr);
    // The range is half open: first is the first digit and end is one past the last.
    EXPECT_EQ(std::string(first, end), "0012");

    // The second star (index 1) of a pattern with two.
    const std::string two = "a12b345c";
    // Cleared so that the range of the earlier call cannot satisfy the next check.
    first = end = nullptr;
    ASSERT_TRUE(WildDigit(two.c_str(), "a*b*c", 1, first, end));
    // In a12b345c star 0 covers 12 and star 1 covers 345.
    EXPECT_EQ(std::string(first, end), "345");
}

TEST(WildCmpTest, AddressTextBecomesFourBytes)
{
    struct AddressCase
    {
        std::string text;
        uint32_t address;
        // What str2ip leaves in its argument, which it consumes while parsing.
        std::string left;
    };
    // The first part becomes the highest byte: 192, 168, 1 and 20 are C0, A8, 01 and 14. For 300,
    // which is 0x12C, only 2C stays.
    const AddressCase cases[] = {
        {"192.168.1.20", 0xC0A80114u, "20"},
        {"10.0.1", 0x0A000101u, "1"},   // the last part read twice
        {"300.1.1.1", 0x2C010101u, "1"}, // 300 modulo 256
        {"a.b.7.1", 0x00000701u, "1"},   // a part without digits is 0
        {"", 0u, ""},
    };
    for (const AddressCase& c : cases)
    {
        // A copy, because the call changes the string and the table is const.
        std::string text = c.text;
        EXPECT_EQ(uint32_t(str2ip(text)), c.address) << c.text;
        EXPECT_EQ(text, c.left) << c.text;
    }
    std::string negative = "192.168.1.20";
    // The result is signed: a first part of 128 or more, here 192, sets the top bit and makes it
    // negative.
    EXPECT_LT(str2ip(negative), 0);
}
} // namespace
