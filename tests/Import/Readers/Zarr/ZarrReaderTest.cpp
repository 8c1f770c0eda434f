// The OME-Zarr reader over the scripted stores of both formats: every level against the numpy data the
// scripts wrote, and every store converted into a project through tessaly-host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Import/Readers/Zarr/ZarrTestStores.h"

namespace
{
using namespace ZarrTestStores;

struct StoreCase
{
    const char* path; // below the scratch folder
    int treeK;
    int version;
    std::vector<int> included; // empty: the reader's default
    std::vector<std::string> channelNames;
};

std::ostream& operator<<(std::ostream& out, const StoreCase& c)
{
    return out << c.path;
}

class ZarrStores : public ::testing::TestWithParam<StoreCase>
{
public:
    static void SetUpTestSuite() { s_folder = Shared(); }

protected:
    void SetUp() override { ASSERT_FALSE(s_folder.empty()) << "the store scripts failed"; }
    static fs::path Store(const StoreCase& c) { return s_folder / c.path; }

    static inline fs::path s_folder;
};

const StoreCase k_stores[] = {
    {"v2/blosc_lz4_shuffle", 8, 2, {}, {}},
    {"v2/blosc_zstd_noshuffle", 4, 2, {}, {"DAPI", "GFP"}},
    {"v2/blosc_bitshuffle_five", 8, 2, {1, 2, 3, 4}, {}},
    {"v2/gzip_signed_fortran", 4, 2, {}, {}},
    {"v2/zlib_2d", 4, 2, {}, {}},
    {"v2/zstd_frames", 4, 2, {}, {}},
    {"v2/none_float_nan", 4, 2, {}, {}},
    {"v2/xyz_order", 4, 2, {}, {}},
    {"v3/bytes_le", 8, 3, {2, 0}, {}},
    {"v3/gzip_be_signed", 4, 3, {}, {}},
    {"v3/zstd_crc", 4, 3, {}, {}},
    {"v3/blosc_float", 4, 3, {}, {}},
    {"v3/transpose_210", 4, 3, {}, {}},
    {"v3/transpose_120", 4, 3, {}, {}},
    {"v3/shard_end", 4, 3, {}, {}},
    {"v3/shard_start", 4, 3, {}, {}},
};

TEST_P(ZarrStores, EveryLevelEqualsTheScriptsData)
{
    const StoreCase& c = GetParam();
    const std::vector<RawLevel> levels = ReadReference(Store(c));
    ASSERT_FALSE(levels.empty());

    auto reader = std::make_shared<ZarrReader>();
    ASSERT_TRUE(reader->OpenFile(Store(c).string()));
    EXPECT_EQ(reader->GetZarrVersion(), c.version);
    EXPECT_EQ(reader->GetTreeK(), c.treeK);
    EXPECT_EQ(reader->GetStoreType(), Zarr::StoreType::LOCAL);
    EXPECT_EQ(reader->GetVoxelUnit(), "\xCE\xBCm");
    EXPECT_EQ(reader->GetVoxelDimensions().x, 0.5f);
    EXPECT_EQ(reader->GetChannelsCount(), levels[0].shape[1]);

    // At most four channels are included at first.
    std::vector<int> first;
    for (int channel = 0; channel < std::min(4, levels[0].shape[1]); ++channel)
        first.push_back(channel);
    EXPECT_EQ(reader->GetIncludedChannels(), first);

    std::vector<int> included = c.included;
    if (included.empty())
        for (int channel = 0; channel < std::min(4, levels[0].shape[1]); ++channel)
            included.push_back(channel);
    else
        reader->SetIncludedChannels(included);
    EXPECT_EQ(reader->GetIncludedChannels(), included);
    if (!c.channelNames.empty())
    {
        EXPECT_EQ(reader->GetChannelNames(), c.channelNames);
    }

    ReaderConformance::Check(*reader, ExpectedOf(levels, included));
}

INSTANTIATE_TEST_SUITE_P(Scripted, ZarrStores, ::testing::ValuesIn(k_stores));

// Either metadata file or the folder opens the same image through the registry.
TEST_P(ZarrStores, OpensThroughTheRegistryFromItsMetadataFile)
{
    const StoreCase& c = GetParam();
    const fs::path metadata = Store(c) / (c.version == 3 ? "zarr.json" : ".zattrs");
    const ReaderFormat* format = ReaderRegistry::Get().FindForFileName(metadata.filename().string(), false);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->type, InputFileType::ZARR);
    DataProvider source = ReaderRegistry::Get().Open(InputFileType::ZARR, {metadata.string()}, false);
    // Readers deliver four channels at most; a store of more is refused rather than cut to its first four.
    if (ReadReference(Store(c))[0].shape[1] > 4)
    {
        EXPECT_FALSE(source.Valid());
        return;
    }
    ASSERT_TRUE(source.Valid());
    EXPECT_EQ(source.GetSize(), ReadReference(Store(c))[0].Size());
}

// tessaly-host converts the store folder (or a metadata file); the project's full-resolution blocks equal
// the reader's.
TEST_P(ZarrStores, ConvertsThroughTheHostIntoAnEqualProject)
{
    const StoreCase& c = GetParam();
    Scratch output;
    const fs::path input = c.version == 3 ? Store(c) / "zarr.json" : Store(c);
    const std::string host = std::string(TS_BINARY_DIR) + "/examples/tessaly-host";
    const std::string command = host + " convert " + input.string() + " " + output.Path().string() + " converted > " +
                                (output.Path() / "log.txt").string() + " 2>&1";
    const std::vector<RawLevel> levels = ReadReference(Store(c));
    if (levels[0].shape[1] > 4)
    {
        EXPECT_NE(std::system(command.c_str()), 0) << "more channels than are read";
        return;
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << "see the host's output";

    ProjectIO::Project project = ProjectIO::OpenProject(output.Path() / "converted" / "converted.tsj");
    ASSERT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE);

    std::vector<int> included;
    for (int channel = 0; channel < levels[0].shape[1]; ++channel)
        included.push_back(channel);
    const ReaderConformance::Expected expected = ExpectedOf(levels, included);
    EXPECT_EQ(project.GetFrameCount(), expected.frames);
    for (int frame = 0; frame < expected.frames; ++frame)
    {
        const Raster block = GetCustomBlock(project, frame, 0, glm::vec3(0), glm::vec3(expected.size), true);
        ReaderConformance::ExpectBlock(block, {glm::ivec3(0), expected.size}, frame, expected);
    }
}
}
