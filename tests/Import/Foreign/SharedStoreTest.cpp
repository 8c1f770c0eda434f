// Two users on one OME-Zarr store at the same time: each is a process of its own with its own XDG folders (so
// its own live metadata folder), both have the store open at once, and both write records, acknowledged in
// ledgers. Whoever closes second merges their records into the snapshot the first one saved; when both changed
// the same record, the second is told and their folder is kept, and no acknowledged record is lost either way.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Platform/MessageBox.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ForeignProjects.h"
#include "Import/Foreign/ForeignOpening.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Support/ChildTest.h"
#include "Support/Ledger.h"

using namespace ProjectIO;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_storeVariable = "TS_SHARED_STORE";
constexpr const char* k_ledgerVariable = "TS_SHARED_LEDGER";
constexpr const char* k_userVariable = "TS_SHARED_USER";
constexpr const char* k_otherVariable = "TS_SHARED_OTHER";
constexpr const char* k_syncVariable = "TS_SHARED_SYNC";
constexpr const char* k_countVariable = "TS_SHARED_COUNT";
constexpr const char* k_sameRecordVariable = "TS_SHARED_SAME_RECORD";

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A small OME-Zarr store (version 2, one level, no compressor) at `store`.
void MakeStore(const fs::path& store)
{
    WriteFile(store / ".zgroup", R"({"zarr_format":2})");
    WriteFile(store / ".zattrs",
              R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
              R"({"name":"x","type":"space"}],"datasets":[{"path":"0","coordinateTransformations":)"
              R"([{"type":"scale","scale":[1.0,1.0,1.0]}]}]}]})");
    WriteFile(store / "0" / ".zarray",
              R"({"zarr_format":2,"shape":[8,8,8],"chunks":[8,8,8],"dtype":"|u1","compressor":null,)"
              R"("fill_value":0,"order":"C","filters":null})");
    std::string voxels(512, '\0');
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = char(i * 7);
    WriteFile(store / "0" / "0.0.0", voxels);
}

bool WaitFor(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The notifications shown while it lives.
class Notifications
{
public:
    Notifications() : m_presenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>())
    {
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    ~Notifications() { Platform::SetMessageBoxPresenter(m_previous); }
    std::string Text() const
    {
        std::string text;
        for (const Platform::MessageBoxRequest& box : m_presenter->GetShown())
            text += box.text;
        return text;
    }

private:
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

std::vector<std::string> MissingIn(const DBAccessor& db, const std::map<std::string, std::string>& records)
{
    return TestSupport::MissingRecords(records, [&db](const std::string& key, std::string& value)
                                       { return (value = db.GetString(key, "\x01")) != "\x01"; });
}

class SharedStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallForeignProjectOpener();
        MakeStore(Store());
        setenv("XDG_DATA_HOME", (m_scratch.Path() / "reader").c_str(), 1);
    }

    fs::path Store() const { return m_scratch.Path() / "cells.zarr"; }
    fs::path Sync() const { return m_scratch.Path() / "sync"; }
    fs::path UserRoot(const std::string& user) const { return m_scratch.Path() / ("user-" + user); }
    std::string Ledger(const std::string& user) const { return (m_scratch.Path() / ("ledger-" + user)).string(); }

    // Both users at once; true when both child tests passed.
    bool RunTwoUsers(int count, bool sameRecord)
    {
        fs::remove_all(Sync());
        fs::create_directories(Sync());
        std::vector<pid_t> children;
        for (const auto& [user, other] : {std::pair<std::string, std::string>{"anna", "ben"}, {"ben", "anna"}})
        {
            std::vector<std::string> variables = TestSupport::UserEnvironment(UserRoot(user));
            variables.push_back(std::string(k_storeVariable) + "=" + Store().string());
            variables.push_back(std::string(k_ledgerVariable) + "=" + Ledger(user));
            variables.push_back(std::string(k_userVariable) + "=" + user);
            variables.push_back(std::string(k_otherVariable) + "=" + other);
            variables.push_back(std::string(k_syncVariable) + "=" + Sync().string());
            variables.push_back(std::string(k_countVariable) + "=" + std::to_string(count));
            variables.push_back(std::string(k_sameRecordVariable) + "=" + (sameRecord ? "1" : "0"));
            children.push_back(TestSupport::SpawnChildTest("SharedStoreChild.WritesAsOneUser", variables));
        }
        bool passed = true;
        for (const pid_t child : children)
            passed = TestSupport::ChildPassed(TestSupport::WaitForChild(child)) && passed;
        return passed;
    }

    // Folders under a user's data folder whose name holds `part`.
    std::vector<fs::path> KeptFolders(const std::string& user) const
    {
        std::vector<fs::path> kept;
        const fs::path data = UserRoot(user) / "data";
        for (fs::recursive_directory_iterator it(data), end; it != end; ++it)
        {
            if (it->path().filename().string().find(".kept-") != std::string::npos)
            {
                kept.push_back(it->path());
                it.disable_recursion_pending();
            }
        }
        return kept;
    }

    ScratchFolder m_scratch;
};
} // namespace

