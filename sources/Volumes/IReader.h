#pragma once

// IReader: the one abstract volume source. Anything that delivers a 3-D or 4-D (frames) multi-channel voxel
// volume block by block implements it: the format readers, the filters, the empty reader, the readers over
// open projects.
//
// Conventions every reader keeps:
// - Block coordinates (start, size) are voxels of the full-resolution volume; frames and resolution levels
//   count from 0.
// - A query the reader cannot answer gives a neutral value (1, zeros, empty text or list, null) rather than
//   failing. Blocks come back as Rasters of DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount());
//   a request the reader refuses gives an empty (invalid) Raster.
// - The order of the virtual operations below is part of the interface: a derived reader appends its own
//   virtual operations after the destructor.
//
// Readers are passed around as IReaderPtr or inside a DataProvider; the reader object is used by one
// thread at a time unless the reader says otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class HDF5Reader;

class TS_API IReader
{
public:
    enum OpticalModel : int
    {
        DEFAULT = 0,
        ABSORPTION = 1,
        MIP = 2,
    };

    // One volume of a file that holds several. Every field is display text, the count and the dimensions too.
    struct VolumeInfo
    {
        std::string name;
        std::string comments;
        std::string date;
        std::string channelCount;
        std::string dimensions;
    };

    IReader() = default;
    IReader(const IReader&) = default;
    IReader(IReader&&) = default;
    IReader& operator=(const IReader&) = default;
    IReader& operator=(IReader&&) = default;

    // Reads the three-argument form and ignores a non-negative level; a negative level is refused.
    virtual Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level);
    virtual Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) = 0;
    virtual glm::tvec3<int> GetSize() const = 0;
    virtual int GetFrameCount() const = 0;
    // The meaning of the text is the reader's; no reader of the engine gives one, so the default is zeros.
    virtual glm::tvec3<float> GetVoxelDimensions(std::string name);
    virtual glm::tvec3<float> GetVoxelDimensions();
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    // False for readers that can only deliver whole planes (start (0, 0, z), size (width, height, n)).
    virtual bool HasSupportOfArbitraryReads() const = 0;
    virtual uint64_t GetBytesPerVoxel() const;
    // Never smaller than the byte size of a Raster of that size and this reader's type.
    virtual uint64_t GetDataSizeForBlock(glm::tvec3<int> size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual void SetStitchMode(bool stitch);
    // "Channel 1", "Channel 2", ...: names count from 1 while channel indices count from 0.
    virtual std::vector<std::string> GetChannelNames();
    virtual std::vector<int> GetIncludedChannels() const;
    virtual void SetIncludedChannels(const std::vector<int>& channels);
    virtual int GetVolumeCount() const;
    // All zeros (not the identity) unless the reader knows the file's affine.
    virtual glm::tmat4x4<float> GetNIfTIAffine();
    virtual glm::tvec4<float> GetDCMBiasAndScale();
    virtual std::vector<VolumeInfo> GetVolumeInfo() const;
    virtual void SetSelectedVolume(int volume);
    virtual std::string GetWindowString() const;
    virtual std::string GetContrastString() const;
    // The HDF5 reader answers with itself, every other reader with null.
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual std::string GetVoxelUnit() const;
    virtual OpticalModel GetDefaultOpticalModel() const;
    virtual ~IReader();
    // Rows [firstRow, firstRow + rows) of plane z of `frame`, whole width, written into `target` from voxel
    // `at` on (one target row per plane row). Plane readers override it to decode straight into the target;
    // the default reads the plane with ReadBlock and copies the rows. False, with `target` possibly partly
    // written, when the plane cannot be read or the rows do not fit `target` or its type.
    virtual bool ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at);
    // True when ReadPlaneRows of part of a plane costs about what those rows cost (the reader does not decode
    // the whole plane for them), so that a caller may read a plane in several parts. False by default.
    virtual bool ReadsPlaneRowsApart() const;
    // The channels the image holds, before any channel selection. Readers deliver at most four; one whose
    // image holds more says so here, so that a caller never takes a selection for the whole image. The
    // default is GetChannelsCount.
    virtual int GetSourceChannelsCount() const;
    // What the reader assumed or chose where the input leaves it open (a z step the file does not give, the
    // order of a folder's files), one sentence each, for the user to check; empty when nothing was assumed.
    virtual std::vector<std::string> GetReadingNotes() const;

    // A part of a plane's rows: columns [x, x + width) go into `target` from voxel `at` on, one target row per
    // plane row.
    struct RowWindow
    {
        int x = 0;
        int width = 0;
        Raster* target = nullptr;
        glm::ivec3 at = glm::ivec3(0);
    };
    // ReadPlaneRows cut into column windows: rows [firstRow, firstRow + rows) of plane z of `frame`, the columns
    // of each window into its own target (the blocks narrower than the image a plane is read into). The
    // default reads the rows whole with ReadPlaneRows and copies the windows out of them; a reader that reads
    // the rows where they lie may override it to put each part straight where it goes. False as ReadPlaneRows
    // is, and when a window leaves the plane or does not fit its target, or the targets differ in type.
    virtual bool ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows);

protected:
    // True when `rows` rows of `width` voxels fit the valid `target` from `at` on.
    static bool PlaneRowsFit(const Raster& target, glm::ivec3 at, int width, int rows);
    // True when every window lies within a plane `width` voxels wide and `rows` rows of it fit its target, all
    // targets being of one type.
    static bool RowWindowsFit(const std::vector<RowWindow>& windows, int width, int rows);

private:
    // Read and written only by the default channel-selection operations; what it selects is the reader's
    // business.
    std::vector<int> m_includedChannels;
};

using IReaderPtr = std::shared_ptr<IReader>;
