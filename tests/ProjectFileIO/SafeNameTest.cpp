/*
 * Checks what counts as a usable single path component. IsSafeName judges a name as it stands,
 * ReduceToSafeName turns any text into a name that passes that check or into an empty string, and
 * SafeChildPath joins a folder and a name or returns an empty path.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProjectFileIO/SafeName.h"

using namespace ProjectIO;

namespace
{

struct NameCase
{
    std::string name;
    bool safe;
};

TEST(SafeName, OnlyOnePlainComponentIsSafe)
{
    // The explicit length 3 keeps the NUL inside the string, where the bare literal would end at
    // "a". The 255 and 256 byte names sit on either side of the length limit.
    const NameCase cases[] = {
        {"exp", true},
        {"a:b", true},
        {"Mesh 01.obj", true},
        {"..x", true},
        {"\xC3\xA9tude", true},
        {std::string(255, 'n'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"/etc", false},
        {"a\\b", false},
        {"C:\\x", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'n'), false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(IsSafeName(c.name), c.safe) << '"' << c.name << '"';
}

TEST(SafeName, ReductionGivesOneSafeComponentOrNothing)
{
    // A separator, NUL, line break or tab becomes one underscore, so the dots of "../.." survive
    // while its slash does not.
    const std::pair<std::string, std::string> cases[] = {
        {"exp", "exp"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs", "_abs"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"line\nbreak\t", "line_break_"},
        {"", ""},
        {".", ""},
        {"..", ""},
    };
    for (const auto& [input, expected] : cases)
    {
        const std::string reduced = ReduceToSafeName(input);
        EXPECT_EQ(reduced, expected);
        EXPECT_TRUE(reduced.empty() || IsSafeName(reduced)) << reduced;
    }
}

TEST(SafeName, LongNamesAreCutAtAWholeCharacter)
{
    // 254 ASCII bytes, then a two-byte character that would straddle the limit.
    const std::string name = std::string(254, 'x') + "\xC3\xA9" + "tail";
    const std::string reduced = ReduceToSafeName(name);
    EXPECT_EQ(reduced, std::string(254, 'x'));
    EXPECT_TRUE(IsSafeName(reduced));

    // 253 + 2 bytes make exactly 255, so here the two-byte character stays and only "tail" goes.
    const std::string exact = std::string(253, 'x') + "\xC3\xA9" + "tail";
    EXPECT_EQ(ReduceToSafeName(exact), std::string(253, 'x') + "\xC3\xA9");
}

TEST(SafeName, ChildPathNeedsAFolderAndASafeName)
{
    EXPECT_EQ(SafeChildPath("/data/N_meshes", "exp"), boost::filesystem::path("/data/N_meshes/exp"));
    EXPECT_TRUE(SafeChildPath("", "exp").empty());
    EXPECT_TRUE(SafeChildPath("/data/N_meshes", "..").empty());
    EXPECT_TRUE(SafeChildPath("/data/N_meshes", "../other").empty());
    EXPECT_TRUE(SafeChildPath("/data/N_meshes", "/").empty());
    EXPECT_TRUE(SafeChildPath("/data/N_meshes", "").empty());
}

} // namespace
