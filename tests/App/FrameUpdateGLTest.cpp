// The frame's update against the room, the world state and the multiplayer client that Core creates: the
// room's text board, the projects the room names (also while a narration plays or restores), the transforms,
// the hardware type, the view on a new user id, the studio camera followed in demo mode, and the tools a room
// offers.

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Media/Presentations/PresentationManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/DroneCamera.h"
#include "Support/ClientRecording.h"
#include "Support/ScratchFolder.h"
#include "Support/SmallPresentation.h"
#include "Toolchain/Toolchain.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace FrameUpdateGLTestLocal
{

namespace
{

class PlacedProject : public VoxelProject
{
public:
    explicit PlacedProject(const std::string& name)
    {
        SetProjectName(name);
        m_transformation = &m_placement;
    }
    void Update(float) override { ++updates; }
    int updates = 0;

private:
    UserCoordinateFrameTransformation m_placement;
};

class FrameUpdateGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("FrameUpdateGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        ASSERT_TRUE(m_driver.IsWindowEnabled());
        m_app = m_driver.GetApp();
        m_core = m_app->GetCore();
        ASSERT_NE(m_core->GetRoom(), nullptr);
        ASSERT_NE(m_core->GetWorldState(), nullptr);
        ASSERT_NE(m_core->GetMultiplayerClient(), nullptr);
        m_client = m_core->GetMultiplayerClient();
        m_world = m_core->GetWorldState();
    }

    // The client in `state` as the application brings it there; the world state keeps what the test arranged.
    // Connected, the client holds slot 1 as the server's first world state would give it, unless `placed` is
    // false (a join still waiting for a place).
    void SetClientState(MultiplayerClient::State state, uint32_t server = 0x7F000001, bool placed = true)
    {
        TestSupport::EnterClientStateKeepingWorld(*m_client, *m_world, state, server);
        if (state == MultiplayerClient::Connected || state == MultiplayerClient::Paused)
            m_client->SetUserId(placed ? 1 : -1);
    }

    // The lines the room's text board received during one update (the room shows them and starts the next
    // frame empty).
    std::vector<std::string> UpdateLines()
    {
        const size_t before = m_core->GetRoom()->GetTextLines().size();
        m_app->Update(0.016f);
        const std::string added = m_core->GetRoom()->GetShownTextLines().substr(before);
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < added.size())
        {
            // Each line is pushed after a newline; a line may itself be the text "\n"-free mark-up.
            const size_t next = added.find('\n', at + 1);
            lines.push_back(added.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            at = next == std::string::npos ? added.size() : next;
        }
        return lines;
    }

    ExecutionDriver m_driver;
    tsApplication* m_app = nullptr;
    Core* m_core = nullptr;
    MultiplayerClient* m_client = nullptr;
    StateSync::WorldState* m_world = nullptr;
};

const std::vector<std::string> k_welcome = {
    "<b>Welcome to Tessaly!</b>", "<n>",
    "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is the <b>CTRL</b> "
    "button.",
    "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the <b>WASD</b> or "
    "<b>Arrow</b> keys and mouse. "};
const std::vector<std::string> k_demo = {"<b><c#FF3333FF>Demo Mode</c></b>",
                                         "<c#FF4444FF>No annotations will save.</c>",
                                         "<c#FF4444FF>Press the <b>O</b> key on your keyboard to exit demo mode.</c>"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The welcome lines appear only without a project and when not connected; demo mode adds its lines.
TEST_F(FrameUpdateGLTest, TextBoardLinesFollowProjectConnectionAndDemoMode)
{
    const std::vector<std::string> welcomeDemo =
        Join({{k_welcome[0], "<n>"}, k_demo, {k_welcome.begin() + 1, k_welcome.end()}});
    const struct
    {
        bool project;
        MultiplayerClient::State state;
        bool demo;
        std::vector<std::string> lines;
    } cases[] = {
        {false, MultiplayerClient::Offline, false, k_welcome},
        {false, MultiplayerClient::Offline, true, welcomeDemo},
        {false, MultiplayerClient::Recording, false, Join({k_welcome, {"<b>Recording...</b>"}})},
        {false, MultiplayerClient::Connected, false, {"<b>Connected to Tessaly Server:</b>"}},
        {true, MultiplayerClient::Offline, false, {}},
        {true, MultiplayerClient::Offline, true, Join({k_demo, {"<n>"}})},
        {true, MultiplayerClient::Connected, false, {"<b>Connected to Tessaly Server:</b>"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "project " << c.project << " state " << c.state << " demo " << c.demo);
        auto* project = c.project ? new PlacedProject("A") : nullptr;
        m_core->SetProject(project);
        SetClientState(c.state);
        // The room has the project open: a connected client reads the room's state every frame.
        m_world->GetGlobalState().openedProject = c.project ? "A" : "";
        m_world->GetGlobalState().attachedProjectName = c.project ? "\n" : "";
        ConfigManager::SetBoolVariable("demoMode", c.demo);
        EXPECT_EQ(UpdateLines(), c.lines);
        if (project)
        {
            EXPECT_EQ(project->updates, 1);
        }
    }
    // A join without a place yet says so instead.
    SetClientState(MultiplayerClient::Connected, 0x7F000001, false);
    EXPECT_EQ(UpdateLines(), (std::vector<std::string>{"<b>Joining room...</b>"}));
    ConfigManager::SetBoolVariable("demoMode", false);
    m_core->SetProject(nullptr);
    SetClientState(MultiplayerClient::Offline);
}

// Connected, the board lists the occupied slots in slot order: this user from its settings, the others from
// the world state, names cut to 24 characters and made inert for the mark-up.
TEST_F(FrameUpdateGLTest, UserListInSlotOrder)
{
    m_core->SetProject(new PlacedProject("A"));
    m_world->GetGlobalState().openedProject = "A";
    m_world->GetGlobalState().attachedProjectName = "\n";
    SetClientState(MultiplayerClient::Connected);
    m_client->SetUserId(3);
    m_client->SetClientSlots((1u << 0) | (1u << 3) | (1u << 5));
    ConfigManager::SetStringVariable("avatarName", "Me");
    ConfigManager::SetIntVariable("avatarColorARGB", int(0xFF112233u));
    StateSync::UserSlots& users = m_world->GetUserSlots();
    users.userNames[0] = "abcdefghijklmnopqrstuvwxyz0123";
    users.userColors[0] = int(0x80FF0000u);
    users.userNames[3] = "not the local name";
    users.userNames[5] = "<n>Eve";
    users.userColors[5] = 10;
    const std::vector<std::string> expected = {"<b>Connected to Tessaly Server:</b>",
                                               "<b><c#ff000080>abcdefghijklmnopqrstuvwx </c></b>",
                                               "<b><c#112233ff>Me </c></b>",
                                               "<b><c#00000a00>\xE2\x80\xB9n>Eve </c></b>"};
    EXPECT_EQ(UpdateLines(), expected);
    SetClientState(MultiplayerClient::Offline);
    m_core->SetProject(nullptr);
}

// The local server's lines come before the connection's, only while it runs.
TEST_F(FrameUpdateGLTest, TheRunningLocalServerShowsItsNameAndUsersUntilStopped)
{
    MultiplayerServer* server = m_core->GetLocalServer();
    ASSERT_NE(server, nullptr);
    m_core->SetProject(new PlacedProject("A"));
    m_world->GetGlobalState().openedProject = "A";
    m_world->GetGlobalState().attachedProjectName = "\n";
    // The client's room is not the local server: joining that one (it listens on every local address) would
    // add the client to the user list while it runs. An address of the documentation range reaches nobody, and
    // the held clock keeps the client in its room however slowly the frames run.
    TestSupport::HeldClock clock;
    SetClientState(MultiplayerClient::Connected, 0xC0000201u);
    m_client->SetClientSlots(0);
    EXPECT_EQ(UpdateLines(), std::vector<std::string>{"<b>Connected to Tessaly Server:</b>"});
    server->Run("Lab room");
    const std::vector<std::string> running = {"<b>Running server: Lab room</b>", "Users:",
                                              "<b>Connected to Tessaly Server:</b>"};
    EXPECT_EQ(UpdateLines(), running);
    server->Stop();
    EXPECT_EQ(UpdateLines(), std::vector<std::string>{"<b>Connected to Tessaly Server:</b>"});
    SetClientState(MultiplayerClient::Offline);
    m_core->SetProject(nullptr);
}

// A room naming a project the library does not know closes the local one and opens the placeholder, once per
// pending shared update; without a pending update the names are not looked at.
TEST_F(FrameUpdateGLTest, RoomNamingAnUnknownProjectOpensThePlaceholder)
{
    m_core->SetProject(new PlacedProject("Local"));
    StateSync::GlobalState& shared = m_world->GetGlobalState();
    shared.openedProject = "Brain";
    shared.attachedProjectName = "\n";
    m_app->Update(0.016f);
    EXPECT_NE(m_core->GetProject(), nullptr);

    m_world->SetSharedUpdatesPending(true);
    m_app->Update(0.016f);
    EXPECT_EQ(m_core->GetProject(), nullptr);
    EXPECT_FALSE(m_world->GetSharedUpdatesPending());

    // The room dropping to no project closes a project opened since.
    m_core->SetProject(new PlacedProject("Brain"));
    shared.openedProject = "\n";
    m_world->SetSharedUpdatesPending(true);
    m_app->Update(0.016f);
    EXPECT_EQ(m_core->GetProject(), nullptr);
}

// A local change of the transform is sent and wins over a shared one arriving in the same frame; otherwise a
// pending shared transform is applied unless it still holds its unset marker.
TEST_F(FrameUpdateGLTest, ProjectTransformsGoOutOrComeIn)
{
    auto* project = new PlacedProject("A");
    m_core->SetProject(project);
    ITransformation* transformation = project->GetTransformation();
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 remote = glm::translate(glm::mat4(1.0f), glm::vec3(-4.0f, 0.5f, 1.0f));
    glm::mat4 unset(1.0f);
    unset[3][3] = 1.2f;

    // The room has this project open (an empty name would close it).
    m_world->GetGlobalState().openedProject = "A";
    m_world->GetGlobalState().attachedProjectName = "\n";
    transformation->SetTransform(local);
    project->SetIsTransformationDirty(true);
    m_world->GetGlobalState().mainProject.transform = remote;
    m_world->SetSharedUpdatesPending(true);
    TestSupport::SharedChanges shared(*m_client);
    m_app->Update(0.016f);
    ASSERT_EQ(shared.Count(IStateProcessor::ProjectTransformation), 1u);
    for (const TestSupport::RecordedUpdate& record : shared.Records())
        if (record.id == IStateProcessor::ProjectTransformation)
        {
            EXPECT_EQ(std::memcmp(record.bytes.data() + 4, &local, sizeof(local)), 0);
        }
    EXPECT_FALSE(project->GetIsTransformationDirty());
    EXPECT_EQ(m_world->GetGlobalState().mainProject.transform, transformation->GetTransform());

    const struct
    {
        glm::mat4 shared;
        bool pending;
        bool applied;
    } cases[] = {{remote, true, true}, {remote, false, false}, {unset, true, false}};
    for (const auto& c : cases)
    {
        transformation->SetTransform(local);
        const glm::mat4 before = transformation->GetTransform();
        m_world->GetGlobalState().mainProject.transform = c.shared;
        m_world->SetSharedUpdatesPending(c.pending);
        m_app->Update(0.016f);
        const glm::mat4 after = transformation->GetTransform();
        EXPECT_EQ(after == before, !c.applied) << c.pending << c.applied;
        if (c.applied)
        {
            EXPECT_EQ(after, remote);
        }
    }
    EXPECT_EQ(m_core->GetProject(), project);
    m_core->SetProject(nullptr);
    SetClientState(MultiplayerClient::Offline);
}

// While active in a room (here recording, at slot 0), the device's type goes to the room when it differs from
// the shared one, once. The first frame also hands the desktop controllers to the tool chain, whose left hand then
// takes its tools and shares the type with them.
TEST_F(FrameUpdateGLTest, HardwareTypeIsSentWhenItDiffers)
{
    TestSupport::SharedChanges shared(*m_client);
    const auto sentTypes = [&shared]
    {
        std::vector<std::vector<char>> sent;
        for (const TestSupport::RecordedUpdate& record : shared.Records())
            if (record.id == IStateProcessor::HardwareType)
                sent.push_back(record.bytes);
        return sent;
    };
    m_app->Update(0.016f);
    const size_t first = sentTypes().size();
    ASSERT_GE(first, 1u);
    m_app->Update(0.016f);
    EXPECT_EQ(sentTypes().size(), first) << "nothing while the shared type is the device's";

    m_world->GetUserSlots().hardwareType[0] = uint8_t(m_app->GetDisplayDevice()->GetDeviceType() + 1);
    m_app->Update(0.016f);
    m_app->Update(0.016f);
    const std::vector<std::vector<char>> sent = sentTypes();
    ASSERT_EQ(sent.size(), first + 1);
    for (const std::vector<char>& record : sent)
    {
        ASSERT_EQ(record.size(), 9u);
        EXPECT_EQ(int(uint8_t(record[8])), m_app->GetDisplayDevice()->GetDeviceType());
        EXPECT_EQ(int32_t(record[4]), 0) << "the slot";
    }
    EXPECT_EQ(m_world->GetUserSlots().hardwareType[0], m_app->GetDisplayDevice()->GetDeviceType());
    SetClientState(MultiplayerClient::Offline);
}

} // namespace

// The bound project's mesh set: a locally moved set is shared (and the mark cleared); otherwise a received set
// transform is applied while the room's changes are pending, unless it cannot place meshes.
TEST_F(FrameUpdateGLTest, MeshSetTransformsGoOutOrComeIn)
{
    auto* project = new PlacedProject("A");
    m_core->SetProject(project);
    auto meshes = std::make_shared<MeshSet>(m_core, false);
    project->SetMeshSet(meshes);
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 remote = glm::translate(glm::mat4(1.0f), glm::vec3(-4.0f, 0.5f, 1.0f));
    m_world->GetGlobalState().openedProject = "A";
    m_world->GetGlobalState().attachedProjectName = "\n";

    meshes->SetTransform(local);
    meshes->SetTransformDirty(true);
    m_world->GetGlobalState().mainProject.meshTransform = remote;
    m_world->SetSharedUpdatesPending(true);
    TestSupport::SharedChanges shared(*m_client);
    m_app->Update(0.016f);
    EXPECT_EQ(shared.Count(IStateProcessor::MeshTransformation), 1u);
    EXPECT_FALSE(meshes->IsTransformDirty());
    EXPECT_EQ(meshes->GetTransform(), local) << "the local change wins";

    const struct
    {
        glm::mat4 shared;
        bool pending;
        bool applied;
    } cases[] = {{remote, true, true}, {remote, false, false}, {glm::mat4(0.0f), true, false}};
    for (const auto& c : cases)
    {
        meshes->SetTransform(local);
        m_world->GetGlobalState().mainProject.meshTransform = c.shared;
        m_world->SetSharedUpdatesPending(c.pending);
        m_app->Update(0.016f);
        EXPECT_EQ(meshes->GetTransform(), c.applied ? remote : local) << c.pending << c.applied;
    }
    m_core->SetProject(nullptr);
    SetClientState(MultiplayerClient::Offline);
}

// In demo mode the room follows the studio camera its director shares: the viewer's head goes to the camera and
// looks the way it looks (seen from above), once for each new camera matrix. Outside demo mode, and for the
// identity the room starts with, nothing moves.
TEST_F(FrameUpdateGLTest, InDemoModeTheViewerFollowsTheSharedStudioCameraOncePerMatrix)
{
    QV::VRWorldTransform* placement = m_core->GetVRWorldTransform();
    ASSERT_NE(placement, nullptr);
    // The viewer's head unturned looks along +x; the camera stands at (1, 2, 1.5) looking at (-1, 0, 1).
    const glm::mat4 camera = DroneCamera::LookFrame({1.0f, 2.0f, 1.5f}, {-1.0f, 0.0f, 1.0f});
    const glm::mat4 other = DroneCamera::LookFrame({-2.0f, 0.5f, 1.2f}, {0.0f, 3.0f, 1.2f});
    const auto place = [&]
    {
        placement->SetPosition({0.3f, -0.4f, 0.0f});
        placement->SetAngle(0.25f);
        placement->SetRotation(glm::mat4(glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(-1, 0, 0, 0),
                                          glm::vec4(0, 0, 0, 1)));
    };
    // Where the head is in the room and which way it looks there, from above.
    const auto head = [&] { return placement->TransformStoredPoint(); };
    const auto looks = [&]
    {
        const glm::vec4 forward = placement->GetMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        return glm::normalize(glm::vec2(forward));
    };
    const struct
    {
        const char* what;
        bool demo;
        glm::mat4 shared;
        bool follows;
    } cases[] = {
        {"outside demo mode", false, camera, false},
        {"the identity", true, glm::mat4(1.0f), false},
        {"a new matrix", true, camera, true},
        {"the same matrix again", true, camera, false},
        {"another matrix", true, other, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConfigManager::SetBoolVariable("demoMode", c.demo);
        place();
        // A move under way when the camera arrives is stopped where the room puts the viewer.
        placement->AnimateTo({5.0f, 5.0f, 0.0f});
        const glm::vec3 before = placement->GetPosition();
        // As the director's tool shares it: outside a room the client keeps it in the world state.
        m_client->UpdateDroneCameraTransform(c.shared);
        ASSERT_EQ(m_world->Get(StateSync::Global::DroneCameraTransform), c.shared);
        m_app->Update(0.016f);
        m_app->Update(0.016f);
        if (!c.follows)
        {
            EXPECT_EQ(placement->GetAngle(), 0.25f);
            EXPECT_NE(placement->GetPosition(), before) << "the move runs on";
            continue;
        }
        EXPECT_LT(glm::distance(head(), glm::vec3(c.shared[3])), 1e-4f);
        EXPECT_LT(glm::distance(looks(), glm::normalize(glm::vec2(c.shared[2]))), 1e-4f);
    }
    ConfigManager::SetBoolVariable("demoMode", false);
}

// A user id arriving from the room puts the view back at its start, except while a narration is recorded: the
// recording keeps the view it records from.
TEST_F(FrameUpdateGLTest, ANewUserIdResetsTheViewUnlessANarrationIsRecorded)
{
    QV::VRWorldTransform* placement = m_core->GetVRWorldTransform();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_TRUE(placement && narration);
    // Recording into the room's record, as a narration's recording runs the client.
    SetClientState(MultiplayerClient::Recording);
    const struct
    {
        int32_t narrationState;
        int userId;
        bool reset;
    } cases[] = {{NarrationPlayer::Recording, 0, false}, {NarrationPlayer::Idle, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.narrationState);
        const glm::vec3 moved(0.7f, 0.2f, 0.1f);
        placement->SetPosition(moved);
        placement->SetAngle(1.0f);
        narration->SetStateForTest(c.narrationState);
        m_client->SetUserId(c.userId);
        m_app->Update(0.016f);
        narration->SetStateForTest(NarrationPlayer::Idle);
        if (c.reset)
        {
            EXPECT_EQ(placement->GetPosition(), Constants::start_monitor_mode_position);
            EXPECT_EQ(placement->GetAngle(), 0.0f);
        }
        else
        {
            EXPECT_EQ(placement->GetPosition(), moved);
            EXPECT_EQ(placement->GetAngle(), 1.0f);
        }
    }
    SetClientState(MultiplayerClient::Offline);
}

// While a narration restores the state from before its playback, the room's state stays pending from frame to
// frame, so what reaches the world state meanwhile is still applied; once the restore is over a frame takes it
// and clears the mark.
TEST_F(FrameUpdateGLTest, ARestoringNarrationKeepsTheRoomsStatePendingUntilItEnds)
{
    auto* project = new PlacedProject("A");
    m_core->SetProject(project);
    m_world->GetGlobalState().openedProject = "A";
    m_world->GetGlobalState().attachedProjectName = "\n";
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_NE(narration, nullptr);
    ITransformation* transformation = project->GetTransformation();
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.5f));
    const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(-2.0f, 1.0f, 0.5f));

    narration->SetIsRestoringStateForTest(true);
    m_world->GetGlobalState().mainProject.transform = first;
    m_world->SetSharedUpdatesPending(true);
    m_app->Update(0.016f);
    EXPECT_EQ(transformation->GetTransform(), first);
    EXPECT_TRUE(m_world->GetSharedUpdatesPending());
    // The next record of the narration's state, taken by the next frame.
    m_world->GetGlobalState().mainProject.transform = second;
    m_app->Update(0.016f);
    EXPECT_EQ(transformation->GetTransform(), second);
    EXPECT_TRUE(m_world->GetSharedUpdatesPending());

    narration->SetIsRestoringStateForTest(false);
    m_app->Update(0.016f);
    EXPECT_FALSE(m_world->GetSharedUpdatesPending());
    m_core->SetProject(nullptr);
}

