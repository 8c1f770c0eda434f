#pragma once

// The fixed choice lists of the settings menu. Their order matters: some configuration variables store an index
// into a list ("skyboxID"), others an entry's text ("videoCaptureMode"), and the menu steps through them in order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

namespace MenuOptions
{
struct CaptureResolution
{
    const char* label;
    int32_t width;
    int32_t height;
};

// Values of "videoCaptureMode".
inline constexpr std::array<const char*, 5> k_videoCaptureModes = {"Normal", "Stereo 360", "Stereo 180", "Mono 360",
                                                                   "Anaglyph"};
// Choices of "captureFrameRate", frames per second.
inline constexpr std::array<int32_t, 4> k_captureFrameRates = {24, 30, 45, 60};
// "skyboxID" indexes this list.
inline constexpr std::array<const char*, 10> k_skyboxes = {"Nebulae", "Sunny",     "Sunset", "Airport", "Studio",
                                                           "Beach",   "Field",     "Courtroom", "None", "Green Screen"};
inline constexpr std::array<const char*, 5> k_settingsTabButtons = {
    "button_octreeTab", "button_captureTab", "button_audioTab", "button_generalTab", "button_controllerTab"};
// One weight per bar "input1" to "input5" of the audio tab's level meter.
inline constexpr std::array<float, 5> k_inputMeterWeights = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};

// The resolutions offered for a capture mode (compared as exact text): "Stereo 360" square, "Stereo 180" tall,
// "Mono 360" wide, anything else the standard list.
TS_API const std::vector<CaptureResolution>& GetCaptureResolutions(const std::string& captureMode);
// The height of meter bar `bar` (0 to 4) as a fraction of its full height for the input level (0 or less
// counts as 1).
TS_API float GetInputMeterHeight(int32_t level, int32_t bar);
}
