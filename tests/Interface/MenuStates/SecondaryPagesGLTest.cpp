// The menus' secondary pages as a user reaches them in the running application: the tool selection and help
// pages from the navigation bar, the channel colours from the volume menu of a two-channel project, the mesh
// review list, and the exercise pages, each drawn into the menu page's frame buffer (pictures in
// <build>/menu-pictures/page-<name>.png) and driven by pointer presses on its elements.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/ColorSwitchMenuState.h"
#include "Interface/MenuStates/HelpMenuState.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "Interface/MenuStates/MultipleChoiceMenuState.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Interface/MenuStates/ToolSelectionMenuState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GL/QVFBO.h"
#include "Support/ScratchFolder.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class SecondaryPagesGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SecondaryPagesGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped())
            return;
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        m_core = m_driver.GetApp()->GetCore();
        m_menus = m_core->GetMenuStateMachine();
        m_display = m_core->GetVirtualDisplay();
        ASSERT_TRUE(m_menus && m_display);
        m_driver.BringForeground();
        m_driver.Update();
    }

    void Post(const std::string& action, int64_t mask, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.adjusting = false;
        m_core->GetEventManager()->Dispatch(event, mask);
    }
    // The page of the menu page view laid out and drawn by a few frames, read back and kept as a picture.
    TestSupport::Picture Draw(const std::string& name)
    {
        for (int frame = 0; frame < 3; ++frame)
            m_driver.Update();
        QV::FBO* buffer = m_display->GetFrameBuffer(MenuStateMachine::k_menuPageView);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / ("page-" + name + ".png"),
                              picture);
        return picture;
    }
    // The picture's pixel under a point of the page's layout (view units: the height spans -1 to 1).
    static const unsigned char* PixelAt(const TestSupport::Picture& picture, const glm::vec2& at)
    {
        const float aspect = float(picture.width) / float(picture.height);
        const int x = int((at.x / aspect + 1.0f) * 0.5f * float(picture.width));
        const int y = int((1.0f - at.y) * 0.5f * float(picture.height));
        return picture.At(std::clamp(x, 0, picture.width - 1), std::clamp(y, 0, picture.height - 1));
    }
    static int BrightPixels(const TestSupport::Picture& picture)
    {
        int bright = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const unsigned char* p = picture.At(x, y);
                bright += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return bright;
    }
    // A pointer over an element of the shown page, pressed, moved to `to` (when given) and let go.
    void Press(const QV::GUIElement& element, int pointer, const glm::vec2* to = nullptr)
    {
        QV::EventManager* events = m_core->GetEventManager();
        const glm::vec2 at = element.GetLayoutCentre();
        events->Dispatch(QV::GUIPointerMoveEvent{at.x, at.y, pointer}, MenuStateMachine::k_menuPageMask);
        events->Dispatch(QV::GUIPointerButtonEvent{true, 0, pointer}, MenuStateMachine::k_menuPageMask);
        if (to)
        {
            // Two steps, as a hand moves.
            const glm::vec2 half = (at + *to) * 0.5f;
            events->Dispatch(QV::GUIPointerMoveEvent{half.x, half.y, pointer}, MenuStateMachine::k_menuPageMask);
            m_driver.Update();
            events->Dispatch(QV::GUIPointerMoveEvent{to->x, to->y, pointer}, MenuStateMachine::k_menuPageMask);
            m_driver.Update();
        }
        events->Dispatch(QV::GUIPointerButtonEvent{false, 0, pointer}, MenuStateMachine::k_menuPageMask);
    }
    VoxelProject* OpenTwoChannelProject()
    {
        OctreeTest::Layout layout;
        layout.channels = 2;
        layout.height = 2;
        const boost::filesystem::path path = OctreeTest::MakeFunctionProject(
            m_folder.Path().string(), "TwoChannels", layout, [](int x, int, int, int c) { return (x * 7 + c * 50) % 255; });
        EXPECT_TRUE(m_driver.GetApp()->OpenProjectByPath(path.string(), "", true));
        VoxelProject* project = nullptr;
        for (int frame = 0; frame < 50 && !project; ++frame)
        {
            m_driver.Update();
            project = m_core->GetCurrentProject();
        }
        return project;
    }

    TestSupport::ScratchFolder m_folder{"SecondaryPagesGLTest"};
    ExecutionDriver m_driver;
    Core* m_core = nullptr;
    MenuStateMachine* m_menus = nullptr;
    VirtualDisplay* m_display = nullptr;
};

