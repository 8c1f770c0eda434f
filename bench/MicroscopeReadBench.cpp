// Reading microscope files, beside the least work such a read must do:
//   Imaris layout: every level-0 block (128^3) of a uint16 file, read through HDF5Reader::ReadBlock from all
//                  cores, against a bare H5Dread of the same hyperslabs from all cores;
//   CZI:           every plane of a mosaic of Zstandard-compressed tiles, read through CZIReader::ReadBlock
//                  from all cores, against reading each sub-block's bytes and a bare ZSTD_decompress of them
//                  from all cores.
// Figures are MB/s of delivered voxels; each engine row also gives its ratio to its reference row. The files
// are written once into a temporary folder; TS_MICROSCOPE_BENCH_MB sets the Imaris file's size in MB
// (default 512) and TS_MICROSCOPE_BENCH_CZI_MB the CZI's (default 128).

#include <hdf5.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "Import/Readers/CZI/CZIReader.h"
#include "Import/Readers/HDF5/HDF5Reader.h"
#include "Platform/ProcessorCount.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
// Block edge in voxels. GetImaris makes every side of the volume a multiple of it, so no block is
// cut off at the border.
constexpr int k_block = 128;

// An unset variable gives the fallback. Text that is not a number reads as 0 and is raised to 1,
// as is any size below 1 MB.
double Megabytes(const char* variable, double fallback)
{
    const char* text = std::getenv(variable);
    return text ? std::max(1.0, std::atof(text)) : fallback;
}

unsigned Threads()
{
    return unsigned(Platform::UsableProcessorCount());
}

// Runs work(i) for i in [0, count) on every core.
template <class Work>
void Parallel(size_t count, Work&& work)
{
    // Threads take the next index from one shared counter, so each index is handed out once and a
    // thread with quick items simply takes more. A count of 0 starts the threads, which return at
    // once. The work runs concurrently and must not throw, since an exception leaving a thread
    // ends the program.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Threads(); ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    // The threads hold references to the counter and to the caller's work, so all must end before
    // this function returns.
    for (std::thread& thread : threads)
        thread.join();
}

// A smooth wave plus a four-bit pattern that changes from voxel to voxel, so the data is neither
// constant nor pure noise when compressed. The term in z makes neighbouring planes differ. The
// first voxel is 1000 + 0 + 300 + 0 + 0 = 1300.
uint16_t Voxel(int x, int y, int z)
{
    return uint16_t(1000 + 300 * std::sin(x * 0.05) + 300 * std::cos(y * 0.03) + z * 3 + ((x * 7 + y * 13) & 15));
}

fs::path Folder()
{
    static const fs::path s_folder = [] {
        // The random part of the name keeps runs at the same time out of each other's files.
        const fs::path folder = fs::temp_directory_path() / fs::unique_path("ts-microscope-bench-%%%%%%%%");
        fs::create_directories(folder);
        std::atexit([] { fs::remove_all(Folder()); });
        return folder;
    }();
    return s_folder;
}

// [SECTION] Imaris layout

struct ImarisSample
{
    std::string path;
    glm::ivec3 size;
    std::vector<glm::ivec3> blocks;
    uint64_t bytes = 0;
};

// Stores the text as an array of one-character strings, not as one string: "1024" becomes four
// elements. The object stays open and belongs to the caller.
void TextAttribute(hid_t object, const char* name, const std::string& text)
{
    const hsize_t count = text.size();
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t attribute = H5Acreate2(object, name, H5T_C_S1, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, H5T_C_S1, text.data());
    H5Aclose(attribute);
    H5Sclose(space);
}

