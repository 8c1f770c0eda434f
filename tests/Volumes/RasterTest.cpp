/*
 * Checks the memory layout, buffer ownership and failure behaviour of Raster, together with the
 * mapping between its types and the type and channel pairs in ProjectIO. The layout tests run over
 * one table of types and recompute strides and offsets by hand. The handle tests follow one shared
 * buffer through copies, moves and type changes. The reservation tests attach shares of a
 * MemoryReserver and read its used total as rasters go away. The file tests create mapped rasters
 * in a scratch folder, then inspect the folder, /proc/self/maps and the captured reports.
 */
#include "Volumes/Raster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Volumes/ProjectDataTypes.h"
#include "RasterTestSupport.h"
#include "Support/ScratchFolder.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace RasterTestLocal
{

namespace
{
using RasterTest::Get;
using RasterTest::ReportCapture;
using RasterTest::Set;
namespace fs = std::filesystem;

// One row of the layout table: a raster type, its size in bytes, whether its components are
// integers, and the ProjectIO pair that it must convert to and from.
struct LayoutCase
{
    Raster::DataType type;
    uint64_t bytesPerVoxel;
    bool integer;
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
};

// Row order matters: the row index must equal the numeric value of the enumerator, because the
// test below counts along with the rows. The 20 rows cover the values 0 to 19, so 20 is the first
// value without a layout.
const LayoutCase k_layouts[] = {
    {Raster::R8, 1, true, ProjectIO::UINT8, ProjectIO::SingleChannel},
    {Raster::R16, 2, true, ProjectIO::UINT16, ProjectIO::SingleChannel},
    {Raster::R32, 4, true, ProjectIO::UINT32, ProjectIO::SingleChannel},
    {Raster::RG8, 2, true, ProjectIO::UINT8, ProjectIO::TwoChannels},
    {Raster::RG16, 4, true, ProjectIO::UINT16, ProjectIO::TwoChannels},
    {Raster::RG32, 8, true, ProjectIO::UINT32, ProjectIO::TwoChannels},
    {Raster::RGB8, 3, true, ProjectIO::UINT8, ProjectIO::ThreeChannels},
    {Raster::RGB16, 6, true, ProjectIO::UINT16, ProjectIO::ThreeChannels},
    {Raster::RGB32, 12, true, ProjectIO::UINT32, ProjectIO::ThreeChannels},
    {Raster::RGBA8, 4, true, ProjectIO::UINT8, ProjectIO::FourChannels},
    {Raster::RGBA16, 8, true, ProjectIO::UINT16, ProjectIO::FourChannels},
    {Raster::RGBA32, 16, true, ProjectIO::UINT32, ProjectIO::FourChannels},
    {Raster::RF, 4, false, ProjectIO::FLOAT, ProjectIO::SingleChannel},
    {Raster::RGF, 8, false, ProjectIO::FLOAT, ProjectIO::TwoChannels},
    {Raster::RGBF, 12, false, ProjectIO::FLOAT, ProjectIO::ThreeChannels},
    {Raster::RGBAF, 16, false, ProjectIO::FLOAT, ProjectIO::FourChannels},
    {Raster::RHF, 2, false, ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel},
    {Raster::RGHF, 4, false, ProjectIO::HALF_FLOAT, ProjectIO::TwoChannels},
    {Raster::RGBHF, 6, false, ProjectIO::HALF_FLOAT, ProjectIO::ThreeChannels},
    {Raster::RGBAHF, 8, false, ProjectIO::HALF_FLOAT, ProjectIO::FourChannels},
};

TEST(RasterLayout, EveryTypeHasItsBytesStrideValidityAndStoreTypes)
{
    // Pins the numeric value of each type. Swapping two enumerators fails here even if every size
    // still matches.
    int expectedValue = 0;
    for (const LayoutCase& c : k_layouts)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.type, expectedValue++);
        EXPECT_EQ(Raster::GetBytesPerVoxel(c.type), c.bytesPerVoxel);
        EXPECT_EQ(Raster::IsIntegerType(c.type), c.integer);
        // The conversion is checked in both directions, so each type has to survive the round trip
        // through its pair.
        EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(c.dataType, c.channels), c.type);
        ProjectIO::DataType dataType;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(c.type, dataType, channels);
        EXPECT_EQ(dataType, c.dataType);
        EXPECT_EQ(channels, c.channels);

        // Width 5 leaves 1 to 3 padding bytes for every odd voxel size.
        const Raster raster = Raster::ConstructEmpty(c.type, glm::ivec3(5, 3, 2));
        // Rounds a row up to a multiple of 4 bytes. RGB8 has 3 * 5 = 15 bytes, and (15 + 3) / 4 *
        // 4 gives 16; R32 has 20 and stays at 20.
        const uint64_t stride = (c.bytesPerVoxel * 5 + 3) / 4 * 4;
        EXPECT_EQ(raster.GetBytesPerVoxel(), c.bytesPerVoxel);
        EXPECT_EQ(raster.GetScanLineSize(), c.bytesPerVoxel * 5);
        EXPECT_EQ(raster.GetScanLineSizeAligned(), stride);
        EXPECT_EQ(raster.GetDataSize(), stride * 3 * 2);
        // size() counts 16 bytes on top of the voxel data, for an empty raster too.
        EXPECT_EQ(raster.size(), 16 + stride * 3 * 2);
        EXPECT_TRUE(raster.Valid());
        EXPECT_FALSE(raster.m_fileMapped);
        // A new raster must be zero throughout, padding bytes included, since the comparison
        // covers the whole data size and not just the voxels of each row.
        const std::vector<uint8_t> zeros(raster.GetDataSize(), 0);
        EXPECT_EQ(std::memcmp(raster.m_data.get(), zeros.data(), zeros.size()), 0);
        // Voxel (x, y, z) lies at stride * (z * height + y) + bytes per voxel * x.
        EXPECT_EQ(raster.GetScanLinePtr(2, 1) - raster.m_data.get(), ptrdiff_t(stride * 5));
        // Passing false as the third argument computes the offset with unpadded rows. Row y = 2 of
        // plane z = 1 is row 1 * 3 + 2 = 5 of the buffer, so RGB8 gives 16 * 5 = 80 aligned and 15
        // * 5 = 75 here.
        EXPECT_EQ(raster.GetScanLinePtr(2, 1, false) - raster.m_data.get(), ptrdiff_t(c.bytesPerVoxel * 5 * 5));
    }
}