TEST_F(SecondaryPagesGLTest, TheToolPageGivesTheToolOfTheButtonToThePressingHand)
{
    m_menus->OnMenuButton();
    Post("tools", 2);
    auto* page = dynamic_cast<ToolSelectionMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->GetButtonContainer(), nullptr);
    const std::vector<std::string> order = m_menus->GetToolchain()->GetToolOrder();
    const std::vector<QV::GUIElement*> buttons = page->GetButtonContainer()->GetChildren();
    ASSERT_EQ(buttons.size(), order.size());
    ASSERT_GT(order.size(), 8u);
    const TestSupport::Picture picture = Draw("tools");
    EXPECT_GT(BrightPixels(picture), 500);

    // Eight to a row: the ninth starts the second row, 1.2 steps down, under the first.
    const glm::vec2 first = buttons[0]->GetLayoutCentre();
    const float step = buttons[1]->GetLayoutCentre().x - first.x;
    EXPECT_GT(step, 2.0f * buttons[0]->GetLayoutHalfSize().x);
    EXPECT_NEAR(buttons[7]->GetLayoutCentre().x - first.x, 7.0f * step, 1e-4f);
    EXPECT_NEAR(buttons[8]->GetLayoutCentre().x, first.x, 1e-4f);
    EXPECT_NEAR(first.y - buttons[8]->GetLayoutCentre().y, 1.2f * step, 1e-4f);

    // The second controller's pointer picks the secondary hand's tool; the button then shows the left mark and
    // the accent colour, drawn on the page.
    const std::string primaryBefore = m_menus->GetToolchain()->GetHandToolName(true);
    QV::GUIElement* pick = nullptr;
    for (QV::GUIElement* button : buttons)
        if (dynamic_cast<QV::GUIButton*>(button)->GetArgument() != primaryBefore &&
            dynamic_cast<QV::GUIButton*>(button)->GetArgument() != m_menus->GetToolchain()->GetHandToolName(false))
        {
            pick = button;
            break;
        }
    ASSERT_NE(pick, nullptr);
    const std::string tool = dynamic_cast<QV::GUIButton*>(pick)->GetArgument();
    Press(*pick, 1);
    EXPECT_EQ(m_menus->GetToolchain()->GetHandToolName(false), tool);
    EXPECT_EQ(m_menus->GetToolchain()->GetHandToolName(true), primaryBefore);
    m_driver.Update();
    EXPECT_TRUE(pick->GetElement("LeftToolLabel")->IsVisible());
    EXPECT_EQ(pick->GetColor(), QV::GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid"));

    // "close_menu" hides the page and leaves the state on top.
    Post("close_menu", 1);
    EXPECT_FALSE(m_display->IsViewVisible(MenuStateMachine::k_menuPageView));
    EXPECT_EQ(m_menus->GetFrontState(), page);
}

TEST_F(SecondaryPagesGLTest, TheHelpPageListsTheTutorialsAndSwitchesTabs)
{
    m_menus->OnMenuButton();
    Post("tutorials", 2);
    auto* help = dynamic_cast<HelpMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(help, nullptr);
    QV::GUIElement* list = help->GetGUIRoot()->GetElement("TutorialsScrollList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 6u);
    const TestSupport::Picture tutorials = Draw("help-tutorials");
    EXPECT_GT(BrightPixels(tutorials), 1000);
    // The shown tab's button is filled with the page's background colour.
    auto* tabButton = help->GetGUIRoot()->GetElement("button_tutorialTab");
    EXPECT_EQ(tabButton->GetColor(), QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(tabButton->GetElement("TutorialsLabel"))->GetText(), "<b>Tutorials</b>");

    Press(*help->GetGUIRoot()->GetElement("button_commandsTab"), 0);
    EXPECT_FALSE(help->IsTutorialsTabShown());
    const TestSupport::Picture commands = Draw("help-commands");
    EXPECT_GT(BrightPixels(commands), 1000);
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(tabButton->GetElement("TutorialsLabel"))->GetText(), "Tutorials");

    Press(*help->GetGUIRoot()->GetElement("ExitButton"), 0);
    m_driver.Update();
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0}));
}

