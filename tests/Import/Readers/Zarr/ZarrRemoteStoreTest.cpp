#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>
#include <xxhash.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Import/Readers/Zarr/ZarrCache.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Import/Readers/Zarr/ZarrRemoteStore.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/DeepJson.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ZarrRemoteStoreTestLocal
{

namespace fs = boost::filesystem;
using LoopbackTest::LoopbackServer;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();

// One level "0" of 4x4x4 uint8 in 2x2x2 raw chunks (8 bytes each); fill value 7.
const char* const k_group =
    R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
    R"({"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})";
const char* const k_array = R"({"zarr_format":2,"shape":[4,4,4],"chunks":[2,2,2],"dtype":"|u1",)"
                            R"("compressor":null,"fill_value":7,"filters":null,"order":"C"})";

std::string ChunkKey(int z, int y, int x)
{
    return "0/" + std::to_string(z) + "." + std::to_string(y) + "." + std::to_string(x);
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

// A fresh folder below the scratch home.
fs::path Folder(const std::string& name)
{
    static int s_counter = 0;
    const fs::path folder = s_home / (name + std::to_string(++s_counter));
    fs::create_directories(folder);
    return folder;
}

fs::path MakeStore(const fs::path& root)
{
    WriteFile(root / ".zattrs", k_group);
    WriteFile(root / "0/.zarray", k_array);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                std::string chunk(8, '\0');
                for (int i = 0; i < 8; ++i)
                    chunk[size_t(i)] = char(16 * (z * 4 + y * 2 + x) + i);
                WriteFile(root / ChunkKey(z, y, x), chunk);
            }
    return root;
}

std::string Bytes(const Raster& raster)
{
    std::string bytes;
    for (int z = 0; z < raster.GetSize().z; ++z)
        for (int y = 0; y < raster.GetSize().y; ++y)
            bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, z)), raster.GetScanLineSize());
    return bytes;
}

int Count(const LoopbackServer& server, const std::string& path)
{
    Json::Value counts;
    Json::Reader().parse(server.Control("/__counts"), counts);
    return counts[path].asInt();
}

// What the cache writes for a value: the value, its XXH3 64-bit hash (little-endian) and the mark "TZc1".
std::string Cached(const std::string& value)
{
    const uint64_t hash = XXH3_64bits(value.data(), value.size());
    return value + std::string(reinterpret_cast<const char*>(&hash), 8) + "TZc1";
}

// Retries quick enough for tests: three attempts, 50 ms then 100 ms apart.
void QuickRetries()
{
    ConfigManager::SetIntVariable("zarrRetryCount", 2);
    ConfigManager::SetFloatVariable("zarrRetrySeconds", 0.05f);
}

class ZarrRemoteStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Zarr::GetRemoteLimits().inactivityTimeout = 2;
        QuickRetries();
        ASSERT_TRUE(m_server.Running());
    }

    fs::path m_root = MakeStore(Folder("served") / "image.zarr");
    // A stalled answer outlasts the 2 s inactivity limit many times over, however slowly a loaded machine notices it.
    LoopbackServer m_server{{"files", "--root", m_root.parent_path().string(), "--stall", "60"}};
    std::string m_url = m_server.Url("/image.zarr");
};
}

// [SECTION] Locations

TEST(ZarrRemoteLocationTest, BaseUrlsAndStoreChoice)
{
    const struct
    {
        const char* location;
        const char* base;
    } cases[] = {
        {"http://127.0.0.1:8080/a b/c%20d/", "http://127.0.0.1:8080/a%20b/c%20d"},
        {"https://host.test/x/./y//z", "https://host.test/x/y/z"},
        {"https://host.test", "https://host.test"},
        {"http://h/p?q=1", "http://h/p"},
        {"httpx://h/p", ""},
        {"http:///p", ""},
        {"ftp://h/p", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zarr::HttpBaseUrl(c.location), c.base) << c.location;

    Zarr::StorePtr store;
    EXPECT_FALSE(Zarr::CreateStore("S3://bucket/x", store, ""));
    EXPECT_EQ(store, nullptr);
    EXPECT_FALSE(Zarr::CreateStore("ftp://127.0.0.1/x", store, ""));
    EXPECT_EQ(store, nullptr);
    EXPECT_FALSE(Zarr::CreateStore(Folder("empty").string(), store, ""));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetStoreType(), Zarr::StoreType::LOCAL);
    // An invalid bucket name never reaches a host name.
    EXPECT_FALSE(Zarr::CreateStore("s3://Bad_Bucket.evil.test:80/x", store, ""));
    EXPECT_EQ(store->GetStoreType(), Zarr::StoreType::S3);
}

// [SECTION] The cache info file

