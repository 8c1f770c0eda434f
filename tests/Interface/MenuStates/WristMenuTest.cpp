// The wrist menu (view 9): when the panel is built and which channel boxes it keeps, and the channel controls'
// actions: echoes only move a box, switching echoes the channel for the other menus, bad arguments are ignored.

#include <gtest/gtest.h>

#include "MenuStateTestSupport.h"
#include "Interface/MenuStates/ChannelControls.h"
#include "Support/RecordingDeviceChoice.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUILoader.h"
#include "Support/LogCapture.h"

namespace
{
class WristEchoes final : public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    void OnEvent(const QV::BasicEvents::GUIAction& action) override
    {
        heard.push_back(action.action + " " + action.argument + " " + std::to_string(int(action.checked)) + " " +
                        std::to_string(int(action.value)) + " " + std::to_string(int(action.value2)));
    }
    std::vector<std::string> heard;
};

class WristMenuTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_choice.state = 3;  // a headset
        CoreTestAccess::InstallDeviceChoice(m_core, &m_choice);
        m_menus->SetToolchain(std::make_shared<TestSupport::RecordingMenuToolchain>());
        m_menus->PushState(0);
    }
    void TearDown() override
    {
        CoreTestAccess::InstallDeviceChoice(m_core, nullptr);
        MenuFixture::TearDown();
    }
    QV::GUIElement* Wrist(const std::string& name) const
    {
        QV::GUIElement* root = m_menus->GetFurnitureRoot(9);
        return root ? root->GetElement(name) : nullptr;
    }
    void Post(const std::string& action, const std::string& argument, bool checked, float value)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        m_core.GetEventManager()->Dispatch(event, 32);
    }

    TestSupport::RecordingDeviceChoice m_choice;
};

TEST_F(WristMenuTest, ThePanelKeepsOneBoxPerChannelUpToFour)
{
    struct Case
    {
        int channels;
        bool attached;
        int device;
        bool built;
        int boxes;
    };
    const Case cases[] = {
        {1, false, 3, false, 0}, {2, false, 3, true, 2}, {4, false, 3, true, 4}, {6, false, 3, true, 4},
        {3, true, 3, false, 0},  // an attached project is open
        {3, false, 5, false, 0},  // the spatial display
        {3, false, 0, false, 0},  // the desktop window: no virtual display
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels * 100 + c.attached * 10 + c.device);
        m_choice.state = c.device;
        m_display.SetViewVisible(9, !c.built);
        m_display.wristFraction = 0.0f;
        m_menus->ReloadWristMenu(c.channels, c.attached);
        EXPECT_EQ(m_display.IsViewVisible(9), c.built);
        EXPECT_EQ(m_menus->GetFurnitureRoot(9) != nullptr, c.built);
        EXPECT_EQ(m_menus->GetWristMenu()->GetRoot(), m_menus->GetFurnitureRoot(9));
        if (!c.built)
            continue;
        EXPECT_FLOAT_EQ(m_display.wristFraction, float(c.channels) * 0.25f);
        EXPECT_EQ(Wrist("CheckboxList_1"), nullptr);
        EXPECT_EQ(m_menus->GetFurnitureRoot(9)->GetEventMask(), 32);
        for (int n = 0; n < 4; ++n)
        {
            EXPECT_EQ(Wrist("Checkbox" + std::to_string(n)) != nullptr, n < c.boxes) << n;
            EXPECT_EQ(Wrist("Label" + std::to_string(n)) != nullptr, n < c.boxes) << n;
        }
    }
}

// A panel description that cannot be read leaves no panel, and the channel controls let go of the old one (the
// echo below would reach the deleted panel otherwise).
TEST_F(WristMenuTest, AMissingPanelDescriptionLeavesTheControlsWithoutAPanel)
{
    m_menus->ReloadWristMenu(4, false);
    ASSERT_NE(m_menus->GetWristMenu()->GetRoot(), nullptr);
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const std::string resources = loader->GetResourcePath();
    loader->SetResourcePath("no-such-folder/");
    TestSupport::LogCapture log;
    m_menus->ReloadWristMenu(3, false);
    loader->SetResourcePath(resources);
    EXPECT_EQ(m_menus->GetFurnitureRoot(9), nullptr);
    EXPECT_EQ(m_menus->GetWristMenu()->GetRoot(), nullptr);
    Post("wrist_selection_action", "2", true, 0.0f);
}

TEST_F(WristMenuTest, EchoesMoveTheBoxAndSwitchesAreEchoedForOtherMenus)
{
    m_menus->ReloadWristMenu(4, false);
    WristEchoes echoes;
    m_core.GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&echoes, 32);
    auto box = [this](int n) { return dynamic_cast<QV::GUICheckBox*>(Wrist("Checkbox" + std::to_string(n))); };

    Post("ToggleChn", "2", false, ChannelControls::k_echoValue);
    EXPECT_FALSE(box(2)->IsChecked());
    // The echo itself and nothing else.
    EXPECT_EQ(echoes.heard, std::vector<std::string>{"ToggleChn 2 0 -999 0"});

    echoes.heard.clear();
    Post("ToggleChn", "2", false, 0.0f);
    // The echo goes out while the switch is being handled.
    EXPECT_EQ(echoes.heard, (std::vector<std::string>{"checkbox_channel_select 2 0 -19 -999", "ToggleChn 2 0 0 0"}));

    // Arguments that are not a channel of the boxes are ignored.
    for (const char* bad : {"7", "-1", "x", "2x", "", "99999999999999999999"})
    {
        echoes.heard.clear();
        Post("ToggleChn", bad, true, 0.0f);
        Post("ToggleSelection", bad, true, 0.0f);
        EXPECT_EQ(echoes.heard.size(), 2u) << bad;
    }
    // Choosing between two projects needs both open: nothing is echoed without them.
    echoes.heard.clear();
    Post("ToggleSelection", "1", false, 0.0f);
    EXPECT_EQ(echoes.heard.size(), 1u);

    // Hiding and showing from elsewhere: channel 4 has no box; showing channel 1 checks its box.
    box(1)->SetChecked(false);
    m_menus->GetWristMenu()->SetChannelHidden(4, true);
    m_menus->GetWristMenu()->SetChannelHidden(1, false);
    EXPECT_TRUE(box(1)->IsChecked());
    m_menus->GetWristMenu()->SetChannelHidden(1, true);
    EXPECT_FALSE(box(1)->IsChecked());
    m_core.GetEventManager()->Unsubscribe<QV::BasicEvents::GUIAction>(&echoes);
}
}  // namespace
