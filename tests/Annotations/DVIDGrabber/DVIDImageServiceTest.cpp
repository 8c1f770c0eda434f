// The DVID client against a DVID server of ours on 127.0.0.1 (dvid_server.py, python3-flask) that answers the
// info and blocks requests of DVID's HTTP API over a known volume: slices of 8-bit, 16-bit and colour instances
// arrive exactly as the volume holds them, in any orientation and size; the blocks a slice needs are asked for
// once and kept within the cache's capacity (counted by the requests the server sees); every failure of the
// server ends the retrieval with a reason and leaves the slice alone; addresses and settings from a project
// cannot point the client at another scheme or another path.

#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/DVIDGrabber/DVIDImageService.h"
#include "Network/WebUtils/WebUtils.h"
#include "Support/LocalPythonServer.h"

namespace
{
// The server's volume, voxel for voxel as it serves it.
bool Inside(long x, long y, long z)
{
    return x >= 0 && y >= 0 && z >= 0 && x < 64 && y < 64 && z < 64;
}
std::vector<uint8_t> Voxel(DVIDPixelFormat format, long x, long y, long z)
{
    const bool inside = Inside(x, y, z);
    const uint8_t grey = inside ? uint8_t((x + 3 * y + 7 * z) % 251) : 0;
    if (format == DVIDPixelFormat::Grey16)
    {
        const uint16_t value = inside ? uint16_t(((x + 3 * y + 7 * z) * 61) % 65521) : 0;
        std::vector<uint8_t> bytes(2);
        std::memcpy(bytes.data(), &value, 2);
        return bytes;
    }
    if (format == DVIDPixelFormat::RGBA8)
        return inside ? std::vector<uint8_t>{grey, uint8_t((4 * x) % 256), uint8_t((5 * y) % 256), 255}
                      : std::vector<uint8_t>(4, 0);
    return {grey};
}

// Pixel (i, j) shows the voxel nearest to top left + i u + j v.
std::vector<uint8_t> ExpectedSlice(DVIDPixelFormat format, int width, int height, const int centre[3],
                                   const double u[3], const double v[3])
{
    double tl[3];
    for (int k = 0; k < 3; ++k)
        tl[k] = double(centre[k]) - u[k] * (width / 2.0) - v[k] * (height / 2.0);
    std::vector<uint8_t> slice;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            long p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = long(std::floor(tl[k] + i * u[k] + j * v[k] + 0.5));
            const std::vector<uint8_t> voxel = Voxel(format, p[0], p[1], p[2]);
            slice.insert(slice.end(), voxel.begin(), voxel.end());
        }
    return slice;
}

class DVIDImageServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_server.Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
    }
    std::shared_ptr<IDVIDImageService> Service(const std::string& dataName, uint32_t deadline = 20,
                                               int blockCapacity = 1000)
    {
        DVIDServiceConfig config;
        config.server = m_server.Origin();
        config.uuid = "a1b2";
        config.dataName = dataName;
        config.deadlineSeconds = deadline;
        config.blockCacheCapacity = blockCapacity;
        std::string error;
        auto service = MakeDVIDHttpImageService(config, error);
        EXPECT_NE(service, nullptr) << error;
        return service;
    }
    // The requests of the API the server saw since the last call, in order.
    std::vector<std::string> Requests()
    {
        WebUtils::UrlRequest mark;
        mark.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        mark.SetUrl(m_server.Origin() + "/mark");
        const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), mark);
        EXPECT_TRUE(response && response->GetStatus() == 200);
        std::vector<std::string> seen;
        for (std::string line = m_server.NextLine(); !line.empty() && line != "MARK"; line = m_server.NextLine())
            seen.push_back(line);
        return seen;
    }

    TestSupport::LocalPythonServer m_server{TS_SOURCE_DIR "/tests/Annotations/DVIDGrabber/dvid_server.py"};
};