TEST(ZarrCacheInfoTest, WrittenByteExactAndReadBack)
{
    const std::map<std::string, uint64_t> stamps = {{"0/1.0.0", 5}, {"0/0.0.0", 3}};
    const std::string text = Zarr::WriteCacheInfo(100, stamps);
    EXPECT_EQ(text, "{\n"
                    "   \"chunkTimestamps\" : \"AgAAAAcAAAAwLzAuMC4wAwAAAAAAAAAHAAAAMC8xLjAuMAUAAAAAAAAA\",\n"
                    "   \"maxCacheSize\" : 100\n"
                    "}\n");
    EXPECT_EQ(Zarr::WriteCacheInfo(0, {}), "{\n   \"chunkTimestamps\" : \"AAAAAA==\",\n   \"maxCacheSize\" : 0\n}\n");

    uint64_t limit = 0;
    bool hasLimit = false;
    std::map<std::string, uint64_t> read;
    ASSERT_TRUE(Zarr::ReadCacheInfo(text, limit, hasLimit, read));
    EXPECT_TRUE(hasLimit);
    EXPECT_EQ(limit, 100u);
    EXPECT_EQ(read, stamps);

    // A record cut short, or naming a key outside the folder, gives no stamps at all.
    const std::string outside = Zarr::WriteCacheInfo(1, {{"../x", 1}});
    EXPECT_TRUE(Zarr::ReadCacheInfo(outside, limit, hasLimit, read));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(Zarr::ReadCacheInfo(R"({"chunkTimestamps":"AgAAAAcAAAAwLzA="})", limit, hasLimit, read));
    EXPECT_FALSE(hasLimit);
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(Zarr::ReadCacheInfo("[1]", limit, hasLimit, read));
    EXPECT_FALSE(Zarr::ReadCacheInfo("{\"maxCacheSize\": " + TestSupport::DeepJsonArrays() + "}", limit, hasLimit, read));
}

// [SECTION] Reading through an HTTP store

TEST_F(ZarrRemoteStoreTest, ReadsLikeTheLocalStoreAndServesRepeatsFromTheCache)
{
    ZarrReader local;
    ASSERT_TRUE(local.OpenFile(m_root.string()));
    const std::string expected = Bytes(local.ReadBlock({0, 0, 0}, {4, 4, 4}, 0));

    const fs::path cacheDir = Folder("cache");
    fs::create_directories(cacheDir / ".Tessaly");
    {
        ZarrReader remote;
        ASSERT_TRUE(remote.OpenFile(m_url, cacheDir.string()));
        EXPECT_EQ(remote.GetStoreType(), Zarr::StoreType::HTTP);
        EXPECT_EQ(Bytes(remote.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)), expected);
        EXPECT_EQ(remote.GetLocalPath(), fs::absolute(cacheDir));
    }
    EXPECT_EQ(ReadFile(cacheDir / ChunkKey(1, 1, 1)), Cached(ReadFile(m_root / ChunkKey(1, 1, 1))));
    EXPECT_EQ(ReadFile(cacheDir / ".zattrs"), Cached(k_group));
    const std::string info = ReadFile(cacheDir / ".Tessaly/cacheInfo.json");
    EXPECT_NE(info.find("\"maxCacheSize\" : 10737418240"), std::string::npos) << info;

    ZarrReader again;
    ASSERT_TRUE(again.OpenFile(m_url, cacheDir.string()));
    EXPECT_EQ(again.GetLocalCacheSize(), 8u * 20u);
    EXPECT_EQ(Bytes(again.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)), expected);
    for (int z = 0; z < 2; ++z)
        EXPECT_EQ(Count(m_server, "/image.zarr/" + ChunkKey(z, 1, 0)), 1);
    EXPECT_EQ(Count(m_server, "/image.zarr/.zattrs"), 1);
}

TEST_F(ZarrRemoteStoreTest, ManyThreadsAskingForOneKeyDownloadItOnce)
{
    m_server.Control("/__fault?path=/image.zarr/" + ChunkKey(0, 0, 0) + "&mode=slow&times=1");
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(m_url, Folder("cache").string()));
    store.SetLevels({"0"}, 8);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            QV::FileHandle value = store.Get(ChunkKey(0, 0, 0));
            good += value.Valid() && value.GetSize() == 8;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 8);
    EXPECT_EQ(Count(m_server, "/image.zarr/" + ChunkKey(0, 0, 0)), 1);
}

// A key waiting for a stalled download does not hold up other keys: the server holds the first download until the
// test lets it go, so the other key can only arrive while that download (and its second waiter) still waits.
TEST_F(ZarrRemoteStoreTest, WaitersOfAPendingKeyDoNotBlockOtherKeys)
{
    // No inactivity limit ends the held download before the test releases it.
    Zarr::GetRemoteLimits().inactivityTimeout = 600;
    m_server.Control("/__fault?path=/image.zarr/" + ChunkKey(0, 0, 0) + "&mode=hold&times=1");
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(m_url, Folder("cache").string()));
    store.SetLevels({"0"}, 8);
    std::atomic<int> pendingDone{0};
    std::thread first([&] {
        EXPECT_TRUE(store.Get(ChunkKey(0, 0, 0)).Valid());
        ++pendingDone;
    });
    const auto held = [this] {
        Json::Value value;
        Json::Reader().parse(m_server.Control("/__held"), value);
        return value["held"].asInt();
    };
    while (held() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread waiter([&] {
        EXPECT_TRUE(store.Get(ChunkKey(0, 0, 0)).Valid());
        ++pendingDone;
    });
    EXPECT_TRUE(store.Get(ChunkKey(1, 1, 1)).Valid());
    EXPECT_EQ(pendingDone.load(), 0) << "the held download ended before it was released";
    m_server.Control("/__release");
    first.join();
    waiter.join();
    EXPECT_EQ(pendingDone.load(), 2);
}

