#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVJson.h"
#include "Support/LogCapture.h"
#include "Support/RecordingPresentationShelf.h"

namespace fs = boost::filesystem;
using OnlineTest::Answer;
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

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path Synced()
{
    return QV::FileSystem::GetAbsolutePath(ClassroomFileSync::k_folderName, QV::Location::ProgramData);
}

// The backend: the file list of the teachers' files (shared path -> bytes, or a folder), download addresses on
// this same server for whatever the sync asks for, and the files' bytes behind them. `served` may differ from
// the listed bytes, to stand for a hostile or broken store.
class Backend
{
public:
    Backend() : m_server(Pki("good.pem"), Pki("good.key")) {}

    void Share(const std::string& sharedPath, const std::string& bytes, const std::string& served = "\x01")
    {
        m_list[sharedPath] = sharedPath.back() == '/' ? std::string("") : ClassroomSync::CheckValue(bytes);
        if (sharedPath.back() != '/')
            m_files[sharedPath.substr(sharedPath.find('/') + 1)] = served == "\x01" ? bytes : served;
    }
    // Listed with the check value of `bytes`, but served as a body without end (or announcing 1 GiB).
    void ShareStreamed(const std::string& sharedPath, const std::string& bytes, Answer::Stream stream)
    {
        Share(sharedPath, bytes);
        m_streams[sharedPath.substr(sharedPath.find('/') + 1)] = stream;
    }
    void Start(int downloadStatus = 200)
    {
        Json::Value list(Json::objectValue);
        for (const auto& [path, value] : m_list)
            list[path] = value;
        m_server.OnJson("/api/getAdminFiles2/", Json::FastWriter().write(list));
        const std::string base = m_server.Url("/files/");
        m_server.OnRequest("/api/getAdminFileDownloadURLs2/",
                           [base](const OnlineTest::SeenRequest& request)
                           {
                               Json::Value asked;
                               QV::ParseJson(request.body, asked);
                               Json::Value addresses(Json::arrayValue);
                               for (const Json::Value& item : asked)
                                   addresses.append(base + item["filePath"].asString() + "?sig=1");
                               return Answer{200, Json::FastWriter().write(addresses)};
                           });
        const auto files = m_files;
        const auto streams = m_streams;
        m_server.OnRequest("/files/",
                           [files, streams, downloadStatus](const OnlineTest::SeenRequest& request)
                           {
                               const auto found = files.find(request.path.substr(7));
                               if (found == files.end())
                                   return Answer{404, ""};
                               const auto stream = streams.find(found->first);
                               return Answer{downloadStatus, found->second, "application/octet-stream",
                                             stream == streams.end() ? Answer::FIXED : stream->second};
                           });
    }
    uint64_t StreamedBytes() const { return m_server.StreamedBytes(); }
    std::vector<OnlineTest::SeenRequest> SeenOn(const std::string& prefix) const
    {
        std::vector<OnlineTest::SeenRequest> found;
        for (const auto& request : m_server.Seen())
            if (request.path.rfind(prefix, 0) == 0)
                found.push_back(request);
        return found;
    }
    std::string Url(const std::string& path) const { return m_server.Url(path); }

private:
    TestServer m_server;
    std::map<std::string, std::string> m_list;
    std::map<std::string, std::string> m_files;
    std::map<std::string, Answer::Stream> m_streams;
};

class ClassroomFileSyncTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_pki.empty());
        ConfigManager::SetStringVariable("caBundle", Pki("ca.pem"));
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable("backendUrl", m_backend.Url("/api"));
        ConfigManager::SetStringVariable("dashboardClientSecret", "417");
        boost::system::error_code error;
        fs::remove_all(Synced(), error);
        m_volumes.ReloadLibrary();
        m_sync.SetTeacherSelection("t1,t2");
    }
    void TearDown() override
    {
        for (const char* name : {"caBundle", "backendUrl", "dashboardClientSecret"})
            ConfigManager::SetStringVariable(name, "");
    }
    void RunSync()
    {
        m_sync.SyncEducationFiles();
        m_sync.Wait();
        EXPECT_EQ(m_sync.GetDownloadPercentage(), 100.0f);
        EXPECT_FALSE(m_sync.IsVerifying());
    }
    std::vector<std::string> AskedFor() const
    {
        std::vector<std::string> asked;
        for (const auto& request : m_backend.SeenOn("/api/getAdminFileDownloadURLs2/"))
        {
            Json::Value list;
            QV::ParseJson(request.body, list);
            for (const Json::Value& item : list)
                asked.push_back(item["teacherId"].asString() + ":" + item["filePath"].asString());
        }
        std::sort(asked.begin(), asked.end());
        return asked;
    }

    Backend m_backend;
    VolumeLibrary m_volumes;
    TestSupport::RecordingPresentationShelf m_shelf;
    ClassroomFileSync m_sync{&m_volumes, &m_shelf};
};
}

