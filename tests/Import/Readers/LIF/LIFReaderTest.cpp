#include <gtest/gtest.h>

#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/LIF/LIFContainer.h"
#include "Import/Readers/LIF/LIFReader.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"

using MicroscopeTest::LogCapture;

namespace
{
constexpr char k_script[] = "Import/Readers/LIF/make_lif_files.py";

class LIFReaderTest : public MicroscopeTest::ScriptFiles<k_script>
{
};

struct Case
{
    const char* file;
    glm::ivec3 size;
    int frames;
    ProjectIO::DataType type;
    int channels;
    // Channels and sample bytes of the reference written beside the file.
    int referenceChannels;
    int sampleBytes;
};

TEST_F(LIFReaderTest, ReadableFilesConform)
{
    const Case cases[] = {
        // 1001 wide (padded rows), empty blocks between frames, no byte increments, version 1.
        {"one-channel.lif", {1001, 3, 2}, 3, ProjectIO::UINT8, 1, 1, 1},
        // Resolution 12, channels one after the other, version 2.
        {"two-channels.lif", {9, 7, 3}, 2, ProjectIO::UINT16, 2, 2, 2},
        // Resolution 32, interleaved, x and y only.
        {"interleaved.lif", {5, 4, 1}, 1, ProjectIO::UINT32, 3, 3, 4},
        // Five channels: four are read. A wrong test value is only logged.
        {"five-channels.lif", {4, 3, 2}, 1, ProjectIO::UINT8, 4, 4, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        LIFReader reader;
        ASSERT_TRUE(reader.OpenFile(File(c.file)));
        ReaderConformance::Expected expected;
        expected.size = c.size;
        expected.frames = c.frames;
        expected.dataType = c.type;
        expected.channels = ProjectIO::Channels(c.channels);
        std::string raw = c.file;
        raw.replace(raw.size() - 4, 4, ".raw");
        expected.reference = MicroscopeTest::RawVolume(File(raw), c.size, c.frames, c.referenceChannels, c.sampleBytes);
        ReaderConformance::Check(reader, expected);
    }
}

TEST_F(LIFReaderTest, DescriptionOfTheFile)
{
    LIFReader reader;
    ASSERT_TRUE(reader.OpenFile(File("one-channel.lif")));
    // |Length| / NumberOfElements; a Length that is no number gives 1.
    EXPECT_NEAR(reader.GetVoxelDimensions().x, 1.5e-4 / 1001, 1e-12);
    EXPECT_NEAR(reader.GetVoxelDimensions().y, 1e-6, 1e-12);
    EXPECT_EQ(reader.GetVoxelDimensions().z, 1.0f);
    EXPECT_EQ(reader.GetVoxelUnit(), "m");
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    // Row padding stays zero.
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(1001, 3, 1), 2);
    ASSERT_TRUE(plane.Valid());
    for (int pad = 1001; pad < 1004; ++pad)
        EXPECT_EQ(plane.GetScanLinePtr(1, 0)[pad], 0);

    LIFReader interleaved;
    ASSERT_TRUE(interleaved.OpenFile(File("interleaved.lif")));
    EXPECT_EQ(interleaved.GetVoxelDimensions().z, 1.0f);

    LogCapture log;
    LIFReader five;
    ASSERT_TRUE(five.OpenFile(File("five-channels.lif")));
    EXPECT_NE(log.Text().find("Incorrect test byte read before header of LIF file. Metadata is not guaranteed."),
              std::string::npos);
    EXPECT_EQ(five.GetVoxelUnit(), "\xCE\xBCm");
}

TEST_F(LIFReaderTest, PlanesFromManyThreads)
{
    LIFReader reader;
    ASSERT_TRUE(reader.OpenFile(File("two-channels.lif")));
    const auto reference = MicroscopeTest::RawVolume(File("two-channels.raw"), glm::ivec3(9, 7, 3), 2, 2, 2);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
            {
                const int z = (i + round) % 3, t = round % 2;
                const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(9, 7, 1), t);
                if (!plane.Valid() ||
                    ReaderConformance::ComponentAt(plane, glm::ivec3(4, 5, 0), 1) != reference(t, glm::ivec3(4, 5, z), 1))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LIFReaderTest, UnusableFilesAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"version-3.lif", "version 3"},
        {"no-increments.lif", "2 channels without byte increments"},
        // The 32-bit size is unsigned: all bits set is 4294967295 bytes, past the end.
        {"all-ones-size.lif", "4294967295 bytes runs past the end"},
        {"cut-short.lif", "runs past the end"},
        {"short-block.lif", "fewer than its image needs"},
        {"missing-frame.lif", "describes 2 frames but holds 1"},
        {"no-header.lif", "does not fit the file"},
        {"missing.lif", "ERROR: Could not open specified LIF file"},
    };
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE(file);
        LogCapture log;
        LIFReader reader;
        EXPECT_FALSE(reader.OpenFile(File(file)));
        EXPECT_NE(log.Text().find(message), std::string::npos) << log.Text();
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(OpenLIF(File(file)).Valid());
        EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::LIF, {File(file)}, false).Valid());
    }
    EXPECT_TRUE(ReaderRegistry::Get().Open(InputFileType::LIF, {File("two-channels.lif")}, false).Valid());

    // Five channels: the reader reads four, so a conversion, which opens through the registry, is refused.
    LogCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::LIF, {File("five-channels.lif")}, false).Valid());
    EXPECT_NE(log.Text().find("five-channels.lif holds an image of 5 channels; at most 4 are read"), std::string::npos)
        << log.Text();
    EXPECT_EQ(OpenLIF(File("five-channels.lif")).GetSourceChannelsCount(), 5);
}

TEST(LIFContainerTest, HeaderAndBlocksStayInsideTheBytes)
{
    // Header chunk of length 7: one byte, a count and two XML bytes; then one version-1 block of 3 bytes.
    const std::vector<uint8_t> bytes = {112, 0, 0, 0, 7, 0, 0, 0, 0x2a, 1, 0, 0, 0, '<', 0,
                                        112, 0, 0, 0, 0, 0, 0, 0, 0x2a, 3, 0, 0, 0, 0x2a, 0, 0, 0, 0, 9, 8, 7};
    LIF::MemorySource source(bytes.data(), bytes.size());
    LIF::Header header;
    std::string error;
    ASSERT_TRUE(LIF::ReadHeader(source, header, error)) << error;
    EXPECT_EQ(header.xml, std::string("<\0", 2));
    EXPECT_EQ(header.blocksPosition, 15u);
    std::vector<LIF::MemoryBlock> blocks;
    ASSERT_TRUE(LIF::MapMemoryBlocks(source, header.blocksPosition, 1, blocks, error)) << error;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].position, 33u);
    EXPECT_EQ(blocks[0].size, 3u);
    // Read as version 2 the size field swallows the next bytes and the block no longer fits.
    EXPECT_FALSE(LIF::MapMemoryBlocks(source, header.blocksPosition, 2, blocks, error));
}
}
