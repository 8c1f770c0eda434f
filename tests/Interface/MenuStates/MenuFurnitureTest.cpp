// The furniture around the menu page, read from the shipped GUI files: loaded under the masks of its views (and
// reloaded without leaving old registrations), the narrator copies, the menu handle grabbed by the pointer's own
// hand through a real press on the navigation bar, and what the frame update keeps in step (tool-slot
// indicators, navigation buttons, pin, lock and grab, the prompt timer, the podium, the published panel bits, the
// seek-bar hover).

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "MenuStateTestSupport.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUISlider.h"
#include "Render/VR/DesktopController.h"
#include "Support/ClientRecording.h"

namespace
{
using Strings = std::vector<std::string>;

class MenuFurnitureTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_toolchain = std::make_shared<TestSupport::RecordingMenuToolchain>();
        m_menus->SetToolchain(m_toolchain);
        m_menus->PushState(0);
        CoreTestAccess::InstallDeviceChoice(m_core, &m_choice);
    }
    void TearDown() override
    {
        CoreTestAccess::InstallDeviceChoice(m_core, nullptr);
        MenuFixture::TearDown();
    }

    QV::GUIElement* Find(int view, const char* name) const
    {
        QV::GUIElement* root = m_menus->GetFurnitureRoot(view);
        return root ? root->GetElement(name) : nullptr;
    }
    size_t PointerRouters() { return m_core.GetEventManager()->GetChannel<QV::GUIPointerMoveEvent>()->GetListenerCount(); }
    // A pointer press and release at the centre of the element, on the view's mask.
    void Click(int view, const char* name, int pointer)
    {
        QV::GUIElement* element = Find(view, name);
        ASSERT_NE(element, nullptr) << name;
        const int64_t mask = m_menus->GetFurnitureRoot(view)->GetEventMask();
        QV::EventManager* events = m_core.GetEventManager();
        const glm::vec2 at = element->GetLayoutCentre();
        events->Dispatch(QV::GUIPointerMoveEvent{at.x, at.y, pointer}, mask);
        events->Dispatch(QV::GUIPointerButtonEvent{true, 0, pointer}, mask);
        events->Dispatch(QV::GUIPointerButtonEvent{false, 0, pointer}, mask);
    }

    std::shared_ptr<TestSupport::RecordingMenuToolchain> m_toolchain;
    TestSupport::RecordingDeviceChoice m_choice;
};

TEST_F(MenuFurnitureTest, EachPieceIsRegisteredUnderTheMaskOfItsViewAndReloadingReplacesIt)
{
    const std::pair<int, int64_t> masks[] = {{1, 2}, {2, 256}, {3, 512}, {4, 8}, {5, 16}, {6, 2048}, {7, 128}, {8, 1024}};
    for (const auto& [view, mask] : masks)
    {
        SCOPED_TRACE(view);
        QV::GUIElement* root = m_menus->GetFurnitureRoot(view);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetEventManager(), m_core.GetEventManager());
        EXPECT_EQ(root->GetEventMask(), mask);
    }
    // One router per piece, and the tablet's screen (mask 64).
    const size_t routers = PointerRouters();
    EXPECT_EQ(routers, std::size(masks) + 1);

    // The narrator's copies of the tool bars and menus hear nothing; their bars are grey, without labels or
    // indicators.
    for (int view = 2; view <= 5; ++view)
    {
        ASSERT_NE(m_menus->GetNarratorCopy(view), nullptr);
        EXPECT_EQ(m_menus->GetNarratorCopy(view)->GetEventManager(), nullptr);
    }
    QV::GUIElement* bar = m_menus->GetNarratorCopy(2);
    EXPECT_EQ(bar->GetElement("Tool2Button")->GetColor(), glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    EXPECT_FALSE(bar->GetElement("Tool2Button")->GetElement("ToolLabel")->IsVisible());
    EXPECT_FALSE(bar->GetElement("Indicator1")->IsVisible());

    ConfigManager::SetFloatVariable("globalAudioGain", 2.5f);
    m_menus->ReloadToolbar(m_core.GetEventManager());
    EXPECT_EQ(PointerRouters(), routers);
    auto* volume = dynamic_cast<QV::GUISlider*>(Find(6, "VolumeSlider"));
    ASSERT_NE(volume, nullptr);
    EXPECT_FLOAT_EQ(volume->GetValue(), 2.5f);
    ConfigManager::SetFloatVariable("globalAudioGain", 1.0f);
}

