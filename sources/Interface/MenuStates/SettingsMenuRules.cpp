/*
 * Computes the next stored value or the shown text for the settings menu from the current value.
 * The functions remember nothing between calls, so the caller has to store what they return.
 * Stored settings may hold values outside the offered choices, and many of the rules lead such a
 * value back to a valid choice.
 */
#include "Interface/MenuStates/SettingsMenuRules.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace MenuOptions
{
namespace
{
constexpr size_t k_longestDeviceName = 1024;

// An unknown value gives list.size(). The remainder in the step functions then makes it act like
// index 0.
template <class List, class Value>
size_t SettingsIndexOf(const List& list, const Value& value)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == value)
            return i;
    return list.size();
}
}  // namespace

int32_t ClampSkyboxId(int32_t id) { return id < k_skyboxGreenScreen || id > 7 ? k_skyboxNone : id; }

const char* SkyboxName(int32_t id)
{
    id = ClampSkyboxId(id);
    // The names of the negative ids follow the eight skyboxes: -1 reads entry 8 and -2 reads entry
    // 9, so the table's order matters.
    return k_skyboxes[size_t(id >= 0 ? id : 7 - id)];
}

int32_t NextSkybox(int32_t id)
{
    // 7 becomes 8, which stands for none, and -1 becomes 0. The green screen also leads to none:
    // (-2 + 1) % 9 is -1, as the remainder keeps the sign.
    const int32_t next = (ClampSkyboxId(id) + 1) % 9;
    return next == 8 ? k_skyboxNone : next;
}

int32_t PreviousSkybox(int32_t id)
{
    id = ClampSkyboxId(id);
    // Only none needs a special case, since 0 - 1 is already -1, the id of none.
    return id == k_skyboxNone ? 7 : id - 1;
}

const char* TableName(uint8_t mode)
{
    switch (mode)
    {
    case 1: return "Conference";
    case 2: return "Round Table";
    case 3: return "Interview";
    default: return "OFF";
    }
}

uint8_t NextTableMode(uint8_t mode) { return mode >= 3 ? 0 : uint8_t(mode + 1); }
uint8_t PreviousTableMode(uint8_t mode) { return mode == 0 ? 3 : uint8_t(mode - 1); }

// At the conference table a count of 255, which RemoveChair makes from 0, becomes 10, so counting
// down from zero ends at the full table.
uint8_t LimitChairs(uint8_t mode, uint8_t count)
{
    switch (mode)
    {
    case 1: return std::min<uint8_t>(count, 10);
    case 2: return std::min<uint8_t>(count, 12);
    case 3: return 2;
    default: return 0;
    }
}

uint8_t AddChair(uint8_t count) { return count >= 31 ? 0 : uint8_t(count + 1); }
uint8_t RemoveChair(uint8_t count) { return uint8_t(count - 1); }

float StepWorkingSet(float value, bool up)
{
    if (up)
    {
        const float next = value + 0.1f;
        // Adding 0.1 repeatedly in float does not land exactly on 2.0, so the limit has a small
        // margin. A sum just above 2.0 is kept, while 2.1 wraps to 0.1.
        return next > 2.0001f ? 0.1f : next;
    }
    const float next = value - 0.1f;
    // The same margin downwards: 0.2 steps to about 0.1 and is kept, while 0.1 steps to about 0
    // and wraps to 2.0.
    return next >= 0.0999f ? next : 2.0f;
}

int32_t StepMaxDepth(int32_t value, bool up)
{
    // The sum is taken in 64 bits so that the largest and smallest stored values cannot overflow.
    // A stored 50 ends at 10 in either direction.
    const int64_t next = int64_t(value) + (up ? 1 : -1);
    return int32_t(std::clamp<int64_t>(next, 0, 10));
}

std::string MaxDepthText(int32_t value) { return value == 0 ? "None" : std::to_string(value); }

int32_t StepRenderTargetSize(int32_t value, bool up)
{
    // An unlisted size is treated like 1080: up gives 512, down gives 720.
    if (up)
        return value == 512 ? 720 : value == 720 ? 1080 : 512;
    return value == 512 ? 1080 : value == 720 ? 512 : 720;
}

