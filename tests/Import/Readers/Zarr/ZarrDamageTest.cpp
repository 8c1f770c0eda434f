// Damaged chunks and stores that reach outside themselves: a chunk that is there but cannot be used holds
// the fill value, and says so (one warning naming its key, a count, a failing conversion); an absent chunk
// stays silent fill; links never bring a file from outside the store into it.
//
// Format 2 stores are written by python3-zarr and then damaged byte by byte; format 3 stores are written as
// exact bytes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/Zarr/ZarrCodecs.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Import/Readers/Zarr/ZarrTinyStore.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/FrameClock.h"
#include "Support/LogCapture.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ZarrDamageTestLocal
{

namespace
{
namespace fs = boost::filesystem;
using ZarrTinyStore::Boxes;
using ZarrTinyStore::Bytes16;

// A 4 x 8 x 8 (z, y, x) uint16 array "0" in 2 x 4 x 4 chunks (64 bytes each), fill value 9, sample
// z * 64 + y * 8 + x + 100, written by python3-zarr with the given compressor.
const char* const k_writer = R"(
import sys
import numpy as np
import zarr
from numcodecs import Blosc, GZip, Zstd
out, name = sys.argv[1], sys.argv[2]
compressor = {"blosc": Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE), "gzip": GZip(level=5),
              "zstd": Zstd(level=3), "none": None}[name]
root = zarr.group(store=zarr.DirectoryStore(out))
array = root.create_dataset("0", shape=(4, 8, 8), chunks=(2, 4, 4), dtype="<u2", compressor=compressor,
                            fill_value=9)
array[:] = (np.arange(256) + 100).astype("<u2").reshape(4, 8, 8)
axes = [{"name": a, "type": "space"} for a in "zyx"]
root.attrs["multiscales"] = [{"version": "0.4", "axes": axes, "datasets": [{"path": "0"}]}]
)";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A python3-zarr store in `folder`; false when the script failed.
bool WriteZarrStore(const fs::path& folder, const std::string& compressor)
{
    const fs::path script = folder.parent_path() / "write_store.py";
    WriteFile(script, k_writer);
    return std::system(("/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' " + compressor).c_str()) ==
           0;
}

int Sample(glm::ivec3 v)
{
    return v.z * 64 + v.y * 8 + v.x + 100;
}

// The voxels of chunk (z, y, x) = (0, 0, 0) hold 9, all others their samples.
void ExpectFirstChunkFilled(const Raster& block)
{
    ASSERT_TRUE(block.Valid());
    int wrong = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const glm::ivec3 v(x, y, z);
                const bool filled = z < 2 && y < 4 && x < 4;
                wrong += ReaderConformance::ComponentAt(block, v, 0) != (filled ? 9 : Sample(v));
            }
    EXPECT_EQ(wrong, 0);
}

struct Damage
{
    const char* what;
    const char* compressor;
    std::function<void(const fs::path& store)> apply;
    uint64_t damaged;
    std::string warning; // of chunk 0/0.0.0; empty: no warning at all
};

std::ostream& operator<<(std::ostream& out, const Damage& d)
{
    return out << d.what;
}

void EditChunk(const fs::path& store, const std::function<std::string(std::string)>& edit)
{
    WriteFile(store / "0/0.0.0", edit(ReadFile(store / "0/0.0.0")));
}

