#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>

#include "Import/Readers/DICOM/DICOMReader.h"
#include "Framework/QVAssert.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/DICOM/DICOMTestSeries.h"
#include "Support/LogCapture.h"

namespace
{
using DICOMTestSeries::k_height;
using DICOMTestSeries::k_width;

// The value the reader must deliver for a stored value.
using Delivery = std::function<double(long stored)>;

// 12-bit samples are delivered 16 times their value.
double Stretch12(long value)
{
    return double(value * 16);
}

struct SeriesCase
{
    const char* folder;
    int planes;
    long modulus;
    long low;
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
    Delivery deliver;
};

class DICOMSeriesTest : public ::testing::TestWithParam<SeriesCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(DICOMTestSeries::Shared().Made()) << "test series could not be written"; }
};

TEST_P(DICOMSeriesTest, DeliversEveryVoxel)
{
    const SeriesCase& c = GetParam();
    DataProvider provider = OpenDICOMs(DICOMTestSeries::Shared().Files(c.folder));
    ASSERT_TRUE(provider.Valid());
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(k_width, k_height, c.planes);
    expected.dataType = c.type;
    expected.channels = c.channels;
    expected.reference = [&c](int, glm::ivec3 v, int channel) {
        return c.deliver(DICOMTestSeries::StoredValue(v.x, v.y, v.z, channel, c.modulus, c.low));
    };
    ReaderConformance::Check(*provider.GetReader(), expected);
    ReaderConformance::CheckPlaneRows(*provider.GetReader(), expected);
}

const Delivery k_same = [](long v) { return double(v); };

INSTANTIATE_TEST_SUITE_P(
    TransferSyntaxes, DICOMSeriesTest,
    ::testing::Values(
        // Implicit VR, 12 of 16 bits with garbage above them: masked, then stretched.
        SeriesCase{"implicit_u12", 3, 4096, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, Stretch12},
        // Signed 16-bit: one shift of 2^15 for the whole series.
        SeriesCase{"explicit_s16", 4, 6000, -3000, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double(v + 32768); }},
        SeriesCase{"big_u16", 3, 65536, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, k_same},
        // Signed 10-bit in 16: sign-extended from bit 9, shifted by 2^9, not stretched.
        SeriesCase{"implicit_s10", 2, 1024, -512, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double(v + 512); }},
        SeriesCase{"explicit_u8", 3, 256, 0, ProjectIO::UINT8, ProjectIO::SingleChannel, k_same},
        SeriesCase{"multiframe", 4, 65536, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, k_same},
        SeriesCase{"two_multiframe", 6, 65536, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, k_same},
        SeriesCase{"rgb_interleaved", 2, 256, 0, ProjectIO::UINT8, ProjectIO::ThreeChannels, k_same},
        SeriesCase{"rgb_planar", 2, 256, 0, ProjectIO::UINT8, ProjectIO::ThreeChannels, k_same},
        SeriesCase{"jpeg_lossless_sv1", 4, 6000, -3000, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double(v + 32768); }},
        SeriesCase{"jpeg_lossless", 3, 4096, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, Stretch12},
        SeriesCase{"jpeg_multiframe", 6, 65536, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, k_same},
        SeriesCase{"rle", 3, 256, 0, ProjectIO::UINT8, ProjectIO::SingleChannel, k_same},
        SeriesCase{"deflated", 3, 256, 0, ProjectIO::UINT8, ProjectIO::SingleChannel, k_same},
        // 1-bit masks unpacked to 0 and 1 (stored: the formula's lowest bit), three frames a file.
        SeriesCase{"one_bit", 6, 256, 0, ProjectIO::UINT8, ProjectIO::SingleChannel,
                   [](long v) { return (v & 1) ? 1.0 : 0.0; }},
        // Signed 12-bit: shifted by 2^11, then stretched.
        SeriesCase{"explicit_s12", 2, 4096, -2048, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double((v + 2048) * 16); }},
        SeriesCase{"jpegls", 4, 6000, -3000, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double(v + 32768); }},
        SeriesCase{"j2k_s16", 3, 6000, -3000, ProjectIO::UINT16, ProjectIO::SingleChannel,
                   [](long v) { return double(v + 32768); }},
        SeriesCase{"j2k_u12", 2, 4096, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, Stretch12},
        SeriesCase{"j2k_multiframe", 3, 65536, 0, ProjectIO::UINT16, ProjectIO::SingleChannel, k_same}),
    [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.folder); });

class DICOMReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(DICOMTestSeries::Shared().Made()) << "test series could not be written"; }

    static std::vector<std::string> Files(const char* name) { return DICOMTestSeries::Shared().Files(name); }
    static std::string Scratch(const std::string& name) { return DICOMTestSeries::Shared().Path("scratch/" + name); }

    static void Copy(const std::string& from, const std::string& to, size_t dropTail = 0)
    {
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() - dropTail);
        std::ofstream(to, std::ios::binary) << bytes;
    }
};

// Lossy JPEG is compared with DCMTK's own decompression of the same files, read uncompressed.
TEST_F(DICOMReaderTest, LossyJpegMatchesDcmtkDecompression)
{
    for (const char* name : {"jpeg_baseline", "jpeg_extended"})
    {
        SCOPED_TRACE(name);
        DataProvider compressed = OpenDICOMs(Files(name));
        DataProvider reference = OpenDICOMs(Files((std::string(name) + "-reference").c_str()));
        ASSERT_TRUE(compressed.Valid());
        ASSERT_TRUE(reference.Valid());
        ASSERT_EQ(compressed.GetSize(), reference.GetSize());
        ASSERT_EQ(compressed.GetDataType(), reference.GetDataType());
        ReaderConformance::Expected expected;
        expected.size = reference.GetSize();
        expected.dataType = reference.GetDataType();
        std::vector<Raster> planes{reference.ReadBlock(glm::ivec3(0), reference.GetSize(), 0)};
        expected.reference = ReaderConformance::RasterVolume(planes);
        ReaderConformance::Check(*compressed.GetReader(), expected);
    }
}

TEST_F(DICOMReaderTest, ReportsGeometryRescaleAndShift)
{
    DataProvider signed16 = OpenDICOMs(Files("explicit_s16"));
    ASSERT_TRUE(signed16.Valid());
    // Pixel Spacing 0.7\0.5 is row spacing (y) then column spacing (x); positions 2.5 apart.
    EXPECT_EQ(signed16.GetVoxelDimensions(), glm::vec3(0.5f, 0.7f, 2.5f));
    EXPECT_EQ(signed16.GetVoxelUnit(), "mm");
    EXPECT_EQ(signed16.GetDCMBiasAndScale(), glm::vec4(-1024.0f, 1.0f, 16.0f, -32768.0f));
    EXPECT_EQ(signed16.GetDefaultOpticalModel(), IReader::ABSORPTION);

    const glm::mat4 affine = signed16.GetNIfTIAffine();
    EXPECT_EQ(affine[0], glm::vec4(-0.5f, -0.0f, -0.0f, -0.0f));
    EXPECT_EQ(affine[1], glm::vec4(-0.0f, -0.7f, -0.0f, -0.0f));
    EXPECT_EQ(affine[2], glm::vec4(0.0f, 0.0f, 2.5f, 0.0f));
    EXPECT_EQ(affine[3], glm::vec4(0, 0, 0, 1));

    EXPECT_EQ(OpenDICOMs(Files("implicit_s10")).GetDCMBiasAndScale(), glm::vec4(-1024.0f, 1.0f, 10.0f, -512.0f));
    // 12-bit samples, delivered x 16, are recorded as 16-bit ones of a sixteenth of the slope.
    EXPECT_EQ(OpenDICOMs(Files("implicit_u12")).GetDCMBiasAndScale(), glm::vec4(0.0f, 0.0625f, 16.0f, 0.0f));
    EXPECT_EQ(OpenDICOMs(Files("explicit_s12")).GetDCMBiasAndScale(),
              glm::vec4(-1000.0f, 0.03125f, 16.0f, -32768.0f));
    // JPEG 2000 reports the same shift as the uncompressed path.
    EXPECT_EQ(OpenDICOMs(Files("j2k_s16")).GetDCMBiasAndScale().w, -32768.0f);
}

