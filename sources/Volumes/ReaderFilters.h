#pragma once

// Reader filters: lazy IReaders that read the same block from one or more sources and hand back the result
// of one Raster conversion on it. Nothing is computed until a block is read, nothing is kept between reads,
// so a filter can stand in front of a source of any size and is as thread-safe as its sources.
//
// A filter answers its first source's size, frames, layout, voxel size and unit, NIfTI affine, DICOM bias
// and scale, window and contrast strings and optical model (some filters override the data type or the
// channel count).
// Everything else is the IReader default computed for the filter itself: one resolution level (a level
// passed to the four-argument ReadBlock is ignored), generated channel names, bytes per voxel of the
// filtered blocks, and its own channel selection, which is never passed to the sources.
//
// Neither constructors nor factories check the sources against one another: mismatched sizes or types, too
// many channels or a channel index outside the source are reported by the Raster operation at read time,
// which then gives an empty Raster. A filter made without a source logs an error on each use and behaves as
// a source of size zero.

#include <initializer_list>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

class TS_API ReaderFilter : public IReader
{
public:
    explicit ReaderFilter(IReaderPtr source);
    // Copies and moved-to filters share the sources and start with an empty channel selection; assignment
    // also copies the selection.
    ReaderFilter(const ReaderFilter& other);
    ReaderFilter(ReaderFilter&& other) noexcept;
    ReaderFilter& operator=(const ReaderFilter& other);
    ReaderFilter& operator=(ReaderFilter&& other) noexcept;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override = 0;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    glm::tmat4x4<float> GetNIfTIAffine() override;
    glm::tvec4<float> GetDCMBiasAndScale() override;
    std::string GetWindowString() const override;
    std::string GetContrastString() const override;
    std::string GetVoxelUnit() const override;
    std::vector<std::string> GetReadingNotes() const override;
    OpticalModel GetDefaultOpticalModel() const override;
    virtual ~ReaderFilter();

protected:
    // The reader behind `source`, or the stand-in for a missing one (after logging the error).
    static IReader& Use(const IReaderPtr& source);
    IReader& First() const { return Use(m_source); }
    // The sum is not limited to four channels: a combiner describes what it would deliver.
    static ProjectIO::Channels SumOfChannels(std::initializer_list<const IReaderPtr*> sources);

    IReaderPtr m_source;
};

// Blocks carry the channels of the first source, then those of the second.
class TS_API ChannelCombiner2 : public ReaderFilter
{
public:
    ChannelCombiner2(IReaderPtr first, IReaderPtr second);
    ChannelCombiner2(const ChannelCombiner2& other) = default;
    ChannelCombiner2(ChannelCombiner2&& other) noexcept = default;
    ChannelCombiner2& operator=(const ChannelCombiner2& other) = default;
    ChannelCombiner2& operator=(ChannelCombiner2&& other) noexcept = default;
    virtual ~ChannelCombiner2();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    // The sum of the sources' counts, also when it exceeds four (reads then fail).
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
};

class TS_API ChannelCombiner3 : public ReaderFilter
{
public:
    ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third);
    ChannelCombiner3(const ChannelCombiner3& other) = default;
    ChannelCombiner3(ChannelCombiner3&& other) noexcept = default;
    ChannelCombiner3& operator=(const ChannelCombiner3& other) = default;
    ChannelCombiner3& operator=(ChannelCombiner3&& other) noexcept = default;
    virtual ~ChannelCombiner3();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
};

class TS_API ChannelCombiner4 : public ReaderFilter
{
public:
    ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth);
    ChannelCombiner4(const ChannelCombiner4& other) = default;
    ChannelCombiner4(ChannelCombiner4&& other) noexcept = default;
    ChannelCombiner4& operator=(const ChannelCombiner4& other) = default;
    ChannelCombiner4& operator=(ChannelCombiner4&& other) noexcept = default;
    virtual ~ChannelCombiner4();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
    IReaderPtr m_fourth;
};