std::vector<Damage> Damages()
{
    const auto cut = [](const fs::path& store) { EditChunk(store, [](std::string b) { return b.substr(0, b.size() / 2); }); };
    return {
        {"truncated blosc", "blosc", cut, 1, "its Blosc header does not fit its"},
        {"blosc header claiming more", "blosc",
         [](const fs::path& store) {
             EditChunk(store, [](std::string b) {
                 const uint32_t claimed = 128;
                 std::memcpy(&b[4], &claimed, 4);
                 return b;
             });
         },
         1, "its Blosc header claims 128 bytes where the chunk holds 64 bytes"},
        {"truncated gzip", "gzip", cut, 1, "its gzip stream is cut short"},
        {"zstd garbage", "zstd",
         [](const fs::path& store) { EditChunk(store, [](std::string b) { return b.substr(0, 4) + std::string(40, 'g'); }); },
         1, "its zstd frame"},
        {"raw chunk two bytes short", "none", [](const fs::path& store) { EditChunk(store, [](std::string b) { return b.substr(2); }); },
         1, "it decodes to 62 bytes where the chunk holds 64 bytes"},
        {"empty chunk file", "gzip", [](const fs::path& store) { WriteFile(store / "0/0.0.0", ""); }, 1, "its gzip stream"},
        {"|u1 declared over <u2 chunks", "none",
         [](const fs::path& store) { WriteFile(store / "0/.zarray", Replace(ReadFile(store / "0/.zarray"), "<u2", "|u1")); }, 8,
         "it decodes to 64 bytes where the chunk holds 32 bytes"},
        {"<u4 declared over <u2 chunks", "blosc",
         [](const fs::path& store) { WriteFile(store / "0/.zarray", Replace(ReadFile(store / "0/.zarray"), "<u2", "<u4")); }, 8,
         "it decodes to 64 bytes where the chunk holds 128 bytes"},
        {"absent chunk", "blosc", [](const fs::path& store) { fs::remove(store / "0/0.0.0"); }, 0, ""},
    };
}

class ZarrDamagedChunks : public ::testing::TestWithParam<Damage>
{
};

// Each damage: the chunk holds the fill value (a wrong declared type: every chunk), one warning names its
// key and why, and the count says how many; an absent chunk is filled without a word.
TEST_P(ZarrDamagedChunks, HoldTheFillValueWithAWarningAndACount)
{
    const Damage& d = GetParam();
    ZarrTinyStore::Store store;
    ASSERT_TRUE(WriteZarrStore(store.Root(), d.compressor));
    d.apply(store.Root());
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    TestSupport::LogCapture log;
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 4), 0);
    if (d.damaged == 8)
    {
        ASSERT_TRUE(block.Valid());
        for (const glm::ivec3 v : {glm::ivec3(0), glm::ivec3(7, 7, 3), glm::ivec3(5, 1, 2)})
            EXPECT_EQ(ReaderConformance::ComponentAt(block, v, 0), 9);
    }
    else
        ExpectFirstChunkFilled(block);
    EXPECT_EQ(reader.GetDamagedChunkCount(), d.damaged);
    EXPECT_EQ(log.Count("cannot be used"), d.damaged) << log.Text();
    if (!d.warning.empty())
    {
        EXPECT_TRUE(log.Contains("Chunk 0/0.0.0 cannot be used (" + d.warning)) << log.Text();
    }
    EXPECT_EQ(reader.GetReadFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(Python, ZarrDamagedChunks, ::testing::ValuesIn(Damages()));

// [SECTION] Format 3, exact bytes

const std::string k_group3 =
    R"({"zarr_format":3,"node_type":"group","attributes":{"ome":{"version":"0.5","multiscales":[{"axes":)"
    R"([{"name":"z"},{"name":"y"},{"name":"x"}],"datasets":[{"path":"0"}]}]}}})";

std::string Array3(const std::string& codecs)
{
    return R"({"zarr_format":3,"node_type":"array","shape":[2,4,4],"data_type":"uint16",)"
           R"("chunk_grid":{"name":"regular","configuration":{"chunk_shape":[2,4,4]}},)"
           R"("chunk_key_encoding":{"name":"default"},"fill_value":9,"codecs":)" +
           codecs + "}";
}

std::string Samples(int first, int count)
{
    std::vector<uint16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(uint16_t(first + i));
    return Bytes16(samples);
}

std::string WithCrc(const std::string& bytes)
{
    const uint32_t crc = Zarr::Crc32c(bytes.data(), bytes.size());
    return bytes + std::string(reinterpret_cast<const char*>(&crc), 4);
}

std::string Index(const std::vector<uint64_t>& entries)
{
    return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * 8);
}

