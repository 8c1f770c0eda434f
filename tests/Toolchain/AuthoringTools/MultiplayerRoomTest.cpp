// Two users in one room on a network of the test's own: a room's server and two applications' tool chains in
// this process, each with its own core, world state and client over real sockets. The teacher's multiplayer
// page makes its user the teacher; the student's page shows who leads, the student's own room-wide changes are
// then refused by the server while the teacher's reach everyone: the teacher seats the room at the table and
// moves the project, and the student sees it so; once the teacher steps down the student's switch works again.

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LoopbackRoom.h"
#include "Support/TestNetwork.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolMenuHandler.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
namespace G = StateSync::Global;

// One user's application as far as the room goes: the tool chain with the multiplayer tool in the right hand,
// the menus, and the client over the network.
struct User
{
    std::unique_ptr<TestSupport::TwoHandToolchain> kit;
    std::unique_ptr<QV::GUIElement> page;

    User()
    {
        kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        Core& core = kit->GetCore();
        CoreTestAccess::ReplaceMultiplayerClient(
            core, new MultiplayerClient(core.GetWorldState(), [](uint16_t port) {
                return std::make_shared<NetworkClientTransport>(port);
            }));
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        kit->AssignControllers();
        page = Page().BuildMenu();
    }
    ~User()
    {
        page.reset();
        kit.reset();
    }
    MultiplayerClient& Client() { return *kit->GetCore().GetMultiplayerClient(); }
    StateSync::WorldState& World() { return *kit->GetCore().GetWorldState(); }
    MultiplayerToolMenuHandler& Page()
    {
        return *kit->GetActiveTool(true)->GetComponent<MultiplayerToolMenuHandler>();
    }
    void Frame()
    {
        Client().Update(1.0f / 90.0f);
        kit->Frame(1.0f / 90.0f);
    }
    void Click(const char* action, bool checked = false)
    {
        QV::BasicEvents::GUIAction click;
        click.action = action;
        click.checked = checked;
        click.adjusting = false;
        Page().OnGUIAction(click);
    }
    bool Shows(const char* element) { return page->GetElement(element)->IsActive(); }
    bool Checked(const char* box) { return dynamic_cast<QV::GUICheckBox*>(page->GetElement(box))->IsChecked(); }
    // The leader marker of the row of user `slot`.
    bool MarksLeader(int32_t slot)
    {
        QV::GUIElement* window = page->GetElement("user_volumes_scrollwindow");
        for (QV::GUIElement* row : window->GetChildren())
            if (row->GetElement("mute_icon_" + std::to_string(slot)))
                return row->GetElement("leader_icon")->IsVisible();
        return false;
    }
};

class MultiplayerRoomTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MultiplayerRoomTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetStringVariable("tool_0_primary", "MultiplayerTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_0_secondary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
    }
};

