/*
 * Checks CZI reading from end to end and at the level of its format helpers. The reader tests
 * fetch sample files through a fixture tied to a script and compare what the reader delivers,
 * voxel by voxel, with raw volumes that hold the expected samples. Files that cannot be used must
 * be refused with a recognisable message and leave the reader empty. The last three tests need no
 * files: they feed bytes straight to the segment, size and pixel decoding functions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/CZI/CZIReader.h"
#include "Import/Readers/CZI/CZIStructures.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Platform/MessageBox.h"

using MicroscopeTest::LogCapture;

namespace
{
// A named array at namespace scope, because its address is the fixture's template argument and a
// string literal is not allowed there.
constexpr char k_script[] = "Import/Readers/CZI/make_czi_files.py";

class CZIReaderTest : public MicroscopeTest::ScriptFiles<k_script>
{
protected:
    // The result is called as (frame, voxel, channel). The sizes passed in must match how the raw
    // file was written: 80 x 40 x 3 voxels, 2 frames, 2 channels and 2 bytes per sample describe
    // 76800 bytes.
    static ReaderConformance::ReferenceVolume Reference(const std::string& name, glm::ivec3 size, int frames,
                                                        int channels, int sampleBytes)
    {
        return MicroscopeTest::RawVolume(File(name), size, frames, channels, sampleBytes);
    }
};

TEST_F(CZIReaderTest, MosaicOfTilesConforms)
{
    // Tiles from x 500 (column 0), a seam tile on top, planes from z start 3, stored and both Zstandard
    // forms, a pyramid sub-block and an entry without dimensions that must stay out.
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(File("mosaic.czi")));
    ReaderConformance::Expected expected;
    // Extents count from the lowest start, so tiles from x 500 and planes from z 3 still give a
    // volume that begins at 0.
    expected.size = glm::ivec3(80, 40, 3);
    expected.frames = 2;
    expected.dataType = ProjectIO::UINT16;
    expected.channels = ProjectIO::TwoChannels;
    expected.reference = Reference("mosaic.raw", expected.size, 2, 2, 2);
    ReaderConformance::Check(reader, expected);

    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Stain 0", "Stain 1"}));
    const glm::vec3 voxel = reader.GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 0.2f);
    EXPECT_FLOAT_EQ(voxel.y, 0.3f);
    EXPECT_FLOAT_EQ(voxel.z, 1.5f);
    // Only whole planes: a partial plane is refused.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(40, 40, 1), 0).Valid());
}

TEST_F(CZIReaderTest, PlanesFromManyThreads)
{
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(File("mosaic.czi")));
    const auto reference = Reference("mosaic.raw", glm::ivec3(80, 40, 3), 2, 2, 2);
    // Atomic because all four threads count their mismatches here; the total is checked once they
    // have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop changes it while earlier threads are running.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 12; ++round)
            {
                // The pair repeats every six rounds, so twelve rounds take each thread through the
                // 3 planes and 2 frames twice. Threads 0 and 3 follow the same sequence and the
                // others are shifted by a plane, which mixes requests for the same plane with
                // requests for different ones.
                const int z = (i + round) % 3, t = round % 2;
                const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(80, 40, 1), t);
                // Validity is tested first, so no component is taken from a failed read. The
                // returned raster holds one plane, hence z 0 in it against the volume's z in the
                // reference.
                if (!plane.Valid() || ReaderConformance::ComponentAt(plane, glm::ivec3(45, 20, 0), 1) !=
                                          reference(t, glm::ivec3(45, 20, z), 1))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CZIReaderTest, ManyDimensionEntriesAndMissingEntries)
{
    // Twelve entries move the pixel data past 256 bytes; no C entry is channel 0, no T entry frame 0;
    // "SizeZ" 0 and no SizeT give one plane and one frame; no "Distance" for X or Z gives 0 and 1.
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(File("many-dimensions.czi")));
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(7, 5, 1);
    expected.reference = Reference("many-dimensions.raw", expected.size, 1, 1, 1);
    ReaderConformance::Check(reader, expected);
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.0f, 0.3f, 1.0f));
}

TEST_F(CZIReaderTest, SixChannelsDeliverFourAndSelectionsReadTheirOwn)
{
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(File("six-channels.czi")));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"DAPI", "Stain 1", "GFP", "Stain 3"}));
    // Opened with all six stored channels, not the four delivered, so that the selection below can
    // be compared with channel 5.
    const auto reference = Reference("six-channels.raw", glm::ivec3(6, 4, 2), 1, 6, 1);
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(6, 4, 2);
    expected.channels = ProjectIO::FourChannels;
    expected.reference = reference;
    ReaderConformance::Check(reader, expected);

    // The order of the selection counts: delivered channel 0 is stored channel 5 and delivered
    // channel 1 is stored channel 2.
    reader.SetIncludedChannels({5, 2});
    expected.channels = ProjectIO::TwoChannels;
    expected.reference = [reference](int t, glm::ivec3 v, int c) { return reference(t, v, c == 0 ? 5 : 2); };
    ReaderConformance::Check(reader, expected);

    // Five channels are more than one raster can deliver; the refusal shows when a block is read.
    reader.SetIncludedChannels({0, 1, 2, 3, 4});
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0).Valid());
}

TEST_F(CZIReaderTest, UnusableFilesAreRefused)
{
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto old = Platform::SetMessageBoxPresenter(presenter);
    // Each file is paired with a fragment of the message that its refusal must produce.
    const std::pair<const char*, const char*> cases[] = {
        {"colour.czi", "holds pixels of type \"Bgr24\""},
        {"jpeg-xr.czi", "compressed by method 4"},
        {"not-czi.czi", "WARNING: Input file does not start with a ZISRAWFILE segment."},
        {"no-directory.czi", "WARNING: Missing subblock position."},
        {"no-metadata.czi", "WARNING: Missing metadata position."},
        {"cut-short.czi", "cannot be read"},
        {"short-data.czi", "sizes that its data cannot hold"},
        {"missing.czi", "Could not open the CZI file"},
    };
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE(file);
        LogCapture log;
        CZIReader reader;
        EXPECT_FALSE(reader.OpenFile(File(file)));
        // The presenter keeps the boxes of earlier cases, so the newest is taken. It is joined to
        // the log because a refusal may be reported in either place.
        const auto shown = presenter->GetShown();
        const std::string said = log.Text() + (shown.empty() ? "" : shown.back().text);
        EXPECT_NE(said.find(message), std::string::npos) << said;
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(OpenCZI(File(file)).Valid());
    }
    const auto shown = presenter->GetShown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Notification");
    Platform::SetMessageBoxPresenter(old);

    // A frame that decodes to another size fails the read, not the opening.
    LogCapture log;
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(File("wrong-frame.czi")));
    // The plane of 4 x 2 one-byte samples needs the 8 bytes that the message names.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0).Valid());
    EXPECT_NE(log.Text().find("not the sub-block's 8"), std::string::npos) << log.Text();
}

TEST_F(CZIReaderTest, RegistryOpensCZIFiles)
{
    DataProvider provider = ReaderRegistry::Get().Open(InputFileType::CZI, {File("mosaic.czi")}, false);
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(80, 40, 3));
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::CZI, {File("colour.czi")}, false).Valid());
}

TEST(CZIStructuresTest, SegmentIdentifiers)
{
    // Only a whole identifier matches: a known name with a character added, or the bare common
    // prefix, is unknown.
    const std::pair<std::string, CZI::SegmentKind> cases[] = {
        {"ZISRAWFILE", CZI::k_fileHeader},  {"ZISRAWDIRECTORY", CZI::k_directory},
        {"ZISRAWSUBBLOCK", CZI::k_subBlock}, {"ZISRAWMETADATA", CZI::k_metadata},
        {"ZISRAWATTACH", CZI::k_attachment}, {"ZISRAWATTDIR", CZI::k_attachmentDirectory},
        {"DELETED", CZI::k_deleted},         {std::string("DELETED") + '!', CZI::k_unknown},
        {"ZISRAW", CZI::k_unknown},
    };
    for (const auto& [text, kind] : cases)
    {
        // Zero-filled, so that shorter names are padded to the fixed 16 bytes.
        uint8_t identifier[16] = {};
        std::memcpy(identifier, text.data(), text.size());
        EXPECT_EQ(CZI::ClassifySegment(identifier), kind) << text;
    }
}

TEST(CZIStructuresTest, VariableSizes)
{
    // Seven bits per byte, lowest first, with the top bit announcing another byte: 0x83 0x01 is 3
    // + (1 << 7) = 131. A third byte counts with all eight bits, so three 0xff give 22 set bits.
    // Input that is empty or ends too early gives 0.
    const std::pair<std::vector<uint8_t>, uint32_t> cases[] = {
        {{0x83, 0x01}, 131}, {{0x05}, 5}, {{0x80, 0x80, 0x02}, 32768}, {{0x80}, 0}, {{}, 0}, {{0xff, 0xff, 0xff}, 0x3fffff},
    };
    for (const auto& [bytes, value] : cases)
    {
        size_t position = 0;
        EXPECT_EQ(CZI::ReadVariableSize(bytes.data(), bytes.size(), position), value);
    }
}

TEST(CZIStructuresTest, PixelDecoding)
{
    std::vector<uint8_t> decoded;
    std::string error;
    const uint8_t stored[] = {1, 2, 3, 4};
    EXPECT_TRUE(CZI::DecodePixels(0, stored, 4, 4, decoded, error));
    EXPECT_EQ(decoded, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Stored pixels must fill the requested size: four bytes cannot give five.
    EXPECT_FALSE(CZI::DecodePixels(0, stored, 4, 5, decoded, error));
    EXPECT_FALSE(CZI::DecodePixels(2, stored, 4, 4, decoded, error));
    // A compression-6 header whose size runs past the data.
    const uint8_t header[] = {0x09, 0x01, 0x00};
    // The leading 0x09 announces a nine-byte header where only three bytes are given.
    EXPECT_FALSE(CZI::DecodePixels(6, header, 3, 4, decoded, error));
    // These bytes do not begin a Zstandard frame, so decoding must fail.
    EXPECT_FALSE(CZI::DecodePixels(5, stored, 4, 4, decoded, error));
}
}
