// The voxel project's store readers over a real project store: the per-preset keys, the migration of the
// older colour lists, and what each reader does with stored values it cannot use.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Volumes/RasterSerialisation.h"
#include "ProjectFileIO/ProjectIO.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "../../ProjectFileIO/ProjectTestSupport.h"

using namespace ProjectIO;
using namespace VoxelProjectReaders;

namespace
{
// gtest builds a new fixture object for each test, so every test starts with its own scratch
// folder and a newly created project. Keys written by one test can't be seen by another.
class VoxelProjectReadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = CreateProject(m_folder.Path(), "readers", false);
        m_db = m_project.GetDBAccessor();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // m_db without checking it again.
        ASSERT_TRUE(m_db.IsOpen());
    }

    // Builds the experiment's form of the name first, then tries to fetch it. False covers both a
    // name that could not be turned into a key and a key that is not stored.
    bool HasKey(const std::string& name) const
    {
        std::string key, bytes;
        return m_db.MakeExperimentKey(name, key) && m_db.Get(key, bytes);
    }
    // Stores the bytes as given, without the typed SetValueInExperiment, so a test can plant a
    // damaged value under a key the readers look up. A failed ASSERT here returns from this helper
    // only; the calling test carries on, marked as failed.
    void PutRaw(const std::string& name, const std::string& bytes)
    {
        std::string key;
        ASSERT_TRUE(m_db.MakeExperimentKey(name, key));
        ASSERT_TRUE(m_db.Put(key, bytes));
    }

    // Declared before the project and the accessor, so it is destroyed after both.
    ProjectTestSupport::ScratchFolder m_folder;
    Project m_project;
    DBAccessor m_db;
};
} // namespace

TEST(VoxelProjectKeys, PresetDropsLeadingCharacters)
{
    EXPECT_EQ(ColorSwitchKey(0), "colorSwitch::");
    EXPECT_EQ(ColorSwitchKey(1), "olorSwitch::");
    EXPECT_EQ(ColorSwitchKey(2), "lorSwitch::");
    EXPECT_EQ(OldColorKey(2), "lorMatrix");
    EXPECT_EQ(PlaybackKey(0), "playbackHz");
    EXPECT_EQ(PlaybackKey(1), "laybackHz");
    EXPECT_EQ(PlaybackKey(2), "aybackHz");
    // Presets 0 to 2 have a playback key; a preset on either side of that range gives an empty
    // name.
    EXPECT_EQ(PlaybackKey(3), "");
    EXPECT_EQ(PlaybackKey(-1), "");
}

TEST_F(VoxelProjectReadersTest, OldColourListsMoveToTheSwitchKeys)
{
    m_db.SetValueInExperiment("colorMatrix", std::vector<int32_t>{2, 4});
    m_db.SetValueInExperiment("lorMatrix", std::vector<int32_t>{1, 5, 6});
    // With a channel count of 1 the first id of each moved list becomes 7 and the rest stay: {2,
    // 4} turns into {7, 4}. Preset 1 had no old list, so its new key stays unwritten.
    MigrateOldColorLists(m_db, 1);
    EXPECT_FALSE(HasKey("colorMatrix"));
    EXPECT_FALSE(HasKey("lorMatrix"));
    EXPECT_EQ(ReadColorIds(m_db, 0), (std::vector<int32_t>{7, 4}));
    EXPECT_TRUE(ReadColorIds(m_db, 1).empty());
    EXPECT_EQ(ReadColorIds(m_db, 2), (std::vector<int32_t>{7, 5, 6}));

    // A multi-channel project keeps its first id; an empty old list is deleted and writes nothing.
    m_db.SetValueInExperiment("olorMatrix", std::vector<int32_t>{3, 0});
    m_db.SetValueInExperiment("colorMatrix", std::vector<int32_t>{});
    MigrateOldColorLists(m_db, 2);
    EXPECT_EQ(ReadColorIds(m_db, 1), (std::vector<int32_t>{3, 0}));
    // Still the list moved by the first migration: the empty old list did not overwrite it.
    EXPECT_EQ(ReadColorIds(m_db, 0), (std::vector<int32_t>{7, 4}));
    EXPECT_FALSE(HasKey("colorMatrix"));
}

TEST_F(VoxelProjectReadersTest, ColourListsTheProjectCannotUse)
{
    m_db.SetValueInExperiment("colorSwitch::", std::vector<int32_t>{0, 3, 5, 6, 1});
    EXPECT_TRUE(ReadColorIds(m_db, 0).empty()) << "a list longer than four is skipped";
    m_db.SetValueInExperiment("olorSwitch::", std::vector<int32_t>{12, -1, 4});
    // The reader passes on ids outside the valid range, so a caller has to test each one with
    // IsColorId.
    EXPECT_EQ(ReadColorIds(m_db, 1), (std::vector<int32_t>{12, -1, 4}));
    EXPECT_FALSE(IsColorId(12));
    EXPECT_FALSE(IsColorId(-1));
    EXPECT_TRUE(IsColorId(9));
    // A count far beyond the bytes stored.
    PutRaw("lorSwitch::", std::string("\xff\xff\xff\x7f\x01\x00", 6));
    EXPECT_TRUE(ReadColorIds(m_db, 2).empty());
}

