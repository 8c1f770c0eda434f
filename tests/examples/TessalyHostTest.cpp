// Drives the tessaly-host program as a user does: commands, exit codes, what reaches standard output and
// standard error.

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "examples/HostTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostTestLocal
{

namespace fs = std::filesystem;
using TIFFTestFiles::TempFolder;

namespace
{
struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs tessaly-host with the arguments (each quoted for the shell) inside `folder`.
HostRun Host(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    std::string command = "cd '" + folder.Path().string() + "' && '" TS_BINARY_DIR "/examples/tessaly-host'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " > host.out 2> host.err";
    const int status = std::system(command.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder.Path() / "host.out");
    run.error = ReadText(folder.Path() / "host.err");
    return run;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// No source path or assertion reaches the user for ordinary bad input.
void ExpectPlainMessages(const HostRun& run)
{
    EXPECT_FALSE(Has(run.error, "TSASSERT")) << run.error;
    EXPECT_FALSE(Has(run.error, "File:")) << run.error;
    EXPECT_FALSE(Has(run.out, "TSASSERT")) << run.out;
}

TEST(TessalyHost, ConvertsAFileAndAFolderAndDescribesTheProjects)
{
    TempFolder folder;
    ASSERT_EQ(Host(folder, {"sample", "stack.tif", "24", "16", "6"}).exitCode, 0);
    const HostRun file = Host(folder, {"convert", "stack.tif", "out"});
    ASSERT_EQ(file.exitCode, 0) << file.error;
    // The output folder given to convert is enough for info when it holds one project.
    const HostRun info = Host(folder, {"info", "out"});
    ASSERT_EQ(info.exitCode, 0) << info.error;
    EXPECT_TRUE(Has(info.out, "\"size\": [24, 16, 6]")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"frames\": 1")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"channels\": 1")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"dataType\": \"16-Bit\"")) << info.out;
    // Unsigned samples are shown as stored.
    EXPECT_TRUE(Has(info.out, "\"valueRange\": [0, 65535]")) << info.out;

    // A folder of slices beside an overview image: the slices are the volume.
    fs::create_directory(folder.Path() / "slices");
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(Host(folder, {"sample", "slices/slice00" + std::to_string(i) + ".tif", "12", "10", "1"}).exitCode, 0);
    ASSERT_EQ(Host(folder, {"sample", "slices/overview.tif", "30", "30", "1"}).exitCode, 0);
    const HostRun slices = Host(folder, {"convert", "slices", "out2"});
    ASSERT_EQ(slices.exitCode, 0) << slices.error;
    const HostRun sliceInfo = Host(folder, {"info", "out2/slices/slices.tsj"});
    ASSERT_EQ(sliceInfo.exitCode, 0) << sliceInfo.error;
    EXPECT_TRUE(Has(sliceInfo.out, "\"size\": [12, 10, 4]")) << sliceInfo.out;

    // Two projects in one output folder: info asks which.
    ASSERT_EQ(Host(folder, {"convert", "stack.tif", "out", "second"}).exitCode, 0);
    const HostRun two = Host(folder, {"info", "out"});
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_TRUE(Has(two.error, "holds 2 projects")) << two.error;
}

TEST(TessalyHost, RefusedInputsExitWithOneAndSayWhy)
{
    TempFolder folder;
    std::ofstream(folder.Path() / "text.tif") << "not an image";
    ASSERT_EQ(Host(folder, {"sample", "whole.tif", "64", "32", "20"}).exitCode, 0);
    fs::copy_file(folder.Path() / "whole.tif", folder.Path() / "cut.tif");
    fs::resize_file(folder.Path() / "cut.tif", fs::file_size(folder.Path() / "whole.tif") * 95 / 100);
    fs::create_directory(folder.Path() / "tied");
    for (const char* name : {"a1.tif", "a2.tif", "b1.tif", "b2.tif"})
        ASSERT_EQ(Host(folder, {"sample", std::string("tied/") + name, "8", "8", "1"}).exitCode, 0);
    fs::create_directory(folder.Path() / "store");
    std::ofstream(folder.Path() / "store" / ".zattrs") << "{}";
    fs::create_directories(folder.Path() / "pointer" / ".Tessaly");
    std::ofstream(folder.Path() / "pointer" / ".Tessaly" / "storePath.txt") << "/elsewhere/image.zarr";

    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"convert", "text.tif", "out"}, "text.tif"},
        {{"convert", "cut.tif", "out"}, "cut.tif: the chain of pages is broken"},
        {{"convert", "tied", "out"}, "a<n>.tif"},
        {{"convert", "store", "out"}, "Multiscales field is required"},
        {{"convert", "pointer", "out"}, "stands for a store elsewhere"},
        {{"convert", "missing.tif", "out"}, "missing.tif does not exist"},
        {{"info", "text.tif"}, "text.tif"},
        {{"info", "store"}, "cannot be opened as a finished project"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[1]);
        const HostRun run = Host(folder, c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Has(run.error, c.message)) << run.error;
        ExpectPlainMessages(run);
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "out" / "cut"));
}

