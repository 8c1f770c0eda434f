#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

using namespace TIFFTestFiles;

namespace
{
using TestSupport::LogCapture;

// Channel c of the reader's output is sample samples[c] of the file (page z of frame 0).
ReaderConformance::ReferenceVolume OnePage(const Layout& layout, std::vector<int> samples)
{
    return [layout, samples](int, glm::ivec3 v, int c) { return Expected(layout, v.z, v.x, v.y, samples[size_t(c)]); };
}

struct SingleFileCase
{
    const char* name;
    Layout layout;
    ProjectIO::DataType type;
    std::vector<int> samples;
};

Layout With(std::function<void(Layout&)> change)
{
    Layout layout;
    change(layout);
    return layout;
}

const SingleFileCase k_singleFileCases[] = {
    {"grey8", Layout(), ProjectIO::UINT8, {0}},
    {"grey8-lzw-odd-width", With([](Layout& l) { l.width = 7; l.compression = COMPRESSION_LZW; l.rowsPerStrip = 2; }),
     ProjectIO::UINT8, {0}},
    {"grey16-deflate", With([](Layout& l) { l.bits = 16; l.compression = COMPRESSION_ADOBE_DEFLATE; }),
     ProjectIO::UINT16, {0}},
    {"grey16-strips-of-one-row", With([](Layout& l) { l.bits = 16; l.width = 9; l.height = 6; l.rowsPerStrip = 1; }),
     ProjectIO::UINT16, {0}},
    {"grey32", With([](Layout& l) { l.bits = 32; }), ProjectIO::UINT32, {0}},
    {"float32", With([](Layout& l) { l.bits = 32; l.sampleFormat = SAMPLEFORMAT_IEEEFP; }), ProjectIO::FLOAT, {0}},
    {"signed16", With([](Layout& l) { l.bits = 16; l.sampleFormat = SAMPLEFORMAT_INT; }), ProjectIO::UINT16, {0}},
    {"bigendian16", With([](Layout& l) { l.bits = 16; l.bigEndian = true; }), ProjectIO::UINT16, {0}},
    {"bigendian-float32", With([](Layout& l) { l.bits = 32; l.sampleFormat = SAMPLEFORMAT_IEEEFP; l.bigEndian = true; }),
     ProjectIO::FLOAT, {0}},
    {"bigendian-rgb16", With([](Layout& l) { l.bits = 16; l.samplesPerPixel = 3; l.bigEndian = true; }),
     ProjectIO::UINT16, {0, 1, 2}},
    {"rgb8", With([](Layout& l) { l.samplesPerPixel = 3; }), ProjectIO::UINT8, {0, 1, 2}},
    {"rgb8-without-photometric", With([](Layout& l) { l.samplesPerPixel = 3; l.photometric = -2; }), ProjectIO::UINT8,
     {0, 1, 2}},
    // Every sample is a channel, alpha and samples of no stated meaning too.
    {"rgba8-extra-sample", With([](Layout& l) { l.samplesPerPixel = 4; l.extraSamples = 1; }), ProjectIO::UINT8,
     {0, 1, 2, 3}},
    {"rgba8-without-extra-samples", With([](Layout& l) { l.samplesPerPixel = 4; l.photometric = PHOTOMETRIC_RGB; }),
     ProjectIO::UINT8, {0, 1, 2, 3}},
    {"grey-alpha16", With([](Layout& l) { l.bits = 16; l.samplesPerPixel = 2; l.extraSamples = 1; }),
     ProjectIO::UINT16, {0, 1}},
    // As tifffile writes a Z, Y, X, C array of grey channels: extra samples of unspecified meaning.
    {"two-channels16", With([](Layout& l) { l.bits = 16; l.samplesPerPixel = 2; l.extraSamples = 1;
                                             l.extraSampleType = EXTRASAMPLE_UNSPECIFIED; }),
     ProjectIO::UINT16, {0, 1}},
    {"four-channels8-lzw", With([](Layout& l) { l.samplesPerPixel = 4; l.extraSamples = 3;
                                                 l.compression = COMPRESSION_LZW;
                                                 l.extraSampleType = EXTRASAMPLE_UNSPECIFIED;
                                                 l.photometric = PHOTOMETRIC_MINISBLACK; }),
     ProjectIO::UINT8, {0, 1, 2, 3}},
    // Each sample in planes of its own (a Z, C, Y, X array written with planarconfig separate).
    {"separate-two-channels16", With([](Layout& l) { l.bits = 16; l.samplesPerPixel = 2; l.extraSamples = 1;
                                                      l.extraSampleType = EXTRASAMPLE_UNSPECIFIED;
                                                      l.planar = PLANARCONFIG_SEPARATE; }),
     ProjectIO::UINT16, {0, 1}},
    {"separate-three-channels-signed16-deflate",
     With([](Layout& l) { l.bits = 16; l.samplesPerPixel = 3; l.extraSamples = 2; l.sampleFormat = SAMPLEFORMAT_INT;
                          l.extraSampleType = EXTRASAMPLE_UNSPECIFIED; l.photometric = PHOTOMETRIC_MINISBLACK;
                          l.planar = PLANARCONFIG_SEPARATE; l.compression = COMPRESSION_ADOBE_DEFLATE; }),
     ProjectIO::UINT16, {0, 1, 2}},
    {"separate-rgb8-bigendian", With([](Layout& l) { l.samplesPerPixel = 3; l.planar = PLANARCONFIG_SEPARATE;
                                                      l.bigEndian = true; l.rowsPerStrip = 1; }),
     ProjectIO::UINT8, {0, 1, 2}},
    {"separate-float32", With([](Layout& l) { l.bits = 32; l.sampleFormat = SAMPLEFORMAT_IEEEFP; l.samplesPerPixel = 2;
                                               l.extraSamples = 1; l.extraSampleType = EXTRASAMPLE_UNSPECIFIED;
                                               l.planar = PLANARCONFIG_SEPARATE; l.bigEndian = true; }),
     ProjectIO::FLOAT, {0, 1}},
    {"one-bit", With([](Layout& l) { l.bits = 1; l.width = 19; }), ProjectIO::UINT8, {0}},
    {"one-bit-min-is-white", With([](Layout& l) { l.bits = 1; l.width = 9; l.photometric = PHOTOMETRIC_MINISWHITE; }),
     ProjectIO::UINT8, {0}},
    {"one-bit-palette", With([](Layout& l) { l.bits = 1; l.photometric = PHOTOMETRIC_PALETTE; }), ProjectIO::UINT8, {0}},
    {"palette8", With([](Layout& l) { l.photometric = PHOTOMETRIC_PALETTE; }), ProjectIO::UINT8, {0}},
    {"min-is-white16", With([](Layout& l) { l.bits = 16; l.photometric = PHOTOMETRIC_MINISWHITE; }),
     ProjectIO::UINT16, {0}},
    {"one-page", With([](Layout& l) { l.pages = 1; l.rowsPerStrip = 4; }), ProjectIO::UINT8, {0}},
};

class SingleFile : public testing::TestWithParam<SingleFileCase>
{
};

TEST_P(SingleFile, EveryPlaneEqualsTheWrittenSamples)
{
    const SingleFileCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder / "stack.tif";
    WriteTIFF(path, c.layout);
    if (c.layout.bigEndian)
    {
        std::ifstream in(path, std::ios::binary);
        char mark[2] = {};
        in.read(mark, 2);
        ASSERT_EQ(std::string(mark, 2), "MM");
    }

    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(int(c.layout.width), int(c.layout.height), c.layout.pages);
    expected.dataType = c.type;
    expected.channels = ProjectIO::Channels(c.samples.size());
    expected.reference = OnePage(c.layout, c.samples);

    DataProvider single = OpenTIFF(path);
    ReaderConformance::Check(single, expected);
    ReaderConformance::CheckRowWindows(single, expected);
    EXPECT_FALSE(single.HasSupportOfArbitraryReads());
    EXPECT_EQ(single.GetChannelNames().back(), "Channel " + std::to_string(c.samples.size()));

    // A list of one file is that file's frame, whatever the caller says.
    DataProvider list = OpenTIFFs({path}, false);
    ReaderConformance::Check(list, expected);

    // Rows read into a larger raster land at their place, equal to the plane's rows, and nothing around
    // them is touched: the whole plane into a raster of its own width, and some rows into a wider one.
    const glm::ivec3 size = single.GetSize();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(c.type, ProjectIO::Channels(c.samples.size()));
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    for (int z = 0; z < size.z; ++z)
    {
        const Raster plane = single.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
        ASSERT_TRUE(plane.Valid());
        struct Rows
        {
            int first, count, width;
            glm::ivec3 at;
        };
        for (const Rows rows : {Rows{0, size.y, size.x, glm::ivec3(0, 0, 1)}, Rows{1, size.y - 2, size.x + 5, glm::ivec3(3, 2, 0)}})
        {
            Raster target = Raster::ConstructEmpty(type, glm::ivec3(rows.width, size.y + 2, 2));
            std::memset(target.m_data.get(), 0x5A, target.GetDataSize());
            ASSERT_TRUE(single.ReadPlaneRows(z, 0, rows.first, rows.count, target, rows.at)) << z;
            for (int y = 0; y < target.GetSize().y; ++y)
                for (int tz = 0; tz < 2; ++tz)
                {
                    const uint8_t* row = target.GetScanLinePtr(y, tz);
                    const bool written = tz == rows.at.z && y >= rows.at.y && y < rows.at.y + rows.count;
                    for (uint64_t b = 0; b < target.GetScanLineSize(); ++b)
                    {
                        const uint64_t x = b / bytesPerVoxel;
                        if (written && x >= uint64_t(rows.at.x) && x < uint64_t(rows.at.x + size.x))
                            ASSERT_EQ(row[b], plane.GetScanLinePtr(rows.first + y - rows.at.y, 0)[b - rows.at.x * bytesPerVoxel])
                                << z << " " << y << " " << b;
                        else
                            ASSERT_EQ(row[b], 0x5A) << z << " " << y << " " << b;
                    }
                }
        }
    }
    Raster narrow = Raster::ConstructEmpty(type, glm::ivec3(size.x - 1, size.y, 1));
    EXPECT_FALSE(single.ReadPlaneRows(0, 0, 0, size.y, narrow, glm::ivec3(0)));
    Raster room = Raster::ConstructEmpty(type, glm::ivec3(size.x, size.y, 1));
    EXPECT_FALSE(single.ReadPlaneRows(size.z, 0, 0, size.y, room, glm::ivec3(0)));
    EXPECT_FALSE(single.ReadPlaneRows(0, 0, 1, size.y, room, glm::ivec3(0)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SingleFile, testing::ValuesIn(k_singleFileCases),
                         [](const testing::TestParamInfo<SingleFileCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// [SECTION] Lists of files

TEST(TIFFReaderList, SinglePageFilesAreThePlanesOrTheFrames)
{
    TempFolder folder;
    std::vector<std::string> paths;
    std::vector<Layout> layouts;
    for (int i = 0; i < 3; ++i)
    {
        Layout layout;
        layout.pages = 1;
        layout.bits = 16;
        layout.seed = i;
        layouts.push_back(layout);
        paths.push_back(folder / ("plane" + std::to_string(i) + ".tif"));
        WriteTIFF(paths.back(), layout);
    }

    ReaderConformance::Expected planes;
    planes.size = glm::ivec3(5, 4, 3);
    planes.dataType = ProjectIO::UINT16;
    planes.reference = [layouts](int, glm::ivec3 v, int) { return Expected(layouts[size_t(v.z)], 0, v.x, v.y, 0); };
    DataProvider sequence = OpenTIFFs(paths, false);
    ReaderConformance::Check(sequence, planes);

    ReaderConformance::Expected frames;
    frames.size = glm::ivec3(5, 4, 1);
    frames.frames = 3;
    frames.dataType = ProjectIO::UINT16;
    frames.reference = [layouts](int f, glm::ivec3 v, int) { return Expected(layouts[size_t(f)], 0, v.x, v.y, 0); };
    DataProvider timeSeries = OpenTIFFs(paths, true);
    ReaderConformance::Check(timeSeries, frames);
}

TEST(TIFFReaderList, MultiPageFilesAreFramesEvenWhenTheCallerSaysPlanes)
{
    TempFolder folder;
    std::vector<std::string> paths;
    std::vector<Layout> layouts;
    for (int i = 0; i < 2; ++i)
    {
        Layout layout;
        layout.samplesPerPixel = 3;
        layout.seed = i;
        layouts.push_back(layout);
        paths.push_back(folder / ("t" + std::to_string(i) + ".tif"));
        WriteTIFF(paths.back(), layout);
    }
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 4, 3);
    expected.frames = 2;
    expected.channels = ProjectIO::ThreeChannels;
    expected.reference = [layouts](int f, glm::ivec3 v, int c) { return Expected(layouts[size_t(f)], v.z, v.x, v.y, c); };
    DataProvider reader = OpenTIFFs(paths, false);
    ReaderConformance::Check(reader, expected);
}

TEST(TIFFReaderList, AFileOfAnotherLayoutGivesAnEmptyPlaneNamingIt)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        Layout layout;
        layout.pages = 1;
        layout.width = i == 1 ? 6 : 5;
        paths.push_back(folder / ("p" + std::to_string(i) + ".tif"));
        WriteTIFF(paths.back(), layout);
    }
    DataProvider reader = OpenTIFFs(paths, false);
    LogCapture log;
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 1), 0).Valid());
    EXPECT_NE(log.Text().find("TIFF file " + paths[1] + " is inconsistent"), std::string::npos) << log.Text();
    // Later requests are served as before.
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(5, 4, 1), 0).Valid());
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 4, 1), 0).Valid());
}

