#pragma once

// The client side of a DVID image server, as the slice view needs it: one call that fills a slice of any
// orientation with the voxels of a data instance (8-bit grey, 16-bit grey or RGBA colour).
//
// The HTTP service reads the instance's blocks and cuts the slice from them itself, keeping the blocks it read:
//  1. GET <server>/api/node/<uuid>/<data name>/info once: the type ("uint8blk", "uint16blk", "rgba8blk"), the
//     block size and, when the server gives them, the extents (MinPoint, MaxPoint) outside which every voxel
//     is 0 and no block is asked for.
//  2. Every slice pixel (i, j) shows the voxel nearest to top left + i u + j v, top left being
//     centre - u width/2 - v height/2 (voxel coordinates of the volume).
//  3. The blocks those voxels lie in that the cache does not hold are asked for in runs along x:
//     GET <server>/api/node/<uuid>/<data name>/blocks/<bx>_<by>_<bz>/<span>, answered by <span> uncompressed
//     blocks one after the other, each block's voxels x fastest, then y, then z (16-bit values little-endian,
//     colour as 4 bytes r, g, b, a). A reply of another length fails the slice.
//  4. The cache keeps the blocks last used, at most DVIDServiceConfig::blockCacheCapacity of them (the blocks
//     of the slice being cut are always kept while it is cut), so a slice moved within the blocks it showed
//     costs no request.
//
// Every request is bounded: the info in bytes (1 MiB) and a run of blocks to exactly its length, and the whole
// retrieval of one slice in time (DVIDServiceConfig::deadlineSeconds); only http and https are spoken,
// redirects included, and the address's password and query never reach a log line. The uuid and data name are
// escaped as path components.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

struct DVIDServiceConfig
{
    // "http://host:port" or "https://...", a path prefix allowed; without a scheme http is meant.
    std::string server;
    std::string uuid;
    std::string dataName;
    std::string user = "anonymous";
    // The blocks the client keeps (least recently used go first). The tile capacity is carried for the
    // settings' sake: slices are cut anew from the kept blocks, none is kept whole.
    int blockCacheCapacity = 1000;
    int tileCacheCapacity = 1000;
    // The whole retrieval of one slice, connecting included.
    uint32_t deadlineSeconds = 20;
};

// The voxel forms of the data types the slice view shows.
enum class DVIDPixelFormat : int32_t
{
    Grey8 = 0,  // "uint8blk"
    Grey16 = 1, // "uint16blk", values in the host's byte order
    RGBA8 = 2,  // "rgba8blk"
};
TS_API size_t DVIDBytesPerPixel(DVIDPixelFormat format);

// A cut slice: width x height pixels of the format, row after row, first row at top left.
struct DVIDSlice
{
    int width = 0;
    int height = 0;
    DVIDPixelFormat format = DVIDPixelFormat::Grey8;
    std::vector<uint8_t> pixels;
};

class TS_API IDVIDImageService
{
public:
    virtual ~IDVIDImageService() = default;

    // Cuts the slice of width x height pixels with the pixel steps u and v (three components each, equal
    // lengths, a dot product within +-0.0001) around `centre`. False with `error` (plain words, the server's
    // address without credentials) when the slice could not be had; `slice` is then left as it was.
    virtual bool RetrieveSlice(int width, int height, const int centre[3], const double axisU[3],
                               const double axisV[3], DVIDSlice& slice, std::string& error) = 0;
    // Ends a retrieval in progress on another thread (it fails with "cancelled") and every later one.
    virtual void Cancel() {}
};

// The largest slice side the clients accept (pixels).
constexpr int k_dvidMaxSliceSide = 8192;

namespace DVID
{
// What the info request tells of a data instance.
struct InstanceInfo
{
    DVIDPixelFormat format = DVIDPixelFormat::Grey8;
    glm::ivec3 blockSize{32};
    // The voxels that hold data, inclusive; without extents every block is asked for.
    bool hasExtents = false;
    glm::ivec3 minPoint{0};
    glm::ivec3 maxPoint{0};
};

// The server address as requests use it: a missing scheme becomes "http://", trailing "/" are dropped. Empty,
// with `error`, for another scheme or for a password over plain http.
TS_API std::string NormaliseServer(const std::string& server, std::string& error);
// "/api/node/<uuid>/<data name>/" + `rest`, both names escaped as single path components; empty with `error`
// when the settings name no node or data instance.
TS_API std::string InstancePath(const DVIDServiceConfig& config, const std::string& rest, std::string& error);
// True when the size and the steps describe a plane of square pixels the clients cut; else `error`.
TS_API bool CheckSlicePlane(int width, int height, const double axisU[3], const double axisV[3], std::string& error);
// Reads the info reply. False with `error` for a text that is no JSON object, a type the view cannot show, or a
// block size that is not 1 to 512 voxels a side.
TS_API bool ParseInstanceInfo(const std::string& text, InstanceInfo& info, std::string& error);
// The voxel a slice pixel shows (step 2 above).
TS_API glm::ivec3 SliceVoxel(const double topLeft[3], const double axisU[3], const double axisV[3], int i, int j);
} // namespace DVID

// The image service over HTTP (one connection of its own). Null with `error` when the server address is refused.
TS_API std::shared_ptr<IDVIDImageService> MakeDVIDHttpImageService(const DVIDServiceConfig& config,
                                                                    std::string& error);
