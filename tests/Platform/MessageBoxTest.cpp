/*
 * Exercises the message box layer without a window: a request goes to a presenter, which returns
 * the chosen answer. The headless presenter logs the box and gives the request's default, while
 * the scripted one plays back queued answers and records what it was shown. PresentMessageBox uses
 * the presenter installed for the whole process, so tests that replace it run in a fixture that
 * puts the earlier one back.
 */
#include "Platform/MessageBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace
{
// The captions belong to the buttons by position, so Yes reads "Debug", No "Ignore" and Cancel
// "Continue". The default is the last button, which makes a default answer distinguishable from a
// first-button one.
MessageBoxRequest AssertionLikeRequest()
{
    MessageBoxRequest request;
    request.caption = "Caption here";
    request.text = "Body text\n";
    request.buttons = MessageBoxButtons::YesNoCancel;
    request.icon = MessageBoxIcon::Warning;
    request.buttonCaptions = {"Debug", "Ignore", "Continue"};
    request.defaultAnswer = MessageBoxAnswer::Cancel;
    return request;
}

class PresenterTest : public testing::Test
{
protected:
    void TearDown() override { SetMessageBoxPresenter(m_saved); }
    // Initialised when the fixture is constructed, before the test body can install anything, so
    // TearDown restores the presenter that was there before, even after a failed assertion.
    std::shared_ptr<IMessageBoxPresenter> m_saved = GetMessageBoxPresenter();
};
}

TEST(HeadlessPresenterTest, LogsTheBoxAndAnswersItsDefault)
{
    std::vector<std::string> lines;
    // The callback holds a reference to `lines`, so the vector has to outlive the presenter.
    HeadlessMessageBoxPresenter presenter([&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(presenter.Show(AssertionLikeRequest()), MessageBoxAnswer::Cancel);
    // One box is one callback call, although its text contains a line break.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Caption here"), std::string::npos);
    EXPECT_NE(lines[0].find("Body text"), std::string::npos);
    EXPECT_NE(lines[0].find("Continue"), std::string::npos);

    MessageBoxRequest question;
    question.caption = "Question";
    question.text = "Go on?";
    question.buttons = MessageBoxButtons::YesNo;
    question.buttonCaptions = {"Go", "Stay"};
    question.defaultAnswer = MessageBoxAnswer::Yes;
    EXPECT_EQ(presenter.Show(question), MessageBoxAnswer::Yes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Go"), std::string::npos);
}

TEST(HeadlessPresenterTest, WritesToStandardErrorWithoutCallback)
{
    HeadlessMessageBoxPresenter presenter;
    testing::internal::CaptureStderr();
    EXPECT_EQ(presenter.Show(AssertionLikeRequest()), MessageBoxAnswer::Cancel);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Caption here"), std::string::npos);
    EXPECT_NE(err.find("Body text"), std::string::npos);
}

// Queued answers are used first in, first out; once both are spent, the third box gets the
// request's default, Cancel.
TEST(ScriptedPresenterTest, AnswersInOrderThenTheDefaultAndRecordsEveryBox)
{
    ScriptedMessageBoxPresenter presenter;
    presenter.QueueAnswer(MessageBoxAnswer::No);
    presenter.QueueAnswer(MessageBoxAnswer::Closed);
    MessageBoxRequest request = AssertionLikeRequest();
    EXPECT_EQ(presenter.Show(request), MessageBoxAnswer::No);
    request.caption = "second";
    EXPECT_EQ(presenter.Show(request), MessageBoxAnswer::Closed);
    request.caption = "third";
    EXPECT_EQ(presenter.Show(request), MessageBoxAnswer::Cancel);

    // The same request object was changed between calls, so the first record still showing
    // "Caption here" proves that records are copies.
    const std::vector<MessageBoxRequest> shown = presenter.GetShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].caption, "Caption here");
    EXPECT_EQ(shown[0].buttonCaptions, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
    EXPECT_EQ(shown[2].caption, "third");
}

TEST_F(PresenterTest, InstalledPresenterAnswersAndNullRestoresTheHeadlessDefault)
{
    auto scripted = std::make_shared<ScriptedMessageBoxPresenter>();
    SetMessageBoxPresenter(scripted);
    scripted->QueueAnswer(MessageBoxAnswer::Yes);
    EXPECT_EQ(PresentMessageBox(AssertionLikeRequest()), MessageBoxAnswer::Yes);
    EXPECT_EQ(scripted->GetShown().size(), 1u);

    // Installing a presenter returns the one it replaces.
    EXPECT_EQ(SetMessageBoxPresenter(nullptr), scripted);
    EXPECT_NE(dynamic_cast<HeadlessMessageBoxPresenter*>(GetMessageBoxPresenter().get()), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PresentMessageBox(AssertionLikeRequest()), MessageBoxAnswer::Cancel);
    // The text is not needed, but the capture must be ended to give standard error back.
    testing::internal::GetCapturedStderr();
    // Still one box: the replaced presenter was not asked again.
    EXPECT_EQ(scripted->GetShown().size(), 1u);
}

TEST_F(PresenterTest, BoxesFromManyThreadsWhileThePresenterIsReplaced)
{
    auto first = std::make_shared<ScriptedMessageBoxPresenter>();
    auto second = std::make_shared<ScriptedMessageBoxPresenter>();
    // Installed before the threads start; otherwise early boxes could go to the saved presenter
    // and be missing from the sum.
    SetMessageBoxPresenter(first);
    constexpr int k_threads = 4;
    constexpr int k_boxes = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
    {
        threads.emplace_back([] {
            for (int i = 0; i < k_boxes; ++i)
                EXPECT_EQ(PresentMessageBox(AssertionLikeRequest()), MessageBoxAnswer::Cancel);
        });
    }
    for (int i = 0; i < 50; ++i)
        SetMessageBoxPresenter(i % 2 ? first : second);
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads with 200 boxes each make 800. How they split between the two presenters depends on
    // timing, but the sum shows that none was lost or shown twice during a swap.
    EXPECT_EQ(first->GetShown().size() + second->GetShown().size(), static_cast<size_t>(k_threads * k_boxes));
}

TEST(DescribeAnswerTest, NamesTheChosenButton)
{
    const MessageBoxRequest request = AssertionLikeRequest();
    EXPECT_EQ(DescribeAnswer(request, MessageBoxAnswer::Yes), "Debug");
    EXPECT_EQ(DescribeAnswer(request, MessageBoxAnswer::No), "Ignore");
    EXPECT_EQ(DescribeAnswer(request, MessageBoxAnswer::Cancel), "Continue");
    // The request has no Ok button and thus no caption for it, so a fixed name is used, as for a
    // closed box.
    EXPECT_EQ(DescribeAnswer(request, MessageBoxAnswer::Ok), "OK");
    EXPECT_EQ(DescribeAnswer(request, MessageBoxAnswer::Closed), "(closed)");
}