TEST(RasterLayout, ValuesOutsideTheTableHaveNoLayout)
{
    // The first value past the table, one below it and one far away.
    for (int value : {20, -1, 1000})
    {
        SCOPED_TRACE(value);
        const auto type = static_cast<Raster::DataType>(value);
        EXPECT_EQ(Raster::GetBytesPerVoxel(type), 0u);
        EXPECT_FALSE(Raster::IsIntegerType(type));
        // Both start with valid values, so the -1 expected below can only come from the conversion
        // writing it.
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channels = ProjectIO::SingleChannel;
        ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
        EXPECT_EQ(dataType, -1);
        EXPECT_EQ(channels, -1);
        // Zero bytes per voxel make the data size 0 even with 4 x 4 x 4 voxels, and such a raster
        // does not count as valid.
        const Raster raster = Raster::ConstructEmpty(type, glm::ivec3(4, 4, 4));
        EXPECT_EQ(raster.GetDataSize(), 0u);
        EXPECT_FALSE(raster.Valid());
    }
    // One bad half of the pair is enough for -1, whichever half it is.
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(static_cast<ProjectIO::DataType>(5), ProjectIO::SingleChannel), -1);
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, static_cast<ProjectIO::Channels>(0)), -1);
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::FLOAT, static_cast<ProjectIO::Channels>(5)), -1);
}

TEST(RasterLayout, ScanLinesOfTheWorkedExamples)
{
    const Raster narrow = Raster::ConstructEmpty(Raster::R8, glm::ivec3(1, 1, 1));
    EXPECT_EQ(narrow.GetScanLineSize(), 1u);
    EXPECT_EQ(narrow.GetScanLineSizeAligned(), 4u);
    const Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 3));
    // 5 voxels of 3 bytes are 15, padded to 16; 16 * 2 rows * 3 planes gives 96.
    EXPECT_EQ(rgb.GetScanLineSizeAligned(), 16u);
    EXPECT_EQ(rgb.GetDataSize(), 96u);
}

TEST(RasterLayout, SizesThatCannotBeAddressedThrowOutOfMemory)
{
    // Negative extents must end in an exception, not in a raster with a wrongly sized buffer.
    // EXPECT_THROW also accepts types derived from std::bad_alloc, such as
    // std::bad_array_new_length.
    EXPECT_THROW(Raster::ConstructEmpty(Raster::RGBA32, glm::ivec3(-1, -1, -1)), std::bad_alloc);
}

