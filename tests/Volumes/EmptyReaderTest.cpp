/*
 * Checks a reader that has dimensions, channels and a data type but no voxel contents, so the
 * block reads it accepts come back as zeros. The tests reach it either through the DataProvider
 * handle from OpenEmptyReader or as a plain EmptyReader value. They cover reported properties,
 * reads beyond the volume, copying and refused requests, and finish with the shared conformance
 * suite, whose reference volume is a function returning 0.
 */
#include "Volumes/EmptyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "ReaderConformance.h"

namespace
{
TEST(EmptyReader, DefaultHandle)
{
    DataProvider handle = OpenEmptyReader();
    ASSERT_TRUE(handle.Valid());
    EXPECT_EQ(handle.GetSize(), glm::ivec3(0));
    EXPECT_EQ(handle.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(handle.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(handle.GetFrameCount(), 1);
    EXPECT_TRUE(handle.HasSupportOfArbitraryReads());
    EXPECT_EQ(EmptyReader().GetFrameCount(), 1);
}

TEST(EmptyReader, AnswersZerosOutsideTheVolumeAndPastTheLastFrame)
{
    DataProvider handle = OpenEmptyReader(glm::ivec3(100, 50, 20), ProjectIO::TwoChannels, ProjectIO::UINT16, 3);
    EXPECT_EQ(handle.GetFrameCount(), 3);
    // The block spans x 90 to 121 of 100 voxels and z 0 to 31 of 20, and frame 7 is past the three
    // frames. The read must still give a full-sized zero block instead of an invalid or cropped
    // one.
    const Raster block = handle.ReadBlock(glm::ivec3(90, 0, 0), glm::ivec3(32), 7);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(block.GetSize(), glm::ivec3(32));
    EXPECT_EQ(block.GetDataType(), Raster::RG16);
    const uint8_t* bytes = block.m_data.get();
    EXPECT_TRUE(std::all_of(bytes, bytes + block.GetDataSize(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(handle.GetBytesPerVoxel(), 4u);
    // Two 16-bit channels make 4 bytes per voxel, and 32 * 32 * 32 * 4 = 131072. A width of 32 is
    // already a multiple of four, so row padding adds nothing here.
    EXPECT_EQ(handle.GetDataSizeForBlock(glm::ivec3(32)), 131072u);
}

TEST(EmptyReader, OtherAnswersAreTheInterfaceDefaults)
{
    DataProvider handle = OpenEmptyReader(glm::ivec3(4), ProjectIO::ThreeChannels, ProjectIO::FLOAT);
    EXPECT_EQ(handle.GetFrameCount(), 1);
    EXPECT_EQ(handle.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(handle.GetResolutionLayersCount(), 1);
    EXPECT_EQ(handle.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    EXPECT_TRUE(handle.GetVoxelUnit().empty());
    const Raster atLevel = handle.ReadBlockAtResolution(glm::ivec3(0), glm::ivec3(2, 3, 4), 0, 2);
    ASSERT_TRUE(atLevel.Valid());
    EXPECT_EQ(atLevel.GetSize(), glm::ivec3(2, 3, 4));
    EXPECT_EQ(atLevel.GetDataType(), Raster::RGBF);
}

TEST(EmptyReader, IsAValue)
{
    EmptyReader original(glm::ivec3(3, 4, 5), ProjectIO::FourChannels, ProjectIO::UINT32, 6);
    original.SetIncludedChannels({3});
    const EmptyReader copy(original);
    EmptyReader assigned;
    assigned = original;
    // The list type is spelled out because &copy is a pointer to const and &assigned is not, so a
    // bare braced list would have no single element type to deduce.
    for (const EmptyReader* reader : std::initializer_list<const EmptyReader*>{&copy, &assigned})
    {
        EXPECT_EQ(reader->GetSize(), glm::ivec3(3, 4, 5));
        EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
        EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT32);
        EXPECT_EQ(reader->GetFrameCount(), 6);
        EXPECT_EQ(reader->GetIncludedChannels(), (std::vector<int>{3}));
    }
}

TEST(EmptyReader, RefusesMeaninglessRequestsWithoutThrowing)
{
    EmptyReader reader(glm::ivec3(8), ProjectIO::SingleChannel, ProjectIO::UINT8, 1);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1, -1, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), -1).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0, -1).Valid());
    // The byte count has to be checked before it is multiplied out: in 64 bits 2^90 wraps to 0,
    // which would look like a harmless empty block.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1 << 30), 0).Valid()) << "2^90 bytes cannot exist";
    EmptyReader badLayout(glm::ivec3(8), ProjectIO::Channels(7), ProjectIO::DataType(9), 1);
    EXPECT_FALSE(badLayout.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
}

TEST(EmptyReader, PassesTheConformanceSuite)
{
    struct Case
    {
        ProjectIO::DataType type;
        ProjectIO::Channels channels;
        glm::ivec3 size;
        int frames;
    };
    const Case cases[] = {
        {ProjectIO::UINT8, ProjectIO::SingleChannel, {5, 4, 3}, 1},
        {ProjectIO::UINT16, ProjectIO::TwoChannels, {3, 3, 3}, 2},
        {ProjectIO::UINT32, ProjectIO::ThreeChannels, {2, 5, 1}, 1},
        {ProjectIO::FLOAT, ProjectIO::FourChannels, {1, 1, 4}, 3},
        {ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel, {6, 1, 2}, 1},
    };
    for (const Case& c : cases)
    {
        // The channel value stays below ten, so the last digit of the trace names the channels and
        // the digits before it the type.
        SCOPED_TRACE(int(c.type) * 10 + int(c.channels));
        DataProvider handle = OpenEmptyReader(c.size, c.channels, c.type, c.frames);
        ReaderConformance::Check(handle, {c.size, c.frames, c.type, c.channels, [](int, glm::ivec3, int) { return 0.0; },
                                          ReaderConformance::OutsideReads::Answered});
    }
}
}
