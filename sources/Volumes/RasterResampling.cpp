// Resampling and placement of Raster: crop, clear, the octree down-sampling steps, nearest-neighbour resizing,
// axis exchange, row flipping and the three placements.
//
// Every member stays inside both buffers whatever it is given: boxes that leave a raster are reported and
// clipped (Crop, PlaceResized) or refused (Clear, Place); negative positions and sizes are reported and change
// nothing. Placements into a file-mapped raster drop the rows they have written from the resident set and
// pause while physical memory is nearly full (see RasterFileMapping.cpp).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "Volumes/RasterInternal.h"
#include "Framework/QVAssert.h"

namespace
{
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

bool NonNegative(const glm::ivec3& v)
{
    return glm::all(glm::greaterThanEqual(v, glm::ivec3(0)));
}

// Whether pos + size stays within extent on every axis, summed in 64 bits: a 32-bit sum wraps (a row of 10
// voxels at x = 2^31 - 6) and would pass the check.
bool EndsWithin(const glm::ivec3& size, const glm::ivec3& pos, const glm::ivec3& extent)
{
    for (int a = 0; a < 3; ++a)
    {
        if (int64_t(size[a]) + int64_t(pos[a]) > int64_t(extent[a]))
            return false;
    }
    return true;
}

// The source coordinate a nearest-neighbour resampling reads for result coordinate `coordinate`; the ratio
// and the product are single precision, as the stored results of earlier versions depend on it.
int SourceIndex(int sourceExtent, int resultExtent, int coordinate)
{
    const float ratio = static_cast<float>(sourceExtent) / static_cast<float>(resultExtent);
    const int index = static_cast<int>(ratio * (static_cast<float>(coordinate) + 0.5f));
    return std::clamp(index, 0, sourceExtent - 1);
}

// Voxel (x, y, z) of a raster whose rows lie at `stride`.
inline uint64_t VoxelOffset(const glm::ivec3& size, uint64_t stride, uint64_t bytesPerVoxel, int x, int y, int z)
{
    return stride * (uint64_t(z) * uint64_t(size.y) + uint64_t(y)) + bytesPerVoxel * uint64_t(x);
}

// Source rows of the 2 x 2 x 2 groups of one result row: index k = (child >> 1) holds (y bit, z bit) = (k & 1, k >> 1).
struct ChildRows
{
    const uint8_t* rows[4];
};

ChildRows ChildRowsOf(const Raster& source, int y, int z, const glm::ivec3& limit)
{
    const int by = y < limit.y ? 1 : 0;
    const int bz = z < limit.z ? 1 : 0;
    ChildRows result;
    for (int k = 0; k < 4; ++k)
        result.rows[k] = source.GetScanLinePtr(2 * y + (k & 1) * by, 2 * z + (k >> 1) * bz);
    return result;
}

// A child's value in its parent's sum: as stored, except that a float that is not finite (NaN, an infinity)
// counts as 0, as the volume shows it (empty): one such voxel would otherwise make every coarser voxel above it
// NaN, and a stack with scattered NaN a root block of nothing but NaN.
template <typename T, typename Sum>
inline Sum Child(const uint8_t* p)
{
    return Sum(Load<T>(p));
}

template <>
inline float Child<float, float>(const uint8_t* p)
{
    const float v = Load<float>(p);
    return std::isfinite(v) ? v : 0.0f;
}

// Mean of the eight children per channel; Sum is the accumulator type, children summed in child order.
// The channel count is a template argument and the voxels whose odd child lies beyond `limit` are done
// apart, so that the compiler can vectorise the rows.
template <typename T, typename Sum, int channels, typename Finish>
void DownSampleMeanOf(const Raster& source, Raster& result, const glm::ivec3& at, const glm::ivec3& size,
                      const glm::ivec3& limit, Finish finish)
{
    constexpr uint64_t bytesPerVoxel = channels * sizeof(T);
    const int interior = std::clamp(limit.x, 0, size.x);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const ChildRows children = ChildRowsOf(source, y, z, limit);
            const uint8_t* const r0 = children.rows[0];
            const uint8_t* const r1 = children.rows[1];
            const uint8_t* const r2 = children.rows[2];
            const uint8_t* const r3 = children.rows[3];
            uint8_t* const out = result.GetScanLinePtr(at.y + y, at.z + z) + uint64_t(at.x) * bytesPerVoxel;
            // Children in child order: for each of the four rows the even voxel, then the odd one.
            auto mean = [&](int x, uint64_t even, uint64_t odd) {
                for (int c = 0; c < channels; ++c)
                {
                    const uint64_t e = even + c * sizeof(T);
                    const uint64_t o = odd + c * sizeof(T);
                    Sum sum = 0;
                    sum += Child<T, Sum>(r0 + e);
                    sum += Child<T, Sum>(r0 + o);
                    sum += Child<T, Sum>(r1 + e);
                    sum += Child<T, Sum>(r1 + o);
                    sum += Child<T, Sum>(r2 + e);
                    sum += Child<T, Sum>(r2 + o);
                    sum += Child<T, Sum>(r3 + e);
                    sum += Child<T, Sum>(r3 + o);
                    Store<T>(out + x * bytesPerVoxel + c * sizeof(T), finish(sum));
                }
            };
            for (int x = 0; x < interior; ++x)
                mean(x, 2 * uint64_t(x) * bytesPerVoxel, (2 * uint64_t(x) + 1) * bytesPerVoxel);
            for (int x = interior; x < size.x; ++x)
                mean(x, 2 * uint64_t(x) * bytesPerVoxel, 2 * uint64_t(x) * bytesPerVoxel);
        }
}