// Runs only as a child of the tests below: one user's session on the shared store.
TEST(SharedStoreChild, WritesAsOneUser)
{
    const char* store = std::getenv(k_storeVariable);
    if (!store)
        GTEST_SKIP() << "runs only as a child of SharedStoreTest";
    InstallForeignProjectOpener();
    const std::string user = std::getenv(k_userVariable);
    const std::string other = std::getenv(k_otherVariable);
    const fs::path sync = std::getenv(k_syncVariable);
    const int count = std::atoi(std::getenv(k_countVariable));
    TestSupport::LedgerWriter ledger(std::getenv(k_ledgerVariable));
    ASSERT_TRUE(ledger.IsOpen());
    Notifications notifications;
    TestSupport::LogLines log;
    {
        Project project = OpenProject(store);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        DBAccessor db = project.GetImpl()->GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        // Both have the store open before either writes or closes.
        WriteFile(sync / (user + ".opened"), "");
        ASSERT_TRUE(WaitFor(sync / (other + ".opened")));
        for (int i = 0; i < count; ++i)
        {
            const std::string key = user + "-" + std::to_string(i);
            const std::string value = key + ":" + std::string(100, char('a' + i % 26));
            if (db.SetString(key, value))
            {
                ASSERT_TRUE(ledger.Acknowledge(key, value));
            }
        }
        if (std::string(std::getenv(k_sameRecordVariable)) == "1" && db.SetString("shared", user))
        {
            ASSERT_TRUE(ledger.Acknowledge("shared", user));
        }
        WriteFile(sync / (user + ".written"), "");
        ASSERT_TRUE(WaitFor(sync / (other + ".written")));
    }
    WriteFile(sync / (user + ".notes"), notifications.Text());
    WriteFile(sync / (user + ".log"), log.Text());
}

TEST_F(SharedStoreTest, TwoUsersAtOnceKeepEveryAcknowledgedRecord)
{
    // Several rounds on the one store: each round's second closer merges into the snapshot of the first, and
    // starts from what the rounds before saved.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(RunTwoUsers(1000, false));
        int merged = 0;
        for (const std::string user : {"anna", "ben"})
        {
            const std::string notes = ReadFile(Sync() / (user + ".notes"));
            EXPECT_EQ(notes.find("not merged"), std::string::npos) << notes;
            EXPECT_EQ(notes.find("Can not create zip file"), std::string::npos) << notes;
            EXPECT_TRUE(KeptFolders(user).empty());
            merged += ReadFile(Sync() / (user + ".log")).find("changed records were merged") != std::string::npos;
        }
        // The second to close merged; the first packed as usual.
        EXPECT_EQ(merged, 1);
        Project project = OpenProject(Store());
        DBAccessor db = project.GetImpl()->GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        for (const std::string user : {"anna", "ben"})
        {
            const auto records = TestSupport::ReadLedger(Ledger(user));
            ASSERT_EQ(records.size(), 1000u);
            const auto missing = MissingIn(db, records);
            EXPECT_TRUE(missing.empty()) << user << ": " << missing.size() << " records lost, the first "
                                         << missing.front();
        }
    }
    // The snapshot's lock file lies in the store's own metadata folder.
    EXPECT_TRUE(fs::exists(Store() / ".Tessaly" / "cells.tsm.lock"));
    EXPECT_FALSE(fs::exists(Store() / ".Tessaly" / "cells.tsm.tmp"));
}

TEST_F(SharedStoreTest, TwoUsersChangingOneRecordAreToldAndLoseNothing)
{
    ASSERT_TRUE(RunTwoUsers(200, true));
    // The one who closed second was told, with the folder that keeps their changes; the other was not.
    std::string second;
    for (const std::string user : {"anna", "ben"})
    {
        const std::string notes = ReadFile(Sync() / (user + ".notes"));
        if (notes.find("not merged") != std::string::npos)
        {
            EXPECT_TRUE(second.empty()) << "both were told";
            second = user;
        }
    }
    ASSERT_FALSE(second.empty()) << "no one was told";
    const std::string first = second == "anna" ? "ben" : "anna";
    const std::vector<fs::path> kept = KeptFolders(second);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(ReadFile(Sync() / (second + ".notes")).find(kept.front().string()), std::string::npos);
    EXPECT_TRUE(KeptFolders(first).empty());

    // The first user's records are in the snapshot, the second user's in the folder kept for them.
    {
        Project project = OpenProject(Store());
        DBAccessor db = project.GetImpl()->GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_TRUE(MissingIn(db, TestSupport::ReadLedger(Ledger(first))).empty());
    }
    DBAccessor keptStore;
    keptStore.SetPath(kept.front());
    ASSERT_TRUE(keptStore.Open());
    const auto missing = MissingIn(keptStore, TestSupport::ReadLedger(Ledger(second)));
    EXPECT_TRUE(missing.empty()) << missing.size() << " records lost, the first " << missing.front();
}