TEST_F(DICOMReaderTest, WindowInDeliveredUnits)
{
    auto reader = std::make_shared<DICOMReader>();
    ASSERT_TRUE(reader->OpenFiles(Files("explicit_s16")));
    // Centre 40 HU with intercept -1024 is stored 1064, delivered 1064 + 32768.
    DICOMReader::Description description = reader->ReadDICOM(Files("explicit_s16")[0], 0);
    EXPECT_EQ(description.m_windowCenter, 33832);
    EXPECT_EQ(description.m_windowWidth, 400);

    // A file of another series does not fit the open one.
    EXPECT_TRUE(reader->ReadDICOM(Files("explicit_u8")[0], 0).m_pData.empty());

    // 12-bit: centre 2048 -> 32768; width 4096 -> 65536, clamped.
    for (const char* name : {"implicit_u12", "j2k_u12"})
    {
        SCOPED_TRACE(name);
        reader = std::make_shared<DICOMReader>();
        ASSERT_TRUE(reader->OpenFiles(Files(name)));
        description = reader->ReadDICOM(Files(name)[0], 0);
        EXPECT_EQ(description.m_windowCenter, 32768);
        EXPECT_EQ(description.m_windowWidth, 65535);
    }

    // 8-bit, centre 128 and width 256: lower bound 0 maps to -4, upper 256 clamps to 255 and maps to 0.
    DataProvider eight = OpenDICOMs(Files("explicit_u8"));
    EXPECT_EQ(eight.GetWindowString(), "-4.000000 0.000000");
}

TEST_F(DICOMReaderTest, OrdersByPositionThenInstance)
{
    // The files are listed in reverse instance order; positions decide.
    std::vector<std::string> files = Files("explicit_s16");
    std::reverse(files.begin(), files.end());
    auto reader = std::make_shared<DICOMReader>();
    ASSERT_TRUE(reader->OpenFiles(files));
    const Raster first = reader->ReadImagePlane(0);
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(first, glm::ivec3(0), 0), -3000 + 32768);
}

TEST_F(DICOMReaderTest, RefusesSeriesItCannotReadWhole)
{
    // A truncated file, a file of another size and a file of another sample format in the series.
    const std::vector<std::string> good = Files("explicit_s16");
    Copy(good[1], Scratch("truncated.dcm"), 7);
    EXPECT_FALSE(OpenDICOMs({good[0], Scratch("truncated.dcm")}).Valid());
    EXPECT_FALSE(OpenDICOMs({good[0], Files("rgb_planar")[0]}).Valid());
    EXPECT_FALSE(OpenDICOMs({good[0], Files("big_u16")[0]}).Valid());
    EXPECT_FALSE(OpenDICOMs({good[0], Files("implicit_u12")[0]}).Valid());
    EXPECT_FALSE(OpenDICOMs({good[0], Files("multiframe")[0]}).Valid());
    EXPECT_FALSE(OpenDICOMs({}).Valid());
    // A JPEG 2000 file whose code stream is cut: the series is refused at open, not read as zeros.
    const std::vector<std::string> j2k = Files("j2k_s16");
    Copy(j2k[0], Scratch("j2k-truncated.dcm"), 60);
    EXPECT_FALSE(OpenDICOMs({Scratch("j2k-truncated.dcm")}).Valid());
}

