#pragma once

// Small helpers of the text files that annotations are exported to and imported from: reading a whole file
// (bounded), numbers written as "%f" without the process locale, and numbers read from the start of a field.

#include <cctype>
#include <charconv>
#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace QV
{

// The whole file (working-directory root); false when it cannot be opened or read, or is larger than
// `maxBytes` (logged).
TS_API bool ReadWholeTextFile(const boost::filesystem::path& path, std::string& bytes, size_t maxBytes);

// `value` as "%f" (six decimals) without the process locale.
TS_API void AppendFixed6(std::string& out, double value);

// A number at the start of the field: white space and a '+' before it allowed, anything after it ignored; false
// when there is none or it is out of range.
template<class T> bool LeadingNumber(const std::string& field, T& value)
{
    size_t start = 0;
    while (start < field.size() && std::isspace(static_cast<unsigned char>(field[start])))
        ++start;
    if (start < field.size() && field[start] == '+')
        ++start;
    const auto result = std::from_chars(field.data() + start, field.data() + field.size(), value);
    return result.ec == std::errc();
}

} // namespace QV
