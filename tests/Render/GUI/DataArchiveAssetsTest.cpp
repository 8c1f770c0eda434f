// The text and GUI assets reach the program through the data archive the build packs: the font list, the
// DejaVu fonts copied next to it, the colour variables and the text and GUI programs.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVDataArchive.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
// Reads a whole resource into a string. A file that cannot be opened gives an empty string, just
// as an empty file does, and a short read is cut to the bytes delivered.
std::string ReadResource(const std::string& path)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path);
    if (!file.Valid())
        return {};
    std::string bytes(file.GetSize(), '\0');
    size_t delivered = 0;
    file.Read(bytes.data(), bytes.size(), &delivered);
    bytes.resize(delivered);
    return bytes;
}
}  // namespace

TEST(DataArchiveAssetsTest, FontsColoursAndProgramsAreInTheArchive)
{
    // Comes first because the lookups below expect the archive's content; without it the rest
    // could not be judged, hence the ASSERT.
    ASSERT_TRUE(QV::DataArchive::Mount(std::string(TS_BINARY_DIR) + "/data.qv"));

    const std::string fontList = ReadResource("fonts/fonts.xml");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(fontList.data(), fontList.size()));
    const pugi::xml_node typeface = document.child("typefaces").child("typeface");
    ASSERT_TRUE(typeface);
    TypefaceEntry entry;
    const char* const slots[] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
    for (int slot = 0; slot < 4; ++slot)
    {
        // pugixml returns an empty string for a missing child or attribute, so a missing slot
        // leaves the bare path "fonts/" for the IsFile check.
        entry.paths[slot] = std::string("fonts/") + typeface.child(slots[slot]).attribute("value").value();
        EXPECT_TRUE(QV::FileSystem::IsFile(entry.paths[slot])) << entry.paths[slot];
    }
    TextEngine engine;
    ASSERT_TRUE(engine.Init({entry}));
    // The first style added is the one that MeasureText addresses as 0, so it must exist before
    // the measurement.
    engine.AddStyle("Regular", 14, 0, 0);
    EXPECT_GT(engine.MeasureText("<b>from the archive</b>", 0).x, 0);

    QV::GUILoader loader;
    loader.SetResourcePath("Menus/");
    EXPECT_TRUE(loader.HasColorVariable("AccentDark"));

    // An empty result covers both a missing program and one packed without content.
    for (const char* program : {"shaders/textShader.vs", "shaders/textShader.fs", "shaders/GUIQuad.vs",
                                "shaders/GUIQuad.fs", "shaders/ImGui.vs", "shaders/ImGui.fs"})
        EXPECT_FALSE(ReadResource(program).empty()) << program;
}