TEST_F(DICOMReaderTest, RefusalsSayWhatTheFileHolds)
{
    // A plan (no pixel data at all) is no damaged image; 32-bit samples are named as such.
    struct Case
    {
        const char* folder;
        const char* said;
    };
    for (const Case& c : {Case{"no_image", "holds no image: it is a DICOM file of modality RTPLAN without pixel data"},
                          Case{"dose32", "holds 32-bit samples (Bits Allocated 32"}})
    {
        SCOPED_TRACE(c.folder);
        TestSupport::LogCapture log;
        EXPECT_FALSE(OpenDICOMs(Files(c.folder)).Valid());
        EXPECT_TRUE(log.Contains(c.said)) << log.Text();
        EXPECT_FALSE(log.Contains("malformed")) << log.Text();
    }
}

TEST_F(DICOMReaderTest, TwelveBitValuesMapBackExactlyThroughTheRecord)
{
    // slope x (delivered + shift) + intercept, with the record's slope and shift, is the rescaled stored value.
    for (const char* name : {"explicit_s12", "implicit_u12", "jpeg_lossless"})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenDICOMs(Files(name));
        ASSERT_TRUE(provider.Valid());
        const glm::dvec4 r(provider.GetDCMBiasAndScale());
        const bool isSigned = std::string(name) == "explicit_s12";
        const double rescaleSlope = isSigned ? 0.5 : 1.0;
        const double rescaleIntercept = isSigned ? -1000.0 : 0.0;
        const Raster volume = provider.ReadBlock(glm::ivec3(0), provider.GetSize(), 0);
        ASSERT_TRUE(volume.Valid());
        for (int z = 0; z < provider.GetSize().z; ++z)
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                {
                    const long stored = DICOMTestSeries::StoredValue(x, y, z, 0, 4096, isSigned ? -2048 : 0);
                    const double delivered = ReaderConformance::ComponentAt(volume, {x, y, z}, 0);
                    ASSERT_EQ(r.y * (delivered + r.w) + r.x, rescaleSlope * double(stored) + rescaleIntercept)
                        << x << ", " << y << ", " << z;
                }
    }
}

TEST_F(DICOMReaderTest, UncompressedYBRColourIsDeliveredAsRGB)
{
    // pydicom's decoding of the same file, converted to RGB as the format defines; the conversion's
    // rounding may differ by one.
    for (const char* name : {"ybr422", "ybr_full"})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenDICOMs(Files(name));
        ASSERT_TRUE(provider.Valid());
        ASSERT_EQ(provider.GetSize(), glm::ivec3(8, k_height, 1));
        ASSERT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
        std::ifstream in(DICOMTestSeries::Shared().Path(std::string(name) + ".rgb"), std::ios::binary);
        const std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(rgb.size(), size_t(8 * k_height * 3));
        ReaderConformance::Expected expected;
        expected.size = provider.GetSize();
        expected.channels = ProjectIO::ThreeChannels;
        const Raster plane = provider.ReadBlock(glm::ivec3(0), provider.GetSize(), 0);
        ASSERT_TRUE(plane.Valid());
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(ReaderConformance::ComponentAt(plane, {x, y, 0}, c),
                                double(uint8_t(rgb[size_t((y * 8 + x) * 3 + c)])), 1.0)
                        << x << ", " << y << ", " << c;
        expected.reference = [&](int, glm::ivec3 v, int c) { return ReaderConformance::ComponentAt(plane, v, c); };
        ReaderConformance::Check(*provider.GetReader(), expected);
    }
}

