/*
 * Checks J2kDecode and J2kImageToDescription by comparing the pixels, window centre and errors
 * they deliver with values worked out by hand. The code streams are built at run time: Encode
 * writes raw samples to the fixture's scratch folder, runs the opj_compress tool through the shell
 * and reads the result back, so the tool must be on the PATH. The tests decode those bytes from
 * memory, passing a DICOMFileInfo that supplies header values and also receives the rescaled
 * window centre. Unequal component precisions are tested on an opj_image_t filled in by hand,
 * without a stream.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <openjpeg.h>

#include "Import/J2kHelper/J2kHelper.h"
#include "Support/ScratchFolder.h"

namespace
{
// Code streams made by opj_compress (lossless) from little-endian raw samples, in a private folder.
class J2kHelperTest : public ::testing::Test
{
protected:
    // T has to suit `bits`, since the file holds sizeof(T) bytes for each sample: the callers pair
    // uint8_t with 8 bits and the 16-bit types with 12 and 16.
    template <typename T>
    std::vector<uint8_t> Encode(const std::vector<T>& samples, int width, int height, int components, int bits,
                                bool isSigned)
    {
        const std::string raw = m_folder + "/in.rawl";
        const std::string out = m_folder + "/out.j2k";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool opens the file.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(T)));
        // Raw samples carry no header, so -F states the layout; the twelve-bit test passes
        // 3,2,1,12,u. A single resolution level (-n 1) suits images as small as 2 x 2.
        const std::string command = "opj_compress -n 1 -i " + raw + " -o " + out + " -F " + std::to_string(width) + "," +
                                    std::to_string(height) + "," + std::to_string(components) + "," +
                                    std::to_string(bits) + (isSigned ? ",s" : ",u") + " > /dev/null 2>&1";
        // An ASSERT cannot be used in a function that returns a value. After a failed run the code
        // goes on, and a missing output file gives an empty vector.
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(out, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // `i` counts samples, not bytes. The copy avoids reading a uint16_t through a byte pointer
    // that may not be aligned for it.
    static uint16_t Sample16(const DICOMReader::Description& d, size_t i)
    {
        uint16_t v;
        std::memcpy(&v, d.m_pData.data() + 2 * i, 2);
        return v;
    }

    // Must stay declared before m_folder, which is initialised from its path.
    TestSupport::BasicScratchFolder<std::filesystem::path> m_scratch{"ts-j2k-test"};
    const std::string m_folder = m_scratch.Path().string();
};

TEST_F(J2kHelperTest, NoDataIsAnError)
{
    DICOMFileInfo info;
    EXPECT_THROW(
        {
            try
            {
                J2kDecode(nullptr, 0, info);
            }
            catch (const std::logic_error& e)
            {
                EXPECT_STREQ(e.what(), "input data is null");
                // Thrown again so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        std::logic_error);
}

TEST_F(J2kHelperTest, TwelveBitsAreStretched)
{
    // Includes both ends of the 12-bit range. Stretching to 16 bits multiplies by 16, so 4095
    // becomes 65520 and not 65535.
    const std::vector<uint16_t> samples{0, 4095, 2048, 1, 100, 4000};
    const std::vector<uint8_t> stream = Encode(samples, 3, 2, 1, 12, false);
    ASSERT_FALSE(stream.empty());
    DICOMFileInfo info;
    info.m_fWindowCenter = 2048.0f;
    info.m_fWindowWidth = 1000.0f;
    const DICOMReader::Description d = J2kDecode(stream.data(), stream.size(), info);
    EXPECT_EQ(d.m_width, 3);
    EXPECT_EQ(d.m_height, 2);
    EXPECT_EQ(d.m_dataType, ProjectIO::UINT16);
    EXPECT_EQ(d.m_bitDepth, 16);
    EXPECT_EQ(Sample16(d, 0), 0);
    EXPECT_EQ(Sample16(d, 1), 4095 * 16);
    EXPECT_EQ(Sample16(d, 5), 4000 * 16);
    // The window centre is stretched with the samples, 2048 * 16 = 32768, both in the caller's
    // `info` and in the description.
    EXPECT_FLOAT_EQ(info.m_fWindowCenter, 32768.0f);
    EXPECT_EQ(d.m_windowCenter, 32768);
}

TEST_F(J2kHelperTest, SignedSamplesTakeTheFixedShift)
{
    // The shift is 2^(bits - 1) whatever the image's minimum, so one stored value is delivered the same in
    // every slice of a series.
    const std::vector<int16_t> samples{-1024, 0, 3000, -5};
    const std::vector<uint8_t> stream = Encode(samples, 2, 2, 1, 16, true);
    DICOMFileInfo info;
    info.m_fWindowCenter = 40.0f;
    info.m_fBias = -1024.0f;
    const DICOMReader::Description d = J2kDecode(stream.data(), stream.size(), info);
    EXPECT_EQ(Sample16(d, 0), 32768 - 1024);
    EXPECT_EQ(Sample16(d, 1), 32768);
    EXPECT_EQ(Sample16(d, 2), 32768 + 3000);
    EXPECT_EQ(Sample16(d, 3), 32768 - 5);
    // The centre is first taken back to stored values by removing the bias, 40 - (-1024) = 1064,
    // and then gets the same shift as the samples.
    EXPECT_EQ(d.m_windowCenter, 1064 + 32768);

    // With the DICOM header's layout (signed, 12 of 16 bits), that layout decides.
    DICOMFileInfo header;
    header.m_iAllocated = 16;
    header.m_iStored = 12;
    header.m_bSigned = true;
    const std::vector<int16_t> twelve{-2048, 2047, 0, -1};
    const std::vector<uint8_t> stream12 = Encode(twelve, 2, 2, 1, 12, true);
    const DICOMReader::Description d12 = J2kDecode(stream12.data(), stream12.size(), header);
    // Here the shift is 2^11 and the stretch follows it: -2048 gives 0, and 2047 gives 4095 * 16.
    EXPECT_EQ(Sample16(d12, 0), 0);
    EXPECT_EQ(Sample16(d12, 1), 4095 * 16);
    EXPECT_EQ(Sample16(d12, 2), 2048 * 16);
}

TEST_F(J2kHelperTest, ColourIsInterleaved)
{
    // Raw input holds the components one after the other.
    const std::vector<uint8_t> samples{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130};
    const std::vector<uint8_t> stream = Encode(samples, 2, 2, 3, 8, false);
    DICOMFileInfo info;
    const DICOMReader::Description d = J2kDecode(stream.data(), stream.size(), info);
    EXPECT_EQ(d.m_channels, ProjectIO::ThreeChannels);
    EXPECT_EQ(d.m_colorchannels, 3);
    EXPECT_EQ(d.m_dataType, ProjectIO::UINT8);
    // Pixel 0 takes the first value of each component: 1, 10, 100.
    EXPECT_EQ(d.m_pData, (std::vector<uint8_t>{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}));
}

TEST_F(J2kHelperTest, ComponentsOfDifferentPrecisionAreRefused)
{
    // Built by hand because raw input has one bit depth for all components. Sizes agree, so the
    // precisions, 8 and 12, are the only difference.
    opj_image_cmptparm_t parameters[2];
    std::memset(parameters, 0, sizeof(parameters));
    for (int c = 0; c < 2; ++c)
    {
        parameters[c].dx = parameters[c].dy = 1;
        parameters[c].w = parameters[c].h = 2;
        parameters[c].prec = c == 0 ? 8 : 12;
    }
    opj_image_t* image = opj_image_create(2, parameters, OPJ_CLRSPC_UNKNOWN);
    ASSERT_NE(image, nullptr);
    DICOMFileInfo info;
    try
    {
        J2kImageToDescription(image, info);
        ADD_FAILURE() << "no error";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "Components have different sizes or precisions.");
    }
    // The conversion does not take ownership: the image is still the caller's after the exception.
    // A null image, by contrast, gives an empty description and no error.
    opj_image_destroy(image);
    EXPECT_TRUE(J2kImageToDescription(nullptr, info).m_pData.empty());
}

TEST_F(J2kHelperTest, BrokenStreamsThrowAndNeverCrash)
{
    std::vector<uint16_t> samples(64 * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 7);
    const std::vector<uint8_t> stream = Encode(samples, 64, 64, 1, 16, false);
    DICOMFileInfo info;
    for (const size_t keep : {size_t(1), size_t(2), size_t(20), stream.size() / 2})
    {
        SCOPED_TRACE(keep);
        EXPECT_THROW(J2kDecode(stream.data(), keep, info), std::logic_error);
    }
    // A header that disagrees with the DICOM record is refused before decoding.
    DICOMFileInfo header;
    // The stream is 64 x 64, so only the width differs. The stream is passed whole, which leaves
    // the size as the reason for the error.
    header.m_ivSize = glm::ivec3(32, 64, 1);
    EXPECT_THROW(J2kDecode(stream.data(), stream.size(), header), std::logic_error);
}
}
