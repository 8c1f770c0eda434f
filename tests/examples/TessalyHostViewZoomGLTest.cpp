// `tessaly-host view` zoomed with the mouse wheel into a stack whose finest blocks are larger than a sixth of the
// GPU budget (blocks of 8 MB under 40 MB: the view holds four of them): the view asks for the blocks of each new
// view, so the picture gains the detail of the finer blocks where the budget has room, and comes closer to the
// picture of the finest level under a large budget than the coarsest level's picture is. Each wheel step is
// waited for by the driver's line that the view has settled (logged at the info level, shown with
// TESSALY_VERBOSE), so the pictures are taken of settled views.
//
// The view runs on an X server of its own (Xvfb picks a free display), and the wheel turns through the X
// server's test extension (xdotool).

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
namespace fs = std::filesystem;

constexpr int k_clicks = 15;
const char* const k_settled = "the view has settled";

// 512 x 512 x 128 voxels of 16 bits: balls of 1000 to 4000 scattered over a floor of 100.
void WriteBlobs(const fs::path& path)
{
    const int width = 512, height = 512, depth = 128;
    struct Ball
    {
        float x, y, z, r;
        uint16_t value;
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Ball> balls;
    for (int i = 0; i < 60; ++i)
        balls.push_back(Ball{unit(random) * width, unit(random) * height, unit(random) * depth, 4.0f + 8.0f * unit(random),
                             uint16_t(1000 + 3000 * unit(random))});
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    std::vector<uint16_t> row(width);
    for (int z = 0; z < depth; ++z)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(depth));
        for (int y = 0; y < height; ++y)
        {
            std::fill(row.begin(), row.end(), uint16_t(100));
            for (const Ball& b : balls)
            {
                const float dy = y - b.y, dz = z - b.z;
                const float reach = b.r * b.r - dy * dy - dz * dz;
                if (reach <= 0.0f)
                    continue;
                const float half = std::sqrt(reach);
                for (int x = std::max(0, int(std::ceil(b.x - half))); x <= std::min(width - 1, int(b.x + half)); ++x)
                    row[x] = b.value;
            }
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

// The shipped defaults with some integers changed, as the user's configuration.
void WriteUserConfig(const std::vector<std::pair<std::string, int>>& settings)
{
    std::string config = ReadText(fs::path(TS_SOURCE_DIR) / "data" / "DefaultVarConfig.xml");
    for (const auto& [name, value] : settings)
    {
        const std::string key = "<int name=\"" + name + "\" value=\"";
        const size_t at = config.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t end = config.find('"', at + key.size());
        config.replace(at + key.size(), end - at - key.size(), std::to_string(value));
    }
    const fs::path path = fs::path(std::getenv("XDG_DATA_HOME")) / "Tessaly" / "config.xml";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << config;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

class TessalyHostViewZoomGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
        UsePrivateHome(m_folder.Path());
        const fs::path runtime = m_folder.Path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("TESSALY_VERBOSE", "1", 1);
        ASSERT_TRUE(m_x.ok) << "libX11 is not at hand";
        m_display = m_x.openDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_x.setErrorHandler([](Display*, XErrorEvent*) { return 0; });

        WriteBlobs(m_folder.Path() / "blobs.tif");
        // Blocks of 256 x 256 x 64 (8 MB): the root and one level below it.
        WriteUserConfig({{"maxBlockSide", 256}});
        const HostRun convert = Host(m_folder.Path(), {"convert", "blobs.tif", "projects", "blobs"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
        m_project = (m_folder.Path() / "projects" / "blobs" / "blobs.tsj").string();
    }
    void TearDown() override
    {
        ::unsetenv("TESSALY_VERBOSE");
        if (m_display)
            m_x.closeDisplay(m_display);
    }

    // The view under the configuration's budget and level limit, zoomed by the wheel one step at a time (each
    // step's view waited for until it has settled); its settled picture and what it said.
    Picture Zoomed(int budgetMB, int maxLevel, std::string& said)
    {
        WriteUserConfig({{"volumeCacheBudgetMB", budgetMB}, {"maxLevel", maxLevel}});
        ViewRun run(m_folder.Path(), m_project);
        Window window = 0;
        // The project framed in the window ("viewing ...") and that view settled.
        EXPECT_TRUE(run.WaitFor(
            [&]
            {
                const std::string error = run.Error();
                const size_t framed = error.find("viewing ");
                return framed != std::string::npos && error.find(k_settled, framed) != std::string::npos &&
                       (window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid()));
            },
            std::chrono::seconds(240)))
            << run.Error();
        Picture picture;
        if (!window)
            return picture;
        EXPECT_EQ(std::system(("xdotool mousemove --window " + std::to_string(window) + " 600 400").c_str()), 0);
        for (int click = 0; click < k_clicks; ++click)
        {
            const size_t before = Count(run.Error(), k_settled);
            EXPECT_EQ(std::system("xdotool click 4"), 0);
            EXPECT_TRUE(run.WaitFor([&] { return Count(run.Error(), k_settled) > before; }, std::chrono::seconds(120)))
                << "step " << click << ": " << run.Error();
        }
        picture = Screenshot(m_x, m_display, window);
        WritePng(TS_BINARY_DIR "/view-zoom-" + std::to_string(budgetMB) + "-" + std::to_string(maxLevel) + ".png",
                 picture);
        said = run.Error();
        CloseWindow(m_x, m_display, window);
        EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
        return picture;
    }

    TempFolder m_folder;
    std::unique_ptr<PrivateXServer> m_server;
    Xlib m_x;
    Display* m_display = nullptr;
    std::string m_project;
};
} // namespace

TEST_F(TessalyHostViewZoomGLTest, ZoomingInGainsTheDetailOfFinerBlocksUnderASmallBudget)
{
    std::string small, finest, coarsest;
    const Picture budget = Zoomed(40, 0, small);
    const Picture whole = Zoomed(1024, 0, finest);
    const Picture root = Zoomed(1024, 1, coarsest);
    ASSERT_GT(budget.width, 0);
    ASSERT_EQ(budget.rgb.size(), whole.rgb.size());
    ASSERT_EQ(budget.rgb.size(), root.rgb.size());
    // The settled zoomed view under 40 MB is cut, and says so once for that view.
    EXPECT_GE(Count(small, "drawn at level 0 of 1: the GPU budget of 32 MB holds 4 of the "), 1u) << small;
    EXPECT_FALSE(Has(finest, "drawn at level")) << finest;

    // The upper 85 % of the window (the head-up display's buttons sit below).
    const int rows = budget.height * 85 / 100;
    double fromBudget = 0.0, fromRoot = 0.0;
    size_t detailed = 0, coarse = 0;
    for (int row = 0; row < rows; ++row)
        for (int x = 0; x < budget.width; ++x)
        {
            const int reference = whole.Max(x, row);
            const int a = std::abs(budget.Max(x, row) - reference), b = std::abs(root.Max(x, row) - reference);
            fromBudget += a;
            fromRoot += b;
            detailed += a <= 4 ? 1 : 0;
            coarse += b <= 4 ? 1 : 0;
        }
    // The coarsest level alone differs from the finest picture; the budget's view is nearer it.
    EXPECT_GT(fromRoot, 0.0);
    EXPECT_LT(fromBudget, 0.85 * fromRoot);
    EXPECT_GT(detailed, coarse);
}