TEST_F(DICOMReaderTest, AMissingPixelSpacingIsTakenAsOneMillimetreAndSaid)
{
    DataProvider capture = OpenDICOMs(Files("no_spacing"));
    ASSERT_TRUE(capture.Valid());
    EXPECT_EQ(capture.GetVoxelDimensions().x, 1.0f);
    EXPECT_EQ(capture.GetVoxelDimensions().y, 1.0f);
    EXPECT_EQ(capture.GetReadingNotes(), std::vector<std::string>{"the DICOM files give no pixel spacing; the step "
                                                                  "between pixels was taken to be 1 mm"});
    EXPECT_TRUE(OpenDICOMs(Files("explicit_s16")).GetReadingNotes().empty());
}

TEST_F(DICOMReaderTest, PlaneThatFailsLaterIsEmptyNotZeros)
{
    const std::vector<std::string> good = Files("explicit_s16");
    Copy(good[0], Scratch("a.dcm"));
    Copy(good[1], Scratch("b.dcm"));
    auto reader = std::make_shared<DICOMReader>();
    ASSERT_TRUE(reader->OpenFiles({Scratch("a.dcm"), Scratch("b.dcm")}));
    Copy(good[1], Scratch("b.dcm"), 100);
    EXPECT_TRUE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(k_width, k_height, 1), 0).Valid());
    EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(k_width, k_height, 1), 0).Valid());
    EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(k_width, k_height, 2), 0).Valid());
}

// An enhanced multi-frame file is read as the classic series of the same positions, values and rescale: its frames
// ordered and placed by their per-frame positions, its spacing, rescale and window taken from its functional groups
// (shared or per frame, explicit or implicit VR, sequences of defined or undefined length).
TEST_F(DICOMReaderTest, EnhancedFramesAreReadAsTheirClassicSeries)
{
    struct Case
    {
        const char* enhanced;
        const char* classic;
    };
    for (const Case& c : {Case{"enhanced_descending", "enhanced_twin"}, Case{"enhanced_ascending", "enhanced_twin"},
                          Case{"enhanced_gap", "enhanced_gap_twin"}, Case{"enhanced_slopes", "slopes"}})
    {
        SCOPED_TRACE(c.enhanced);
        DataProvider enhanced = OpenDICOMs(Files(c.enhanced));
        DataProvider classic = OpenDICOMs(Files(c.classic));
        ASSERT_TRUE(enhanced.Valid());
        ASSERT_TRUE(classic.Valid());
        ASSERT_EQ(enhanced.GetSize(), classic.GetSize());
        ASSERT_EQ(enhanced.GetDataType(), classic.GetDataType());
        EXPECT_EQ(enhanced.GetVoxelDimensions(), classic.GetVoxelDimensions());
        EXPECT_EQ(enhanced.GetDCMBiasAndScale(), classic.GetDCMBiasAndScale());
        EXPECT_EQ(enhanced.GetWindowString(), classic.GetWindowString());
        EXPECT_EQ(enhanced.GetReadingNotes(), classic.GetReadingNotes());
        const glm::mat4 affine = enhanced.GetNIfTIAffine();
        const glm::mat4 classicAffine = classic.GetNIfTIAffine();
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(affine[column], classicAffine[column]) << "column " << column;

        ReaderConformance::Expected expected;
        expected.size = classic.GetSize();
        expected.dataType = classic.GetDataType();
        std::vector<Raster> planes{classic.ReadBlock(glm::ivec3(0), classic.GetSize(), 0)};
        ASSERT_TRUE(planes.front().Valid());
        expected.reference = ReaderConformance::RasterVolume(planes);
        ReaderConformance::Check(*enhanced.GetReader(), expected);
        ReaderConformance::CheckPlaneRows(*enhanced.GetReader(), expected);
    }

    // What both must be: 0.8 mm between columns, 0.7 between rows, 2.5 between the positions (not the
    // thickness, which is 2.5 too, nor 1); the shared intercept recorded; plane k the k-th position's values.
    DataProvider descending = OpenDICOMs(Files("enhanced_descending"));
    EXPECT_EQ(descending.GetVoxelDimensions(), glm::vec3(0.8f, 0.7f, 2.5f));
    EXPECT_EQ(descending.GetDCMBiasAndScale(), glm::vec4(-1024.0f, 1.0f, 16.0f, -32768.0f));
    EXPECT_FALSE(descending.GetWindowString().empty());
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(k_width, k_height, 6);
    expected.dataType = ProjectIO::UINT16;
    expected.reference = [](int, glm::ivec3 v, int) {
        return double(DICOMTestSeries::StoredValue(v.x, v.y, v.z, 0, 6000, -3000) + 32768);
    };
    ReaderConformance::Check(*descending.GetReader(), expected);
}

