/*
 * Wraps volume readers so that blocks are converted or merged as they are read, while the
 * questions a filter does not answer itself are forwarded to its first source. The factories at
 * the end check their handles, then build a filter over the readers inside and return it in a new
 * handle, so one factory's result can be the source of the next. Building a chain reads no voxels.
 * A ReadBlock call on the outermost filter passes the same start, size and frame down to the
 * sources, and each filter applies its step to the Raster on the way back up.
 */
#include "Volumes/ReaderFilters.h"

#include <initializer_list>

#include "Volumes/NullReader.h"
#include "Framework/QVAssert.h"

// [SECTION] ReaderFilter

ReaderFilter::ReaderFilter(IReaderPtr source) : m_source(std::move(source))
{
}

// Only the pointer is copied, so both filters read through the same source object. The IReader
// part is default-constructed, unlike in the assignment below, which passes the other object to
// the base.
ReaderFilter::ReaderFilter(const ReaderFilter& other) : IReader(), m_source(other.m_source)
{
}

// The source pointer is handed over, so the moved-from filter should be assigned a source before
// it is read from again.
ReaderFilter::ReaderFilter(ReaderFilter&& other) noexcept : IReader(), m_source(std::move(other.m_source))
{
}

ReaderFilter& ReaderFilter::operator=(const ReaderFilter& other)
{
    IReader::operator=(other);
    m_source = other.m_source;
    return *this;
}

ReaderFilter& ReaderFilter::operator=(ReaderFilter&& other) noexcept
{
    // std::move is only a cast here and the base assignment handles the IReader part, so
    // other.m_source is still there to be moved on the next line.
    IReader::operator=(std::move(other));
    m_source = std::move(other.m_source);
    return *this;
}

ReaderFilter::~ReaderFilter() = default;

// Turns a possibly null pointer into a reader that can be called, so the filters need no null
// tests of their own. The message is printed on each use: a combiner whose second input is null
// prints it for each block and again for each channel count. The result is a plain reference and
// does not keep the source alive.
IReader& ReaderFilter::Use(const IReaderPtr& source)
{
    if (source)
        return *source;
    Print(2, "ReaderFilter: the filter was made without a source");
    return ReaderDetail::NullReader();
}

// Adds the numeric values of the sources' channel enumerators, so counts of 1 and 2 give 3. The
// list holds addresses of the pointers, which avoids copying each pointer into it. A null source
// adds whatever the null reader reports.
ProjectIO::Channels ReaderFilter::SumOfChannels(std::initializer_list<const IReaderPtr*> sources)
{
    int total = 0;
    for (const IReaderPtr* source : sources)
        total += static_cast<int>(Use(*source).GetChannelsCount());
    return static_cast<ProjectIO::Channels>(total);
}

// A combiner that relies on this reports the size of its first input alone; the other inputs are
// not compared with it.
glm::tvec3<int> ReaderFilter::GetSize() const
{
    return First().GetSize();
}

int ReaderFilter::GetFrameCount() const
{
    return First().GetFrameCount();
}

glm::tvec3<float> ReaderFilter::GetVoxelDimensions()
{
    return First().GetVoxelDimensions();
}

// A filter that changes the sample type has to override this, or it would announce the source's
// type for blocks of another one.
ProjectIO::DataType ReaderFilter::GetDataType() const
{
    return First().GetDataType();
}

ProjectIO::Channels ReaderFilter::GetChannelsCount() const
{
    return First().GetChannelsCount();
}

bool ReaderFilter::HasSupportOfArbitraryReads() const
{
    return First().HasSupportOfArbitraryReads();
}

glm::tmat4x4<float> ReaderFilter::GetNIfTIAffine()
{
    return First().GetNIfTIAffine();
}

std::vector<std::string> ReaderFilter::GetReadingNotes() const
{
    return First().GetReadingNotes();
}

glm::tvec4<float> ReaderFilter::GetDCMBiasAndScale()
{
    return First().GetDCMBiasAndScale();
}

std::string ReaderFilter::GetWindowString() const
{
    return First().GetWindowString();
}

std::string ReaderFilter::GetContrastString() const
{
    return First().GetContrastString();
}

