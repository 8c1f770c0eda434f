// The DVID client against a DVID server of ours on 127.0.0.1 (dvid_server.py, python3-flask) that serves a known
// volume: slices arrive exactly as the volume holds them, in any orientation and size; every failure of the
// server ends the retrieval with a reason and leaves the buffer alone; addresses and settings from a project
// cannot point the client at another scheme or another path.

#include <cmath>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/DVIDGrabber/DVIDImageService.h"
#include "Support/LocalPythonServer.h"

namespace
{
// The server's volume and its nearest-voxel sampling, step for step as the server computes it.
int VolumeValue(long x, long y, long z)
{
    if (x < 0 || y < 0 || z < 0 || x >= 64 || y >= 64 || z >= 64)
        return 0;
    return int((x + 3 * y + 7 * z) % 251);
}

std::vector<uint8_t> ExpectedSlice(int width, int height, const int centre[3], const double u[3], const double v[3])
{
    double tl[3], du[3], dv[3];
    for (int k = 0; k < 3; ++k)
    {
        tl[k] = double(centre[k]) - u[k] * (width / 2.0) - v[k] * (height / 2.0);
        du[k] = ((tl[k] + u[k] * width) - tl[k]) / width;
        dv[k] = ((tl[k] + v[k] * height) - tl[k]) / height;
    }
    std::vector<uint8_t> slice(size_t(width) * height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            long p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = long(std::floor(tl[k] + i * du[k] + j * dv[k] + 0.5));
            slice[size_t(j) * width + i] = uint8_t(VolumeValue(p[0], p[1], p[2]));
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
    std::shared_ptr<IDVIDImageService> Service(const std::string& dataName, uint32_t deadline = 20)
    {
        DVIDServiceConfig config;
        config.server = m_server.Origin();
        config.uuid = "a1b2";
        config.dataName = dataName;
        config.deadlineSeconds = deadline;
        std::string error;
        auto service = MakeDVIDHttpImageService(config, error);
        EXPECT_NE(service, nullptr) << error;
        return service;
    }

    TestSupport::LocalPythonServer m_server{TS_SOURCE_DIR "/tests/Foundation/DVIDGrabber/dvid_server.py"};
};

TEST_F(DVIDImageServiceTest, SlicesArriveAsTheVolumeHoldsThem)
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
    };
    auto service = Service("grey");
    ASSERT_NE(service, nullptr);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> buffer(size_t(c.width) * c.height, 0xAB);
        std::string error;
        ASSERT_TRUE(service->RetrieveSlice(c.width, c.height, c.centre, c.u, c.v, buffer.data(), error))
            << c.what << ": " << error;
        EXPECT_EQ(buffer, ExpectedSlice(c.width, c.height, c.centre, c.u, c.v)) << c.what;
    }
    // The request names the corners and the pixel step, and the user.
    EXPECT_EQ(m_server.NextLine(), "GET /api/node/a1b2/grey/arb/-4_-2_10/4_-2_10/-4_2_10/1/png?u=anonymous");
}

TEST_F(DVIDImageServiceTest, EveryServerFailureIsAReasonAndTheBufferStays)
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
        {"garbage", "a1b2", "no slice picture"},
        {"wrong", "a1b2", "sent a slice of 11 x 4 pixels for one of 8 x 4"},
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
        std::vector<uint8_t> buffer(32, 0xAB);
        EXPECT_FALSE(service->RetrieveSlice(8, 4, centre, u, v, buffer.data(), error)) << c.dataName;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.dataName << ": " << error;
        EXPECT_EQ(error.rfind(m_server.Origin(), 0), 0u) << "the reason names the server: " << error;
        EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xAB)) << c.dataName;
    }
}

TEST_F(DVIDImageServiceTest, AServerThatHoldsItsReplyMeetsTheDeadlineOrACancel)
{
    const int centre[3] = {5, 5, 5};
    const double u[3] = {1, 0, 0};
    const double v[3] = {0, 1, 0};
    std::vector<uint8_t> buffer(16, 0xAB);
    std::string error;
    auto late = Service("held", 1);
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->RetrieveSlice(4, 4, centre, u, v, buffer.data(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(m_server.NextLine().rfind("GET /api/node/a1b2/held/", 0), 0u);

    // A cancel from another thread ends a retrieval the server holds, and every later one.
    auto held = Service("held");
    ASSERT_NE(held, nullptr);
    auto retrieval = std::async(std::launch::async, [&] {
        std::string reason;
        std::vector<uint8_t> slice(16, 0xAB);
        const bool retrieved = held->RetrieveSlice(4, 4, centre, u, v, slice.data(), reason);
        return std::make_pair(retrieved, reason);
    });
    EXPECT_EQ(m_server.NextLine().rfind("GET /api/node/a1b2/held/", 0), 0u);
    held->Cancel();
    const auto [retrieved, reason] = retrieval.get();
    EXPECT_FALSE(retrieved);
    EXPECT_EQ(reason, "cancelled");
    EXPECT_FALSE(held->RetrieveSlice(4, 4, centre, u, v, buffer.data(), error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xAB));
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
    const int centre[3] = {1, 2, 3};
    const double x[3] = {1, 0, 0};
    const double y[3] = {0, 1, 0};
    DVIDServiceConfig config;
    config.uuid = "..";
    config.dataName = "grey/../../admin?x=1#";
    std::string error;
    EXPECT_EQ(DVID::SliceRequestPath(config, 2, 2, centre, x, y, error),
              "/api/node/%2E%2E/grey%2F..%2F..%2Fadmin%3Fx%3D1%23/arb/0_1_3/2_1_3/0_3_3/1/png?u=anonymous");

    config.uuid = "a1b2";
    config.dataName = "grey";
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
        EXPECT_EQ(DVID::SliceRequestPath(config, c.width, c.height, centre, c.u, c.v, error), "") << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    config.dataName = "";
    EXPECT_EQ(DVID::SliceRequestPath(config, 4, 4, centre, x, y, error), "");
    EXPECT_EQ(error, "the project names no DVID data instance");
}
} // namespace