// A reader of a program held to one core runs four transfers, not four per core of the machine; every chunk,
// fetched side by side on them, still comes out exactly, and a chunk that cannot be fetched still fails the block.
TEST_F(ZarrRemoteStoreTest, AReaderHeldToOneCoreReadsEveryChunkExactlyOnFourTransfers)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(Zarr::RemoteTransfers(), 4);
    ZarrReader local;
    ASSERT_TRUE(local.OpenFile(m_root.string()));
    const std::string expected = Bytes(local.ReadBlock({0, 0, 0}, {4, 4, 4}, 0));
    for (int pass = 0; pass < 3; ++pass)
    {
        ZarrReader remote;
        ASSERT_TRUE(remote.OpenFile(m_url, Folder("cache").string()));
        EXPECT_EQ(Bytes(remote.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)), expected);
        EXPECT_EQ(remote.GetReadFailure(), "");
    }
    const std::string path = "/image.zarr/" + ChunkKey(1, 0, 1);
    m_server.Fault(path, "500");
    ZarrReader failing;
    ASSERT_TRUE(failing.OpenFile(m_url, Folder("cache").string()));
    EXPECT_FALSE(failing.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
    EXPECT_EQ(failing.GetReadFailure().rfind("chunk " + ChunkKey(1, 0, 1) + " could not be read: ", 0), 0u)
        << failing.GetReadFailure();
    m_server.Control("/__reset");
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(Zarr::RemoteTransfers(), 4 * CPU_COUNT(&saved));
}

// [SECTION] Failed transfers

// A fault that clears within the retries reads the chunk exactly, after as many downloads as it took.
TEST_F(ZarrRemoteStoreTest, TransientFaultsAreRetriedAndReadExactly)
{
    const struct
    {
        const char* mode;
        int times;
    } cases[] = {{"500", 1}, {"500", 2}, {"403", 1}, {"close", 2}, {"cut", 1}, {"stall", 1}};
    const std::string path = "/image.zarr/" + ChunkKey(0, 0, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " x" + std::to_string(c.times));
        m_server.Control("/__reset");
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(m_url, Folder("cache").string()));
        m_server.Fault(path, c.mode, c.times);
        EXPECT_EQ(Bytes(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0)), ReadFile(m_root / ChunkKey(0, 0, 0)));
        EXPECT_EQ(Count(m_server, path), c.times + 1);
        EXPECT_EQ(reader.GetReadFailure(), "");
        EXPECT_EQ(reader.GetDamagedChunkCount(), 0u);
    }
}

// A fault that outlasts the retries fails the block read (it is never converted as the fill value) and
// names the chunk, the URL without its credentials, the last answer and the attempts.
TEST_F(ZarrRemoteStoreTest, PersistentFaultsFailTheReadNamingUrlAndAnswer)
{
    const struct
    {
        const char* mode;
        const char* answer;
    } cases[] = {
        {"500", "HTTP 500"},
        {"403", "HTTP 403"},
        {"close", "connection closed without an answer"},
        {"cut", "connection closed before the whole body arrived"},
        {"stall", "no data for 2 s"},
        {"oversize", "body larger than 1048585 bytes"},
    };
    const std::string path = "/image.zarr/" + ChunkKey(0, 0, 0);
    // Credentials in the location never reach a message.
    const std::string location = "http://reader:pass-word@127.0.0.1:" + std::to_string(m_server.Port()) + "/image.zarr";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        m_server.Control("/__reset");
        const fs::path cacheDir = Folder("cache");
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(location, cacheDir.string()));
        m_server.Fault(path, c.mode);
        TestSupport::LogLines log;
        // The read ends by itself: a stall only at the inactivity limit (its answer names the 2 s), the server
        // holding the body for a minute.
        EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
        const std::string expected = "chunk " + ChunkKey(0, 0, 0) + " could not be read: " + m_server.Url(path) +
                                     ": " + c.answer + " (3 attempts)";
        EXPECT_EQ(reader.GetReadFailure(), expected);
        EXPECT_NE(log.Text().find("A block of level 0 could not be read: " + expected), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("pass-word"), std::string::npos);
        // A connection closed without an answer may be one the transfer library reused from an earlier
        // request; it sends that request once more on a fresh connection, so the server can see one more
        // request than the attempts the reader made.
        const int requests = Count(m_server, path);
        EXPECT_GE(requests, 3);
        EXPECT_LE(requests, std::string(c.mode) == "close" ? 4 : 3);
        EXPECT_EQ(reader.GetDamagedChunkCount(), 0u);
        EXPECT_FALSE(fs::exists(cacheDir / ChunkKey(0, 0, 0)));
        // The next read finds the server well again.
        m_server.Control("/__reset");
        EXPECT_EQ(Bytes(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0)), ReadFile(m_root / ChunkKey(0, 0, 0)));
    }
}

