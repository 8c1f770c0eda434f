// The avatar service and cache against an avatar service played by an https server on 127.0.0.1 (a private
// authority the tests trust), with models written by the glTF library's writer, and the per-frame pass over a
// real world state.

#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/AvatarFixtures.h"
#include "Support/FileTimes.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using OnlineTest::Answer;
using OnlineTest::TestServer;
using TestSupport::LogCapture;

namespace
{
// Objects of one file are initialised in the order they are written, so the scratch home exists
// before s_pki makes its folder in it. Swapping the two would read s_home before it is built.
const fs::path s_home = LoopbackTest::UseScratchHome();
// Runs before main, where a test assertion cannot be used, so a failure is kept as an empty path.
// SetUp checks for it and ends the test there.
const fs::path s_pki = [] {
    const fs::path folder = s_home / "pki";
    fs::create_directories(folder);
    return LoopbackTest::MakePrivateAuthority(folder.string()) ? folder : fs::path();
}();
std::string Pki(const char* name)
{
    return (s_pki / name).string();
}

// The model is built on the first call and kept, so the server's reply and the bytes a test
// expects in the cache come from the same string.
std::string Model()
{
    static const std::string bytes = TestSupport::MakeAvatarGlb({});
    return bytes;
}

// The result of Read is dropped. A read that fails shows only through the caller's comparison with
// the bytes it expects.
std::string ReadCache(const std::string& name)
{
    std::string bytes;
    AvatarCache::Read(name, bytes, size_t(1) << 30);
    return bytes;
}

// Each test gets its own server, world state and host values. The settings and the cache folder
// are shared by the whole process, so SetUp writes them anew and a test does not depend on which
// ones ran before it.
class AvatarServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_pki.empty());
        // The requests and files counted in the tests assume an empty cache. A model left by an
        // earlier test could be loaded or copied in place of a download.
        fs::remove_all(AvatarCache::Folder());
        ConfigManager::SetStringVariable("caBundle", Pki("ca.pem"));
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable(AvatarManager::k_tokenSetting, m_service.Url("/avatarToken"));
        ConfigManager::SetStringVariable(AvatarManager::k_secretSetting, "three_word_secret");
        ConfigManager::SetStringVariable(AvatarManager::k_hostsSetting, "models.example, 127.0.0.1");
        ConfigManager::SetStringVariable(AvatarManager::k_refusedHostSetting, "refused.example");
        ConfigManager::SetStringVariable("avatarGlbURL", "");
        ConfigManager::SetIntVariable("avatarGlbVersion", 0);
        // These are the standing answers. A test puts one-off answers in front of them with
        // OnNext, and once those are used up the server gives tok-1 and the good model again.
        m_service.OnJson("/avatarToken", R"({"authToken":"tok-1"})");
        m_service.On("/models/", Answer{200, Model(), "model/gltf-binary"});
    }
    void TearDown() override
    {
        // A test's callback may hold a reference to one of its local variables, which is gone by
        // now. It is taken out before the next line changes a setting and could call it.
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetStringVariable("caBundle", "");
    }

    // Counts requests whose path is exactly this one. The query is no part of the path: a request
    // for /models/get?id=xyz counts as /models/get.
    size_t Seen(const std::string& path) const
    {
        size_t count = 0;
        for (const auto& request : m_service.Seen())
            count += request.path == path ? 1 : 0;
        return count;
    }
    // Runs the pool's work, then the completions (as the frame does).
    void Settle(AvatarManager& manager)
    {
        // The wait comes first so that the finished work has its completions ready when Update
        // runs. Work which that Update starts itself is not waited for and needs another Settle.
        manager.WaitForBackgroundWork();
        manager.Update(0.0f);
    }

    TestServer m_service{Pki("good.pem"), Pki("good.key")};
    StateSync::WorldState m_world;
    int m_self = 1;
    // One bit per user slot: bits 1 to 31 are set and bit 0 is clear. Clearing bit 9, for example,
    // makes slot 9 an empty one.
    uint32_t m_occupied = 0xFFFFFFFEu;
    bool m_narration = false;
    // The functions read the fixture's members at the time of the call, so a test can change
    // m_self, m_occupied or m_narration under a running manager. The manager must not outlive the
    // fixture. As a local of the test body it is destroyed first.
    AvatarHost Host()
    {
        return AvatarHost{[this] { return m_self; }, [this] { return m_occupied; }, [this] { return m_narration; },
                          &m_world};
    }
};
} // namespace

