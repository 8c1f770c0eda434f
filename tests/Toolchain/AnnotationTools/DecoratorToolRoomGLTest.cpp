// An arrow made with the decorator tool in a room appears in another user's window: this user's tool chain
// (its right controller scripted, its client over real sockets) and a `tessaly-host view --join` of another user
// share a room that `tessaly-host room serve` runs, each with its own copy of the project. Two clicks make the
// arrow here; the other window's picture (taken with ffmpeg's X11 grab, written to build/room-windows/) then shows
// it in the arrow's red, where before there was none. On a network of the test's own (the room's ports are fixed).

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Support/ConvertedStack.h"
#include "Support/TestNetwork.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Tool.h"
#include "examples/HostTestSupport.h"
#include "examples/RoomTestSupport.h"

namespace DecoratorToolRoomGLTestLocal
{
using Button = QV::VR::IController::Button;

// The first output line of a shell command.
std::string FirstLine(const std::string& command)
{
    std::string line;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char text[256] = {};
        if (std::fgets(text, sizeof(text), pipe))
            line = text;
        ::pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The shown window of a process, or "".
std::string WindowOf(pid_t pid)
{
    return FirstLine("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | tail -1");
}

// The window's picture as the X server holds it; empty when it cannot be taken.
HostTestSupport::Picture Grab(const std::string& window, const std::filesystem::path& file)
{
    const std::string command = "ffmpeg -loglevel error -y -f x11grab -window_id " + window + " -i \"$DISPLAY\" "
                                "-frames:v 1 '" + file.string() + "' > /dev/null 2>&1";
    HostTestSupport::Picture picture;
    if (std::system(command.c_str()) != 0 || !HostTestSupport::ReadRgbPng(file, picture))
        return HostTestSupport::Picture();
    return picture;
}

// Pixels of the arrow's red (240, 0, 15 as the tool makes it, shaded) in the picture.
int RedPixels(const HostTestSupport::Picture& picture)
{
    int red = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column)
        {
            const unsigned char* p = picture.At(column, row);
            red += p[0] > 120 && p[0] > 3 * p[1] && p[0] > 3 * p[2];
        }
    return red;
}

} // namespace DecoratorToolRoomGLTestLocal