// 404 is the one answer that means "no such chunk": the fill value, at once and without a word.
TEST_F(ZarrRemoteStoreTest, AnAbsentChunkIsSilentFill)
{
    fs::remove(m_root / ChunkKey(0, 1, 0));
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(m_url, Folder("cache").string()));
    TestSupport::LogLines log;
    const std::string bytes = Bytes(reader.ReadBlock({0, 2, 0}, {2, 2, 2}, 0));
    EXPECT_EQ(bytes, std::string(8, '\7'));
    EXPECT_EQ(Count(m_server, "/image.zarr/" + ChunkKey(0, 1, 0)), 1);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(reader.GetDamagedChunkCount(), 0u);
}

TEST_F(ZarrRemoteStoreTest, ARefusedConnectionFailsTheRead)
{
    auto gone = std::make_unique<LoopbackServer>(
        std::vector<std::string>{"files", "--root", m_root.parent_path().string()});
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(gone->Url("/image.zarr"), Folder("cache").string()));
    const std::string url = gone->Url("/image.zarr/" + ChunkKey(0, 0, 0));
    gone.reset();
    const Zarr::ReadResult result = store.Read(ChunkKey(0, 0, 0), false);
    EXPECT_EQ(result.status, Zarr::ReadStatus::FAILED);
    EXPECT_EQ(result.failure, url + ": connection refused (3 attempts)");
    EXPECT_FALSE(result.value.Valid());
}

// The metadata asked for at the open goes through the same retries; an open that cannot reach the server
// says why.
TEST_F(ZarrRemoteStoreTest, AnOpenThatCannotReachTheMetadataSaysWhy)
{
    m_server.Fault("/image.zarr/.zattrs", "500");
    TestSupport::LogLines log;
    ZarrReader reader;
    EXPECT_FALSE(reader.OpenFile(m_url, Folder("cache").string()));
    EXPECT_NE(log.Text().find(".zattrs could not be asked for: " + m_server.Url("/image.zarr/.zattrs") +
                             ": HTTP 500 (3 attempts)"),
              std::string::npos)
        << log.Text();
}

// [SECTION] Redirects

// A store without credentials follows a redirect to another port; an https store never follows one to http.
TEST_F(ZarrRemoteStoreTest, RedirectsToAnotherPortAreFollowedButNeverDownToHttp)
{
    LoopbackServer other({"files", "--root", m_root.parent_path().string()});
    const std::string path = "/image.zarr/" + ChunkKey(1, 0, 1);
    m_server.Fault(path, "redirect", -1, other.Url());
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(m_url, Folder("cache").string()));
    EXPECT_EQ(Bytes(reader.ReadBlock({2, 0, 2}, {2, 2, 2}, 0)), ReadFile(m_root / ChunkKey(1, 0, 1)));
    EXPECT_EQ(Count(other, path), 1);

    const fs::path tls = Folder("tls");
    ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(tls));
    const std::string cert = (tls / "cert.pem").string();
    LoopbackServer secure({"files", "--root", m_root.parent_path().string(), "--tls", cert, (tls / "key.pem").string()},
                          true, cert);
    ConfigManager::SetStringVariable("caBundle", cert);
    secure.Fault(path, "redirect", -1, other.Url());
    ZarrReader overTls;
    ASSERT_TRUE(overTls.OpenFile(secure.Url("/image.zarr"), Folder("cache").string()));
    EXPECT_FALSE(overTls.ReadBlock({2, 0, 2}, {2, 2, 2}, 0).Valid());
    EXPECT_EQ(overTls.GetReadFailure(), "chunk " + ChunkKey(1, 0, 1) + " could not be read: " + secure.Url(path) +
                                            ": HTTP 307 redirect from https to http refused (3 attempts)");
    EXPECT_EQ(Count(other, path), 1);
    ConfigManager::SetStringVariable("caBundle", "");
}

// A certificate that is not trusted is final at the first attempt: retries would meet the same certificate.
TEST_F(ZarrRemoteStoreTest, UntrustedCertificatesAreNotRetried)
{
    const fs::path tls = Folder("tls-final");
    ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(tls));
    const std::string cert = (tls / "cert.pem").string();
    LoopbackServer secure({"files", "--root", m_root.parent_path().string(), "--tls", cert, (tls / "key.pem").string()},
                          true, cert);
    ConfigManager::SetStringVariable("caBundle", cert);
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(secure.Url("/image.zarr"), Folder("cache").string()));
    // The store's own certificate is no longer trusted.
    ConfigManager::SetStringVariable("caBundle", "");
    // One chunk: the first of several read side by side to fail would be any of them.
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    const std::string path = "/image.zarr/" + ChunkKey(0, 0, 0);
    EXPECT_EQ(reader.GetReadFailure().rfind("chunk " + ChunkKey(0, 0, 0) + " could not be read: " + secure.Url(path) +
                                                ": certificate not trusted (self-signed certificate)",
                                            0),
              0u)
        << reader.GetReadFailure();
    EXPECT_NE(reader.GetReadFailure().find("(1 attempt)"), std::string::npos) << reader.GetReadFailure();
    EXPECT_EQ(Count(secure, path), 0);
}