TEST_F(SecondaryPagesGLTest, ChannelColoursAreDraggedOntoTheirSwatches)
{
    VoxelProject* project = OpenTwoChannelProject();
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->GetChannelCount(), 2);
    project->SetColorIdForChannel(0, VoxelProject::Red);
    project->SetColorIdForChannel(1, VoxelProject::Blue);
    // Over the project viewer the menu button opens the volume menu.
    m_menus->OnMenuButton();
    ASSERT_EQ(m_menus->GetFrontState()->GetType(), k_menuTypeVolume);
    Post("volaction_colorSwitch", 1);
    auto* colours = dynamic_cast<ColorSwitchMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(colours, nullptr);
    QV::GUIElement* root = colours->GetGUIRoot();
    ASSERT_NE(root, nullptr);
    // Two channels: slots 1 and 2 shown, 3 and 4 hidden.
    for (int slot = 1; slot <= 4; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(root->GetElement("EndPoint" + std::to_string(slot))->IsVisible(), slot <= 2);
        EXPECT_EQ(root->GetElement("wire" + std::to_string(slot))->IsVisible(), slot <= 2);
    }
    TestSupport::Picture picture = Draw("colours");
    EXPECT_GT(BrightPixels(picture), 1000);
    // The end points rest on their swatches (red for channel 1, blue for channel 2); the swatch faces are drawn
    // in their colours.
    auto swatch = [root](int id) { return root->GetElement("Swatch" + std::to_string(id) + "Face"); };
    for (int channel = 0; channel < 2; ++channel)
    {
        const int id = channel == 0 ? VoxelProject::Red : VoxelProject::Blue;
        EXPECT_NEAR(colours->GetEndPoint(channel)->GetLayoutCentre().y, swatch(id)->GetLayoutCentre().y, 1e-3f);
    }
    const unsigned char* green = PixelAt(picture, swatch(VoxelProject::Green)->GetLayoutCentre());
    EXPECT_LT(green[0], 60);
    EXPECT_GT(green[1], 200);
    // The first wire is drawn between the channel box and the end point.
    const glm::vec2 wireStart = root->GetElement("Channel#1")->GetLayoutCentre() +
                                glm::vec2(root->GetElement("Channel#1")->GetLayoutHalfSize().x, 0.0f);
    const glm::vec2 wireEnd = colours->GetEndPoint(0)->GetLayoutCentre();
    int wirePixels = 0;
    for (float t = 0.3f; t <= 0.7f; t += 0.01f)
    {
        // Along a vertical line halfway, the curve passes somewhere between the two heights.
        const float x = wireStart.x + (wireEnd.x - wireStart.x) * 0.5f;
        const float y = wireStart.y + (wireEnd.y - wireStart.y) * t - 0.2f * (t - 0.5f);
        const unsigned char* p = PixelAt(picture, glm::vec2(x, y));
        wirePixels += p[0] > 150 && p[1] > 150 && p[2] > 150;
    }
    EXPECT_GT(wirePixels, 0);

    // Dragging channel 1's end point onto the green swatch makes the channel green and switches the colour-blind
    // palette off; dragging it back into the channel column cancels the drag, and it springs back.
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    const glm::vec2 onGreen = swatch(VoxelProject::Green)->GetLayoutCentre() - glm::vec2(0.02f, 0.0f);
    Press(*colours->GetEndPoint(0), 0, &onGreen);
    m_driver.Update();
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Green);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    EXPECT_FALSE(dynamic_cast<QV::GUICheckBox*>(root->GetElement("colorblind_checkbox"))->IsChecked());
    m_driver.Update();
    EXPECT_NEAR(colours->GetEndPoint(0)->GetLayoutCentre().y, swatch(VoxelProject::Green)->GetLayoutCentre().y, 1e-3f);
    const glm::vec2 intoChannels = root->GetElement("Channel#2")->GetLayoutCentre();
    Press(*colours->GetEndPoint(0), 0, &intoChannels);
    m_driver.Update();
    m_driver.Update();
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Green);
    EXPECT_NEAR(colours->GetEndPoint(0)->GetLayoutCentre().y, swatch(VoxelProject::Green)->GetLayoutCentre().y, 1e-3f);
    // Below the last swatch holds to black.
    const glm::vec2 below = swatch(VoxelProject::Black)->GetLayoutCentre() - glm::vec2(0.02f, 0.05f);
    Press(*colours->GetEndPoint(1), 0, &below);
    m_driver.Update();
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Black);

    // The colour-blind box: violet, yellow, light blue, blue; off again: red, green, blue, violet.
    Press(*root->GetElement("colorblind_checkbox"), 0);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Violet);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Yellow);
    picture = Draw("colours-colour-blind");
    EXPECT_NEAR(colours->GetEndPoint(1)->GetLayoutCentre().y, swatch(VoxelProject::Yellow)->GetLayoutCentre().y, 1e-3f);
    Press(*root->GetElement("colorblind_checkbox"), 0);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Red);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Green);

    Press(*root->GetElement("CloseButton"), 0);
    m_driver.Update();
    EXPECT_EQ(m_menus->GetFrontState()->GetType(), k_menuTypeVolume);
}