TEST(TIFFReaderList, APageOfAnotherLayoutInsideAStackGivesAnEmptyPlane)
{
    TempFolder folder;
    const std::string path = folder / "mixed.tif";
    Layout first;
    first.pages = 1;
    WriteTIFF(path, first);
    // A second, wider page appended: only the first page is described when the file is opened.
    TIFF* tif = TIFFOpen(path.c_str(), "a");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> row(64, 9);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    for (uint32_t y = 0; y < 4; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    DataProvider reader = OpenTIFF(path);
    ASSERT_EQ(reader.GetSize(), glm::ivec3(5, 4, 2));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(5, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 1), 0).Valid());
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(5, 4, 1), 0).Valid());
}

// [SECTION] ImageJ hyperstacks

TEST(TIFFReaderHyperstack, ChannelsStoredAsPagesAreInterleaved)
{
    TempFolder folder;
    const std::string path = folder / "hyper.tif";
    Layout layout;
    layout.pages = 30;
    layout.bits = 16;
    layout.description = "ImageJ=1.54f\nimages=30\nchannels=3\nslices=10\nhyperstack=true\n";
    WriteTIFF(path, layout);

    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 4, 10);
    expected.dataType = ProjectIO::UINT16;
    expected.channels = ProjectIO::ThreeChannels;
    expected.reference = [layout](int, glm::ivec3 v, int c) { return Expected(layout, v.z * 3 + c, v.x, v.y, 0); };
    DataProvider reader = OpenTIFF(path);
    ReaderConformance::Check(reader, expected);
    ReaderConformance::CheckRowWindows(reader, expected);

    reader.SetIncludedChannels({2, 0});
    expected.channels = ProjectIO::TwoChannels;
    expected.reference = [layout](int, glm::ivec3 v, int c) {
        return Expected(layout, v.z * 3 + (c == 0 ? 2 : 0), v.x, v.y, 0);
    };
    ReaderConformance::Check(reader, expected);
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{2, 0}));

    reader.SetIncludedChannels({1});
    expected.channels = ProjectIO::SingleChannel;
    expected.reference = [layout](int, glm::ivec3 v, int) { return Expected(layout, v.z * 3 + 1, v.x, v.y, 0); };
    ReaderConformance::Check(reader, expected);
}