// tessaly-host converts an http:// location like the folder it serves.
TEST_F(ZarrRemoteStoreTest, HostConvertsARemoteLocation)
{
    ZarrReader local;
    ASSERT_TRUE(local.OpenFile(m_root.string()));
    const std::string expected = Bytes(local.ReadBlock({0, 0, 0}, {4, 4, 4}, 0));
    const fs::path output = Folder("converted");
    const std::string command = std::string(TS_BINARY_DIR) + "/examples/tessaly-host convert " + m_url + " " +
                                output.string() + " > " + (output / "log.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(output / "log.txt");
    ProjectIO::Project project = ProjectIO::OpenProject(output / "image" / "image.tsj");
    ASSERT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE);
    EXPECT_EQ(Bytes(GetCustomBlock(project, 0, 0, glm::vec3(0), glm::vec3(4), true)), expected);
}

// [SECTION] The cache folder

TEST_F(ZarrRemoteStoreTest, LimitHoldsAfterEveryWriteAndSparesProjectFiles)
{
    const fs::path cacheDir = Folder("project");
    fs::create_directories(cacheDir / ".Tessaly");
    const std::vector<std::string> projectFiles = {"image.tsm", "masks/m.tsk", "0/notes.txt", ".Tessaly/meta.json",
                                                   "0/snap.bak"};
    for (const std::string& file : projectFiles)
        WriteFile(cacheDir / file, "project data");
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(m_url, cacheDir.string()));
    store.SetLevels({"0"}, 8);
    // Three cached chunks of 8 bytes and their trailers.
    store.SetLocalCacheLimit(60);
    ASSERT_TRUE(store.Get(".zattrs").Valid());
    ASSERT_TRUE(store.Get("0/.zarray").Valid());
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                ASSERT_TRUE(store.Get(ChunkKey(z, y, x)).Valid());
                store.GetCache().WaitForWrites();
                EXPECT_LE(store.GetLocalCacheSize(), 60u);
            }
    EXPECT_EQ(store.GetLocalCacheSize(), 60u);
    // The newest three stay.
    EXPECT_TRUE(fs::exists(cacheDir / ChunkKey(1, 1, 1)));
    EXPECT_FALSE(fs::exists(cacheDir / ChunkKey(0, 0, 0)));
    for (const std::string& file : projectFiles)
        EXPECT_EQ(ReadFile(cacheDir / file), "project data") << file;
    EXPECT_TRUE(fs::exists(cacheDir / ".zattrs"));
    EXPECT_TRUE(fs::exists(cacheDir / "0/.zarray"));

    // A refetched chunk replaces its size instead of adding it again.
    ASSERT_TRUE(store.Get(ChunkKey(1, 1, 1), true).Valid());
    store.GetCache().WaitForWrites();
    EXPECT_EQ(store.GetLocalCacheSize(), 60u);

    // Never the whole folder; a level folder goes with its stamps, the rest stays.
    store.ClearLocalCache({""});
    store.ClearLocalCache({"."});
    EXPECT_TRUE(fs::exists(cacheDir / ChunkKey(1, 1, 1)));
    store.ClearLocalCache({"0"});
    EXPECT_EQ(store.GetLocalCacheSize(), 0u);
    EXPECT_FALSE(fs::exists(cacheDir / "0"));
    EXPECT_TRUE(fs::exists(cacheDir / ".zattrs"));
    EXPECT_EQ(ReadFile(cacheDir / "image.tsm"), "project data");
    store.GetCache().SaveInfo();
    EXPECT_NE(ReadFile(cacheDir / ".Tessaly/cacheInfo.json").find("\"AAAAAA==\""), std::string::npos);
}

TEST_F(ZarrRemoteStoreTest, CacheWritesDoNotFollowLinks)
{
    const fs::path cacheDir = Folder("cache");
    const fs::path outside = Folder("outside");
    fs::create_symlink(outside, cacheDir / "0");
    WriteFile(outside / "target", "keep");
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(m_url, cacheDir.string()));
    store.SetLevels({"0"}, 8);
    EXPECT_TRUE(store.Get(ChunkKey(0, 0, 0)).Valid());
    store.GetCache().WaitForWrites();
    EXPECT_FALSE(fs::exists(outside / ChunkKey(0, 0, 0).substr(2)));
    EXPECT_EQ(store.GetLocalCacheSize(), 0u);
    EXPECT_EQ(ReadFile(outside / "target"), "keep");
    // An unsafe key is no value and never a request.
    EXPECT_FALSE(store.Get("../served1/image.zarr/.zattrs").Valid());
    // Clearing the linked level removes the link, not what it points at.
    store.ClearLocalCache({"0"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(cacheDir / "0")));
    EXPECT_EQ(ReadFile(outside / "target"), "keep");
}