template <typename T, typename Sum, typename Finish>
void DownSampleMean(const Raster& source, Raster& result, const glm::ivec3& at, const glm::ivec3& size,
                    const glm::ivec3& limit, int channels, Finish finish)
{
    switch (channels)
    {
    case 1: DownSampleMeanOf<T, Sum, 1>(source, result, at, size, limit, finish); break;
    case 2: DownSampleMeanOf<T, Sum, 2>(source, result, at, size, limit, finish); break;
    case 3: DownSampleMeanOf<T, Sum, 3>(source, result, at, size, limit, finish); break;
    case 4: DownSampleMeanOf<T, Sum, 4>(source, result, at, size, limit, finish); break;
    }
}

// An IEEE half-precision sample as stored (2 bytes), averaged in float.
struct Half
{
    uint16_t bits;

    operator float() const
    {
        const uint32_t sign = uint32_t(bits >> 15) << 31;
        const int exponent = (bits >> 10) & 0x1f;
        const uint32_t mantissa = bits & 0x3ff;
        float magnitude;
        if (exponent == 0)
            magnitude = std::ldexp(float(mantissa), -24);
        else if (exponent == 31)
            magnitude = mantissa ? NAN : INFINITY;
        else
            magnitude = std::ldexp(float(mantissa | 0x400), exponent - 25);
        return sign ? -magnitude : magnitude;
    }

    // Rounded to the nearest half, ties to even; beyond the largest half gives infinity.
    static Half From(float value)
    {
        uint32_t f;
        std::memcpy(&f, &value, 4);
        const uint16_t sign = uint16_t((f >> 16) & 0x8000);
        const uint32_t magnitude = f & 0x7fffffff;
        if (magnitude > 0x7f800000)
            return {uint16_t(sign | 0x7e00)};
        if (magnitude >= 0x477ff000)  // rounds to 65536 or more
            return {uint16_t(sign | 0x7c00)};
        if (magnitude < 0x38800000)  // below the smallest normal half: a subnormal or zero
        {
            const float scaled = std::fabs(value) * 16777216.0f;  // in units of 2^-24
            return {uint16_t(sign | uint16_t(std::nearbyint(scaled)))};
        }
        const uint32_t rounded = magnitude + 0xfff + ((magnitude >> 13) & 1);
        return {uint16_t(sign | uint16_t((rounded - 0x38000000) >> 13))};
    }
};
static_assert(sizeof(Half) == 2);

template <>
inline float Child<Half, float>(const uint8_t* p)
{
    const float v = Load<Half>(p);
    return std::isfinite(v) ? v : 0.0f;
}

// round(sum / 8) with halves away from zero, for the non-negative integer sums of eight children: exact,
// and unlike std::round it leaves the loop vectorisable.
template <typename T, typename Sum>
inline T MeanOfEight(Sum sum)
{
    return static_cast<T>((sum + 4) >> 3);
}