TEST(TIFFReaderHyperstack, WithoutAChannelsKeyThePagesArePlanes)
{
    TempFolder folder;
    const std::string path = folder / "slices.tif";
    Layout layout;
    layout.pages = 20;
    layout.samplesPerPixel = 3;
    layout.description = "ImageJ=1.54f\nimages=20\nslices=10\n";
    WriteTIFF(path, layout);
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 4, 20);
    expected.channels = ProjectIO::ThreeChannels;
    expected.reference = OnePage(layout, {0, 1, 2});
    DataProvider reader = OpenTIFF(path);
    ReaderConformance::Check(reader, expected);
}

TEST(TIFFReaderHyperstack, FramesOfHyperstacksAndSequencesOfChannelPages)
{
    TempFolder folder;
    std::vector<std::string> paths;
    std::vector<Layout> layouts;
    for (int i = 0; i < 2; ++i)
    {
        Layout layout;
        layout.pages = 4;
        layout.seed = i;
        layout.description = "ImageJ=1.54f\nimages=4\nchannels=2\nslices=2\n";
        layouts.push_back(layout);
        paths.push_back(folder / ("frame" + std::to_string(i) + ".tif"));
        WriteTIFF(paths.back(), layout);
    }
    ReaderConformance::Expected frames;
    frames.size = glm::ivec3(5, 4, 2);
    frames.frames = 2;
    frames.channels = ProjectIO::TwoChannels;
    frames.reference = [layouts](int f, glm::ivec3 v, int c) {
        return Expected(layouts[size_t(f)], v.z * 2 + c, v.x, v.y, 0);
    };
    DataProvider timeSeries = OpenTIFFs(paths, true);
    ReaderConformance::Check(timeSeries, frames);

    // Files of one plane each, their two channels on two pages.
    std::vector<std::string> planePaths;
    std::vector<Layout> planeLayouts;
    for (int i = 0; i < 3; ++i)
    {
        Layout layout;
        layout.pages = 2;
        layout.seed = 10 + i;
        layout.description = "ImageJ=1.54f\nimages=2\nchannels=2\nslices=1\n";
        planeLayouts.push_back(layout);
        planePaths.push_back(folder / ("z" + std::to_string(i) + ".tif"));
        WriteTIFF(planePaths.back(), layout);
    }
    ReaderConformance::Expected planes;
    planes.size = glm::ivec3(5, 4, 3);
    planes.channels = ProjectIO::TwoChannels;
    planes.reference = [planeLayouts](int, glm::ivec3 v, int c) {
        return Expected(planeLayouts[size_t(v.z)], c, v.x, v.y, 0);
    };
    DataProvider sequence = OpenTIFFs(planePaths, false);
    ReaderConformance::Check(sequence, planes);
}

