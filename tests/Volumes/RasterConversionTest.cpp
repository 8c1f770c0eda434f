#include "Volumes/Raster.h"

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "RasterTestSupport.h"

namespace
{
using RasterTest::Get;
using RasterTest::ReportCapture;
using RasterTest::Set;

// A 1 x 1 x 1 raster of one voxel holding `value` in its first component.
template <typename T>
Raster One(Raster::DataType type, T value)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(1));
    Set<T>(raster, 0, 0, 0, value);
    return raster;
}

struct ComponentCase
{
    const char* name;
    std::function<Raster()> source;
    std::function<Raster(const Raster&)> convert;
    Raster::DataType resultType;
    double expected;  // first component of the result
};

double FirstComponent(const Raster& raster)
{
    switch (raster.GetDataType())
    {
    case Raster::R8: case Raster::RGB8: return Get<uint8_t>(raster, 0, 0, 0);
    case Raster::R16: case Raster::RG16: case Raster::RGB16: return Get<uint16_t>(raster, 0, 0, 0);
    case Raster::R32: return Get<uint32_t>(raster, 0, 0, 0);
    case Raster::RF: case Raster::RGBF: return Get<float>(raster, 0, 0, 0);
    default: ADD_FAILURE() << "unexpected type " << raster.GetDataType(); return 0;
    }
}

TEST(RasterConversion, ComponentValuesFollowTheConversionTables)
{
    const auto to8 = [](const Raster& r) { return r.ConvertTo8Bit(); };
    const auto to16 = [](const Raster& r) { return r.ConvertTo16Bit(); };
    const auto toF = [](const Raster& r) { return r.ConvertToFloat(); };
    const auto r16c0 = [](const Raster& r) { return r.ConvertToR16Bit(0); };
    const float nan = std::nanf("");
    const std::vector<ComponentCase> cases = {
        {"8: R16 high byte", [] { return One<uint16_t>(Raster::R16, 0x1234); }, to8, Raster::R8, 0x12},
        {"8: R32 top byte", [] { return One<uint32_t>(Raster::R32, 0xA1B2C3D4u); }, to8, Raster::R8, 0xA1},
        {"8: RF 1.0", [] { return One<float>(Raster::RF, 1.0f); }, to8, Raster::R8, 255},
        {"8: RF 1.5 wraps", [] { return One<float>(Raster::RF, 1.5f); }, to8, Raster::R8, 126},
        {"8: RF -0.5 wraps (-127)", [] { return One<float>(Raster::RF, -0.5f); }, to8, Raster::R8, 129},
        {"8: RF NaN", [=] { return One<float>(Raster::RF, nan); }, to8, Raster::R8, 0},
        {"8: R8 copied", [] { return One<uint8_t>(Raster::R8, 200); }, to8, Raster::R8, 200},
        {"16: R8 widened", [] { return One<uint8_t>(Raster::R8, 200); }, to16, Raster::R16, 200},
        {"16: R32 high word", [] { return One<uint32_t>(Raster::R32, 0xA1B2C3D4u); }, to16, Raster::R16, 0xA1B2},
        {"16: RF 0.5", [] { return One<float>(Raster::RF, 0.5f); }, to16, Raster::R16, 32767},
        {"16: RF 2.0 wraps", [] { return One<float>(Raster::RF, 2.0f); }, to16, Raster::R16, 65534},
        {"16: RF 1e20 is 0x80000000's low word", [] { return One<float>(Raster::RF, 1e20f); }, to16, Raster::R16, 0},
        {"16: R16 copied", [] { return One<uint16_t>(Raster::R16, 0xFEDC); }, to16, Raster::R16, 0xFEDC},
        {"F: R8 255", [] { return One<uint8_t>(Raster::R8, 255); }, toF, Raster::RF, 255.0f * (1.0f / 255.0f)},
        {"F: R16 65535", [] { return One<uint16_t>(Raster::R16, 65535); }, toF, Raster::RF, 65535.0f * (1.0f / 65535.0f)},
        {"F: R32 2^31", [] { return One<uint32_t>(Raster::R32, 0x80000000u); }, toF, Raster::RF, 0.5},
        {"F: RF copied", [] { return One<float>(Raster::RF, -3.25f); }, toF, Raster::RF, -3.25},
        {"R16: R8 200 scaled", [] { return One<uint8_t>(Raster::R8, 200); }, r16c0, Raster::R16, 51400},
        {"R16: R8 255 scaled", [] { return One<uint8_t>(Raster::R8, 255); }, r16c0, Raster::R16, 65535},
        {"R16: R32 max", [] { return One<uint32_t>(Raster::R32, 0xFFFFFFFFu); }, r16c0, Raster::R16, 65535},
        {"R16: R32 65536", [] { return One<uint32_t>(Raster::R32, 65536u); }, r16c0, Raster::R16, 0},
        {"R16: RF 1.0", [] { return One<float>(Raster::RF, 1.0f); }, r16c0, Raster::R16, 65535},
    };
    for (const ComponentCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Raster source = c.source();
        const Raster result = c.convert(source);
        ASSERT_TRUE(result.Valid());
        EXPECT_EQ(result.GetDataType(), c.resultType);
        EXPECT_EQ(result.GetSize(), source.GetSize());
        EXPECT_NE(result.m_data, source.m_data);
        EXPECT_DOUBLE_EQ(FirstComponent(result), c.expected);
    }
    EXPECT_NEAR(Get<float>(One<uint8_t>(Raster::R8, 255).ConvertToFloat(), 0, 0, 0), 1.0f, 1e-6f);
}