// The name is what follows the last "/" or "=", less one ".glb" at its end, then the version and
// ".glb". So "a.glb.glb" at version 2 loses one ending and becomes "a.glb.2.glb", and an address
// ending in "/" leaves an empty stem, ".3.glb".
TEST(AvatarCacheTest, NamesComeFromTheAddressAndNeverLeaveTheFolder)
{
    const struct
    {
        const char* url;
        int version;
        const char* name;
    } cases[] = {
        {"https://models.example/u/abc.glb", 3, "abc.3.glb"},
        {"https://models.example/get?id=xyz", 3, "xyz.3.glb"},
        {"https://models.example/u/", 3, ".3.glb"},
        {"abc", 0, "abc.0.glb"},
        {"https://models.example/a.glb.glb", 2, "a.glb.2.glb"},
        // Characters of listing patterns and other folders become "_".
        {"https://models.example/u/b*c?d\\e.glb", 1, "b_c_d_e.1.glb"},
        {"https://models.example/x=..%2F..%2Fetc", 7, ".._2F.._2Fetc.7.glb"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AvatarCache::FileName(c.url, c.version), c.name);
    }
}

// A disk that fills up during the write: the file-size limit makes every write past it fail (EFBIG), in a
// child process so that the limit ends with it.
TEST(AvatarCacheTest, AFullDiskLeavesTheOldFileAndNoPartOfTheNewOne)
{
    ASSERT_TRUE(AvatarCache::Write("full.1.glb", "the cached model"));
    const auto writeOnAFullDisk = [] {
        // By default the signal sent at the file-size limit ends the process. Ignored, it lets the
        // write return an error, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        // 16 KiB, while the model written below has 1 MiB, so the write starts well and fails part
        // of the way through.
        limit.rlim_cur = limit.rlim_max = 16384;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 3 stands for a Write that reported failure. A crash or a Write that claims
        // success ends the child differently and fails the expectation.
        std::exit(AvatarCache::Write("full.1.glb", std::string(size_t(1) << 20, 'x')) ? 0 : 3);
    };
    EXPECT_EXIT(writeOnAFullDisk(), testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadCache("full.1.glb"), "the cached model");
    // rfind with position 0 matches only at the start of the name, so this looks for names that
    // begin with ".write-", wherever the folder lists them.
    for (const auto& entry : fs::directory_iterator(AvatarCache::Folder()))
        EXPECT_EQ(entry.path().filename().string().rfind(".write-", 0), std::string::npos) << entry.path();
}