template <int N>
void ExpectThrows(const std::function<void()>& open, const std::string& message)
{
    try
    {
        open();
        ADD_FAILURE() << "no exception, expected: " << message;
    }
    catch (const TIFFReader::TIFFException<N>& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Opening throws kind 0 with a message that names the file and holds `reason`.
void ExpectRefused(const std::function<void()>& open, const std::string& path, const std::string& reason)
{
    try
    {
        open();
        ADD_FAILURE() << "no exception, expected the refusal of " << path;
    }
    catch (const TIFFReader::TIFFException<0>& e)
    {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("TIFFReader error: " + path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
}

// The shape an ImageJ description gives a file, and where channel c of plane z of frame t is stored.
struct HyperstackCase
{
    const char* name;
    int pages;
    std::string description;
    glm::ivec3 size;
    int frames;
    ProjectIO::Channels channels;
    std::function<int(int t, int z, int c)> page;
    bool warned;
};

TEST(TIFFReaderHyperstack, ChannelsSlicesAndFramesOfTheDescriptionShapeTheVolume)
{
    const HyperstackCase cases[] = {
        {"one slice of two channels", 2, "ImageJ=1.54f\nimages=2\nchannels=2\nhyperstack=true\n", {5, 4, 1}, 1,
         ProjectIO::TwoChannels, [](int, int, int c) { return c; }, false},
        {"TZCYX", 12, "ImageJ=1.54f\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\n", {5, 4, 3}, 2,
         ProjectIO::TwoChannels, [](int t, int z, int c) { return (t * 3 + z) * 2 + c; }, false},
        {"frames of one channel", 6, "ImageJ=1.54f\nimages=6\nslices=2\nframes=3\n", {5, 4, 2}, 3,
         ProjectIO::SingleChannel, [](int t, int z, int) { return t * 2 + z; }, false},
        {"frames without slices", 3, "ImageJ=1.54f\nimages=3\nframes=3\n", {5, 4, 1}, 3, ProjectIO::SingleChannel,
         [](int t, int, int) { return t; }, false},
        {"images not the product", 6, "ImageJ=1.54f\nimages=6\nchannels=4\nslices=2\n", {5, 4, 6}, 1,
         ProjectIO::SingleChannel, [](int, int z, int) { return z; }, true},
    };
    TempFolder folder;
    for (const HyperstackCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.pages = c.pages;
        layout.description = c.description;
        const std::string path = folder / (std::string(c.name) + ".tif");
        WriteTIFF(path, layout);
        ReaderConformance::Expected expected;
        expected.size = c.size;
        expected.frames = c.frames;
        expected.channels = c.channels;
        expected.reference = [layout, page = c.page](int t, glm::ivec3 v, int ch) {
            return Expected(layout, page(t, v.z, ch), v.x, v.y, 0);
        };
        LogCapture log;
        DataProvider reader = OpenTIFF(path);
        ReaderConformance::Check(reader, expected);
        EXPECT_EQ(log.Text().find("W: The ImageJ description's images=") != std::string::npos, c.warned) << log.Text();
    }
}

TEST(TIFFReaderHyperstack, DescriptionsThatDoNotFitTheFileAreRefused)
{
    TempFolder folder;
    Layout cut;
    cut.pages = 19;
    cut.description = "ImageJ=1.54f\nimages=20\nslices=20\n";
    const std::string cutPath = folder / "cut.tif";
    WriteTIFF(cutPath, cut);
    ExpectRefused([&] { OpenTIFF(cutPath); }, cutPath, "the ImageJ description says images=20 but the file has 19 pages");

    Layout wide;
    wide.pages = 10;
    wide.description = "ImageJ=1.54f\nimages=10\nchannels=5\nslices=2\nhyperstack=true\n";
    const std::string widePath = folder / "five.tif";
    WriteTIFF(widePath, wide);
    ExpectThrows<4>([&] { OpenTIFF(widePath); }, "Does not support an ImageJ hyperstack of 5 channels; at most 4 are read");

    // Five samples a pixel: the reader delivers the first four; opened for a conversion, the image is refused.
    Layout samples;
    samples.pages = 2;
    samples.samplesPerPixel = 5;
    samples.photometric = PHOTOMETRIC_MINISBLACK;
    const std::string samplesPath = folder / "samples.tif";
    WriteTIFF(samplesPath, samples);
    DataProvider direct = OpenTIFF(samplesPath);
    EXPECT_EQ(direct.GetSourceChannelsCount(), 5);
    // A choice of channels is delivered; the image still holds five.
    direct.SetIncludedChannels({4, 1});
    EXPECT_EQ(direct.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(direct.GetSourceChannelsCount(), 5);
    LogCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::TIFF, {samplesPath}, false).Valid());
    EXPECT_NE(log.Text().find("samples.tif holds an image of 5 channels; at most 4 are read"), std::string::npos)
        << log.Text();
}

TEST(TIFFReaderVoxelSize, TheImageJSpacingAndUnitGiveTheZStepAndTheUnit)
{
    struct Case
    {
        const char* unit;
        std::string expected;
    };
    const Case cases[] = {{"micron", "\xCE\xBCm"}, {"\\u00B5m", "\xCE\xBCm"}, {"nm", "nm"}, {"pixel", ""}};
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unit);
        Layout layout;
        layout.xResolution = 4.0f;
        layout.yResolution = 2.0f;
        layout.resolutionUnit = RESUNIT_NONE;
        layout.description = std::string("ImageJ=1.54f\nimages=3\nslices=3\nunit=") + c.unit + "\nspacing=2.5\nloop=false\n";
        const std::string path = folder / "spaced.tif";
        WriteTIFF(path, layout);
        DataProvider reader = OpenTIFF(path);
        EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 2.5f));
        EXPECT_EQ(reader.GetVoxelUnit(), c.expected);
    }
}

