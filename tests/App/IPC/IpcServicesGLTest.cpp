// The control channel of a running application driven by its command-line client (examples/tessaly-ipc) in a
// process of its own: the token login reaches the backend, the room screen's slide is fetched from the slide
// service, a presentation of the library plays, stops and is recorded as a video, the cell finding counts the
// spots of a project made over the channel, and joining by code without a room directory finds the room of the
// local network that has that code. A local HTTP server stands in for the backend and the slide service, a room's
// server in this process (on a network of the test's own) for the room.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <json/json.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/TIFFWriter.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Online/UserAuthenticator.h"
#include "Media/Presentations/PresentationManager.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Scene/Room/RoomManager.h"
#include "Studio/ConfettiManager.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"
#include "Support/SmallPresentation.h"
#include "Support/TestNetwork.h"
#include "IpcTestKit.h"

namespace
{
using Lines = std::vector<std::string>;

class IpcServicesGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("IpcServicesGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        m_core = m_driver.GetApp()->GetCore();
        ASSERT_TRUE(m_core && m_core->HasGraphics());
        // The services speak https with a leaf of a private authority, which the application trusts.
        ConfigManager::SetStringVariable("caBundle", (m_pki.Path() / "ca.pem").string());
    }
    void TearDown() override { ConfigManager::SetStringVariable("caBundle", ""); }

    // Runs the client with `arguments` while this thread runs the frames; its output lines.
    Lines Client(std::vector<std::string> arguments)
    {
        return IpcTest::RunClient(std::move(arguments), [this] { m_driver.Update(); });
    }

    TestSupport::ScratchFolder m_runtime{"IpcServicesGLTestRuntime"};
    ExecutionDriver m_driver;
    Core* m_core = nullptr;
    // A folder holding the private authority and its leaf for 127.0.0.1, made before the server that uses it.
    struct Pki
    {
        Pki() { made = LoopbackTest::MakePrivateAuthority(folder.Path().string()); }
        std::filesystem::path Path() const { return std::filesystem::path(folder.Path().string()); }
        TestSupport::ScratchFolder folder{"IpcServicesGLTestPki"};
        bool made = false;
    } m_pki;
    OnlineTest::TestServer m_server{(m_pki.Path() / "good.pem").string(), (m_pki.Path() / "good.key").string()};
};

TEST_F(IpcServicesGLTest, ATokenLoginReachesTheBackendAndSignsIn)
{
    Json::Value reply;
    reply["user_token"] = "token-2";
    reply["user_token_expiration"] = "2999-01-01T00:00:00Z";
    reply["first_name"] = "Ada";
    reply["user_email"] = "ada@lab.test";
    for (const std::string suffix : {"", "_dydb_s3"})
    {
        reply["aws_key_id" + suffix] = "AKID";
        reply["aws_key_secret" + suffix] = "aws-secret";
        reply["aws_key_expiration" + suffix] = "2999-06-01T00:00:00Z";
        reply["aws_session_token" + suffix] = "aws-session";
        reply["aws_role_id" + suffix] = "arn:role";
    }
    m_server.OnJson("/api/loginWithToken/", Json::FastWriter().write(reply));
    ConfigManager::SetStringVariable("backendUrl", m_server.Url("/api"));

    UserAuthenticator* users = m_core->GetUserAuthenticator();
    ASSERT_FALSE(users->IsLoggedIn());
    EXPECT_EQ(Client({"login", "tok", "acct", "admin-9"}), Lines{"Authentication has succeeded."});
    EXPECT_TRUE(users->IsLoggedIn());
    EXPECT_EQ(users->GetFirstName(), "Ada");
    EXPECT_EQ(users->GetAdminID(), "admin-9");
    ASSERT_EQ(m_server.Seen().size(), 1u);
    EXPECT_EQ(m_server.Seen()[0].path, "/api/loginWithToken/tok/acct/");

    // A token the backend refuses.
    m_server.OnJson("/api/loginWithToken/", "{}");
    EXPECT_EQ(Client({"login", "stale", "acct"}), (Lines{"stderr: Authentication has failed.", "<exit 3>"}));
}

