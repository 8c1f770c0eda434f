// Render defaults and stored thresholds.
//
// The renderer keeps each experiment's render settings as text records (all scoped to the experiment):
//   "activeRenderer<i>_v2"                      the active render mode ("activeRenderer<i>": older form)
//   "renders<i>::<mode>::enabledOptions"        enabled shader options, each followed by one space
//   "renders<i>::<mode>::<parameter>"           the parameter's numbers as text, separated by spaces
// where <i> is empty for the main set (index 0 or less) and the decimal index otherwise.
//
// Threshold parameters are logarithmic: a stored v stands for the fraction f(v) = (e^v - e^-4) / (1 - e^-4)
// of the voxel value range, so -4 is 0 and 0 is 1; fractions of 1 or more count as 1, and none is clamped
// below.

#include "ProjectFileIO/RenderDefaults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Volumes/IReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta.h"

namespace
{
constexpr const char* k_shaderPrefix = "renders::MultipurposeShader::";
constexpr int k_channelSlots = 4;
constexpr const char* k_missingChannelValue = "-4.0";
// What a window text with an odd count leaves for its last channel's upper bound.
constexpr const char* k_missingWindowHigh = "0.0";
constexpr const char* k_missingContrast = "1.0";

// Values separated by spaces; a run of spaces is one separator, and a space at either end gives an empty value
// there (so an empty text is one empty value).
std::vector<std::string> SplitValues(const std::string& text)
{
    std::vector<std::string> values;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != ' ')
        {
            current += text[i];
            continue;
        }
        values.push_back(std::move(current));
        current.clear();
        while (i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
    }
    values.push_back(std::move(current));
    return values;
}

std::string JoinValues(const std::vector<std::string>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i != 0)
            text += ' ';
        text += values[i];
    }
    return text;
}

// A number as the renderer wrote it, read without the process locale: leading white space and a sign are
// taken, and the longest leading number counts, like std::stof, whose error texts it keeps.
float ParseNumber(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    // from_chars takes '-' but not '+'.
    if (start + 1 < text.size() && text[start] == '+' && text[start + 1] != '-')
        ++start;
    float value = 0.0f;
    const std::from_chars_result result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (result.ec == std::errc::invalid_argument)
        throw std::invalid_argument("invalid stof argument");
    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range("stof argument out of range");
    return value;
}

// The numbers of a stored value by position; an empty value (a space at either end) is no number.
std::vector<std::optional<float>> ParseNumbers(const std::string& text)
{
    std::vector<std::optional<float>> numbers;
    for (const std::string& value : SplitValues(text))
    {
        if (value.empty())
            numbers.emplace_back();
        else
            numbers.emplace_back(ParseNumber(value));
    }
    return numbers;
}

// The largest voxel value of the type, 2^(8 (t + 1)) - 1 for the integer types, except that 32-bit data count
// up to 2^24 - 1. The floating-point types have no integer range; they use 2^24 - 1 as well, so that every
// bound is exact in single precision and fits an int.
int LargestVoxelValue(ProjectIO::DataType dataType)
{
    switch (dataType)
    {
    case ProjectIO::UINT8:
        return 255;
    case ProjectIO::UINT16:
        return 65535;
    default:
        return (1 << 24) - 1;
    }
}

// The stored threshold `v` as a voxel value of the range [0, maxValue]: the nearest integer, halves away from
// zero, in single precision. None for a value that is not a number.
std::optional<int> ThresholdToVoxelValue(float v, int maxValue)
{
    const float fraction = (std::exp(v) - 0.01831564f) * 1.0186573f;
    const float scaled = static_cast<float>(maxValue) * std::min(fraction, 1.0f);
    if (std::isnan(scaled))
        return std::nullopt;
    return static_cast<int>(std::round(scaled));
}

void RaiseLower(glm::ivec2& bounds, const std::optional<float>& value, int maxValue)
{
    if (!value)
        return;
    if (std::optional<int> voxel = ThresholdToVoxelValue(*value, maxValue))
        bounds.x = std::max(bounds.x, *voxel);
}

void LowerUpper(glm::ivec2& bounds, const std::optional<float>& value, int maxValue)
{
    if (!value)
        return;
    if (std::optional<int> voxel = ThresholdToVoxelValue(*value, maxValue))
        bounds.y = std::min(bounds.y, *voxel);
}

std::string SettingsIndexText(int index)
{
    return index > 0 ? std::to_string(index) : std::string();
}
} // namespace

// [SECTION] Render defaults

void ProjectMeta::ApplyWindowDefaults(const std::string& windowText)
{
    SwitchExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    const std::vector<std::string> values = SplitValues(windowText);
    const std::string prefix = k_shaderPrefix;
    if (values.size() <= 2)
    {
        m_dbAccessor.SetStringInExperiment(prefix + "u_threshold", values.front() + " 0.0");
        m_dbAccessor.SetStringInExperiment(prefix + "u_select", windowText);
        return;
    }
    std::vector<std::string> lows;
    std::vector<std::string> highs;
    std::vector<std::string> thresholdLows;
    for (size_t channel = 0; channel < k_channelSlots; ++channel)
    {
        const size_t low = 2 * channel;
        if (low < values.size())
        {
            lows.push_back(values[low]);
            highs.push_back(low + 1 < values.size() ? values[low + 1] : k_missingWindowHigh);
            thresholdLows.push_back(values[low]);
        }
        else
        {
            lows.push_back(k_missingChannelValue);
            highs.push_back(k_missingChannelValue);
            thresholdLows.push_back(k_missingChannelValue);
        }
    }
    m_dbAccessor.SetStringInExperiment(prefix + "u_channelWindowsLow", JoinValues(lows));
    m_dbAccessor.SetStringInExperiment(prefix + "u_channelWindowsHigh", JoinValues(highs));
    m_dbAccessor.SetStringInExperiment(prefix + "u_channelThresholdsLow", JoinValues(thresholdLows));
}