TEST(RasterLayout, GetMaskNumbersTheOctreeChildren)
{
    // Bit 0 of the child number selects x, bit 1 y and bit 2 z, so child 6 (binary 110) is (0, 1,
    // 1). Numbers outside 0 to 7 give -1000 on every axis.
    for (int child = 0; child < 8; ++child)
        EXPECT_EQ(Raster::GetMask(child), glm::ivec3(child & 1, (child >> 1) & 1, child >> 2)) << child;
    EXPECT_EQ(Raster::GetMask(5), glm::ivec3(1, 0, 1));
    for (int child : {8, -1, 100})
        EXPECT_EQ(Raster::GetMask(child), glm::ivec3(-1000)) << child;
}

TEST(RasterHandle, DefaultRasterIsEmpty)
{
    const Raster raster;
    EXPECT_FALSE(raster.Valid());
    EXPECT_EQ(raster.size(), 16u);
    EXPECT_EQ(raster.m_data, nullptr);
    EXPECT_EQ(raster.GetDataSize(), 0u);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(0));
    // R8 has the value 0 and is also the type of an empty raster, so the type alone does not tell
    // whether there are voxels.
    EXPECT_EQ(raster.GetDataType(), Raster::R8);
    EXPECT_FALSE(raster.m_fileMapped);
    EXPECT_EQ(raster.m_reservation.GetSize(), 0u);
}

TEST(RasterHandle, CopiesShareTheBufferAndMovesEmptyTheSource)
{
    Raster original = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 2));
    Raster copy = original;
    // Written through the copy and read through the original: copying a Raster does not copy its
    // voxels.
    Set<uint16_t>(copy, 2, 1, 1, 0xBEEF);
    EXPECT_EQ(Get<uint16_t>(original, 2, 1, 1), 0xBEEF);

    Raster assigned;
    assigned = original;
    EXPECT_EQ(assigned.m_data, original.m_data);

    Raster moved = std::move(copy);
    EXPECT_EQ(moved.m_data, original.m_data);
    EXPECT_EQ(moved.GetSize(), glm::ivec3(3, 2, 2));
    // A moved-from raster must be fully reset, size included, so that it does not claim voxels it
    // no longer holds.
    EXPECT_FALSE(copy.Valid());
    EXPECT_EQ(copy.m_data, nullptr);
    EXPECT_EQ(copy.GetSize(), glm::ivec3(0));

    Raster moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.m_data, original.m_data);
    EXPECT_FALSE(moved.Valid());
    // The reference taken by copy went on to moved and then to moveAssigned, and moves do not
    // raise the count.
    EXPECT_EQ(original.m_data.use_count(), 3);  // original, assigned, moveAssigned
}

TEST(RasterHandle, ConstructEmptyLikeGivesAFreshZeroBuffer)
{
    Raster like = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(3, 3, 2));
    Set<uint16_t>(like, 1, 1, 1, 77, 2);
    const Raster fresh = Raster::ConstructEmpty(like);
    EXPECT_EQ(fresh.GetDataType(), Raster::RGB16);
    EXPECT_EQ(fresh.GetSize(), glm::ivec3(3, 3, 2));
    EXPECT_TRUE(fresh.Valid());
    // Only type and size are taken over. The 77 written into the third component must not show up
    // in the new buffer.
    EXPECT_NE(fresh.m_data, like.m_data);
    EXPECT_EQ(Get<uint16_t>(fresh, 1, 1, 1, 2), 0);
    EXPECT_EQ(Get<uint16_t>(like, 1, 1, 1, 2), 77);
}

TEST(RasterHandle, ConstructFromDataUsesTheBufferAsItIs)
{
    // 3 bytes per row are padded to 4, and 4 rows make 16 bytes; the caller's buffer has to
    // include that padding. The array deleter is needed because a shared_ptr<uint8_t> would
    // otherwise release the new[] block with plain delete.
    std::shared_ptr<uint8_t> data(new uint8_t[16](), std::default_delete<uint8_t[]>());
    data.get()[4] = 9;
    const Raster raster = Raster::ConstructFromData(Raster::R8, glm::ivec3(3, 4, 1), data);
    EXPECT_EQ(raster.m_data, data);
    EXPECT_EQ(raster.GetDataSize(), 16u);
    EXPECT_TRUE(raster.Valid());
    // Byte 4 is the first voxel of row 1, because rows start every 4 bytes and not every 3.
    EXPECT_EQ(Get<uint8_t>(raster, 0, 1, 0), 9);
}

