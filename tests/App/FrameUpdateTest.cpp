// The shared-room decisions of the frame's update, case by case: which projects the room's names open or
// close, and the texts of the user list and the labels.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/FrameUpdate.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/TextEngine/TextMarkup.h"

namespace
{

class NamedProject : public VoxelProject
{
public:
    explicit NamedProject(const std::string& name) { SetProjectName(name); }
};

TEST(SharedProjectsTest, RoomNamesDecideWhatOpens)
{
    AppTest::UsePrivateHome("FrameUpdateTest");
    const std::map<std::string, std::string> library = {{"A", "/lib/A/A.tsj"}, {"B", "/lib/B/B.tsj"}};
    const ProjectPathLookup lookup = [&](const std::string& name) -> std::optional<std::string>
    {
        const auto found = library.find(name);
        return found == library.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    NamedProject localA("A");
    NamedProject localB("B");
    NamedProject localOther("Other");
    using C = SharedProjectChoice;
    const struct
    {
        const char* main;
        const char* attached;
        const BaseProject* project;
        const BaseProject* attachedProject;
        bool narration;
        C::Action action;
        const char* mainPath;
        const char* attachedPath;
    } cases[] = {
        // A name the library does not know opens the placeholder; "empty2" only with a known attached name.
        {"Brain", "\n", &localOther, nullptr, false, C::OpenPlaceholders, "/pd/empty.tsj", ""},
        {"Brain", "B", nullptr, nullptr, false, C::OpenPlaceholders, "/pd/empty.tsj", "/pd/empty2.tsj"},
        {"A", "Brain", nullptr, nullptr, false, C::OpenPlaceholders, "/pd/empty.tsj", ""},
        // Known names open the library's projects.
        {"A", "\n", nullptr, nullptr, false, C::OpenEntries, "/lib/A/A.tsj", ""},
        {"A", "B", &localOther, nullptr, false, C::OpenEntries, "/lib/A/A.tsj", "/lib/B/B.tsj"},
        {"A", "B", &localA, nullptr, false, C::OpenEntries, "/lib/A/A.tsj", "/lib/B/B.tsj"},
        // "\n" is no project: it closes what is open, and matches nothing open.
        {"\n", "\n", &localA, nullptr, false, C::Close, "", ""},
        {"\n", "\n", &localA, nullptr, true, C::Close, "", ""},
        {"\n", "\n", nullptr, nullptr, false, C::Keep, "", ""},
        // The names already open.
        {"A", "\n", &localA, nullptr, false, C::Keep, "", ""},
        {"A", "B", &localA, &localB, false, C::Keep, "", ""},
        // An empty name closes the project unless a narration plays or is paused.
        {"", "", &localA, nullptr, false, C::Close, "", ""},
        {"", "", &localA, nullptr, true, C::Keep, "", ""},
        {"", "", nullptr, nullptr, false, C::Keep, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "main '" << c.main << "' attached '" << c.attached << "'");
        const SharedProjectChoice choice = ChooseSharedProjects(c.main, c.attached, c.project, c.attachedProject,
                                                                lookup, c.narration, "/pd/empty.tsj", "/pd/empty2.tsj");
        EXPECT_EQ(choice.action, c.action);
        EXPECT_EQ(choice.mainPath, c.mainPath);
        EXPECT_EQ(choice.attachedPath, c.attachedPath);
    }
}

// Counts what the mark-up parser makes of a text.
struct Units
{
    int tags = 0;
    int newlines = 0;
    std::u32string characters;
};
Units Parse(const std::string& text)
{
    std::vector<QV::MarkupUnit> units;
    QV::ParseMarkup(text, units);
    Units counted;
    for (const QV::MarkupUnit& unit : units)
    {
        if (unit.kind == QV::MarkupUnit::Tag)
            ++counted.tags;
        else if (unit.kind == QV::MarkupUnit::Newline)
            ++counted.newlines;
        else
            counted.characters += char32_t(unit.codePoint);
    }
    return counted;
}

TEST(UserTextsTest, ListLinesCutEscapeAndColour)
{
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    std::string accents;
    for (int i = 0; i < 30; ++i)
        accents += "\xC3\xA9"; // é
    const struct
    {
        int argb;
        std::string name;
        std::string line;
    } cases[] = {
        {int(0xFF102030u), "Ann", "<b><c#102030ff>Ann </c></b>"},
        {10, "Bo", "<b><c#00000a00>Bo </c></b>"},
        {int(0xFFFFFFFFu), thirty, "<b><c#ffffffff>" + thirty.substr(0, 24) + " </c></b>"},
        {int(0xFFFFFFFFu), accents, "<b><c#ffffffff>" + accents.substr(0, 48) + " </c></b>"},
        {int(0xFF000000u), "<n>Eve</b>", "<b><c#000000ff>\xE2\x80\xB9n>Eve\xE2\x80\xB9/b> </c></b>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserListLine(c.argb, c.name), c.line) << c.name;

    // Whatever a peer calls itself, its line carries exactly the four tags of the line and no line break.
    for (const std::string name : {"<c#FF0000FF>red</c>", "</c></b><n><b>", "a<b", "<<n>>"})
    {
        const Units units = Parse(UserListLine(int(0xFF00FF00u), name));
        EXPECT_EQ(units.tags, 4) << name;
        EXPECT_EQ(units.newlines, 0) << name;
    }
    EXPECT_EQ(CutToCharacters("abc", 0), "");
    EXPECT_EQ(CutToCharacters("abc", 5), "abc");
}

TEST(UserTextsTest, LabelsAndTheirDistanceRule)
{
    EXPECT_EQ(UserLabelText("Ann", ""), "<b>Ann</b>");
    EXPECT_EQ(UserLabelText("Ann", "Lab <n>"), "<b>Ann</b><n>Lab \xE2\x80\xB9n>");
    const Units units = Parse(UserLabelText("<n>x", "<b>y"));
    EXPECT_EQ(units.newlines, 1);
    EXPECT_EQ(units.tags, 2);

    const glm::vec3 tracked(1.0f, 2.0f, 1.5f);
    const struct
    {
        glm::vec3 head;
        bool mirror;
        bool labelled;
    } cases[] = {
        {tracked + glm::vec3(0.49f, 0.0f, 0.0f), false, false},
        {tracked + glm::vec3(0.0f, 0.5f, 0.0f), false, true},
        {tracked + glm::vec3(0.0f, 0.0f, -2.0f), false, true},
        {tracked + glm::vec3(0.1f, 0.0f, 0.0f), true, true},
        {tracked, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShouldLabelUser(c.head, tracked, c.mirror), c.labelled)
            << c.head.x << "," << c.head.y << "," << c.head.z << " mirror " << c.mirror;
}

} // namespace