// The slide service answers the picture in Base64 with the name to store it under; the room's screen shows it
// on a 3:2 canvas. A name that tries to leave the slides folder is stored inside it.
TEST_F(IpcServicesGLTest, ASlideIsFetchedStoredAndShownOnTheRoomsScreen)
{
    TestSupport::ScratchFolder folder("IpcServicesGLTestSlide");
    const std::string slide = (folder.Path() / "slide.png").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGBA', (30, 10), "
                           "(0, 0, 200, 255)).save('" + slide + "')\"").c_str()),
              0);
    std::ifstream in(slide, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value reply;
    reply["data"] = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
    reply["fileName"] = "../../escape.png";
    m_server.OnJson("/slides/getSlide/", Json::FastWriter().write(reply));
    ConfigManager::SetStringVariable("slideServiceUrl", m_server.Url("/slides"));
    ConfigManager::SetStringVariable("slideClientSecret", "417");

    EXPECT_EQ(Client({"slide", "7/slide.png"}), Lines{"Set TV slide."});
    ASSERT_EQ(m_server.Seen().size(), 1u);
    EXPECT_EQ(m_server.Seen()[0].method, "GET");
    EXPECT_EQ(m_server.Seen()[0].Header("tsj-client-secret"), "417");
    const boost::filesystem::path stored =
        QV::FileSystem::GetAbsolutePath("TessalySlides", QV::Location::UserPictures) / ".._.._escape.png";
    EXPECT_TRUE(boost::filesystem::exists(stored)) << stored;
    const Raster& shown = m_core->GetRoom()->GetDisplayedRaster();
    ASSERT_EQ(shown.GetSize(), glm::ivec3(30, 20, 1));
    const uint8_t* middle = shown.GetScanLinePtr(10, 0) + 4 * 15;
    EXPECT_EQ(glm::ivec4(middle[0], middle[1], middle[2], middle[3]), glm::ivec4(0, 0, 200, 255));

    // The service does not know the slide.
    m_server.OnJson("/slides/getSlide/", "{\"message\": \"no such slide\"}", 404);
    EXPECT_EQ(Client({"slide", "7/other.png"}), (Lines{"stderr: Could not open file.", "<exit 3>"}));

    // A reply without end stops at its bound; a service at a plain http address is not asked, as the client secret
    // goes over https only. The request's deadline is the longest there is while the endless reply runs, so only
    // the bound can end it (a slow machine takes more than the usual 30 s for 64 MiB over TLS).
    TestSupport::LogLines log;
    m_server.On("/slides/getSlide/", {200, "", "application/json", OnlineTest::Answer::ENDLESS});
    const int deadline = ConfigManager::GetIntVariable("onlineRequestSeconds");
    ConfigManager::SetIntVariable("onlineRequestSeconds", 3600);
    EXPECT_EQ(Client({"slide", "7/endless.png"}), (Lines{"stderr: Could not open file.", "<exit 3>"}));
    ConfigManager::SetIntVariable("onlineRequestSeconds", deadline);
    EXPECT_TRUE(log.Contains("The slide was not fetched: body larger than 67108864 bytes")) << log.Text();
    OnlineTest::TestServer plain;
    plain.OnJson("/slides/getSlide/", Json::FastWriter().write(reply));
    ConfigManager::SetStringVariable("slideServiceUrl", plain.Url("/slides"));
    EXPECT_EQ(Client({"slide", "7/slide.png"}), (Lines{"stderr: Could not open file.", "<exit 3>"}));
    EXPECT_TRUE(plain.Seen().empty());
    EXPECT_TRUE(log.Contains("The slide was not fetched: not sent: a password or token goes over https only"))
        << log.Text();
}