std::string ReaderFilter::GetVoxelUnit() const
{
    return First().GetVoxelUnit();
}

IReader::OpticalModel ReaderFilter::GetDefaultOpticalModel() const
{
    return First().GetDefaultOpticalModel();
}

// [SECTION] Channel combiners

ChannelCombiner2::ChannelCombiner2(IReaderPtr first, IReaderPtr second)
    : ReaderFilter(std::move(first)), m_second(std::move(second))
{
}

ChannelCombiner2::~ChannelCombiner2() = default;

Raster ChannelCombiner2::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // Sources are read last to first in every combiner; a source that serves several inputs sees that order.
    Raster second = Use(m_second).ReadBlock(start, size, frame);
    Raster first = First().ReadBlock(start, size, frame);
    // Combine gets the rasters in input order although they were read backwards. The named locals
    // fix the read order; calls nested in the argument list would run in an unspecified order.
    return Raster::Combine(first, second);
}

ProjectIO::Channels ChannelCombiner2::GetChannelsCount() const
{
    return SumOfChannels({&m_source, &m_second});
}

ChannelCombiner3::ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third)
    : ReaderFilter(std::move(first)), m_second(std::move(second)), m_third(std::move(third))
{
}

ChannelCombiner3::~ChannelCombiner3() = default;

Raster ChannelCombiner3::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    Raster third = Use(m_third).ReadBlock(start, size, frame);
    Raster second = Use(m_second).ReadBlock(start, size, frame);
    Raster first = First().ReadBlock(start, size, frame);
    return Raster::Combine(first, second, third);
}

ProjectIO::Channels ChannelCombiner3::GetChannelsCount() const
{
    return SumOfChannels({&m_source, &m_second, &m_third});
}

ChannelCombiner4::ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth)
    : ReaderFilter(std::move(first)), m_second(std::move(second)), m_third(std::move(third)),
      m_fourth(std::move(fourth))
{
}

ChannelCombiner4::~ChannelCombiner4() = default;

// All four input blocks stay alive until Combine has returned, which matters for peak memory when
// large blocks are requested.
Raster ChannelCombiner4::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    Raster fourth = Use(m_fourth).ReadBlock(start, size, frame);
    Raster third = Use(m_third).ReadBlock(start, size, frame);
    Raster second = Use(m_second).ReadBlock(start, size, frame);
    Raster first = First().ReadBlock(start, size, frame);
    return Raster::Combine(first, second, third, fourth);
}

ProjectIO::Channels ChannelCombiner4::GetChannelsCount() const
{
    return SumOfChannels({&m_source, &m_second, &m_third, &m_fourth});
}

// [SECTION] Single-source filters

ChannelExtracter::ChannelExtracter(IReaderPtr source, int channel) : ReaderFilter(std::move(source)), m_channel(channel)
{
}

ChannelExtracter::~ChannelExtracter() = default;

// The source delivers the block with all its channels and one is kept afterwards, so extraction
// does not make the read itself cheaper.
Raster ChannelExtracter::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).ExtractChannel(m_channel);
}

// Answered without asking the source, whose own count describes the block before extraction.
ProjectIO::Channels ChannelExtracter::GetChannelsCount() const
{
    return ProjectIO::SingleChannel;
}

ColorInverse::ColorInverse(IReaderPtr source) : ReaderFilter(std::move(source))
{
}

ColorInverse::~ColorInverse() = default;

Raster ColorInverse::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).Inverse();
}

ConvertorTo8Bit::ConvertorTo8Bit(IReaderPtr source) : ReaderFilter(std::move(source))
{
}

ConvertorTo8Bit::~ConvertorTo8Bit() = default;

Raster ConvertorTo8Bit::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).ConvertTo8Bit();
}

// Tied to the conversion in ReadBlock: the two must change together. The 16-bit and float filters
// below follow the same rule.
ProjectIO::DataType ConvertorTo8Bit::GetDataType() const
{
    return ProjectIO::UINT8;
}

ConverterTo16Bit::ConverterTo16Bit(IReaderPtr source) : ReaderFilter(std::move(source))
{
}

ConverterTo16Bit::~ConverterTo16Bit() = default;