TEST(TessalyHost, UsageErrorsExitWithTwo)
{
    TempFolder folder;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"convert"}, {"frobnicate", "x"}, {"sample", "s.tif", "0", "1", "1"}})
    {
        const HostRun run = Host(folder, arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_FALSE(run.error.empty());
    }
}
}

namespace
{
TEST(TessalyHost, LibraryCommandsPrintJson)
{
    TempFolder folder;
    // The library lives under the user's state folder: a private one for this test.
    ::setenv("HOME", folder.Path().c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(variable, (folder.Path() / variable).c_str(), 1);
    ASSERT_EQ(Host(folder, {"sample", "stack.tif", "16", "16", "4"}).exitCode, 0);
    ASSERT_EQ(Host(folder, {"convert", "stack.tif", "out", "P"}).exitCode, 0);

    const HostRun add = Host(folder, {"library", "add", "out/P/P.tsj", "Lab"});
    ASSERT_EQ(add.exitCode, 0) << add.error;
    EXPECT_TRUE(Has(add.out, "\"displayPath\" : \"Lab\"")) << add.out;
    const HostRun list = Host(folder, {"library", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.error;
    EXPECT_EQ(list.out.front(), '{') << list.out;
    EXPECT_TRUE(Has(list.out, "\"name\" : \"P\"")) << list.out;
    EXPECT_TRUE(Has(list.out, "TessalyProjectsLibrary.json")) << list.out;

    const HostRun rename = Host(folder, {"library", "rename", "out/P/P.tsj", "Q"});
    ASSERT_EQ(rename.exitCode, 0) << rename.error;
    EXPECT_TRUE(fs::exists(folder.Path() / "out" / "P" / "Q.tsj"));
    EXPECT_EQ(Host(folder, {"library", "rename", "out/P/Q.tsj", "../up"}).exitCode, 1);

    const HostRun exported = Host(folder, {"library", "export", "Q", "q.zip"});
    ASSERT_EQ(exported.exitCode, 0) << exported.error;
    EXPECT_TRUE(Has(exported.out, "\"result\" : \"done\"")) << exported.out;
    const HostRun refused = Host(folder, {"library", "export", "Nothing", "n.zip"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out.front(), '{') << "the message box stays off standard output: " << refused.out;
    EXPECT_TRUE(Has(refused.error, "Cannot export because file entry does not exist")) << refused.error;

    // The library still lists Q: an import of its archive is refused; into a library without it, it joins.
    EXPECT_EQ(Host(folder, {"library", "import", "q.zip", "unpacked"}).exitCode, 1);
    fs::remove(folder.Path() / "XDG_STATE_HOME" / "Tessaly" / "TessalyProjectsLibrary.json");
    const HostRun imported = Host(folder, {"library", "import", "q.zip", "unpacked"});
    ASSERT_EQ(imported.exitCode, 0) << imported.error;
    EXPECT_TRUE(fs::exists(folder.Path() / "unpacked" / "Q.tsj"));
    EXPECT_TRUE(Has(imported.out, "unpacked/Q.tsj")) << imported.out;
    EXPECT_EQ(Host(folder, {"library", "frobnicate"}).exitCode, 2);
}
} // namespace

namespace
{
// Width, height and the RGB bytes of an 8-bit RGB PNG, read with libpng's simplified interface.
bool ReadRgbPng(const fs::path& path, int& width, int& height, std::vector<unsigned char>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    width = int(image.width);
    height = int(image.height);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}
} // namespace

// Needs a display: the engine starts as a front end.
TEST(TessalyHost, RendersAConvertedProject)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    TempFolder folder;
    ASSERT_EQ(Host(folder, {"sample", "stack.tif", "64", "64", "32"}).exitCode, 0);
    ASSERT_EQ(Host(folder, {"convert", "stack.tif", "out", "Stack"}).exitCode, 0);
    // A private home: the engine writes its configuration there.
    const fs::path home = folder.Path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    const HostRun run = Host(folder, {"render", "out", "picture.png", "96", "64"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(ReadRgbPng(folder.Path() / "picture.png", width, height, rgb));
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    // Not one flat colour.
    bool varies = false;
    for (size_t i = 3; i < rgb.size() && !varies; ++i)
        varies = rgb[i] != rgb[i % 3];
    EXPECT_TRUE(varies);

    const HostRun missing = Host(folder, {"render", "nothing-here", "x.png"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.error.empty());
    ExpectPlainMessages(missing);
    EXPECT_EQ(Host(folder, {"render", "out", "x.png", "0", "10"}).exitCode, 2);
}

// The demo's picture of its sample stack (the same command sequence as scripts/demo.sh, the sample at an eighth
// of its size in x and y and z): the camera looks down from the thumbnail's side at the stack placed in the room
// (largest side 1 m, centred at (0, 0.25, 1.4)), framing its whole box. What the volume draws lies inside the
// box's projected outline; outside it is the plain background.
TEST(TessalyHost, DemoPictureShowsTheSampleInsideItsOutline)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    TempFolder folder;
    constexpr int k_x = 128, k_y = 128, k_z = 20;
    ASSERT_EQ(Host(folder, {"sample", "sample-stack.tif", std::to_string(k_x), std::to_string(k_y),
                            std::to_string(k_z)})
                  .exitCode,
              0);
    ASSERT_EQ(Host(folder, {"convert", "sample-stack.tif", "projects", "sample-stack"}).exitCode, 0);
    const fs::path home = folder.Path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    constexpr int k_width = 256, k_height = 144;
    const HostRun run = Host(folder, {"render", "projects/sample-stack", "sample-stack.png", std::to_string(k_width),
                                      std::to_string(k_height)});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(ReadRgbPng(folder.Path() / "sample-stack.png", width, height, rgb));
    ASSERT_EQ(width, k_width);
    ASSERT_EQ(height, k_height);

    // The view of `render`: the stack's whole box framed from the thumbnail's side.
    const glm::mat4 viewProjection = HostTestSupport::RenderViewProjection(glm::vec3(k_x, k_y, k_z), k_width, k_height);
    const glm::vec3 half = 0.5f * glm::vec3(k_x, k_y, k_z) / float(std::max({k_x, k_y, k_z}));
    const glm::vec3 centre(0.0f, 0.25f, 1.4f);
    const HostTestSupport::Outline outline(viewProjection, centre - half, centre + half, k_width, k_height);

    int lit = 0, stray = 0;
    glm::vec2 litLow(1e30f), litHigh(-1e30f);
    for (int row = 0; row < k_height; ++row)
        for (int x = 0; x < k_width; ++x)
        {
            const unsigned char* pixel = &rgb[(size_t(row) * k_width + x) * 3];
            const bool drawn = std::max({pixel[0], pixel[1], pixel[2]}) > 2;
            const glm::vec2 centre(x + 0.5f, row + 0.5f);
            const float d = outline.Distance(centre);
            if (drawn && d < 0.0f)
            {
                ++lit;
                litLow = glm::min(litLow, centre);
                litHigh = glm::max(litHigh, centre);
            }
            if (drawn && d > 2.0f && stray++ < 5)
                ADD_FAILURE() << "drawn outside the outline at " << x << "," << row << " (" << d << " px)";
        }
    EXPECT_EQ(stray, 0);
    ASSERT_GT(lit, 20) << "the sample does not show";
    // The sample's spheres are spread through the stack, so what is drawn spans most of the outline's visible
    // part; a wrong view would squeeze it into a part of the outline.
    glm::vec2 low(1e30f), high(-1e30f);
    for (const glm::vec2& corner : outline.hull)
    {
        low = glm::min(low, corner);
        high = glm::max(high, corner);
    }
    low = glm::max(low, glm::vec2(0.0f));
    high = glm::min(high, glm::vec2(k_width, k_height));
    EXPECT_GT(litHigh.x - litLow.x, 0.5f * (high.x - low.x)) << litLow.x << ".." << litHigh.x;
    EXPECT_GT(litHigh.y - litLow.y, 0.5f * (high.y - low.y)) << litLow.y << ".." << litHigh.y;
}

} // namespace TessalyHostTestLocal
