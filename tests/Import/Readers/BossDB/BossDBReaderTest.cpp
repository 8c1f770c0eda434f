/*
 * Runs the BossDB reader against a loopback TLS server that serves the metadata in k_meta and
 * voxels that follow a formula, so every delivered sample can be recomputed with Expected. The
 * suite setup writes the certificate and the metadata first, because the server member of each
 * test's fixture is constructed from those files. SetUp then points the process-wide settings and
 * the token variable at that server, and tests that change them rely on this for the next test.
 * What the reader asked for is checked through the server's request log, and its own messages
 * through captured log lines.
 */
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <blosc.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Readers/BossDB/BossDBReader.h"
#include "Network/WebUtils/LoopbackServer.h"

namespace fs = boost::filesystem;
using LoopbackTest::LoopbackServer;

namespace
{
// Set during static initialisation, before any test runs; the certificate, the metadata and the
// token file are all written below it.
const fs::path s_home = LoopbackTest::UseScratchHome();
const char* const k_token = "tok-secret-123";

// Voxel (x, y, z) of a channel whose record has "base" b holds (x + 3y + 7z + b) % 251, in frame coordinates.
const char* const k_meta = R"({"meta": {
  "collections": ["my coll/x", "other"],
  "experiments": {"my coll/x": ["exp1"]},
  "experiment": {"exp1": {"coord_frame": "frame one"}, "wide": {"coord_frame": "wide"},
                 "odd": {"coord_frame": "frame one"}},
  "experiment_channels": {"odd": ["listed", "em"], "exp1": ["em", "labels", "em two"]},
  "coord": {"x_start": 0, "x_stop": 40, "y_start": 2, "y_stop": 32, "z_start": 0, "z_stop": 20,
            "voxel_unit": "micrometers", "x_voxel_size": 4.7, "y_voxel_size": 2, "z_voxel_size": 0.9},
  "coords": {"wide": {"x_start": -1999999999, "x_stop": 1999999999, "y_start": 5, "y_stop": 2,
                      "z_start": 0, "z_stop": 20}},
  "channels": {"listed": [1, 2], "em": {"datatype": "uint8", "base_resolution": 0, "base": 0},
               "labels": {"datatype": "uint64", "base_resolution": 0},
               "em two": {"datatype": "uint8", "base_resolution": 0, "base": 100}}
}, "maxVoxels": 60})";

// The remainder stays within 0 to 250 and so fits a uint8 sample. The different weights reveal
// swapped axes: (3, 1, 0) gives 6 but (1, 3, 0) gives 10.
int Expected(int x, int y, int z, int base)
{
    return (x + 3 * y + 7 * z + base) % 251;
}

class BossDBReaderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = s_home / "boss";
        fs::create_directories(s_folder);
        ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(s_folder));
        std::ofstream((s_folder / "meta.json").string()) << k_meta;
    }

    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs without its
        // server.
        ASSERT_TRUE(m_server.Running());
        ::setenv("BOSSDB_TOKEN", k_token, 1);
        ConfigManager::SetStringVariable("caBundle", Cert());
        ConfigManager::SetStringVariable("bossDBApiUrl", m_server.Url("/v1/"));
        // One repeat without a wait: enough to see that a retry happens and that it ends.
        ConfigManager::SetIntVariable("bossDBRetryCount", 1);
        ConfigManager::SetFloatVariable("bossDBRetrySeconds", 0.0f);
    }

    static std::string Cert() { return (s_folder / "cert.pem").string(); }

    // The entries carry the path as it was sent, still escaped, which lets tests check the
    // encoding of names.
    Json::Value Log() const
    {
        Json::Value log;
        Json::Reader().parse(m_server.Control("/__log"), log);
        return log;
    }

    static fs::path s_folder;
    // Constructed anew for each test, after SetUpTestSuite has set s_folder; Cert() and the other
    // paths would be wrong before that.
    LoopbackServer m_server{{"bossdb", "--tls", Cert(), (s_folder / "key.pem").string(), "--token", k_token, "--boss",
                             (s_folder / "meta.json").string()},
                            true, Cert()};
};
fs::path BossDBReaderTest::s_folder;
}

