// Mask names, colour tables, the mask settings CSV and region mask rasters, on a real store.

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Volumes/RasterSerialisation.h"
#include "MetaTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectMetaMasksTestLocal
{

using MetaTestSupport::MetaFixture;
using MetaTestSupport::ReadFile;
using MetaTestSupport::WriteFile;
using TestSupport::LogLines;
using Ids = std::vector<unsigned short>;
using Bytes = std::vector<unsigned char>;

namespace
{
// The tests set mask names, colours and region rasters through Meta() and check them both through
// its getters and in the raw store. Names are single records under "mask::" and the id, while the
// colours of all ids share one 256 x 256 RGBA8 raster per map number. Where a name or a table is
// missing, the getters fall back to the id as text or to a repeating palette of 24 colours. The
// CSV export and import join both halves, so a refused file has to leave names and table alike
// unwritten. Calls name their experiment, except RemoveMaskNameAndTagsByID, which works on the
// current one.
class ProjectMetaMasksTest : public ::testing::Test, public MetaFixture
{
protected:
    // Reads the table from the store without going through Meta(), so the palette fallback cannot
    // hide a missing one. Without a table the default Raster comes back, which is why tests check
    // Valid() before they touch texels.
    Raster StoredTable(const std::string& experiment = "default", int map = 1)
    {
        return Db().GetRaster(experiment + "::maskColorMap::" + std::to_string(map), Raster());
    }
    // A row is 256 texels of 4 bytes, 1024 bytes in all. Id 300 is column 44 of row 1, at byte
    // 1024 + 176 = 1200. The pointer leads into the table's own data, so the raster has to outlive
    // it.
    const uint8_t* Texel(const Raster& table, int column, int row)
    {
        return table.m_data.get() + size_t(row) * 1024 + size_t(column) * 4;
    }
};

// Red sits in the lowest byte: Color(1, 2, 3) is 0x00030201. The shifts are done unsigned, because
// an alpha of 128 or more would reach the sign bit of an int.
int Color(int r, int g, int b, int a = 0)
{
    return static_cast<int>(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24);
}
} // namespace

// [SECTION] Names

TEST_F(ProjectMetaMasksTest, NameMapAlwaysHoldsEveryId)
{
    auto names = Meta().GetMaskIdNameMap("default");
    // One entry for each value of a 16-bit id, with an empty string for those without a name.
    EXPECT_EQ(names.size(), 65536u);
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[65535], "");

    Meta().RenameMask("default", "liver", 5);
    names = Meta().GetMaskIdNameMap("default");
    EXPECT_EQ(names.size(), 65536u);
    EXPECT_EQ(names[5], "liver");
    // An unknown experiment gives an empty map, not one filled with 65536 empty names.
    EXPECT_TRUE(Meta().GetMaskIdNameMap("nope").empty());
}

TEST_F(ProjectMetaMasksTest, NameMapTakesTheLow16BitsOfTheListedNumber)
{
    // 65537 is 65536 + 1 and lands on id 1; -1 has all low 16 bits set and lands on 65535.
    ASSERT_TRUE(Db().SetString("default::mask::65537", "wrapped"));
    ASSERT_TRUE(Db().SetString("default::mask::-1", "minus"));
    auto names = Meta().GetMaskIdNameMap("default");
    EXPECT_EQ(names[1], "wrapped");
    EXPECT_EQ(names[65535], "minus");

    // One key that is no number makes the whole listing throw, so whatever writes names must keep
    // such keys out.
    ASSERT_TRUE(Db().SetString("default::mask::abc", "bad"));
    EXPECT_THROW(Meta().GetMaskIdNameMap("default"), std::invalid_argument);
}