TEST(AvatarCacheTest, AHostileOrTruncatedModelIsRefusedWithAClearError)
{
    const std::string whole = Model();
    tinygltf::Model model;
    std::string error, warning;
    // The unchanged model has to parse first. Otherwise the refusals of its altered copies below
    // would prove nothing.
    ASSERT_TRUE(AvatarManager::ParseModel(whole, model, error, warning)) << error;
    std::string header = whole;
    // Byte 8 is the lowest byte of the total length in a GLB header, so the header now claims one
    // byte more than there is. The length is a multiple of 4, so adding 1 does not carry into the
    // next byte.
    header[8] = char(header[8] + 1);
    std::string external = TestSupport::MakeAvatarGlb({});
    const struct
    {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "shorter than a GLB header"},
        {"text", "<html>not found</html>", "no glTF binary: not a version-2 GLB file"},
        {"cut in half", whole.substr(0, whole.size() / 2), "cut short"},
        {"length off by one", header, "cut short"},
        {"deep JSON", [] {
             // 1100 opening and 1100 closing brackets make 2200 bytes, already a multiple of 4, so
             // the padding loop adds nothing at this depth. It keeps the chunk aligned if the
             // depth is changed.
             std::string json(1100, '[');
             json += std::string(1100, ']');
             while (json.size() % 4)
                 json += ' ';
             std::string glb = "glTF";
             // GLB numbers are little-endian, so the lowest byte goes first: 2 is written as 02 00
             // 00 00.
             const auto word = [&glb](uint32_t v) {
                 for (int i = 0; i < 4; ++i)
                     glb += char((v >> (8 * i)) & 0xff);
             };
             word(2);
             // The total is the 12-byte header, the 8-byte chunk header and the JSON: 20 + 2200 =
             // 2220. With the lengths correct, the nesting is what gets the file refused.
             word(uint32_t(20 + json.size()));
             word(uint32_t(json.size()));
             glb += "JSON";
             return glb + json;
         }(),
         "nested deeper"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tinygltf::Model parsed;
        // Cleared so that the message of the case before cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(AvatarManager::ParseModel(c.bytes, parsed, error, warning));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(AvatarServiceTest, TheTokenIsAskedForOnceAndSentAsBearerOnlyToAllowedHttpsHosts)
{
    AvatarManager manager(Host());
    EXPECT_TRUE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 3, 4, true));
    EXPECT_TRUE(manager.DownloadAvatar(m_service.Url("/models/def.glb"), 1, 5, true));
    EXPECT_EQ(ReadCache("abc.3.glb"), Model());
    EXPECT_EQ(ReadCache("def.1.glb"), Model());
    const auto seen = m_service.Seen();
    // One token request and two model requests: the second download uses the token kept from the
    // first.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/avatarToken");
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, AvatarManager::k_downloadTokenBody);
    // The body above is compared with the constant itself, which would not notice an edit of the
    // constant. Its length would show most of them.
    EXPECT_EQ(std::string(AvatarManager::k_downloadTokenBody).size(), 83u);
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].Header("Tsj-Client-Secret"), "three_word_secret");
    for (size_t i : {1u, 2u})
    {
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].Header("Authorization"), "Bearer tok-1");
        // The secret belongs to the token request alone. The model hosts get the bearer token and
        // not the secret.
        EXPECT_EQ(seen[i].Header("Tsj-Client-Secret"), "");
    }

    // Addresses a peer may publish that must not get the token: nothing is asked.
    for (const std::string& url : {std::string("http://127.0.0.1:1/models/a.glb"), std::string("https://other.example/a.glb"),
                                   std::string("https://refused.example/a.glb"), std::string("models/a.glb"),
                                   std::string("https://127.0.0.1.evil.example/a.glb")})
    {
        SCOPED_TRACE(url);
        // In turn: plain http to a listed host, a host that is not listed, the refused host, an
        // address without a scheme, and a listed host that is only the beginning of a longer name.
        // The last shows that the whole host name is compared.
        EXPECT_FALSE(manager.DownloadAvatar(url, 1, 2, true));
    }
    // Still the three requests from above, so the addresses were turned down before even a token
    // was asked for.
    EXPECT_EQ(m_service.Seen().size(), 3u);
}

TEST_F(AvatarServiceTest, AStaleTokenIsRetriedExactlyOnceWithAFreshOne)
{
    AvatarManager manager(Host());
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 1, 3, true));
    // The kept token is refused once: one new token, one more try, which succeeds.
    m_service.OnNext("/models/abc.glb", {Answer{401, "", "text/plain"}});
    // Queued for the next token request only. The manager asks for it because tok-1 has just been
    // refused, and the different text shows which token the second try carries.
    m_service.OnNext("/avatarToken", {Answer{200, R"({"authToken":"tok-2"})"}});
    EXPECT_TRUE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 2, 3, true));
    auto seen = m_service.Seen();
    // Two requests from the first download, then the refused try, the new token and the second
    // try: 2 + 3 = 5.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[3].path, "/avatarToken");
    EXPECT_EQ(seen[4].Header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(ReadCache("abc.2.glb"), Model());

    // Refused twice: false after the one retry, no third try, nothing written.
    m_service.OnNext("/models/abc.glb", {Answer{401, "", "text/plain"}, Answer{500, "", "text/plain"}});
    EXPECT_FALSE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 9, 3, true));
    // Three more: the try answered 401, a new token, and the retry answered 500. A third try would
    // make it 9 or more, and it would succeed with the standing answer.
    EXPECT_EQ(m_service.Seen().size(), 8u);
    EXPECT_FALSE(AvatarCache::Exists("abc.9.glb"));

    // A token endpoint without "authToken" (or not JSON): false, nothing downloaded, asked again next time.
    AvatarManager fresh(Host());
    m_service.OnNext("/avatarToken", {Answer{200, R"({"token":"x"})"}, Answer{200, "tok", "text/plain"}});
    EXPECT_FALSE(fresh.DownloadAvatar(m_service.Url("/models/abc.glb"), 1, 3, true));
    EXPECT_FALSE(fresh.DownloadAvatar(m_service.Url("/models/abc.glb"), 1, 3, true));
    // The new manager holds no token, so each call has to ask for one. Each asks once and stops
    // there: 8 + 2 = 10.
    EXPECT_EQ(m_service.Seen().size(), 10u);
}