TEST_F(ZarrRemoteStoreTest, WithoutACacheFolderEachStoreGetsItsOwnTemporaryFolder)
{
    fs::path first;
    fs::path second;
    {
        Zarr::HttpStore a;
        Zarr::HttpStore b;
        ASSERT_TRUE(a.Open(m_url + "/", ""));
        ASSERT_TRUE(b.Open(m_url + "/", ""));
        first = a.GetLocalPath();
        second = b.GetLocalPath();
        EXPECT_NE(first, second);
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_NE(first.filename(), ".");
        EXPECT_EQ(first.parent_path(), fs::temp_directory_path());
        a.SetLevels({"0"}, 8);
        EXPECT_TRUE(a.Get(ChunkKey(0, 0, 0)).Valid());
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

// [SECTION] S3

namespace
{
class ZarrS3StoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Zarr::GetRemoteLimits().inactivityTimeout = 2;
        MakeStore(m_root / "bucket-one" / "images" / "a.zarr");
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE"})
            ::unsetenv(name);
        ::setenv("AWS_SHARED_CREDENTIALS_FILE", (s_home / "no-credentials").c_str(), 1);
    }
    void TearDown() override
    {
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                 "AWS_ENDPOINT_URL_S3", "AWS_SHARED_CREDENTIALS_FILE"})
            ::unsetenv(name);
    }

    // True when the store opened and read chunk (1,1,1) as served.
    bool ReadsThrough(const LoopbackServer& server)
    {
        ::setenv("AWS_ENDPOINT_URL_S3", server.Url().c_str(), 1);
        Zarr::StorePtr store;
        if (!Zarr::CreateStore("s3://bucket-one/images/a.zarr", store, Folder("s3cache").string()))
            return false;
        EXPECT_EQ(store->GetStoreType(), Zarr::StoreType::S3);
        EXPECT_EQ(static_cast<Zarr::S3Store&>(*store).GetRegion(), "eu-test-1");
        QV::FileHandle chunk = store->Get(ChunkKey(1, 1, 1));
        return chunk.Valid() && chunk.ReadAll() == ReadFile(m_root / "bucket-one/images/a.zarr" / ChunkKey(1, 1, 1));
    }

    fs::path m_root = Folder("s3root");
};
}

TEST_F(ZarrS3StoreTest, SignedTokenAndUnsignedReadsWorkAndAWrongSecretFails)
{
    LoopbackServer signedOnly({"s3", "--root", m_root.string(), "--key", "AKIDTEST", "--secret", "s3cr3t",
                               "--require-auth"});
    ASSERT_TRUE(signedOnly.Running());
    ::setenv("AWS_ACCESS_KEY_ID", "AKIDTEST", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "s3cr3t", 1);
    EXPECT_TRUE(ReadsThrough(signedOnly));

    ::setenv("AWS_SECRET_ACCESS_KEY", "wrong", 1);
    EXPECT_FALSE(ReadsThrough(signedOnly));

    LoopbackServer withToken({"s3", "--root", m_root.string(), "--key", "AKIDTEST", "--secret", "s3cr3t",
                              "--token", "session/token+=", "--require-auth"});
    ::setenv("AWS_SECRET_ACCESS_KEY", "s3cr3t", 1);
    ::setenv("AWS_SESSION_TOKEN", "session/token+=", 1);
    EXPECT_TRUE(ReadsThrough(withToken));
    ::setenv("AWS_SESSION_TOKEN", "other", 1);
    EXPECT_FALSE(ReadsThrough(withToken));

    // A public bucket, no credentials anywhere: unsigned requests.
    LoopbackServer open({"s3", "--root", m_root.string()});
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
        ::unsetenv(name);
    EXPECT_TRUE(ReadsThrough(open));
    Json::Value log;
    Json::Reader().parse(open.Control("/__log"), log);
    ASSERT_GT(log.size(), 0u);
    for (const Json::Value& entry : log)
        EXPECT_FALSE(entry["authorization"].asBool());
}

TEST_F(ZarrS3StoreTest, KeysWithSpecialCharactersAreSignedAsSent)
{
    MakeStore(m_root / "bucket-one" / "with space+plus~" / "a.zarr");
    LoopbackServer server({"s3", "--root", m_root.string(), "--key", "AKIDTEST", "--secret", "s3cr3t",
                           "--require-auth"});
    ::setenv("AWS_ACCESS_KEY_ID", "AKIDTEST", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "s3cr3t", 1);
    ::setenv("AWS_ENDPOINT_URL_S3", server.Url().c_str(), 1);
    Zarr::StorePtr store;
    ASSERT_TRUE(Zarr::CreateStore("s3://bucket-one/with space+plus~/a.zarr", store, Folder("s3cache").string()));
    EXPECT_TRUE(store->Get(ChunkKey(0, 1, 0)).Valid());
}

