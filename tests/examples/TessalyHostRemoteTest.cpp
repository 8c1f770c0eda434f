// tessaly-host converting OME-Zarr stores from loopback servers that fail the way real ones do: a fault that
// clears within the retries converts exactly; one that does not stops the conversion with a non-zero exit
// and a message naming the URL and the answer; credentials never follow a redirect to another origin and
// https never falls to http; the user's configuration (its CA file, the retry settings) is read.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <json/json.h>

#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostRemoteTestLocal
{

namespace
{
namespace fs = boost::filesystem;
using LoopbackTest::LoopbackServer;

const fs::path s_home = LoopbackTest::UseScratchHome();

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
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path UserConfig()
{
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Tessaly" / "config.xml";
}

std::string Bytes(const Raster& raster)
{
    std::string bytes;
    for (int z = 0; z < raster.GetSize().z; ++z)
        for (int y = 0; y < raster.GetSize().y; ++y)
            bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, z)), raster.GetScanLineSize());
    return bytes;
}

fs::path Folder(const std::string& name)
{
    static int s_counter = 0;
    const fs::path folder = s_home / (name + std::to_string(++s_counter));
    fs::create_directories(folder);
    return folder;
}

// A 4^3 uint8 store in 2^3 raw chunks; chunk (z, y, x) holds 16 * (4z + 2y + x) + i.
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

// The user's "config.xml" (what LoadConfig reads from the local application data folder): the shipped
// defaults with quick retries and, when one is given, the CA file.
void WriteUserConfig(const std::string& caBundle)
{
    std::string config = ReadFile(fs::path(TS_SOURCE_DIR) / "data" / "DefaultVarConfig.xml");
    const auto set = [&config](const std::string& from, const std::string& to) {
        const size_t at = config.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        config.replace(at, from.size(), to);
    };
    set("<int name=\"zarrRetryCount\" value=\"3\" />", "<int name=\"zarrRetryCount\" value=\"2\" />");
    set("<float name=\"zarrRetrySeconds\" value=\"0.500000\" />", "<float name=\"zarrRetrySeconds\" value=\"0.050000\" />");
    set("<string name=\"caBundle\" value=\"\" />", "<string name=\"caBundle\" value=\"" + caBundle + "\" />");
    WriteFile(UserConfig(), config);
}

struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
    fs::path project;
};

HostRun Convert(const std::string& location)
{
    const fs::path folder = Folder("run");
    const std::string command = std::string(TS_BINARY_DIR) + "/examples/tessaly-host convert '" + location + "' '" +
                                (folder / "out").string() + "' image > '" + (folder / "out.txt").string() + "' 2> '" +
                                (folder / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(folder / "out.txt");
    run.error = ReadFile(folder / "err.txt");
    run.project = folder / "out" / "image" / "image.tsj";
    return run;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

int Count(const LoopbackServer& server, const std::string& path)
{
    Json::Value counts;
    Json::Reader().parse(server.Control("/__counts"), counts);
    return counts[path].asInt();
}

class TessalyHostRemote : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        WriteUserConfig("");
    }

    fs::path m_root = MakeStore(Folder("served") / "image.zarr");
    LoopbackServer m_server{{"files", "--root", m_root.parent_path().string()}};
    std::string m_url = m_server.Url("/image.zarr");
};
}

// One 500 for every chunk, each of which would succeed on retry: the conversion is whole and exact.
TEST_F(TessalyHostRemote, OneFailurePerChunkIsRetriedAndConvertsExactly)
{
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                m_server.Fault("/image.zarr/" + ChunkKey(z, y, x), (z + y + x) % 2 ? "500" : "cut", 1);
    const HostRun run = Convert(m_url);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    EXPECT_TRUE(Has(run.out, "Converted in")) << run.out;
    EXPECT_EQ(run.error, "");
    for (int z = 0; z < 2; ++z)
        EXPECT_EQ(Count(m_server, "/image.zarr/" + ChunkKey(z, 1, 0)), 2);
    ZarrReader local;
    ASSERT_TRUE(local.OpenFile(m_root.string()));
    ProjectIO::Project project = ProjectIO::OpenProject(run.project);
    ASSERT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE);
    EXPECT_EQ(Bytes(GetCustomBlock(project, 0, 0, glm::vec3(0), glm::vec3(4), true)),
              Bytes(local.ReadBlock({0, 0, 0}, {4, 4, 4}, 0)));
}

