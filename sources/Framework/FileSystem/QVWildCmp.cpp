#include "Framework/FileSystem/QVWildCmp.h"

#include <cstdlib>
#include <locale>
#include <vector>

namespace
{
// The user's digit classification (the "" locale), made once: building it reads the locale's files, some 0.2 ms
// a call. The classic locale when the environment names one that does not exist.
const std::locale& UserLocale()
{
    static const std::locale locale = [] {
        try
        {
            return std::locale("");
        }
        catch (const std::exception&)
        {
            return std::locale::classic();
        }
    }();
    return locale;
}

// Whole-text match by a table over (text position, pattern position): linear in their product, whatever the
// number of stars. `starTakes` says whether a star may take a character; '?' is an ordinary one.
template <class StarTakes>
bool MatchTable(const char* text, const char* pattern, StarTakes starTakes)
{
    const std::string s(text), p(pattern);
    // reach[j]: the pattern's first j characters match the text's first i characters (row i).
    std::vector<char> reach(p.size() + 1, 0), next(p.size() + 1, 0);
    reach[0] = 1;
    for (size_t j = 1; j <= p.size() && p[j - 1] == '*'; ++j)
        reach[j] = 1;
    for (size_t i = 1; i <= s.size(); ++i)
    {
        next.assign(p.size() + 1, 0);
        const char c = s[i - 1];
        for (size_t j = 1; j <= p.size(); ++j)
        {
            const char q = p[j - 1];
            if (q == '*')
                next[j] = next[j - 1] || (reach[j] && starTakes(c));
            else if (q == c)
                next[j] = reach[j - 1];
        }
        reach.swap(next);
    }
    return reach[p.size()] != 0;
}

// The recording search exactly as the callers of the star index know it: the empty run first, then one more
// character for the same star.
template <class StarTakes>
bool MatchRecording(const char* s, const char* p, int n, const char*& first, const char*& end, bool questionIsWild,
                    StarTakes& starTakes)
{
    for (;;)
    {
        const char c = *p;
        if (c == '\0')
            return *s == '\0';
        if (c == '?' && questionIsWild)
        {
            if (*s == '\0')
                return false;
            ++s;
            ++p;
            continue;
        }
        if (c == '*')
        {
            if (n == 0)
            {
                end = s;
                if (first == nullptr)
                    first = s;
            }
            if (MatchRecording(s, p + 1, n - 1, first, end, questionIsWild, starTakes))
                return true;
            if (*s == '\0' || !starTakes(*s))
                return false;
            ++s;
            continue;
        }
        if (c != *s)
            return false;
        ++s;
        ++p;
    }
}
} // namespace

bool WildCmp(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    // Greedy match that returns to the last '*' on a mismatch: linear in practice, never exponential. (Any
    // star may take any character, so only the last one ever needs to take more.)
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text != '\0')
    {
        if (*pattern == '*')
        {
            starPattern = ++pattern;
            starText = text;
        }
        else if (*pattern == '?' || *pattern == *text)
        {
            ++pattern;
            ++text;
        }
        else if (starPattern != nullptr)
        {
            pattern = starPattern;
            text = ++starText;
        }
        else
            return false;
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool WildCmp(const char* text, const char* pattern, int starIndex, const char*& first, const char*& end)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    auto any = [](char) { return true; };
    return MatchRecording(text, pattern, starIndex, first, end, true, any);
}

bool WildDigit(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    const std::locale& locale = UserLocale();
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    return MatchTable(text, pattern, [&](char c) { return ctype.is(std::ctype_base::digit, c); });
}

bool WildDigit(const char* text, const char* pattern, int starIndex, const char*& first, const char*& end)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    const std::locale& locale = UserLocale();
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    auto digit = [&](char c) { return ctype.is(std::ctype_base::digit, c); };
    return MatchRecording(text, pattern, starIndex, first, end, false, digit);
}

int32_t str2ip(std::string& text)
{
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part)
    {
        const size_t dot = text.find('.');
        const std::string piece = text.substr(0, dot);
        address = (address << 8) | (uint32_t(std::atoi(piece.c_str())) & 0xffu);
        if (dot != std::string::npos)
            text.erase(0, dot + 1);
    }
    return int32_t(address);
}