TEST_F(AvatarServiceTest, AHostileReplyLeavesTheCacheAsItWas)
{
    AvatarManager manager(Host());
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 3, 3, true));
    const std::string before = ReadCache("abc.3.glb");
    LogCapture log;
    // The first body lacks its last 9 bytes, so it is shorter than the length in its header. The
    // second has 11 bytes, fewer than the 12 of a GLB header.
    for (const std::string& body : {Model().substr(0, Model().size() - 9), std::string("{\"error\":1}")})
    {
        m_service.OnNext("/models/abc.glb", {Answer{200, body, "model/gltf-binary"}});
        // Only one bad answer is queued. If a refused body were asked for again, the standing
        // answer would deliver the good model and the call would return true.
        EXPECT_FALSE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 3, 3, true));
        EXPECT_EQ(ReadCache("abc.3.glb"), before);
    }
    EXPECT_EQ(log.Count("refused: the avatar file is"), 2u);
    // A reply beyond the size cap ends as a failure without filling memory (on the retry with a fresh token too).
    m_service.OnNext("/models/abc.glb", {Answer{200, "", "model/gltf-binary", Answer::ENDLESS},
                                         Answer{200, "", "model/gltf-binary", Answer::ENDLESS}});
    // This failure is followed by a retry, so two endless answers are queued. With one, the retry
    // would get the good model and succeed.
    EXPECT_FALSE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 3, 3, true));
    EXPECT_EQ(ReadCache("abc.3.glb"), before);
    // Only the final files are left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AvatarCache::Folder()))
        names.push_back(entry.path().filename().string());
    // SetUp emptied the folder, so this list is complete, and with a single name the order in
    // which the folder is read does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"abc.3.glb"});
}

TEST_F(AvatarServiceTest, TheOwnAvatarIsStoredAtVersionZeroReplacesTheOldOneAndLoads)
{
    AvatarManager manager(Host());
    int changes = 0;
    ConfigManager::SetVariableChangedCallback([&changes] { ++changes; });
    // Without the further arguments the download is for the own avatar, which the other calls name
    // as user -1. The file and the address setting are in place on return, but the model is loaded
    // only by the Settle below.
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/old.glb")));
    ASSERT_TRUE(AvatarCache::Exists("old.0.glb"));
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), m_service.Url("/models/old.glb"));
    Settle(manager);
    EXPECT_TRUE(manager.HasUserAvatar(-1));

    // The version argument is ignored for the own avatar; the previous own file goes.
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/new.glb"), 7));
    EXPECT_TRUE(AvatarCache::Exists("new.0.glb"));
    EXPECT_FALSE(AvatarCache::Exists("new.7.glb"));
    EXPECT_FALSE(AvatarCache::Exists("old.0.glb"));
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), 0);

    // The downloads above change settings too, so the count starts again here and the 2 below
    // belongs to DeleteAvatar alone.
    changes = 0;
    // A static function with no manager at hand: it clears the settings and the cached file, and
    // cannot reach a model that some manager has loaded.
    AvatarManager::DeleteAvatar();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(AvatarCache::Exists("new.0.glb"));
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), "");
    // The loaded model stays until another replaces it.
    EXPECT_TRUE(manager.HasUserAvatar(-1));
}