// Shot on the frame thread, one ring of 48 bursts each; a ring lives about five seconds, far longer than the few
// frames the answer takes.
TEST_F(IpcServicesGLTest, ConfettiShootsTheAskedNumberOfRings)
{
    ASSERT_NE(m_core->GetConfettiManager(), nullptr);
    EXPECT_EQ(Client({"confetti", "3"}), Lines{"Shooting confetti."});
    EXPECT_EQ(m_core->GetConfettiManager()->GetBursts().size(), 3u * 48u);
}

TEST_F(IpcServicesGLTest, JoiningByCodeWithoutARoomDirectoryJoinsTheLocalRoomOfThatCode)
{
    TS_RUN_IN_TEST_NETWORK();
    EXPECT_EQ(Client({"join", "lab42"}),
              (Lines{"stderr: Could not find a server with access code: lab42", "<exit 3>"}));
    MultiplayerServer server;
    server.SetAccessCode("lab42");
    server.Run("Lab room");
    EXPECT_EQ(Client({"join", "lab4"}),
              (Lines{"stderr: Could not find a server with access code: lab4", "<exit 3>"}));
    EXPECT_EQ(Client({"join", "lab42"}), Lines{"Connecting to the selected server."});
    // The server admits the client at its first datagram and tells it its slot in the next state it sends.
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    for (int frame = 0; frame < 5000 && client.GetUserId() != 1; ++frame)
        m_driver.Update();
    EXPECT_EQ(client.GetUserId(), 1);
    EXPECT_EQ(client.GetServerInfo().name, "Lab room");
    ASSERT_EQ(server.GetClientInfo().size(), 1u);
    EXPECT_EQ(Client({"join", " "}), Lines{"Disconnecting from multiplayer server."});
    EXPECT_EQ(client.GetState(), MultiplayerClient::Offline);
}

// The library's presentations, imported as a user imports them (one filed in a folder of the library), play
// through the presentation manager and the narration player; a second play stops the first, a single space
// only stops. Recording plays the presentation from an empty room and answers once its video is written.
TEST_F(IpcServicesGLTest, LibraryPresentationsPlayStopAndAreRecordedAsVideos)
{
    TestSupport::ScratchFolder folder("IpcServicesGLTestPresentations");
    PresentationLibrary* library = m_core->GetPresentationLibrary();
    PresentationManager* manager = m_core->GetPresentationManager();
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    ASSERT_TRUE(library && manager && player);
    // Long enough that it still plays when the client has its answer; short enough to record in a few frames.
    ASSERT_TRUE(library->ImportFile(TestSupport::WriteSmallPresentation(folder.Path().string(), "Lecture", 600)));
    ASSERT_TRUE(library->ImportFile(TestSupport::WriteSmallPresentation(folder.Path().string(), "Short", 1)));
    library->CreateFolder("Courses");
    library->ChangeFileLocation("Lecture.tsp", "Courses");

    struct Step
    {
        std::vector<std::string> arguments;
        Lines answer;
        int32_t state;  // the manager's afterwards
        const char* title;  // of the presentation playing, when one plays
    };
    const Step steps[] = {
        {{"play", "Missing"}, {"stderr: No presentation named Missing was found.", "<exit 3>"}, PresentationManager::Stopped, nullptr},
        {{"play", "Lecture"}, {"Started playing presentation Lecture"}, PresentationManager::Playing, "Lecture"},
        {{"play", "Lecture"},
         {"The current presentation is stopped.", "Started playing presentation Lecture"},
         PresentationManager::Playing,
         "Lecture"},
        {{"play", " "}, {"The current presentation is stopped."}, PresentationManager::Stopped, nullptr},
        {{"play", " "}, {}, PresentationManager::Stopped, nullptr},
        {{"record", "Missing"}, {"stderr: No presentation named Missing was found.", "<exit 3>"}, PresentationManager::Stopped, nullptr},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.arguments[0] + " '" + step.arguments[1] + "'");
        EXPECT_EQ(Client(step.arguments), step.answer);
        EXPECT_EQ(manager->GetState(), step.state);
        if (step.title)
        {
            EXPECT_EQ(manager->GetCurrentPresentationTitle(), step.title);
        }
        EXPECT_EQ(player->GetState() == NarrationPlayer::Playing, step.state == PresentationManager::Playing);
    }

    // A small video: 160 x 90, of the frames the shown window draws.
    m_driver.BringForeground();
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
    ConfigManager::SetIntVariable("videoCaptureResolution", 90);
    const boost::filesystem::path video = QV::FileSystem::GetAbsolutePath("Short.mp4", QV::Location::UserVideos);
    boost::filesystem::remove(video);
    EXPECT_EQ(Client({"record", "Short"}), Lines{"Finished recording presentation: Short."});
    EXPECT_EQ(manager->GetState(), PresentationManager::Stopped);
    EXPECT_FALSE(m_core->GetCaptureManager()->GetCaptureReceiver());
    ASSERT_TRUE(boost::filesystem::is_regular_file(video)) << video;
    // The narration's second, at the capture clock's pace however slowly the frames were drawn.
    std::string probe;
    if (FILE* pipe = ::popen(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,duration -of "
                              "csv=p=0 '" + video.string() + "'").c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            probe += buffer;
        ::pclose(pipe);
    }
    int width = 0, height = 0;
    double seconds = 0.0;
    ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%lf", &width, &height, &seconds), 3) << probe;
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 90);
    EXPECT_NEAR(seconds, 1.0, 0.2) << probe;
    ConfigManager::ResetVariable("videoCaptureResolution");
    ConfigManager::ResetVariable("videoCaptureMode");
}