TEST(RasterHandle, SetDataTypeReinterpretsTheSameBytes)
{
    Raster wide = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 2, 1));
    // R16 and RG8 both take 2 bytes per voxel, so the 16 bytes still fit the new type exactly.
    wide.SetDataType(Raster::RG8);
    EXPECT_TRUE(wide.Valid());
    EXPECT_EQ(wide.GetDataSize(), 16u);

    Raster narrow = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 1, 1));
    ASSERT_EQ(narrow.GetDataSize(), 8u);
    narrow.SetDataType(Raster::R8);
    // Four R8 voxels need 4 bytes but the buffer keeps its 8. A buffer larger than the layout asks
    // for is invalid too.
    EXPECT_FALSE(narrow.Valid());
    EXPECT_EQ(narrow.GetDataSize(), 8u);
}

// Gives each test its own reserver with a limit of 1000, well above the 500, 100 and 50 that the
// tests ask for, so GetUsed() reflects only what that test holds.
class RasterReservation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reserver.Reset([] {}, [] {});
        m_reserver.SetLimit(1000);
    }
    // As a fixture member it outlives the rasters declared in a test body, which give their shares
    // back when they are destroyed.
    MemoryReserver m_reserver;
};

TEST_F(RasterReservation, AttachedShareIsSplitFromTheCallerAndReturnedWithTheLastCopy)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 3));  // 96 bytes
    EXPECT_EQ(raster.m_reservation.GetSize(), 0u);
    {
        MemoryReservation block = m_reserver.MakeAReservation(500);
        raster.AssignMemoryReservation(block);
        // The share is carved out of the caller's block, 500 - 96 = 404. The used total stays at
        // 500, since nothing new is reserved.
        EXPECT_EQ(block.GetSize(), 404u);
        EXPECT_EQ(raster.m_reservation.GetSize(), 96u);
        EXPECT_EQ(m_reserver.GetUsed(), 500u);
    }
    // The block has gone out of scope and returned its 404; the raster's 96 remain.
    EXPECT_EQ(m_reserver.GetUsed(), 96u);
    {
        const Raster copy = raster;
        const Raster like = Raster::ConstructEmpty(raster);  // an empty raster like another shares its reservation
        // The raster that received the share is dropped first, so the 96 now depend on copy and
        // like alone.
        raster = Raster();
        EXPECT_EQ(m_reserver.GetUsed(), 96u);
    }
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}

TEST_F(RasterReservation, AssigningAgainReleasesThePreviousShare)
{
    Raster raster = Raster::ConstructEmpty(Raster::R32, glm::ivec3(10, 1, 1));  // 40 bytes
    // The temporary block dies at the end of the statement: 40 of its 100 stay with the raster and
    // 60 go back at once.
    raster.AssignMemoryReservation(m_reserver.MakeAReservation(100));
    EXPECT_EQ(m_reserver.GetUsed(), 40u);
    raster.AssignMemoryReservation(m_reserver.MakeAReservation(50));
    // The new share replaces the old one; if shares added up, 80 would be in use.
    EXPECT_EQ(m_reserver.GetUsed(), 40u);
    raster = Raster();
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}

// A scratch folder per test.
class RasterFileMapped : public ::testing::Test
{
protected:
    // Reads the file byte for byte. A file that cannot be opened yields an empty string, so
    // comparing with known text also proves that the file still exists.
    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TestSupport::BasicScratchFolder<std::filesystem::path> m_scratch{"RasterTest"};
    // Must stay below m_scratch: members are initialised in declaration order, and this one reads
    // the scratch folder's path.
    const fs::path m_folder = m_scratch.Path();
};

// The mapping of the nameless scratch file as /proc/self/maps lists it ("<path> (deleted)"), or "".
std::string MappingOf(const fs::path& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        // The leading space stops a longer path with the same ending from matching. The kernel
        // adds the suffix once a mapped file has lost its name, so a file still present in the
        // folder is not found here.
        if (line.find(" " + path.string() + " (deleted)") != std::string::npos)
            return line;
    }
    return "";
}

