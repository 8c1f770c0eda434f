// Every asset a data file or the engine's code names is in the build's data archive and loads: the pictures the
// menu files, the tool list and the render schemes name, and the pictures, shader files, menu files and models
// named by string literals in sources/. A name found nowhere in the archive is reported with the file that
// names it, so a missing asset shows before a user meets its assertion box.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVDataArchive.h"
#include "Render/Texture/QVPVR.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ShippedAssetsTestLocal
{

namespace
{
namespace fs = std::filesystem;

std::string Text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Archive path -> the first file that names it.
using Names = std::map<std::string, std::string>;

void Collect(Names& names, const fs::path& file, const std::regex& pattern, const std::string& folder)
{
    const std::string text = Text(file);
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        const std::string name = (*it)[1].str();
        if (!name.empty() && name[0] != '$')
            names.emplace(folder + name, file.lexically_relative(TS_SOURCE_DIR).string());
    }
}

// The data files' names: pictures of menu elements, tool icons, render-option icons.
Names DataNames()
{
    Names names;
    const fs::path data = fs::path(TS_SOURCE_DIR) / "data";
    for (const fs::directory_entry& entry : fs::directory_iterator(data / "Menus"))
        if (entry.path().extension() == ".xml")
            Collect(names, entry.path(), std::regex(R"re(\btexture="([^"]+)")re"), "Textures/");
    Collect(names, data / "Toolchain.xml", std::regex(R"re(\bicon="([^"]+)")re"), "Textures/");
    Collect(names, data / "shaders" / "RenderSchemes.xml", std::regex(R"re(\bicon="([^"]+)")re"), "Textures/");
    return names;
}

// The code's names: string literals that are a whole file name of an asset kind, in the folder the engine's
// managers prefix them with.
Names CodeNames()
{
    Names names;
    const struct
    {
        const char* pattern;
        const char* folder;
    } kinds[] = {
        {R"re("([A-Za-z0-9_]+\.pvr)")re", "Textures/"},
        {R"re("([A-Za-z0-9_]+\.(?:vs|fs|gs|cs))")re", "shaders/"},
        // Menu files and the data folder's own lists; names starting lower case ("config.xml") are the user's.
        {R"re("([A-Z_][A-Za-z0-9_]*\.xml)")re", "Menus/|"},
        {R"re("(models/[A-Za-z0-9_/]+\.bdae)")re", ""},
        // Pictures read as they are (the television's help pictures), at the archive's top.
        {R"re("([A-Za-z0-9_]+\.png)")re", ""},
    };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(TS_SOURCE_DIR) / "sources"))
    {
        if (entry.path().extension() != ".cpp")
            continue;
        for (const auto& kind : kinds)
            Collect(names, entry.path(), std::regex(kind.pattern), kind.folder);
    }
    return names;
}

class ShippedAssetsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(QV::DataArchive::Mount(TS_BINARY_DIR "/data.qv")); }
};
} // namespace

TEST_F(ShippedAssetsTest, EveryAssetTheDataFilesAndTheCodeNameIsShippedAndLoads)
{
    Names names = DataNames();
    const Names code = CodeNames();
    names.insert(code.begin(), code.end());
    // The files the issue's start-up named among them, so that a change of the scan cannot drop them quietly.
    for (const char* expected : {"Textures/transform", "Textures/cutplane", "Textures/none", "shaders/HighLightCheckBox.vs",
                                 "shaders/HighLightCheckBox.fs", "Menus/|VolumeActionMenu.xml",
                                 "VoiceCommandTVOculus.png", "VoiceCommandTVSteam.png"})
        EXPECT_EQ(names.count(expected), 1u) << expected << " was not found among the names";
    ASSERT_GT(names.size(), 60u);

    for (const auto& [name, namedBy] : names)
    {
        SCOPED_TRACE(name + " (named by " + namedBy + ")");
        // "A|B" before a name: in folder A, or else in B.
        QV::FileHandle file;
        std::string path = name;
        if (const size_t bar = name.find('|'); bar != std::string::npos)
        {
            const std::string rest = name.substr(bar + 1);
            for (const std::string& folder : {name.substr(0, bar), std::string()})
                if (!file.Valid())
                    file = QV::FileSystem::OpenFile(path = folder + rest, QV::IFile::FILE_READ, QV::Location::Resources);
        }
        else
            file = QV::FileSystem::OpenFile(name, QV::IFile::FILE_READ, QV::Location::Resources);
        ASSERT_TRUE(file.Valid()) << "not in the data archive";
        const std::string bytes = file.ReadAll();
        EXPECT_FALSE(bytes.empty());
        if (path.rfind("Textures/", 0) == 0)
        {
            QV::PVR::Image image;
            std::string error;
            EXPECT_TRUE(QV::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error))
                << error;
        }
        else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        {
            int width = 0, height = 0, channels = 0;
            unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          int(bytes.size()), &width, &height, &channels, 4);
            EXPECT_NE(pixels, nullptr) << "not a picture";
            EXPECT_GT(width, 0);
            stbi_image_free(pixels);
        }
        else if (path.rfind("shaders/", 0) == 0)
        {
            EXPECT_NE(bytes.find("#version"), std::string::npos) << "not a shader source";
        }
    }
}

} // namespace ShippedAssetsTestLocal