// Most frequent 16-bit label (first component) of the eight children; ties go to the label that reached the
// highest count first.
void DownSampleLabels(const Raster& source, Raster& result, const glm::ivec3& at, const glm::ivec3& size,
                      const glm::ivec3& limit)
{
    const uint64_t bytesPerVoxel = source.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const ChildRows children = ChildRowsOf(source, y, z, limit);
            uint8_t* out = result.GetScanLinePtr(at.y + y, at.z + z) + uint64_t(at.x) * bytesPerVoxel;
            for (int x = 0; x < size.x; ++x)
            {
                const uint64_t even = uint64_t(2 * x) * bytesPerVoxel;
                const uint64_t odd = x < limit.x ? even + bytesPerVoxel : even;
                uint16_t labels[8];
                for (int j = 0; j < 8; ++j)
                    labels[j] = Load<uint16_t>(children.rows[j >> 1] + ((j & 1) ? odd : even));
                uint16_t answer = 0;
                int answerCount = 0;
                for (int j = 0; j < 8; ++j)
                {
                    // Occurrences of labels[j] among children 0 .. j: its count at the moment it is scanned.
                    int count = 0;
                    for (int k = 0; k <= j; ++k)
                        count += labels[k] == labels[j] ? 1 : 0;
                    if (count > answerCount)
                    {
                        answer = labels[j];
                        answerCount = count;
                    }
                }
                Store<uint16_t>(out + x * bytesPerVoxel, answer);
            }
        }
}
}

Raster Raster::Crop(glm::ivec3 pos, glm::ivec3 size) const
{
    TSASSERT_TEXT("glm::all(glm::lessThanEqual(size + pos, GetSize()))", EndsWithin(size, pos, GetSize()),
                  "Can not crop, out of bounds!");
    TSASSERT(NonNegative(pos) && NonNegative(size), "Can not crop, out of bounds!");
    if (!NonNegative(pos) || !NonNegative(size) || !Valid())
        return Raster();

    // The result keeps the requested size, zero outside this raster; only a size that cannot be held fails.
    // Every byte of a box inside this raster is copied, so such a result needs no zero fill first.
    const bool inside = glm::all(glm::lessThanEqual(glm::i64vec3(pos) + glm::i64vec3(size), glm::i64vec3(m_size)));
    Raster result;
    try
    {
        result = inside ? ConstructUnset(m_dataType, size) : ConstructEmpty(m_dataType, size);
    }
    catch (const std::bad_alloc&)
    {
        Print(2, "Can not crop: a raster of %d x %d x %d voxels cannot be allocated", size.x, size.y, size.z);
        return Raster();
    }
    if (pos == glm::ivec3(0) && size == m_size)
    {
        std::memcpy(result.m_data.get(), m_data.get(), result.m_dataSize);
    }
    else
    {
        // Only the part of the box inside this raster is copied; the rest of the result stays zero.
        const glm::ivec3 inside = glm::min(size, glm::max(m_size - pos, glm::ivec3(0)));
        const uint64_t rowBytes = GetBytesPerVoxel() * uint64_t(inside.x);
        if (rowBytes > 0)
            for (int z = 0; z < inside.z; ++z)
                for (int y = 0; y < inside.y; ++y)
                    std::memcpy(result.GetScanLinePtr(y, z), GetScanLinePtr(pos.y + y, pos.z + z) + GetBytesPerVoxel() * pos.x,
                                rowBytes);
    }
    if (m_fileMapped)
        RasterInternal::DropPages(*this, m_data.get(), m_dataSize);
    return result;
}

void Raster::Clear(glm::ivec3 pos, glm::ivec3 size)
{
    TSASSERT_TEXT("glm::all(glm::lessThanEqual(size + pos, GetSize()))", EndsWithin(size, pos, GetSize()),
                  "Can not clear region, out of bounds!");
    TSASSERT(NonNegative(pos) && NonNegative(size), "Can not clear region, out of bounds!");
    if (!EndsWithin(size, pos, GetSize()) || !NonNegative(pos) || !NonNegative(size) || !Valid())
        return;
    const uint64_t rowBytes = GetBytesPerVoxel() * uint64_t(size.x);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memset(GetScanLinePtr(pos.y + y, pos.z + z) + GetBytesPerVoxel() * pos.x, 0, rowBytes);
}