TEST(TIFFReaderChannels, AnRGBSelectionPicksSamplesInItsOrder)
{
    // Samples stored interleaved, and each in planes of its own.
    for (const uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
    {
        SCOPED_TRACE(planar);
        TempFolder folder;
        const std::string path = folder / "rgb.tif";
        Layout layout;
        layout.samplesPerPixel = 3;
        layout.bits = 16;
        layout.planar = planar;
        WriteTIFF(path, layout);
        DataProvider reader = OpenTIFF(path);
        reader.SetIncludedChannels({2, 0});
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(5, 4, 3);
        expected.dataType = ProjectIO::UINT16;
        expected.channels = ProjectIO::TwoChannels;
        expected.reference = OnePage(layout, {2, 0});
        ReaderConformance::Check(reader, expected);
        reader.SetIncludedChannels({1});
        expected.channels = ProjectIO::SingleChannel;
        expected.reference = OnePage(layout, {1});
        ReaderConformance::Check(reader, expected);

        // Selections naming a channel the file lacks, or more than four, are refused and change nothing.
        for (const std::vector<int>& bad : {std::vector<int>{3}, std::vector<int>{-1}, std::vector<int>{0, 1, 2, 0, 1}})
        {
            reader.SetIncludedChannels(bad);
            EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
        }
        reader.SetIncludedChannels({});
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::ThreeChannels);
    }
}

