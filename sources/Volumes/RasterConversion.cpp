// Value and channel conversions of Raster: component type changes, inversion, linear transforms, channel
// extraction and joining, and the in-place repairs of foreign data (byte order, signed samples).
//
// Float to integer: the conversions truncate toward zero into a 32-bit signed integer and keep its low bits,
// so values outside [0, 1] wrap (1.5 becomes 126 in 8 bits). NaN and values outside the 32-bit (or, for the
// 32-bit linear transform, 64-bit) range have no defined truncation in C++; here they give 0x80000000, the
// value the processor's own conversion yields. The clamped linear transforms saturate instead.

#include <cstring>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "Volumes/RasterInternal.h"
#include "Framework/QVAssert.h"

namespace
{
// Buffers from outside need not be aligned for their component type, hence the byte copies.
template <typename T>
T Load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
void Store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

int32_t TruncToInt32(float value)
{
    // Both bounds are powers of two and so exact as floats. The upper one is exclusive because
    // INT32_MAX itself has no float representation, and NaN fails both comparisons.
    if (value >= -2147483648.0f && value < 2147483648.0f)
        return static_cast<int32_t>(value);
    return INT32_MIN;
}

uint32_t TruncToUint32Wrapped(float value)
{
    if (value >= -9223372036854775808.0f && value < 9223372036854775808.0f)
        return static_cast<uint32_t>(static_cast<int64_t>(value));
    return 0x80000000u;
}

// trunc(value) clamped to 0 .. maximum; NaN gives 0.
uint32_t TruncClamped(float value, uint32_t maximum)
{
    // Written as a negated comparison so that NaN, which compares false, also lands here.
    if (!(value > 0.0f))
        return 0;
    // Must come before the cast, which is undefined for floats beyond the 32-bit range. The maxima
    // passed in, 255 and 65535, are exact as floats.
    if (value >= static_cast<float>(maximum))
        return maximum;
    return static_cast<uint32_t>(value);
}

struct Layout
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
};

// An unknown raster type yields -1 for both fields, which sends the switches of the conversions to
// their default branch.
Layout LayoutOf(const Raster& raster)
{
    Layout layout;
    ProjectIO::RasterTypeToDataTypeAndChannel(raster.GetDataType(), layout.dataType, layout.channels);
    return layout;
}

// Writes f(source component) for every component of every row; both rasters at their aligned strides.
template <typename Src, typename Dst, typename F>
void MapComponents(const Raster& source, Raster& result, F f)
{
    // Src must be the source's component type, and the result must have the same size and channel
    // count with Dst components. Only voxel bytes are written, so the row padding keeps the zeros
    // it was allocated with.
    const glm::ivec3 size = source.GetSize();
    // Counts components, not voxels, so one loop serves every channel count: RGB16 at width 5 has
    // 30 / 2 = 15.
    const size_t count = source.GetScanLineSize() / sizeof(Src);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Both row starts are looked up separately because the strides can differ: RGB16 at
            // width 5 uses 32 bytes a row, its RGB8 result 16.
            const uint8_t* in = source.GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (size_t k = 0; k < count; ++k)
                Store<Dst>(out + k * sizeof(Dst), f(Load<Src>(in + k * sizeof(Src))));
        }
}

// The same component of every voxel (channel `channel` of `channels`) into a single-channel result.
template <typename Src, typename Dst, typename F>
void MapChannel(const Raster& source, Raster& result, int channel, int channels, F f)
{
    const glm::ivec3 size = source.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Channel 2 of voxel 3 in an RGBA16 row is component 2 + 3 * 4 = 14, at byte 28; the
            // result advances by one Dst per voxel.
            const uint8_t* in = source.GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                Store<Dst>(out + size_t(x) * sizeof(Dst),
                           f(Load<Src>(in + (size_t(channel) + size_t(x) * channels) * sizeof(Src))));
        }
}

// Gives the result a buffer of its own, which returning the handle would not do. The source must
// have passed Valid, since the length copied is the one computed for the result.
Raster CopyWhole(const Raster& source)
{
    Raster result = Raster::ConstructEmpty(source.GetDataType(), source.GetSize());
    std::memcpy(result.m_data.get(), source.m_data.get(), result.GetDataSize());
    return result;
}

