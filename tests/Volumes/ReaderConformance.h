#pragma once

// The conformance suite that every IReader passes: one call checks a reader's layout queries, compares the
// blocks it reads with a reference volume, and feeds it requests it must not answer with voxels it does not
// have. A reader test builds the reader, describes what it should deliver in a ReaderConformance::Expected
// and calls ReaderConformance::Check(reader, expected).
//
// The reference volume is a function (frame, voxel, channel) -> component value, so a test may compute it
// from anything: a formula, the Rasters it wrote into a file, or (for a filter) the Raster operation applied
// to the source's own blocks (see RasterVolume).
//
// Requests that every reader refuses with an empty Raster: a negative block size, a negative frame, a
// negative resolution level. Blocks reaching outside the volume and frames past the last one are refused
// too, unless the reader is documented to answer them (OutsideReads::Answered), in which case the block
// comes back at the requested size and the reference is asked for every voxel of it, outside ones included.
//
// A multi-resolution reader also lists its coarser levels in Expected::levels (level 1 first), each with its
// size and reference; the same inside and outside checks then run at each level through the four-argument
// ReadBlock, and a level past the last is refused. Readers that list no levels are read at level 0 only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/IReader.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"

namespace ReaderConformance
{
using ReferenceVolume = std::function<double(int frame, glm::ivec3 voxel, int channel)>;

enum class OutsideReads
{
    Refused,
    Answered,
};

// One resolution level past the full one: its size in voxels and its voxels.
struct Level
{
    glm::ivec3 size{0};
    ReferenceVolume reference;
};

struct Expected
{
    glm::ivec3 size{0};
    int frames = 1;
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    ProjectIO::Channels channels = ProjectIO::SingleChannel;
    ReferenceVolume reference;
    OutsideReads outside = OutsideReads::Refused;
    // Levels 1, 2, ... in order; empty for single-resolution readers.
    std::vector<Level> levels{};
};

// [SECTION] Component access

inline float HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half >> 15) << 31;
    const int exponent = (half >> 10) & 0x1f;
    const uint32_t mantissa = half & 0x3ff;
    float magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? NAN : INFINITY;
    else
        magnitude = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -magnitude : magnitude;
}

inline size_t ComponentBytes(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT: return 2;
    default: return 4;
    }
}

// Component `channel` of voxel `voxel`; the caller keeps the indices inside the raster.
inline double ComponentAt(const Raster& raster, glm::ivec3 voxel, int channel)
{
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(raster.GetDataType(), type, channels);
    const size_t bytes = ComponentBytes(type);
    const uint8_t* p = raster.GetScanLinePtr(voxel.y, voxel.z) + raster.GetBytesPerVoxel() * voxel.x + bytes * channel;
    switch (type)
    {
    case ProjectIO::UINT8: return *p;
    case ProjectIO::UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case ProjectIO::UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case ProjectIO::HALF_FLOAT: { uint16_t v; std::memcpy(&v, p, 2); return HalfToFloat(v); }
    case ProjectIO::FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
    }
    return 0.0;
}

