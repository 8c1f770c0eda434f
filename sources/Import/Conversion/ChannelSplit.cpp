// DirectoryDescription::GenerateChannelDDs: one description per channel of an inspected image series whose
// file names carry the channel number at one key position.

#include <algorithm>
#include <regex>
#include <utility>

#include "Import/Conversion/DirectoryDescription.h"

namespace
{
// Backslash-escapes the regex metacharacters. Angle brackets are not among them, so the <k>
// markers of a template survive for ReplaceFirst to find: "c<0>.tif" becomes "c<0>\.tif".
std::string EscapeForRegex(const std::string& text)
{
    static const std::string k_special = "$()*+.?[\\]^{|}";
    std::string escaped;
    for (const char c : text)
    {
        if (k_special.find(c) != std::string::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Leaves the text unchanged when `what` does not occur.
void ReplaceFirst(std::string& text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
}
}

// The result is empty when there is no template, when there are fewer reference values than key
// positions, or when a pattern does not compile.
std::vector<DirectoryDescription> DirectoryDescription::GenerateChannelDDs(int channelKeyPos) const
{
    std::vector<DirectoryDescription> channels;
    if (m_templateString.empty() || m_referenceKeyValues.size() < size_t(std::max(m_keyPosCount, 0)))
        return channels;

    // A: the files that agree with the reference everywhere but at the channel position, capturing the
    // channel; B: the shape of every file of one channel.
    std::string a = EscapeForRegex(m_templateString);
    std::string b = a;
    // With template "s<0>_c<1>.tif", reference values "001" and "1" and channel position 1, a
    // becomes "s001_c([0-9]+)\.tif" and b "s([0-9]+)_c<channel>\.tif".
    for (int k = 0; k < m_keyPosCount; ++k)
    {
        const std::string marker = "<" + std::to_string(k) + ">";
        const bool channel = k == channelKeyPos;
        ReplaceFirst(a, marker, channel ? "([0-9]+)" : m_referenceKeyValues[size_t(k)]);
        ReplaceFirst(b, marker, channel ? "<channel>" : "([0-9]+)");
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    try
    {
        const std::regex channelPattern(a);
        // A channelKeyPos outside the key positions puts no group into the pattern, so it ends
        // here with an empty result.
        if (channelPattern.mark_count() != 1)
            return channels;
        std::smatch match;
        for (const std::string& name : m_fileList)
            if (std::regex_match(name, match, channelPattern))
                pairs.emplace_back(match[1].str(), name);
    }
    catch (const std::regex_error&)
    {
        return channels;
    }
    // The values compare as text, so "10" comes before "2" unless the numbers are zero-padded to
    // one width.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

    for (const auto& [value, name] : pairs)
    {
        DirectoryDescription channel;
        channel.m_directory = m_directory;
        channel.m_extension = m_extension;
        channel.m_fileType = m_fileType;
        channel.m_referenceFile = name;
        std::string shape = b;
        ReplaceFirst(shape, "<channel>", value);
        try
        {
            const std::regex filePattern(shape);
            // Walked backwards, so the channel's files are gathered in the reverse of this list's
            // order.
            for (auto it = m_fileList.rbegin(); it != m_fileList.rend(); ++it)
                if (std::regex_match(*it, filePattern))
                    channel.m_fileList.push_back(*it);
        }
        catch (const std::regex_error&)
        {
            // Drops only this channel; the others are still produced.
            continue;
        }
        channel.AnalyzeFileList();
        channels.push_back(std::move(channel));
    }
    return channels;
}