namespace
{
// The half-resolution voxels of `source` into the box (at, size) of `target`, which has the source's type.
// False for a type that cannot be reduced (reported); nothing is written then.
bool ReduceInto(const Raster& source, Raster& target, const glm::ivec3& at, const glm::ivec3& size,
                const glm::ivec3& edge, bool mode)
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(source.GetDataType(), dataType, channels);
    const glm::ivec3 limit = size - edge;
    if (mode)
    {
        DownSampleLabels(source, target, at, size, limit);
        return true;
    }
    switch (dataType)
    {
    case ProjectIO::UINT8:
        DownSampleMean<uint8_t, uint32_t>(source, target, at, size, limit, channels,
                                          [](uint32_t sum) { return MeanOfEight<uint8_t>(sum); });
        return true;
    case ProjectIO::UINT16:
        DownSampleMean<uint16_t, uint32_t>(source, target, at, size, limit, channels,
                                           [](uint32_t sum) { return MeanOfEight<uint16_t>(sum); });
        return true;
    case ProjectIO::UINT32:
        DownSampleMean<uint32_t, uint64_t>(source, target, at, size, limit, channels,
                                           [](uint64_t sum) { return MeanOfEight<uint32_t>(sum); });
        return true;
    case ProjectIO::HALF_FLOAT:
        DownSampleMean<Half, float>(source, target, at, size, limit, channels,
                                    [](float sum) { return Half::From(sum * 0.125f); });
        return true;
    case ProjectIO::FLOAT:
        DownSampleMean<float, float>(source, target, at, size, limit, channels,
                                     [](float sum) { return sum * 0.125f; });
        return true;
    default: TSASSERT(false, "Data type not supported"); return false;
    }
}

bool LabelsAllowed(const Raster& source, bool mode)
{
    if (!mode)
        return true;
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(source.GetDataType(), dataType, channels);
    TSASSERT(dataType == ProjectIO::UINT16, "Label down-sampling needs 16-bit labels");
    return dataType == ProjectIO::UINT16;
}

bool Reducible(Raster::DataType type)
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
    return dataType == ProjectIO::UINT8 || dataType == ProjectIO::UINT16 || dataType == ProjectIO::UINT32 ||
           dataType == ProjectIO::HALF_FLOAT || dataType == ProjectIO::FLOAT;
}
}  // namespace

Raster Raster::DownSample2X(const glm::ivec3& edge, bool mode) const
{
    if (!Valid() || !LabelsAllowed(*this, mode))
        return Raster();
    // A type that cannot be reduced is reported and gives zeros.
    Raster result = Reducible(m_dataType) ? ConstructUnset(m_dataType, m_size / 2) : ConstructEmpty(m_dataType, m_size / 2);
    ReduceInto(*this, result, glm::ivec3(0), result.GetSize(), edge, mode);
    return result;
}

bool Raster::DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge, bool mode) const
{
    const glm::ivec3 size = m_size / 2;
    if (!Valid() || !target.Valid() || target.m_dataType != m_dataType || !NonNegative(pos) ||
        !glm::all(glm::lessThanEqual(glm::i64vec3(pos) + glm::i64vec3(size), glm::i64vec3(target.GetSize()))) ||
        !LabelsAllowed(*this, mode))
        return false;
    return ReduceInto(*this, target, pos, size, edge, mode);
}

Raster Raster::DownSample(int treeK) const
{
    TSASSERT(treeK == 4 || treeK == 8, "Tree branching factor must be 4 or 8");
    if ((treeK != 4 && treeK != 8) || !Valid())
        return Raster();
    const glm::ivec3 size(m_size.x / 2, m_size.y / 2, m_size.z / (treeK / 4));
    Raster result = ConstructEmpty(m_dataType, size);
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* in = GetScanLinePtr(2 * y, int(uint32_t(z) * uint32_t(treeK) / 4u));
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(out + x * bytesPerVoxel, in + 2 * x * bytesPerVoxel, bytesPerVoxel);
        }
    return result;
}