// A signed request never follows a redirect to another port: the session token and the signature stay with
// the endpoint they were made for, and the read fails naming the refusal.
TEST_F(ZarrS3StoreTest, ASignedRequestNeverFollowsARedirectToAnotherPort)
{
    LoopbackServer server({"s3", "--root", m_root.string(), "--key", "AKIDTEST", "--secret", "s3cr3t", "--token",
                           "session-token", "--require-auth"});
    LoopbackServer elsewhere({"s3", "--root", m_root.string()});
    ::setenv("AWS_ACCESS_KEY_ID", "AKIDTEST", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "s3cr3t", 1);
    ::setenv("AWS_SESSION_TOKEN", "session-token", 1);
    ::setenv("AWS_ENDPOINT_URL_S3", server.Url().c_str(), 1);
    QuickRetries();
    const std::string path = "/bucket-one/images/a.zarr/" + ChunkKey(1, 1, 1);
    server.Fault(path, "redirect", -1, elsewhere.Url());
    Zarr::StorePtr store;
    ASSERT_TRUE(Zarr::CreateStore("s3://bucket-one/images/a.zarr", store, Folder("s3cache").string()));
    const Zarr::ReadResult result = store->Read(ChunkKey(1, 1, 1), false);
    EXPECT_EQ(result.status, Zarr::ReadStatus::FAILED);
    EXPECT_EQ(result.failure, server.Url(path) + ": HTTP 307 redirect with credentials to another origin refused (3 attempts)");
    EXPECT_EQ(elsewhere.Control("/__log"), "[]");
    // Chunks without the fault still read, signed.
    EXPECT_TRUE(store->Get(ChunkKey(0, 0, 0)).Valid());
}

// [SECTION] Checksums and leftovers of the cache

// A cached copy with a flipped bit or cut short is never served: it is removed and fetched again.
TEST_F(ZarrRemoteStoreTest, DamagedCachedCopiesAreFetchedAgain)
{
    const fs::path cacheDir = Folder("cache");
    {
        ZarrReader fill;
        ASSERT_TRUE(fill.OpenFile(m_url, cacheDir.string()));
        ASSERT_TRUE(fill.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
    }
    const std::string flipped = ChunkKey(1, 1, 1);
    const std::string cut = ChunkKey(0, 1, 1);
    std::string bytes = ReadFile(cacheDir / flipped);
    ASSERT_EQ(bytes, Cached(ReadFile(m_root / flipped)));
    bytes[3] ^= 0x10;
    WriteFile(cacheDir / flipped, bytes);
    WriteFile(cacheDir / cut, ReadFile(cacheDir / cut).substr(0, 14));

    TestSupport::LogLines log;
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(m_url, cacheDir.string()));
    ZarrReader local;
    ASSERT_TRUE(local.OpenFile(m_root.string()));
    EXPECT_EQ(Bytes(reader.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)), Bytes(local.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)));
    for (const std::string& key : {flipped, cut})
    {
        EXPECT_EQ(Count(m_server, "/image.zarr/" + key), 2) << key;
        EXPECT_NE(log.Text().find("The cached copy of " + key + " in " + fs::absolute(cacheDir).string() +
                                 " is damaged; it is fetched again"),
                  std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(Count(m_server, "/image.zarr/" + ChunkKey(0, 0, 0)), 1);
    EXPECT_EQ(reader.GetDamagedChunkCount(), 0u);
    reader.ClearLocalCache();
}

// Temporary files of a run that was killed are removed by the next one; those of a running writer stay.
TEST_F(ZarrRemoteStoreTest, OrphanedTemporaryFilesAreRemovedByTheNextRun)
{
    const fs::path cacheDir = Folder("cache");
    // A process id that has ended: a child that has been waited for.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> orphans = {"0/.0.0.0.tmp." + dead + ".7", ".zattrs.tmp." + dead + ".1",
                                              "0/.1.1.1.tmp." + dead + ".12"};
    const std::vector<std::string> kept = {"0/.0.1.0.tmp." + alive + ".3", "0/notes.tmp.txt"};
    for (const std::string& name : orphans)
        WriteFile(cacheDir / name, std::string(100, 'x'));
    for (const std::string& name : kept)
        WriteFile(cacheDir / name, std::string(100, 'x'));

    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(m_url, cacheDir.string()));
    store.SetLevels({"0"}, 8);
    for (const std::string& name : orphans)
        EXPECT_FALSE(fs::exists(cacheDir / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(cacheDir / name)) << name;
    EXPECT_EQ(store.GetCache().GetRemovedTemporaryCount(), 3u);
    // Nothing of them is counted.
    EXPECT_EQ(store.GetLocalCacheSize(), 0u);
}

