#include "Platform/NativeDialog.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Platform;

namespace
{
class FixedDialog : public INativeFileDialog
{
public:
    FixedDialog(bool accepted, std::string path) : m_result{accepted, std::move(path)} {}
    FileDialogResult Show(const FileDialogRequest& request) override
    {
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

    EXPECT_EQ(SetNativeFileDialog(nullptr), dialog);
    EXPECT_FALSE(ShowFileDialog(ProjectRequest()).accepted);
}