// Every component of every voxel, rows padded; the result keeps its padding zero.
TEST(RasterConversion, WholeRastersKeepChannelsAndPadding)
{
    Raster source = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(3, 2, 2));  // stride 20 of 18 bytes
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    Set<uint16_t>(source, x, y, z, uint16_t(((x + 3 * y + 6 * z) * 3 + c) << 8 | 0xFF), c);
    // Garbage in the source's padding must not leak into any result.
    for (int row = 0; row < 4; ++row)
        std::memset(source.m_data.get() + row * 20 + 18, 0xEE, 2);

    const Raster eight = source.ConvertTo8Bit();
    ASSERT_EQ(eight.GetDataType(), Raster::RGB8);
    ASSERT_EQ(eight.GetScanLineSizeAligned(), 12u);
    const Raster single = source.ConvertToFloat();
    ASSERT_EQ(single.GetDataType(), Raster::RGBF);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
        {
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    const int v = (x + 3 * y + 6 * z) * 3 + c;
                    EXPECT_EQ(Get<uint8_t>(eight, x, y, z, c), v);
                    EXPECT_FLOAT_EQ(Get<float>(single, x, y, z, c), float((v << 8) | 0xFF) * (1.0f / 65535.0f));
                }
            for (int pad = 9; pad < 12; ++pad)
                EXPECT_EQ(eight.GetScanLinePtr(y, z)[pad], 0);
        }
}

TEST(RasterConversion, ConvertToR16BitPicksTheChannel)
{
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 1, 1));
    for (int c = 0; c < 4; ++c)
    {
        Set<uint8_t>(rgba, 0, 0, 0, uint8_t(10 + c), c);
        Set<uint8_t>(rgba, 1, 0, 0, uint8_t(20 + c), c);
    }
    const Raster blue = rgba.ConvertToR16Bit(2);
    ASSERT_EQ(blue.GetDataType(), Raster::R16);
    EXPECT_EQ(Get<uint16_t>(blue, 0, 0, 0), 12 * 257);
    EXPECT_EQ(Get<uint16_t>(blue, 1, 0, 0), 22 * 257);

    ReportCapture reports;
    EXPECT_FALSE(rgba.ConvertToR16Bit(4).Valid());
    EXPECT_FALSE(rgba.ConvertToR16Bit(-1).Valid());
    EXPECT_TRUE(reports.Has("Wrong channel for conversion.")) << reports.Text();

    reports.Clear();
    const Raster same = One<uint16_t>(Raster::R16, 4321).ConvertToR16Bit(0);
    EXPECT_TRUE(reports.Has("This conversion is redundant.")) << reports.Text();
    EXPECT_TRUE(reports.Has("m_dataType != Raster::R16 && m_dataType != Raster::RHF"));
    EXPECT_EQ(Get<uint16_t>(same, 0, 0, 0), 4321);
}