// A name or colour that cannot be stored is answered false; the store keeps the ones it had, also when read anew.
TEST_F(ProjectMetaMasksTest, ANameOrColourTheStoreCannotWriteIsAnsweredFalseAndTheStoredOneStays)
{
    ASSERT_TRUE(Meta().RenameMask("default", "liver", 5));
    ASSERT_TRUE(Meta().UpdateMaskColorMap("default", {5}, {10, 20, 30, 0}));
    EXPECT_FALSE(Meta().RenameMask("nope", "x", 5)) << "no such experiment";
    // Two ids need eight bytes and only four are given.
    EXPECT_FALSE(Meta().UpdateMaskColorMap("default", {5, 6}, {1, 2, 3, 0})) << "too few colour bytes";
    // The file size limit makes the store's writes fail, so both calls must report the failure
    // instead of answering true.
    TestSupport::RunWithFileSizeLimit(1, [&] {
        EXPECT_FALSE(Meta().RenameMask("default", "kidney", 5));
        EXPECT_FALSE(Meta().UpdateMaskColorMap("default", {5}, {40, 50, 60, 0}));
    });
    // Closing and opening again makes the checks below read what reached the file, not values
    // still held in memory.
    Db().Close();
    ASSERT_TRUE(Db().Open());
    ASSERT_TRUE(Db().SetCurrentDirectory("default"));
    EXPECT_EQ(Meta().GetMaskIdNameMap("default")[5], "liver");
    const Raster table = StoredTable();
    ASSERT_TRUE(table.Valid());
    EXPECT_EQ(Texel(table, 5, 0)[0], 10);
    EXPECT_EQ(Texel(table, 5, 0)[1], 20);
    EXPECT_EQ(Texel(table, 5, 0)[2], 30);
}

TEST_F(ProjectMetaMasksTest, NamesByIdsFallBackToTheNumber)
{
    // The answer follows the request entry by entry, so a repeated id gives a repeated name.
    EXPECT_EQ(Meta().GetMaskNamesByIDs("default", {3, 3}), (std::vector<std::string>{"3", "3"}));
    Meta().RenameMask("default", "kidney", 5);
    EXPECT_EQ(Meta().GetMaskNamesByIDs("default", {5, 4}), (std::vector<std::string>{"kidney", "4"}));
    Meta().ResetMaskNames("default", {5});
    EXPECT_EQ(Meta().GetMaskNamesByIDs("default", {5}), std::vector<std::string>{"5"});
}

TEST_F(ProjectMetaMasksTest, RemovingByIdWorksOnTheCurrentExperimentOnly)
{
    // Id 9 is named in both experiments, so a removal in the wrong one, or in both, would be
    // noticed.
    Meta().RenameMask("other", "b", 9);
    ASSERT_TRUE(Meta().CreateMaskTag("other", "t"));
    ASSERT_TRUE(Meta().AddTagsToMask("other", {"t"}, 9));
    Meta().RenameMask("default", "a", 9);

    Meta().SetExperiment("other");
    Meta().RemoveMaskNameAndTagsByID(9);
    EXPECT_EQ(Raw("other", "mask::9"), "<absent>");
    EXPECT_EQ(Raw("other", "maskSpecificTags::9"), "<absent>");
    EXPECT_NE(Raw("default", "mask::9"), "<absent>");
}

// [SECTION] Colour tables

TEST_F(ProjectMetaMasksTest, WithoutATableTheDefaultPaletteGivesTheColours)
{
    // Repeated ids collapse into one map entry, so four ids give three colours. The palette has 24
    // entries: 25 takes entry 25 mod 24 = 1, and 23 is the last before it repeats.
    const auto colors = Meta().GetMaskIdColorMap("default", {0, 25, 23, 25});
    EXPECT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors.at(0), Color(255, 0, 0));
    EXPECT_EQ(colors.at(25), Color(128, 255, 0));
    EXPECT_EQ(colors.at(23), Color(255, 128, 160));
}