// The zero fill matters even though every voxel gets overwritten: the loops that follow skip the
// row padding, which the layout requires to be zero.
Raster EmptyResult(const Raster& source, ProjectIO::DataType dataType, ProjectIO::Channels channels)
{
    return Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(dataType, channels), source.GetSize());
}

// Each result voxel receives the voxel bytes of the parts one after the other.
Raster JoinChannels(std::initializer_list<const Raster*> parts, ProjectIO::DataType dataType, int channels)
{
    // The first part stands for all of them: the parts must agree in size and component type, and
    // their channels must add up to `channels`. The Combine forms check this before they call.
    const Raster& first = **parts.begin();
    Raster result = EmptyResult(first, dataType, static_cast<ProjectIO::Channels>(channels));
    const glm::ivec3 size = first.GetSize();
    const uint64_t outBytes = result.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* out = result.GetScanLinePtr(y, z);
            // Position of the current part inside the result voxel. Joining RG8 with R8 puts the
            // first part at byte 0 and the second at byte 2 of each 3-byte voxel.
            uint64_t offset = 0;
            for (const Raster* part : parts)
            {
                const uint64_t bytes = part->GetBytesPerVoxel();
                const uint8_t* in = part->GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    std::memcpy(out + x * outBytes + offset, in + x * bytes, bytes);
                offset += bytes;
            }
        }
    return result;
}

bool AllValid(std::initializer_list<const Raster*> rasters)
{
    for (const Raster* raster : rasters)
        if (!raster->Valid())
            return false;
    return true;
}
}

// An invalid raster gives an empty one without a report, an unsupported component type is also
// asserted. A source that is already 8-bit still comes back as a separate buffer, so a caller may
// write to the result without changing the source.
Raster Raster::ConvertTo8Bit() const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    switch (layout.dataType)
    {
    case ProjectIO::UINT8: return CopyWhole(*this);
    case ProjectIO::UINT16:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT8, layout.channels);
        // Keeps the high byte and drops the rest without rounding: 0x12FF becomes 0x12.
        MapComponents<uint16_t, uint8_t>(*this, result, [](uint16_t v) { return uint8_t(v >> 8); });
        return result;
    }
    case ProjectIO::UINT32:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT8, layout.channels);
        MapComponents<uint32_t, uint8_t>(*this, result, [](uint32_t v) { return uint8_t(v >> 24); });
        return result;
    }
    case ProjectIO::FLOAT:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT8, layout.channels);
        // Truncates, so 0.5 gives 127.5 and then 127, and only values that reach 1.0 give 255. A
        // negative input wraps: -1.0 gives -255, whose low byte is 1.
        MapComponents<float, uint8_t>(*this, result, [](float v) { return uint8_t(TruncToInt32(v * 255.0f)); });
        return result;
    }
    default: TSASSERT(false, "Data type not supported"); return Raster();
    }
}

Raster Raster::ConvertTo16Bit() const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    switch (layout.dataType)
    {
    case ProjectIO::UINT8:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT16, layout.channels);
        MapComponents<uint8_t, uint16_t>(*this, result, [](uint8_t v) { return uint16_t(v); });
        return result;
    }
    case ProjectIO::UINT16: return CopyWhole(*this);
    case ProjectIO::UINT32:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT16, layout.channels);
        // Takes the upper half: 0x0001FFFF becomes 1. ConvertToR16Bit divides instead and can
        // differ by one.
        MapComponents<uint32_t, uint16_t>(*this, result, [](uint32_t v) { return uint16_t(v >> 16); });
        return result;
    }
    case ProjectIO::FLOAT:
    {
        Raster result = EmptyResult(*this, ProjectIO::UINT16, layout.channels);
        // Same truncation and wrapping as in the 8-bit case, on a scale of 65535: 0.5 becomes
        // 32767.
        MapComponents<float, uint16_t>(*this, result, [](float v) { return uint16_t(TruncToInt32(v * 65535.0f)); });
        return result;
    }
    default: TSASSERT(false, "Data type not supported"); return Raster();
    }
}