TEST(TIFFReaderChannels, MoreThanFourSamplesAreAllCountedForTheCallerToRefuse)
{
    TempFolder folder;
    for (const uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
    {
        const std::string path = folder / ("six-" + std::to_string(planar) + ".tif");
        Layout layout;
        layout.samplesPerPixel = 6;
        layout.extraSamples = 5;
        layout.extraSampleType = EXTRASAMPLE_UNSPECIFIED;
        layout.planar = planar;
        WriteTIFF(path, layout);
        DataProvider reader = OpenTIFF(path);
        EXPECT_EQ(reader.GetSourceChannelsCount(), 6) << planar;
        EXPECT_FALSE(ReaderRegistry::DeliversEveryChannel(reader, path)) << planar;
    }
}

// [SECTION] Value calibration

TEST(TIFFReaderCalibration, ImageJsStraightLineCalibrationIsTheValueScale)
{
    // The samples are delivered as stored; the record maps them to the calibrated values. ImageJ's own signed
    // 16-bit form (unsigned samples, c0 = -32768, c1 = 1) is recorded as the signed sample format's shift.
    struct Case
    {
        const char* name;
        const char* calibration;
        uint16_t sampleFormat;
        glm::vec4 record;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"ImageJ signed 16-bit", "cf=0\nc0=-32768.0\nc1=1.0\nvunit=Gray Value\n", SAMPLEFORMAT_UINT,
         {0.0f, 1.0f, 16.0f, -32768.0f}, {}},
        {"a straight line", "cf=0\nc0=-100.5\nc1=0.25\nvunit=nM\n", SAMPLEFORMAT_UINT, {-100.5f, 0.25f, 16.0f, 0.0f},
         {"the file's ImageJ calibration gives its values as -100.5 + 0.25 x the stored one; values are shown and "
          "measured so"}},
        {"a line over signed samples", "cf=0\nc0=7\nc1=2\n", SAMPLEFORMAT_INT, {7.0f, 2.0f, 16.0f, -32768.0f},
         {"the file's ImageJ calibration gives its values as 7 + 2 x the stored one; values are shown and "
          "measured so"}},
        {"no calibration", "cf=20\nc0=5\nc1=3\n", SAMPLEFORMAT_UINT, {0.0f, 0.0f, 0.0f, 0.0f}, {}},
        {"a polynomial", "cf=1\nc0=5\nc1=3\nc2=1\n", SAMPLEFORMAT_UINT, {0.0f, 0.0f, 0.0f, 0.0f},
         {"the file's ImageJ calibration function 1 is not a straight line and was not applied; values are the "
          "stored ones"}},
        {"keys inside other lines", "xcf=0\nmc0=-32768\nlc1=1\n", SAMPLEFORMAT_UINT, {0.0f, 0.0f, 0.0f, 0.0f}, {}},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.bits = 16;
        layout.sampleFormat = c.sampleFormat;
        layout.description = std::string("ImageJ=1.54f\nimages=3\nslices=3\nspacing=1\n") + c.calibration;
        const std::string path = folder / (std::string(c.name) + ".tif");
        WriteTIFF(path, layout);
        DataProvider reader = OpenTIFF(path);
        EXPECT_EQ(reader.GetDCMBiasAndScale(), c.record);
        EXPECT_EQ(reader.GetReadingNotes(), c.notes);
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(5, 4, 3);
        expected.dataType = ProjectIO::UINT16;
        expected.reference = OnePage(layout, {0});
        ReaderConformance::Check(reader, expected);
    }
}

// [SECTION] Voxel size and unit

struct VoxelCase
{
    const char* name;
    float xResolution;
    float yResolution;
    int unit;
    glm::vec3 size;
    std::string voxelUnit;
};

TEST(TIFFReaderVoxelSize, ResolutionTagsGiveSizeAndUnit)
{
    const VoxelCase cases[] = {
        {"25400 dpi", 25400.0f, 25400.0f, RESUNIT_INCH, glm::vec3(1.0f), "\xCE\xBCm"},
        {"72 dpi", 72.0f, 72.0f, RESUNIT_INCH, glm::vec3(0.352778f), "mm"},
        {"inch without resolution", 0.0f, 0.0f, RESUNIT_INCH, glm::vec3(2.54f), "cm"},
        {"x resolution alone", 4.0f, 0.0f, -1, glm::vec3(1.0f), ""},
        {"no unit", 2.0f, 4.0f, -1, glm::vec3(0.5f, 0.25f, 0.5f), ""},
        {"unit none", 2.0f, 4.0f, RESUNIT_NONE, glm::vec3(0.5f, 0.25f, 0.5f), ""},
        {"nanometres", 2e7f, 1e7f, RESUNIT_CENTIMETER, glm::vec3(0.5f, 1.0f, 0.5f), "nm"},
        {"micrometres by cm", 5000.0f, 5000.0f, RESUNIT_CENTIMETER, glm::vec3(2.0f), "\xCE\xBCm"},
        {"centimetres", 0.5f, 0.25f, RESUNIT_CENTIMETER, glm::vec3(2.0f, 4.0f, 2.0f), "cm"},
        {"metres", 0.001f, 0.001f, RESUNIT_CENTIMETER, glm::vec3(10.0f), "m"},
    };
    TempFolder folder;
    for (const VoxelCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.pages = 1;
        layout.xResolution = c.xResolution;
        layout.yResolution = c.yResolution;
        layout.resolutionUnit = c.unit;
        const std::string path = folder / (std::string(c.name) + ".tif");
        WriteTIFF(path, layout);
        DataProvider reader = OpenTIFF(path);
        const glm::vec3 size = reader.GetVoxelDimensions();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(size[i], c.size[i], c.size[i] * 1e-4f) << i;
        EXPECT_EQ(reader.GetVoxelUnit(), c.voxelUnit);
        EXPECT_EQ(reader.GetVoxelDimensions(std::string("um")), glm::vec3(0.0f));
    }
}

