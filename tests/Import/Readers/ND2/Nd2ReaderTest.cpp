/*
 * Tests the ND2 reader against a simulated library, so no real ND2 file or SDK is needed. The
 * fixture installs FakeNd2Library before a test and registers file descriptions by path; the
 * reader asks it for JSON texts, loops and pictures, whose pixels are computed from position and
 * sequence index. Counters in the fake record open files and unreleased strings and pictures, and
 * TearDown checks the last two after the readers of the test are gone. The library is process-wide
 * state, so the previous one is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ND2/ND2Format.h"
#include "Import/Readers/ND2/Nd2Reader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Support/DeepJson.h"

using MicroscopeTest::LogCapture;
using MicroscopeTest::TempFolder;

namespace
{
// A simulated ND2 library: files are descriptions registered by path; pixel component k of pixel (x, y) of
// sequence index s is (x + 3y + 7s + 11k) truncated to the component width. Pictures get padded rows.
class FakeNd2Library : public Platform::INd2Library
{
public:
    // The metadata may be null, which stands for a file without any. Loops are listed from the
    // outermost to the innermost, with their lengths, and failImages makes image requests fail
    // while opening still works.
    struct File
    {
        std::string attributes;
        const char* metadata = nullptr;
        std::vector<std::pair<std::string, uint32_t>> loops;
        bool failImages = false;
    };

    // m_open points into this map. Elements of a std::map keep their address when others are
    // added, so a test may register another file while readers are open.
    std::map<std::string, File> files;
    // Sequence indices in the order requested, including requests that then fail.
    std::vector<uint32_t> sequenceIndices;
    int openFiles = 0;
    int liveStrings = 0;
    int livePictures = 0;

    std::string GetName() const override { return "the simulated ND2 library"; }
    bool IsAvailable() const override { return true; }
    // Returns a new handle for a registered path and 0, which is never handed out, for an unknown
    // one. Opening a path twice gives two handles.
    Platform::LimFile Lim_FileOpenForReadUtf8(const char* path) override
    {
        const auto found = files.find(path);
        if (found == files.end())
            return 0;
        ++openFiles;
        m_open[++m_next] = &found->second;
        return m_next;
    }
    void Lim_FileClose(Platform::LimFile file) override
    {
        // erase reports whether the handle was known, so closing it a second time does not lower
        // the count again.
        if (m_open.erase(file))
            --openFiles;
    }
    char* Lim_FileGetAttributes(Platform::LimFile file) override { return Copy(m_open.at(file)->attributes.c_str()); }
    char* Lim_FileGetMetadata(Platform::LimFile file) override { return Copy(m_open.at(file)->metadata); }
    void Lim_FileFreeString(char* text) override
    {
        // Counts down even for a null text, while Copy counts only real ones. A reader that frees
        // a missing metadata text would therefore leave the tally at -1.
        --liveStrings;
        delete[] text;
    }
    uint32_t Lim_FileGetCoordSize(Platform::LimFile file) override { return uint32_t(m_open.at(file)->loops.size()); }
    uint32_t Lim_FileGetCoordInfo(Platform::LimFile file, uint32_t i, char* type, size_t capacity) override
    {
        const auto& loop = m_open.at(file)->loops.at(i);
        std::snprintf(type, capacity, "%s", loop.first.c_str());
        return loop.second;
    }
    size_t Lim_InitPicture(Platform::LimPicture* picture, uint32_t width, uint32_t height, uint32_t bits,
                           uint32_t components) override
    {
        picture->width = width;
        picture->height = height;
        picture->bitsPerComponent = bits;
        picture->components = components;
        // Rounds the row up to 4 bytes and adds 8 more, so rows are never tightly packed. Five
        // pixels of three 8-bit components take 15 bytes, rounded to 16, plus 8 makes 24. A reader
        // that ignores widthBytes goes wrong from the second row on. 12 bits count as 2 bytes.
        picture->widthBytes = (width * components * ((bits + 7) / 8) + 3) / 4 * 4 + 8;
        picture->size = picture->widthBytes * height;
        picture->imageData = new uint8_t[picture->size];
        ++livePictures;
        return picture->size;
    }
    int Lim_FileGetImageData(Platform::LimFile file, uint32_t sequence, Platform::LimPicture* picture) override
    {
        sequenceIndices.push_back(sequence);
        if (m_open.at(file)->failImages)
            return -1;
        auto* bytes = static_cast<uint8_t*>(picture->imageData);
        // Fills the padding with a recognisable byte before the pixels are written, so copied
        // padding does not pass for zeros.
        std::memset(bytes, 0xEE, picture->size);
        const uint32_t componentBytes = (picture->bitsPerComponent + 7) / 8;
        for (uint32_t y = 0; y < picture->height; ++y)
            for (uint32_t x = 0; x < picture->width; ++x)
                for (uint32_t k = 0; k < std::max(1u, picture->components); ++k)
                {
                    const uint32_t value = Value(x, y, sequence, k);
                    // Takes the low bytes of the value, which on a little-endian host truncates it
                    // to the component width.
                    std::memcpy(bytes + y * picture->widthBytes + (x * std::max(1u, picture->components) + k) * componentBytes,
                                &value, componentBytes);
                }
        return 0;
    }
    void Lim_DestroyPicture(Platform::LimPicture* picture) override
    {
        delete[] static_cast<uint8_t*>(picture->imageData);
        picture->imageData = nullptr;
        --livePictures;
    }

    // Also used by the tests as the expected value. Pixel (4, 2) of sequence 17 in component 2 is
    // 4 + 6 + 119 + 22 = 151.
    static uint32_t Value(uint32_t x, uint32_t y, uint32_t sequence, uint32_t k) { return x + 3 * y + 7 * sequence + 11 * k; }

private:
    // Hands out a heap copy that the reader must give back through Lim_FileFreeString. A null text
    // stays null and is not counted.
    char* Copy(const char* text)
    {
        if (text == nullptr)
            return nullptr;
        ++liveStrings;
        char* copy = new char[std::strlen(text) + 1];
        std::strcpy(copy, text);
        return copy;
    }
    std::map<Platform::LimFile, File*> m_open;
    Platform::LimFile m_next = 0;
};

// Registers five files that differ in loop order, bit depth and component count, and checks after
// each test that strings and pictures were released.
class Nd2ReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = Platform::SetNd2Library(m_library);
        // Time is the outer loop here, so plane z of frame t has index t * 20 + z.
        m_library->files["tz.nd2"] = {R"({"widthPx": 5, "heightPx": 3, "bitsPerComponentInMemory": 16, "componentCount": 2})",
                                      R"({"channels": [{"volume": {"axesCalibration": [0.5, 0.25, 2.0]}}]})",
                                      {{"TimeLoop", 5}, {"ZStackLoop", 20}}};
        // With the loops the other way round the index is z * 5 + t. The channel list is empty, so
        // the metadata give no calibration.
        m_library->files["zt.nd2"] = {R"({"widthPx": 5, "heightPx": 3, "bitsPerComponentInMemory": 8, "componentCount": 3})",
                                      R"({"channels": []})",
                                      {{"ZStackLoop", 20}, {"TimeLoop", 5}}};
        m_library->files["z-only.nd2"] = {R"({"widthPx": 7, "heightPx": 2, "bitsPerComponentInMemory": 12, "componentCount": 1})",
                                          nullptr, {{"ZStackLoop", 4}}};
        m_library->files["t-only.nd2"] = {R"({"widthPx": 2, "heightPx": 2, "bitsPerComponentInMemory": 32, "componentCount": 6})",
                                          "not json", {{"TimeLoop", 3}}};
        m_library->files["four.nd2"] = {R"({"widthPx": 3, "heightPx": 2, "bitsPerComponentInMemory": 8, "componentCount": 4})",
                                        nullptr, {{"TimeLoop", 2}}, true};
    }
    void TearDown() override
    {
        Platform::SetNd2Library(m_old);
        // Readers are locals of the test bodies and are destroyed before this runs, so what is
        // still counted was leaked.
        EXPECT_EQ(m_library->liveStrings, 0);
        EXPECT_EQ(m_library->livePictures, 0);
    }

    std::shared_ptr<FakeNd2Library> m_library = std::make_shared<FakeNd2Library>();
    std::shared_ptr<Platform::INd2Library> m_old;
};

// Reads one file in full and then reopens the same reader on a file with the opposite loop order,
// so values kept from the first file would show.
TEST_F(Nd2ReaderTest, LoopsGiveSequenceIndicesAndTheReaderConforms)
{
    Nd2Reader reader;
    reader.OpenFile("tz.nd2");
    ASSERT_TRUE(reader.LastOpenFileSucceeded());
    // The arguments are plane and frame: 2 * 20 + 3 = 43.
    EXPECT_EQ(reader.GetSequenceIndex(3, 2), 43u);
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 3, 20);
    expected.frames = 5;
    expected.dataType = ProjectIO::UINT16;
    expected.channels = ProjectIO::TwoChannels;
    expected.reference = [](int t, glm::ivec3 v, int c) {
        return double(FakeNd2Library::Value(uint32_t(v.x), uint32_t(v.y), uint32_t(v.z + t * 20), uint32_t(c)));
    };
    ReaderConformance::Check(reader, expected);

    // The other loop order; a second OpenFile starts afresh (the voxel size goes back to 1).
    reader.OpenFile("zt.nd2");
    ASSERT_TRUE(reader.LastOpenFileSucceeded());
    // One open handle means that the second opening closed the first file.
    EXPECT_EQ(m_library->openFiles, 1);
    // 3 * 5 + 2 = 17, where the order of the first file would give another index.
    EXPECT_EQ(reader.GetSequenceIndex(3, 2), 17u);
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    // The conformance check above has filled the list; clearing it lets the next read show that
    // one plane costs exactly one image request.
    m_library->sequenceIndices.clear();
    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(5, 3, 1), 2);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(m_library->sequenceIndices, std::vector<uint32_t>{17});
    // The last pixel of the last row and its last component lie behind two padded rows, so a wrong
    // row length or component offset is noticed. The expected 151 fits into 8 bits.
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, glm::ivec3(4, 2, 0), 2), double(FakeNd2Library::Value(4, 2, 17, 2)));
}

// Covers a missing time loop, a missing Z loop, odd bit depths, refused component counts and
// failures of the library itself.
TEST_F(Nd2ReaderTest, EdgeCasesOfAttributesAndLoops)
{
    Nd2Reader zOnly;
    zOnly.OpenFile("z-only.nd2");
    // Without a time loop there is one frame; a file without a Z loop likewise has a depth of 1.
    EXPECT_EQ(zOnly.GetFrameCount(), 1);
    EXPECT_EQ(zOnly.GetSize(), glm::ivec3(7, 2, 4));
    EXPECT_EQ(zOnly.GetDataType(), ProjectIO::UINT16);

    // Six components are refused; 32 bits would be float.
    LogCapture log;
    Nd2Reader six;
    six.OpenFile("t-only.nd2");
    EXPECT_FALSE(six.LastOpenFileSucceeded());
    EXPECT_NE(log.Text().find("with 6 components"), std::string::npos);
    EXPECT_EQ(six.GetSize(), glm::ivec3(0));
    // Only the handle of zOnly is still open, so the refused file was closed again.
    EXPECT_EQ(m_library->openFiles, 1);

    // Four components; the library failing an image gives an empty raster and a log line.
    Nd2Reader four;
    four.OpenFile("four.nd2");
    // The file opens normally, since its failure is set for image requests and these happen only
    // in ReadBlock.
    EXPECT_EQ(four.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(four.GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_FALSE(four.ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 1), 1).Valid());
    EXPECT_NE(log.Text().find("could not deliver plane 0 of frame 1"), std::string::npos);
    // Partial planes are refused.
    EXPECT_FALSE(zOnly.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(6, 2, 1), 0).Valid());

    // Library texts nested deeper than the JSON reader goes read as absent: the file is refused.
    const std::string deep = TestSupport::DeepJsonObjects();
    // The metadata field is a plain pointer into deep, which therefore has to live as long as the
    // file is read.
    m_library->files["deep.nd2"] = {deep, deep.c_str(), {{"TimeLoop", 2}}};
    Nd2Reader nested;
    nested.OpenFile("deep.nd2");
    EXPECT_FALSE(nested.LastOpenFileSucceeded());
    EXPECT_NE(log.Text().find("arrays and objects nested deeper than 1000 levels"), std::string::npos) << log.Text();
}

// With a null library installed, opening reports that the library is missing, and the folder
// inspection finds no input in the same file.
TEST_F(Nd2ReaderTest, WithoutTheLibraryNothingOpensAndTheFileIsNoInput)
{
    Platform::SetNd2Library(nullptr);
    TempFolder folder;
    const std::string path = folder / "cells.nd2";
    // The file does exist on disk, so the refusal cannot come from a missing path.
    ImageSequenceTest::WriteBytes(path, {1, 2, 3});
    LogCapture log;
    EXPECT_FALSE(OpenNd2(path).Valid());
    EXPECT_NE(log.Text().find("the ND2 reading library (Nd2ReadSdk) is not available"), std::string::npos) << log.Text();
    EXPECT_FALSE(ND2FileOpens(path));
    DirectoryDescription description;
    description.InspectByReferenceFile(path);
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::FileType::Invalid);
}
}
