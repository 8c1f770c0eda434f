#pragma once

// Reading the kernel's small text files (/proc, cgroup folders): the whole text, its lines and their fields.

#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
// The file's text, read to its end (these files report a size of 0), up to 1 MiB: anything far larger is not
// what is parsed here. Empty when it cannot be read.
std::string ReadProcFile(const std::string& path);

// The fields of a line between separators; with ' ' runs of blanks separate and no field is empty.
std::vector<std::string_view> SplitFields(std::string_view line, char separator);

// Calls visit with each line of text, without its line end.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}
} // namespace Platform