// The commands a teacher left on the classroom dashboard run through the application's own commands, in order,
// each reply logged.
TEST_F(IpcServicesGLTest, DashboardCommandsRunThroughTheApplicationsCommands)
{
    m_server.OnJson("/dash/pullCommands/", R"(["-t 3","-unknown x","-m  "])");
    ConfigManager::SetStringVariable("dashboardUrl", m_server.Url("/dash"));
    TestSupport::LogLines log;
    m_core->GetCloudXRConcierge()->PullCommands("user-1");
    const std::string last = "Dashboard command executed: Disconnecting from multiplayer server.";
    // The commands finish on the frame thread: frames run until the last reply is logged.
    for (int frame = 0; frame < 20000 && !log.Contains(last); ++frame)
        m_driver.Update();
    ConfigManager::SetStringVariable("dashboardUrl", "");
    // "-t 3": three rings of confetti, shot on the frame thread.
    const size_t confetti = log.Find("Dashboard command executed: Shooting confetti.");
    ASSERT_NE(confetti, std::string::npos) << log.Text();
    EXPECT_EQ(m_core->GetConfettiManager()->GetBursts().size(), 3u * 48u);
    EXPECT_GT(log.Find(last), confetti) << log.Text();
    ASSERT_EQ(m_server.Seen().size(), 1u);
    EXPECT_EQ(m_server.Seen()[0].query, "identifier=user-1");
}
} // namespace

namespace
{
// Blobs of a two-channel stack: Gaussian spots of 1.5 voxels, each channel with centres of its own.
struct BlobStack
{
    static constexpr int k_width = 64, k_height = 48, k_depth = 32;
    std::vector<glm::vec3> centres[2];

    BlobStack()
    {
        for (int z : {8, 24})
            for (int y : {8, 24, 40})
                for (int x : {8, 24, 40, 56})
                    centres[0].emplace_back(x, y, z);
        for (int z : {11, 21})
            for (int y : {15, 33})
                for (int x : {16, 32, 48})
                    centres[1].emplace_back(x, y, z);
    }

