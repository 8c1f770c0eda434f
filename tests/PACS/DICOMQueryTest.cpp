// The PACS server list kept in the settings, and the study search against a real DICOM server on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "PACS/DICOMQuery.h"
#include "PACS/PACSNetwork.h"
#include "PACS/PACSTestServer.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

namespace
{
using PACSTest::k_uidRoot;

// [SECTION] The server list

class DICOMServerListTest : public testing::Test
{
protected:
    PACSTest::UserFolders m_user;
};

TEST_F(DICOMServerListTest, SavedServersLoadBackInOrderAndAreStoredAsStyledJSON)
{
    const std::vector<DicomServerInfo> servers = {
        {"Hospital \"main\"", "MAINPACS", "pacs.example.org", "104"},
        {"Research", "RSRCH", "10.0.0.7", "11112"},
        {"", "", "", ""},
    };
    int notified = 0;
    ConfigManager::SetVariableChangedCallback([&notified] { ++notified; });
    DICOMQuery query;
    query.SaveServers(servers);
    ConfigManager::SetVariableChangedCallback(nullptr);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(DICOMQuery::LoadServers(), servers);

    // Written to the settings file, so a new process finds the same list.
    EXPECT_NE(PACSTest::ReadText(m_user.Path() + "/XDG_DATA_HOME/Tessaly/config.xml").find("dicomServerJsonStr"),
              std::string::npos);

    query.SaveServers({servers[1]});
    EXPECT_EQ(ConfigManager::GetStringVariable("dicomServerJsonStr"),
              "[\n   {\n      \"aeTitle\" : \"RSRCH\",\n      \"host\" : \"10.0.0.7\",\n      \"name\" : \"Research\",\n"
              "      \"port\" : \"11112\"\n   }\n]\n");
    query.SaveServers({});
    EXPECT_TRUE(DICOMQuery::LoadServers().empty());
}

TEST_F(DICOMServerListTest, StoredTextsAreReadAsFarAsTheyMakeSense)
{
    const struct
    {
        std::string text;
        std::vector<DicomServerInfo> servers;
    } cases[] = {
        {"", {}},
        {"[" + TestSupport::DeepJsonObjects() + "]", {}},
        {"[]", {}},
        {"not json", {}},
        {"{\"name\": \"an object, not a list\"}", {}},
        // Any member order; other members ignored; a missing or non-text member reads as "".
        {R"([{"port": "4242", "host": "h", "extra": 1, "aeTitle": "A", "name": "N"}, {"name": 5, "host": "x"}])",
         {{"N", "A", "h", "4242"}, {"", "", "x", ""}}},
        // Elements that are no objects are skipped instead of ending the list.
        {R"([3, "text", {"name": "kept"}, null])", {{"kept", "", "", ""}}},
        // Comments are allowed.
        {"[ // the one server\n {\"name\": \"c\"}]", {{"c", "", "", ""}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 80));
        ConfigManager::SetStringVariable("dicomServerJsonStr", c.text);
        std::vector<DicomServerInfo> loaded;
        EXPECT_NO_THROW(loaded = DICOMQuery::LoadServers());
        EXPECT_EQ(loaded, c.servers);
    }
}

// [SECTION] The study search

class DICOMQueryServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!PACSTest::Server::Installed())
            return;
        s_server = std::make_unique<PACSTest::Server>();
        PACSTest::Studies& studies = PACSTest::SharedStudies();
        s_loaded = s_server->Running() && studies.Made() &&
                   s_server->Store({studies.Folder("head"), studies.Folder("knee"), studies.Folder("chest"),
                                    studies.Folder("spine")});
    }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override
    {
        if (!PACSTest::Server::Installed())
            GTEST_SKIP() << "the DICOM server " << PACSTest::k_orthanc << " is not installed (package orthanc)";
        ASSERT_TRUE(s_loaded) << "the test server did not start or take the studies:\n" << s_server->Log();
    }
    static DicomServerInfo Server()
    {
        return {"test", PACSTest::k_serverAETitle, "127.0.0.1", std::to_string(s_server->DicomPort())};
    }
    static std::vector<DicomEntry> Sorted(std::vector<DicomEntry> entries)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const DicomEntry& a, const DicomEntry& b) { return a.studyID < b.studyID; });
        return entries;
    }

    PACSTest::UserFolders m_user;
    static std::unique_ptr<PACSTest::Server> s_server;
    static bool s_loaded;
};
std::unique_ptr<PACSTest::Server> DICOMQueryServerTest::s_server;
bool DICOMQueryServerTest::s_loaded = false;

TEST_F(DICOMQueryServerTest, EmptyKeysReturnEveryStudyWithItsUIDAndAllItsModalities)
{
    DICOMQuery query;
    TestSupport::LogCapture log;
    const std::vector<DicomEntry> studies = Sorted(query.Query(Server(), DicomEntry()));
    EXPECT_EQ(query.GetLastError(), "");
    const std::string root = k_uidRoot;
    const std::vector<DicomEntry> expected = {
        {"Doe^Jane", "P1", "20240102", root + ".1", "Head", "CT\\MR"},
        {"Doe^Jane", "P1", "20240305", root + ".2", "Knee", "CT"},
        {"Roe^Richard", "P2", "20230101", root + ".3", "Chest", "MR"},
        {"Poe^Edgar", "P3", "20220202", root + ".4", "Spine", "CT"},
    };
    EXPECT_EQ(studies, expected);
    // Four studies and the final response.
    EXPECT_NE(log.Text().find("There are 5 studies available"), std::string::npos) << log.Text();
}

