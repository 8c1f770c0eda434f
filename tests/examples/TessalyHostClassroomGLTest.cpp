// A window that joins a class of the classroom dashboard (`view --class CODE`), against a dashboard of the test's
// own (https, a private authority): the dashboard takes the code, then hears what the window presents under the
// class's code and hands it the teacher's commands, which run in the window; a code the dashboard refuses ends
// the view with the reason before it shows anything.
//
// The views run on an X server of the test's own.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Support/RemoveAtExit.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using OnlineTest::Answer;
using OnlineTest::TestServer;

namespace
{
std::filesystem::path MakeFolder()
{
    char pattern[] = "/tmp/TessalyHostClassroomGL.XXXXXX";
    if (!::mkdtemp(pattern))
        return std::filesystem::path();
    TestSupport::RemoveAtExit(pattern);
    return std::filesystem::path(pattern);
}

class TessalyHostClassroomGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
        ASSERT_FALSE(m_folder.empty());
        UsePrivateHome(m_folder);
        const std::filesystem::path runtime = m_folder / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The dashboard's command replies are logged at the information level.
        ::setenv("TESSALY_VERBOSE", "1", 1);
        const std::filesystem::path pki = m_folder / "pki";
        std::filesystem::create_directories(pki);
        ASSERT_TRUE(LoopbackTest::MakePrivateAuthority(pki.string())) << "openssl is needed for the test's authority";
        m_dashboard = std::make_unique<TestServer>((pki / "good.pem").string(), (pki / "good.key").string());
        // The user's settings: the shipped defaults with the dashboard's address, secret and authority.
        std::string config = ReadText(std::filesystem::path(TS_SOURCE_DIR) / "data" / "DefaultVarConfig.xml");
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"caBundle", (pki / "ca.pem").string()},
                 {"dashboardUrl", m_dashboard->Url("/dash")},
                 {"dashboardClientSecret", "417"}})
        {
            const std::string from = "<string name=\"" + name + "\" value=\"\" />";
            const size_t at = config.find(from);
            ASSERT_NE(at, std::string::npos) << name;
            config.replace(at, from.size(), "<string name=\"" + name + "\" value=\"" + value + "\" />");
        }
        const std::filesystem::path file = m_folder / "home" / "data" / "Tessaly" / "config.xml";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << config;
    }
    void TearDown() override { ::unsetenv("TESSALY_VERBOSE"); }

    std::vector<OnlineTest::SeenRequest> SeenOn(const std::string& prefix) const
    {
        std::vector<OnlineTest::SeenRequest> found;
        for (const auto& request : m_dashboard->Seen())
            if (request.path.rfind(prefix, 0) == 0)
                found.push_back(request);
        return found;
    }

    std::filesystem::path m_folder = MakeFolder();
    std::unique_ptr<PrivateXServer> m_server;
    std::unique_ptr<TestServer> m_dashboard;
};
} // namespace

TEST_F(TessalyHostClassroomGLTest, AJoinedWindowReportsToTheClassAndRunsTheTeachersCommands)
{
    m_dashboard->OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    m_dashboard->OnJson("/dash/pullCommands/", "[]");
    m_dashboard->OnNext("/dash/pullCommands/", {Answer{200, R"(["-w Hello from the teacher"])"}});
    m_dashboard->OnJson("/dash/cacheNarrationStatus/", "{}");
    ViewRun view(m_folder, "", {"--class", "c1"});

    ASSERT_TRUE(view.WaitFor([&] { return Has(view.Error(), "joined the class Anatomy (c1)"); }, std::chrono::seconds(240)))
        << view.Error();
    const auto joins = SeenOn("/dash/updateHardClassItem/");
    ASSERT_EQ(joins.size(), 1u);
    Json::Value join;
    ASSERT_TRUE(Json::Reader().parse(joins[0].body, join)) << joins[0].body;
    EXPECT_EQ(join["classID"].asString(), "c1");
    EXPECT_EQ(joins[0].Header("tsj-client-secret"), "417");

    // What the window presents reaches the dashboard under the class's code, and the teacher's message runs here.
    ASSERT_TRUE(view.WaitFor([&] { return !SeenOn("/dash/cacheNarrationStatus/").empty(); }, std::chrono::seconds(240)))
        << view.Error();
    Json::Value status;
    ASSERT_TRUE(Json::Reader().parse(SeenOn("/dash/cacheNarrationStatus/")[0].body, status));
    EXPECT_EQ(status["classCode"].asString(), "c1");
    EXPECT_EQ(status["identifier"].asString(), join["address"].asString());
    ASSERT_TRUE(view.WaitFor([&] { return Has(view.Error(), "Dashboard command executed: Message displayed."); },
                             std::chrono::seconds(240)))
        << view.Error();
    const auto pulls = SeenOn("/dash/pullCommands/");
    ASSERT_FALSE(pulls.empty());
    EXPECT_EQ(pulls[0].query, "identifier=" + join["address"].asString());

    ::kill(view.Pid(), SIGTERM);
    EXPECT_EQ(view.Finish(std::chrono::seconds(120)), 0) << view.Error();
}

TEST_F(TessalyHostClassroomGLTest, ARefusedClassCodeEndsTheView)
{
    m_dashboard->OnJson("/dash/updateHardClassItem/", R"({"success":false,"message":"No such class"})");
    ViewRun view(m_folder, "", {"--class", "nope"});
    EXPECT_EQ(view.Finish(std::chrono::seconds(240)), 1) << view.Error();
    EXPECT_TRUE(Has(view.Error(), "the classroom dashboard did not take the class code nope")) << view.Error();
    EXPECT_TRUE(SeenOn("/dash/cacheNarrationStatus/").empty());
}
