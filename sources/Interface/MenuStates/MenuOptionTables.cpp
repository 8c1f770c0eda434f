/*
 * Answers the settings menu's lookups: the resolutions for a capture mode and the bar heights of
 * the input meter. Both accept unknown input, falling back to the standard list or to a height of
 * 0.
 */
#include "Interface/MenuStates/MenuOptionTables.h"

#include <algorithm>

namespace MenuOptions
{
const std::vector<CaptureResolution>& GetCaptureResolutions(const std::string& captureMode)
{
    // Function statics, so the returned references stay valid after the call.
    static const std::vector<CaptureResolution> s_standard = {
        {"1280 x 720", 1280, 720}, {"1920 x 1080", 1920, 1080}, {"2560 x 1440", 2560, 1440}, {"3840 x 2160", 3840, 2160}};
    static const std::vector<CaptureResolution> s_square = {
        {"4096 x 4096", 4096, 4096}, {"5120 x 5120", 5120, 5120}, {"5760 x 5760", 5760, 5760}};
    static const std::vector<CaptureResolution> s_tall = {{"3600 x 7200", 3600, 7200}};
    static const std::vector<CaptureResolution> s_wide = {
        {"4096 x 2048", 4096, 2048}, {"5120 x 2560", 5120, 2560}, {"5760 x 2880", 5760, 2880}};
    if (captureMode == "Stereo 360")
        return s_square;
    if (captureMode == "Stereo 180")
        return s_tall;
    if (captureMode == "Mono 360")
        return s_wide;
    return s_standard;
}

float GetInputMeterHeight(int32_t level, int32_t bar)
{
    if (bar < 0 || bar >= int32_t(k_inputMeterWeights.size()))
        return 0.0f;
    const float l = level <= 0 ? 1.0f : float(level);
    // Level 1000 gives the middle bar 0.9 + 0.05 = 0.95; level 2000 is capped at 1.
    return std::min(1.0f, l * k_inputMeterWeights[size_t(bar)] + 0.05f);
}
}