// The navigation bar's grab bar, pressed by either pointer, hands the menu's handle to the active tool of that
// pointer's hand; its release ends the drag.
TEST_F(MenuFurnitureTest, GrabBarPressedByAPointerHandsTheHandleToThatHand)
{
    m_toolchain->first = std::make_shared<QV::DesktopController>(true);
    m_toolchain->second = std::make_shared<QV::DesktopController>(false);
    m_display.handle = std::make_shared<InteractiveFixedPoint>();
    m_menus->SetIsMenuOpen(true, false);
    m_display.visible[6] = false;  // no podium and a headset: the bar is there
    m_choice.state = 3;
    m_menus->OnTick(0.0f);  // lays the bar out
    for (const int pointer : {0, 1})
    {
        SCOPED_TRACE(pointer);
        m_toolchain->grabbed.clear();
        m_display.ClearCalls();
        Click(1, "GrabBar", pointer);
        ASSERT_EQ(m_toolchain->grabbed.size(), 1u);
        EXPECT_EQ(m_toolchain->grabbed[0].controller, pointer == 0 ? m_toolchain->first : m_toolchain->second);
        EXPECT_EQ(m_toolchain->grabbed[0].object, m_display.handle);
        EXPECT_EQ(m_display.Calls(), (Strings{"Dragged 1", "Dragged 0"}));
    }
    // A hand whose tool cannot carry it does not start a drag.
    m_toolchain->grabs = false;
    m_display.ClearCalls();
    Click(1, "GrabBar", 0);
    EXPECT_EQ(m_display.Calls(), Strings{"Dragged 0"});
}

TEST_F(MenuFurnitureTest, IndicatorsMarkTheActiveSlotWhileTheHandsMenuIsClosed)
{
    struct Case
    {
        const char* name;
        int right, left;
        bool rightMenuShown, leftMenuShown;
        std::vector<bool> rightIndicators, leftIndicators;
    };
    const Case cases[] = {
        {"slots 0 and 2", 0, 2, false, false, {true, false, false}, {false, false, true}},
        {"right menu open", 1, 1, true, false, {false, false, false}, {false, true, false}},
        {"both menus open", 2, 0, true, true, {false, false, false}, {false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_toolchain->primarySlot = c.right;
        m_toolchain->secondarySlot = c.left;
        m_display.visible[4] = c.rightMenuShown;
        m_display.visible[5] = c.leftMenuShown;
        m_menus->OnTick(0.0f);
        for (int k = 0; k < 3; ++k)
        {
            const std::string name = "Indicator" + std::to_string(k + 1);
            EXPECT_EQ(Find(2, name.c_str())->IsVisible(), c.rightIndicators[size_t(k)]) << name;
            EXPECT_EQ(Find(3, name.c_str())->IsVisible(), c.leftIndicators[size_t(k)]) << name;
        }
    }
}

TEST_F(MenuFurnitureTest, NavigationButtonsFollowTheProjectTheDeviceAndThePageShown)
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const glm::vec4 white = loader->GetColorVariable("White");
    const glm::vec4 grey = loader->GetColorVariable("InactiveLightGray");
    auto usable = [&](const char* name)
    {
        QV::GUIElement* button = Find(1, name);
        const bool active = button->IsActive();
        EXPECT_EQ(button->GetElement("Icon")->GetColor(), active ? white : grey) << name;
        return active;
    };

    m_menus->PushState(1);
    m_menus->OnTick(0.0f);
    EXPECT_TRUE(usable("ProjectsButton"));
    EXPECT_TRUE(Find(1, "ProjectsButton")->IsHighlighted());
    EXPECT_FALSE(usable("ImageSettingsButton"));
    EXPECT_FALSE(usable("ExitProjectButton"));
    EXPECT_TRUE(usable("TutorialsButton"));
    EXPECT_TRUE(usable("SettingsButton"));
    EXPECT_FALSE(Find(1, "SettingsButton")->IsHighlighted());
    // Export is left as the file has it.
    Find(1, "Export")->SetActive(false);
    m_menus->OnTick(0.0f);
    EXPECT_FALSE(Find(1, "Export")->IsActive());
    // The pin and the grab bar place the screen in a headset's room: not at the desktop (the plain window, the
    // selection, the anaglyph window), in either headset.
    for (const int device : {0, 1, 4, 2, 3})
    {
        SCOPED_TRACE(device);
        m_choice.state = device;
        m_menus->OnTick(0.0f);
        EXPECT_EQ(Find(1, "LockButton")->IsVisible(), device == 2 || device == 3);
        EXPECT_EQ(Find(1, "GrabBar")->IsVisible(), device == 2 || device == 3);
    }

    // The page hidden: no highlight. A project: its buttons usable.
    m_display.visible[0] = false;
    m_core.SetProject(new VoxelProject(&m_core, false));
    m_menus->OnTick(0.0f);
    EXPECT_FALSE(Find(1, "ProjectsButton")->IsHighlighted());
    EXPECT_TRUE(usable("ImageSettingsButton"));
    EXPECT_TRUE(usable("ExitProjectButton"));
    m_core.SetProject(nullptr);
    m_menus->PopBackToBeginning();

    // The spatial-reality display has no help, no lock and no grab.
    m_choice.state = DeviceChoice::k_spatialRealityDisplay;
    m_menus->OnTick(0.0f);
    EXPECT_FALSE(usable("TutorialsButton"));
    EXPECT_FALSE(Find(1, "LockButton")->IsVisible());
    EXPECT_FALSE(Find(1, "GrabBar")->IsVisible());
}

TEST_F(MenuFurnitureTest, PinShowsTheLocationLock)
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    for (const bool locked : {true, false})
    {
        SCOPED_TRACE(locked);
        m_display.locationLocked = locked;
        m_menus->OnTick(0.0f);
        for (int view : {1, 6})
        {
            QV::GUIElement* pin = Find(view, "PinIcon");
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->GetColor(), loader->GetColorVariable(locked ? "White" : "OffWhite"));
            EXPECT_EQ(pin->GetPicture(), locked ? "pin_off.pvr" : "pin.pvr");
        }
    }
}

