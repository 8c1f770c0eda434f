/*
 * Converts bytes to Base64 text and back, 24 bits at a time: 3 bytes against 4 characters. The
 * encoder indexes the alphabet with 6-bit values, and the decoder looks characters up in a reverse
 * table computed from that same alphabet, so the two cannot disagree. Both finish a shorter tail
 * after their main loop.
 */
#include "Framework/Base64.h"

#include <array>

namespace
{
constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t k_notInAlphabet = -1;

constexpr std::array<int8_t, 256> MakeValues()
{
    std::array<int8_t, 256> values{};
    values.fill(k_notInAlphabet);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(k_alphabet[i])] = static_cast<int8_t>(i);
    return values;
}

constexpr std::array<int8_t, 256> k_values = MakeValues();
}

std::string Base64Encode(const unsigned char* bytes, uint32_t length)
{
    std::string text;
    text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    // Subtracting keeps the test correct near the uint32_t maximum, where i + 3 would wrap.
    for (; length - i >= 3; i += 3)
    {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text += k_alphabet[group >> 18];
        text += k_alphabet[(group >> 12) & 63];
        text += k_alphabet[(group >> 6) & 63];
        text += k_alphabet[group & 63];
    }
    const uint32_t rest = length - i;
    if (rest == 0)
        return text;
    // Missing low bytes count as zero: a lone 0x4D gives 0x4D0000, indices 19 and 16, hence
    // "TQ==".
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (rest == 2)
        group |= uint32_t(bytes[i + 1]) << 8;
    text += k_alphabet[group >> 18];
    text += k_alphabet[(group >> 12) & 63];
    text += rest == 2 ? k_alphabet[(group >> 6) & 63] : '=';
    text += '=';
    return text;
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (const char c : text)
    {
        // Without the cast, a byte above 127 would become a negative index where char is signed.
        const int8_t value = k_values[static_cast<unsigned char>(c)];
        if (value == k_notInAlphabet)
            break;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4)
        {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8);
            bytes += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // An incomplete group of 2 or 3 characters holds 12 or 18 bits: the whole bytes among them.
    if (count == 2)
        bytes += static_cast<char>(group >> 4);
    else if (count == 3)
    {
        // Shifting by 10 and then 2 takes the upper 16 of 18 bits; the last 2 are dropped
        // unchecked.
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2);
    }
    return bytes;
}
