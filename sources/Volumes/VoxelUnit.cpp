/*
 * Turns a unit string into UTF-8 with one micrometre spelling: Normalised compares the raw bytes
 * with a fixed list, then keeps what IsValidUTF8 accepts and re-encodes the rest as Latin-1. The
 * list has to come first, because the micro sign U+00B5 is valid UTF-8 and would otherwise be kept
 * as it is.
 */
#include "Volumes/VoxelUnit.h"

#include <array>

namespace VoxelUnit
{
bool IsValidUTF8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int length = 0;
        char32_t codePoint = 0;
        // 0xC0 and 0xC1 could begin only overlong forms of ASCII, so they are refused here and
        // length 2 needs no overlong test below.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            codePoint = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            codePoint = lead & 0x0F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            codePoint = lead & 0x07;
        }
        else
            return false;
        if (text.size() - i < size_t(length))
            return false;
        for (int k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += size_t(length);
    }
    return true;
}

std::string Normalised(std::string_view unit)
{
    static constexpr std::array<std::string_view, 7> k_micrometreSpellings = {
        "um", "micron", "microns", "micrometer", "micrometre", "\xB5m", "\xC2\xB5m"};
    for (std::string_view spelling : k_micrometreSpellings)
        if (unit == spelling)
            return k_micrometre;
    if (IsValidUTF8(unit))
        return std::string(unit);
    std::string utf8;
    for (const char ch : unit)
    {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x80)
        {
            utf8 += ch;
            continue;
        }
        // A byte from 0x80 up takes two UTF-8 bytes: 0xB5 becomes 0xC2 (0xC0 | 2) and 0xB5 (0x80 |
        // 0x35).
        utf8 += char(0xC0 | (byte >> 6));
        utf8 += char(0x80 | (byte & 0x3F));
    }
    return utf8;
}
}
