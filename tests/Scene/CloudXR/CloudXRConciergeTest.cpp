#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Scene/CloudXR/CloudXRConcierge.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/SHA256.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using OnlineTest::TestServer;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();
const fs::path s_pki = [] {
    const fs::path folder = s_home / "pki";
    fs::create_directories(folder);
    return LoopbackTest::MakePrivateAuthority(folder.string()) ? folder : fs::path();
}();
std::string Pki(const char* name)
{
    return (s_pki / name).string();
}

const CloudXRConcierge::Machine k_machine{"0A:1B:2C:3D:4E:5F", "fp-123", "lab-7"};

// The commands a pull ran, in order, as the application's runner would receive them.
struct RecordedCommands
{
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> runs;

    ICloudXRConcierge::CommandRunner Runner()
    {
        return [this](uint32_t type, const std::string& argument, const std::atomic<bool>&)
        {
            std::lock_guard<std::mutex> lock(mutex);
            runs.emplace_back(type, argument);
        };
    }
    std::vector<std::pair<uint32_t, std::string>> Runs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return runs;
    }
};

class CloudXRConciergeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_pki.empty());
        ConfigManager::SetStringVariable("caBundle", Pki("ca.pem"));
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable("dashboardUrl", m_dashboard.Url("/dash"));
        ConfigManager::SetStringVariable("dashboardClientSecret", "417");
        ConfigManager::SetStringVariable("conciergeUrl", m_conciergeServer.Url("/cc"));
    }
    void TearDown() override
    {
        for (const char* name : {"caBundle", "dashboardUrl", "dashboardClientSecret", "conciergeUrl"})
            ConfigManager::SetStringVariable(name, "");
    }

    TestServer m_dashboard{Pki("good.pem"), Pki("good.key")};
    TestServer m_conciergeServer{Pki("good.pem"), Pki("good.key")};
};
}

// [SECTION] Replies

TEST(ConciergeRepliesTest, PulledCommandsKeepTheirOrderTextAndEscapes)
{
    using Runs = std::vector<std::pair<uint32_t, std::string>>;
    const struct
    {
        const char* body;
        Runs expected;
    } cases[] = {
        // The play command takes the presentation's name; a word alone is its own argument.
        {R"(["-p Heart tour","-t"])", {{5, "Heart tour"}, {7, "-t"}}},
        // Escaped quotes and backslashes, and "\n", reach the command unescaped; an escaped backslash before an n
        // stays a backslash and an n.
        {R"(["-w say \"hi\"\nthen \\n done"])", {{8, "say \"hi\"\nthen \\n done"}}},
        {R"([])", {}},
        // A foreign word skips only its own text.
        {R"(["-l /data/a.tsj","-zz nope","-s 3","-m join"])", {{0, "/data/a.tsj"}, {14, "3"}, {6, "join"}}},
        // An empty first text runs nothing at all.
        {R"(["","-t"])", {}},
        {R"("-t")", {}},
        {R"({"a":"-t"})", {}},
        {"", {}},
        {"[", {}},
    };
    for (const auto& c : cases)
    {
        Runs got;
        for (const auto& command : ConciergeReplies::ParsePulledCommands(c.body))
            got.emplace_back(command.type, command.argument);
        EXPECT_EQ(got, c.expected) << c.body;
    }
    // A reply nested deeper than any reader allows gives nothing, without a crash.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_TRUE(ConciergeReplies::ParsePulledCommands(deep).empty());
}