namespace
{
class DecoratorToolRoomGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("DecoratorToolRoomGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        UseHandTools({});
        StartKit();
        Core& core = m_kit->GetCore();
        CoreTestAccess::ReplaceMultiplayerClient(core,
                                                 new MultiplayerClient(core.GetWorldState(), NetworkClientTransport::Factory()));
        m_kit->AssignControllers();
    }
    // The right pointer tip at a room point (the controller unrotated, the tip 0.07 along -z from it).
    void Click(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        m_kit->Frame();
        m_kit->Release(true, Button::Trigger);
        m_kit->Frame();
    }
    // One frame of this user's client, about as long as a frame lasts.
    void ClientFrame()
    {
        m_kit->GetCore().GetMultiplayerClient()->Update(1.0f / 60.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
};
} // namespace

TEST_F(DecoratorToolRoomGLTest, AnArrowMadeInARoomAppearsInAnotherUsersWindow)
{
    TS_RUN_IN_TEST_NETWORK();
    namespace L = DecoratorToolRoomGLTestLocal;
    if (std::system("command -v xdotool > /dev/null 2>&1 && command -v ffmpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool and ffmpeg are needed (scripts/packages.txt)";
    // The same stack for both users, each converted into a project of its own: dark but for one bright voxel,
    // so that nothing of the volume hides an arrow inside it.
    const auto corner = [](int x, int y, int z) { return uint8_t(x == 0 && y == 0 && z == 0 ? 255 : 0); };
    TestSupport::ConvertedStack mine("RoomCells", {32, 32, 8}, corner);
    TestSupport::ConvertedStack theirs("RoomCells", {32, 32, 8}, corner);
    ASSERT_TRUE(mine.Converted() && theirs.Converted()) << mine.Error() << theirs.Error();
    TestSupport::ScratchFolder folder("DecoratorToolRoomGLTest");

    RoomTestSupport::HostProcess serve(folder.Path() / "room", {"room", "serve"},
                                       RoomTestSupport::UserEnvironment(folder.Path() / "room"));
    ASSERT_TRUE(serve.WaitForOut("0 users in the room\n")) << serve.Error();
    auto environment = RoomTestSupport::UserEnvironment(folder.Path() / "other");
    environment["DISPLAY"] = std::getenv("DISPLAY");
    RoomTestSupport::HostProcess view(folder.Path() / "other", {"view", theirs.ProjectFile(), "--join", "127.0.0.1"},
                                      environment);
    std::string window;
    ASSERT_TRUE(view.WaitFor([&] {
        return view.Error().find("viewing ") != std::string::npos && !(window = L::WindowOf(view.Pid())).empty();
    })) << view.Error();
    std::filesystem::create_directories(TS_BINARY_DIR "/room-windows");
    const auto picture = [&](const std::string& name, const std::function<bool(const HostTestSupport::Picture&)>& done) {
        HostTestSupport::Picture shown;
        auto last = std::make_shared<HostTestSupport::Picture>();
        auto same = std::make_shared<int>(0);
        const bool ok = view.WaitFor([&] {
            ClientFrame();
            shown = L::Grab(window, std::filesystem::path(TS_BINARY_DIR "/room-windows") / (name + ".png"));
            *same = shown.width > 0 && shown.rgb == last->rgb ? *same + 1 : 0;
            *last = shown;
            return shown.width > 0 && *same >= 3 && done(shown);
        });
        return ok ? shown : HostTestSupport::Picture();
    };
    const HostTestSupport::Picture before = picture("other-before-arrow", [](const HostTestSupport::Picture&) { return true; });
    ASSERT_GT(before.width, 0);
    ASSERT_LT(L::RedPixels(before), 20) << "red before any arrow";

    // This user joins the room with the project open and the decorator tool in the right hand.
    // Placed in the room as the other window places its copy, so that the arrow has the same size there.
    VoxelProject& project = m_kit->OpenProject(mine.ProjectFile());
    ITransformation* placement = project.GetTransformation();
    placement->ResetPositionInRoom(false);
    MenuToolDisplay menus;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "DecoratorTool", menus));
    MultiplayerClient& client = *m_kit->GetCore().GetMultiplayerClient();
    client.Init();
    ServerInfo room;
    room.address = 0x7F000001u;
    client.Connect(room, "");
    ASSERT_TRUE(serve.WaitFor([&] {
        ClientFrame();
        return client.GetUserId() > 0;
    })) << serve.Out();

    // Two clicks across the middle of the project's box.
    const std::pair<glm::vec3, glm::vec3> box = placement->GetBoundingBox();
    const glm::vec3 size = box.second - box.first;
    Click(placement->TransformPositionToWorldSpace(box.first + glm::vec3(0.2f, 0.5f, 0.5f) * size));
    Click(placement->TransformPositionToWorldSpace(box.first + glm::vec3(0.8f, 0.5f, 0.5f) * size));
    ASSERT_EQ(project.GetDecoratorToolManager()->GetArrowContainer().size(), 1u);

    const HostTestSupport::Picture after = picture("other-with-arrow", [](const HostTestSupport::Picture& p) {
        return L::RedPixels(p) > 100;
    });
    EXPECT_GT(after.width, 0) << "the arrow did not appear in the other user's window";

    client.Disconnect();
    client.Deinit();
    view.Signal(SIGTERM);
    EXPECT_EQ(view.Finish(), 0) << view.Error();
    serve.Signal(SIGINT);
    EXPECT_EQ(serve.Finish(), 0) << serve.Error();
}