TEST_F(SecondaryPagesGLTest, TheExercisePagesShowTheirQuestions)
{
    // The exercise pushes its page over the open menus.
    m_menus->OnMenuButton();
    m_menus->PushState(k_menuTypeMultipleChoice);
    auto* choice = dynamic_cast<MultipleChoiceMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(choice, nullptr);
    std::vector<std::string> submitted;
    choice->SetSubmitCallback([&submitted](const std::string& answer) { submitted.push_back(answer); });
    const std::string longQuestion =
        "Which of the structures shown in the volume in front of you takes up the stain of the second channel, "
        "and which part of the cell does it belong to?";
    choice->SetQuestion({"The nucleus", "The membrane", "Neither"}, longQuestion, 2, 5, "");
    TestSupport::Picture picture = Draw("multiple-choice");
    EXPECT_GT(BrightPixels(picture), 1000);
    QV::GUIElement* list = choice->GetGUIRoot()->GetElement("ScrollList");
    ASSERT_EQ(list->GetChildren().size(), 4u);
    // The long question wraps: its row grows by 30 points per line break and pushes the answers down.
    const auto* question = dynamic_cast<QV::GUILabel*>(list->GetChildren()[0]->GetElement("QuestionLabel"));
    ASSERT_NE(question->GetText().find("<n>"), std::string::npos);
    EXPECT_EQ(question->GetText().rfind("<b>Q 2/5</b>:  Which", 0), 0u);
    const QV::GUIElement* questionItem = list->GetChildren()[0]->GetElement("QuestionItem");
    const QV::GUIElement* firstAnswer = list->GetChildren()[1]->GetElement("MultipleChoiceItem");
    EXPECT_GT(questionItem->GetLayoutHalfSize().y, firstAnswer->GetLayoutHalfSize().y);
    EXPECT_LT(firstAnswer->GetLayoutCentre().y + firstAnswer->GetLayoutHalfSize().y,
              questionItem->GetLayoutCentre().y - questionItem->GetLayoutHalfSize().y);
    EXPECT_FALSE(choice->GetGUIRoot()->GetElement("SubmitButton")->IsActive());

    Press(*list->GetChildren()[2]->GetElement("MultipleChoiceItem"), 0);
    EXPECT_EQ(choice->GetSelectedAnswer(), "The membrane");
    picture = Draw("multiple-choice-chosen");
    ASSERT_TRUE(choice->GetGUIRoot()->GetElement("SubmitButton")->IsActive());
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    EXPECT_EQ(list->GetChildren()[2]->GetElement("Gray")->GetColor(), accent);
    EXPECT_NE(list->GetChildren()[1]->GetElement("Gray")->GetColor(), accent);
    Press(*choice->GetGUIRoot()->GetElement("SubmitButton"), 0);
    EXPECT_EQ(submitted, (std::vector<std::string>{"The membrane"}));

    m_menus->PopState();
    m_menus->PushState(k_menuTypeSurvey);
    auto* survey = dynamic_cast<SurveyMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(survey, nullptr);
    int completions = 0;
    survey->SetCompletionCallback([&completions] { ++completions; });
    survey->SetQuestions({"The volume was easy to find my way in", "The tools did what I expected"},
                         "How did the lesson go?");
    picture = Draw("survey");
    EXPECT_GT(BrightPixels(picture), 1000);
    QV::GUIElement* items = survey->GetGUIRoot()->GetElement("Questions");
    ASSERT_EQ(items->GetChildren().size(), 2u);
    // The second question stands 100 points below the first.
    const float first = items->GetChildren()[0]->GetElement("Question")->GetLayoutCentre().y;
    const float second = items->GetChildren()[1]->GetElement("Question")->GetLayoutCentre().y;
    EXPECT_NEAR((first - second) * float(picture.height) * 0.5f, 100.0f, 1.0f);
    // One question unanswered: nothing is done.
    Press(*survey->GetGUIRoot()->GetElement("SubmitButton"), 0);
    EXPECT_EQ(completions, 0);
}
}  // namespace