TEST_F(AvatarServiceTest, ALocalAvatarThatNeverLoadsIsFetchedAgainOnlyAFewTimes)
{
    AvatarManager manager(Host());
    ConfigManager::SetStringVariable("avatarGlbURL", m_service.Url("/models/own.glb"));
    m_service.On("/models/own.glb", Answer{200, Model(), "model/gltf-binary"});
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/own.glb")));
    Settle(manager);
    ASSERT_TRUE(manager.HasUserAvatar(-1));
    // The file breaks on disk, and the service hands out one that does not load either.
    std::ofstream(fs::path(AvatarCache::Folder()) / "own.0.glb", std::ios::binary) << "broken";
    // A standing answer, unlike OnNext, so however often the manager asks again it gets the same
    // broken bytes.
    m_service.On("/models/own.glb", Answer{200, "broken", "model/gltf-binary"});
    LogCapture log;
    manager.AddModel(-1);
    // More rounds than the recovery needs, so that a manager which kept fetching would show up as
    // extra requests below.
    for (int i = 0; i < 10; ++i)
        Settle(manager);
    // The broken reply is refused before it reaches the cache, so the round ends after one more download.
    EXPECT_EQ(log.Count("Failed to load the avatar."), 1u);
    // One download at the start of the test and one after the broken file failed to load.
    EXPECT_EQ(Seen("/models/own.glb"), 2u);
    ConfigManager::SetStringVariable("avatarGlbURL", "");
    LogCapture none;
    manager.AddModel(-1);
    Settle(manager);
    EXPECT_EQ(none.Count("Warn: No avatar URL"), 1u);
}

TEST_F(AvatarServiceTest, TheCreationTokenCarriesTheCleanedNameAndLeavesTheDownloadTokenAlone)
{
    AvatarManager manager(Host());
    m_service.OnNext("/avatarToken", {Answer{200, R"({"authToken":"create-1"})"}});
    // The quote, slash, backslash, line break and tab in the name each become "*". The user id is
    // treated differently: below, its quote is kept and escaped.
    EXPECT_EQ(manager.GetAvatarCreationToken("user-7", "a\"b/c\\d\ne\tf"), "create-1");
    EXPECT_EQ(m_service.Seen().back().body,
              "{\"userId\": \"user-7\", \"userName\": \"a*b*c*d*e*f\", \"maxAvatarCreations\" : \"1\"}");
    // A user id that would break out of its quotes stays inside them.
    EXPECT_EQ(manager.GetAvatarCreationToken("u\"1", "n"), "tok-1");
    EXPECT_EQ(m_service.Seen().back().body,
              "{\"userId\": \"u\\\"1\", \"userName\": \"n\", \"maxAvatarCreations\" : \"1\"}");
    m_service.OnNext("/avatarToken", {Answer{503, "", "text/plain"}});
    EXPECT_EQ(manager.GetAvatarCreationToken("u", "n"), "");
    // The download still asks for its own token.
    ASSERT_TRUE(manager.DownloadAvatar(m_service.Url("/models/abc.glb"), 1, 2, true));
    // The bearer is not create-1, so a token made for creating avatars was not kept for downloads.
    EXPECT_EQ(m_service.Seen().back().Header("Authorization"), "Bearer tok-1");
}