void ProjectMeta::ApplyContrastDefaults(const std::string& contrastText)
{
    SwitchExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    const std::vector<std::string> values = SplitValues(contrastText);
    const std::string prefix = k_shaderPrefix;
    if (values.size() < 2)
    {
        m_dbAccessor.SetStringInExperiment(prefix + "u_contrast", contrastText);
        return;
    }
    std::vector<std::string> contrasts;
    for (size_t channel = 0; channel < k_channelSlots; ++channel)
        contrasts.push_back(channel < values.size() ? values[channel] : k_missingContrast);
    m_dbAccessor.SetStringInExperiment(prefix + "u_channelContrasts", JoinValues(contrasts));
}

void ProjectMeta::ApplyAbsorptionModel()
{
    SwitchExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    const std::string prefix = k_shaderPrefix;
    m_dbAccessor.SetStringInExperiment(prefix + "enabledOptions", "EMISSION ");
    // ln 2
    m_dbAccessor.SetStringInExperiment(prefix + "u_opacity", "0.693147");
}

void ProjectMeta::ApplyMIPModel()
{
    SwitchExperiment(ProjectIO::DBAccessor::k_defaultExperiment);
    m_dbAccessor.SetStringInExperiment(std::string(k_shaderPrefix) + "enabledOptions", "MAXPROJECTION ");
}

// [SECTION] Stored thresholds

std::vector<glm::ivec2> ProjectMeta::GetThresholds(const std::string& experiment, int index,
                                                   ProjectIO::DataType dataType, int channelCount)
{
    std::vector<glm::ivec2> thresholds(static_cast<size_t>(std::max(channelCount, 0)), glm::ivec2(0));
    if (!SwitchExperiment(experiment))
        return thresholds;

    const std::string indexText = SettingsIndexText(index);
    std::string mode = m_dbAccessor.GetStringInExperiment("activeRenderer" + indexText + "_v2", "");
    if (mode.empty())
        mode = m_dbAccessor.GetStringInExperiment("activeRenderer" + indexText, "");

    const int maxValue = LargestVoxelValue(dataType);
    std::fill(thresholds.begin(), thresholds.end(), glm::ivec2(0, maxValue));
    std::string prefix;
    if (mode.empty() || !m_dbAccessor.MakeExperimentKey("renders" + indexText + "::" + mode + "::", prefix))
        return thresholds;
    std::vector<std::pair<std::string, std::string>> settings;
    m_dbAccessor.GetStringsWithPrefix(prefix, settings);

    for (const auto& [key, text] : settings)
    {
        const std::string parameter = key.substr(key.rfind(':') + 1);
        const bool shared = parameter == "u_threshold";
        const bool lows = parameter == "u_channelThresholdsLow";
        const bool highs = parameter == "u_channelThresholdsHigh";
        if (!shared && !lows && !highs)
            continue;
        const std::vector<std::optional<float>> numbers = ParseNumbers(text);
        if (shared)
        {
            for (glm::ivec2& bounds : thresholds)
            {
                RaiseLower(bounds, numbers[0], maxValue);
                if (numbers.size() > 1)
                    LowerUpper(bounds, numbers[1], maxValue);
            }
            continue;
        }
        // One number per channel; channels past the end of the list keep their bounds.
        const size_t count = std::min(thresholds.size(), numbers.size());
        for (size_t channel = 0; channel < count; ++channel)
        {
            if (lows)
                RaiseLower(thresholds[channel], numbers[channel], maxValue);
            else
                LowerUpper(thresholds[channel], numbers[channel], maxValue);
        }
    }
    return thresholds;
}

// [SECTION] Seeding a converted project

namespace ProjectIO
{

void ApplyRenderDefaults(const Project& project, const std::string& windowText, const std::string& contrastText,
                         int opticalModel)
{
    std::shared_ptr<ProjectImplInterface> impl = project.GetImpl();
    if (!impl)
        return;
    if (!windowText.empty())
        impl->ApplyWindowDefaults(windowText);
    if (!contrastText.empty())
        impl->ApplyContrastDefaults(contrastText);
    if (opticalModel == IReader::ABSORPTION)
        impl->ApplyAbsorptionModel();
    else if (opticalModel == IReader::MIP)
        impl->ApplyMIPModel();
}

void ApplyRenderDefaults(const Project& project, const IReader& source)
{
    ApplyRenderDefaults(project, source.GetWindowString(), source.GetContrastString(),
                        static_cast<int>(source.GetDefaultOpticalModel()));
}

} // namespace ProjectIO
