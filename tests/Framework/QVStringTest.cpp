/*
 * Checks conversions between UTF-8, wide strings, ISO 8859-1 and code page 437. Tables of valid
 * and invalid text run through the functions side by side, because these differ in how they fail:
 * some return empty text with a report, some empty text in silence, and one puts in replacement
 * characters. The code page maps are small enough to be tested over all 256 byte values, and the
 * UTF-8 route is then held against them. The wide values used need a wchar_t of 32 bits.
 */
#include "Framework/QVString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace QVStringTestLocal
{

namespace
{
// Takes ints so that values above 0x7F can be listed without a narrowing error; the cast keeps
// their bits.
std::string Bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
        text.push_back(static_cast<char>(value));
    return text;
}

// Position equals value, so after a bytewise map the character at index b is the image of byte b.
// The text starts with a zero byte, so it must be passed as a string with its length.
std::string AllBytes()
{
    std::string text;
    for (int byte = 0; byte < 256; ++byte)
        text.push_back(static_cast<char>(byte));
    return text;
}

struct ValidCase
{
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// The boundary rows hold the last and first code points around a change of length, such as U+007F
// with one byte and U+0080 with two, and the neighbours of the surrogate range. The embedded zero
// needs an explicit length, or the literal would end after "a".
const ValidCase k_Valid[] = {
    {"empty", "", L""},
    {"ascii", "data/volume 01.qv", L"data/volume 01.qv"},
    {"e acute", "\xC3\xA9", L"\u00E9"},
    {"euro", "\xE2\x82\xAC", L"\u20AC"},
    {"naive", "na\xC3\xAFve", L"na\u00EFve"},
    {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
    {"emoji beyond the BMP", "\xF0\x9F\x98\x80!", L"\U0001F600!"},
    {"last code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"two-byte boundary", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", L"\u007F\u0080\u07FF\u0800"},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", L"\uD7FF\uE000"},
    {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

TEST(Utf8Conversion, ValidTextConvertsBothWaysWithoutReport)
{
    for (const ValidCase& c : k_Valid)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Utf8ToWString(c.utf8), c.wide) << c.name;
        EXPECT_EQ(WStringToUtf8(c.wide), c.utf8) << c.name;
        EXPECT_EQ(StringToWString(c.utf8), c.wide) << c.name;
        EXPECT_EQ(WStringToString(c.wide), c.utf8) << c.name;
        EXPECT_EQ(LocaleToUtf8(c.utf8), c.utf8) << c.name;
        EXPECT_EQ(Utf8ToLocale(c.utf8), c.utf8) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        // The pointer version stops at the first zero and would return just "a" for the last row,
        // so that row is left out.
        if (c.utf8.find('\0') == std::string::npos)
        {
            EXPECT_EQ(Utf8BytesToWString(c.utf8.c_str()), c.wide) << c.name;
        }
    }
}

TEST(Utf8Conversion, InvalidBytesGiveEmptyResultOrReplacement)
{
    struct Case { const char* name; std::string bytes; std::wstring lenient; };
    // Replacement characters are counted by how far a sequence could still have become valid. E2
    // 82 is a proper beginning and gives one; in E0 80 AF the second byte can't follow E0, so each
    // of the three bytes gives its own. Some literals are split in two because a hex escape would
    // otherwise swallow a following letter such as "b".
    const Case cases[] = {
        {"lone lead byte", "\xC3", L"\uFFFD"},
        {"lead byte at the end", "abc\xC3", L"abc\uFFFD"},
        {"continuation byte first", "\x80x", L"\uFFFDx"},
        {"continuation run", "\xBF\xBF", L"\uFFFD\uFFFD"},
        {"truncated three-byte", "\xE2\x82", L"\uFFFD"},
        {"truncated four-byte then text", "\xF0\x9F\x98x", L"\uFFFDx"},
        {"lead followed by ascii", "\xE2(\xA1", L"\uFFFD(\uFFFD"},
        {"overlong two-byte", "\xC0\x80", L"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never a UTF-8 byte", "a\xFF" "b\xF8", L"a\uFFFDb\uFFFD"},
        {"valid text around a bad byte", "\xC3\xA9\x80\xC3\xA9", L"\u00E9\uFFFD\u00E9"},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Utf8ToWString(c.bytes), L"") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad conversion\n") << c.name;

        // The locale conversions drop the whole text too, but report nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(StringToWString(c.bytes), L"") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;

        // Zero-terminated text never fails: each maximal ill-formed subpart is one replacement character.
        // A heap copy without spare capacity lets the address sanitizer catch a read past the terminator.
        const std::unique_ptr<char[]> exact(new char[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        exact[c.bytes.size()] = '\0';
        EXPECT_EQ(Utf8BytesToWString(exact.get()), c.lenient) << c.name;

        // Starts with old content to show that a failed conversion empties the output instead of
        // leaving it as it was.
        std::string cp437 = "stale";
        EXPECT_FALSE(Utf8ToCp437(c.bytes, cp437)) << c.name;
        EXPECT_EQ(cp437, "") << c.name;
    }
    EXPECT_EQ(Utf8BytesToWString(nullptr), L"");
}

// Covers both ends of the surrogate range, the first value above U+10FFFF, and -1. One bad value
// drops the whole text, so "ok" is lost as well. Only the UTF-8 version reports it.
TEST(Utf8Conversion, WideValuesThatAreNotCharactersFail)
{
    const std::wstring cases[] = {
        std::wstring(1, static_cast<wchar_t>(0xD800)),
        std::wstring(L"ok") + static_cast<wchar_t>(0xDFFF),
        std::wstring(1, static_cast<wchar_t>(0x110000)),
        std::wstring(1, static_cast<wchar_t>(-1)),
    };
    for (const std::wstring& wide : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(WStringToUtf8(wide), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad conversion\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(WStringToString(wide), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The 55 code page 437 bytes that ISO 8859-1 shares, and their ISO 8859-1 bytes.
std::set<int> MappedCp437Bytes()
{
    // Ten single bytes, then runs of 30, 9 and 6, which add up to 55. The gaps at 0x9E, 0x9F and
    // 0xA9 are deliberate: those bytes must pass through unchanged.
    std::set<int> bytes = {0x14, 0x15, 0xE1, 0xE6, 0xF1, 0xF6, 0xF8, 0xFA, 0xFD, 0xFF};
    for (int b = 0x80; b <= 0x9D; ++b)
        bytes.insert(b);
    for (int b = 0xA0; b <= 0xA8; ++b)
        bytes.insert(b);
    for (int b = 0xAA; b <= 0xAF; ++b)
        bytes.insert(b);
    return bytes;
}

TEST(Cp437Maps, NamedExamples)
{
    const std::string uber = Bytes({0x81, 0x62, 0x65, 0x72});
    EXPECT_EQ(Cp437ToAnsi(uber), Bytes({0xFC, 0x62, 0x65, 0x72}));
    EXPECT_EQ(AnsiToCp437(Bytes({0xFC, 0x62, 0x65, 0x72})), uber);

    struct Pair { int cp437; int ansi; };
    // Each pair is checked in both directions, including the first and last bytes of some runs.
    for (const Pair& p : {Pair{0x82, 0xE9}, Pair{0xE1, 0xDF}, Pair{0xFF, 0xA0}, Pair{0x14, 0xB6}, Pair{0x15, 0xA7},
                          Pair{0x80, 0xC7}, Pair{0x9D, 0xA5}, Pair{0xA8, 0xBF}, Pair{0xAF, 0xBB}, Pair{0xF8, 0xB0}})
    {
        EXPECT_EQ(Cp437ToAnsi(Bytes({p.cp437})), Bytes({p.ansi})) << std::hex << p.cp437;
        EXPECT_EQ(AnsiToCp437(Bytes({p.ansi})), Bytes({p.cp437})) << std::hex << p.ansi;
    }

    EXPECT_EQ(Cp437ToAnsi("\xB3"), "\xB3");
    EXPECT_EQ(AnsiToCp437("\xB3"), "\xB3");
    EXPECT_EQ(Cp437ToAnsi("\xB0"), "\xB0");  // a shade in code page 437, left alone
    EXPECT_EQ(AnsiToCp437("\xB0"), "\xF8");  // the degree sign in ISO 8859-1
    EXPECT_EQ(Cp437ToAnsi("\x9F"), "\x9F");  // the florin sign has no ISO 8859-1 form
    EXPECT_EQ(Cp437ToAnsi(""), "");
}

// Compares the maps with the expected set byte by byte, so both a missing and a surplus mapping
// fail. Since no shared character has the same byte in both sets, "changed by the map" and
// "mapped" mean the same here.
TEST(Cp437Maps, ExactlyTheSharedCharactersAreMappedAndInverted)
{
    const std::set<int> mapped = MappedCp437Bytes();
    ASSERT_EQ(mapped.size(), 55u);
    const std::string all = AllBytes();
    const std::string ansi = Cp437ToAnsi(all);
    const std::string back = AnsiToCp437(all);
    ASSERT_EQ(ansi.size(), 256u);
    ASSERT_EQ(back.size(), 256u);

    std::set<int> targets;
    for (int byte = 0; byte < 256; ++byte)
    {
        // The cast to unsigned char matters: where char is signed, bytes from 0x80 up would turn
        // negative and be useless as an index.
        const int mappedTo = static_cast<unsigned char>(ansi[byte]);
        EXPECT_EQ(mappedTo != byte, mapped.count(byte) == 1) << std::hex << byte;
        if (mapped.count(byte))
        {
            targets.insert(mappedTo);
            EXPECT_EQ(static_cast<unsigned char>(back[mappedTo]), byte) << std::hex << byte;
        }
    }
    EXPECT_EQ(targets.size(), 55u) << "two code page 437 bytes share an ISO 8859-1 byte";

    // Byte by byte the maps are inverse everywhere except on bytes that are a target but not a source.
    for (int byte = 0; byte < 256; ++byte)
    {
        // Example 0xB0: it is the image of 0xF8 but has no mapping of its own. The first map
        // leaves it alone and the second turns it into 0xF8, so the round trip does not return it.
        const bool lossy = targets.count(byte) == 1 && mapped.count(byte) == 0;
        const int roundTrip = static_cast<unsigned char>(AnsiToCp437(Cp437ToAnsi(Bytes({byte})))[0]);
        EXPECT_EQ(roundTrip == byte, !lossy) << std::hex << byte;
        if (!targets.count(byte))
        {
            EXPECT_EQ(static_cast<unsigned char>(back[byte]), byte) << std::hex << byte;
        }
    }
}

// UTF-8 has room for all code page characters, so this route loses nothing, unlike the bytewise
// maps.
TEST(Cp437Utf8, AllBytesRoundTrip)
{
    const std::string all = AllBytes();
    const std::string utf8 = Cp437ToUtf8(all);
    // Counts characters, not bytes: 256 input bytes must become 256 code points, with none merged
    // or dropped.
    EXPECT_EQ(Utf8ToWString(utf8).size(), 256u);
    std::string cp437;
    ASSERT_TRUE(Utf8ToCp437(utf8, cp437));
    EXPECT_EQ(cp437, all);

    // Each byte on its own, and agreeing with the ANSI map wherever that map changes the byte.
    for (int byte = 0; byte < 256; ++byte)
    {
        const std::string single = Bytes({byte});
        ASSERT_TRUE(Utf8ToCp437(Cp437ToUtf8(single), cp437)) << std::hex << byte;
        EXPECT_EQ(cp437, single);
        const std::string ansi = Cp437ToAnsi(single);
        if (ansi != single)
        {
            // An ISO 8859-1 byte has the same number as its Unicode code point, so widening it
            // gives the character. Byte 0x82 maps to 0xE9, which is U+00E9, and both routes must
            // give the same UTF-8.
            const std::wstring latin1(1, static_cast<wchar_t>(static_cast<unsigned char>(ansi[0])));
            EXPECT_EQ(Cp437ToUtf8(single), WStringToUtf8(latin1)) << std::hex << byte;
        }
    }
    EXPECT_EQ(Cp437ToUtf8("\xB0\x9F\xE0"), "\xE2\x96\x91\xC6\x92\xCE\xB1");  // shade, florin, alpha
}

// A single character without a form fails the whole name: "caf\xC3\xA9" converts alone, but
// followed by Japanese text it yields false and an empty result, never a partial name.
TEST(Cp437Utf8, NamesWithAndWithoutACodePage437Form)
{
    struct Case { const char* utf8; bool representable; std::string cp437; };
    const Case cases[] = {
        {"", true, ""},
        {"scan_01/volume.tif", true, "scan_01/volume.tif"},
        {"caf\xC3\xA9.txt", true, "caf\x82.txt"},
        {"Stra\xC3\x9F" "e", true, "Stra\xE1" "e"},
        {"\xC2\xB6\xC2\xA7", true, "\x14\x15"},
        {"\xE2\x94\x82\xCE\xA3", true, "\xB3\xE4"},  // box drawing and Greek have forms too
        {"\xE2\x82\xAC", false, ""},                  // euro
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", false, ""},
        {"\xF0\x9F\x98\x80", false, ""},
        {"\x14", false, ""},  // the control character: 0x14 is the pilcrow in this code page
    };
    for (const Case& c : cases)
    {
        std::string cp437 = "stale";
        EXPECT_EQ(Utf8ToCp437(c.utf8, cp437), c.representable) << c.utf8;
        EXPECT_EQ(cp437, c.cp437) << c.utf8;
    }
}
}

} // namespace QVStringTestLocal