// Writes the sample on the first call and returns the same description afterwards. Both Imaris
// benchmarks call it before their timed loops, so writing the file is not measured.
const ImarisSample& GetImaris()
{
    static const ImarisSample s_sample = [] {
        ImarisSample sample;
        // Whole blocks deep, to the nearest block.
        const double planes = Megabytes("TS_MICROSCOPE_BENCH_MB", 512) * 1e6 / (2.0 * 1024 * 1024);
        // At 512 MB this is 244.1 planes, or 1.9 blocks, which rounds to 2 blocks and 256 planes.
        // At 100 MB it would round to 0, so the depth is held to at least one block.
        const int depth = std::max(k_block, int(std::lround(planes / k_block)) * k_block);
        sample.size = glm::ivec3(1024, 1024, depth);
        sample.path = (Folder() / "sample.ims").string();
        const hid_t file = H5Fcreate(sample.path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t channel = H5Gcreate2(file, "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0",
                                         [] {
                                             const hid_t list = H5Pcreate(H5P_LINK_CREATE);
                                             // Lets one call make the whole nested path; without
                                             // it the creation fails, because the parent groups do
                                             // not exist yet.
                                             H5Pset_create_intermediate_group(list, 1);
                                             return list;
                                         }(),
                                         H5P_DEFAULT, H5P_DEFAULT);
        // HDF5 lists the slowest-changing dimension first, so the order is z, y, x and voxels
        // along x lie next to each other.
        const hsize_t dims[3] = {hsize_t(sample.size.z), hsize_t(sample.size.y), hsize_t(sample.size.x)};
        // A chunk is 32 x 128 x 128 voxels, 1 MB. Block corners are multiples of 128, so a block
        // is exactly four whole chunks and no read touches a chunk it needs only in part. No
        // filter is set, so the chunks are stored uncompressed.
        const hsize_t chunk[3] = {32, 128, 128};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(properties, 3, chunk);
        const hid_t data = H5Dcreate2(channel, "Data", H5T_STD_U16LE, space, H5P_DEFAULT, properties, H5P_DEFAULT);
        // The volume is written plane by plane from this one 2 MB buffer, so memory use does not
        // grow with the file size.
        std::vector<uint16_t> plane(size_t(sample.size.x) * sample.size.y);
        for (int z = 0; z < sample.size.z; ++z)
        {
            for (int y = 0; y < sample.size.y; ++y)
                for (int x = 0; x < sample.size.x; ++x)
                    plane[size_t(y) * sample.size.x + x] = Voxel(x, y, z);
            const hsize_t offset[3] = {hsize_t(z), 0, 0};
            const hsize_t count[3] = {1, dims[1], dims[2]};
            const hid_t fileSpace = H5Dget_space(data);
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t memorySpace = H5Screate_simple(3, count, nullptr);
            H5Dwrite(data, H5T_NATIVE_USHORT, memorySpace, fileSpace, H5P_DEFAULT, plane.data());
            H5Sclose(memorySpace);
            H5Sclose(fileSpace);
        }
        H5Dclose(data);
        H5Pclose(properties);
        H5Sclose(space);
        H5Gclose(channel);
        const hid_t list = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(list, 1);
        const hid_t image = H5Gcreate2(file, "DataSetInfo/Image", list, H5P_DEFAULT, H5P_DEFAULT);
        TextAttribute(image, "X", std::to_string(sample.size.x));
        TextAttribute(image, "Y", std::to_string(sample.size.y));
        TextAttribute(image, "Z", std::to_string(sample.size.z));
        H5Gclose(image);
        const hid_t time = H5Gcreate2(file, "DataSetInfo/TimeInfo", list, H5P_DEFAULT, H5P_DEFAULT);
        TextAttribute(time, "FileTimePoints", "1");
        H5Gclose(time);
        H5Pclose(list);
        // HDF5 by default keeps a file open while objects in it are open. All groups, attributes
        // and the dataset are closed by now, so this call really finishes the file before a
        // benchmark opens it.
        H5Fclose(file);
        // With 256 planes this gives 8 x 8 x 2 = 128 blocks, x changing fastest.
        for (int z = 0; z < sample.size.z; z += k_block)
            for (int y = 0; y < sample.size.y; y += k_block)
                for (int x = 0; x < sample.size.x; x += k_block)
                    sample.blocks.emplace_back(x, y, z);
        // The 64-bit factor comes first so that the whole product is computed in 64 bits.
        sample.bytes = uint64_t(2) * sample.size.x * sample.size.y * sample.size.z;
        return sample;
    }();
    return s_sample;
}

// Set by the reference benchmark and read by the reader benchmark after it. It stays 0 when the
// reference is filtered out, and then no ratio is reported.
double s_imarisReferenceMBps = 0.0;

void BM_ReferenceH5DreadBlocks(benchmark::State& state)
{
    const ImarisSample& sample = GetImaris();
    const hid_t file = H5Fopen(sample.path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = H5Dopen2(file, "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data", H5P_DEFAULT);
    double total = 0.0;
    for (auto _ : state)
    {
        // Starting and joining the threads falls inside the measured time, here and in the
        // reader's benchmark, so it weighs on both sides.
        const auto start = Clock::now();
        Parallel(sample.blocks.size(), [&](size_t i) {
            const glm::ivec3 b = sample.blocks[i];
            // A new 4 MB buffer for each block, allocated within the measured time.
            std::vector<uint16_t> buffer(size_t(k_block) * k_block * k_block);
            const hsize_t offset[3] = {hsize_t(b.z), hsize_t(b.y), hsize_t(b.x)};
            const hsize_t count[3] = {k_block, k_block, k_block};
            const hid_t fileSpace = H5Dget_space(data);
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, offset, nullptr, count, nullptr);
            const hid_t memorySpace = H5Screate_simple(3, count, nullptr);
            H5Dread(data, H5T_NATIVE_USHORT, memorySpace, fileSpace, H5P_DEFAULT, buffer.data());
            H5Sclose(memorySpace);
            H5Sclose(fileSpace);
            benchmark::DoNotOptimize(buffer.data());
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    H5Dclose(data);
    H5Fclose(file);
    // Rate over all iterations, in units of 1,000,000 bytes: 536.9 MB read three times in 1.5
    // seconds gives about 1,074 MB/s.
    s_imarisReferenceMBps = double(sample.bytes) / 1e6 * double(state.iterations()) / total;
    state.counters["MBps"] = s_imarisReferenceMBps;
}

void BM_HDF5ReaderBlocks(benchmark::State& state)
{
    const ImarisSample& sample = GetImaris();
    // Opened once before the loop, so the figure covers reading blocks and not opening the file.
    DataProvider provider = OpenHDF5(sample.path);
    if (!provider.Valid())
    {
        state.SkipWithError("the sample does not open");
        return;
    }
    double total = 0.0;
    // Atomic because several workers may count a failure at once. It is looked at only after the
    // loop, when the workers have been joined.
    std::atomic<int> failed{0};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        Parallel(sample.blocks.size(), [&](size_t i) {
            const Raster block = provider.ReadBlock(sample.blocks[i], glm::ivec3(k_block), 0);
            if (!block.Valid())
                ++failed;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    if (failed)
        state.SkipWithError("a block failed");
    const double mbps = double(sample.bytes) / 1e6 * double(state.iterations()) / total;
    state.counters["MBps"] = mbps;
    if (s_imarisReferenceMBps > 0.0)
        state.counters["ratio_to_reference"] = mbps / s_imarisReferenceMBps;
}

// [SECTION] CZI

struct CZISample
{
    std::string path;
    glm::ivec3 size;
    // Position and stored size of each sub-block's pixel data.
    std::vector<std::pair<uint64_t, uint64_t>> subBlocks;
    // Size of one tile once decompressed, which the reference uses for its output buffer.
    size_t tileBytes = 0;
    uint64_t bytes = 0;
};

// Copies bytes, because the fields sit at unaligned offsets such as 6. The value keeps the
// machine's byte order, which has to be little-endian to match the format. The vector must already
// reach past the field, so callers resize first.
void Put32(std::vector<uint8_t>& out, size_t at, int32_t v) { std::memcpy(out.data() + at, &v, 4); }
void Put64(std::vector<uint8_t>& out, size_t at, int64_t v) { std::memcpy(out.data() + at, &v, 8); }

// Every segment begins with 32 bytes, the id first and the rest left zero.
std::vector<uint8_t> SegmentHeader(const char* id)
{
    std::vector<uint8_t> header(32, 0);
    std::memcpy(header.data(), id, std::strlen(id));
    return header;
}

// The file is put together in memory, so the size of the buffer at any moment is the file position
// of whatever is appended next. All positions stored in the file come from that.
const CZISample& GetCZI()
{
    static const CZISample s_sample = [] {
        CZISample sample;
        constexpr int tile = 512, across = 2;
        // A plane is 2 x 2 tiles of 512 x 512, about 2.1 MB of voxels. The default 128 MB gives 61
        // planes and 244 sub-blocks; a small size still gives one plane. The size counts voxels
        // before compression, so the file itself comes out smaller.
        const int planes = std::max(1, int(Megabytes("TS_MICROSCOPE_BENCH_CZI_MB", 128) * 1e6 /
                                           (2.0 * tile * tile * across * across)));
        sample.size = glm::ivec3(tile * across, tile * across, planes);
        sample.tileBytes = size_t(2) * tile * tile;
        std::vector<uint8_t> file = SegmentHeader("ZISRAWFILE");
        file.resize(32 + 80, 0);
        const std::string xml = "<ImageDocument><Metadata><Information><Image><SizeX>" + std::to_string(sample.size.x) +
                                "</SizeX><SizeY>" + std::to_string(sample.size.y) + "</SizeY><SizeZ>" +
                                std::to_string(planes) + "</SizeZ><SizeC>1</SizeC><PixelType>Gray16</PixelType>"
                                "</Image></Information></Metadata></ImageDocument>";
        // The metadata segment is appended right after the file header, so its position is the
        // present size, 112.
        Put64(file, 32 + 60, int64_t(file.size()));
        std::vector<uint8_t> metadata = SegmentHeader("ZISRAWMETADATA");
        // A 32-byte header and a 256-byte fixed part. The length of the XML goes at the start of
        // the fixed part and the text itself follows at 288.
        metadata.resize(288, 0);
        Put32(metadata, 32, int32_t(xml.size()));
        metadata.insert(metadata.end(), xml.begin(), xml.end());
        file.insert(file.end(), metadata.begin(), metadata.end());

        std::vector<std::vector<uint8_t>> entries;
        std::vector<uint16_t> pixels(size_t(tile) * tile);
        // Room for the worst case, so compressing a tile cannot run out of space. The buffer
        // serves every tile, and only the first stored bytes are copied out of it.
        std::vector<uint8_t> compressed(ZSTD_compressBound(sample.tileBytes));
        for (int z = 0; z < planes; ++z)
            for (int ty = 0; ty < across; ++ty)
                for (int tx = 0; tx < across; ++tx)
                {
                    // Pixels are taken at their place in the whole mosaic, so the pattern runs on
                    // across tile borders.
                    for (int y = 0; y < tile; ++y)
                        for (int x = 0; x < tile; ++x)
                            pixels[size_t(y) * tile + x] = Voxel(tx * tile + x, ty * tile + y, z);
                    const size_t stored = ZSTD_compress(compressed.data(), compressed.size(), pixels.data(),
                                                        sample.tileBytes, 1);
                    // Letter, start and size of each dimension. The right upper tile of plane 5
                    // has X 512 and 512, Y 0 and 512, Z 5 and 1, C 0 and 1.
                    const int dims[4][3] = {{'X', tx * tile, tile}, {'Y', ty * tile, tile}, {'Z', z, 1}, {'C', 0, 1}};
                    std::vector<uint8_t> entry(32 + 4 * 20, 0);
                    entry[0] = 'D', entry[1] = 'V';
                    // The segment is not appended yet, so the present size is where it will begin.
                    Put64(entry, 6, int64_t(file.size()));
                    Put32(entry, 18, 5);
                    // Must equal the number of dimension records that follow, 20 bytes each after
                    // the 32 fixed bytes.
                    Put32(entry, 28, 4);
                    for (int d = 0; d < 4; ++d)
                    {
                        entry[32 + d * 20] = uint8_t(dims[d][0]);
                        Put32(entry, 32 + d * 20 + 4, dims[d][1]);
                        Put32(entry, 32 + d * 20 + 8, dims[d][2]);
                        // The stored size equals the logical size, which marks the tile as full
                        // resolution.
                        Put32(entry, 32 + d * 20 + 16, dims[d][2]);
                    }
                    std::vector<uint8_t> segment = SegmentHeader("ZISRAWSUBBLOCK");
                    segment.resize(32 + 256, 0);
                    Put64(segment, 40, int64_t(stored));
                    // The sub-block carries the same entry that the directory repeats at the end
                    // of the file.
                    std::memcpy(segment.data() + 48, entry.data(), entry.size());
                    // Taken while the segment is still only its 288 fixed bytes, so the sum is the
                    // position of the first compressed byte. After the insertion below it would
                    // point past the data.
                    sample.subBlocks.emplace_back(file.size() + segment.size(), stored);
                    segment.insert(segment.end(), compressed.begin(), compressed.begin() + std::ptrdiff_t(stored));
                    file.insert(file.end(), segment.begin(), segment.end());
                    entries.push_back(std::move(entry));
                }
        // The directory comes last, and its position is known only now, so it is filled into the
        // header written at the start.
        Put64(file, 32 + 52, int64_t(file.size()));
        std::vector<uint8_t> directory = SegmentHeader("ZISRAWDIRECTORY");
        directory.resize(160, 0);
        // The entry count sits at the start of the fixed part, and the entries follow from byte
        // 160, 112 bytes each.
        Put32(directory, 32, int32_t(entries.size()));
        for (const auto& entry : entries)
            directory.insert(directory.end(), entry.begin(), entry.end());
        file.insert(file.end(), directory.begin(), directory.end());
        sample.path = (Folder() / "sample.czi").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(sample.path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        sample.bytes = uint64_t(2) * sample.size.x * sample.size.y * sample.size.z;
        return sample;
    }();
    return s_sample;
}

// The CZI counterpart of the Imaris reference rate, with the same dependence on the order of the
// runs.
double s_cziReferenceMBps = 0.0;

void BM_ReferenceZstdSubBlocks(benchmark::State& state)
{
    const CZISample& sample = GetCZI();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        Parallel(sample.subBlocks.size(), [&](size_t i) {
            const auto [position, stored] = sample.subBlocks[i];
            std::vector<uint8_t> bytes(stored), decoded(sample.tileBytes);
            // Each task opens the file for itself, because threads sharing one handle would move
            // each other's read position.
            std::FILE* file = std::fopen(sample.path.c_str(), "rb");
            std::fseek(file, long(position), SEEK_SET);
            const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
            benchmark::DoNotOptimize(ZSTD_decompress(decoded.data(), decoded.size(), bytes.data(), got));
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    s_cziReferenceMBps = double(sample.bytes) / 1e6 * double(state.iterations()) / total;
    state.counters["MBps"] = s_cziReferenceMBps;
}

void BM_CZIReaderPlanes(benchmark::State& state)
{
    const CZISample& sample = GetCZI();
    DataProvider provider = OpenCZI(sample.path);
    if (!provider.Valid())
    {
        state.SkipWithError("the sample does not open");
        return;
    }
    double total = 0.0;
    std::atomic<int> failed{0};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        // One task is a whole plane, which the reader has to assemble from four tiles, while the
        // reference has one task per tile: 61 tasks against 244 at the default size. The bytes
        // delivered are the same.
        Parallel(size_t(sample.size.z), [&](size_t z) {
            if (!provider.ReadBlock(glm::ivec3(0, 0, int(z)), glm::ivec3(sample.size.x, sample.size.y, 1), 0).Valid())
                ++failed;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    if (failed)
        state.SkipWithError("a plane failed");
    const double mbps = double(sample.bytes) / 1e6 * double(state.iterations()) / total;
    state.counters["MBps"] = mbps;
    if (s_cziReferenceMBps > 0.0)
        state.counters["ratio_to_reference"] = mbps / s_cziReferenceMBps;
}
}

// Benchmarks run in the order they are registered, so each reference must stay ahead of the reader
// that divides by its rate. UseManualTime makes the library use the times passed to
// SetIterationTime.
BENCHMARK(BM_ReferenceH5DreadBlocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HDF5ReaderBlocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferenceZstdSubBlocks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CZIReaderPlanes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