TEST(ConciergeRepliesTest, EnrolmentAndJoinReplies)
{
    EXPECT_EQ(ConciergeReplies::ParseEnrolledClasses(
                  R"([{"ClassID":"c1","ClassName":"Anatomy, year 1"},{"ClassID":42,"ClassName":"Bio:logy"},{"ClassName":"Late"}])"),
              (std::vector<std::string>{"c1:Anatomy, year 1", "42:Bio:logy", "42:Late"}));
    EXPECT_TRUE(ConciergeReplies::ParseEnrolledClasses(R"({"ClassID":"c1"})").empty());
    EXPECT_TRUE(ConciergeReplies::ParseEnrolledClasses("not json").empty());

    EXPECT_EQ(ConciergeReplies::ParseEnrolledClassesInfo(
                  R"({"success":true,"data":{"teacherNames":"Ada","classNames":"Anatomy"}})"),
              (std::vector<std::string>{"Ada", "Anatomy"}));
    EXPECT_TRUE(ConciergeReplies::ParseEnrolledClassesInfo(
                    R"({"success":true,"data":{"teacherNames":"","classNames":"Anatomy"}})")
                    .empty());
    EXPECT_TRUE(ConciergeReplies::ParseEnrolledClassesInfo(
                    R"({"success":false,"data":{"teacherNames":"Ada","classNames":"Anatomy"}})")
                    .empty());

    std::string name = "unchanged";
    EXPECT_TRUE(ConciergeReplies::ParseJoinReply(R"({"success":true,"message":"Successfully joined Anatomy"})", name));
    EXPECT_EQ(name, "Anatomy");
    EXPECT_TRUE(ConciergeReplies::ParseJoinReply(R"({"success":true,"message":"short"})", name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(ConciergeReplies::ParseJoinReply(R"({"success":"true"})", name));
    EXPECT_FALSE(ConciergeReplies::ParseJoinReply("", name));

    EXPECT_EQ(ConciergeReplies::NarrationStatusText(2), "Paused");
    EXPECT_EQ(ConciergeReplies::NarrationStatusText(7), "");
    EXPECT_EQ(ConciergeReplies::ServerStatusText(0), "Launching");
    EXPECT_EQ(ConciergeReplies::ServerStatusText(9), "Stale");
}

// [SECTION] Against the dashboard

// Joining sends the machine's fields as compact JSON with the client secret; a refused join leaves the machine
// outside every class, even the one it was in.
TEST_F(CloudXRConciergeTest, JoiningAClassAndARefusalThatLeavesIt)
{
    CloudXRConcierge concierge(k_machine);
    m_dashboard.OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    EXPECT_TRUE(concierge.JoinClass("C-77"));
    EXPECT_TRUE(concierge.GetHasJoinedClass());
    EXPECT_EQ(concierge.GetHardwareClassCode(), "C-77");
    EXPECT_EQ(concierge.GetHardwareClassName(), "Anatomy");

    const std::vector<OnlineTest::SeenRequest> seen = m_dashboard.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"address\":\"0A:1B:2C:3D:4E:5F\",\"classID\":\"C-77\",\"name\":\"lab-7\",\"region\":\"us-east-2\"}\n");
    EXPECT_EQ(seen[0].Header("tsj-client-secret"), "417");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");

    m_dashboard.OnJson("/dash/updateHardClassItem/", R"({"success":false,"message":"No such class here, sorry"})");
    EXPECT_FALSE(concierge.JoinClass("C-78"));
    EXPECT_FALSE(concierge.GetHasJoinedClass());
    EXPECT_EQ(concierge.GetHardwareClassCode(), "");

    m_dashboard.OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Biology"})");
    ASSERT_TRUE(concierge.JoinClass("C-79"));
    concierge.LeaveClass();
    EXPECT_EQ(concierge.GetHardwareClassName(), "");
    EXPECT_EQ(m_dashboard.Seen().size(), 3u);
}

TEST_F(CloudXRConciergeTest, EnrolmentListsAskWithTheMachinesFields)
{
    CloudXRConcierge concierge(k_machine);
    m_dashboard.OnJson("/dash/getHardEnrollment/", R"([{"ClassID":"c1","ClassName":"Anatomy"}])");
    m_dashboard.OnJson("/dash/getHardEnrollmentInfo/", R"({"success":true,"data":{"teacherNames":"Ada","classNames":"Anatomy"}})");
    EXPECT_EQ(concierge.GetEnrolledClasses(), std::vector<std::string>{"c1:Anatomy"});
    EXPECT_EQ(concierge.GetEnrolledClassesInfo(), (std::vector<std::string>{"Ada", "Anatomy"}));
    const std::vector<OnlineTest::SeenRequest> seen = m_dashboard.Seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen)
    {
        EXPECT_EQ(request.query, "region=us-east-2&address=0A:1B:2C:3D:4E:5F&name=lab-7") << request.path;
        EXPECT_EQ(request.Header("tsj-client-secret"), "417");
    }
    m_dashboard.On("/dash/getHardEnrollment/", OnlineTest::Answer{500, R"([{"ClassID":"c1","ClassName":"A"}])"});
    EXPECT_TRUE(concierge.GetEnrolledClasses().empty());
}