Raster ConverterTo16Bit::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).ConvertTo16Bit();
}

ProjectIO::DataType ConverterTo16Bit::GetDataType() const
{
    return ProjectIO::UINT16;
}

ConverterToFloat::ConverterToFloat(IReaderPtr source) : ReaderFilter(std::move(source))
{
}

ConverterToFloat::~ConverterToFloat() = default;

Raster ConverterToFloat::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).ConvertToFloat();
}

ProjectIO::DataType ConverterToFloat::GetDataType() const
{
    return ProjectIO::FLOAT;
}

LinearTransform::LinearTransform(IReaderPtr source, float scale, float offset)
    : ReaderFilter(std::move(source)), m_scale(scale), m_offset(offset)
{
}

LinearTransform::~LinearTransform() = default;

// The transform works on the block as the source delivers it, and the reported data type remains
// the source's.
Raster LinearTransform::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return First().ReadBlock(start, size, frame).LinearTransform(m_scale, m_offset);
}

// [SECTION] Factories

namespace
{
// Stops at the first empty handle, so Combine3 with two empty handles prints one line, starting
// with "Combine3:".
bool AllHeld(const char* factory, std::initializer_list<const DataProvider*> handles)
{
    for (const DataProvider* handle : handles)
        if (!handle->Valid())
        {
            Print(2, "%s: a source handle holds no reader", factory);
            return false;
        }
    return true;
}
}

// An empty input is reported by the log line and a default-constructed handle, not by an
// exception, so callers should test the result. The other factories behave alike.
DataProvider Combine2(DataProvider first, DataProvider second)
{
    if (!AllHeld("Combine2", {&first, &second}))
        return DataProvider();
    // The filter stores the readers, not the handles, so the by-value parameters may end with this
    // call.
    return DataProvider(std::make_shared<ChannelCombiner2>(first.GetReader(), second.GetReader()));
}

DataProvider Combine3(DataProvider first, DataProvider second, DataProvider third)
{
    if (!AllHeld("Combine3", {&first, &second, &third}))
        return DataProvider();
    return DataProvider(std::make_shared<ChannelCombiner3>(first.GetReader(), second.GetReader(), third.GetReader()));
}

DataProvider Combine4(DataProvider first, DataProvider second, DataProvider third, DataProvider fourth)
{
    if (!AllHeld("Combine4", {&first, &second, &third, &fourth}))
        return DataProvider();
    return DataProvider(std::make_shared<ChannelCombiner4>(first.GetReader(), second.GetReader(), third.GetReader(),
                                                           fourth.GetReader()));
}

// Extracters over one source do not share reads: Combine3 of three channels extracted from the
// same source calls its ReadBlock three times per block.
DataProvider ExtractChannel(DataProvider source, int channel)
{
    if (!AllHeld("ExtractChannel", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<ChannelExtracter>(source.GetReader(), channel));
}

DataProvider Invert(DataProvider source)
{
    if (!AllHeld("Invert", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<ColorInverse>(source.GetReader()));
}

// The source's present type is not looked at, so a source that is already 8-bit still gets a
// filter.
DataProvider ConvertTo8Bit(DataProvider source)
{
    if (!AllHeld("ConvertTo8Bit", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<ConvertorTo8Bit>(source.GetReader()));
}

DataProvider ConvertTo16Bit(DataProvider source)
{
    if (!AllHeld("ConvertTo16Bit", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<ConverterTo16Bit>(source.GetReader()));
}

DataProvider ConvertToFloat(DataProvider source)
{
    if (!AllHeld("ConvertToFloat", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<ConverterToFloat>(source.GetReader()));
}

// Nesting sets the order of the steps: ApplyTransform(ConvertToFloat(source), 2, 1) converts each
// block to float first and then transforms it, because the outer filter reads through the inner
// one. A scale of 1 with an offset of 0 still adds a filter.
DataProvider ApplyTransform(DataProvider source, float scale, float offset)
{
    if (!AllHeld("ApplyTransform", {&source}))
        return DataProvider();
    return DataProvider(std::make_shared<LinearTransform>(source.GetReader(), scale, offset));
}