TEST_F(MenuFurnitureTest, PodiumShowsWhilePlayingUnlessCapturingAndKeepsTheDisplayEnabled)
{
    struct Case
    {
        const char* name;
        int narration;
        bool module, capturing, menuOpen;
        bool podium;
        const char* enabled;
    };
    const Case cases[] = {
        {"idle, menu closed", NarrationPlayer::Idle, false, false, false, false, "SetEnabled 0"},
        {"idle, menu open", NarrationPlayer::Idle, false, false, true, false, "SetEnabled 1"},
        {"narration paused", NarrationPlayer::Paused, false, false, false, true, "SetEnabled 1"},
        {"learning module", NarrationPlayer::Idle, true, false, false, true, "SetEnabled 1"},
        {"playing while capturing", NarrationPlayer::Playing, false, true, false, false, "SetEnabled 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_core.GetNarrationPlayer()->SetStateForTest(c.narration);
        m_core.GetLearningModuleState()->SetIsRunningForTest(c.module);
        m_core.GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_menus->SetIsMenuOpen(c.menuOpen, false);
        // Two frames: the display is enabled from the podium of the frame before.
        m_menus->OnTick(0.0f);
        m_display.ClearCalls();
        m_menus->OnTick(0.0f);
        EXPECT_EQ(m_display.visible[6], c.podium);
        EXPECT_EQ(m_display.Calls(), Strings{c.enabled});
    }
    m_core.GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    m_core.GetLearningModuleState()->SetIsRunningForTest(false);
    m_core.GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(MenuFurnitureTest, TimedPromptHidesWhenItsTimeIsUp)
{
    m_display.visible[7] = true;
    m_menus->SetPromptTimer(1.0f);
    m_menus->OnTick(0.5f);
    m_menus->OnTick(0.25f);
    EXPECT_TRUE(m_display.visible[7]);
    m_menus->OnTick(0.25f);
    EXPECT_FALSE(m_display.visible[7]);

    // No limit.
    m_display.visible[7] = true;
    m_menus->SetPromptTimer(-1.0f);
    for (int frame = 0; frame < 5; ++frame)
        m_menus->OnTick(1.0f);
    EXPECT_TRUE(m_display.visible[7]);
}

TEST_F(MenuFurnitureTest, PanelBitsAreSentToTheRoomOnlyWhenTheyChange)
{
    struct Case
    {
        const char* name;
        bool menuOpen;
        std::vector<int> shown;
        std::vector<int> locked;
        bool toolListPrimary;
        int32_t bits;
    };
    const Case cases[] = {
        {"menu open, page and bar", true, {0, 1}, {}, false, 0b11},
        {"menu open, both tool menus and bars", true, {4, 5, 2, 3}, {}, false, (1 << 3) | (1 << 4) | (1 << 8) | (1 << 9)},
        {"closed, tool list open but nothing locked", false, {8}, {}, false, 0},
        {"closed, right menu locked but hidden", false, {}, {4}, false, 256},
        {"closed, left menu locked and shown", false, {5}, {5}, false, (1 << 9) | (1 << 4)},
        {"open, tool list on the primary hand", true, {8}, {}, true, (1 << 10) | (1 << 30)},
    };
    TestSupport::ClientRecording recording(Client());
    recording.Clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_menus->SetIsMenuOpen(c.menuOpen, false);
        m_display.visible.fill(false);
        m_display.locked.fill(false);
        for (int view : c.shown)
            m_display.visible[size_t(view)] = true;
        for (int view : c.locked)
            m_display.locked[size_t(view)] = true;
        m_display.toolListPrimary = c.toolListPrimary;
        m_menus->PublishMenuPanelVisibility();
        EXPECT_EQ(m_menus->GetLastPublishedPanelBits(), c.bits);
        m_menus->PublishMenuPanelVisibility();
        size_t sent = 0;
        for (const TestSupport::RecordedUpdate& record : recording.Take())
            sent += record.id == 267;
        EXPECT_EQ(sent, 1u);
    }
}

TEST_F(MenuFurnitureTest, OfflineTheLastPublishedBitsAreMinusOne)
{
    m_menus->OnTick(0.0f);
    EXPECT_EQ(m_menus->GetLastPublishedPanelBits(), -1);
}

TEST_F(MenuFurnitureTest, FirstPointerOverTheSeekBarOwnsTheHoverAnyPointerSetsItsThickness)
{
    QV::GUIElement* bar = Find(6, "seek_bar");
    ASSERT_NE(bar, nullptr);
    auto inset = [bar]
    {
        for (const QV::GUIConstraint& constraint : bar->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                return constraint.value;
        return -1.0f;
    };
    auto hover = [this](int pointer, bool entered, float value)
    {
        m_menus->OnEvent(QV::BasicEvents::GUIHover{"viewer_podium_seek", pointer, entered, value});
    };
    hover(1, true, 0.25f);
    EXPECT_TRUE(m_menus->IsSeekBarHovered());
    EXPECT_EQ(m_menus->GetSeekHoverPointer(), 1);
    EXPECT_FLOAT_EQ(inset(), 5.0f);

    hover(0, true, 0.75f);  // the second pointer: ignored for the state
    EXPECT_FLOAT_EQ(m_menus->GetSeekHoverValue(), 0.25f);
    hover(0, false, 0.75f);
    EXPECT_TRUE(m_menus->IsSeekBarHovered());
    EXPECT_FLOAT_EQ(inset(), 15.0f);

    hover(1, true, 0.5f);
    EXPECT_FLOAT_EQ(m_menus->GetSeekHoverValue(), 0.5f);
    hover(1, false, 0.5f);
    EXPECT_FALSE(m_menus->IsSeekBarHovered());

    // Other buttons' hovers change nothing.
    m_menus->OnEvent(QV::BasicEvents::GUIHover{"viewer_podium_next", 0, true, 0.0f});
    EXPECT_FALSE(m_menus->IsSeekBarHovered());
    EXPECT_FLOAT_EQ(inset(), 15.0f);
}

TEST_F(MenuFurnitureTest, InARoomTheFrameSharesTheMenuOpenBitWhenItDiffers)
{
    TestSupport::EnterClientState(Client(), MultiplayerClient::Connected);
    Client().SetUserId(4);
    m_menus->SetIsMenuOpen(true, false);
    const size_t from = m_sent->datagrams.size();
    m_menus->OnTick(0.0f);
    Client().Update(0.0f);
    size_t sent = 0;
    for (const TestSupport::RecordedUpdate& record : m_sent->Records(from))
        sent += record.id == 220;
    EXPECT_EQ(sent, 1u);
}
}  // namespace

namespace
{
class MenuDrawingTest : public MenuFurnitureTest
{
protected:
    // The views bound for drawing, in order.
    Strings Binds() const
    {
        Strings binds;
        for (const std::string& call : m_display.Calls())
            if (call.rfind("Bind", 0) == 0 || call == "FadeOut")
                binds.push_back(call);
        return binds;
    }
};

// While the menu is open the page and the furniture of views 1 to 6 are drawn into their views (the fade starts
// with the first such frame); the wrist menu, radial menus, prompt, tool list and podium whenever they show.
TEST_F(MenuDrawingTest, PreRenderDrawsTheVisibleViewsAndFadesInOnOpening)
{
    TestSupport::RecordingGUIRenderer renderer;
    m_display.visible.fill(false);
    for (int view : {1, 2, 6, 7})
        m_display.visible[size_t(view)] = true;

    m_display.ClearCalls();
    m_menus->OnUIPreRender();
    EXPECT_EQ(Binds(), (Strings{"Bind 7", "Bind 6"}));

    m_menus->SetIsMenuOpen(true, false);
    m_display.ClearCalls();
    m_menus->OnUIPreRender();
    EXPECT_EQ(Binds(), (Strings{"FadeOut", "Bind 1", "Bind 2", "Bind 6", "Bind 7", "Bind 6"}));
    m_display.ClearCalls();
    m_menus->OnUIPreRender();
    EXPECT_EQ(Binds(), (Strings{"Bind 1", "Bind 2", "Bind 6", "Bind 7", "Bind 6"}));
    EXPECT_FALSE(renderer.quads.empty());

    // A locked tool menu keeps the furniture drawn with the menu closed.
    m_menus->SetIsMenuOpen(false, false);
    m_display.locked[5] = true;
    m_display.visible[5] = true;
    m_display.ClearCalls();
    m_menus->OnUIPreRender();
    EXPECT_EQ(Binds(), (Strings{"Bind 1", "Bind 2", "Bind 5", "Bind 6", "Bind 7", "Bind 6"}));
}

TEST_F(MenuDrawingTest, UIRenderDrawsThePanelsWithOrWithoutTheMenus)
{
    struct Case
    {
        const char* name;
        bool open, handleMenu;
        Strings calls;
    };
    const Case cases[] = {
        {"open", true, false, {"Draw 1 0"}},
        {"closed with a handle menu", false, true, {"Draw 0 0"}},
        {"closed", false, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_menus->SetIsMenuOpen(c.open, false);
        m_display.handleMenu = c.handleMenu;
        m_display.ClearCalls();
        m_menus->OnUIRender(nullptr);
        EXPECT_EQ(m_display.Calls(), c.calls);
    }
    // Nothing on an empty stack.
    m_menus->Reset();
    m_menus->SetIsMenuOpen(true, false);
    m_display.ClearCalls();
    m_menus->OnUIRender(nullptr);
    m_menus->OnUIPreRender();
    EXPECT_TRUE(m_display.Calls().empty());
}

// Closing the project: recording, the shared project state is cleared and the menus go back to the main menu
// over the root; connected, only the shared state is cleared (the room's answer closes the project).
TEST_F(MenuDrawingTest, CloseProjectClearsTheSharedProjectAndReturnsToTheMainMenu)
{
    struct Case
    {
        const char* name;
        MultiplayerClient::State state;
        std::vector<int> stack;
    };
    const Case cases[] = {
        {"recording", MultiplayerClient::Recording, {0, 1}},
        {"connected", MultiplayerClient::Connected, {0, 7, 3, 6}},
        {"offline", MultiplayerClient::Offline, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::EnterClientState(Client(), c.state);
        m_menus->Reset();
        for (int type : {0, 7, 3, 6})
            m_menus->PushState(type);
        m_display.visible[0] = false;
        World().GetSlots().Set<StateSync::Slot::OpenedProject>("a project");
        m_menus->CloseProject();
        EXPECT_EQ(Stack(), c.stack);
        EXPECT_EQ(m_display.visible[0], c.state != MultiplayerClient::Connected);
        if (c.state == MultiplayerClient::Recording)
        {
            EXPECT_EQ(World().GetOpenedProject(), "\n");
        }
    }
}
}  // namespace