TEST_F(DICOMQueryServerTest, KeysAreMatchedByTheServer)
{
    const std::string root = k_uidRoot;
    const struct
    {
        const char* what;
        DicomEntry key;
        std::vector<std::string> uids;
    } cases[] = {
        {"patient ID", {"", "P2", "", "", "", ""}, {root + ".3"}},
        {"name with a wildcard", {"Doe*", "", "", "", "", ""}, {root + ".1", root + ".2"}},
        {"date range", {"", "", "20240101-20241231", "", "", ""}, {root + ".1", root + ".2"}},
        {"single date", {"", "", "20240305", "", "", ""}, {root + ".2"}},
        {"modality", {"", "", "", "", "", "MR"}, {root + ".1", root + ".3"}},
        {"date up to", {"", "", "-20221231", "", "", ""}, {root + ".4"}},
        {"no match", {"", "NOBODY", "", "", "", ""}, {}},
        // Study ID and description are no keys: whatever they hold, every study comes back.
        {"fields that are no keys", {"", "", "", "9.9.9", "nothing like it", ""},
         {root + ".1", root + ".2", root + ".3", root + ".4"}},
    };
    DICOMQuery query;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> uids;
        for (const DicomEntry& entry : Sorted(query.Query(Server(), c.key)))
            uids.push_back(entry.studyID);
        EXPECT_EQ(uids, c.uids);
        EXPECT_EQ(query.GetLastError(), "");
    }
}

TEST_F(DICOMQueryServerTest, ABadPortIsAnErrorTheCallerSeesAndNothingIsSent)
{
    DICOMQuery query;
    for (const char* port : {"", "abc", "x104", "0", "-5", "65536", "99999999999999999999"})
    {
        SCOPED_TRACE(port);
        DicomServerInfo server = Server();
        server.port = port;
        std::vector<DicomEntry> studies;
        EXPECT_NO_THROW(studies = query.Query(server, DicomEntry()));
        EXPECT_TRUE(studies.empty());
        EXPECT_NE(query.GetLastError().find(std::string("\"") + port + "\""), std::string::npos)
            << query.GetLastError();
    }
    // Blanks before the number and text after it are tolerated, as stored lists may hold them.
    DicomServerInfo padded = Server();
    padded.port = " " + padded.port + " (main)";
    EXPECT_EQ(query.Query(padded, DicomEntry()).size(), 4u);
    EXPECT_EQ(query.GetLastError(), "");
}

TEST_F(DICOMQueryServerTest, AnUnreachableOrRefusingServerGivesNoStudiesAndSaysWhy)
{
    DICOMQuery query;
    DicomServerInfo closed = Server();
    const PACSTest::ReservedPort nobodyListens;
    closed.port = std::to_string(nobodyListens.Port());
    EXPECT_TRUE(query.Query(closed, DicomEntry()).empty());
    EXPECT_NE(query.GetLastError().find("Unable to negotiate association"), std::string::npos)
        << query.GetLastError();

    // The test server accepts any called AE title but refuses callers it does not know.
    ConfigManager::SetStringVariable("aeTitle", "STRANGER");
    EXPECT_TRUE(query.Query(Server(), DicomEntry()).empty());
    EXPECT_NE(query.GetLastError(), "");
    ConfigManager::SetStringVariable("aeTitle", PACSTest::k_ownAETitle);
    EXPECT_EQ(query.Query(Server(), DicomEntry()).size(), 4u);
}

TEST(DICOMQuerySilentServerTest, AServerThatStopsAnsweringEndsTheSearchAfterTheTimeOut)
{
    PACSTest::UserFolders user;
    PACSTest::SilentServer silent;
    DICOMQuery query;
    query.SetNetworkTimeout(1);
    // The server holds the association open and never answers: only a time-out ends the search. The echo and the
    // search wait one second each; the defaults (a minute each) would still be waiting when the wait below gives up.
    std::future<std::vector<DicomEntry>> studies = std::async(std::launch::async, [&] {
        return query.Query({"silent", "SILENT", "127.0.0.1", std::to_string(silent.Port())}, DicomEntry());
    });
    ASSERT_EQ(studies.wait_for(std::chrono::seconds(40)), std::future_status::ready)
        << "the search did not end at the time-out it was given";
    EXPECT_TRUE(studies.get().empty());
    EXPECT_NE(query.GetLastError(), "");
}
// A peer that trickles its answer resets every wait for the next byte: only the association's total time limit
// ends the search.
TEST(DICOMQuerySilentServerTest, APeerThatTricklesItsAnswerEndsTheSearchAtTheAssociationsTimeLimit)
{
    PACSTest::UserFolders user;
    ConfigManager::SetIntVariable("pacsAssociationTimeLimit", 1);
    PACSTest::TricklingServer trickling;
    ASSERT_NE(trickling.Port(), 0);
    DICOMQuery query;
    query.SetNetworkTimeout(30);
    EXPECT_TRUE(query.Query({"slow", "SLOW", "127.0.0.1", std::to_string(trickling.Port())}, DicomEntry()).empty());
    EXPECT_NE(query.GetLastError().find("time limit of 1 s (setting pacsAssociationTimeLimit)"), std::string::npos)
        << query.GetLastError();
    ConfigManager::ResetVariable("pacsAssociationTimeLimit");
    EXPECT_EQ(PACSAssociationTimeLimit(), 60) << "the shipped default";
}
} // namespace