// A reference volume held as one Raster per frame (each the whole volume); voxels outside it and frames
// past the last have the value `outside`.
inline ReferenceVolume RasterVolume(std::vector<Raster> frames, double outside = 0.0)
{
    return [frames = std::move(frames), outside](int frame, glm::ivec3 voxel, int channel) {
        if (frame < 0 || frame >= int(frames.size()))
            return outside;
        const Raster& raster = frames[size_t(frame)];
        if (glm::any(glm::lessThan(voxel, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(voxel, raster.GetSize())))
            return outside;
        return ComponentAt(raster, voxel, channel);
    };
}

// [SECTION] Checks

struct Box
{
    glm::ivec3 start;
    glm::ivec3 size;
};

inline std::string Describe(const Box& box, int frame)
{
    char text[160];
    std::snprintf(text, sizeof(text), "block start (%d, %d, %d) size (%d, %d, %d) frame %d", box.start.x,
                  box.start.y, box.start.z, box.size.x, box.size.y, box.size.z, frame);
    return text;
}

// Compares a block with the reference and reports only the first differing component, so that one fault
// does not bury the log.
inline void ExpectBlock(const Raster& block, const Box& box, int frame, const Expected& expected)
{
    SCOPED_TRACE(Describe(box, frame));
    ASSERT_TRUE(block.Valid());
    ASSERT_EQ(block.GetSize(), box.size);
    ASSERT_EQ(block.GetDataType(), ProjectIO::DataTypeAndChannelToRasterType(expected.dataType, expected.channels));
    for (int z = 0; z < box.size.z; ++z)
        for (int y = 0; y < box.size.y; ++y)
            for (int x = 0; x < box.size.x; ++x)
                for (int c = 0; c < int(expected.channels); ++c)
                {
                    const glm::ivec3 voxel(x, y, z);
                    const double got = ComponentAt(block, voxel, c);
                    const double want = expected.reference(frame, box.start + voxel, c);
                    if (!(got == want || (std::isnan(got) && std::isnan(want))))
                    {
                        ADD_FAILURE() << "voxel (" << x << ", " << y << ", " << z << ") channel " << c << ": read "
                                      << got << ", reference " << want;
                        return;
                    }
                }
}

inline void CheckLayout(IReader& reader, const Expected& expected)
{
    EXPECT_EQ(reader.GetSize(), expected.size);
    EXPECT_EQ(reader.GetFrameCount(), expected.frames);
    EXPECT_EQ(reader.GetDataType(), expected.dataType);
    EXPECT_EQ(reader.GetChannelsCount(), expected.channels);
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(expected.dataType, expected.channels);
    EXPECT_EQ(reader.GetBytesPerVoxel(), Raster::GetBytesPerVoxel(rasterType));
    for (const glm::ivec3 size : {glm::ivec3(1), glm::ivec3(3, 2, 1), glm::ivec3(5, 4, 3), glm::ivec3(32)})
        EXPECT_GE(reader.GetDataSizeForBlock(size), Raster::ConstructEmpty(rasterType, size).GetDataSize());
    EXPECT_EQ(reader.GetChannelNames().size(), size_t(expected.channels));
    if (expected.levels.empty())
        EXPECT_GE(reader.GetResolutionLayersCount(), 1);
    else
        EXPECT_EQ(reader.GetResolutionLayersCount(), int(expected.levels.size()) + 1);
}

// Boxes inside the volume: whole planes for readers that only serve planes, otherwise also inner boxes
// and boxes at the far corner.
inline std::vector<Box> InsideBoxes(const glm::ivec3& size, bool arbitrary)
{
    std::vector<Box> boxes{{glm::ivec3(0), size}, {glm::ivec3(0, 0, size.z - 1), glm::ivec3(size.x, size.y, 1)}};
    if (arbitrary)
    {
        const glm::ivec3 half = glm::max(size / 2, glm::ivec3(1));
        boxes.push_back({size / 4, half});
        boxes.push_back({size - half, half});
        boxes.push_back({size - 1, glm::ivec3(1)});
        boxes.push_back({glm::ivec3(0), glm::ivec3(1)});
    }
    return boxes;
}

inline void CheckBlocks(IReader& reader, const Expected& expected)
{
    const bool arbitrary = reader.HasSupportOfArbitraryReads();
    for (const int frame : {0, expected.frames - 1})
        for (const Box& box : InsideBoxes(expected.size, arbitrary))
        {
            ExpectBlock(reader.ReadBlock(box.start, box.size, frame), box, frame, expected);
            ExpectBlock(reader.ReadBlock(box.start, box.size, frame, 0), box, frame, expected);
        }
}

// Level l of a multi-resolution reader, seen as a volume of its own: the expectation of level 0 with the
// level's size and reference.
inline Expected AtLevel(const Expected& expected, size_t level)
{
    Expected atLevel = expected;
    atLevel.levels.clear();
    atLevel.size = expected.levels[level - 1].size;
    atLevel.reference = expected.levels[level - 1].reference;
    return atLevel;
}

inline void ExpectRefused(const Raster& block, const Box& box, int frame, const char* what)
{
    EXPECT_FALSE(block.Valid()) << what << ": " << Describe(box, frame);
}

// Level 0 is read through the three-argument form, which every reader has.
inline Raster ReadAt(IReader& reader, const Box& box, int frame, int level)
{
    return level == 0 ? reader.ReadBlock(box.start, box.size, frame) : reader.ReadBlock(box.start, box.size, frame, level);
}

inline void CheckBadRequests(IReader& reader, const Expected& expected, int level = 0)
{
    const glm::ivec3 size = expected.size;
    const int last = expected.frames - 1;
    const Box inside{glm::ivec3(0), glm::ivec3(1)};

    for (const glm::ivec3 bad : {glm::ivec3(-1, 1, 1), glm::ivec3(1, -1, 1), glm::ivec3(1, 1, -4)})
    {
        const Box box{glm::ivec3(0), bad};
        ExpectRefused(reader.ReadBlock(box.start, box.size, 0), box, 0, "negative size");
    }
    ExpectRefused(reader.ReadBlock(inside.start, inside.size, -1), inside, -1, "negative frame");
    ExpectRefused(reader.ReadBlock(inside.start, inside.size, 0, -1), inside, 0, "negative level");

    std::vector<Box> outside{
        {glm::ivec3(0, 0, size.z), glm::ivec3(size.x, size.y, 1)},
        {glm::ivec3(0, 0, size.z - 1), glm::ivec3(size.x, size.y, 2)},
        {glm::ivec3(0, 0, -1), glm::ivec3(size.x, size.y, 2)},
    };
    if (reader.HasSupportOfArbitraryReads())
    {
        outside.push_back({glm::ivec3(-1, 0, 0), glm::ivec3(2, 1, 1)});
        outside.push_back({glm::ivec3(size.x - 1, size.y - 1, 0), glm::ivec3(2, 2, 1)});
        outside.push_back({size, glm::ivec3(1)});
    }
    for (const Box& box : outside)
    {
        const Raster block = ReadAt(reader, box, 0, level);
        if (expected.outside == OutsideReads::Refused)
            ExpectRefused(block, box, 0, "block outside the volume");
        else
            ExpectBlock(block, box, 0, expected);
    }
    const Raster pastLast = ReadAt(reader, inside, last + 1, level);
    if (expected.outside == OutsideReads::Refused)
        ExpectRefused(pastLast, inside, last + 1, "frame past the last");
    else
        ExpectBlock(pastLast, inside, last + 1, expected);
}

// Every listed level: inside blocks against its reference, outside blocks by the reader's outside policy,
// and the first level past the last refused.
inline void CheckLevels(IReader& reader, const Expected& expected)
{
    if (expected.levels.empty())
        return;
    const bool arbitrary = reader.HasSupportOfArbitraryReads();
    for (size_t level = 1; level <= expected.levels.size(); ++level)
    {
        SCOPED_TRACE("level " + std::to_string(level));
        const Expected atLevel = AtLevel(expected, level);
        if (glm::any(glm::lessThanEqual(atLevel.size, glm::ivec3(0))))
        {
            ADD_FAILURE() << "level without voxels";
            continue;
        }
        for (const int frame : {0, expected.frames - 1})
            for (const Box& box : InsideBoxes(atLevel.size, arbitrary))
                ExpectBlock(reader.ReadBlock(box.start, box.size, frame, int(level)), box, frame, atLevel);
        CheckBadRequests(reader, atLevel, int(level));
    }
    const int pastLevels = int(expected.levels.size()) + 1;
    const Box inside{glm::ivec3(0), glm::ivec3(1)};
    ExpectRefused(reader.ReadBlock(inside.start, inside.size, 0, pastLevels), inside, 0, "level past the last");
}

// Rows of whole planes read into a larger raster at an offset (the conversion's slabs): the rows land where
// asked with the reference's values, every other voxel of the target keeps what it held, and requests past
// the plane or the target are refused. Readers that deliver planes only are read through this too.
inline void CheckPlaneRows(IReader& reader, const Expected& expected)
{
    const glm::ivec3 size = expected.size;
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(expected.dataType, expected.channels);
    struct RowsCase
    {
        int z, firstRow, rows;
        glm::ivec3 at;
    };
    const std::vector<RowsCase> cases{
        {0, 0, size.y, glm::ivec3(0)},
        {size.z - 1, 0, size.y, glm::ivec3(3, 1, 1)},
        {size.z / 2, std::min(1, size.y - 1), std::max(0, size.y - 2), glm::ivec3(1, 0, 2)},
        {size.z - 1, size.y - 1, 1, glm::ivec3(2, 3, 0)},
    };
    for (const RowsCase& c : cases)
    {
        SCOPED_TRACE("plane " + std::to_string(c.z) + " rows " + std::to_string(c.firstRow) + " + " +
                     std::to_string(c.rows));
        Raster target = Raster::ConstructUnset(type, glm::ivec3(size.x + 4, size.y + 4, 3));
        std::memset(target.m_data.get(), 0xA7, size_t(target.GetDataSize()));
        Raster before = Raster::ConstructUnset(type, target.GetSize());
        std::memset(before.m_data.get(), 0xA7, size_t(before.GetDataSize()));
        ASSERT_TRUE(reader.ReadPlaneRows(c.z, 0, c.firstRow, c.rows, target, c.at));
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < size.y + 4; ++y)
                for (int x = 0; x < size.x + 4; ++x)
                    for (int channel = 0; channel < int(expected.channels); ++channel)
                    {
                        const glm::ivec3 voxel(x, y, z);
                        const bool written = z == c.at.z && y >= c.at.y && y < c.at.y + c.rows && x >= c.at.x &&
                                             x < c.at.x + size.x;
                        const double got = ComponentAt(target, voxel, channel);
                        const double want =
                            written ? expected.reference(0, glm::ivec3(x - c.at.x, y - c.at.y + c.firstRow, c.z), channel)
                                    : ComponentAt(before, voxel, channel);
                        if (!(got == want || (std::isnan(got) && std::isnan(want))))
                        {
                            ADD_FAILURE() << "voxel (" << x << ", " << y << ", " << z << ") channel " << channel
                                          << (written ? " (read)" : " (not to be touched)") << ": " << got
                                          << ", expected " << want;
                            return;
                        }
                    }
    }
    Raster target = Raster::ConstructUnset(type, glm::ivec3(size.x, size.y, 1));
    EXPECT_FALSE(reader.ReadPlaneRows(size.z, 0, 0, 1, target, glm::ivec3(0))) << "plane past the last";
    EXPECT_FALSE(reader.ReadPlaneRows(0, 0, size.y - 1, 2, target, glm::ivec3(0))) << "rows past the plane";
    EXPECT_FALSE(reader.ReadPlaneRows(0, 0, 0, size.y, target, glm::ivec3(1, 0, 0))) << "rows past the target";
}

