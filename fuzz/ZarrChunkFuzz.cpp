// Arbitrary bytes as the one chunk of an OME-Zarr array in an in-memory store. The first byte picks the
// array's pipeline: a format 2 compressor (none, blosc, gzip, zlib, zstd; C or F order, either byte order)
// or a format 3 codec list (bytes, gzip, zstd, blosc, crc32c, transpose, and shards with the index at
// either end). The rest is the chunk. Every block read is complete: a chunk that does not decode holds the
// fill value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Import/Readers/Zarr/ZarrReader.h"
#include "ZarrMemoryStore.h"

namespace ZarrChunkFuzzLocal
{
const char* const k_group2 =
    R"({"multiscales":[{"version":"0.4","axes":[{"name":"z"},{"name":"y"},{"name":"x"}],"datasets":[{"path":"0"}]}]})";
const char* const k_group3 = R"({"zarr_format":3,"node_type":"group","attributes":{"ome":{"multiscales":[{"version":"0.5",)"
                             R"("axes":[{"name":"z"},{"name":"y"},{"name":"x"}],"datasets":[{"path":"0"}]}]}}})";

struct Pipeline
{
    int version;
    std::string metadata; // ".zarray" or the array's "zarr.json"
};

std::string Array2(const std::string& compressor, const std::string& dtype, const std::string& order)
{
    return R"({"zarr_format":2,"shape":[6,8,8],"chunks":[6,8,8],"dtype":")" + dtype + R"(","compressor":)" + compressor +
           R"(,"fill_value":7,"filters":null,"order":")" + order + R"("})";
}

std::string Array3(const std::string& codecs)
{
    return R"({"zarr_format":3,"node_type":"array","shape":[6,8,8],"data_type":"uint16",)"
           R"("chunk_grid":{"name":"regular","configuration":{"chunk_shape":[6,8,8]}},)"
           R"("chunk_key_encoding":{"name":"default"},"fill_value":7,"codecs":)" + codecs + "}";
}

std::string Shard(const std::string& inner, const std::string& index, const std::string& location)
{
    return R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[3,4,4],"codecs":)" + inner +
           R"(,"index_codecs":)" + index + R"(,"index_location":")" + location + R"("}}])";
}

const std::vector<Pipeline>& Pipelines()
{
    static const std::vector<Pipeline> s_pipelines = {
        {2, Array2("null", "<u2", "C")},
        {2, Array2(R"({"id":"blosc"})", "<u2", "C")},
        {2, Array2(R"({"id":"gzip"})", ">i2", "F")},
        {2, Array2(R"({"id":"zlib"})", "|u1", "C")},
        {2, Array2(R"({"id":"zstd"})", "<f4", "F")},
        {3, Array3(R"([{"name":"bytes","configuration":{"endian":"big"}}])")},
        {3, Array3(R"([{"name":"bytes"},{"name":"gzip"},{"name":"crc32c"}])")},
        {3, Array3(R"([{"name":"bytes"},{"name":"zstd"}])")},
        {3, Array3(R"([{"name":"transpose","configuration":{"order":[1,2,0]}},{"name":"bytes"},{"name":"blosc"}])")},
        {3, Array3(Shard(R"([{"name":"bytes"}])", R"([{"name":"bytes"},{"name":"crc32c"}])", "end"))},
        {3, Array3(Shard(R"([{"name":"bytes"},{"name":"gzip"}])", R"([{"name":"bytes"}])", "start"))},
    };
    return s_pipelines;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ZarrChunkFuzzLocal;
    SilenceZarrBoxes();
    if (size == 0)
        return 0;
    const Pipeline& pipeline = Pipelines()[data[0] % Pipelines().size()];
    auto store = std::make_shared<ZarrMemoryStore>();
    const std::string chunk(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pipeline.version == 3)
    {
        store->values["zarr.json"] = k_group3;
        store->values["0/zarr.json"] = pipeline.metadata;
        store->values["0/c/0/0/0"] = chunk;
    }
    else
    {
        store->values[".zattrs"] = k_group2;
        store->values["0/.zarray"] = pipeline.metadata;
        store->values["0/0.0.0"] = chunk;
    }
    ZarrReader reader(SharedZarrPool());
    if (!reader.OpenStore(store))
        __builtin_trap();
    for (const glm::ivec3& start : {glm::ivec3(0), glm::ivec3(3, 2, 1)})
    {
        const Raster block = reader.ReadBlock(start, glm::ivec3(8, 8, 6), 0);
        if (!block.Valid() || block.GetSize() != glm::ivec3(8, 8, 6))
            __builtin_trap();
    }
    return 0;
}