// [SECTION] Refusals

TEST(TIFFReaderRefusal, FilesThatCannotBeOpenedThrowKindZeroNamingThem)
{
    TempFolder folder;
    const std::string missing = folder / "missing.tif";
    ExpectRefused([&] { OpenTIFF(missing); }, missing, "No such file");
    ExpectRefused([&] { OpenTIFFs({missing}, false); }, missing, "No such file");
    ExpectThrows<0>([&] { OpenTIFFs({}, false); }, "TIFFReader error: no file");
    const std::string text = folder / "text.tif";
    std::ofstream(text) << "not a TIFF at all";
    ExpectRefused([&] { OpenTIFF(text); }, text, "");

    // Neither a folder nor a FIFO named like an image is opened; the FIFO must not wait for a writer.
    const std::string directory = folder / "s3.tif";
    std::filesystem::create_directory(directory);
    ExpectRefused([&] { OpenTIFF(directory); }, directory, "");
    const std::string fifo = folder / "s4.tif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ExpectRefused([&] { OpenTIFF(fifo); }, fifo, "not a regular file");

    // A file that disappears after opening fails its next plane the same way.
    Layout layout;
    layout.pages = 1;
    std::vector<std::string> paths{folder / "a.tif", folder / "b.tif"};
    WriteTIFF(paths[0], layout);
    WriteTIFF(paths[1], layout);
    DataProvider reader = OpenTIFFs(paths, false);
    std::filesystem::remove(paths[1]);
    ExpectRefused([&] { reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 1), 0); }, paths[1], "No such file");
}

TEST(TIFFReaderRefusal, AStackCutShortIsRefusedNotReadAsAShorterOne)
{
    TempFolder folder;
    Layout layout;
    layout.pages = 20;
    layout.width = 64;
    layout.height = 32;
    layout.rowsPerStrip = 32;
    const std::string whole = folder / "whole.tif";
    WriteTIFF(whole, layout);
    const uint64_t size = std::filesystem::file_size(whole);
    LogCapture log;
    for (const double kept : {0.95, 0.5, 0.2})
    {
        SCOPED_TRACE(kept);
        const std::string cut = folder / ("cut" + std::to_string(int(kept * 100)) + ".tif");
        std::filesystem::copy_file(whole, cut);
        std::filesystem::resize_file(cut, uint64_t(double(size) * kept));
        ExpectRefused([&] { OpenTIFF(cut); }, cut, "the chain of pages is broken");
        ExpectRefused([&] { OpenTIFFs({cut}, true); }, cut, "the chain of pages is broken");
    }
    // libtiff's own report reaches the verbose log of the engine, not the terminal.
    EXPECT_NE(log.Text().find("I: TIFF file " + folder / "cut95.tif"), std::string::npos) << log.Text();
    EXPECT_EQ(OpenTIFF(whole).GetSize(), glm::ivec3(64, 32, 20));
}

TEST(TIFFReaderRefusal, APlaneWhoseBytesLieBeyondTheFilesEndIsRefusedAndSaysSo)
{
    // The last page's directory is whole, its pixel cut off: the stack opens, and only that plane fails.
    TempFolder folder;
    const std::string path = folder / "cut.tif";
    WriteTinyPages(path, 3);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2);
    DataProvider reader = OpenTIFF(path);
    ASSERT_EQ(reader.GetSize(), glm::ivec3(1, 1, 3));
    const Raster first = reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(1, 1, 1), 0);
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(first.m_data.get()[0], PixelOfPage(1));
    LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(1, 1, 1), 0).Valid());
    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(1, 1, 1));
    EXPECT_FALSE(reader.ReadPlaneRows(2, 0, 0, 1, target, glm::ivec3(0)));
    EXPECT_FALSE(reader.ReadPlaneRowWindows(2, 0, 0, 1, {{0, 1, &target}}));
    const std::string text = log.Text();
    size_t said = 0;
    for (size_t at = text.find("strip 0 cannot be read: the file ends before it"); at != std::string::npos;
         at = text.find("strip 0 cannot be read: the file ends before it", at + 1))
        ++said;
    EXPECT_EQ(said, 3u) << text;
}

struct RefusedLayout
{
    const char* name;
    Layout layout;
    std::string message;
};