TEST_F(AvatarServiceTest, RemoteSlotsLoadCachedVersionsCopyOlderOnesAndShareOneLoad)
{
    AvatarManager manager(Host());
    const std::string url = m_service.Url("/models/abc.glb");
    // Two versions cached, 3 written after 1: version 4 is a copy of 3.
    ASSERT_TRUE(AvatarCache::Write("abc.1.glb", TestSupport::MakeAvatarGlb({7})));
    // Creation times the file system tells apart: the next is written once it would be born later.
    ASSERT_TRUE(TestSupport::UntilBornAfter((std::filesystem::path(AvatarCache::Folder()) / "abc.1.glb").string()));
    ASSERT_TRUE(AvatarCache::Write("abc.3.glb", Model()));
    // One address per user slot, and the list is set as a whole. Each change below edits this copy
    // and sets it again.
    StateSync::StringList urls(32);
    urls[2] = urls[3] = url;
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    m_world.Set(StateSync::Global::UserAvatarVersions, 2, uint8_t(4));
    m_world.Set(StateSync::Global::UserAvatarVersions, 3, uint8_t(4));
    m_world.SetChanged(true);
    LogCapture log;
    manager.Update(0.0f);
    // Read straight after Update with no Settle, so the copy is made within the call. Only the
    // loading is left to the background.
    EXPECT_EQ(ReadCache("abc.4.glb"), Model());
    EXPECT_EQ(manager.GetPendingLoads(), (1u << 2) | (1u << 3));
    Settle(manager);
    EXPECT_EQ(manager.GetUserModelKey(2), "abc.4.glb");
    EXPECT_EQ(manager.GetUserModelKey(3), "abc.4.glb");
    // Slots 2 and 3 were both pending, yet one load served them both.
    EXPECT_EQ(log.Count("Avatar abc.4.glb loaded"), 1u);
    EXPECT_EQ(manager.GetPendingLoads(), 0u);
    EXPECT_TRUE(m_service.Seen().empty());

    // A slot joining later with the same avatar takes the loaded model.
    urls[6] = url;
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    m_world.Set(StateSync::Global::UserAvatarVersions, 6, uint8_t(4));
    manager.Update(0.0f);
    // No Settle is needed here: the model is already loaded, so the slot gets it within the same
    // Update.
    EXPECT_EQ(manager.GetUserModelKey(6), "abc.4.glb");
    EXPECT_EQ(manager.GetPendingLoads(), 0u);

    // The own slot, an empty slot bit and an unchanged world state are left alone.
    urls[1] = urls[9] = m_service.Url("/models/zzz.glb");
    // Slot 1 is the own slot (m_self is 1), and slot 9 loses its bit on the next line. No version
    // of zzz is cached, so taking up either slot would show as a pending download or a request.
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    m_occupied = 0xFFFFFFFEu & ~(1u << 9);
    m_world.SetChanged(false);
    manager.Update(0.0f);
    m_world.SetChanged(true);
    manager.Update(0.0f);
    EXPECT_EQ(manager.GetPendingDownloads(), 0u);
    EXPECT_TRUE(m_service.Seen().empty());

    // Emptied addresses: slot 3 keeps its model; slot 0 (a narration's user) loses it.
    urls[3].clear();
    urls[0] = url;
    m_world.Set(StateSync::Global::UserAvatarVersions, 0, uint8_t(4));
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    manager.Update(0.0f);
    // Slot 0 gets its model although its bit in m_occupied is clear, unlike slot 9 above.
    EXPECT_EQ(manager.GetUserModelKey(0), "abc.4.glb");
    urls[0].clear();
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    manager.Update(0.0f);
    EXPECT_EQ(manager.GetUserModelKey(0), "");
    EXPECT_TRUE(manager.HasUserAvatar(3));
}

TEST_F(AvatarServiceTest, AnAvatarWithNoVersionCachedIsDownloadedInTheBackgroundAndLoadedNextFrame)
{
    AvatarManager manager(Host());
    StateSync::StringList urls(32);
    // The cache name comes from the text after "=", so this address is stored as xyz.3.glb
    // although its path ends in "get".
    urls[4] = m_service.Url("/models/get?id=xyz");
    m_service.On("/models/get", Answer{200, Model(), "model/gltf-binary"});
    m_world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    m_world.Set(StateSync::Global::UserAvatarVersions, 4, uint8_t(3));

    // While a narration is being recorded (user 0) and none plays, the pass does nothing.
    m_self = 0;
    m_world.SetChanged(true);
    manager.Update(0.0f);
    EXPECT_EQ(manager.GetPendingDownloads(), 0u);
    // The manager reads this through the host's function on its next Update. User 0 stays the own
    // user, and the playing narration alone lets the pass run.
    m_narration = true;
    manager.Update(0.0f);
    EXPECT_EQ(manager.GetPendingDownloads(), 1u << 4);
    manager.Update(0.0f); // a pending slot is not asked again
    Settle(manager);
    EXPECT_EQ(manager.GetPendingDownloads(), 0u);
    EXPECT_TRUE(AvatarCache::Exists("xyz.3.glb"));
    EXPECT_EQ(Seen("/models/get"), 1u);
    // The download only put the file into the cache. This Update and the Settle after it give the
    // pass the frames it needs to find the file, load it and hand the model to slot 4.
    manager.Update(0.0f);
    Settle(manager);
    EXPECT_EQ(manager.GetUserModelKey(4), "xyz.3.glb");
    EXPECT_FALSE(manager.HasUserAvatar(-1));
}