TEST_F(DVIDImageServiceTest, SlicesOfEveryFormArriveAsTheVolumeHoldsThem)
{
    const double s = std::sqrt(0.5);
    struct Case
    {
        const char* what;
        int width, height;
        int centre[3];
        double u[3], v[3];
    };
    const Case cases[] = {
        {"xy plane", 8, 4, {0, 0, 10}, {1, 0, 0}, {0, 1, 0}},
        {"whole xy plane", 64, 64, {32, 32, 20}, {1, 0, 0}, {0, 1, 0}},
        {"xz plane, odd sizes", 13, 7, {20, 31, 30}, {1, 0, 0}, {0, 0, 1}},
        {"mirrored yz plane", 17, 9, {40, 30, 25}, {0, -1, 0}, {0, 0, -1}},
        {"oblique plane", 40, 24, {30, 30, 30}, {s, s, 0}, {0, 0, 1}},
        {"half-voxel steps", 16, 16, {10, 10, 5}, {0.5, 0, 0}, {0, 0.5, 0}},
        {"partly outside the volume", 32, 8, {60, 2, 63}, {1, 0, 0}, {0, 0, 1}},
    };
    const std::pair<const char*, DVIDPixelFormat> instances[] = {
        {"grey", DVIDPixelFormat::Grey8}, {"grey16", DVIDPixelFormat::Grey16}, {"colour", DVIDPixelFormat::RGBA8}};
    for (const auto& [name, format] : instances)
    {
        auto service = Service(name);
        ASSERT_NE(service, nullptr);
        for (const Case& c : cases)
        {
            DVIDSlice slice;
            std::string error;
            ASSERT_TRUE(service->RetrieveSlice(c.width, c.height, c.centre, c.u, c.v, slice, error))
                << name << ", " << c.what << ": " << error;
            EXPECT_EQ(slice.format, format) << name;
            EXPECT_EQ(slice.width, c.width);
            EXPECT_EQ(slice.height, c.height);
            EXPECT_EQ(slice.pixels, ExpectedSlice(format, c.width, c.height, c.centre, c.u, c.v))
                << name << ", " << c.what;
        }
    }
    // The description once, then the blocks of the first slice, each run along x one request, with the user.
    const std::vector<std::string> seen = Requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "GET /api/node/a1b2/grey/info?u=anonymous");
    EXPECT_EQ(seen[1], "GET /api/node/a1b2/grey/blocks/0_0_0/1?u=anonymous");
}

// Blocks of 16 voxels: an xy slice of 32 x 16 at z = 5 from (8, 8) needs the blocks (0..2, 0..1, 0).
TEST_F(DVIDImageServiceTest, TheBlocksOfASliceAreAskedForOnceAndKeptWithinTheCacheCapacity)
{
    const double x[3] = {1, 0, 0};
    const double y[3] = {0, 1, 0};
    const int first[3] = {24, 16, 5};
    const auto cut = [&](IDVIDImageService& service, const int centre[3])
    {
        DVIDSlice slice;
        std::string error;
        EXPECT_TRUE(service.RetrieveSlice(32, 16, centre, x, y, slice, error)) << error;
        return slice;
    };
    auto service = Service("grey");
    ASSERT_NE(service, nullptr);
    Requests();
    cut(*service, first);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/node/a1b2/grey/info?u=anonymous",
                                                    "GET /api/node/a1b2/grey/blocks/0_0_0/3?u=anonymous",
                                                    "GET /api/node/a1b2/grey/blocks/0_1_0/3?u=anonymous"}));
    // The same slice, and one moved within the same blocks, cost nothing.
    cut(*service, first);
    const int deeper[3] = {24, 16, 12};
    const DVIDSlice moved = cut(*service, deeper);
    EXPECT_EQ(moved.pixels, ExpectedSlice(DVIDPixelFormat::Grey8, 32, 16, deeper, x, y));
    EXPECT_TRUE(Requests().empty());
    // Into the next layer of blocks: only its blocks.
    const int next[3] = {24, 16, 20};
    cut(*service, next);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/node/a1b2/grey/blocks/0_0_1/3?u=anonymous",
                                                    "GET /api/node/a1b2/grey/blocks/0_1_1/3?u=anonymous"}));

    // A cache of 6 blocks holds one such slice: going back after the next layer asks again.
    auto small = Service("grey", 20, 6);
    ASSERT_NE(small, nullptr);
    cut(*small, first);
    cut(*small, next);
    Requests();
    cut(*small, next);
    EXPECT_TRUE(Requests().empty()) << "the last slice's blocks are kept";
    const DVIDSlice back = cut(*small, first);
    EXPECT_EQ(back.pixels, ExpectedSlice(DVIDPixelFormat::Grey8, 32, 16, first, x, y));
    EXPECT_EQ(Requests().size(), 2u) << "the first slice's blocks went for the next one's";
    // A slice needing more blocks than the cache holds is still cut whole.
    auto tiny = Service("grey", 20, 1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(cut(*tiny, first).pixels, ExpectedSlice(DVIDPixelFormat::Grey8, 32, 16, first, x, y));
    // Outside the volume's extents nothing is asked for.
    Requests();
    const int away[3] = {500, 500, 500};
    EXPECT_EQ(cut(*service, away).pixels, std::vector<uint8_t>(32 * 16, 0));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DVIDImageServiceTest, EveryServerFailureIsAReasonAndTheSliceStays)
{
    struct Case
    {
        const char* dataName;
        const char* uuid;
        std::string reason;
    };
    const Case cases[] = {
        {"e500", "a1b2", "server answered 500"},
        {"grey", "ffff", "server answered 404"},
        {"garbage", "a1b2", "is no JSON object"},
        {"labels", "a1b2", "data of the type \"labelblk\" cannot be shown"},
        {"wrong", "a1b2", "the server sent 4095 bytes for 1 blocks of 4096 bytes"},
        {"huge", "a1b2", "body larger than"},
    };
    const int centre[3] = {5, 5, 5};
    const double u[3] = {1, 0, 0};
    const double v[3] = {0, 1, 0};
    for (const Case& c : cases)
    {
        DVIDServiceConfig config;
        config.server = m_server.Origin();
        config.uuid = c.uuid;
        config.dataName = c.dataName;
        std::string error;
        auto service = MakeDVIDHttpImageService(config, error);
        ASSERT_NE(service, nullptr) << error;
        DVIDSlice slice;
        slice.width = 7;
        EXPECT_FALSE(service->RetrieveSlice(8, 4, centre, u, v, slice, error)) << c.dataName;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.dataName << ": " << error;
        EXPECT_EQ(error.rfind(m_server.Origin(), 0), 0u) << "the reason names the server: " << error;
        EXPECT_EQ(slice.width, 7) << c.dataName;
        EXPECT_TRUE(slice.pixels.empty()) << c.dataName;
    }
}