Raster Raster::ConvertToFloat() const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    switch (layout.dataType)
    {
    case ProjectIO::UINT8:
    {
        Raster result = EmptyResult(*this, ProjectIO::FLOAT, layout.channels);
        MapComponents<uint8_t, float>(*this, result, [](uint8_t v) { return float(v) * (1.0f / 255.0f); });
        return result;
    }
    case ProjectIO::UINT16:
    {
        Raster result = EmptyResult(*this, ProjectIO::FLOAT, layout.channels);
        MapComponents<uint16_t, float>(*this, result, [](uint16_t v) { return float(v) * (1.0f / 65535.0f); });
        return result;
    }
    case ProjectIO::UINT32:
    {
        Raster result = EmptyResult(*this, ProjectIO::FLOAT, layout.channels);
        // A power of two, so the multiplication is exact and only float(v) rounds. 0x80000000
        // gives 0.5, while 0xFFFFFFFF rounds up to 4294967296 first and gives exactly 1.0.
        constexpr float k_twoToMinus32 = 1.0f / 4294967296.0f;
        MapComponents<uint32_t, float>(*this, result, [](uint32_t v) { return float(v) * k_twoToMinus32; });
        return result;
    }
    case ProjectIO::FLOAT: return CopyWhole(*this);
    default: TSASSERT(false, "Data type not supported"); return Raster();
    }
}

Raster Raster::ConvertToR16Bit(int channel) const
{
    TSASSERT(m_dataType != Raster::R16 && m_dataType != Raster::RHF, "This conversion is redundant.");
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    if (layout.dataType == ProjectIO::HALF_FLOAT)
    {
        TSASSERT(false, "Wrong data type for conversion.");
        return Raster();
    }
    const int channels = layout.channels;
    TSASSERT(channel >= 0 && channel < channels, "Wrong channel for conversion.");
    // Repeats the asserted condition as a real test, because the channel number goes straight into
    // the read offset in MapChannel.
    if (channel < 0 || channel >= channels)
        return Raster();

    Raster result = ConstructEmpty(Raster::R16, m_size);
    switch (layout.dataType)
    {
    case ProjectIO::UINT8:
        // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 0x80
        // becomes 0x8080 and 255 becomes 65535.
        MapChannel<uint8_t, uint16_t>(*this, result, channel, channels, [](uint8_t v) { return uint16_t(v * 257); });
        break;
    case ProjectIO::UINT16:
        // No value changes here; the work is picking one plane out of a multi-channel source such
        // as RGB16.
        MapChannel<uint16_t, uint16_t>(*this, result, channel, channels, [](uint16_t v) { return v; });
        break;
    case ProjectIO::UINT32:
        // 65537 is 0xFFFFFFFF / 65535, so the largest input maps exactly to 65535. The quotient is
        // truncated: 0x00010000 gives 0.
        MapChannel<uint32_t, uint16_t>(*this, result, channel, channels, [](uint32_t v) { return uint16_t(v / 65537u); });
        break;
    case ProjectIO::FLOAT:
        MapChannel<float, uint16_t>(*this, result, channel, channels,
                                    [](float v) { return uint16_t(TruncToInt32(v * 65535.0f)); });
        break;
    // Not reached: half floats have returned above, and an unknown type has channel count -1,
    // which fails the channel test.
    default: break;
    }
    return result;
}

Raster Raster::Inverse() const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    Raster result = ConstructEmpty(m_dataType, m_size);
    switch (layout.dataType)
    {
    // Flipping all bits equals maximum minus value, so 200 becomes 55; the wider integer types
    // work the same way.
    case ProjectIO::UINT8: MapComponents<uint8_t, uint8_t>(*this, result, [](uint8_t v) { return uint8_t(~v); }); break;
    case ProjectIO::UINT16: MapComponents<uint16_t, uint16_t>(*this, result, [](uint16_t v) { return uint16_t(~v); }); break;
    case ProjectIO::UINT32: MapComponents<uint32_t, uint32_t>(*this, result, [](uint32_t v) { return ~v; }); break;
    // Mirrors around 0.5 without clamping: 0.25 becomes 0.75, and 1.5 becomes -0.5.
    case ProjectIO::FLOAT: MapComponents<float, float>(*this, result, [](float v) { return 1.0f - v; }); break;
    default: TSASSERT(false, "Data type not supported"); return Raster();
    }
    return result;
}