TEST(ZarrDamagedChunks, FormatThreeChecksumsAndShards)
{
    const std::string checksummed = Array3(R"([{"name":"bytes"},{"name":"crc32c"}])");
    const std::string sharded = Array3(R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[1,4,4],)"
                                       R"("codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]}}])");
    const std::string inner0 = Samples(100, 16);
    const std::string inner1 = Samples(116, 16);
    const struct
    {
        const char* what;
        std::string array;
        std::string chunk;
        std::string warning; // empty: the chunk reads
    } cases[] = {
        {"checksum that matches", checksummed, WithCrc(Samples(100, 32)), ""},
        {"flipped bit under a checksum", checksummed,
         [&] {
             std::string bytes = WithCrc(Samples(100, 32));
             bytes[10] ^= 1;
             return bytes;
         }(),
         "its crc32c checksum does not match"},
        {"checksum cut off", checksummed, Samples(100, 1), "it is shorter than its crc32c checksum"},
        {"shard", sharded, inner0 + inner1 + Index({0, 32, 32, 32}), ""},
        {"cut shard", sharded, (inner0 + inner1 + Index({0, 32, 32, 32})).substr(0, 20), "the shard is shorter than its index"},
        {"shard index entry past the end", sharded, inner0 + inner1 + Index({0, 32, 32, 200}),
         "an entry of the shard's index reaches past its end"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZarrTinyStore::Store store;
        store.Write({{"zarr.json", k_group3}, {"0/zarr.json", c.array}, {"0/c/0/0/0", c.chunk}});
        ZarrReader reader;
        ASSERT_TRUE(reader.OpenFile(store.Path()));
        TestSupport::LogCapture log;
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0);
        ASSERT_TRUE(block.Valid());
        const bool damaged = !c.warning.empty();
        EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(3, 2, 1), 0), damaged ? 9 : 100 + 16 + 11);
        EXPECT_EQ(reader.GetDamagedChunkCount(), damaged ? 1u : 0u);
        if (damaged)
            EXPECT_TRUE(log.Contains("Chunk 0/c/0/0/0 cannot be used (" + c.warning + ")")) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
    }
}

// Many damaged chunks at once: ten warnings, then the rest held back and counted into the next warning. The
// warnings' second is timed on the platform clock, driven here by hand: the 64 chunks fall in one second however
// long a loaded machine takes over them, and the next read comes a second later.
TEST(ZarrDamagedChunks, WarningsAreRateLimitedButEveryChunkIsCounted)
{
    TestSupport::FrameClock clock;
    ZarrTinyStore::Store store;
    store.Write({{".zattrs", R"({"multiscales":[{"version":"0.4","axes":[{"name":"z"},{"name":"y"},{"name":"x"}],)"
                             R"("datasets":[{"path":"0"}]}]})"},
                 {"0/.zarray", R"({"zarr_format":2,"shape":[1,8,8],"chunks":[1,1,1],"dtype":"<u2","compressor":null,)"
                               R"("fill_value":9,"filters":null,"order":"C"})"}});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            store.Write("0/0." + std::to_string(y) + "." + std::to_string(x), "x");
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    TestSupport::LogCapture log;
    ASSERT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 1), 0).Valid());
    EXPECT_EQ(reader.GetDamagedChunkCount(), 64u);
    EXPECT_EQ(log.Count("cannot be used"), 10u) << log.Text();
    // A millisecond short of the second: still held back.
    clock.AdvanceSeconds(0.999);
    ASSERT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
    EXPECT_EQ(reader.GetDamagedChunkCount(), 65u);
    EXPECT_EQ(log.Count("cannot be used"), 10u) << log.Text();
    clock.AdvanceSeconds(0.001);
    ASSERT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
    EXPECT_EQ(reader.GetDamagedChunkCount(), 66u);
    EXPECT_TRUE(log.Contains("Chunk 0/0.0.0 cannot be used (it decodes to 1 bytes where the chunk holds 2 bytes); "
                             "it holds the fill value (and 55 more since the last warning)"))
        << log.Text();
}

// A conversion that filled an existing chunk finishes its project but says how many and exits non-zero.
TEST(ZarrDamagedChunks, AConversionThatFilledAChunkSaysSoAndFails)
{
    ZarrTinyStore::Store store;
    ASSERT_TRUE(WriteZarrStore(store.Root(), "gzip"));
    EditChunk(store.Root(), [](std::string b) { return b.substr(0, b.size() / 2); });
    const fs::path output = store.Outside() / "converted";
    const fs::path log = store.Outside() / "host.log";
    const std::string command = std::string(TS_BINARY_DIR) + "/examples/tessaly-host convert '" + store.Path() + "' '" +
                                output.string() + "' image > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(log);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Chunk 0/0.0.0 cannot be used (its gzip stream is cut short)"), std::string::npos) << text;
    EXPECT_NE(text.find("1 damaged chunk(s) could not be read and hold the fill value"), std::string::npos) << text;
    EXPECT_NE(text.find("Converted in"), std::string::npos) << text;
    ProjectIO::Project project = ProjectIO::OpenProject(output / "image" / "image.tsj");
    ASSERT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE);
    ExpectFirstChunkFilled(GetCustomBlock(project, 0, 0, glm::vec3(0), glm::vec3(8, 8, 4), true));
}

