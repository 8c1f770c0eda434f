// The classroom from the shell, against a dashboard and a backend of the test's own (https, a private authority):
// the classes the dashboard enrols this machine in, and the sync of the teachers' shared files: a project, a
// presentation and a folder arrive in the libraries as a teacher laid them out, a second sync fetches nothing, the
// teachers' ids go as one escaped path segment, and a backend that gives no list is told as a failure with the
// libraries left as they were. Every case runs tessaly-host with the user's settings file naming the services.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Support/SmallPresentation.h"
#include "Support/RemoveAtExit.h"
#include "examples/HostTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostClassroomTestLocal
{

namespace fs = std::filesystem;
using HostTestSupport::Has;
using HostTestSupport::HostRun;
using OnlineTest::Answer;
using OnlineTest::TestServer;

namespace
{
// The private home of this file's tests, set by each test (the folder's other files set theirs).
const fs::path s_folder = []
{
    char pattern[] = "/tmp/TessalyHostClassroom.XXXXXX";
    if (!::mkdtemp(pattern))
        return fs::path();
    // Every process of this test program makes it (each test runs in one of its own): removed as it ends.
    TestSupport::RemoveAtExit(pattern);
    return fs::path(pattern);
}();
const fs::path s_pki = []
{
    const fs::path pki = s_folder / "pki";
    fs::create_directories(pki);
    return LoopbackTest::MakePrivateAuthority(pki.string()) ? pki : fs::path();
}();

std::string Pki(const char* name)
{
    return (s_pki / name).string();
}

fs::path Home()
{
    return s_folder / "home";
}

fs::path Synced()
{
    return Home() / "state" / "Tessaly" / ClassroomFileSync::k_folderName;
}

HostRun Host(const std::vector<std::string>& arguments)
{
    return HostTestSupport::Host(s_folder, arguments);
}

Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
    return value;
}

std::string ReadBytes(const fs::path& path)
{
    return HostTestSupport::ReadText(path);
}

// The user's settings file (what the engine reads at start): the shipped defaults with these values.
void WriteSettings(const std::map<std::string, std::string>& values)
{
    std::string config = ReadBytes(fs::path(TS_SOURCE_DIR) / "data" / "DefaultVarConfig.xml");
    for (const auto& [name, value] : values)
    {
        const std::string from = "<string name=\"" + name + "\" value=\"\" />";
        const size_t at = config.find(from);
        ASSERT_NE(at, std::string::npos) << name;
        config.replace(at, from.size(), "<string name=\"" + name + "\" value=\"" + value + "\" />");
    }
    const fs::path file = Home() / "data" / "Tessaly" / "config.xml";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << config;
}

std::vector<OnlineTest::SeenRequest> SeenOn(const TestServer& server, const std::string& prefix)
{
    std::vector<OnlineTest::SeenRequest> found;
    for (const auto& request : server.Seen())
        if (request.path.rfind(prefix, 0) == 0)
            found.push_back(request);
    return found;
}

// The backend: the shared files by shared path ("teacher/relative"; a trailing "/" names a folder), their check
// values, addresses it signs for them and the files behind the addresses.
void Serve(TestServer& backend, const std::map<std::string, std::string>& shared)
{
    Json::Value list(Json::objectValue);
    std::map<std::string, std::string> files;
    // A signed address carries the file's path escaped (here its spaces, all the test's names need).
    const auto escaped = [](std::string path)
    {
        for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at))
            path.replace(at, 1, "%20");
        return path;
    };
    for (const auto& [path, bytes] : shared)
    {
        list[path] = path.back() == '/' ? std::string() : ClassroomSync::CheckValue(bytes);
        if (path.back() != '/')
            files[escaped(path.substr(path.find('/') + 1))] = bytes;
    }
    backend.OnJson("/api/getAdminFiles2/", Json::FastWriter().write(list));
    const std::string base = backend.Url("/files/");
    backend.OnRequest("/api/getAdminFileDownloadURLs2/",
                      [base, escaped](const OnlineTest::SeenRequest& request)
                      {
                          Json::Value asked;
                          Json::Reader().parse(request.body, asked);
                          Json::Value addresses(Json::arrayValue);
                          for (const Json::Value& item : asked)
                              addresses.append(base + escaped(item["filePath"].asString()) + "?sig=1");
                          return Answer{200, Json::FastWriter().write(addresses)};
                      });
    backend.OnRequest("/files/",
                      [files](const OnlineTest::SeenRequest& request)
                      {
                          const auto found = files.find(request.path.substr(7));
                          return found == files.end() ? Answer{404, ""}
                                                      : Answer{200, found->second, "application/octet-stream"};
                      });
}

class TessalyHostClassroomTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_pki.empty()) << "openssl is needed for the test's authority";
        HostTestSupport::UsePrivateHome(s_folder);
        WriteSettings({{"caBundle", Pki("ca.pem")},
                       {"dashboardUrl", m_dashboard.Url("/dash")},
                       {"dashboardClientSecret", "417"},
                       {"backendUrl", m_backend.Url("/api")}});
    }

    TestServer m_dashboard{Pki("good.pem"), Pki("good.key")};
    TestServer m_backend{Pki("good.pem"), Pki("good.key")};
};
} // namespace

// The classes as the dashboard lists them for this machine (a name with a comma or a colon whole), with the
// teachers and class names it gives; both requests name the machine and carry the client secret.
TEST_F(TessalyHostClassroomTest, TheClassesTheDashboardEnrolsThisMachineIn)
{
    m_dashboard.OnJson("/dash/getHardEnrollment/",
                       R"([{"ClassID":"c1","ClassName":"Anatomy, year 1"},{"ClassID":"c2","ClassName":"Bio: cells"}])");
    m_dashboard.OnJson("/dash/getHardEnrollmentInfo/",
                       R"({"success":true,"data":{"teacherNames":"Ada Byron","classNames":"Anatomy, year 1"}})");
    const HostRun run = Host({"classroom", "classes"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    const Json::Value answer = Parsed(run.out);
    ASSERT_EQ(answer["classes"].size(), 2u) << run.out;
    EXPECT_EQ(answer["classes"][0]["id"].asString(), "c1");
    EXPECT_EQ(answer["classes"][0]["name"].asString(), "Anatomy, year 1");
    EXPECT_EQ(answer["classes"][1]["name"].asString(), "Bio: cells");
    EXPECT_EQ(answer["teacherNames"].asString(), "Ada Byron");
    EXPECT_EQ(answer["classNames"].asString(), "Anatomy, year 1");
    for (const char* endpoint : {"/dash/getHardEnrollment/", "/dash/getHardEnrollmentInfo/"})
    {
        const auto seen = SeenOn(m_dashboard, endpoint);
        ASSERT_EQ(seen.size(), 1u) << endpoint;
        EXPECT_EQ(seen[0].path, endpoint);
        EXPECT_EQ(seen[0].Header("tsj-client-secret"), "417");
        EXPECT_TRUE(Has(seen[0].query, "region=us-east-2")) << seen[0].query;
        EXPECT_TRUE(Has(seen[0].query, "address=" + answer["address"].asString())) << seen[0].query;
    }

    // Without a dashboard address nothing is sent, and the command says which setting is missing.
    WriteSettings({{"caBundle", Pki("ca.pem")}});
    const HostRun unset = Host({"classroom", "classes"});
    EXPECT_EQ(unset.exitCode, 1);
    EXPECT_TRUE(Has(Parsed(unset.out)["error"].asString(), "dashboardUrl")) << unset.out;
    EXPECT_EQ(m_dashboard.Seen().size(), 2u);
}

// A teacher's project (its volume file and metadata snapshot), a presentation and a folder arrive where the
// teacher put them: the project in the project library in the teacher's folder, the presentation in the
// presentation library's, the folder in both. A second sync finds every copy current and fetches nothing.
TEST_F(TessalyHostClassroomTest, SharedFilesArriveInTheLibrariesAndASecondSyncFetchesNothing)
{
    ASSERT_EQ(Host({"sample", "brain.tif", "16", "32", "32"}).exitCode, 0);
    const HostRun convert = Host({"convert", "brain.tif", "made", "Brain"});
    ASSERT_EQ(convert.exitCode, 0) << convert.error;
    const fs::path made = s_folder / "made" / "Brain";
    const std::string tour = TestSupport::WriteSmallPresentation(s_folder.string(), "Heart tour", 2).string();
    Serve(m_backend, {{"t1/anatomy/", ""},
                      {"t1/anatomy/Brain.tsj", ReadBytes(made / "Brain.tsj")},
                      {"t1/anatomy/Brain.tsm", ReadBytes(made / "Brain.tsm")},
                      {"t2/lessons/Heart tour.tsp", ReadBytes(tour)}});

    const HostRun run = Host({"classroom", "sync", "--teachers", "t1,t2"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    const Json::Value answer = Parsed(run.out);
    EXPECT_EQ(answer["downloaded"].asInt(), 3) << run.out;
    EXPECT_EQ(answer["failed"].asInt(), 0);
    ASSERT_EQ(answer["projects"].size(), 1u) << run.out;
    EXPECT_EQ(answer["projects"][0]["name"].asString(), "Brain");
    EXPECT_EQ(answer["projects"][0]["folder"].asString(), "anatomy");
    EXPECT_EQ(fs::path(answer["projects"][0]["path"].asString()), Synced() / "anatomy" / "Brain.tsj");
    ASSERT_EQ(answer["presentations"].size(), 1u) << run.out;
    EXPECT_EQ(answer["presentations"][0]["name"].asString(), "Heart tour.tsp");
    EXPECT_EQ(answer["presentations"][0]["folder"].asString(), "lessons");
    EXPECT_EQ(ReadBytes(Synced() / "anatomy" / "Brain.tsj"), ReadBytes(made / "Brain.tsj"));
    EXPECT_TRUE(Has(run.error, "Downloading ")) << "the progress is shown: " << run.error;
    const auto lists = SeenOn(m_backend, "/api/getAdminFiles2/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].path, "/api/getAdminFiles2/t1,t2");
    EXPECT_EQ(lists[0].Header("tsj-client-secret"), "417");

    // The project library, as the next start reads it, has the project in the teacher's folder.
    const HostRun library = Host({"library", "list"});
    ASSERT_EQ(library.exitCode, 0) << library.error;
    const Json::Value listed = Parsed(library.out);
    bool found = false;
    for (const Json::Value& entry : listed["entries"])
        found = found || (entry["name"].asString() == "Brain" && entry["displayPath"].asString() == "anatomy");
    EXPECT_TRUE(found) << library.out;

    const HostRun again = Host({"classroom", "sync", "--teachers", "t1,t2"});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.error;
    EXPECT_EQ(Parsed(again.out)["downloaded"].asInt(), 0) << again.out;
    EXPECT_EQ(SeenOn(m_backend, "/files/").size(), 3u) << "the second sync fetched a file";
}

// The teachers' ids are the user's text: escaped, they stay one segment of the list's address; a selection
// that would climb out of it asks for nothing.
TEST_F(TessalyHostClassroomTest, TheTeachersGoAsOneEscapedSegment)
{
    Serve(m_backend, {});
    const struct
    {
        const char* teachers;
        const char* path; // the list's address, or "" for no request
    } cases[] = {
        {"t1,t2", "/api/getAdminFiles2/t1,t2"},
        {"a/b?c#d", "/api/getAdminFiles2/a%2Fb%3Fc%23d"},
        {"Ms Ng", "/api/getAdminFiles2/Ms%20Ng"},
        {"..", ""},
    };
    for (const auto& c : cases)
    {
        const size_t before = SeenOn(m_backend, "/api/getAdminFiles2/").size();
        const HostRun run = Host({"classroom", "sync", "--teachers", c.teachers});
        const auto lists = SeenOn(m_backend, "/api/getAdminFiles2/");
        if (*c.path)
        {
            EXPECT_EQ(run.exitCode, 0) << c.teachers << run.out << run.error;
            ASSERT_EQ(lists.size(), before + 1) << c.teachers;
            EXPECT_EQ(lists.back().path, c.path);
        }
        else
        {
            EXPECT_EQ(run.exitCode, 1) << c.teachers;
            EXPECT_EQ(lists.size(), before) << c.teachers;
        }
    }
}

// A backend that answers the list with an error: the sync fails loudly, nothing is fetched and the libraries
// are as they were.
TEST_F(TessalyHostClassroomTest, NoListFromTheBackendIsAFailure)
{
    m_backend.OnJson("/api/getAdminFiles2/", "{}", 500);
    const HostRun before = Host({"library", "list"});
    const HostRun run = Host({"classroom", "sync", "--teachers", "t1"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.error;
    const Json::Value answer = Parsed(run.out);
    EXPECT_TRUE(Has(answer["error"].asString(), "no list of shared files")) << run.out;
    EXPECT_EQ(answer["downloaded"].asInt(), 0);
    EXPECT_TRUE(Has(run.error, "status 500")) << run.error;
    EXPECT_TRUE(SeenOn(m_backend, "/api/getAdminFileDownloadURLs2/").empty());
    EXPECT_EQ(Host({"library", "list"}).out, before.out);
}

} // namespace TessalyHostClassroomTestLocal