TEST_F(RasterFileMapped, CreatesAPrivateScratchFileThatGoesWithTheLastCopy)
{
    const fs::path path = m_folder / "scratch.bin";
    Raster raster = Raster::ConstructEmptyFileMapped(Raster::RGB8, glm::ivec3(5, 2, 3), path.string());
    ASSERT_TRUE(raster.Valid());
    EXPECT_TRUE(raster.m_fileMapped);
    EXPECT_EQ(raster.GetDataSize(), 96u);
    EXPECT_EQ(raster.GetDataType(), Raster::RGB8);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(5, 2, 3));

    // The name is gone at once, so a crash leaves nothing behind; the voxels live in the nameless file.
    struct stat info {};
    // lstat does not follow links, so even a dangling link at this path would count as a leftover.
    EXPECT_NE(lstat(path.c_str(), &info), 0);
    EXPECT_NE(MappingOf(path), "") << "the buffer is a shared mapping of the scratch file";
    // The last voxel's third component, at byte 16 * 5 + 3 * 4 + 2 = 94 of 96, so the mapping must
    // reach to the end of the last row.
    Set<uint8_t>(raster, 4, 1, 2, 0xAB, 2);
    EXPECT_EQ(Get<uint8_t>(raster, 4, 1, 2, 2), 0xAB);
    EXPECT_EQ(Get<uint8_t>(raster, 3, 1, 2, 2), 0);

    // A later file of the same name is someone else's: neither the last copy nor anything else removes it.
    std::ofstream(path, std::ios::binary) << "a newer file";
    Raster copy = raster;
    // Dropping one of two handles must not unmap the file; only dropping the second one does.
    raster = Raster();
    EXPECT_EQ(Get<uint8_t>(copy, 4, 1, 2, 2), 0xAB);
    copy = Raster();
    EXPECT_EQ(MappingOf(path), "");
    EXPECT_EQ(ReadFile(path), "a newer file");
}

TEST_F(RasterFileMapped, RefusesAnExistingFileAndLeavesItAlone)
{
    const fs::path path = m_folder / "existing.bin";
    std::ofstream(path, std::ios::binary) << "precious data";
    // Has to exist before the call, because it collects only what is reported during its lifetime.
    ReportCapture reports;
    const Raster raster = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(4, 4, 1), path.string());
    EXPECT_FALSE(raster.Valid());
    EXPECT_EQ(raster.m_data, nullptr);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(raster.m_fileMapped);
    // 17 is EEXIST on Linux: creation has to be refused because the name is taken, not for another
    // reason.
    EXPECT_TRUE(reports.Has("Could not create file mapping object (17).")) << reports.Text();
    EXPECT_EQ(ReadFile(path), "precious data");
}

TEST_F(RasterFileMapped, RefusesASymbolicLinkAndLeavesItsTargetAlone)
{
    const fs::path target = m_folder / "target.bin";
    const fs::path link = m_folder / "link.bin";
    std::ofstream(target, std::ios::binary) << "target";
    fs::create_symlink(target, link);
    ReportCapture reports;
    const Raster raster = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(4, 4, 1), link.string());
    EXPECT_FALSE(raster.Valid());
    EXPECT_TRUE(reports.Has("Could not create file mapping object")) << reports.Text();
    EXPECT_EQ(ReadFile(target), "target");
    // The refused call must neither write through the link nor remove the link itself.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(RasterFileMapped, FailuresGiveAnEmptyRasterAndLeaveNoFile)
{
    {
        ReportCapture reports;
        const Raster raster =
            Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(4, 4, 1), (m_folder / "missing" / "x.bin").string());
        EXPECT_FALSE(raster.Valid());
        EXPECT_EQ(raster.m_data, nullptr);
        // 2 is ENOENT: the parent folder does not exist and is not created on the way.
        EXPECT_TRUE(reports.Has("Could not create file mapping object (2).")) << reports.Text();
    }
    {
        // Nothing to map: a type without a layout has data size 0.
        ReportCapture reports;
        const fs::path path = m_folder / "zero.bin";
        const Raster raster =
            Raster::ConstructEmptyFileMapped(static_cast<Raster::DataType>(20), glm::ivec3(4, 4, 1), path.string());
        EXPECT_FALSE(raster.Valid());
        EXPECT_EQ(raster.m_data, nullptr);
        EXPECT_EQ(raster.GetSize(), glm::ivec3(0));
        EXPECT_TRUE(reports.Has("Could not map view of file")) << reports.Text();
        // The report names the mapping step rather than the creation, so the check here is that no
        // file stays behind when mapping fails.
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(RasterFileMapped, ConstructEmptyLikeKeepsTheMarkOverAHeapBuffer)
{
    const fs::path path = m_folder / "like.bin";
    Raster mapped = Raster::ConstructEmptyFileMapped(Raster::R16, glm::ivec3(8, 8, 2), path.string());
    ASSERT_TRUE(mapped.Valid());
    const Raster fresh = Raster::ConstructEmpty(mapped);
    // The mark comes from the model raster while the buffer is a new one, so m_fileMapped on its
    // own does not prove that the voxels lie in a mapped file.
    EXPECT_TRUE(fresh.m_fileMapped);
    EXPECT_NE(fresh.m_data, mapped.m_data);
    EXPECT_TRUE(fresh.Valid());
    mapped = Raster();
    EXPECT_FALSE(fs::exists(path));
}
}

} // namespace RasterTestLocal
