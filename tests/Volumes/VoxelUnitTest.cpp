// The one spelling of the micrometre and valid UTF-8 for every unit text, whatever the file wrote.

#include <gtest/gtest.h>

#include <string>

#include "Volumes/VoxelUnit.h"

namespace
{
TEST(VoxelUnit, EveryMicrometreSpellingBecomesOneAndOtherTextStaysValidUTF8)
{
    struct Case
    {
        std::string written;
        std::string read;
    };
    const std::string mu = "\xCE\xBCm";
    const Case cases[] = {
        {"um", mu},
        {"micron", mu},
        {"microns", mu},
        {"micrometer", mu},
        {"micrometre", mu},
        {"\xB5m", mu},            // Latin-1 micro sign
        {"\xC2\xB5m", mu},        // U+00B5 MICRO SIGN
        {mu, mu},                 // U+03BC GREEK SMALL LETTER MU
        {"nm", "nm"},
        {"mm", "mm"},
        {"", ""},
        {"UM", "UM"},             // not a spelling anyone writes; kept as it is
        {"\xC3\xA5ngstr\xC3\xB6m", "\xC3\xA5ngstr\xC3\xB6m"},
        {"\xE5ngstr\xF6m", "\xC3\xA5ngstr\xC3\xB6m"}, // Latin-1 text is converted
        {"\xB5", "\xC2\xB5"},     // a lone Latin-1 byte
        {"a\xC3", "a\xC3\x83"},   // a sequence cut short
        {"\xC0\xAFm", "\xC3\x80\xC2\xAFm"}, // an overlong form is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"}, // nor is a surrogate
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(VoxelUnit::Normalised(c.written), c.read) << c.written;
        EXPECT_TRUE(VoxelUnit::IsValidUTF8(VoxelUnit::Normalised(c.written))) << c.written;
    }
    EXPECT_TRUE(VoxelUnit::IsValidUTF8("\xF0\x9F\x94\xAC"));
    EXPECT_FALSE(VoxelUnit::IsValidUTF8("\xF4\x90\x80\x80")); // above U+10FFFF
}
}