// A room that names no project closes the local one unless a narration plays or is paused; a played narration's
// records open its projects also while its video is captured.
TEST_F(FrameUpdateGLTest, APlayedNarrationKeepsItsProjectAndOpensTheRoomsDuringItsCapture)
{
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    ASSERT_TRUE(narration && keyFrames);
    const struct
    {
        const char* what;
        const char* roomName;
        int32_t narrationState;
        bool capturing;
        bool kept;
    } cases[] = {
        {"no name, nothing plays", "", NarrationPlayer::Idle, false, false},
        {"no name, a narration paused", "", NarrationPlayer::Paused, false, true},
        {"an unknown name while a capture runs", "Brain", NarrationPlayer::Idle, true, true},
        {"an unknown name in a captured narration", "Brain", NarrationPlayer::Playing, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* project = new PlacedProject("A");
        m_core->SetProject(project);
        m_world->GetGlobalState().openedProject = c.roomName;
        m_world->GetGlobalState().attachedProjectName = "\n";
        m_world->SetSharedUpdatesPending(true);
        narration->SetStateForTest(c.narrationState);
        keyFrames->SetIsCapturing(c.capturing);
        m_app->Update(0.016f);
        keyFrames->SetIsCapturing(false);
        narration->SetStateForTest(NarrationPlayer::Idle);
        EXPECT_EQ(m_core->GetProject() == project, c.kept);
        m_core->SetProject(nullptr);
    }
}

// The tools that need a room are offered once the client has joined one and withdrawn when it leaves.
TEST_F(FrameUpdateGLTest, JoiningAndLeavingARoomOffersTheRoomsToolsAnew)
{
    auto chain = std::dynamic_pointer_cast<Toolchain>(m_core->GetMenuStateMachine()->GetToolchain());
    ASSERT_NE(chain, nullptr);
    const auto unavailable = [&]
    {
        const std::vector<std::string> names = chain->GetUnavailableToolNames();
        return std::find(names.begin(), names.end(), "Multiplayer") != names.end();
    };
    // The room's first world state would reach the client; the held clock keeps it in the room meanwhile.
    TestSupport::HeldClock clock;
    m_app->Update(0.016f);
    EXPECT_TRUE(unavailable()) << "offline";
    SetClientState(MultiplayerClient::Connected, 0xC0000201u);
    m_app->Update(0.016f);
    EXPECT_FALSE(unavailable()) << "in a room";
    SetClientState(MultiplayerClient::Offline);
    m_app->Update(0.016f);
    EXPECT_TRUE(unavailable()) << "left the room";
}

// While a presentation plays, a project the room names by a content hash of the presentation's projects is the
// library's project of that hash, whatever it is called here: the one open under its own name is kept. Without
// the presentation the hash is a name the library does not know.
TEST_F(FrameUpdateGLTest, APlayingPresentationsProjectHashesNameTheLibrarysProjects)
{
    PresentationManager* presentations = m_core->GetPresentationManager();
    PresentationLibrary* shelf = m_core->GetPresentationLibrary();
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    ASSERT_TRUE(presentations && shelf && library);
    TestSupport::ScratchFolder folder("FrameUpdateHashes");
    PresentationFile lecture = TestSupport::SmallPresentation("Lecture", 600);
    lecture.projects.push_back({"Brain", "c0ffee", ""});
    const boost::filesystem::path path = boost::filesystem::path(folder.Path().string()) / "Lecture.tsp";
    PresentationFileWriter().WriteFileWorkingDir(lecture, path);
    ASSERT_TRUE(shelf->ImportFile(path));
    VolumeLibrary::LibraryEntry local;
    local.name = "Local";
    local.path = (boost::filesystem::path(folder.Path().string()) / "Local" / "Local.tsj").string();
    library->PutEntry(local, "c0ffee", false);
    const struct
    {
        bool playing;
        bool kept;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.playing);
        auto* project = new PlacedProject("Local");
        m_core->SetProject(project);
        if (c.playing)
        {
            ASSERT_TRUE(presentations->PlayPresentation("Lecture"));
            ASSERT_EQ(presentations->GetState(), 1);
        }
        // As the presentation's narration names its project to the room.
        m_world->GetGlobalState().openedProject = "c0ffee";
        m_world->GetGlobalState().attachedProjectName = "\n";
        m_world->SetSharedUpdatesPending(true);
        m_app->Update(0.016f);
        EXPECT_EQ(m_core->GetProject() == project, c.kept);
        if (c.playing)
            presentations->StopPlaying();
        m_core->SetProject(nullptr);
    }
}

} // namespace FrameUpdateGLTestLocal