// One channel of the source (index from 0) as a single-channel volume of the source's type.
class TS_API ChannelExtracter : public ReaderFilter
{
public:
    ChannelExtracter(IReaderPtr source, int channel);
    ChannelExtracter(const ChannelExtracter& other) = default;
    ChannelExtracter(ChannelExtracter&& other) noexcept = default;
    ChannelExtracter& operator=(const ChannelExtracter& other) = default;
    ChannelExtracter& operator=(ChannelExtracter&& other) noexcept = default;
    virtual ~ChannelExtracter();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    int m_channel;
};

class TS_API ColorInverse : public ReaderFilter
{
public:
    explicit ColorInverse(IReaderPtr source);
    ColorInverse(const ColorInverse& other) = default;
    ColorInverse(ColorInverse&& other) noexcept = default;
    ColorInverse& operator=(const ColorInverse& other) = default;
    ColorInverse& operator=(ColorInverse&& other) noexcept = default;
    virtual ~ColorInverse();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
};

class TS_API ConvertorTo8Bit : public ReaderFilter
{
public:
    explicit ConvertorTo8Bit(IReaderPtr source);
    ConvertorTo8Bit(const ConvertorTo8Bit& other) = default;
    ConvertorTo8Bit(ConvertorTo8Bit&& other) noexcept = default;
    ConvertorTo8Bit& operator=(const ConvertorTo8Bit& other) = default;
    ConvertorTo8Bit& operator=(ConvertorTo8Bit&& other) noexcept = default;
    virtual ~ConvertorTo8Bit();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

class TS_API ConverterTo16Bit : public ReaderFilter
{
public:
    explicit ConverterTo16Bit(IReaderPtr source);
    ConverterTo16Bit(const ConverterTo16Bit& other) = default;
    ConverterTo16Bit(ConverterTo16Bit&& other) noexcept = default;
    ConverterTo16Bit& operator=(const ConverterTo16Bit& other) = default;
    ConverterTo16Bit& operator=(ConverterTo16Bit&& other) noexcept = default;
    virtual ~ConverterTo16Bit();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

class TS_API ConverterToFloat : public ReaderFilter
{
public:
    explicit ConverterToFloat(IReaderPtr source);
    ConverterToFloat(const ConverterToFloat& other) = default;
    ConverterToFloat(ConverterToFloat&& other) noexcept = default;
    ConverterToFloat& operator=(const ConverterToFloat& other) = default;
    ConverterToFloat& operator=(ConverterToFloat&& other) noexcept = default;
    virtual ~ConverterToFloat();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

// Each value times `scale` plus `offset`, clamped to the type as Raster::LinearTransform does.
class TS_API LinearTransform : public ReaderFilter
{
public:
    LinearTransform(IReaderPtr source, float scale, float offset);
    LinearTransform(const LinearTransform& other) = default;
    LinearTransform(LinearTransform&& other) noexcept = default;
    LinearTransform& operator=(const LinearTransform& other) = default;
    LinearTransform& operator=(LinearTransform&& other) noexcept = default;
    virtual ~LinearTransform();

    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;

private:
    float m_scale;
    float m_offset;
};

// Each factory makes the filter over the readers held by its arguments. An argument that holds no reader
// is reported and gives an empty handle.
TS_API DataProvider Combine2(DataProvider first, DataProvider second);
TS_API DataProvider Combine3(DataProvider first, DataProvider second, DataProvider third);
TS_API DataProvider Combine4(DataProvider first, DataProvider second, DataProvider third, DataProvider fourth);
TS_API DataProvider ExtractChannel(DataProvider source, int channel);
TS_API DataProvider Invert(DataProvider source);
TS_API DataProvider ConvertTo8Bit(DataProvider source);
TS_API DataProvider ConvertTo16Bit(DataProvider source);
TS_API DataProvider ConvertToFloat(DataProvider source);
TS_API DataProvider ApplyTransform(DataProvider source, float scale, float offset);