Raster Raster::Resize(const glm::ivec3& size, bool aligned)
{
    TSASSERT(NonNegative(size), "Can not resize to a negative size!");
    if (!NonNegative(size))
        return Raster();
    Raster result = ConstructEmpty(m_dataType, size);
    if (size.z <= 0 || !Valid() || glm::any(glm::equal(m_size, glm::ivec3(0))))
        return result;

    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    const uint64_t inStride = aligned ? GetScanLineSizeAligned() : GetScanLineSize();
    const uint64_t outStride = aligned ? result.GetScanLineSizeAligned() : result.GetScanLineSize();
    std::vector<uint64_t> columns(size.x);
    for (int x = 0; x < size.x; ++x)
        columns[x] = uint64_t(SourceIndex(m_size.x, size.x, x)) * bytesPerVoxel;
    for (int z = 0; z < size.z; ++z)
    {
        const int sz = SourceIndex(m_size.z, size.z, z);
        for (int y = 0; y < size.y; ++y)
        {
            const int sy = SourceIndex(m_size.y, size.y, y);
            const uint8_t* in = m_data.get() + VoxelOffset(m_size, inStride, bytesPerVoxel, 0, sy, sz);
            uint8_t* out = result.m_data.get() + VoxelOffset(size, outStride, bytesPerVoxel, 0, y, z);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(out + x * bytesPerVoxel, in + columns[x], bytesPerVoxel);
        }
    }
    return result;
}

Raster Raster::Transpose(const glm::ivec3& order) const
{
    const bool inRange = NonNegative(order) && glm::all(glm::lessThanEqual(order, glm::ivec3(2)));
    const bool permutation = inRange && order.x != order.y && order.y != order.z && order.x != order.z;
    TSASSERT(permutation, "Transpose order must name each axis 0, 1 and 2 once");
    if (!permutation || !Valid())
        return Raster();

    const glm::ivec3 size(m_size[order.x], m_size[order.y], m_size[order.z]);
    Raster result = ConstructEmpty(m_dataType, size);
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    const uint64_t stride = GetScanLineSizeAligned();
    // Result voxel r reads source voxel s with s[order[a]] = r[a]; for a cyclic order this is the rotation of
    // the axes that carries the result's extents.
    glm::ivec3 s(0);
    for (int z = 0; z < size.z; ++z)
    {
        s[order.z] = z;
        for (int y = 0; y < size.y; ++y)
        {
            s[order.y] = y;
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                s[order.x] = x;
                std::memcpy(out + x * bytesPerVoxel,
                            m_data.get() + VoxelOffset(m_size, stride, bytesPerVoxel, s.x, s.y, s.z), bytesPerVoxel);
            }
        }
    }
    return result;
}

Raster Raster::MirrorY()
{
    if (!Valid())
        return Raster();
    Raster result = ConstructEmpty(*this);
    const uint64_t stride = GetScanLineSizeAligned();
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            std::memcpy(result.GetScanLinePtr(m_size.y - 1 - y, z), GetScanLinePtr(y, z), stride);
    return result;
}

void Raster::Place(Raster r, glm::ivec3 pos)
{
    TSASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    TSASSERT_TEXT("glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize()))",
                  EndsWithin(r.GetSize(), pos, GetSize()), "Can not place, out of bounds!");
    TSASSERT(NonNegative(pos), "Can not place, out of bounds!");
    if (r.m_dataSize == 0 || !NonNegative(pos) || !m_data || !r.m_data)
        return;
    // Voxels of another size cannot be placed without writing past rows; equal sizes are a reinterpretation.
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    if (r.GetBytesPerVoxel() != bytesPerVoxel || bytesPerVoxel == 0)
        return;
    const uint64_t inStride = RasterInternal::DetectedStride(r);
    const uint64_t outStride = RasterInternal::DetectedStride(*this);
    if (!RasterInternal::CoversRows(r, inStride) || !RasterInternal::CoversRows(*this, outStride))
        return;

    // One step only when both buffers lay their rows out alike; otherwise rows would shift.
    if (pos == glm::ivec3(0) && r.GetSize() == GetSize() && inStride == outStride)
    {
        std::memcpy(m_data.get(), r.m_data.get(), std::min(r.m_dataSize, m_dataSize));
        return;
    }
    if (!EndsWithin(r.GetSize(), pos, GetSize()))
        return;

    const uint64_t rowBytes = bytesPerVoxel * uint64_t(r.m_size.x);
    if (rowBytes == 0)
        return;
    for (int z = 0; z < r.m_size.z; ++z)
        for (int y = 0; y < r.m_size.y; ++y)
        {
            uint8_t* out = m_data.get() + VoxelOffset(m_size, outStride, bytesPerVoxel, pos.x, pos.y + y, pos.z + z);
            std::memcpy(out, r.m_data.get() + VoxelOffset(r.m_size, inStride, bytesPerVoxel, 0, y, z), rowBytes);
            if (m_fileMapped)
            {
                RasterInternal::DropPages(*this, out, rowBytes);
                RasterInternal::ThrottleUnderMemoryPressure();
            }
        }
}