// Targets and weights belong together by position, so a pair with weight 0 adds nothing whatever
// its target. The first pair depends on the kind alone: 35 at -0.3 for "2.1", and 0 at 2 for the
// others.
TEST(AvatarFaceTest, EmotionsChooseTheirTargetsAndWeightsByKind)
{
    const struct
    {
        const char* kind;
        int emotion;
        std::array<int, 4> targets;
        std::array<float, 4> weights;
    } cases[] = {
        {"2.1", 0, {35, 50, 0, 0}, {-0.3f, 0, 0, 0}},
        {"2.1", 1, {35, 50, 37, 38}, {-0.3f, 0, 1, 1}},
        {"2.1", 2, {35, 50, 15, 2}, {-0.3f, 0, 0.5f, 0.5f}},
        {"2.1", 3, {35, 15, 3, 4}, {-0.3f, 0.75f, 0.5f, 0.5f}},
        {"2.1", 5, {35, 50, 0, 0}, {-0.3f, 1, 0, 0}},
        {"2.0", 1, {0, 6, 1, 0}, {2, 0, 0.45f, 0}},
        {"2.0", 2, {0, 6, 5, 2}, {2, 0, 0.5f, 0.5f}},
        {"2.0", 3, {0, 5, 3, 4}, {2, 0.75f, 0.5f, 0.5f}},
        {"1.8", 0, {0, 2, 0, 0}, {2, 0, 0, 0}},
        {"1.8", 2, {0, 2, 30, 40}, {2, 0, 0.5f, 0.5f}},
        {"1.8", 3, {0, 30, 41, 42}, {2, 0.75f, 0.5f, 0.5f}},
        {"1.8", 5, {0, 2, 0, 0}, {2, 1, 0, 0}},
        // Any other kind text draws as "1.8"; party is happy; values outside 0-5 are neutral.
        {"2.2", 1, {0, 2, 1, 0}, {2, 0, 0.45f, 0}},
        {"2.0", 4, {0, 6, 1, 0}, {2, 0, 0.45f, 0}},
        {"2.1", 9, {35, 50, 0, 0}, {-0.3f, 0, 0, 0}},
        {"2.1", -1, {35, 50, 0, 0}, {-0.3f, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", emotion " << c.emotion);
        int targets[4];
        float weights[4];
        AvatarManager::EmotionTargets(c.kind, c.emotion, targets, weights);
        // Copied into an array object because plain arrays would be compared by address, not by
        // content.
        const std::array<int, 4> chosen = {targets[0], targets[1], targets[2], targets[3]};
        EXPECT_EQ(chosen, c.targets);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(weights[k], c.weights[size_t(k)]) << k;
    }
    // The range runs past both ends of the known emotions, so values such as -1 and 9 are checked
    // to blink like the neutral face.
    for (int emotion = -1; emotion <= 9; ++emotion)
        EXPECT_EQ(AvatarManager::Blinks(emotion), emotion != 3 && emotion != 5) << emotion;
    // A blink: closed at 0.2 s, open outside (0, 0.4).
    const std::pair<float, float> blinks[] = {{0.2f, 1.0f}, {0.1f, 0.5f}, {0.3f, 0.5f}, {0.0f, 0.0f},
                                              {0.4f, 0.0f}, {5.5f, 0.0f}, {-0.1f, 0.0f}};
    // The samples lie on a straight rise to 1 at 0.2 s and a straight fall back: 0.1 / 0.2 = 0.5
    // and (0.4 - 0.3) / 0.2 = 0.5. The tolerance is there because these decimals have no exact
    // float.
    for (const auto& [t, weight] : blinks)
        EXPECT_NEAR(AvatarManager::BlinkWeight(t), weight, 1e-5f) << t;
}
