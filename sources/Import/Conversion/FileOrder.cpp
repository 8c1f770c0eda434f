/*
 * Orders file names by the numbers in them without converting those numbers to integers.
 * SplitDigitRuns cuts a name into digit runs and texts, and Before ranks two names through
 * CompareDigitRuns, so no run can overflow.
 */
#include "Import/Conversion/FileOrder.h"

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
}

namespace FileOrder
{
int CompareDigitRuns(std::string_view a, std::string_view b)
{
    const size_t aZeros = a.find_first_not_of('0');
    const size_t bZeros = b.find_first_not_of('0');
    // A run of zeros only becomes empty, so 000 equals 0, and 0010 against 9 becomes 10 against 9,
    // where the longer run is the larger number.
    a.remove_prefix(aZeros == std::string_view::npos ? a.size() : aZeros);
    b.remove_prefix(bZeros == std::string_view::npos ? b.size() : bZeros);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool Before(const std::vector<std::string>& aKeys, const std::string& aName, const std::vector<std::string>& bKeys,
            const std::string& bName, const std::vector<int>& order)
{
    for (const int p : order)
    {
        const int byValue = CompareDigitRuns(aKeys[size_t(p)], bKeys[size_t(p)]);
        if (byValue != 0)
            return byValue < 0;
    }
    for (const int p : order)
    {
        const std::string& a = aKeys[size_t(p)];
        const std::string& b = bKeys[size_t(p)];
        if (a.size() != b.size())
            return a.size() < b.size();
    }
    return aName < bName;
}

void SplitDigitRuns(const std::string& name, std::vector<std::string>& texts, std::vector<std::string>& runs)
{
    // The first text exists from the start, so back() is valid and the name 7 gives two empty
    // texts around one run.
    texts.assign(1, std::string());
    runs.clear();
    for (size_t i = 0; i < name.size();)
    {
        if (!IsDigit(name[i]))
        {
            texts.back().push_back(name[i++]);
            continue;
        }
        const size_t start = i;
        while (i < name.size() && IsDigit(name[i]))
            ++i;
        runs.push_back(name.substr(start, i - start));
        texts.emplace_back();
    }
}
}