// Scale and offset apply to the stored component values, not to values normalised to 0 .. 1, so an
// offset that suits 8-bit data is 257 times weaker relative to the range of 16-bit data. The
// result keeps the source's type and size.
Raster Raster::LinearTransform(float scale, float offset) const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    Raster result = ConstructEmpty(m_dataType, m_size);
    switch (layout.dataType)
    {
    case ProjectIO::UINT8:
        // With scale 2 and offset 10, 100 becomes 210, while 200 would be 410 and is held at 255.
        MapComponents<uint8_t, uint8_t>(*this, result,
                                        [=](uint8_t v) { return uint8_t(TruncClamped(float(v) * scale + offset, 255)); });
        break;
    case ProjectIO::UINT16:
        MapComponents<uint16_t, uint16_t>(
            *this, result, [=](uint16_t v) { return uint16_t(TruncClamped(float(v) * scale + offset, 65535)); });
        break;
    case ProjectIO::UINT32:
        // The value passes through a float with 24 significant bits, so large integers are rounded
        // even at scale 1 and offset 0: 16777217 becomes 16777216. Results beyond 32 bits wrap
        // here instead of saturating.
        MapComponents<uint32_t, uint32_t>(*this, result,
                                          [=](uint32_t v) { return TruncToUint32Wrapped(float(v) * scale + offset); });
        break;
    case ProjectIO::FLOAT:
        MapComponents<float, float>(*this, result, [=](float v) { return scale * v + offset; });
        break;
    default: TSASSERT(false, "Data type not supported"); return Raster();
    }
    return result;
}

// Copies component bytes without interpreting them, so the values and the component type stay as
// they are and no switch over types is needed. Use ConvertToR16Bit when the plane should also
// change type.
Raster Raster::ExtractChannel(int channel) const
{
    if (!Valid())
        return Raster();
    const Layout layout = LayoutOf(*this);
    const ProjectIO::Channels channels = layout.channels;
    TSASSERT(channel < (int)channels, "Wrong channel to extract");
    TSASSERT(channel >= 0, "Wrong channel to extract");
    if (channel < 0 || channel >= (int)channels)
        return Raster();

    Raster result = EmptyResult(*this, layout.dataType, ProjectIO::SingleChannel);
    const size_t component = RasterInternal::ComponentSize(layout.dataType);
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
        {
            // The start is shifted by the wanted channel once per row, then the loop steps whole
            // voxels: channel 1 of RGB16 begins at byte 2 and moves on by 6.
            const uint8_t* in = GetScanLinePtr(y, z) + size_t(channel) * component;
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < m_size.x; ++x)
                std::memcpy(out + x * component, in + x * bytesPerVoxel, component);
        }
    return result;
}

// The checks of the three Combine forms are spelt out in each, so that every report names its rasters.
Raster Raster::Combine(Raster a, Raster b)
{
    const Layout la = LayoutOf(a), lb = LayoutOf(b);
    const ProjectIO::DataType ad = la.dataType, bd = lb.dataType;
    TSASSERT(ad == bd, "Different datatypes!");
    TSASSERT(a.GetSize() == b.GetSize(), "Different size!");
    // Parts may have several channels themselves: RG8 with RG8 makes 4 and is accepted, RGB8 with
    // RG8 makes 5 and is refused.
    const int channels = la.channels + lb.channels;
    TSASSERT(channels < 5, "Too many channels. 4 is maximum!");
    // The asserted conditions are tested again here, and validity is added: JoinChannels reads
    // every row of every part without a check of its own. The argument order becomes the channel
    // order.
    if (ad != bd || a.GetSize() != b.GetSize() || channels >= 5 || !AllValid({&a, &b}))
        return Raster();
    return JoinChannels({&a, &b}, ad, channels);
}

Raster Raster::Combine(Raster a, Raster b, Raster c)
{
    const Layout la = LayoutOf(a), lb = LayoutOf(b), lc = LayoutOf(c);
    const ProjectIO::DataType ad = la.dataType, bd = lb.dataType, cd = lc.dataType;
    TSASSERT(ad == bd, "Different datatypes!");
    TSASSERT(ad == cd, "Different datatypes!");
    TSASSERT(a.GetSize() == b.GetSize(), "Different size!");
    TSASSERT(a.GetSize() == c.GetSize(), "Different size!");
    const int channels = la.channels + lb.channels + lc.channels;
    TSASSERT(channels < 5, "Too many channels. 4 is maximum!");
    // Comparing b and c against a is enough, since equality with the same raster makes them equal
    // to each other.
    if (ad != bd || ad != cd || a.GetSize() != b.GetSize() || a.GetSize() != c.GetSize() || channels >= 5 ||
        !AllValid({&a, &b, &c}))
        return Raster();
    return JoinChannels({&a, &b, &c}, ad, channels);
}