// [SECTION] Check values and paths

TEST(ClassroomSyncTextTest, CheckValuesAreTheBase64OfTheBigEndianCrc32)
{
    // The values Python's zlib.crc32 gives, as four big-endian bytes in Base64.
    EXPECT_EQ(ClassroomSync::CheckValue("123456789"), "y/Q5Jg==");
    EXPECT_EQ(ClassroomSync::CheckValue(""), "AAAAAA==");
    // Read in pieces of 1 MiB, the file's value is the whole's.
    const std::string big(3 * (size_t(1) << 20) + 17, 'q');
    const fs::path file = s_home / "big.bin";
    WriteFile(file, big);
    EXPECT_EQ(ClassroomSync::FileCheckValue(file), ClassroomSync::CheckValue(big));
    EXPECT_EQ(ClassroomSync::FileCheckValue(s_home / "absent.bin"), "");
}

TEST(ClassroomSyncTextTest, SharedPathsAreCutAndHostileOnesRefused)
{
    const struct
    {
        const char* shared;
        bool accepted;
        const char* teacher;
        const char* relative;
    } cases[] = {
        {"t1/brain.tsj", true, "t1", "brain.tsj"},
        {"t1/year 1/anatomy/brain.tsj", true, "t1", "year 1/anatomy/brain.tsj"},
        {"t1/anatomy/", true, "t1", "anatomy"},
        {"t1/../../etc/passwd.tsk", false, "", ""},
        {"t1/a/../b.tsk", false, "", ""},
        {"/t1/b.tsk", false, "", ""},
        {"t1//b.tsk", false, "", ""},
        {"t1/a\\..\\b.tsk", false, "", ""},
        {"t1/C:x.tsk", false, "", ""},
        {"onlyone", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases)
    {
        std::string teacher = "x", relative = "x";
        EXPECT_EQ(ClassroomSync::SplitSharedPath(c.shared, teacher, relative), c.accepted) << c.shared;
        EXPECT_EQ(teacher, c.teacher) << c.shared;
        EXPECT_EQ(relative, c.relative) << c.shared;
    }
}

TEST(ClassroomSyncTextTest, ProgressOfAnItemAmongOthers)
{
    EXPECT_FLOAT_EQ(ClassroomFileSync::ItemProgress(2, 50, 4), 37.5f);
    EXPECT_FLOAT_EQ(ClassroomFileSync::ItemProgress(1, 0, 4), 0.0f);
    EXPECT_FLOAT_EQ(ClassroomFileSync::ItemProgress(4, 100, 4), 100.0f);
    EXPECT_FLOAT_EQ(ClassroomFileSync::ItemProgress(1, 50, 0), 0.0f);
}

// [SECTION] A sync against the backend

// A folder, a presentation, a project's mask whose project is not in the library, an unknown file type and a
// path that climbs out: the folder is made everywhere, the presentation reaches the library in the teacher's
// folder, the mask stays in the synced folder, the rest is skipped; every request carries the client secret.
TEST_F(ClassroomFileSyncTest, NewFilesArriveWhereTheTeachersPutThem)
{
    m_backend.Share("t1/anatomy/", "");
    m_backend.Share("t1/anatomy/tour.tsp", "presentation bytes");
    m_backend.Share("t2/heart.tsk", "mask bytes");
    m_backend.Share("t2/notes.docx", "words");
    m_backend.Share("t2/../../escape.tsk", "evil");
    m_backend.Start();
    TestSupport::LogCapture log;
    RunSync();

    EXPECT_EQ(AskedFor(), (std::vector<std::string>{"t1:anatomy/tour.tsp", "t2:heart.tsk"}));
    const auto list = m_backend.SeenOn("/api/getAdminFiles2/");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/api/getAdminFiles2/t1,t2");
    EXPECT_EQ(list[0].Header("tsj-client-secret"), "417");
    const auto addresses = m_backend.SeenOn("/api/getAdminFileDownloadURLs2/");
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].Header("tsj-client-secret"), "417");
    EXPECT_EQ(addresses[0].body.back(), '\n');

    EXPECT_TRUE(fs::is_directory(Synced() / "anatomy"));
    const std::vector<std::string> folders = m_volumes.GetFolders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), "anatomy"), folders.end());
    const std::vector<std::string> calls = m_shelf.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "folder anatomy"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "import tour.tsp"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "move tour.tsp anatomy"), calls.end());
    EXPECT_EQ(m_shelf.Imported().at("tour.tsp"), "presentation bytes");
    EXPECT_FALSE(fs::exists(Synced() / "anatomy" / "tour.tsp"));
    EXPECT_EQ(ReadFile(Synced() / "heart.tsk"), "mask bytes");
    EXPECT_FALSE(fs::exists(Synced().parent_path() / "escape.tsk"));
    EXPECT_TRUE(log.Contains("Unknown file type. Skipping: notes.docx")) << log.Text();
    EXPECT_TRUE(log.Contains("not a plain path")) << log.Text();
    EXPECT_EQ(m_sync.GetDownloadItemizedProgress(), (std::pair<int32_t, int32_t>{2, 2}));
}

