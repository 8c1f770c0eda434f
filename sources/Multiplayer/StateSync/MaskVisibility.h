#pragma once

// What a room shares of a volume's mask display ("IsShowingMasks", an int32): the word 4 + 8 * masked +
// 16 * unmasked + 32 * colours, where masked and unmasked say which voxels are drawn and colours whether the
// masks are drawn in their colours. The 4 marks the word: older peers sent a mode 0 to 3 instead (0 unmasked
// only, 1 everything, 2 masked in colour, 3 masked), and a negative value, which reads as mode 1.

#include <cstdint>

namespace StateSync
{

struct MaskVisibility
{
    bool masked = true;
    bool unmasked = true;
    bool colours = true;
};

constexpr int32_t MaskVisibilityWord(const MaskVisibility& shown)
{
    return 4 + 8 * int32_t(shown.masked) + 16 * int32_t(shown.unmasked) + 32 * int32_t(shown.colours);
}

constexpr MaskVisibility MaskVisibilityOf(int32_t word)
{
    constexpr int32_t k_modeWords[4] = {20, 60, 44, 12};
    if (word < 0)
        word = 1;
    if (word < 4)
        word = k_modeWords[word];
    return {(word & 8) != 0, (word & 16) != 0, (word & 32) != 0};
}

} // namespace StateSync