    // One multi-page TIFF file, the two channels' samples side by side.
    bool Write(const std::string& path) const
    {
        const int rowBytes = (k_width * 2 + 3) / 4 * 4;
        std::vector<uint8_t> voxels(size_t(rowBytes) * k_height * k_depth);
        for (int z = 0; z < k_depth; ++z)
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                    for (int c = 0; c < 2; ++c)
                    {
                        float value = 0.0f;
                        for (const glm::vec3& centre : centres[c])
                        {
                            const float d2 = glm::dot(glm::vec3(x, y, z) - centre, glm::vec3(x, y, z) - centre);
                            value += 250.0f * std::exp(-d2 / (2.0f * 1.5f * 1.5f));
                        }
                        voxels[(size_t(z) * k_height + size_t(y)) * size_t(rowBytes) + size_t(x) * 2 + size_t(c)] =
                            uint8_t(std::min(255.0f, value + 0.5f));
                    }
        return WriteTiffStack(voxels.data(), k_width, k_height, k_depth, 2, 2, 1,
                              std::filesystem::path(path).wstring()) == k_tiffWritten;
    }
};
} // namespace

// A script makes a project of a two-channel stack, opens it and asks for the cells of its second channel: the
// project's automatic counter finds every spot of that channel, none of the first, as the counting candidates
// the counting tool then offers to save; the blocks are selected for the analysis and the mask preview is on.
TEST_F(IpcServicesGLTest, FindCountsTheCellsOfTheChosenChannelOfTheOpenProject)
{
    TestSupport::ScratchFolder folder("IpcServicesGLTestFind");
    const BlobStack blobs;
    const std::string stack = (folder.Path() / "blobs.tif").string();
    ASSERT_TRUE(blobs.Write(stack));
    const Lines created = Client({"create", stack, (folder.Path() / "projects").string(), "blobs", "", ""});
    ASSERT_FALSE(created.empty());
    ASSERT_EQ(created.back(), "Added project \"blobs\" to library.");
    ASSERT_EQ(Client({"open", "blobs"}), Lines{"Opened project blobs."});
    VoxelProject* project = m_core->GetCurrentProject();
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->GetChannelCount(), 2);
    // The counter reads the finest blocks loaded: the frames run until the project has loaded what it shows.
    for (int frame = 0; frame < 2000 && project->IsBusy(); ++frame)
        m_driver.Update();
    ASSERT_FALSE(project->IsBusy());

    EXPECT_EQ(Client({"find", "5", "3"}), (Lines{"stderr: Project does not contain specified channel.", "<exit 3>"}));
    ASSERT_EQ(Client({"find", "5", "2"}), Lines{"tsFind finished."});
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 5.0f);
    EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 1) << "the counting tool shows the channel counted";
    CountingPointManager* points = project->GetCountingPointManager();
    ASSERT_NE(points, nullptr);
    EXPECT_TRUE(points->GetDrawTempPoints()) << "the candidates are shown";
    const std::vector<glm::vec3> found = points->GetTempPoints();
    const ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 dims = file.GetProjectDimensions();
    const auto nearest = [&](const glm::vec3& centre)
    {
        float best = 1e30f;
        for (const glm::vec3& p : found)
            best = std::min(best, glm::distance(p, (centre + 0.5f) * voxel - dims * 0.5f));
        return best;
    };
    EXPECT_EQ(found.size(), blobs.centres[1].size());
    for (const glm::vec3& centre : blobs.centres[1])
        EXPECT_LT(nearest(centre), 1.5f * voxel.x) << centre.x << ", " << centre.y << ", " << centre.z;
    for (const glm::vec3& centre : blobs.centres[0])
        EXPECT_GT(nearest(centre), 4.0f * voxel.x) << "a spot of the first channel counted";
    EXPECT_FALSE(project->GetBlockSelector()->GetSelectedNodeIDs().empty());
    EXPECT_TRUE(project->GetOctree()->GetIsMaskPreviewEnabled());

    // Asked again, the new count replaces the candidates nobody answered.
    ASSERT_EQ(Client({"find", "5", "1"}), Lines{"tsFind finished."});
    EXPECT_EQ(points->GetTempPoints().size(), blobs.centres[0].size());
}
