// The creation time stored when a project is made, and read back in the library's form.

#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

using namespace ProjectIO;
using namespace ProjectTestSupport;

TEST(ProjectCreationTime, StoredAtCreationAndUnchangedByOpening)
{
    ScratchFolder folder;
    const std::time_t before = std::time(nullptr);
    Project project = CreateProject(folder.Path(), "Timed.tsj", true);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const std::string created = project.GetProjectCreationTime();
    project.Close();
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << created;
    std::tm utc{};
    gmtime_r(&before, &utc);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &utc);
    EXPECT_EQ(created.substr(0, 4), year);

    for (int i = 0; i < 2; ++i)
    {
        Project reopened = OpenProject(folder.Path() / "Timed.tsj");
        EXPECT_EQ(reopened.GetProjectCreationTime(), created);
        reopened.Close();
    }
    // Opening never stores it again: a creation time long past stays as it is (a rewrite would store the time of
    // the opening).
    {
        Project project = OpenProject(folder.Path() / "Timed.tsj");
        ASSERT_TRUE(project.GetDBAccessor().SetValue<int64_t>(Project::k_creationTimestampKey, 981173106));
        project.Close();
    }
    for (int i = 0; i < 2; ++i)
    {
        Project reopened = OpenProject(folder.Path() / "Timed.tsj");
        EXPECT_EQ(reopened.GetProjectCreationTime(), "2001-02-03T04:05:06Z");
        reopened.Close();
    }
}

TEST(ProjectCreationTime, EmptyWithoutTheKeyOrProject)
{
    ScratchFolder folder;
    Project project = CreateProject(folder.Path(), "Bare.tsj", true);
    ASSERT_TRUE(project.GetDBAccessor().DeleteWithRawPrefix(Project::k_creationTimestampKey));
    EXPECT_EQ(project.GetProjectCreationTime(), "");
    // A value too short for its type reads as absent.
    ASSERT_TRUE(project.GetDBAccessor().Put(Project::k_creationTimestampKey, "ab"));
    EXPECT_EQ(project.GetProjectCreationTime(), "");
    project.Close();
    EXPECT_EQ(Project().GetProjectCreationTime(), "");
}