TEST(RasterConversion, InverseAndLinearTransform)
{
    EXPECT_EQ(Get<uint8_t>(One<uint8_t>(Raster::R8, 5).Inverse(), 0, 0, 0), 250);
    EXPECT_EQ(Get<uint16_t>(One<uint16_t>(Raster::R16, 5).Inverse(), 0, 0, 0), 65530);
    EXPECT_EQ(Get<uint32_t>(One<uint32_t>(Raster::R32, 5).Inverse(), 0, 0, 0), 0xFFFFFFFAu);
    EXPECT_FLOAT_EQ(Get<float>(One<float>(Raster::RF, 0.25f).Inverse(), 0, 0, 0), 0.75f);

    struct Case
    {
        const char* name;
        Raster source;
        float scale, offset;
        double expected;
    };
    const Case cases[] = {
        {"R8 100 x3 clamps", One<uint8_t>(Raster::R8, 100), 3, 0, 255},
        {"R8 100 x-1 clamps", One<uint8_t>(Raster::R8, 100), -1, 0, 0},
        {"R8 100 x0.5+0.9 truncates", One<uint8_t>(Raster::R8, 100), 0.5f, 0.9f, 50},
        {"R8 huge saturates", One<uint8_t>(Raster::R8, 100), 1e30f, 0, 255},
        {"R16 1000 x70 clamps", One<uint16_t>(Raster::R16, 1000), 70, 0, 65535},
        {"R16 1000 x2+1", One<uint16_t>(Raster::R16, 1000), 2, 1, 2001},
        {"R32 0 -1 wraps", One<uint32_t>(Raster::R32, 0), 1, -1, 4294967295.0},
        {"R32 10 x2+3", One<uint32_t>(Raster::R32, 10), 2, 3, 23},
        {"R32 NaN", One<uint32_t>(Raster::R32, 10), std::nanf(""), 0, 2147483648.0},
        {"RF 2 x3-1", One<float>(Raster::RF, 2.0f), 3, -1, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Raster result = c.source.LinearTransform(c.scale, c.offset);
        ASSERT_TRUE(result.Valid());
        EXPECT_EQ(result.GetDataType(), c.source.GetDataType());
        EXPECT_DOUBLE_EQ(FirstComponent(result), c.expected);
    }
}

TEST(RasterConversion, ExtractChannelCopiesOneComponentOfEachVoxel)
{
    Raster rgb = Raster::ConstructEmpty(Raster::RGBF, glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                Set<float>(rgb, x, y, 0, float(x + 10 * y + 100 * c), c);
    const Raster green = rgb.ExtractChannel(1);
    ASSERT_EQ(green.GetDataType(), Raster::RF);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Get<float>(green, x, y, 0), float(x + 10 * y + 100));

    // Half floats are only moved, never interpreted.
    Raster half = Raster::ConstructEmpty(Raster::RGHF, glm::ivec3(1));
    Set<uint16_t>(half, 0, 0, 0, 0x3C00, 1);
    const Raster second = half.ExtractChannel(1);
    ASSERT_EQ(second.GetDataType(), Raster::RHF);
    EXPECT_EQ(Get<uint16_t>(second, 0, 0, 0), 0x3C00);

    ReportCapture reports;
    EXPECT_FALSE(rgb.ExtractChannel(3).Valid());
    EXPECT_TRUE(reports.Has("Wrong channel to extract")) << reports.Text();
    EXPECT_TRUE(reports.Has("channel < (int)channels"));
    reports.Clear();
    EXPECT_FALSE(rgb.ExtractChannel(-1).Valid());
    EXPECT_TRUE(reports.Has("Wrong channel to extract"));
}

TEST(RasterConversion, CombineJoinsChannelsInArgumentOrder)
{
    Raster a = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(3, 2, 1));
    Raster b = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
        {
            Set<uint16_t>(a, x, y, 0, uint16_t(100 + x + 10 * y), 0);
            Set<uint16_t>(a, x, y, 0, uint16_t(200 + x + 10 * y), 1);
            Set<uint16_t>(b, x, y, 0, uint16_t(300 + x + 10 * y), 0);
        }
    const Raster joined = Raster::Combine(a, b);
    ASSERT_EQ(joined.GetDataType(), Raster::RGB16);
    ASSERT_TRUE(joined.Valid());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Get<uint16_t>(joined, x, y, 0, c), 100 * (c + 1) + x + 10 * y);

    const Raster r = One<uint8_t>(Raster::R8, 1), g = One<uint8_t>(Raster::R8, 2), bl = One<uint8_t>(Raster::R8, 3),
                 al = One<uint8_t>(Raster::R8, 4);
    const Raster four = Raster::Combine(r, g, bl, al);
    ASSERT_EQ(four.GetDataType(), Raster::RGBA8);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Get<uint8_t>(four, 0, 0, 0, c), c + 1);
    const Raster three = Raster::Combine(r, g, bl);
    ASSERT_EQ(three.GetDataType(), Raster::RGB8);
    EXPECT_EQ(Get<uint8_t>(three, 0, 0, 0, 2), 3);
}

