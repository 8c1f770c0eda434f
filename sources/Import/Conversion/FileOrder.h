#pragma once

// The order of the files of one acquisition by the numbers in their names.
//
// A name's numbers are its maximal runs of ASCII digits, kept as written. Runs are compared by value at any
// length (a fourteen-digit time stamp too), so 9 < 10 < 100 and 009 < 0010. The order is a strict total
// order on distinct names: runs of equal value but different leading zeros are ordered only after every
// run has been compared by value (fewer digits first), and names that are still equal by their file name.

#include <string>
#include <string_view>
#include <vector>

#include "TsApi.h"

namespace FileOrder
{
// Negative, zero or positive as the value of digit run a is below, equal to or above that of b.
int CompareDigitRuns(std::string_view a, std::string_view b);

// Whether the file (aName, aKeys) comes before (bName, bKeys); `order` lists the indices into the key
// vectors in the order they are compared, and must be valid for both.
bool Before(const std::vector<std::string>& aKeys, const std::string& aName, const std::vector<std::string>& bKeys,
            const std::string& bName, const std::vector<int>& order);

// Splits a file name into its digit runs and the texts around them: texts.size() == runs.size() + 1, and the
// name is texts[0] + runs[0] + texts[1] + ... + texts.back(). Only the first and last text may be empty.
TS_API void SplitDigitRuns(const std::string& name, std::vector<std::string>& texts, std::vector<std::string>& runs);
}