// A chunk that keeps failing stops the conversion: exit 1, the chunk, the URL, the answer and the attempts
// named, and never "Converted".
TEST_F(TessalyHostRemote, AChunkThatKeepsFailingStopsTheConversion)
{
    const struct
    {
        const char* mode;
        const char* answer;
    } cases[] = {
        {"500", "HTTP 500"},
        {"403", "HTTP 403"},
        {"cut", "connection closed before the whole body arrived"},
        {"close", "connection closed without an answer"},
    };
    const std::string path = "/image.zarr/" + ChunkKey(1, 0, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        m_server.Control("/__reset");
        m_server.Fault(path, c.mode);
        const HostRun run = Convert(m_url);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.error;
        EXPECT_TRUE(Has(run.error, "The conversion failed: ")) << run.error;
        EXPECT_TRUE(Has(run.error, "chunk " + ChunkKey(1, 0, 1) + " could not be read: " + m_server.Url(path) + ": " +
                                       c.answer + " (3 attempts)"))
            << run.error;
        EXPECT_FALSE(Has(run.out, "Converted in")) << run.out;
        // A connection closed without an answer may be one the transfer library reused from an earlier
        // request; it sends that request once more on a fresh connection, so the server can see one more
        // request than the attempts the reader made.
        const int requests = Count(m_server, path);
        EXPECT_GE(requests, 3);
        EXPECT_LE(requests, std::string(c.mode) == "close" ? 4 : 3);
    }
}

// A redirect to another port is followed when no credentials go with it.
TEST_F(TessalyHostRemote, ARedirectToAnotherPortWithoutCredentialsIsFollowed)
{
    LoopbackServer other({"files", "--root", m_root.parent_path().string()});
    const std::string path = "/image.zarr/" + ChunkKey(0, 1, 1);
    m_server.Fault(path, "redirect", -1, other.Url());
    const HostRun run = Convert(m_url);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    EXPECT_EQ(Count(other, path), 1);
}

// S3 with a session token: a 307 to another port is refused, so neither the token nor the signature ever
// reaches the other server, and the conversion stops naming the refusal.
TEST_F(TessalyHostRemote, S3CredentialsNeverFollowARedirectToAnotherPort)
{
    const fs::path buckets = Folder("buckets");
    MakeStore(buckets / "bucket-one" / "a.zarr");
    LoopbackServer s3({"s3", "--root", buckets.string(), "--key", "AKIDTEST", "--secret", "s3cr3t", "--token",
                       "session-token", "--require-auth"});
    LoopbackServer elsewhere({"s3", "--root", buckets.string()});
    ASSERT_TRUE(s3.Running());
    const std::string path = "/bucket-one/a.zarr/" + ChunkKey(0, 0, 0);
    s3.Fault(path, "redirect", -1, elsewhere.Url());
    ::setenv("AWS_ACCESS_KEY_ID", "AKIDTEST", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "s3cr3t", 1);
    ::setenv("AWS_SESSION_TOKEN", "session-token", 1);
    ::setenv("AWS_ENDPOINT_URL_S3", s3.Url().c_str(), 1);
    const HostRun run = Convert("s3://bucket-one/a.zarr");
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL_S3"})
        ::unsetenv(name);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.error;
    EXPECT_TRUE(Has(run.error, s3.Url(path) + ": HTTP 307 redirect with credentials to another origin refused (3 attempts)"))
        << run.error;
    EXPECT_EQ(elsewhere.Control("/__log"), "[]");
    EXPECT_FALSE(Has(run.error, "session-token"));
}