// Slices (or frames) whose rescales differ keep each its own values: the planes hold slope x stored + intercept
// of their slice, in floats, recorded as the identity, and a note says so. The slices at 5, 0 and 2.5 mm carry
// (intercept, slope) (-1000, 0.5), (0, 1.25) and (10, 2); JPEG lossless takes the compressed path.
TEST_F(DICOMReaderTest, SlicesWithRescalesOfTheirOwnKeepTheirValues)
{
    const glm::vec2 byRank[3] = {{0.0f, 1.25f}, {10.0f, 2.0f}, {-1000.0f, 0.5f}};
    for (const char* name : {"slopes", "enhanced_slopes", "jpeg_slopes"})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenDICOMs(Files(name));
        ASSERT_TRUE(provider.Valid());
        EXPECT_EQ(provider.GetDataType(), ProjectIO::FLOAT);
        EXPECT_EQ(provider.GetDCMBiasAndScale(), glm::vec4(0.0f, 1.0f, 32.0f, 0.0f));
        EXPECT_EQ(provider.GetWindowString(), "");
        EXPECT_EQ(provider.GetReadingNotes(),
                  std::vector<std::string>{"the DICOM slices carry rescales of their own (slopes 0.5 to 2, intercepts "
                                           "-1000 to 10): each slice's values were stored through its own rescale, as "
                                           "32-bit floating-point values"});
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(k_width, k_height, 3);
        expected.dataType = ProjectIO::FLOAT;
        expected.reference = [&byRank](int, glm::ivec3 v, int) {
            const glm::vec2 rescale = byRank[v.z];
            return double(float(double(rescale.y) * double(DICOMTestSeries::StoredValue(v.x, v.y, v.z, 0, 6000, -3000)) +
                                double(rescale.x)));
        };
        ReaderConformance::Check(*provider.GetReader(), expected);
        ReaderConformance::CheckPlaneRows(*provider.GetReader(), expected);
    }
    // One rescale for every slice stays as it was: stored integers and the record.
    EXPECT_EQ(OpenDICOMs(Files("explicit_s16")).GetDataType(), ProjectIO::UINT16);
}

TEST_F(DICOMReaderTest, EnhancedFramesThatOneVolumeCannotHoldAreRefusedSayingWhy)
{
    struct Case
    {
        const char* folder;
        const char* said;
    };
    const Case cases[] = {
        {"enhanced_tilted", "its frames lie in different orientations (frame 4 is turned against the first frame)"},
        {"enhanced_stacks", "it holds several stacks (Stack ID \"1\" and \"2\" at frame 4)"},
        {"enhanced_times", "its frame 4 lies at the same position (0 mm along the slice normal) as frame 1"},
        {"enhanced_short", "its per-frame functional groups describe 5 frames where it holds 6"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        TestSupport::LogCapture log;
        EXPECT_FALSE(OpenDICOMs(Files(c.folder)).Valid());
        EXPECT_TRUE(log.Contains("enhanced.dcm cannot be read as one volume: " + std::string(c.said))) << log.Text();
    }
}

TEST_F(DICOMReaderTest, RefusesArbitraryBlocks)
{
    DataProvider provider = OpenDICOMs(Files("explicit_u8"));
    ASSERT_TRUE(provider.Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 3), glm::ivec3(k_width - 1, k_height, 1), 0).Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0).Valid());
}
}