TEST_F(ProjectMetaMasksTest, UpdatePlacesAnIdByItsLowAndHighByteAndKeepsAlpha)
{
    // 300 = 1 * 256 + 44, so the low byte gives column 44 and the high byte row 1. The given alpha
    // of 99 is ignored and the texel keeps its 0.
    Meta().UpdateMaskColorMap("default", {300}, {10, 20, 30, 99});
    Raster table = StoredTable();
    ASSERT_TRUE(table.Valid());
    EXPECT_EQ(table.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(table.GetSize(), glm::ivec3(256, 256, 1));
    const uint8_t* texel = Texel(table, 44, 1);
    EXPECT_EQ(std::vector<int>(texel, texel + 4), (std::vector<int>{10, 20, 30, 0}));
    // Every other texel came from the palette: id 301 is entry 301 mod 24 = 13.
    const uint8_t* next = Texel(table, 45, 1);
    EXPECT_EQ(std::vector<int>(next, next + 4), (std::vector<int>{0, 255, 64, 0}));

    // A stored alpha survives later updates of the same texel.
    table.m_data.get()[1024 + 44 * 4 + 3] = 77;
    ASSERT_TRUE(Db().SetValue("default::maskColorMap::1", table));
    Meta().UpdateMaskColorMap("default", {300}, {1, 2, 3, 4});
    EXPECT_EQ(Meta().GetMaskIdColorMap("default", {300}).at(300), Color(1, 2, 3, 77));
}

TEST_F(ProjectMetaMasksTest, MapNumbersAreSeparateTables)
{
    // Map 4 is written while map 1 stays absent, so the same id reads the new colour from map 4
    // and palette entry 2 from map 1.
    Meta().UpdateMaskColorMap("default", {2}, {1, 2, 3, 0}, 4);
    EXPECT_EQ(Raw("default", "maskColorMap::1"), "<absent>");
    EXPECT_EQ(Meta().GetMaskIdColorMap("default", {2}, 4).at(2), Color(1, 2, 3));
    EXPECT_EQ(Meta().GetMaskIdColorMap("default", {2}).at(2), Color(0, 255, 255));
}

TEST_F(ProjectMetaMasksTest, ColourListsShorterThanFourBytesPerIdAreRefused)
{
    TestSupport::LogLines log;
    // Two ids need eight bytes and seven are given. The list is refused as a whole, so the first
    // id is not written either, although its four bytes are complete.
    Meta().UpdateMaskColorMap("default", {1, 2}, {1, 2, 3, 0, 4, 5, 6});
    EXPECT_EQ(Raw("default", "maskColorMap::1"), "<absent>");
    EXPECT_TRUE(log.Contains("four are needed per id"));
    // An empty list creates the table from the palette.
    Meta().UpdateMaskColorMap("default", {}, {});
    EXPECT_TRUE(StoredTable().Valid());
}

TEST_F(ProjectMetaMasksTest, StoredTablesOfAnotherShapeCountAsAbsent)
{
    struct Case
    {
        const char* what;
        Raster::DataType type;
        glm::ivec3 size;
    };
    // Each case breaks the expected shape in one respect. R32 at 256 x 256 has the same number of
    // bytes as a proper table, so a check of the data size alone would accept it.
    const Case cases[] = {
        {"RGB8", Raster::RGB8, {256, 256, 1}},
        {"128 x 256", Raster::RGBA8, {128, 256, 1}},
        {"two slices", Raster::RGBA8, {256, 256, 2}},
        {"R32", Raster::R32, {256, 256, 1}},
    };
    for (const Case& c : cases)
    {
        Raster odd = Raster::ConstructEmpty(c.type, c.size);
        // The fill of 0xAB matches none of the colours expected below, so any texel taken over
        // from the odd raster would show.
        std::memset(odd.m_data.get(), 0xAB, odd.GetDataSize());
        ASSERT_TRUE(Db().SetValue("default::maskColorMap::1", odd)) << c.what;
        EXPECT_EQ(Meta().GetMaskIdColorMap("default", {25}).at(25), Color(128, 255, 0)) << c.what;

        // An update does not patch the odd raster but replaces it with a fresh table: id 0 gets
        // the new colour and id 25 the palette's.
        Meta().UpdateMaskColorMap("default", {0}, {9, 9, 9, 0});
        const Raster table = StoredTable();
        ASSERT_EQ(table.GetSize(), glm::ivec3(256, 256, 1)) << c.what;
        EXPECT_EQ(table.GetDataType(), Raster::RGBA8) << c.what;
        EXPECT_EQ(Meta().GetMaskIdColorMap("default", {0, 25}),
                  (std::map<unsigned short, int>{{0, Color(9, 9, 9)}, {25, Color(128, 255, 0)}}))
            << c.what;
    }
    // Bytes that are no raster at all.
    ASSERT_TRUE(Db().Put("default::maskColorMap::1", "xyz"));
    // An undecodable record is treated like a missing table, and reading it falls back to the
    // palette.
    EXPECT_EQ(Meta().GetMaskIdColorMap("default", {25}).at(25), Color(128, 255, 0));
}

// [SECTION] Mask settings file

TEST_F(ProjectMetaMasksTest, ExportWritesOneLinePerIdInAscendingOrder)
{
    Meta().RenameMask("default", "nine", 9);
    Meta().UpdateMaskColorMap("default", {9}, {1, 2, 3, 0});
    const auto file = Folder() / "masks.csv";
    // The ids come unsorted and with a repeat; the file has 2 before 9, and 9 once. Mask 2 has
    // neither name nor colour of its own, so its line carries its number and the palette colour.
    ASSERT_TRUE(Meta().ExportMaskSettingsCSV("default", {9, 2, 9}, file.string()));
    EXPECT_EQ(ReadFile(file), "id,name,r,g,b\n2,2,0,255,255\n9,nine,1,2,3\n");
    // A file that cannot be created is answered false, as is an unknown experiment.
    EXPECT_FALSE(Meta().ExportMaskSettingsCSV("default", {1}, (Folder() / "no/such.csv").string()));
    EXPECT_FALSE(Meta().ExportMaskSettingsCSV("nope", {1}, file.string()));
}

TEST_F(ProjectMetaMasksTest, SettingsRoundTripToTheSameNamesAndColours)
{
    Meta().RenameMask("default", "liver", 4);
    // Eight bytes for two ids. Id 700 lies in row 2 of the table (700 = 2 * 256 + 188), so the
    // round trip also covers ids above 255.
    Meta().UpdateMaskColorMap("default", {4, 700}, {10, 20, 30, 0, 40, 50, 60, 0});
    const Ids ids{4, 700, 12};
    const auto file = Folder() / "masks.csv";
    ASSERT_TRUE(Meta().ExportMaskSettingsCSV("default", ids, file.string()));

    ASSERT_TRUE(Meta().ImportMaskSettingsCSV("other", file.string()));
    EXPECT_EQ(Meta().GetMaskNamesByIDs("other", ids), Meta().GetMaskNamesByIDs("default", ids));
    EXPECT_EQ(Meta().GetMaskIdColorMap("other", ids), Meta().GetMaskIdColorMap("default", ids));
    EXPECT_EQ(Db().GetString("other::mask::12", ""), "12") << "an unnamed mask gets its number as its name";
}

TEST_F(ProjectMetaMasksTest, ImportTable)
{
    struct Case
    {
        const char* what;
        const char* text;
        bool result;
        std::map<std::string, std::string> names; // record name -> stored name; "<absent>" when none
        std::map<unsigned short, int> colors;     // of map 1 after the import (empty: table not written)
    };
    // The first line is dropped whatever it says, and lines without exactly five fields are
    // skipped. Numbers are read up to the first character that does not fit, so "1:x" gives 1.
    // Colours keep the low byte: 256 becomes 0 and 511 becomes 255. An id in signed 32-bit range
    // keeps its full value in the key, a larger one only its low 16 bits: 4294967295 is stored as
    // 65535. A refusal covers the lines before the bad one too, so the valid mask 1 is not stored.
    const Case cases[] = {
        {"header only", "id,name,r,g,b\n", true, {}, {{3, Color(128, 0, 255)}}},
        {"fields of four and six skipped", "h\n1,a,1,2\n2,b,1,2,3,4\n3,c,7,8,9\n", true,
         {{"mask::1", "<absent>"}, {"mask::2", "<absent>"}, {"mask::3", "c"}}, {{3, Color(7, 8, 9)}}},
        {"CR LF and empty lines", "h\r\n\r\n5,e,1,1,1\r\n", true, {{"mask::5", "e"}}, {{5, Color(1, 1, 1)}}},
        {"ids above 65535 keep their key but colour the low 16 bits", "h\n65537,w,4,5,6\n", true,
         {{"mask::65537", "w"}, {"mask::1", "<absent>"}}, {{1, Color(4, 5, 6)}}},
        {"colour bytes keep their low 8 bits", "h\n2,x,256,511,7 \n", true, {{"mask::2", "x"}},
         {{2, Color(0, 255, 7)}}},
        {"a padded id is stored under its value", "h\n 7 ,pad,1,2,3\n", true,
         {{"mask::7", "pad"}, {"mask:: 7 ", "<absent>"}}, {{7, Color(1, 2, 3)}}},
        {"an id beyond 32-bit signed range is keyed by its low 16 bits", "h\n4294967295,big,1,2,3\n", true,
         {{"mask::65535", "big"}, {"mask::4294967295", "<absent>"}}, {{65535, Color(1, 2, 3)}}},
        {"a field that is no number refuses the whole file", "h\n1,a,1,2,3\n2,b,x,2,3\n", false,
         {{"mask::1", "<absent>"}, {"mask::2", "<absent>"}}, {}},
        {"a key with colons cannot be injected", "h\n1:x,a,1,2,3\n", true,
         {{"mask::1", "a"}, {"mask::1:x", "<absent>"}}, {{1, Color(1, 2, 3)}}},
        {"a negative id is refused", "h\n-1,a,1,2,3\n", false, {{"mask::-1", "<absent>"}}, {}},
        {"an id beyond 32 bits is refused", "h\n4294967296,a,1,2,3\n", false, {{"mask::4294967296", "<absent>"}}, {}},
        {"an empty number field is refused", "h\n1,a,,2,3\n", false, {{"mask::1", "<absent>"}}, {}},
    };
    for (const Case& c : cases)
    {
        // The experiment is emptied and registered anew for each case, so names or a table left by
        // the previous one cannot satisfy the checks.
        ASSERT_TRUE(Db().DeleteDirectory("other"));
        Meta().AddExperiment("other");
        const auto file = Folder() / "in.csv";
        WriteFile(file, c.text);
        EXPECT_EQ(Meta().ImportMaskSettingsCSV("other", file.string()), c.result) << c.what;
        for (const auto& [name, value] : c.names)
        {
            // Absence is decided on the raw record, because GetString would answer its default,
            // the empty string, for a missing key as well as for an empty name.
            const std::string raw = Raw("other", name);
            EXPECT_EQ(raw == "<absent>" ? raw : Db().GetString("other::" + name, ""), value) << c.what << " " << name;
        }
        // An empty colour list marks the refused files, where no table may appear. A file with
        // only a header is accepted and does write one, filled from the palette.
        if (c.colors.empty())
        {
            EXPECT_EQ(Raw("other", "maskColorMap::1"), "<absent>") << c.what;
            continue;
        }
        EXPECT_NE(Raw("other", "maskColorMap::1"), "<absent>") << c.what;
        for (const auto& [id, color] : c.colors)
            EXPECT_EQ(Meta().GetMaskIdColorMap("other", {id}).at(id), color) << c.what << " id " << id;
        // Whatever was imported, the listing still reads every key.
        EXPECT_NO_THROW(Meta().GetMaskIdNameMap("other")) << c.what;
    }
}

// A refused file says which field stopped it, in the words of the standard conversion.
TEST_F(ProjectMetaMasksTest, ARefusedImportSaysWhy)
{
    const struct
    {
        const char* field;
        const char* reason;
    } cases[] = {
        {"x", "invalid stoul argument"},
        {"", "invalid stoul argument"},
        {"4294967296", "stoul argument out of range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        const auto file = Folder() / "refused.csv";
        WriteFile(file, std::string("h\n1,a,") + c.field + ",2,3\n");
        TestSupport::LogCapture log;
        EXPECT_FALSE(Meta().ImportMaskSettingsCSV("default", file.string()));
        EXPECT_TRUE(log.Contains(std::string("field 3 of line 2 is not a number (\"") + c.field + "\": " + c.reason +
                                 ")"))
            << log.Text();
    }
}

TEST_F(ProjectMetaMasksTest, ImportOfAMissingFileFails)
{
    EXPECT_FALSE(Meta().ImportMaskSettingsCSV("default", (Folder() / "missing.csv").string()));
    // A file that cannot be read must not leave a palette table behind, as a file with only a
    // header would.
    EXPECT_EQ(Raw("default", "maskColorMap::1"), "<absent>");
}

// [SECTION] Region masks

TEST_F(ProjectMetaMasksTest, MaskRasterIsResizedToTheBlockSize)
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, {4, 4, 4});
    reinterpret_cast<uint16_t*>(mask.m_data.get())[0] = 7;
    // Three refusals that come before anything is stored: an unknown experiment, an invalid
    // raster, and a block size with a zero side.
    EXPECT_FALSE(Meta().SetMaskRaster(mask, 2, "nope", {8, 8, 8}));
    EXPECT_EQ(Raw("nope", "roiMask::2"), "<absent>");
    EXPECT_FALSE(Meta().SetMaskRaster(Raster(), 2, "default", {8, 8, 8}));
    EXPECT_FALSE(Meta().SetMaskRaster(mask, 2, "default", {0, 8, 8}));

    // Each side doubles from 4 to 8. The data type must stay R16, since the values are mask ids of
    // 16 bits.
    ASSERT_TRUE(Meta().SetMaskRaster(mask, 2, "default", {8, 8, 8}));
    const Raster stored = Db().GetRaster("default::roiMask::2", Raster());
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(stored.GetSize(), glm::ivec3(8, 8, 8));
    EXPECT_EQ(stored.GetDataType(), Raster::R16);
    // The corner voxel is the one value set above, and it must come through the resize unchanged,
    // not blended with its neighbours.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(stored.m_data.get())[0], 7);
}

} // namespace ProjectMetaMasksTestLocal