// Rows of a plane cut into column windows, each into a target of its own (the blocks narrower than the image
// that the conversion reads into): every window's columns land at its place with the reference's values,
// nothing else of any target is touched, and windows outside the plane or unlike targets are refused. Needs
// a plane at least three voxels wide and two rows high.
inline void CheckRowWindows(IReader& reader, const Expected& expected)
{
    const glm::ivec3 size = expected.size;
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(expected.dataType, expected.channels);
    const int w = size.x;
    const int half = w / 2;
    struct Window
    {
        int x, width;
        glm::ivec3 at;
    };
    struct WindowsCase
    {
        const char* name;
        int z, firstRow, rows;
        std::vector<Window> windows;
    };
    const std::vector<WindowsCase> cases{
        {"two windows that make the row", 0, 0, size.y, {{0, half, glm::ivec3(1, 2, 1)}, {half, w - half, glm::ivec3(0)}}},
        {"right to left, columns left out", size.z - 1, 1, size.y - 1,
         {{w - 2, 2, glm::ivec3(2, 0, 2)}, {0, 1, glm::ivec3(0, 1, 0)}}},
        {"overlapping", size.z / 2, 0, size.y - 1, {{0, w - 1, glm::ivec3(0, 0, 1)}, {1, w - 1, glm::ivec3(3, 2, 0)}}},
        {"one of no columns beside a whole row", std::max(0, size.z - 2), size.y - 1, 1,
         {{half, 0, glm::ivec3(0)}, {0, w, glm::ivec3(1, 1, 1)}}},
    };
    for (const WindowsCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ", plane " + std::to_string(c.z));
        std::vector<Raster> targets;
        for (size_t i = 0; i < c.windows.size(); ++i)
        {
            targets.push_back(Raster::ConstructUnset(type, glm::ivec3(w + 4, size.y + 3, 3)));
            std::memset(targets.back().m_data.get(), int(0xA7 - i), size_t(targets.back().GetDataSize()));
        }
        std::vector<IReader::RowWindow> windows;
        for (size_t i = 0; i < c.windows.size(); ++i)
            windows.push_back({c.windows[i].x, c.windows[i].width, &targets[i], c.windows[i].at});
        ASSERT_TRUE(reader.ReadPlaneRowWindows(c.z, 0, c.firstRow, c.rows, windows));
        for (size_t i = 0; i < c.windows.size(); ++i)
        {
            const Window& window = c.windows[i];
            Raster untouched = Raster::ConstructUnset(type, targets[i].GetSize());
            std::memset(untouched.m_data.get(), int(0xA7 - i), size_t(untouched.GetDataSize()));
            for (int z = 0; z < 3; ++z)
                for (int y = 0; y < size.y + 3; ++y)
                    for (int x = 0; x < w + 4; ++x)
                        for (int channel = 0; channel < int(expected.channels); ++channel)
                        {
                            const glm::ivec3 voxel(x, y, z);
                            const glm::ivec3 in = voxel - window.at;
                            const bool written = in.z == 0 && in.y >= 0 && in.y < c.rows && in.x >= 0 &&
                                                 in.x < window.width;
                            const double got = ComponentAt(targets[i], voxel, channel);
                            const double want =
                                written ? expected.reference(0, glm::ivec3(window.x + in.x, c.firstRow + in.y, c.z),
                                                             channel)
                                        : ComponentAt(untouched, voxel, channel);
                            if (!(got == want || (std::isnan(got) && std::isnan(want))))
                            {
                                ADD_FAILURE() << "window " << i << ", voxel (" << x << ", " << y << ", " << z
                                              << ") channel " << channel << (written ? " (read)" : " (not to be touched)")
                                              << ": " << got << ", expected " << want;
                                return;
                            }
                        }
        }
    }
    Raster target = Raster::ConstructUnset(type, glm::ivec3(w, size.y, 1));
    const Raster::DataType other = type == Raster::DataType::R8 ? Raster::DataType::R16 : Raster::DataType::R8;
    Raster unlike = Raster::ConstructUnset(other, glm::ivec3(w, size.y, 1));
    const auto one = [&](int x, int width, Raster* into) { return std::vector<IReader::RowWindow>{{x, width, into}}; };
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, 0, 1, one(1, w, &target))) << "window past the plane";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, 0, size.y, {{0, 1, &target, glm::ivec3(0, 1, 0)}}))
        << "rows past the target";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, size.y - 1, 2, one(0, w, &target))) << "rows past the plane";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(size.z, 0, 0, 1, one(0, w, &target))) << "plane past the last";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, 0, 1, one(0, w, &unlike))) << "a target of another type";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, 0, 1, {{0, half, &target}, {half, w - half, &unlike}}))
        << "targets of two types";
    EXPECT_FALSE(reader.ReadPlaneRowWindows(0, 0, 0, 1, one(0, w, nullptr))) << "no target";
}

// The whole suite. Block checks need a volume with at least one voxel and one frame.
inline void Check(IReader& reader, const Expected& expected)
{
    SCOPED_TRACE("reader conformance");
    CheckLayout(reader, expected);
    if (glm::any(glm::lessThanEqual(expected.size, glm::ivec3(0))) || expected.frames < 1)
        return;
    CheckBlocks(reader, expected);
    CheckBadRequests(reader, expected);
    CheckLevels(reader, expected);
}
}
