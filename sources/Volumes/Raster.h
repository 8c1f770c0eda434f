#pragma once

// Raster: the typed 3-D voxel block in which every block of voxels travels through the engine.
//
// A raster is a handle: copies share one byte buffer (and one RAM-budget reservation), so passing rasters
// by value never copies voxels, and a write through one copy is seen through all of them. The buffer lives
// until the last copy goes.
//
// Buffer layout: rows of `width` voxels, each row padded with zero bytes to a multiple of 4 bytes (the
// aligned stride); rows run in y, then slices in z, so voxel (x, y, z) starts at
//     stride * (z * height + y) + bytesPerVoxel * x.
// Channels of a voxel follow one another (R, G, B, A); components are little-endian.
//
// Rasters built over outside buffers (ConstructFromData) may have unpadded rows; only Place and
// PlaceUpSampled recognise those, by their data size.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "TsApi.h"

class TS_API Raster
{
public:
    // Stored as a 32-bit signed integer in files and records; the values are fixed.
    enum DataType : int32_t
    {
        R8 = 0,
        R16 = 1,
        R32 = 2,
        RG8 = 3,
        RG16 = 4,
        RG32 = 5,
        RGB8 = 6,
        RGB16 = 7,
        RGB32 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBA32 = 11,
        RF = 12,
        RGF = 13,
        RGBF = 14,
        RGBAF = 15,
        RHF = 16,
        RGHF = 17,
        RGBHF = 18,
        RGBAHF = 19,
    };

    Raster();
    Raster(const Raster& other);
    Raster(Raster&& other) noexcept;
    Raster& operator=(const Raster& other);
    Raster& operator=(Raster&& other) noexcept;
    ~Raster();

    // A zero-filled raster without a reservation. Throws std::bad_alloc when the size asks for more bytes
    // than can be addressed (a negative component counts as a huge unsigned one).
    static Raster ConstructEmpty(DataType type, const glm::ivec3& size);
    // A raster whose voxels are left unset (row padding is zero), for a buffer that the caller overwrites
    // completely before anything reads it; the bytes come from RasterBufferPool. Throws as ConstructEmpty.
    static Raster ConstructUnset(DataType type, const glm::ivec3& size);
    // A copy of the handle `like` (reservation share and file-mapped mark included) over a new zero-filled
    // buffer of like's type and size.
    static Raster ConstructEmpty(const Raster& like);
    // Takes the buffer as it is; its length is the caller's promise (data size computed from type and size).
    static Raster ConstructFromData(DataType type, const glm::ivec3& size, std::shared_ptr<uint8_t> data);
    // A raster whose buffer is a shared mapping of a new scratch file created at `path`; the name is removed
    // right after mapping, and the file goes with the last copy. An existing file is refused. Any failure is
    // reported and gives an empty raster.
    static Raster ConstructEmptyFileMapped(DataType type, const glm::ivec3& size, const std::string& path);

    // The raster's own share of `reservation`, split off for its data size; the previous share is released.
    void AssignMemoryReservation(MemoryReservation reservation);

    static uint64_t GetBytesPerVoxel(DataType type);
    uint64_t GetBytesPerVoxel() const;
    static bool IsIntegerType(DataType type);

    DataType GetDataType() const { return m_dataType; }
    // Reinterprets the same bytes; the data size is kept, so validity is judged anew with the new type.
    void SetDataType(DataType type) { m_dataType = type; }
    glm::ivec3 GetSize() const { return m_size; }
    uint64_t GetDataSize() const { return m_dataSize; }
    uint64_t GetScanLineSize() const;
    uint64_t GetScanLineSizeAligned() const;
    // No bounds test.
    uint8_t* GetScanLinePtr(int y, int z, bool aligned = true);
    const uint8_t* GetScanLinePtr(int y, int z, bool aligned = true) const;

    // Offset of octree child `child` (0 .. 7) in half blocks: bit 0 selects x, bit 1 y, bit 2 z.
    static glm::ivec3 GetMask(int child);

    bool Valid() const;
    // Bytes the binary serialisation writes for this raster: type, width, height, depth, then the data.
    uint64_t size() const { return 16 + m_dataSize; }

    // Value and channel conversions. A half-float source is reported and gives an empty raster.
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster Inverse() const;
    Raster LinearTransform(float scale, float offset) const;
    Raster ExtractChannel(int channel) const;
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    // One to four single-plane rasters as the channels of one raster (one is returned as it is); any other count
    // gives an empty raster.
    static Raster Combine(const std::vector<Raster>& channels);
    // In-place repairs of data read from foreign files; they walk the whole buffer, padding included.
    void FixBigEndian();
    void FixSigned();

    // Resampling and placement. Positions and sizes are in voxels.
    Raster Crop(glm::ivec3 pos, glm::ivec3 size) const;
    void Clear(glm::ivec3 pos, glm::ivec3 size);
    // Half resolution on every axis. `edge` keeps the last result voxels of an axis from reading past
    // the source's valid part; mode true takes the most frequent 16-bit label instead of the mean.
    Raster DownSample2X(const glm::ivec3& edge = glm::ivec3(0), bool mode = false) const;
    // The same half-resolution voxels written into `target` at `pos` (same type; the box must lie inside
    // it). False, with nothing written, when it cannot be done.
    bool DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge = glm::ivec3(0),
                          bool mode = false) const;
    // Point sampling for a tree of branching factor 4 (x and y halved) or 8 (all axes halved).
    Raster DownSample(int treeK) const;
    Raster Resize(const glm::ivec3& size, bool aligned = true);
    Raster Transpose(const glm::ivec3& order) const;
    Raster MirrorY();
    void Place(Raster r, glm::ivec3 pos);
    void PlaceResized(Raster r, glm::ivec3 pos, glm::ivec3 size);
    void PlaceUpSampled(Raster r, glm::ivec3 factor, glm::ivec3 pos);

    std::shared_ptr<uint8_t> m_data;
    uint64_t m_dataSize = 0;
    MemoryReservation m_reservation;
    bool m_fileMapped = false;
    glm::ivec3 m_size = glm::ivec3(0);
    DataType m_dataType = R8;
};