Raster Raster::Combine(const std::vector<Raster>& channels)
{
    switch (channels.size())
    {
    // This result shares its buffer with the input, unlike the joined ones, so a write to it also
    // changes channels[0].
    case 1: return channels[0];
    case 2: return Combine(channels[0], channels[1]);
    case 3: return Combine(channels[0], channels[1], channels[2]);
    case 4: return Combine(channels[0], channels[1], channels[2], channels[3]);
    default: return Raster();
    }
}

Raster Raster::Combine(Raster a, Raster b, Raster c, Raster d)
{
    const Layout la = LayoutOf(a), lb = LayoutOf(b), lc = LayoutOf(c), ld = LayoutOf(d);
    const ProjectIO::DataType ad = la.dataType, bd = lb.dataType, cd = lc.dataType, dd = ld.dataType;
    TSASSERT(ad == bd, "Different datatypes!");
    TSASSERT(ad == cd, "Different datatypes!");
    TSASSERT(ad == dd, "Different datatypes!");
    TSASSERT(a.GetSize() == b.GetSize(), "Different size!");
    TSASSERT(a.GetSize() == c.GetSize(), "Different size!");
    TSASSERT(a.GetSize() == d.GetSize(), "Different size!");
    // With four valid parts the limit leaves room only for single-channel ones.
    const int channels = la.channels + lb.channels + lc.channels + ld.channels;
    TSASSERT(channels < 5, "Too many channels. 4 is maximum!");
    if (ad != bd || ad != cd || ad != dd || a.GetSize() != b.GetSize() || a.GetSize() != c.GetSize() ||
        a.GetSize() != d.GetSize() || channels >= 5 || !AllValid({&a, &b, &c, &d}))
        return Raster();
    return JoinChannels({&a, &b, &c, &d}, ad, channels);
}

// Swaps in place, so every handle on the same buffer sees the change, and a second call restores
// the old order. 8-bit data has no byte order and is left alone.
void Raster::FixBigEndian()
{
    uint8_t* data = m_data.get();
    if (data == nullptr)
        return;
    switch (LayoutOf(*this).dataType)
    {
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT:
        // The bound keeps the loop from reading past the end when the byte count is odd. A stored
        // 0x3412 becomes 0x1234; zero padding stays zero.
        for (uint64_t i = 0; i + 2 <= m_dataSize; i += 2)
            Store<uint16_t>(data + i, __builtin_bswap16(Load<uint16_t>(data + i)));
        break;
    case ProjectIO::UINT32:
    case ProjectIO::FLOAT:
        for (uint64_t i = 0; i + 4 <= m_dataSize; i += 4)
            Store<uint32_t>(data + i, __builtin_bswap32(Load<uint32_t>(data + i)));
        break;
    default: break;
    }
}

// Subtracting the top bit's value modulo the width is the same as flipping the top bit.
void Raster::FixSigned()
{
    // Maps signed samples to unsigned ones in the same order: for 8 bits, -128 becomes 0, 0
    // becomes 128 and 127 becomes 255. Big-endian data must go through FixBigEndian first, since
    // before the swap the sign bit is not the top bit of the loaded value.
    uint8_t* data = m_data.get();
    if (data == nullptr)
        return;
    switch (LayoutOf(*this).dataType)
    {
    case ProjectIO::UINT8:
        for (uint64_t i = 0; i < m_dataSize; ++i)
            data[i] ^= 0x80u;
        break;
    case ProjectIO::UINT16:
        for (uint64_t i = 0; i + 2 <= m_dataSize; i += 2)
            Store<uint16_t>(data + i, Load<uint16_t>(data + i) ^ 0x8000u);
        break;
    case ProjectIO::UINT32:
        for (uint64_t i = 0; i + 4 <= m_dataSize; i += 4)
            Store<uint32_t>(data + i, Load<uint32_t>(data + i) ^ 0x80000000u);
        break;
    // Float types carry their own sign and are left unchanged.
    default: break;
    }
}