void Raster::PlaceResized(Raster r, glm::ivec3 pos, glm::ivec3 size)
{
    TSASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    TSASSERT_TEXT("glm::all(glm::lessThanEqual(size + pos, GetSize()))", EndsWithin(size, pos, GetSize()),
                  "Can not place, out of bounds!");
    TSASSERT(NonNegative(pos) && NonNegative(size), "Can not place, out of bounds!");
    if (!NonNegative(pos) || !NonNegative(size) || !Valid() || !r.Valid())
        return;
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    if (r.GetBytesPerVoxel() != bytesPerVoxel)
        return;

    if (pos == glm::ivec3(0) && r.GetSize() == size && size == GetSize())
    {
        std::memcpy(m_data.get(), r.m_data.get(), std::min(r.m_dataSize, m_dataSize));
        return;
    }
    if (glm::any(glm::equal(r.m_size, glm::ivec3(0))))
        return;

    // The box is clipped at this raster's far edges; the sampling still spans the whole requested size.
    const glm::ivec3 inside = glm::min(size, glm::max(m_size - pos, glm::ivec3(0)));
    std::vector<uint64_t> columns(inside.x);
    for (int x = 0; x < inside.x; ++x)
        columns[x] = uint64_t(SourceIndex(r.m_size.x, size.x, x)) * bytesPerVoxel;
    for (int z = 0; z < inside.z; ++z)
    {
        const int sz = SourceIndex(r.m_size.z, size.z, z);
        for (int y = 0; y < inside.y; ++y)
        {
            const uint8_t* in = r.GetScanLinePtr(SourceIndex(r.m_size.y, size.y, y), sz);
            uint8_t* out = GetScanLinePtr(pos.y + y, pos.z + z) + bytesPerVoxel * pos.x;
            for (int x = 0; x < inside.x; ++x)
                std::memcpy(out + x * bytesPerVoxel, in + columns[x], bytesPerVoxel);
        }
    }
    if (m_fileMapped)
        RasterInternal::DropPages(*this, m_data.get(), m_dataSize);
}

void Raster::PlaceUpSampled(Raster r, glm::ivec3 factor, glm::ivec3 pos)
{
    if (factor == glm::ivec3(1))
    {
        Place(r, pos);
        return;
    }
    TSASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    TSASSERT(glm::all(glm::greaterThan(factor, glm::ivec3(0))), "Up-sampling factors must be positive");
    TSASSERT(NonNegative(pos), "Can not place, out of bounds!");
    if (r.m_dataSize == 0 || !glm::all(glm::greaterThan(factor, glm::ivec3(0))) || !NonNegative(pos) || !m_data ||
        !r.m_data)
        return;
    const uint64_t bytesPerVoxel = GetBytesPerVoxel();
    if (r.GetBytesPerVoxel() != bytesPerVoxel || bytesPerVoxel == 0)
        return;
    const uint64_t inStride = RasterInternal::DetectedStride(r);
    const uint64_t outStride = RasterInternal::DetectedStride(*this);
    if (!RasterInternal::CoversRows(r, inStride) || !RasterInternal::CoversRows(*this, outStride))
        return;

    glm::ivec3 covered;
    for (int a = 0; a < 3; ++a)
        covered[a] = int(std::min<int64_t>(int64_t(m_size[a]) - pos[a], int64_t(r.m_size[a]) * factor[a]));
    if (glm::any(glm::lessThanEqual(covered, glm::ivec3(0))))
        return;

    for (int z = 0; z < covered.z; ++z)
        for (int y = 0; y < covered.y; ++y)
        {
            const uint8_t* in = r.m_data.get() + VoxelOffset(r.m_size, inStride, bytesPerVoxel, 0, y / factor.y, z / factor.z);
            uint8_t* out = m_data.get() + VoxelOffset(m_size, outStride, bytesPerVoxel, pos.x, pos.y + y, pos.z + z);
            for (int x = 0; x < covered.x; ++x)
                std::memcpy(out + x * bytesPerVoxel, in + (x / factor.x) * bytesPerVoxel, bytesPerVoxel);
            // The voxels of a row are contiguous, so one drop and one pressure check per row cover them all.
            if (m_fileMapped)
            {
                RasterInternal::DropPages(*this, out, covered.x * bytesPerVoxel);
                RasterInternal::ThrottleUnderMemoryPressure();
            }
        }
}