TEST_F(BossDBReaderTest, ListingOperations)
{
    BossDBReader reader;
    EXPECT_EQ(reader.GetCollections(), (std::vector<std::string>{"my coll/x", "other"}));
    EXPECT_EQ(reader.GetCollectionExperiments("my coll/x"), (std::vector<std::string>{"exp1"}));
    EXPECT_TRUE(reader.GetCollectionExperiments("other").empty());
    EXPECT_EQ(reader.GetCollectionExperimentsChannels("my coll/x", "exp1"), std::vector<std::string>());
    EXPECT_EQ(reader.GetChannelBitDepth("my coll/x", "exp1", "em"), 8);
    EXPECT_EQ(reader.GetChannelBitDepth("my coll/x", "exp1", "labels"), 64);
    // A channel the server does not know gives 0 instead of an exception.
    EXPECT_EQ(reader.GetChannelBitDepth("my coll/x", "exp1", "missing"), 0);
    // Names travel as one escaped path segment each, "." and ".." too (which would otherwise move the request
    // up the path).
    EXPECT_TRUE(reader.GetCollectionExperiments("..").empty());
    EXPECT_TRUE(reader.GetCollectionExperimentsChannels(".", "exp1").empty());
    std::set<std::string> paths;
    for (const Json::Value& entry : Log())
        paths.insert(entry["path"].asString());
    // The slash inside the name has to become %2F, or it would split the name into two segments.
    // The set merges repeated requests, so the count is 1 however often a path was asked for.
    EXPECT_EQ(paths.count("/v1/collection/my%20coll%2Fx/experiment/"), 1u);
    EXPECT_EQ(paths.count("/v1/collection/%2E%2E/experiment/"), 1u);
    EXPECT_EQ(paths.count("/v1/collection/%2E/experiment/exp1/"), 1u);
}

TEST_F(BossDBReaderTest, OpensDropsUint64ChannelsAndReadsSplitCutouts)
{
    BossDBReader reader;
    // The box starts at (3, 1, 2) and measures 9 x 7 x 5. Blocks are addressed relative to it, so
    // block voxel (0, 0, 0) holds 3 + 3 * 1 + 7 * 2 = 20.
    reader.OpenExperiment("my coll/x", "exp1", "em", {3, 1, 2}, {9, 7, 5});
    // Stop minus start on each axis of the frame, not the size of the opened box: y is 32 - 2 =
    // 30.
    EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(40, 30, 20));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"em", "em two"}));
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
    // The frame says "micrometers"; the reader delivers the UTF-8 letter mu followed by m.
    EXPECT_EQ(reader.GetVoxelUnit(), "\xCE\xBCm");
    // Fractions are dropped, not rounded: 4.7 becomes 4 and 0.9 becomes 0.
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(4, 2, 0));
    // Two channels are listed, but just the one named in OpenExperiment is included until
    // SetIncludedChannels is called.
    EXPECT_EQ(reader.GetChannelsCount(), 1);

    // 9x7x5 voxels are more than the server's 60: split, and split again, with odd extents.
    Raster block = reader.ReadBlock({0, 0, 0}, {9, 7, 5}, 0);
    // 9 * 7 * 5 = 315 voxels need at least six cutouts of 60; a piece placed wrongly shows up as a
    // wrong value below.
    ASSERT_TRUE(block.Valid());
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(int(block.GetScanLinePtr(y, z)[x]), Expected(x + 3, y + 1, z + 2, 0)) << x << y << z;

    // Two channels: each channel's cutouts name that channel; past the box everything is 0.
    reader.SetIncludedChannels({0, 1});
    EXPECT_EQ(reader.GetChannelsCount(), 2);
    Raster both = reader.ReadBlock({7, 5, 3}, {4, 4, 4}, 0);
    ASSERT_TRUE(both.Valid());
    EXPECT_EQ(both.GetSize(), glm::ivec3(4, 4, 4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // The two channels are interleaved, two bytes per voxel in the order of the
                // included channels.
                const uint8_t* voxel = both.GetScanLinePtr(y, z) + 2 * x;
                // The block starts at 7, 5, 3 in a box of 9 x 7 x 5, which leaves two voxels on
                // each axis. The first holds 10 + 18 + 35 = 63 in "em" and 163 in "em two".
                const bool inside = x < 2 && y < 2 && z < 2;
                EXPECT_EQ(int(voxel[0]), inside ? Expected(x + 10, y + 6, z + 5, 0) : 0);
                EXPECT_EQ(int(voxel[1]), inside ? Expected(x + 10, y + 6, z + 5, 100) : 0);
            }
    for (const Json::Value& entry : Log())
    {
        const std::string path = entry["path"].asString();
        if (path.rfind("/v1/cutout/", 0) == 0)
        {
            EXPECT_TRUE(path.find("/em/0/") != std::string::npos || path.find("/em%20two/0/") != std::string::npos)
                << path;
            // Never past the opened box (x 3..12, y 1..8, z 2..7).
            EXPECT_EQ(path.find("/10:14/"), std::string::npos) << path;
        }
    }
}