// A pull before any class was joined and without an identifier sends nothing; one with an identifier runs the
// commands of the reply in order.
TEST_F(CloudXRConciergeTest, PulledCommandsRunInOrderThroughTheApplicationsRunner)
{
    CloudXRConcierge concierge(k_machine);
    RecordedCommands recorded;
    concierge.SetCommandRunner(recorded.Runner());
    m_dashboard.OnJson("/dash/pullCommands/", R"(["-p Heart tour","-x skipped","-t"])");

    concierge.PullCommands("");
    concierge.WaitForPulls();
    EXPECT_TRUE(m_dashboard.Seen().empty());

    concierge.PullCommands("user-9");
    concierge.WaitForPulls();
    ASSERT_EQ(m_dashboard.Seen().size(), 1u);
    EXPECT_EQ(m_dashboard.Seen()[0].query, "identifier=user-9");
    EXPECT_EQ(recorded.Runs(), (std::vector<std::pair<uint32_t, std::string>>{{5, "Heart tour"}, {7, "-t"}}));

    // Once joined, a pull without an identifier asks for the machine's address.
    m_dashboard.OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    ASSERT_TRUE(concierge.JoinClass("C-1"));
    m_dashboard.OnJson("/dash/pullCommands/", "[]");
    concierge.PullCommands("");
    concierge.WaitForPulls();
    ASSERT_EQ(m_dashboard.Seen().size(), 3u);
    EXPECT_EQ(m_dashboard.Seen()[2].query, "identifier=0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(recorded.Runs().size(), 2u);
}

TEST_F(CloudXRConciergeTest, PresentationStatusReportCarriesTheJoinedClassAndTheStatusTexts)
{
    CloudXRConcierge concierge(k_machine);
    m_dashboard.OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    ASSERT_TRUE(concierge.JoinClass("C-5"));
    concierge.SetHardwareClassUser("u1", "Ann");
    m_dashboard.OnJson("/dash/cacheNarrationStatus/", "{}");

    concierge.ReportPresentationStatus("", "", 7, "Tour", 1.5f, 10.0f, "Heart", true);
    concierge.ReportPresentationStatus("id-2", "K-9", 1, "Tour", 0.0f, 2.0f, "", false);
    ASSERT_TRUE(m_dashboard.WaitForAnswers(3));
    EXPECT_EQ(concierge.GetLastPresentationStatus(), 1);

    std::vector<std::string> bodies;
    for (const auto& request : m_dashboard.Seen())
        if (request.path == "/dash/cacheNarrationStatus/")
            bodies.push_back(request.body);
    std::sort(bodies.begin(), bodies.end());
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "{\"classCode\":\"C-5\",\"fingerprint\":\"fp-123\",\"identifier\":\"0A:1B:2C:3D:4E:5F\","
                         "\"machineName\":\"lab-7\",\"narrationDuration\":10.0,\"narrationName\":\"Tour\","
                         "\"narrationPlaybackPosition\":1.5,\"narrationStatus\":\"\",\"projectOpen\":\"Heart\","
                         "\"tsjStatus\":\"Connected\",\"userID\":\"u1\",\"userName\":\"Ann\"}\n");
    EXPECT_EQ(bodies[1], "{\"classCode\":\"K-9\",\"fingerprint\":\"fp-123\",\"identifier\":\"id-2\","
                         "\"machineName\":\"lab-7\",\"narrationDuration\":2.0,\"narrationName\":\"Tour\","
                         "\"narrationPlaybackPosition\":0.0,\"narrationStatus\":\"Playing\",\"projectOpen\":\"\","
                         "\"tsjStatus\":\"Ready\",\"userID\":\"u1\",\"userName\":\"Ann\"}\n");
}

TEST_F(CloudXRConciergeTest, ServerStatusAndFingerprintGoToTheConciergeWithoutTheSecret)
{
    CloudXRConcierge concierge(k_machine);
    concierge.ReportServerStatus(ICloudXRConcierge::k_statusActive);
    concierge.ReportServerStatus(99);
    concierge.ReportFingerprint();
    ASSERT_TRUE(m_conciergeServer.WaitForAnswers(3));
    std::vector<std::string> paths;
    for (const auto& request : m_conciergeServer.Seen())
    {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.HeaderCount("tsj-client-secret"), 0u);
        paths.push_back(request.path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/cc/serverApp/acceptMacAddress/fp-123/",
                                               "/cc/serverApp/acceptServerStatus/Active/",
                                               "/cc/serverApp/acceptServerStatus/Stale/"}));
    EXPECT_TRUE(m_dashboard.Seen().empty());
}

