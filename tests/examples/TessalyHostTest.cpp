// Drives the tessaly-host program as a user does: commands, exit codes, what reaches standard output and
// standard error.

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Voxels/Readers/TIFF/TIFFTestFiles.h"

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