TEST_F(BossDBReaderTest, FailuresAreBoundedAndSecretsStayOutOfTheLog)
{
    // Created before the reader, so that the search for the token also covers what is logged while
    // opening.
    TestSupport::LogLines log;
    BossDBReader reader;
    // Opened before the fault is set, so that only the block read meets it.
    reader.OpenExperiment("my coll/x", "exp1", "em", {0, 0, 0}, {4, 4, 4});
    m_server.Control("/__fault?path=*&mode=500");
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    size_t retries = 0;
    for (size_t at = log.Text().find("BossDB request failed; retrying..."); at != std::string::npos;
         at = log.Text().find("BossDB request failed; retrying...", at + 1))
        ++retries;
    // Eight voxels fit into one cutout, so the count is that of a single request; a block that has
    // to be split could log more.
    EXPECT_EQ(retries, 1u);
    m_server.Control("/__reset");
    // The same reader works again once the fault is lifted: a failed read does not spoil it.
    EXPECT_TRUE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_EQ(log.Text().find(k_token), std::string::npos);

    // A certificate that is no longer trusted is final: no retry.
    log.Clear();
    ConfigManager::SetStringVariable("caBundle", "");
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_NE(log.Text().find("certificate not trusted (self-signed certificate"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("BossDB request failed; retrying..."), std::string::npos) << log.Text();
    // Put back before the token checks, which would otherwise get an empty list because of the
    // certificate.
    ConfigManager::SetStringVariable("caBundle", Cert());

    // A wrong token: listings come back empty.
    ::setenv("BOSSDB_TOKEN", "wrong", 1);
    EXPECT_TRUE(BossDBReader().GetCollections().empty());
    // Plain HTTP is refused before any request.
    ConfigManager::SetStringVariable("bossDBApiUrl", "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/v1");
    ::setenv("BOSSDB_TOKEN", k_token, 1);
    // The right token is set again, so the scheme of the address is what is left to explain the
    // empty list.
    EXPECT_TRUE(BossDBReader().GetCollections().empty());
}

TEST_F(BossDBReaderTest, TokenFileMustBePrivateAndBoxesMustFit)
{
    ::unsetenv("BOSSDB_TOKEN");
    const fs::path file = s_home / "token";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The newline must not become part of the token.
    std::ofstream(file.string()) << k_token << "\n";
    ConfigManager::SetStringVariable("bossDBTokenFile", file.string());
    ::chmod(file.c_str(), 0644);
    // Mode 0644 lets group and others read the file, so its token is not used; 0600 below limits
    // it to the owner.
    EXPECT_EQ(BossDB::GetAccessToken(), "");
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(BossDB::GetAccessToken(), k_token);
    EXPECT_EQ(BossDBReader().GetCollections().size(), 2u);
    // SetUp does not reset this setting, so it is cleared here for the tests that follow.
    ConfigManager::SetStringVariable("bossDBTokenFile", "");

    ::setenv("BOSSDB_TOKEN", k_token, 1);
    EXPECT_TRUE(GetBossDBDataProvider("my coll/x", "exp1", "em", {0, 0, 0}, {40, 30, 20}).Valid());
    // The size alone would fit, but origin 1 plus 40 ends at 41, past the 40 voxels of the x axis.
    EXPECT_FALSE(GetBossDBDataProvider("my coll/x", "exp1", "em", {1, 0, 0}, {40, 30, 20}).Valid());
    EXPECT_FALSE(GetBossDBDataProvider("my coll/x", "nope", "em", {0, 0, 0}, {1, 1, 1}).Valid());

    // A channel record that is no JSON object (here an array) is a channel of no known type.
    BossDBReader odd;
    odd.OpenExperiment("my coll/x", "odd", "listed", {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(odd.GetChannelNames(), (std::vector<std::string>{"listed", "em"}));
    EXPECT_EQ(odd.GetDataType(), ProjectIO::UINT8);

    // Frame bounds whose difference leaves the int range, or that run backwards, give an empty axis.
    BossDBReader wide;
    wide.OpenExperiment("my coll/x", "wide", "em", {0, 0, 0}, {1, 1, 1});
    // x spans 3999999998, more than an int holds, and y runs from 5 to 2; z is still 20. Opening
    // succeeds all the same, and it is the provider below that refuses a box on an empty axis.
    EXPECT_EQ(wide.GetTotalSize(), glm::ivec3(0, 0, 20));
    EXPECT_FALSE(GetBossDBDataProvider("my coll/x", "wide", "em", {0, 0, 0}, {1, 1, 1}).Valid());
}

TEST(BossDBCutoutTest, DecodeChecksTheSize)
{
    std::vector<uint8_t> samples(100, 5);
    // Blosc never needs more than the input size plus this overhead, so compression cannot fail
    // for want of room.
    std::vector<char> packed(100 + BLOSC_MAX_OVERHEAD);
    const int size = blosc_compress_ctx(5, 1, 1, samples.size(), samples.data(), packed.data(), packed.size(),
                                        "lz4", 0, 1);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> out;
    EXPECT_TRUE(BossDB::DecodeCutout(packed.data(), size_t(size), 100, out));
    EXPECT_EQ(out, samples);
    // The buffer is intact here, but it unpacks to 100 bytes and the caller expects 99.
    EXPECT_FALSE(BossDB::DecodeCutout(packed.data(), size_t(size), 99, out));
    EXPECT_FALSE(BossDB::DecodeCutout(packed.data(), size_t(size) - 1, 100, out));
    // Eight bytes are fewer than Blosc's 16-byte header, so the sizes stored there cannot be read
    // in full.
    EXPECT_FALSE(BossDB::DecodeCutout(packed.data(), 8, 100, out));
}
