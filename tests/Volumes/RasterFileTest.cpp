// Raster files: the exact header, every type round-tripping, and files that are missing, damaged, truncated
// or describe no raster reported with the target raster left exactly as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Volumes/RasterFile.h"
#include "RasterTestSupport.h"
#include "Support/ChildProcess.h"

namespace
{

namespace fs = boost::filesystem;

class RasterFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / fs::unique_path("raster-file-%%%%-%%%%-%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    static std::vector<uint8_t> Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void Save(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path m_folder;
};

int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void PutInt(std::vector<uint8_t>& bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Compressible and not: half the bytes are a slow ramp, half a scramble.
Raster Patterned(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.m_data.get()[i] = static_cast<uint8_t>(i % 2 ? i / 16 : (i * 2654435761u) >> 13);
    return raster;
}

bool SameRaster(const Raster& a, const Raster& b)
{
    return a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           a.GetDataSize() == b.GetDataSize() &&
           (a.GetDataSize() == 0 || std::memcmp(a.m_data.get(), b.m_data.get(), a.GetDataSize()) == 0);
}

} // namespace

TEST_F(RasterFileTest, Rgb8HeaderIsTypeSizeAndDataSizeThenOneBlock)
{
    const Raster raster = Patterned(Raster::RGB8, {5, 2, 3});
    const std::string path = PathOf("rgb8.raster");
    ASSERT_TRUE(RasterFile::Export(raster, path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    const std::vector<uint8_t> bytes = Load(path);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(IntAt(bytes, 0), 6);
    EXPECT_EQ(IntAt(bytes, 4), 5);
    EXPECT_EQ(IntAt(bytes, 8), 2);
    EXPECT_EQ(IntAt(bytes, 12), 3);
    EXPECT_EQ(IntAt(bytes, 16), 96);
    // The block's count: -1 for bytes stored as they are, else the LZ4 block's length; nothing follows it.
    const int32_t count = IntAt(bytes, 20);
    EXPECT_EQ(bytes.size(), 24u + (count > 0 ? size_t(count) : 96u));

    Raster back;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(back.Valid());
    EXPECT_TRUE(SameRaster(back, raster));
}

class EveryDataTypeFile : public RasterFileTest, public ::testing::WithParamInterface<int>
{
};
INSTANTIATE_TEST_SUITE_P(Raster, EveryDataTypeFile, ::testing::Range(0, 20));

TEST_P(EveryDataTypeFile, RoundTrips)
{
    const auto type = static_cast<Raster::DataType>(GetParam());
    const Raster raster = Patterned(type, {7, 5, 3});
    const std::string path = PathOf("every.raster");
    ASSERT_TRUE(RasterFile::Export(raster, path));
    Raster back;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(back.Valid());
    EXPECT_TRUE(SameRaster(back, raster));
}

TEST_F(RasterFileTest, PackedBufferComesBackPacked)
{
    std::shared_ptr<uint8_t> packed(new uint8_t[6]{1, 2, 3, 4, 5, 6}, std::default_delete<uint8_t[]>());
    Raster raster = Raster::ConstructFromData(Raster::R8, {3, 2, 1}, packed);
    raster.m_dataSize = 6;
    const std::string path = PathOf("packed.raster");
    ASSERT_TRUE(RasterFile::Export(raster, path));
    EXPECT_EQ(IntAt(Load(path), 16), 6);
    Raster back;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(SameRaster(back, raster));
}

TEST_F(RasterFileTest, ExportReplacesAnExistingFileAndImportKeepsMarkAndReservation)
{
    const std::string path = PathOf("replace.raster");
    Save(path, std::vector<uint8_t>(1000, 0xEE));
    const Raster raster = Patterned(Raster::R16, {3, 3, 1});
    ASSERT_TRUE(RasterFile::Export(raster, path));

    Raster back = Patterned(Raster::RGBAF, {1, 1, 1});
    back.m_fileMapped = true;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(SameRaster(back, raster));
    EXPECT_TRUE(back.m_fileMapped);
}

TEST_F(RasterFileTest, ExportRefusesWhatTheFileCannotHoldAndWritesNothing)
{
    // No buffer is needed: the size alone is refused (the LZ4 block holds less than 0x7E000000 bytes).
    const Raster tooLarge = Raster::ConstructFromData(Raster::R8, {0x7E000000, 1, 1}, nullptr);
    Raster retyped = Patterned(Raster::R16, {4, 1, 1});
    retyped.SetDataType(Raster::R8);
    const Raster noBuffer = Raster::ConstructFromData(Raster::R8, {4, 1, 1}, nullptr);

    const Raster* const refused[] = {&tooLarge, &retyped, &noBuffer};
    for (const Raster* raster : refused)
    {
        RasterTest::ReportCapture reports;
        const std::string path = PathOf("refused.raster");
        EXPECT_FALSE(RasterFile::Export(*raster, path));
        EXPECT_TRUE(reports.Has("Raster export to")) << reports.Text();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST_F(RasterFileTest, ExportIntoAMissingFolderFailsWithoutLeavingFiles)
{
    RasterTest::ReportCapture reports;
    const std::string path = PathOf("missing/folder.raster");
    EXPECT_FALSE(RasterFile::Export(Patterned(Raster::R8, {2, 2, 2}), path));
    EXPECT_TRUE(reports.Has("could not write")) << reports.Text();
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The file is too large for the limit only once the buffered bytes are flushed: the export must still fail,
// keep the user's good file and leave no temporary file behind.
TEST_F(RasterFileTest, AFullDiskFailsTheExportAndKeepsTheGoodFile)
{
    const std::string path = PathOf("good.raster");
    ASSERT_TRUE(RasterFile::Export(Patterned(Raster::R8, {16, 16, 1}), path));
    const std::vector<uint8_t> good = Load(path);

    // 65,520 voxels of two bytes, half of them scrambled: far more than 48 KiB after compression.
    const Raster large = Patterned(Raster::R16, {65520, 1, 1});
    TestSupport::RunWithFileSizeLimit(48 * 1024, [&] {
        RasterTest::ReportCapture reports;
        EXPECT_FALSE(RasterFile::Export(large, path));
        EXPECT_TRUE(reports.Has("could not write")) << reports.Text();
        EXPECT_EQ(Load(path), good);
        EXPECT_EQ(FolderNames(m_folder), std::vector<std::string>{"good.raster"});
    });
    // With room the same export goes through.
    ASSERT_TRUE(RasterFile::Export(large, path));
    Raster back;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(SameRaster(back, large));
}

// A stale or planted "<path>.tmp" neither blocks the export nor is written through.
TEST_F(RasterFileTest, ExportWritesAFreshTemporaryFileAndNeverThroughALink)
{
    const std::string path = PathOf("target.raster");
    const fs::path victim = m_folder / "victim";
    Save(victim.string(), {1, 2, 3});
    fs::create_symlink(victim, path + ".tmp");
    fs::create_directory(PathOf("other.raster.tmp"));

    const Raster raster = Patterned(Raster::RGB8, {5, 2, 3});
    ASSERT_TRUE(RasterFile::Export(raster, path));
    ASSERT_TRUE(RasterFile::Export(raster, PathOf("other.raster")));
    EXPECT_EQ(Load(victim.string()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(FolderNames(m_folder), (std::vector<std::string>{"other.raster", "other.raster.tmp", "target.raster",
                                                               "target.raster.tmp", "victim"}));
    Raster back;
    ASSERT_TRUE(RasterFile::Import(back, path));
    EXPECT_TRUE(SameRaster(back, raster));
}

struct Damage
{
    const char* name;
    void (*apply)(std::vector<uint8_t>& bytes);
};

// Each case damages a good file of an RGB8 raster of 5 x 2 x 3 (aligned data size 96, packed 90).
TEST_F(RasterFileTest, DamagedFilesAreReportedAndLeaveTheRasterAlone)
{
    const Damage cases[] = {
        {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"cut inside the header", [](std::vector<uint8_t>& b) { b.resize(18); }},
        {"cut after the header", [](std::vector<uint8_t>& b) { b.resize(20); }},
        {"cut inside the block", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"type 20", [](std::vector<uint8_t>& b) { PutInt(b, 0, 20); }},
        {"type -1", [](std::vector<uint8_t>& b) { PutInt(b, 0, -1); }},
        {"negative width", [](std::vector<uint8_t>& b) { PutInt(b, 4, -5); }},
        {"size field one byte more", [](std::vector<uint8_t>& b) { PutInt(b, 16, 97); }},
        {"size field of another type", [](std::vector<uint8_t>& b) { PutInt(b, 16, 120); }},
        {"dimensions of a huge raster", [](std::vector<uint8_t>& b) { PutInt(b, 4, 1 << 20); PutInt(b, 8, 1 << 20); }},
        {"block count beyond the file", [](std::vector<uint8_t>& b) { PutInt(b, 20, 1 << 30); }},
        {"block bytes overwritten", [](std::vector<uint8_t>& b) { std::fill(b.begin() + 24, b.end(), 0xFF); }},
        {"block count one short", [](std::vector<uint8_t>& b) { PutInt(b, 20, IntAt(b, 20) - 1); }},
    };
    // A compressible raster, so the file holds an LZ4 block rather than stored bytes.
    Raster source = Raster::ConstructEmpty(Raster::RGB8, {5, 2, 3});
    for (uint64_t i = 0; i < source.GetDataSize(); ++i)
        source.m_data.get()[i] = static_cast<uint8_t>(i / 24);
    const std::string good = PathOf("good.raster");
    ASSERT_TRUE(RasterFile::Export(source, good));
    const std::vector<uint8_t> goodBytes = Load(good);
    ASSERT_GT(IntAt(goodBytes, 20), 0) << "expected an LZ4 block";

    for (const Damage& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = goodBytes;
        c.apply(bytes);
        const std::string path = PathOf("damaged.raster");
        Save(path, bytes);

        Raster target = Patterned(Raster::RG16, {3, 1, 1});
        const std::shared_ptr<uint8_t> buffer = target.m_data;
        RasterTest::ReportCapture reports;
        EXPECT_FALSE(RasterFile::Import(target, path));
        EXPECT_TRUE(reports.Has("Raster import from")) << reports.Text();
        EXPECT_EQ(target.m_data, buffer);
        EXPECT_EQ(target.GetDataType(), Raster::RG16);
        EXPECT_EQ(target.GetSize(), glm::ivec3(3, 1, 1));
        EXPECT_EQ(target.GetDataSize(), 12u);
    }
}

TEST_F(RasterFileTest, ImportOfAMissingPathChangesNothing)
{
    Raster target = Patterned(Raster::R8, {2, 1, 1});
    const Raster before = target;
    RasterTest::ReportCapture reports;
    EXPECT_FALSE(RasterFile::Import(target, PathOf("absent.raster")));
    EXPECT_TRUE(reports.Has("cannot be opened"));
    EXPECT_EQ(target.m_data, before.m_data);
    EXPECT_EQ(target.GetSize(), before.GetSize());
}