TEST_F(MultiplayerRoomTest, TheTeachersPageLeadsTheRoomAndTheTeachersChangesSetTheStudentsView)
{
    TS_RUN_IN_TEST_NETWORK();
    TestSupport::LoopbackRoom room("Lecture room");
    User teacher;
    User student;
    const auto frames = [&] {
        teacher.Frame();
        student.Frame();
    };

    // Both find the room and join it.
    for (User* user : {&teacher, &student})
    {
        user->Client().Init();
        user->Client().DiscoverLocalServers();
        ASSERT_TRUE(room.Drive(frames, [&] { return !user->Client().GetLocalServerList().empty(); }, 100));
        user->Client().Connect(user->Client().GetLocalServerList()[0], "");
        ASSERT_TRUE(room.Drive(frames, [&] { return user->Client().GetUserId() > 0; }, 100));
    }
    const int32_t teacherSlot = teacher.Client().GetUserId();
    const int32_t studentSlot = student.Client().GetUserId();
    const uint32_t both = (1u << uint32_t(teacherSlot)) | (1u << uint32_t(studentSlot));
    ASSERT_TRUE(room.Drive(frames, [&] {
        return (teacher.Client().GetClientSlots() & both) == both && (student.Client().GetClientSlots() & both) == both;
    }));
    EXPECT_TRUE(teacher.Shows("set_teacher_button"));
    EXPECT_TRUE(student.Shows("set_teacher_button"));
    EXPECT_TRUE(student.Shows("disconnect_server_button"));

    // The teacher leads, with the main menu open.
    MenuStateMachine& menus = *teacher.kit->GetCore().GetMenuStateMachine();
    menus.PushState(k_menuTypeMain);
    ASSERT_TRUE(menus.GetFrontState());
    const uint16_t leading = uint16_t(teacherSlot * 256 + menus.GetFrontState()->GetType());
    teacher.Click("set_teacher");
    // The lead is the room's: each page shows it once the server's state carrying it has reached that user, the
    // teacher's own page as much as the student's (they arrive in either order).
    ASSERT_TRUE(room.Drive(frames, [&] {
        return student.World().Get(G::NarrationMenuState) == leading &&
               teacher.World().Get(G::NarrationMenuState) == leading;
    }));
    ASSERT_TRUE(room.Drive(frames, [&] { return student.MarksLeader(teacherSlot) && teacher.Shows("reset_teacher_button"); },
                           10));
    EXPECT_FALSE(student.Shows("set_teacher_button")) << "nobody else can take the lead";
    EXPECT_FALSE(student.Shows("reset_teacher_button"));
    EXPECT_TRUE(teacher.Shows("reset_teacher_button"));

    // While the teacher leads, the student's switch changes nobody's view, the teacher's everybody's.
    // The student's own cut-plane offset, which nobody's lead holds back, goes in the same packet as the click:
    // once both users' states show it, the server has handled the click.
    student.Click("enable_mirror_mode", true);
    student.Client().UpdateCutplaneAngleOffset(0.25f);
    EXPECT_FALSE(student.Checked("enable_mirror_mode_checkbox")) << "the box shows the room, not the click";
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, -0.2f, 1.1f));
    teacher.Client().UpdateProjectTransform(moved);
    ASSERT_TRUE(room.Drive(frames, [&] { return student.World().Get(G::ProjectTransformation) == moved; }));
    ASSERT_TRUE(room.Drive(frames, [&] {
        return student.World().Get(G::CutplaneAngleOffset, size_t(studentSlot)) == 0.25f &&
               teacher.World().Get(G::CutplaneAngleOffset, size_t(studentSlot)) == 0.25f;
    }));
    EXPECT_FALSE(student.World().IsMirrorModeEnabled()) << "the student's change was refused";
    EXPECT_FALSE(teacher.World().IsMirrorModeEnabled());

    teacher.Click("enable_mirror_mode", true);
    ASSERT_TRUE(room.Drive(frames, [&] { return student.World().IsMirrorModeEnabled(); }));
    EXPECT_EQ(student.World().Get(G::ChairCount), 10);
    EXPECT_EQ(student.World().Get(G::FurnitureSettingID), 1);
    ASSERT_TRUE(room.Drive(frames, [&] { return teacher.World().IsMirrorModeEnabled(); }));
    frames();
    EXPECT_TRUE(student.Checked("enable_mirror_mode_checkbox"));
    EXPECT_TRUE(teacher.Checked("enable_mirror_mode_checkbox"));

    // The teacher steps down: the student's switch works again.
    teacher.Click("reset_teacher");
    ASSERT_TRUE(room.Drive(frames, [&] { return student.World().Get(G::NarrationMenuState) == 0; }));
    ASSERT_TRUE(room.Drive(frames, [&] { return student.Shows("set_teacher_button"); }, 10));
    student.Click("enable_mirror_mode", false);
    ASSERT_TRUE(room.Drive(frames, [&] { return !teacher.World().IsMirrorModeEnabled(); }));
}
} // namespace
