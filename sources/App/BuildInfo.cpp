/*
 * Reads a build word and a describe word out of a small text line by line, and turns a build word
 * into an int. Each line is tried against one prefix and then the other, and the number conversion
 * clamps where a value does not fit.
 */
#include "App/BuildInfo.h"

#include <charconv>
#include <climits>

namespace
{
constexpr size_t k_maxWord = 1023;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The word after `prefix` at the very start of the line; white space between the prefix and the word is
// skipped.
bool WordAfter(const std::string& line, const std::string& prefix, std::string& word)
{
    size_t at = 0;
    if (line.compare(at, prefix.size(), prefix) != 0)
        return false;
    at += prefix.size();
    while (at < line.size() && IsSpace(line[at]))
        ++at;
    size_t end = at;
    while (end < line.size() && !IsSpace(line[end]))
        ++end;
    if (end == at)
        return false;
    word = line.substr(at, std::min(end - at, k_maxWord));
    return true;
}
} // namespace

void ParseBuildInfo(const std::string& text, BuildInfo& info, std::vector<std::string>* lines)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Steps past the '\n'. For a last line without one, end is text.size(), so start lands
        // beyond the size and the loop stops.
        start = end + 1;
        if (lines)
            lines->push_back(line);
        std::string word;
        if (WordAfter(line, "BUILD:", word))
            info.build = word;
        else if (WordAfter(line, "GIT_DESCRIBE:", word))
            info.describe = word;
    }
}

int BuildNumberFromText(const std::string& build)
{
    if (build == "local")
        return 0;
    size_t at = 0;
    while (at < build.size() && IsSpace(build[at]))
        ++at;
    // std::from_chars takes a leading '-' but neither white space nor '+', so both are skipped by
    // hand.
    if (at < build.size() && build[at] == '+')
        ++at;
    long long value = 0;
    const auto [end, error] = std::from_chars(build.data() + at, build.data() + build.size(), value);
    (void)end;
    // This error means digits were read, so build[at] exists; value is left unset, so the sign
    // comes from the text.
    if (error == std::errc::result_out_of_range)
        return build[at] == '-' ? INT_MIN : INT_MAX;
    if (error != std::errc())
        return 0;
    // "3000000000" fits a long long but not a 32-bit int, and becomes 2147483647.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