// [SECTION] Several processes on one cache folder

namespace
{
// One level "0" of 4 x 4 x 4096 bytes in 64 chunks of 1 KiB.
fs::path MakeWideStore(const fs::path& root)
{
    WriteFile(root / ".zattrs", k_group);
    WriteFile(root / "0/.zarray", R"({"zarr_format":2,"shape":[4,4,4096],"chunks":[1,1,1024],"dtype":"|u1",)"
                                  R"("compressor":null,"fill_value":0,"filters":null,"order":"C"})");
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                WriteFile(root / ("0/" + std::to_string(z) + "." + std::to_string(y) + "." + std::to_string(x)),
                          std::string(1024, char(z * 16 + y * 4 + x)));
    return root;
}

constexpr uint64_t k_sharedLimit = 10 * 1024;

// The bytes of the cached chunks, counted under the folder's change lock as the caches count them, and the
// total they keep.
std::pair<uint64_t, uint64_t> LockedSizes(const fs::path& cacheDir)
{
    const int fd = ::open((cacheDir / ".TessalyZarrCache").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {0, 0};
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1;
    lock.l_len = 1;
    ::fcntl(fd, F_OFD_SETLKW, &lock);
    uint64_t files = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry(cacheDir / "0", error), end; !error && entry != end; entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if (name != ".zarray" && name.find(".tmp.") == std::string::npos)
            files += fs::file_size(entry->path(), error);
    }
    char record[16] = {};
    uint64_t total = 0;
    if (::pread(fd, record, 16, 0) == 16 && std::string(record, 4) == "TZs1")
        std::memcpy(&total, record + 8, 8);
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    ::close(fd);
    return {files, total};
}
}

// The work of one process of SeveralProcessesKeepOneLimit (which starts this program with
// TS_ZARR_CACHE_CHILD="URL FOLDER SEED"): every chunk of the wide store, in an order of its own.
TEST(ZarrCacheSharing, OneProcessOfMany)
{
    const char* job = std::getenv("TS_ZARR_CACHE_CHILD");
    if (job == nullptr)
        GTEST_SKIP() << "run by ZarrCacheSharing.SeveralProcessesKeepOneLimit";
    std::istringstream words(job);
    std::string url, folder;
    unsigned seed = 0;
    words >> url >> folder >> seed;
    Zarr::HttpStore store;
    ASSERT_TRUE(store.Open(url, folder));
    store.SetLevels({"0"}, 1024);
    store.SetLocalCacheLimit(k_sharedLimit);
    std::vector<int> order(64);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (const int i : order)
    {
        const std::string key = "0/" + std::to_string(i / 16) + "." + std::to_string(i / 4 % 4) + "." + std::to_string(i % 4);
        const QV::FileHandle value = store.Get(key);
        ASSERT_TRUE(value.Valid()) << key;
        EXPECT_EQ(value.ReadAll(), std::string(1024, char(i))) << key;
    }
    store.GetCache().WaitForWrites();
}

// Four processes caching one store into one folder keep the folder within the limit together: whenever
// no change is under way the chunk files hold at most the limit, and the shared total is their size.
TEST(ZarrCacheSharing, SeveralProcessesKeepOneLimit)
{
    const fs::path served = Folder("wide");
    MakeWideStore(served / "wide.zarr");
    LoopbackServer server({"files", "--root", served.string()});
    ASSERT_TRUE(server.Running());
    const fs::path cacheDir = Folder("shared");
    {
        // The levels are known before the children start, so none of them finds an empty record.
        Zarr::HttpStore first;
        ASSERT_TRUE(first.Open(server.Url("/wide.zarr"), cacheDir.string()));
        first.SetLevels({"0"}, 1024);
    }
    std::vector<pid_t> children;
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        const std::string job = "TS_ZARR_CACHE_CHILD=" + server.Url("/wide.zarr") + " " + cacheDir.string() + " " +
                                std::to_string(seed);
        std::vector<std::string> environment = {job};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string(*variable).rfind("TS_ZARR_CACHE_CHILD=", 0) != 0)
                environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=ZarrCacheSharing.OneProcessOfMany";
        char* argv[] = {const_cast<char*>(program.c_str()), filter.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        children.push_back(pid);
    }
    uint64_t largest = 0;
    int samples = 0;
    size_t running = children.size();
    while (running > 0)
    {
        const auto [files, total] = LockedSizes(cacheDir);
        EXPECT_EQ(files, total);
        largest = std::max(largest, files);
        ++samples;
        running = 0;
        for (pid_t& pid : children)
        {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid)
            {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a caching process failed";
                pid = -1;
            }
            running += pid > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto [files, total] = LockedSizes(cacheDir);
    EXPECT_EQ(files, total);
    EXPECT_LE(largest, k_sharedLimit) << samples << " samples";
    EXPECT_LE(files, k_sharedLimit);
    EXPECT_GT(files, k_sharedLimit - 2 * 1036);
}

} // namespace ZarrRemoteStoreTestLocal
