#include "Platform/NativeDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Platform;

namespace
{
// Gives the same result for each request and keeps the latest request for inspection. The result
// is a public member so that a test can turn an accepted dialog into a cancelled one midway.
class FixedDialog : public INativeFileDialog
{
public:
    FixedDialog(bool accepted, std::string path) : m_result{accepted, std::move(path)} {}
    FileDialogResult Show(const FileDialogRequest& request) override
    {
        // Kept as a copy, because callers pass temporaries that are gone once ShowFileDialog
        // returns.
        m_lastRequest = request;
        return m_result;
    }
    FileDialogResult m_result;
    FileDialogRequest m_lastRequest;
};

FileDialogRequest ProjectRequest()
{
    FileDialogRequest request;
    request.title = "Open dialog";
    request.filters = {{"Project file (*.json)", "*.json"}};
    return request;
}
}

TEST(NativeDialogTest, DefaultDialogIsNotAccepted)
{
    // Clears the slot first, so the outcome does not depend on which test ran before.
    SetNativeFileDialog(nullptr);
    const FileDialogResult result = ShowFileDialog(ProjectRequest());
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.path, "");
}

TEST(NativeDialogTest, InstalledDialogAnswersAndNullRestoresTheDefault)
{
    auto dialog = std::make_shared<FixedDialog>(true, "/tmp/p.json");
    SetNativeFileDialog(dialog);
    FileDialogResult result = ShowFileDialog(ProjectRequest());
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.path, "/tmp/p.json");
    EXPECT_EQ(dialog->m_lastRequest.title, "Open dialog");
    ASSERT_EQ(dialog->m_lastRequest.filters.size(), 1u);
    EXPECT_EQ(dialog->m_lastRequest.filters[0].pattern, "*.json");

    // A cancelled dialog never hands back a path, whatever the implementation left in it.
    dialog->m_result = {false, "/tmp/half-typed"};
    result = ShowFileDialog(ProjectRequest());
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.path, "");

    // The replaced dialog is handed back, and the next request is already answered by the default.
    EXPECT_EQ(SetNativeFileDialog(nullptr), dialog);
    EXPECT_FALSE(ShowFileDialog(ProjectRequest()).accepted);
}

// A filter text of description and pattern pairs becomes one filter per pair; a trailing description without
// its pattern is no filter.
TEST(NativeDialogTest, FilterTextGivesOneFilterPerPair)
{
    const struct
    {
        const char* text;
        std::vector<std::pair<std::string, std::string>> filters;
    } cases[] = {
        {"Project file (*.json)|*.json|", {{"Project file (*.json)", "*.json"}}},
        {"Project file (*.json)|*.json|Any file|*|", {{"Project file (*.json)", "*.json"}, {"Any file", "*"}}},
        {"Project file (*.json)|*.json|Half", {{"Project file (*.json)", "*.json"}}},
        {"", {}},
    };
    // The closing bar after a pattern must not add an empty filter: the second text has four parts
    // and gives two filters. "Half" has no pattern and is dropped without losing the pair before
    // it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, std::string>> filters;
        for (const FileDialogFilter& filter : FileDialogFiltersFromText(c.text))
            filters.emplace_back(filter.description, filter.pattern);
        EXPECT_EQ(filters, c.filters);
    }
}

// Browsing for a project opens the open dialog on project files; a chosen file replaces the path and is said
// on standard output, a cancel leaves the path alone.
TEST(NativeDialogTest, BrowsingForAProjectFileKeepsThePathOnCancel)
{
    auto dialog = std::make_shared<FixedDialog>(true, "/data/a.json");
    SetNativeFileDialog(dialog);
    // Starts with a path different from the dialog's, so the replacement is visible.
    std::string path = "/old.json";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(BrowseForProjectFile(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening file: /data/a.json\n");
    EXPECT_EQ(path, "/data/a.json");
    EXPECT_EQ(dialog->m_lastRequest.title, "Open dialog");
    EXPECT_FALSE(dialog->m_lastRequest.save);
    ASSERT_EQ(dialog->m_lastRequest.filters.size(), 1u);
    EXPECT_EQ(dialog->m_lastRequest.filters[0].description, "Project file (*.json)");

    // The cancelled result still carries a path on purpose; `path` must keep the earlier choice,
    // /data/a.json, and nothing may be printed.
    dialog->m_result = {false, "/data/b.json"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(BrowseForProjectFile(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(path, "/data/a.json");
    SetNativeFileDialog(nullptr);
}