// Local copies with the listed check value are not fetched again; a project's entry whose library folder differs
// from the teacher's only moves; a presentation in another folder of the library moves there.
TEST_F(ClassroomFileSyncTest, UnchangedFilesStayAndOnlyTheirPlaceFollowsTheTeacher)
{
    const fs::path project = s_home / "projects" / "brain.tsj";
    WriteFile(project, "volume bytes");
    WriteFile(s_home / "projects" / "brain.tsm", "old metadata");
    VolumeLibrary::LibraryEntry entry;
    entry.name = "brain";
    entry.path = project.string();
    entry.displayPath = "elsewhere";
    m_volumes.PutEntry(entry, "", true);
    const fs::path presentation = s_home / "shelf" / "tour.tsp";
    WriteFile(presentation, "presentation bytes");
    m_shelf.Shelve("tour.tsp", "old", presentation);

    m_backend.Share("t1/neuro/brain.tsj", "volume bytes");
    m_backend.Share("t1/neuro/brain.tsm", "new metadata");
    m_backend.Share("t1/talks/tour.tsp", "presentation bytes");
    m_backend.Start();
    RunSync();

    // Only the changed metadata file is fetched, into the synced folder.
    EXPECT_EQ(AskedFor(), std::vector<std::string>{"t1:neuro/brain.tsm"});
    EXPECT_EQ(ReadFile(Synced() / "neuro" / "brain.tsm"), "new metadata");
    EXPECT_EQ(m_volumes.GetEntry("brain").displayPath, "neuro");
    EXPECT_EQ(m_volumes.GetEntry("brain").path, project.string());
    const std::vector<std::string> calls = m_shelf.Calls();
    EXPECT_EQ(calls, std::vector<std::string>{"move tour.tsp talks"});
}

// The presentation library itself as the shelf, as Core hands it to the sync (the same few calls through).
class LibraryShelf final : public ClassroomSync::PresentationShelf
{
public:
    explicit LibraryShelf(PresentationLibrary& library) : m_library(library) {}
    bool ImportFile(const fs::path& file) override { return m_library.ImportFile(file); }
    void ChangeFileLocation(const std::string& fileName, const std::string& folder) override
    {
        m_library.ChangeFileLocation(fileName, folder);
    }
    QV::FileHandle GetPresentationFileHandle(const std::string& fileName) override
    {
        return m_library.GetPresentationFileHandle(fileName);
    }
    std::string GetPathFromFilename(const std::string& fileName) override
    {
        return m_library.GetPathFromFilename(fileName).string();
    }
    void CreateFolder(const std::string& folder) override { m_library.CreateFolder(folder); }

private:
    PresentationLibrary& m_library;
};

// A teacher's presentation joins the presentation library in the teacher's folder and reads there; the next sync
// finds the library's copy unchanged and fetches nothing.
TEST_F(ClassroomFileSyncTest, APresentationJoinsThePresentationLibraryInTheTeachersFolder)
{
    PresentationLibrary library;
    library.ReloadLibrary();
    LibraryShelf shelf(library);
    m_sync.SetPresentationShelf(&shelf);
    PresentationFile presentation;
    presentation.header.formatVersion = PresentationFileWriter::k_formatVersion;
    presentation.header.title = "tour";
    presentation.tags = {"anatomy"};
    const fs::path made = s_home / "made" / "tour.tsp";
    PresentationFileWriter().WriteFileWorkingDir(presentation, made);
    m_backend.Share("t1/anatomy/", "");
    m_backend.Share("t1/anatomy/tour.tsp", ReadFile(made));
    m_backend.Start();
    RunSync();
    EXPECT_EQ(AskedFor(), std::vector<std::string>{"t1:anatomy/tour.tsp"});
    EXPECT_EQ(library.GetPathFromFilename("tour.tsp"), fs::path("presentation/anatomy/tour.tsp"));
    EXPECT_EQ(library.GetPresentationFile("tour.tsp").tags, std::vector<std::string>{"anatomy"});
    EXPECT_EQ(library.GetFolders(), std::vector<fs::path>{"anatomy"});
    EXPECT_FALSE(fs::exists(Synced() / "anatomy" / "tour.tsp"));
    RunSync();
    EXPECT_EQ(AskedFor(), std::vector<std::string>{"t1:anatomy/tour.tsp"}) << "asked for once, by the first sync";
    m_sync.SetPresentationShelf(&m_shelf);
}

