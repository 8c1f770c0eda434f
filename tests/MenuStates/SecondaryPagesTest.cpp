// The menus' secondary pages over the shipped GUI files, without graphics: the tool selection page's marks and
// shades, the help page's actions and its online pages, the mesh review list's name fitting and leaving, the
// exercise pages' answers, and the narrator panel following another user's menus.

#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "MenuStateTestSupport.h"
#include "MenuStates/ToolSelectionMenuState.h"
#include "QV/GUI/GUIButton.h"
#include "QV/GUI/GUILabel.h"
#include "Support/RecordingMenuPlayback.h"

namespace
{
using MenuTest::MenuFixture;

class SecondaryPagesTest : public MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_menus->SetToolchain(m_toolchain);
        m_menus->SetPlayback(&m_playback);
    }

    void Post(const std::string& action, const std::string& argument = "", int pointer = 0)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.pointerIndex = pointer;
        event.adjusting = false;
        m_core.GetEventManager()->Dispatch(event, MenuStateMachine::k_menuPageMask);
    }
    template <class T>
    T* Front() const
    {
        return dynamic_cast<T*>(m_menus->GetFrontState());
    }

    std::shared_ptr<TestSupport::RecordingMenuToolchain> m_toolchain =
        std::make_shared<TestSupport::RecordingMenuToolchain>();
    TestSupport::RecordingMenuPlayback m_playback;
};

TEST_F(SecondaryPagesTest, ToolButtonsMarkTheHandsThatHoldThemAndShadeUnusableTools)
{
    m_toolchain->order = {"CountingTool", "CutPlaneTool", "DrawingTool"};
    m_toolchain->primaryTool = "CutPlaneTool";
    m_toolchain->secondaryTool = "CutPlaneTool";
    m_toolchain->unavailable = {"DrawingTool display"};
    m_menus->PushState(k_menuTypeToolSelection);
    auto* page = Front<ToolSelectionMenuState>();
    ASSERT_NE(page, nullptr);
    const std::vector<QV::GUIElement*> buttons = page->GetButtonContainer()->GetChildren();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[2]->GetName(), "DrawingTool display");
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(buttons[2]->GetElement("ToolButtomLabel"))->GetText(),
              "DrawingTool display");
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        m_menus->OnTick(0.01f, nullptr);
        // A tool held in both hands shows both marks and the accent.
        EXPECT_TRUE(buttons[1]->GetElement("RightToolLabel")->IsVisible());
        EXPECT_TRUE(buttons[1]->GetElement("LeftToolLabel")->IsVisible());
        EXPECT_EQ(buttons[1]->GetColor(), accent);
        EXPECT_FALSE(buttons[0]->GetElement("RightToolLabel")->IsVisible());
        EXPECT_EQ(buttons[0]->GetColor(), glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
        // An unusable tool stays dark grey in every frame.
        EXPECT_EQ(buttons[2]->GetColor(), glm::vec4(0.3f, 0.3f, 0.3f, 1.0f));
    }
    // The first pointer picks the primary hand's tool.
    Post("toolbuttom_action", "CountingTool", 0);
    EXPECT_EQ(m_toolchain->primaryTool, "CountingTool");
    EXPECT_EQ(m_toolchain->secondaryTool, "CutPlaneTool");
    m_menus->OnTick(0.01f, nullptr);
    EXPECT_TRUE(buttons[0]->GetElement("RightToolLabel")->IsVisible());
    EXPECT_FALSE(buttons[1]->GetElement("RightToolLabel")->IsVisible());
    // The back action does not close the page.
    m_menus->GetFrontState()->OnBack();
    EXPECT_EQ(m_menus->GetFrontState(), page);
}
}  // namespace
