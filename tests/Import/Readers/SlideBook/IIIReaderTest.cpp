/*
 * Tests the SlideBook reader against a simulated library, so neither the real library nor a real
 * file is needed. The fixture installs FakeSlideBookLibrary for each test; opening "cells.sld"
 * then gives a FakeSBReadFile that answers from a table of three captures and computes its pixels
 * with Sample. ExpectedFor uses the same function for the values the reader has to deliver. The
 * fake file adds to a counter in the library when it is closed, which shows whether the reader
 * closes it exactly once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/SlideBook/IIIReader.h"

using MicroscopeTest::LogCapture;

namespace
{
// What the fake file reports for one capture. The lists lows, highs and gammas need one entry for
// each channel, because they are read with at(), which throws on a missing one.
struct Capture
{
    std::string name, comments, date;
    int columns, rows, planes, timepoints, indices;
    std::vector<std::string> channels;
    std::vector<uint16_t> lows, highs;
    std::vector<float> gammas;
};

// Sample (x, y) of plane z, frame t, channel ch, capture c, third index p.
uint16_t Sample(int x, int y, int z, int t, int ch, int c, int p)
{
    // The factor 1000 keeps the third index apart from everything else: with the small captures
    // used here the other terms add up to far less, so data from the wrong index is noticed at
    // once.
    return uint16_t(x + 2 * y + 5 * z + 7 * t + 11 * ch + 13 * c + 1000 * p);
}

class FakeSBReadFile : public Platform::ISBReadFile
{
public:
    // The counter belongs to the library object, which therefore has to outlive every file it
    // hands out.
    FakeSBReadFile(std::vector<Capture> captures, int* closes) : m_captures(std::move(captures)), m_closes(closes) {}
    void Close() override
    {
        m_open = false;
        ++*m_closes;
    }
    bool IsOpen() const override { return m_open; }
    int GetNumCaptures() override { return int(m_captures.size()); }
    int GetNumIndices(int c) override { return m_captures.at(size_t(c)).indices; }
    int GetNumColumns(int c) override { return m_captures.at(size_t(c)).columns; }
    int GetNumRows(int c) override { return m_captures.at(size_t(c)).rows; }
    int GetNumPlanes(int c) override { return m_captures.at(size_t(c)).planes; }
    int GetNumTimepoints(int c) override { return m_captures.at(size_t(c)).timepoints; }
    int GetNumChannels(int c) override { return int(m_captures.at(size_t(c)).channels.size()); }
    void GetVoxelSize(int c, float& x, float& y, float& z) override
    {
        // Depends on the capture, 0.1 for the first and about 0.3 for the third, so a reader that
        // keeps the voxel size of the previous volume is caught.
        x = 0.1f * float(c + 1);
        y = 0.2f;
        z = 1.5f;
    }
    int GetChannelName(char* buffer, int c, int ch) override { return Text(buffer, m_captures.at(size_t(c)).channels.at(size_t(ch))); }
    uint16_t GetDisplayLow(int c, int ch) override { return m_captures.at(size_t(c)).lows.at(size_t(ch)); }
    uint16_t GetDisplayHigh(int c, int ch) override { return m_captures.at(size_t(c)).highs.at(size_t(ch)); }
    float GetGamma(int c, int ch) override { return m_captures.at(size_t(c)).gammas.at(size_t(ch)); }
    int GetCaptureName(char* buffer, int c) override { return Text(buffer, m_captures.at(size_t(c)).name); }
    int GetCaptureComments(char* buffer, int c) override { return Text(buffer, m_captures.at(size_t(c)).comments); }
    int GetCaptureDate(char* buffer, int c) override { return Text(buffer, m_captures.at(size_t(c)).date); }
    bool ReadImagePlaneBuf(uint16_t* buffer, int c, int p, int t, uint16_t z, int ch) override
    {
        const Capture& capture = m_captures.at(size_t(c));
        // z is unsigned and widened to int for the comparison, so the default of -1 matches no
        // plane.
        if (z == failPlane)
            return false;
        // Fills the buffer without gaps, columns samples to a row. For the capture with 5 columns
        // that is 10 bytes a row, and fitting these into the padded rows of the raster is left to
        // the reader.
        for (int y = 0; y < capture.rows; ++y)
            for (int x = 0; x < capture.columns; ++x)
                buffer[y * capture.columns + x] = Sample(x, y, z, t, ch, c, p);
        return true;
    }

    int failPlane = -1;

private:
    static int Text(char* buffer, const std::string& text)
    {
        // A null buffer asks only for the length. The length returned leaves out the terminating
        // zero, but the copy includes it, so the caller's buffer needs one byte more than the
        // result.
        if (buffer != nullptr)
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        return int(text.size());
    }
    std::vector<Capture> m_captures;
    int* m_closes;
    bool m_open = true;
};

class FakeSlideBookLibrary : public Platform::ISlideBookLibrary
{
public:
    std::string GetName() const override { return "the simulated SlideBook library"; }
    bool IsAvailable() const override { return true; }
    std::unique_ptr<Platform::ISBReadFile> III_NewSBReadFile(const char* path, int) override
    {
        // Any other path gives no file, which is how the tests produce an opening that fails.
        if (std::string(path) != "cells.sld")
            return nullptr;
        auto file = std::make_unique<FakeSBReadFile>(captures, &closes);
        // Copied when the file is opened, so a test has to set the library's failPlane before it
        // calls OpenFile.
        file->failPlane = failPlane;
        return file;
    }

    std::vector<Capture> captures{
        {"one", "first", "2024-01-02", 6, 4, 3, 2, 1, {"DAPI"}, {0}, {65535}, {1.0f}},
        // 2 x 5 = 10 bytes a row: rows are padded to 12 in the raster.
        {"two", "", "", 5, 3, 2, 1, 2, {"A", "B"}, {0, 100}, {32768, 65535}, {1.0f, 0.5f}},
        {"three", "third", "2024-03-04", 3, 2, 4, 3, 1, {"c0", "c1", "c2", "c3", "c4"}, {0, 0, 0, 0, 0},
         {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}},
    };
    int closes = 0;
    int failPlane = -1;
};

class IIIReaderTest : public ::testing::Test
{
protected:
    // Setting a library returns the one that was in place. It is kept so that TearDown can put it
    // back and later tests do not meet the fake.
    void SetUp() override { m_old = Platform::SetSlideBookLibrary(m_library); }
    void TearDown() override { Platform::SetSlideBookLibrary(m_old); }

    ReaderConformance::Expected ExpectedFor(int c, int channels) const
    {
        const Capture& capture = m_library->captures[size_t(c)];
        ReaderConformance::Expected expected;
        expected.size = glm::ivec3(capture.columns, capture.rows, capture.planes);
        expected.frames = capture.timepoints;
        expected.dataType = ProjectIO::UINT16;
        expected.channels = ProjectIO::Channels(channels);
        // The reader is expected to deliver the last value of the third index. Capture 1 has two,
        // so its samples are those with p = 1, each 1000 higher than with p = 0.
        const int last = capture.indices - 1;
        expected.reference = [c, last](int t, glm::ivec3 v, int ch) { return double(Sample(v.x, v.y, v.z, t, ch, c, last)); };
        return expected;
    }

    // The fixture keeps its own reference, so the close counter stays alive even after a test has
    // removed the library from the platform while a reader is still open.
    std::shared_ptr<FakeSlideBookLibrary> m_library = std::make_shared<FakeSlideBookLibrary>();
    std::shared_ptr<Platform::ISlideBookLibrary> m_old;
};

TEST_F(IIIReaderTest, CapturesAreVolumesAndConform)
{
    {
        // The inner block destroys the reader, and with it the open file, before the number of
        // closings is checked.
        IIIReader reader;
        ASSERT_TRUE(reader.OpenFile("cells.sld"));
        ReaderConformance::Check(reader, ExpectedFor(0, 1));
        EXPECT_EQ(reader.GetDefaultOpticalModel(), IReader::MIP);
        EXPECT_EQ(reader.GetWindowString(), "-4.000000 0.000000");
        EXPECT_EQ(reader.GetContrastString(), "1.000000");
        EXPECT_EQ(reader.GetChannelNames(), std::vector<std::string>{"DAPI"});

        const auto volumes = reader.GetVolumeInfo();
        ASSERT_EQ(reader.GetVolumeCount(), 3);
        ASSERT_EQ(volumes.size(), 3u);
        EXPECT_EQ(volumes[2].name, "three");
        EXPECT_EQ(volumes[2].comments, "third");
        EXPECT_EQ(volumes[2].date, "2024-03-04");
        // Gives the full number of channels, as text, although the reader delivers only four of
        // the five by default.
        EXPECT_EQ(volumes[2].channelCount, "5");
        EXPECT_EQ(volumes[0].dimensions, "6 x 4 x 3");

        // Capture 1: two channels, rows of 10 bytes, two values of the third index (the last one remains).
        reader.SetSelectedVolume(1);
        ReaderConformance::Check(reader, ExpectedFor(1, 2));
        // Compares only the second number of the window string, by taking the nine characters
        // after the first space.
        EXPECT_EQ(reader.GetWindowString().substr(reader.GetWindowString().find(' ') + 1, 9), "-0.674983");
        // One number for each channel, equal to the gammas 1.0 and 0.5 of this capture.
        EXPECT_EQ(reader.GetContrastString(), "1.000000 0.500000");

        // Capture 2: five channels deliver the first four; {4, 1} delivers channel 4 then 1.
        reader.SetSelectedVolume(2);
        EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.3f, 0.2f, 1.5f));
        ReaderConformance::Check(reader, ExpectedFor(2, 4));
        reader.SetIncludedChannels({4, 1});
        EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"c4", "c1"}));
        const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(3, 2, 1), 2);
        ASSERT_TRUE(plane.Valid());
        // Component 0 is channel 4 of the file: 2 + 2 + 15 + 14 + 44 + 26 = 103. Component 1 is
        // channel 1, with 11 in place of 44, so 70. Channels delivered in file order would
        // exchange the two.
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, glm::ivec3(2, 1, 0), 0), Sample(2, 1, 3, 2, 4, 2, 0));
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, glm::ivec3(2, 1, 0), 1), Sample(2, 1, 3, 2, 1, 2, 0));
    }
    // The file is closed once, by the reader that opened it.
    EXPECT_EQ(m_library->closes, 1);
}

TEST_F(IIIReaderTest, FailuresAreEmptyResultsWithALogLine)
{
    // Only plane 1 fails. The first read below covers plane 0 alone and succeeds, while the second
    // covers both planes and has to fail as a whole.
    m_library->failPlane = 1;
    LogCapture log;
    IIIReader reader;
    ASSERT_TRUE(reader.OpenFile("cells.sld"));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 2), 0).Valid());
    EXPECT_NE(log.Text().find("ReadImagePlaneBuf unexpectedly failed."), std::string::npos);

    EXPECT_FALSE(IIIReader().OpenFile("other.sld"));
    EXPECT_NE(log.Text().find("cannot open other.sld"), std::string::npos);

    // Without a library even the known path cannot be opened, and the registry passes on an empty
    // provider. TearDown restores the earlier library all the same.
    Platform::SetSlideBookLibrary(nullptr);
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::SLD, {"cells.sld"}, false).Valid());
    EXPECT_NE(log.Text().find("the SlideBook reading library (SBReadFile) is not available"), std::string::npos);
}
}