TEST(RasterConversion, CombineReportsMismatchesAndReturnsEmpty)
{
    struct Case
    {
        const char* name;
        std::function<Raster()> combine;
        const char* condition;
        const char* message;
    };
    const auto r8 = [](glm::ivec3 size) { return Raster::ConstructEmpty(Raster::R8, size); };
    const Case cases[] = {
        {"types", [=] { return Raster::Combine(r8(glm::ivec3(2)), Raster::ConstructEmpty(Raster::R16, glm::ivec3(2))); },
         "ad == bd", "Different datatypes!"},
        {"fourth type",
         [=] { return Raster::Combine(r8(glm::ivec3(2)), r8(glm::ivec3(2)), r8(glm::ivec3(2)), Raster::ConstructEmpty(Raster::RF, glm::ivec3(2))); },
         "ad == dd", "Different datatypes!"},
        {"sizes", [=] { return Raster::Combine(r8(glm::ivec3(2)), r8(glm::ivec3(2)), r8(glm::ivec3(2, 2, 1))); },
         "a.GetSize() == c.GetSize()", "Different size!"},
        {"channels",
         [=] { return Raster::Combine(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(2)), Raster::ConstructEmpty(Raster::RG8, glm::ivec3(2))); },
         "channels < 5", "Too many channels. 4 is maximum!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReportCapture reports;
        EXPECT_FALSE(c.combine().Valid());
        EXPECT_TRUE(reports.Has(c.message)) << reports.Text();
        EXPECT_TRUE(reports.Has(c.condition)) << reports.Text();
    }
}

TEST(RasterConversion, FixSignedMapsTwosComplementOntoOffsetUnsigned)
{
    Raster r16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(2, 1, 1));
    Set<uint16_t>(r16, 0, 0, 0, 0xFFFF);
    Set<uint16_t>(r16, 1, 0, 0, 0x8000);
    r16.FixSigned();
    EXPECT_EQ(Get<uint16_t>(r16, 0, 0, 0), 0x7FFF);
    EXPECT_EQ(Get<uint16_t>(r16, 1, 0, 0), 0);

    Raster r8 = One<uint8_t>(Raster::R8, 0x00);
    r8.FixSigned();
    EXPECT_EQ(Get<uint8_t>(r8, 0, 0, 0), 0x80);
    Raster r32 = One<uint32_t>(Raster::R32, 0x00000005u);
    r32.FixSigned();
    EXPECT_EQ(Get<uint32_t>(r32, 0, 0, 0), 0x80000005u);
    Raster rf = One<float>(Raster::RF, -1.0f);
    rf.FixSigned();
    EXPECT_EQ(Get<float>(rf, 0, 0, 0), -1.0f);
}

TEST(RasterConversion, FixBigEndianReversesEachComponent)
{
    Raster rf = Raster::ConstructEmpty(Raster::RF, glm::ivec3(3, 1, 1));
    for (int i = 0; i < 12; ++i)
        rf.m_data.get()[i] = uint8_t(i + 1);
    rf.FixBigEndian();
    const uint8_t expected[12] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9};
    EXPECT_EQ(std::memcmp(rf.m_data.get(), expected, 12), 0);

    Raster r16 = One<uint16_t>(Raster::R16, 0x1234);
    r16.FixBigEndian();
    EXPECT_EQ(Get<uint16_t>(r16, 0, 0, 0), 0x3412);
    Raster half = One<uint16_t>(Raster::RHF, 0x003C);
    half.FixBigEndian();
    EXPECT_EQ(Get<uint16_t>(half, 0, 0, 0), 0x3C00);
    Raster r8 = One<uint8_t>(Raster::R8, 0x12);
    r8.FixBigEndian();
    EXPECT_EQ(Get<uint8_t>(r8, 0, 0, 0), 0x12);
}

TEST(RasterConversion, HalfFloatSourcesAreReportedAndGiveEmptyRasters)
{
    const Raster half = One<uint16_t>(Raster::RHF, 0x3C00);
    const std::function<Raster()> members[] = {
        [&] { return half.ConvertTo8Bit(); },  [&] { return half.ConvertTo16Bit(); },
        [&] { return half.ConvertToFloat(); }, [&] { return half.Inverse(); },
        [&] { return half.LinearTransform(2, 1); },
    };
    for (const auto& member : members)
    {
        ReportCapture reports;
        EXPECT_FALSE(member().Valid());
        EXPECT_TRUE(reports.Has("Data type not supported")) << reports.Text();
    }
    ReportCapture reports;
    EXPECT_FALSE(half.ConvertToR16Bit(0).Valid());
    EXPECT_TRUE(reports.Has("This conversion is redundant."));
    EXPECT_TRUE(reports.Has("Wrong data type for conversion.")) << reports.Text();
}

TEST(RasterConversion, EmptySourcesGiveEmptyResults)
{
    const Raster empty;
    EXPECT_FALSE(empty.ConvertTo8Bit().Valid());
    EXPECT_FALSE(empty.ConvertToFloat().Valid());
    EXPECT_FALSE(empty.Inverse().Valid());
    EXPECT_FALSE(empty.ExtractChannel(0).Valid());
    EXPECT_FALSE(Raster::Combine(empty, empty).Valid());
    Raster stillEmpty;
    stillEmpty.FixBigEndian();
    stillEmpty.FixSigned();
    EXPECT_FALSE(stillEmpty.Valid());
}
}
