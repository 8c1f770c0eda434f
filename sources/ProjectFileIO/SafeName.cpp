/*
 * Decides whether a name from outside may serve as one path component. ReduceToSafeName rewrites a
 * name until it can, while IsSafeName and SafeChildPath leave it as it is and only accept or
 * refuse it.
 */
#include "ProjectFileIO/SafeName.h"

namespace ProjectIO
{

namespace
{

bool IsSeparatorOrNul(char c)
{
    return c == '/' || c == '\\' || c == '\0';
}

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

bool IsSafeName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > k_maxSafeNameLength)
        return false;
    for (char c : name)
    {
        if (IsSeparatorOrNul(c))
            return false;
    }
    return true;
}

std::string ReduceToSafeName(std::string_view name)
{
    std::string reduced(name);
    for (char& c : reduced)
    {
        if (IsSeparatorOrNul(c) || IsControl(c))
            c = '_';
    }
    if (reduced.size() > k_maxSafeNameLength)
    {
        // When the byte at the limit continues a character, the cut steps back to that character's
        // first byte, which is dropped as well.
        size_t end = k_maxSafeNameLength;
        while (end > 0 && IsUtf8Continuation(reduced[end]))
            --end;
        reduced.resize(end);
    }
    if (reduced == "." || reduced == "..")
        return std::string();
    return reduced;
}

boost::filesystem::path SafeChildPath(const boost::filesystem::path& folder, std::string_view name)
{
    // An unset folder would otherwise give a path relative to the working directory.
    if (folder.empty() || !IsSafeName(name))
        return boost::filesystem::path();
    return folder / std::string(name);
}

} // namespace ProjectIO
