// The control channel of a running application driven by its command-line client (examples/tessaly-ipc) in a
// process of its own: the token login reaches the backend, the room screen's slide is fetched from the slide
// service, and the commands whose services this engine does not have answer that they are not available.
// A local HTTP server stands in for the backend and the slide service.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Application/AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/tsApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Online/WebUtils/LoopbackServer.h"
#include "Online/UserAuthenticator.h"
#include "QV/Base64.h"
#include "Room/RoomManager.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

extern char** environ;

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
        arguments.insert(arguments.begin(), TS_BINARY_DIR "/examples/tessaly-ipc");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe(ends) != 0)
            return {"<no pipe>"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0)
        {
            ::close(ends[0]);
            return {"<no client>"};
        }
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0)
            m_driver.Update();
        std::string output;
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof(buffer))) > 0;)
            output.append(buffer, size_t(got));
        ::close(ends[0]);
        Lines lines;
        for (size_t start = 0; start < output.size();)
        {
            const size_t end = output.find('\n', start);
            lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? output.size() : end + 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            lines.push_back("<exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ">");
        return lines;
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
    EXPECT_EQ(Client({"login", "stale", "acct"}), Lines{"Authentication has failed."});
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
    EXPECT_EQ(Client({"slide", "7/other.png"}), Lines{"Could not open file."});

    // A reply without end stops at its bound; a service at a plain http address is not asked, as the client secret
    // goes over https only.
    TestSupport::LogLines log;
    m_server.On("/slides/getSlide/", {200, "", "application/json", OnlineTest::Answer::ENDLESS});
    EXPECT_EQ(Client({"slide", "7/endless.png"}), Lines{"Could not open file."});
    EXPECT_TRUE(log.Contains("The slide was not fetched: body larger than 67108864 bytes")) << log.Text();
    OnlineTest::TestServer plain;
    plain.OnJson("/slides/getSlide/", Json::FastWriter().write(reply));
    ConfigManager::SetStringVariable("slideServiceUrl", plain.Url("/slides"));
    EXPECT_EQ(Client({"slide", "7/slide.png"}), Lines{"Could not open file."});
    EXPECT_TRUE(plain.Seen().empty());
    EXPECT_TRUE(log.Contains("The slide was not fetched: not sent: a password or token goes over https only"))
        << log.Text();
}

TEST_F(IpcServicesGLTest, CommandsWithoutTheirServiceSayTheyAreNotAvailable)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string answer;
    };
    const Case cases[] = {
        {{"confetti", "3"}, "Confetti is not available in this version of Tessaly."},
        {{"play", "talk"}, "Presentations are not available in this version of Tessaly."},
        {{"record", "talk"}, "Presentations are not available in this version of Tessaly."},
        {{"join", "CODE"}, "Joining a room by access code is not available in this version of Tessaly yet."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Client(c.arguments), Lines{c.answer}) << c.arguments[0];
    EXPECT_EQ(Client({"join", " "}), Lines{"Disconnecting from multiplayer server."});
}
} // namespace
