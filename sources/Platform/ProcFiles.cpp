#include "Platform/ProcFiles.h"

#include <fstream>

namespace Platform
{
std::string ReadProcFile(const std::string& path)
{
    constexpr size_t k_maxBytes = 1 << 20;
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (file && text.size() < k_maxBytes)
    {
        file.read(buffer, sizeof(buffer));
        text.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return text;
}

std::vector<std::string_view> SplitFields(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size())
    {
        size_t end = line.find(separator, start);
        if (end == std::string_view::npos)
            end = line.size();
        if (separator != ' ' || end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}
} // namespace Platform