// The dashboard's requests carry the client secret and bring commands: a plain-http dashboard gets none of them.
TEST_F(CloudXRConciergeTest, PlainHttpDashboardIsRefused)
{
    TestServer plain;
    plain.OnJson("/dash/updateHardClassItem/", R"({"success":true,"message":"Successfully joined Anatomy"})");
    plain.OnJson("/dash/pullCommands/", R"(["-t"])");
    ConfigManager::SetStringVariable("dashboardUrl", plain.Url("/dash"));
    TestSupport::LogCapture log;
    CloudXRConcierge concierge(k_machine);
    RecordedCommands recorded;
    concierge.SetCommandRunner(recorded.Runner());
    EXPECT_FALSE(concierge.JoinClass("C-1"));
    concierge.PullCommands("user");
    concierge.ReportPresentationStatus("", "", 1, "", 0, 0, "", false);
    concierge.WaitForPulls();
    EXPECT_TRUE(plain.Seen().empty());
    EXPECT_TRUE(recorded.Runs().empty());
    EXPECT_TRUE(log.Contains("is not https")) << log.Text();
}

// A machine without an id (a minimal root has none) is still known by a fingerprint that stays the same from
// one start to the next, taken from its adapter; only a machine with neither has no fingerprint.
TEST(CloudXRConciergeMachineTest, TheFingerprintComesFromTheFirstIdOrElseTheAdapter)
{
    const fs::path folder = s_home / "machine-ids";
    fs::create_directories(folder);
    const auto put = [&](const char* name, const std::string& text)
    {
        std::ofstream((folder / name).string(), std::ios::binary) << text;
        return (folder / name).string();
    };
    const std::string id = put("machine-id", "4f1c0a8e9b7d4c2a\n");
    const std::string other = put("other-id", "77aa\n");
    const std::string empty = put("empty-id", "");
    const std::string missing = (folder / "missing-id").string();
    const std::string address = "0A:1B:2C:3D:4E:5F";
    const std::string ofId = sha256("tessaly streaming concierge:4f1c0a8e9b7d4c2a").substr(0, 32);
    const std::string ofAdapter = sha256("tessaly streaming concierge adapter:" + address).substr(0, 32);
    struct Case
    {
        const char* what;
        std::vector<std::string> files;
        std::string address;
        std::string fingerprint;
    };
    const Case cases[] = {
        {"the first id file", {id, other}, address, ofId},
        {"past a missing and an empty file", {missing, empty, id}, address, ofId},
        {"the id alone, without an adapter", {id}, "", ofId},
        {"no id file: the adapter", {missing, empty}, address, ofAdapter},
        {"no id and no adapter: none", {missing, empty}, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConciergeMachine::Fingerprint(c.files, c.address), c.fingerprint) << c.what;
    EXPECT_EQ(ofId.size(), 32u);
    EXPECT_NE(ofId, ofAdapter);
}

// Without a fingerprint nothing is sent in its place (an empty one would name no machine), and that is said once.
TEST_F(CloudXRConciergeTest, AMachineWithoutAnIdReportsNoFingerprintAndSaysSoOnce)
{
    CloudXRConcierge concierge({k_machine.address, "", k_machine.name});
    TestSupport::LogCapture log(true);
    concierge.ReportFingerprint();
    concierge.ReportFingerprint();
    // A fingerprint request would have been queued before the status: once the service has nothing left, the
    // server has seen all that was sent.
    concierge.ReportServerStatus(ICloudXRConcierge::k_statusActive);
    ASSERT_TRUE(m_conciergeServer.WaitForAnswers(1));
    while (!WebUtils::Service::GetInstance().Finished())
        std::this_thread::yield();
    ASSERT_EQ(m_conciergeServer.Seen().size(), 1u);
    EXPECT_EQ(m_conciergeServer.Seen()[0].path, "/cc/serverApp/acceptServerStatus/Active/");
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("no machine id") != std::string::npos; }),
              1)
        << log.Text();
}

TEST(CloudXRConciergeMachineTest, KeyResetIsLoggedWithoutTheKeyAndTheMachineIsFound)
{
    CloudXRConcierge concierge;
    // The host's first adapter and its name (a build machine has both), and a digest in place of the machine id.
    EXPECT_EQ(concierge.GetMachine().address.size(), 17u);
    EXPECT_FALSE(concierge.GetMachine().name.empty());
    EXPECT_EQ(concierge.GetMachine().fingerprint.size(), 32u);

    TestSupport::LogCapture log;
    concierge.SetKey("top-secret-key");
    concierge.SetKey("");
    EXPECT_TRUE(log.Contains("reset key")) << log.Text();
    EXPECT_FALSE(log.Contains("top-secret-key")) << log.Text();
    EXPECT_EQ(concierge.GetKey(), "");
}
