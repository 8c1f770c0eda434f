// The menu button (and its "demoMode" override) and what the machine publishes: the menu state after every push
// and pop to a narration recording (the type) and, for the presenter of a room, to the room ((slot << 8) | type),
// through a real multiplayer client.

#include <cstring>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "MenuStateTestSupport.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"

namespace
{
using Strings = std::vector<std::string>;

constexpr uint32_t k_areMenusOpenId = 220;
constexpr uint32_t k_narrationMenuStateId = 231;

template <class T>
T PayloadOf(const TestSupport::RecordedUpdate& record)
{
    T value{};
    if (record.bytes.size() >= 4 + sizeof(T))
        std::memcpy(&value, record.bytes.data() + 4, sizeof(T));
    return value;
}

// The values of the records of state `id`, in order.
template <class T>
std::vector<T> ValuesOf(const std::vector<TestSupport::RecordedUpdate>& records, uint32_t id)
{
    std::vector<T> values;
    for (const TestSupport::RecordedUpdate& record : records)
        if (record.id == id)
            values.push_back(PayloadOf<T>(record));
    return values;
}

class MenuButtonTest : public MenuTest::MenuFixture
{
};

// Closing gives the project viewer its keys back: the pages over it leave, and the next opening starts at the
// volume menu again. Without a viewer on the stack the open page stays for the next opening.
TEST_F(MenuButtonTest, ButtonOpensThePageOfTheBaseStateAndClosingReturnsToTheViewer)
{
    struct Case
    {
        const char* name;
        std::vector<int> stack;
        std::vector<int> open;
        std::vector<int> closed;
        std::vector<int> reopened;
    };
    const Case cases[] = {
        {"no project: the main menu", {0}, {0, 1}, {0, 1}, {0, 1}},
        {"a project: the volume menu", {0, 7}, {0, 7, 3}, {0, 7}, {0, 7, 3}},
        {"a page on top: nothing pushed", {0, 6}, {0, 6}, {0, 6}, {0, 6}},
        {"a page over the volume menu", {0, 7, 3, 2}, {0, 7, 3, 2}, {0, 7}, {0, 7, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_menus->Reset();
        m_menus->SetIsMenuOpen(false, false);
        for (int type : c.stack)
            m_menus->PushState(type);
        m_display.visible[8] = true;
        m_display.ClearCalls();

        m_menus->OnMenuButton();
        EXPECT_TRUE(m_menus->IsMenuOpen());
        EXPECT_EQ(Stack(), c.open);
        EXPECT_FALSE(m_display.visible[8]);  // the tool list closes
        EXPECT_EQ(m_display.Calls(), (Strings{"ResetPosition 0 0", "ResetPosition 0 0"}));

        m_menus->OnMenuButton();
        EXPECT_FALSE(m_menus->IsMenuOpen());
        EXPECT_EQ(Stack(), c.closed);
        m_menus->OnMenuButton();
        EXPECT_TRUE(m_menus->IsMenuOpen());
        EXPECT_EQ(Stack(), c.reopened);
    }
}

TEST_F(MenuButtonTest, DisabledButtonChangesNothing)
{
    m_menus->PushState(0);
    m_menus->SetMenuButtonEnabled(false);
    m_display.ClearCalls();
    m_menus->OnMenuButton();
    EXPECT_FALSE(m_menus->IsMenuOpen());
    EXPECT_EQ(Stack(), std::vector<int>{0});
    EXPECT_TRUE(m_display.Calls().empty());
}

// Either Ctrl key, on release, is the menu button; with "demoMode" set the press still works, and the flag is set
// again afterwards (the configuration saved for the lift and for the restore).
TEST_F(MenuButtonTest, CtrlReleaseIsTheMenuButtonAlsoInDemoMode)
{
    InputManager* input = m_core.GetInputManager();
    m_menus->PushState(0);
    input->FireAction(36, 1);  // press: nothing
    EXPECT_FALSE(m_menus->IsMenuOpen());
    input->FireAction(36, 2);
    EXPECT_TRUE(m_menus->IsMenuOpen());
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
    input->FireAction(37, 2);
    EXPECT_FALSE(m_menus->IsMenuOpen());

    // Both keys down at once (as a keyboard tool types the right one, with the left as its modifier) are one
    // press: the button acts on the release of the last, once.
    input->FireAction(36, 1);
    input->FireAction(37, 1);
    input->FireAction(36, 2);
    EXPECT_FALSE(m_menus->IsMenuOpen());
    input->FireAction(37, 2);
    EXPECT_TRUE(m_menus->IsMenuOpen());
    input->FireAction(37, 2);
    EXPECT_FALSE(m_menus->IsMenuOpen());

    ConfigManager::SetBoolVariable("demoMode", true);
    int saves = 0;
    ConfigManager::SetVariableChangedCallback([&saves] { ++saves; });
    input->FireAction(37, 2);
    ConfigManager::SetVariableChangedCallback(nullptr);
    EXPECT_TRUE(m_menus->IsMenuOpen());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_EQ(saves, 2);
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(MenuButtonTest, RecordingGetsTheTypeOfTheTopAfterEveryPushAndPop)
{
    TestSupport::ClientRecording recording(Client());
    m_menus->PushState(0);
    m_menus->OnMenuButton();  // main menu, open
    m_menus->PopState();
    const std::vector<TestSupport::RecordedUpdate> records = recording.Take();
    EXPECT_EQ(ValuesOf<uint16_t>(records, k_narrationMenuStateId), (std::vector<uint16_t>{0, 1, 0}));
    // Recording: the menus-open bits as a user at slot 0 (closed at the root push, then open).
    const std::vector<uint32_t> open = ValuesOf<uint32_t>(records, k_areMenusOpenId);
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open.front(), 0u);
    EXPECT_EQ(open.back(), 1u);
}

TEST_F(MenuButtonTest, InARoomOnlyThePresenterPublishesItsSlotAndType)
{
    struct Case
    {
        const char* name;
        int32_t user;
        int32_t presenter;
        std::vector<uint16_t> sent;
    };
    const Case cases[] = {
        {"presenter at slot 3", 3, 3, {(3 << 8) | 0, (3 << 8) | 1, (3 << 8) | 6}},
        {"another user presents", 3, 5, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_menus->Reset();
        TestSupport::EnterClientState(Client(), MultiplayerClient::Connected);
        Client().SetUserId(c.user);
        World().GetGlobalState().narrationMenuState = uint16_t(c.presenter << 8);
        const size_t from = m_sent->datagrams.size();
        m_menus->PushState(0);
        m_menus->PushState(1);
        m_menus->PushState(6);
        Client().Update(0.0f);
        EXPECT_EQ(ValuesOf<uint16_t>(m_sent->Records(from), k_narrationMenuStateId), c.sent);
    }
}

TEST_F(MenuButtonTest, InARoomTheButtonSharesThisUsersMenuOpenBit)
{
    TestSupport::EnterClientState(Client(), MultiplayerClient::Connected);
    Client().SetUserId(2);
    m_menus->PushState(0);
    const size_t from = m_sent->datagrams.size();
    m_menus->OnMenuButton();
    Client().Update(0.0f);
    EXPECT_EQ(ValuesOf<uint32_t>(m_sent->Records(from), k_areMenusOpenId), std::vector<uint32_t>{1u << 2});
}
}  // namespace