TEST(TIFFReaderRefusal, UnsupportedLayoutsThrowKindFour)
{
    const RefusedLayout cases[] = {
        {"4 bits", With([](Layout& l) { l.bits = 4; l.photometric = PHOTOMETRIC_MINISBLACK; }),
         "Does not support 4 bits per sample"},
        {"64-bit float", With([](Layout& l) { l.bits = 64; l.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
         "Does not support 64 bits per sample"},
        {"CMYK", With([](Layout& l) { l.samplesPerPixel = 4; l.photometric = PHOTOMETRIC_SEPARATED; }),
         "Sorry, can not handle separated mode"},
        {"CIELab", With([](Layout& l) { l.samplesPerPixel = 3; l.photometric = PHOTOMETRIC_CIELAB; }),
         "Does not support 8 PHOTOMETRIC"},
        {"two samples without photometric", With([](Layout& l) { l.samplesPerPixel = 2; l.photometric = -2; }),
         "Missing PHOTOMETRIC tag and does not support 2 color channels"},
        {"ImageJ channels=0",
         With([](Layout& l) { l.description = "ImageJ=1.54f\nimages=0\nchannels=0\nslices=3\n"; }),
         "Does not support an ImageJ description with channels=0"},
        {"ImageJ channels= without digits",
         With([](Layout& l) { l.description = "ImageJ=1.54f\nimages=\nchannels=\nslices=3\n"; }),
         "Does not support an ImageJ description with channels=0"},
    };
    TempFolder folder;
    for (const RefusedLayout& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (std::string(c.name) + ".tif");
        WriteTIFF(path, c.layout);
        ExpectThrows<4>([&] { OpenTIFF(path); }, c.message);
        ExpectThrows<4>([&] { OpenTIFFs({path, path}, false); }, c.message);
    }
}

TEST(TIFFReaderRefusal, TileModeFilesGiveAReaderOfSizeZero)
{
    TempFolder folder;
    const std::string path = folder / "tiled.tif";
    Layout layout;
    layout.width = 20;
    layout.height = 18;
    layout.tiled = true;
    WriteTIFF(path, layout);
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto previous = Platform::SetMessageBoxPresenter(presenter);
    DataProvider reader = OpenTIFF(path);
    Platform::SetMessageBoxPresenter(previous);
    const auto shown = presenter->GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Notification");
    EXPECT_EQ(shown[0].text.rfind("Tile-mode TIFF files are not yet supported. Please try again with a strip-mode TIFF.", 0),
              0u);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(20, 18, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());

    // So is a reader that never opened anything.
    TIFFReader unopened;
    EXPECT_EQ(unopened.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(unopened.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
}

TEST(TIFFReaderRefusal, BlocksThatAreNotWholePlanesAreEmpty)
{
    TempFolder folder;
    const std::string path = folder / "stack.tif";
    WriteTIFF(path, Layout());
    DataProvider reader = OpenTIFF(path);
    LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 3, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 4, 0), 0).Valid());
    EXPECT_NE(log.Text().find("Reading arbitrary block from tiff not supported"), std::string::npos);
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 2), 0).Valid());
}

// [SECTION] Long stacks and threads

TEST(TIFFReaderLongStack, PagesPast65535AreRead)
{
    TempFolder folder;
    const std::string path = folder / "long.tif";
    constexpr uint32_t k_pages = 65540;
    WriteTinyPages(path, k_pages);
    DataProvider reader = OpenTIFF(path);
    ASSERT_EQ(reader.GetSize(), glm::ivec3(1, 1, int(k_pages)));
    // Forward from the start, past the 16-bit limit, then back (a fresh walk) and forward again.
    for (const uint32_t page : {0u, 1u, 65534u, 65535u, 65536u, 65539u, 3u, 65537u, 65538u})
    {
        SCOPED_TRACE(page);
        const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, int(page)), glm::ivec3(1, 1, 1), 0);
        ASSERT_TRUE(plane.Valid());
        EXPECT_EQ(*plane.GetScanLinePtr(0, 0), PixelOfPage(page));
    }
    const Raster last = reader.ReadBlock(glm::ivec3(0, 0, int(k_pages) - 4), glm::ivec3(1, 1, 4), 0);
    ASSERT_TRUE(last.Valid());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*last.GetScanLinePtr(0, i), PixelOfPage(k_pages - 4 + uint32_t(i)));
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, int(k_pages)), glm::ivec3(1, 1, 1), 0).Valid());
}

TEST(TIFFReaderThreads, ConcurrentPlaneReadsEqualTheFile)
{
    TempFolder folder;
    const std::string path = folder / "shared.tif";
    Layout layout;
    layout.width = 33;
    layout.height = 17;
    layout.pages = 24;
    layout.bits = 16;
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTIFF(path, layout);
    DataProvider reader = OpenTIFF(path);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < layout.pages; ++i)
                {
                    const int z = (i * 5 + t * 7) % layout.pages;
                    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(33, 17, 1), 0);
                    if (!plane.Valid() ||
                        ReaderConformance::ComponentAt(plane, glm::ivec3(32, 16, 0), 0) != Expected(layout, z, 32, 16, 0) ||
                        ReaderConformance::ComponentAt(plane, glm::ivec3(3, 5, 0), 0) != Expected(layout, z, 3, 5, 0))
                        ++wrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
}