TEST_F(DVIDImageServiceTest, AServerThatHoldsItsReplyMeetsTheDeadlineOrACancel)
{
    const int centre[3] = {5, 5, 5};
    const double u[3] = {1, 0, 0};
    const double v[3] = {0, 1, 0};
    DVIDSlice slice;
    std::string error;
    auto late = Service("held", 1);
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->RetrieveSlice(4, 4, centre, u, v, slice, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(m_server.NextLine(), "GET /api/node/a1b2/held/info?u=anonymous");
    EXPECT_EQ(m_server.NextLine().rfind("GET /api/node/a1b2/held/blocks/", 0), 0u);

    // A cancel from another thread ends a retrieval the server holds, and every later one.
    auto held = Service("held");
    ASSERT_NE(held, nullptr);
    auto retrieval = std::async(std::launch::async, [&] {
        std::string reason;
        DVIDSlice cut;
        const bool retrieved = held->RetrieveSlice(4, 4, centre, u, v, cut, reason);
        return std::make_pair(retrieved, reason);
    });
    EXPECT_EQ(m_server.NextLine(), "GET /api/node/a1b2/held/info?u=anonymous");
    EXPECT_EQ(m_server.NextLine().rfind("GET /api/node/a1b2/held/blocks/", 0), 0u);
    held->Cancel();
    const auto [retrieved, reason] = retrieval.get();
    EXPECT_FALSE(retrieved);
    EXPECT_EQ(reason, "cancelled");
    EXPECT_FALSE(held->RetrieveSlice(4, 4, centre, u, v, slice, error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(slice.pixels.empty());
}

TEST(DVIDServerAddress, OnlyHttpAndHttpsServersAreContacted)
{
    struct Case
    {
        const char* given;
        const char* used; // empty: refused
    };
    const Case cases[] = {
        {"127.0.0.1:8000", "http://127.0.0.1:8000"},
        {" http://dvid.example:80/ ", "http://dvid.example:80"},
        {"HTTPS://dvid.example/prefix//", "https://dvid.example/prefix"},
        {"https://user:secret@dvid.example", "https://user:secret@dvid.example"},
        {"http://user:secret@dvid.example", ""},
        {"ftp://dvid.example", ""},
        {"file:///etc/passwd", ""},
        {"gopher://dvid.example:70", ""},
        {"dvid.example?x=1", ""},
        {"dvid example", ""},
        {"", ""},
        {"http://", ""},
        {"http://:80", ""},
    };
    for (const Case& c : cases)
    {
        std::string error;
        EXPECT_EQ(DVID::NormaliseServer(c.given, error), c.used) << c.given;
        EXPECT_EQ(error.empty(), *c.used != 0) << c.given << ": " << error;
        DVIDServiceConfig config;
        config.server = c.given;
        EXPECT_EQ(MakeDVIDHttpImageService(config, error) != nullptr, *c.used != 0) << c.given;
    }
}

TEST(DVIDSliceRequest, SettingsStayPathComponentsAndPlanesMustBeSquarePixels)
{
    DVIDServiceConfig config;
    config.uuid = "..";
    config.dataName = "grey/../../admin?x=1#";
    std::string error;
    EXPECT_EQ(DVID::InstancePath(config, "info", error), "/api/node/%2E%2E/grey%2F..%2F..%2Fadmin%3Fx%3D1%23/info");
    config.uuid = "a1b2";
    config.dataName = "";
    EXPECT_EQ(DVID::InstancePath(config, "info", error), "");
    EXPECT_EQ(error, "the project names no DVID data instance");

    const double x[3] = {1, 0, 0};
    const double y[3] = {0, 1, 0};
    const double slanted[3] = {0.1, 1, 0};
    const double longer[3] = {0, 2, 0};
    const double zero[3] = {0, 0, 0};
    const double endless[3] = {INFINITY, 0, 0};
    struct Case
    {
        const char* what;
        int width, height;
        const double* u;
        const double* v;
    };
    const Case refused[] = {
        {"not perpendicular", 4, 4, x, slanted}, {"unequal steps", 4, 4, x, longer}, {"no step", 4, 4, zero, zero},
        {"infinite step", 4, 4, endless, y},     {"no width", 0, 4, x, y},          {"negative height", 4, -1, x, y},
        {"too wide", k_dvidMaxSliceSide + 1, 4, x, y},
    };
    for (const Case& c : refused)
    {
        error.clear();
        EXPECT_FALSE(DVID::CheckSlicePlane(c.width, c.height, c.u, c.v, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    EXPECT_TRUE(DVID::CheckSlicePlane(k_dvidMaxSliceSide, 1, x, y, error));
}

// The description of a data instance, as servers give it and as they get it wrong.
TEST(DVIDInstanceInfo, TheTypeTheBlockSizeAndTheExtentsAreReadAndNothingElseIsTrusted)
{
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case
    {
        std::string text;
        bool read;
        DVIDPixelFormat format;
        glm::ivec3 block;
        bool extents;
    };
    const Case cases[] = {
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": [32, 32, 32]}})", true,
         DVIDPixelFormat::Grey8, {32, 32, 32}, false},
        {R"({"Base": {"TypeName": "uint16blk"}, "Extended": {"BlockSize": [64, 32, 16], "MinPoint": [0, 0, 0],
            "MaxPoint": [99, 99, 9]}})", true, DVIDPixelFormat::Grey16, {64, 32, 16}, true},
        {R"({"Base": {"TypeName": "rgba8blk"}, "Extended": {"BlockSize": [16, 16, 16], "MinPoint": [5, 5, 5],
            "MaxPoint": [1, 1, 1]}})", true, DVIDPixelFormat::RGBA8, {16, 16, 16}, false},
        {R"({"Base": {"TypeName": "labelblk"}, "Extended": {"BlockSize": [32, 32, 32]}})", false, {}, {}, false},
        {R"({"Base": {}, "Extended": {"BlockSize": [32, 32, 32]}})", false, {}, {}, false},
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": [32, 32]}})", false, {}, {}, false},
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": [0, 32, 32]}})", false, {}, {}, false},
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": [1024, 32, 32]}})", false, {}, {}, false},
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": [32.5, 32, 32]}})", false, {}, {}, false},
        {R"({"Base": {"TypeName": "uint8blk"}, "Extended": {"BlockSize": ["32", 32, 32]}})", false, {}, {}, false},
        {"[1, 2, 3]", false, {}, {}, false},
        {"not JSON", false, {}, {}, false},
        {deep, false, {}, {}, false},
    };
    for (const Case& c : cases)
    {
        DVID::InstanceInfo info;
        std::string error;
        EXPECT_EQ(DVID::ParseInstanceInfo(c.text, info, error), c.read) << c.text;
        EXPECT_EQ(error.empty(), c.read) << c.text << ": " << error;
        if (!c.read)
            continue;
        EXPECT_EQ(info.format, c.format) << c.text;
        EXPECT_EQ(info.blockSize, c.block) << c.text;
        EXPECT_EQ(info.hasExtents, c.extents) << c.text;
    }
}
} // namespace