// The CA file named in the user's configuration is used (a private CA's server is reached), a successful
// conversion prints no warning at all, and an https store never follows a redirect down to http.
TEST_F(TessalyHostRemote, TheUsersCaFileIsReadAndHttpsNeverFallsToHttp)
{
    const fs::path tls = Folder("tls");
    ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(tls));
    const std::string cert = (tls / "cert.pem").string();
    LoopbackServer secure({"files", "--root", m_root.parent_path().string(), "--tls", cert, (tls / "key.pem").string()},
                          true, cert);
    ASSERT_TRUE(secure.Running());

    // Without the CA file the server is refused.
    const HostRun refused = Convert(secure.Url("/image.zarr"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Has(refused.error, "could not be opened as an OME-Zarr store")) << refused.error;

    WriteUserConfig(cert);
    const HostRun run = Convert(secure.Url("/image.zarr"));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    EXPECT_EQ(run.error, "");

    const std::string path = "/image.zarr/" + ChunkKey(1, 1, 0);
    secure.Fault(path, "redirect", -1, m_server.Url());
    const HostRun downgraded = Convert(secure.Url("/image.zarr"));
    EXPECT_EQ(downgraded.exitCode, 1);
    EXPECT_TRUE(Has(downgraded.error, secure.Url(path) + ": HTTP 307 redirect from https to http refused (3 attempts)"))
        << downgraded.error;
    EXPECT_EQ(Count(m_server, path), 0);
}

// Settings the user's file lacks come from the shipped defaults, without a word (not once per request, not
// once at all), and the file is completed with them.
TEST_F(TessalyHostRemote, MissingSettingsComeFromTheDefaultsQuietly)
{
    WriteFile(UserConfig(), "<?xml version=\"1.0\"?>\n<config />\n");
    const HostRun run = Convert(m_url);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    EXPECT_FALSE(Has(run.error, "Trying to get a variable")) << run.error;
    EXPECT_FALSE(Has(run.error, "Reset of settings didn't help")) << run.error;
    EXPECT_TRUE(Has(ReadFile(UserConfig()), "<string name=\"caBundle\" value=\"\" />"));
}

// The server going away in the middle of a conversion stops it: the reads after that are refused, tried
// again, and the conversion exits 1 instead of finishing with the rest of the image as the fill value.
TEST(TessalyHostRemoteStop, AServerThatStopsMidwayFailsTheConversion)
{
    WriteUserConfig("");
    // 512 chunks, each answered after 0.3 s: several seconds of transfers at 32 at a time.
    const fs::path root = Folder("big") / "image.zarr";
    WriteFile(root / ".zattrs", k_group);
    WriteFile(root / "0/.zarray", R"({"zarr_format":2,"shape":[16,16,16],"chunks":[2,2,2],"dtype":"|u1",)"
                                  R"("compressor":null,"fill_value":7,"filters":null,"order":"C"})");
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                WriteFile(root / ChunkKey(z, y, x), std::string(8, char(1 + z + y + x)));
    auto server = std::make_unique<LoopbackServer>(std::vector<std::string>{"files", "--root", root.parent_path().string()});
    ASSERT_TRUE(server->Running());
    server->Fault("*", "slow");
    const fs::path folder = Folder("stop");
    const std::string command = "(" + std::string(TS_BINARY_DIR) + "/examples/tessaly-host convert '" +
                                server->Url("/image.zarr") + "' '" + (folder / "out").string() + "' image > '" +
                                (folder / "out.txt").string() + "' 2> '" + (folder / "err.txt").string() +
                                "'; echo $? > '" + (folder / "rc.txt").string() + "') &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    while (ReadFile(folder / "out.txt").find("Converting") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Midway: the server has been asked for twice as many chunks as are fetched at once (so answers have come
    // back and more were asked for), far from all 512.
    const auto chunksAsked = [&server]
    {
        Json::Value counts;
        Json::Reader().parse(server->Control("/__counts"), counts);
        int asked = 0;
        for (const std::string& path : counts.getMemberNames())
            if (path.rfind("/image.zarr/0/", 0) == 0 && path.find("/0/.") == std::string::npos)
                asked += counts[path].asInt();
        return asked;
    };
    while (chunksAsked() < 64 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.reset();
    // The exit status is written once the program has ended: the line is whole when its newline is there.
    while (ReadFile(folder / "rc.txt").find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string error = ReadFile(folder / "err.txt");
    EXPECT_EQ(ReadFile(folder / "rc.txt"), "1\n") << ReadFile(folder / "out.txt") << error;
    EXPECT_TRUE(Has(error, "The conversion failed: ")) << error;
    EXPECT_TRUE(Has(error, ": connection refused (3 attempts)")) << error;
    EXPECT_FALSE(Has(ReadFile(folder / "out.txt"), "Converted in"));
}

} // namespace TessalyHostRemoteTestLocal