const char* RenderTargetLabel(int32_t value)
{
    if (value == 512)
        return "Low";
    return value < 1024 ? "Mid" : "High";
}

std::string StepFoveation(const std::string& value, bool up)
{
    // An unrecognised text becomes "Auto" in both directions.
    if (up)
        return value == "Auto" ? "Off" : value == "Off" ? "On" : "Auto";
    return value == "Auto" ? "On" : value == "On" ? "Off" : "Auto";
}

std::string StepCaptureMode(const std::string& mode, bool up)
{
    const size_t count = k_videoCaptureModes.size();
    const size_t i = SettingsIndexOf(k_videoCaptureModes, mode);
    // Stepping back adds count - 1 because the index is unsigned: with four entries, index 0 goes
    // to (0 + 3) % 4 = 3.
    return k_videoCaptureModes[(i + (up ? 1 : count - 1)) % count];
}

size_t ResolutionIndex(const std::vector<CaptureResolution>& list, int32_t height)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].height == height)
            return i;
    // An empty list gives 0 as well, so a caller has to check for entries before using the index.
    return 0;
}

int32_t StepResolutionHeight(const std::vector<CaptureResolution>& list, int32_t height, bool up)
{
    if (list.empty())
        return height;
    const size_t n = list.size();
    const size_t i = ResolutionIndex(list, height);
    return list[(i + (up ? 1 : n - 1)) % n].height;
}

int32_t StepFrameRate(int32_t rate, bool up)
{
    const size_t count = k_captureFrameRates.size();
    const size_t i = SettingsIndexOf(k_captureFrameRates, rate);
    return k_captureFrameRates[(i + (up ? 1 : count - 1)) % count];
}

int32_t LeadingInteger(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return value < 0 ? INT32_MIN : INT32_MAX;
    // Where long has 64 bits, a number can fit it and still exceed 32 bits; the clamp handles that
    // case.
    return int32_t(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::string DeviceDisplayName(const std::string& name, bool input)
{
    // The closing bracket is optional for inputs, so a cut-off "Microphone (USB Aud" shows "USB
    // Aud". The output pattern does not match that name, which is then shown whole.
    static const std::regex s_input(R"(\(.*\)?)", std::regex::ECMAScript);
    static const std::regex s_output(R"(\(.*\))", std::regex::ECMAScript);
    // The library's matcher recurses once per character: a name longer than any device's is shown whole.
    if (name.size() > k_longestDeviceName)
        return name;
    std::smatch match;
    if (!std::regex_search(name, match, input ? s_input : s_output))
        return name;
    std::string text = match.str();
    text.erase(0, 1);
    // An output match ends with ")", so its last character can go unchecked; an input match may
    // lack it and would lose a letter.
    if (!text.empty() && (!input || text.back() == ')'))
        text.pop_back();
    return text;
}

std::string DropLastCharacter(const std::string& text)
{
    if (text.empty())
        return text;
    // "aé" is three bytes: the search starts at index 2, a continuation byte, steps to 1, where
    // "é" starts, and leaves "a". The empty text returned earlier, as size() - 1 would wrap.
    size_t end = text.size() - 1;
    // Continuation bytes (10xxxxxx) belong to the character that starts before them.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool MicrophoneFillVisible(int32_t level, int32_t fill)
{
    // A level of zero or less counts as 1, so the five fills show. Level 500 hides fills 0 and 1
    // and shows 2 to 4.
    const float a = level <= 0 ? 1.0f : float(level);
    return a < 200.0f * float(fill + 1);
}

std::string FormatNumber(const char* format, double value)
{
    // The engine never changes LC_NUMERIC, so printf prints with the "C" locale's decimal point.
    char text[64];
    const int length = std::snprintf(text, sizeof(text), format, value);
    // snprintf returns the length the full text would have had, which may exceed the buffer; at
    // most the 63 characters actually written are taken. A negative result means failure and gives
    // an empty text.
    return length < 0 ? std::string() : std::string(text, std::min<size_t>(size_t(length), sizeof(text) - 1));
}
}  // namespace MenuOptions