TEST_F(VoxelProjectReadersTest, PlaybackRateIndexOfThePreset)
{
    // Nothing is stored yet, so the fallback passed as the last argument comes back.
    EXPECT_EQ(ReadFrameHzIndex(m_db, 0, 5), 5);
    m_db.SetValueInExperiment<int32_t>("aybackHz", 7);
    m_db.SetValueInExperiment<int32_t>("playbackHz", 2);
    EXPECT_EQ(ReadFrameHzIndex(m_db, 2, 5), 7);
    EXPECT_EQ(ReadFrameHzIndex(m_db, 0, 5), 2);
    m_db.SetValueInExperiment<int32_t>("laybackHz", 9);
    // 7 was accepted above, but 9 is out of range and gives the fallback 4, as do a negative index
    // and a value of a single byte.
    EXPECT_EQ(ReadFrameHzIndex(m_db, 1, 4), 4);
    m_db.SetValueInExperiment<int32_t>("laybackHz", -1);
    EXPECT_EQ(ReadFrameHzIndex(m_db, 1, 4), 4);
    PutRaw("laybackHz", "\x01");
    EXPECT_EQ(ReadFrameHzIndex(m_db, 1, 4), 4);
}

TEST_F(VoxelProjectReadersTest, CutPlanesFiniteAndAtMostTen)
{
    EXPECT_TRUE(ReadCutPlanes(m_db).empty());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<glm::vec4> stored{{1, 0, 0, 0.5f}, {nan, 0, 0, 0}, {0, inf, 0, 0}, {0, 1, 0, -0.25f}};
    m_db.SetValueInExperiment("cutPlaneList", stored);
    // Planes with a NaN or infinite component are dropped one by one; the usable ones keep their
    // order.
    EXPECT_EQ(ReadCutPlanes(m_db), (std::vector<glm::vec4>{{1, 0, 0, 0.5f}, {0, 1, 0, -0.25f}}));
    m_db.SetValueInExperiment("cutPlaneList", std::vector<glm::vec4>(12, glm::vec4(0, 0, 1, 0)));
    EXPECT_EQ(ReadCutPlanes(m_db).size(), 10u);
}

TEST_F(VoxelProjectReadersTest, ScatterPlotName)
{
    EXPECT_EQ(ReadMVDName(m_db), "");
    m_db.SetValueInExperiment<std::string>("mvdName", "cells");
    EXPECT_EQ(ReadMVDName(m_db), "cells");
    // A length of 64 over two bytes ("\x00ab" would be one escape, 0xab, and the literal two bytes short).
    PutRaw("mvdName", std::string("\x40\x00\x00\x00" "ab", 6));
    EXPECT_EQ(ReadMVDName(m_db), "");
}

TEST_F(VoxelProjectReadersTest, MaskColourMapIsRebuiltWhenNotAValidMap)
{
    struct Case
    {
        const char* name;
        // Runs inside the loop, not when the table is built, so each case writes its value just
        // before the load.
        std::function<void()> store;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"wrong size", [&] { m_db.SetValueInExperiment("maskColorMap::1", Raster::ConstructEmpty(Raster::RGBA8, {128, 128, 1})); }},
        {"wrong type", [&] { m_db.SetValueInExperiment("maskColorMap::1", Raster::ConstructEmpty(Raster::RGB8, {256, 256, 1})); }},
        {"truncated bytes", [&] { PutRaw("maskColorMap::1", std::string("\x09\x00\x00\x00\x00\x01\x00\x00", 8)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_db.Delete("maskColorMap::1");
        c.store();
        const Raster map = LoadMaskColorMap(m_project, 1);
        EXPECT_TRUE(IsValidMaskColorMap(map));
    }

    // A stored map is used as it is: id 0x0102 is the texel at column 2, row 1.
    Raster stored = Raster::ConstructEmpty(Raster::RGBA8, {256, 256, 1});
    // Row 1, then two texels of four bytes each. The low byte of the id picks the column and the
    // high byte the row.
    uint8_t* texel = stored.GetScanLinePtr(1, 0) + 2 * 4;
    texel[0] = 10, texel[1] = 20, texel[2] = 30, texel[3] = 40;
    m_db.SetValueInExperiment("maskColorMap::1", stored);
    const Raster map = LoadMaskColorMap(m_project, 1);
    ASSERT_TRUE(IsValidMaskColorMap(map));
    // The same texel by flat index: (256 + 2) * 4 + 1 = 1033, its second byte, which was set to
    // 20.
    EXPECT_EQ(map.m_data.get()[(1 * 256 + 2) * 4 + 1], 20);

    // Without a store the map cannot be rebuilt: an empty raster.
    EXPECT_FALSE(LoadMaskColorMap(Project(), 1).Valid());
}
