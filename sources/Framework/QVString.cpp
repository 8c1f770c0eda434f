/*
 * Converts text between UTF-8, wide strings, code page 437 and ISO 8859-1. DecodeOne does all
 * UTF-8 reading and AppendUtf8 all UTF-8 writing; the public functions differ in how they treat
 * bad input: an empty result, a message as well, a replacement character, or false. Everything
 * about code page 437 derives from Cp437ToCodePoint. The tables are compile-time constants and no
 * state changes between calls.
 */
#include "Framework/QVString.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string_view>

namespace
{
constexpr char32_t k_ReplacementCharacter = 0xFFFD;
constexpr char32_t k_MaxCodePoint = 0x10FFFF;

// Unicode of the code page 437 characters 0x80 to 0xFF.
constexpr std::array<char16_t, 128> k_Cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Below 0x80 the code page is read as ASCII, except the two graphic characters that ISO 8859-1 also has.
constexpr char32_t Cp437ToCodePoint(unsigned char byte)
{
    if (byte == 0x14)
        return 0x00B6;
    if (byte == 0x15)
        return 0x00A7;
    if (byte < 0x80)
        return byte;
    // The table starts at byte 0x80: 0x82 reads index 2 and gives U+00E9.
    return k_Cp437High[byte - 0x80];
}

// The ANSI byte maps: a code page 437 character goes to its ISO 8859-1 byte when ISO 8859-1 has it.
// Built from the Unicode table so the byte maps and the UTF-8 conversions cannot disagree.
constexpr std::array<unsigned char, 256> BuildCp437ToAnsi()
{
    std::array<unsigned char, 256> map{};
    for (int byte = 0; byte < 256; ++byte)
    {
        const char32_t codePoint = Cp437ToCodePoint(static_cast<unsigned char>(byte));
        // Byte 0x82 becomes 0xE9, while the shade 0xB0 is U+2591, beyond one byte, and stays 0xB0.
        // ASCII bytes equal their code point and need no mapping.
        const bool shared = codePoint < 0x100 && codePoint != static_cast<char32_t>(byte);
        map[byte] = static_cast<unsigned char>(shared ? codePoint : byte);
    }
    return map;
}

// Inverts the forward map for the bytes it changes. No two of them share a target, so the order of
// the second loop does not matter.
constexpr std::array<unsigned char, 256> BuildAnsiToCp437()
{
    const std::array<unsigned char, 256> forward = BuildCp437ToAnsi();
    std::array<unsigned char, 256> map{};
    // Identity comes first, as the default the next loop overwrites: 0xE9 ends up as 0x82, and
    // 0x82, which is nobody's target, stays 0x82.
    for (int byte = 0; byte < 256; ++byte)
        map[byte] = static_cast<unsigned char>(byte);
    for (int byte = 0; byte < 256; ++byte)
        if (forward[byte] != byte)
            map[forward[byte]] = static_cast<unsigned char>(byte);
    return map;
}

constexpr std::array<unsigned char, 256> k_Cp437ToAnsi = BuildCp437ToAnsi();
constexpr std::array<unsigned char, 256> k_AnsiToCp437 = BuildAnsiToCp437();

std::string MapBytes(const std::string& text, const std::array<unsigned char, 256>& map)
{
    std::string result(text.size(), '\0');
    // The cast to unsigned char is needed because a signed char of 0x80 or more would turn into a
    // huge index.
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<char>(map[static_cast<unsigned char>(text[i])]);
    return result;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence (Unicode's table of well-formed byte sequences: no overlong forms,
// no surrogates, nothing above U+10FFFF). Returns the bytes used; on an ill-formed sequence returns the
// length of its maximal subpart (at least 1) with ok false, so a lenient caller skips exactly that much.
size_t DecodeOne(std::string_view text, size_t pos, char32_t& codePoint, bool& ok)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    ok = false;
    if (lead < 0x80)
    {
        codePoint = lead;
        ok = true;
        return 1;
    }
    size_t length = 0;
    // low and high bound the second byte only, and the four special leads narrow them. After 0xE0
    // a byte below 0xA0 would be an overlong form, after 0xED one above 0x9F a surrogate; after
    // 0xF0 a byte below 0x90 is overlong, after 0xF4 one above 0x8F passes U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    else
        return 1;

    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC goes 0x2, then 0x82, then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        if (pos + i >= text.size())
            return i;
        const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
        const bool inRange = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
        // The offending byte is not consumed: in E2 82 41 this returns 2, so the next call decodes
        // 41 as a letter. codePoint is left as the caller set it.
        if (!inRange)
            return i;
        value = (value << 6) | (byte & 0x3F);
    }
    codePoint = value;
    ok = true;
    return length;
}

bool DecodeStrict(std::string_view text, std::wstring& result)
{
    result.clear();
    // Every code point takes at least one byte, so this reserve is an upper bound.
    result.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
    {
        char32_t codePoint = 0;
        bool ok = false;
        pos += DecodeOne(text, pos, codePoint, ok);
        if (!ok)
        {
            // All or nothing: the characters decoded so far are discarded, so no caller sees a
            // truncated text.
            result.clear();
            return false;
        }
        result.push_back(static_cast<wchar_t>(codePoint));
    }
    return true;
}

// Does no checking; callers must pass a Unicode scalar value. Encode filters its input first, and
// the code page table holds nothing else. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendUtf8(char32_t codePoint, std::string& out)
{
    if (codePoint < 0x80)
        out.push_back(static_cast<char>(codePoint));
    else if (codePoint < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else if (codePoint < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// wchar_t is a signed 32-bit type here; negative values, surrogates and values above U+10FFFF are not
// characters and have no UTF-8 form.
bool Encode(std::wstring_view text, std::string& result)
{
    result.clear();
    result.reserve(text.size());
    for (const wchar_t unit : text)
    {
        // A negative wchar_t turns into a value of 0x80000000 or more here, so the one upper-limit
        // test rejects it too.
        const char32_t codePoint = static_cast<char32_t>(static_cast<uint32_t>(unit));
        if (codePoint > k_MaxCodePoint || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        {
            result.clear();
            return false;
        }
        AppendUtf8(codePoint, result);
    }
    return true;
}

void ReportBadConversion()
{
    std::cerr << "bad conversion\n";
}

bool CodePointToCp437(char32_t codePoint, unsigned char& byte)
{
    // ASCII maps to itself without a search. 0x14 and 0x15 are left out because those bytes stand
    // for U+00B6 and U+00A7; as code points they match no candidate below and give false.
    if (codePoint < 0x80 && codePoint != 0x14 && codePoint != 0x15)
    {
        byte = static_cast<unsigned char>(codePoint);
        return true;
    }
    for (int candidate = 0; candidate < 256; ++candidate)
    {
        if (Cp437ToCodePoint(static_cast<unsigned char>(candidate)) == codePoint)
        {
            byte = static_cast<unsigned char>(candidate);
            return true;
        }
    }
    return false;
}
}

std::wstring StringToWString(const std::string& text)
{
    std::wstring result;
    // The bool can be ignored because failure has already emptied the result. Callers cannot tell
    // that apart from empty input.
    DecodeStrict(text, result);
    return result;
}

std::string WStringToString(const std::wstring& text)
{
    std::string result;
    Encode(text, result);
    return result;
}

std::wstring Utf8ToWString(const std::string& text)
{
    std::wstring result;
    if (!DecodeStrict(text, result))
        ReportBadConversion();
    return result;
}

std::string WStringToUtf8(const std::wstring& text)
{
    std::string result;
    if (!Encode(text, result))
        ReportBadConversion();
    return result;
}

std::string LocaleToUtf8(const std::string& text)
{
    // Bad input is dropped silently by the first step, and the second then encodes an empty
    // string, so no message appears. Utf8ToLocale does report it, since its first step is
    // Utf8ToWString.
    return WStringToUtf8(StringToWString(text));
}

std::string Utf8ToLocale(const std::string& text)
{
    return WStringToString(Utf8ToWString(text));
}

std::wstring Utf8BytesToWString(const char* text)
{
    std::wstring result;
    if (text == nullptr)
        return result;
    const std::string_view bytes(text, std::strlen(text));
    result.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();)
    {
        char32_t codePoint = 0;
        bool ok = false;
        pos += DecodeOne(bytes, pos, codePoint, ok);
        // One replacement per ill-formed sequence, with decoding resumed right after it: 61 FF 62
        // gives three wide characters, the middle one U+FFFD.
        result.push_back(static_cast<wchar_t>(ok ? codePoint : k_ReplacementCharacter));
    }
    return result;
}

std::string Cp437ToAnsi(const std::string& text)
{
    return MapBytes(text, k_Cp437ToAnsi);
}

std::string AnsiToCp437(const std::string& text)
{
    return MapBytes(text, k_AnsiToCp437);
}

std::string Cp437ToUtf8(const std::string& cp437)
{
    std::string result;
    // Only a starting size: accented letters take two bytes but box-drawing characters take three,
    // and the string grows when needed.
    result.reserve(cp437.size() * 2);
    for (const char byte : cp437)
        AppendUtf8(Cp437ToCodePoint(static_cast<unsigned char>(byte)), result);
    return result;
}

bool Utf8ToCp437(const std::string& utf8, std::string& cp437)
{
    // Cleared before utf8 is read, so the two arguments must be different strings. The output is
    // built aside and moved in at the end, which keeps cp437 empty on each failing return.
    cp437.clear();
    std::string result;
    result.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();)
    {
        char32_t codePoint = 0;
        bool ok = false;
        pos += DecodeOne(utf8, pos, codePoint, ok);
        unsigned char byte = 0;
        // ok has to be tested first: an ill-formed sequence leaves codePoint at 0, which would
        // convert to a zero byte.
        if (!ok || !CodePointToCp437(codePoint, byte))
            return false;
        result.push_back(static_cast<char>(byte));
    }
    cp437 = std::move(result);
    return true;
}