// A download whose bytes do not match the listed check value, or that fails, never replaces the old copy and
// leaves no partial file.
TEST_F(ClassroomFileSyncTest, BadOrFailedDownloadsLeaveTheOldFilesWhole)
{
    WriteFile(Synced() / "heart.tsk", "old mask");
    m_backend.Share("t2/heart.tsk", "new mask", "tampered mask");
    m_backend.Share("t2/lung.tsk", "lung");
    m_backend.Start();
    TestSupport::LogCapture log;
    RunSync();
    EXPECT_EQ(ReadFile(Synced() / "heart.tsk"), "old mask");
    EXPECT_EQ(ReadFile(Synced() / "lung.tsk"), "lung");
    EXPECT_TRUE(log.Contains("does not match its check value")) << log.Text();
    for (const auto& item : fs::recursive_directory_iterator(Synced()))
        EXPECT_NE(item.path().extension(), ".download") << item.path();
}

// A download larger than classroomMaxDownloadMiB is refused: one announcing more before its body, one without a
// length (sent without end) where it passes the cap. The old file stays whole, nothing partial is left, and the
// store sent little more than the cap; a file within the cap still arrives.
TEST_F(ClassroomFileSyncTest, ADownloadPastTheSizeCapIsRefusedAndTheOldFileKept)
{
    ConfigManager::SetIntVariable("classroomMaxDownloadMiB", 2);
    WriteFile(Synced() / "big.tsk", "old big mask");
    WriteFile(Synced() / "endless.tsk", "old endless mask");
    WriteFile(Synced() / "announced.tsk", "old announced mask");
    m_backend.Share("t1/big.tsk", std::string(size_t(3) << 20, 'b'));
    m_backend.ShareStreamed("t1/endless.tsk", "whatever", Answer::ENDLESS);
    m_backend.ShareStreamed("t1/announced.tsk", "whatever", Answer::ANNOUNCED);
    const std::string within(size_t(1) << 20, 'w');
    m_backend.Share("t1/within.tsk", within);
    m_backend.Start();
    TestSupport::LogCapture log;
    RunSync();
    ConfigManager::SetIntVariable("classroomMaxDownloadMiB", 16384);
    EXPECT_EQ(ReadFile(Synced() / "big.tsk"), "old big mask");
    EXPECT_EQ(ReadFile(Synced() / "endless.tsk"), "old endless mask");
    EXPECT_EQ(ReadFile(Synced() / "announced.tsk"), "old announced mask");
    EXPECT_TRUE(ReadFile(Synced() / "within.tsk") == within);
    EXPECT_EQ(log.Count("(body larger than 2097152 bytes); the old file is kept"), 3u) << log.Text();
    for (const auto& item : fs::recursive_directory_iterator(Synced()))
        EXPECT_NE(item.path().extension(), ".download") << item.path();
    // The endless and the announced body each sent at most the cap and what the sockets hold.
    EXPECT_LT(m_backend.StreamedBytes(), 2 * ((uint64_t(2) << 20) + LoopbackTest::SocketSlackBytes()));
}

// An expired address (403) starts the sync again from the list, a bounded number of times against a store that
// refuses every download; nothing is left behind.
TEST_F(ClassroomFileSyncTest, ExpiredAddressesStartTheSyncAgain)
{
    m_backend.Share("t1/heart.tsk", "mask");
    m_backend.Start(403);
    TestSupport::LogCapture log;
    RunSync();
    EXPECT_EQ(m_backend.SeenOn("/api/getAdminFiles2/").size(), 6u);
    EXPECT_EQ(log.Count("Presigned URL expired, running sync again"), 6u);
    EXPECT_FALSE(fs::exists(Synced() / "heart.tsk"));
    EXPECT_FALSE(fs::exists(Synced() / "heart.tsk.download"));
}

TEST_F(ClassroomFileSyncTest, NothingToFetchOrNoBackendEndsAtOnce)
{
    m_backend.Start();
    RunSync();
    EXPECT_TRUE(m_backend.SeenOn("/api/getAdminFileDownloadURLs2/").empty());

    // The backend must be https: its requests carry the client secret.
    TestServer plain;
    ConfigManager::SetStringVariable("backendUrl", plain.Url("/api"));
    TestSupport::LogCapture log;
    RunSync();
    EXPECT_TRUE(plain.Seen().empty());
    EXPECT_TRUE(log.Contains("is not https")) << log.Text();
}
