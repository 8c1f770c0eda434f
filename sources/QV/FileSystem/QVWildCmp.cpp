#include "QV/FileSystem/QVWildCmp.h"

bool WildCmp(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    // Greedy match that returns to the last '*' on a mismatch: linear in practice, never exponential.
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