// [SECTION] Links

const char* const k_group2 = R"({"multiscales":[{"version":"0.4","axes":[{"name":"z"},{"name":"y"},{"name":"x"}],)"
                             R"("datasets":[{"path":"0"}]}]})";
const char* const k_array2 = R"({"zarr_format":2,"shape":[1,2,2],"chunks":[1,1,1],"dtype":"<u2","compressor":null,)"
                             R"("fill_value":9,"filters":null,"order":"C","dimension_separator":"/"})";

// A linked chunk file or level folder that leads out of the store is never read; links inside it are.
TEST(ZarrLinks, NeverLeadOutOfTheStore)
{
    ZarrTinyStore::Store store;
    store.Write({{".zattrs", k_group2}, {"0/.zarray", k_array2}, {"0/0/0/0", Bytes16({1000})}});
    const fs::path outside = store.Outside() / "secret";
    WriteFile(outside, Bytes16({4242}));
    fs::create_directories(store.Root() / "0/0/1");
    fs::create_symlink(outside, store.Root() / "0/0/1/0");
    // A folder linked inside the store.
    fs::create_directory_symlink(store.Root() / "0/0/0", store.Root() / "0/0/2");

    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.Path()));
    TestSupport::LogCapture log;
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(0, 0, 0), 0), 1000);
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(0, 1, 0), 0), 9);
    EXPECT_EQ(reader.GetDamagedChunkCount(), 1u);
    EXPECT_TRUE(log.Contains("Chunk 0/0/1/0 cannot be used (its file lies outside the store (a symbolic link leads "
                             "out of it))"))
        << log.Text();

    Zarr::LocalStore local;
    ASSERT_TRUE(local.Open(store.Root(), fs::path()));
    EXPECT_EQ(local.Read("0/0/2/0", false).status, Zarr::ReadStatus::FOUND);
    EXPECT_EQ(local.Read("0/0/1/0", false).status, Zarr::ReadStatus::UNUSABLE);
    EXPECT_FALSE(local.Get("0/0/1/0").Valid());
    EXPECT_EQ(local.Read("0/0/9/0", false).status, Zarr::ReadStatus::ABSENT);
    // A folder is no value.
    EXPECT_EQ(local.Read("0/0", false).status, Zarr::ReadStatus::ABSENT);
}

TEST(ZarrLinks, LinkedLevelFolderOutsideIsRefusedAtTheOpen)
{
    ZarrTinyStore::Store store;
    store.Write({{".zattrs", k_group2}});
    const fs::path level = store.Outside() / "level";
    fs::create_directories(level / "0/0");
    WriteFile(level / ".zarray", k_array2);
    WriteFile(level / "0/0/0", Bytes16({4242}));
    fs::create_directory_symlink(level, store.Root() / "0");
    Boxes boxes;
    ZarrReader reader;
    EXPECT_FALSE(reader.OpenFile(store.Path()));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The OME-Zarr metadata file 0/.zarray could not be read: its "
                                                      "file lies outside the store (a symbolic link leads out of it)."});
}

// The store's own folder may be a link: what counts is where its files are.
TEST(ZarrLinks, TheRootMayBeALink)
{
    ZarrTinyStore::Store store;
    store.Write({{".zattrs", k_group2}, {"0/.zarray", k_array2}, {"0/0/1/1", Bytes16({77})}});
    const fs::path link = store.Outside() / "link.zarr";
    fs::create_directory_symlink(store.Root(), link);
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(link.string()));
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1, 1, 0), 0), 77);
    EXPECT_EQ(reader.GetDamagedChunkCount(), 0u);
}
}

} // namespace ZarrDamageTestLocal
