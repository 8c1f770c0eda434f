// The PVR subset without GL: what is accepted, what is refused before anything is allocated, the converter's
// round trip.

#include <cstdio>
#include <cstring>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "Render/Texture/QVPVR.h"

namespace
{
namespace fs = boost::filesystem;
using QV::PVR::Format;
using QV::PVR::Image;

// Makes an image with only its largest level filled, for all faces. The pattern steps by 7 modulo
// 256, so neighbouring bytes differ and shifted or swapped data would show.
Image MakeImage(Format format, uint32_t width, uint32_t height, uint32_t faces = 1)
{
    Image image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.faces = faces;
    image.data.resize(image.LevelSize(0) * faces);
    for (size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = uint8_t(i * 7 + 3);
    return image;
}

bool ParseBytes(const std::string& bytes, Image& image, std::string& error)
{
    return QV::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error);
}

// Overwrites one 32-bit header word, lowest byte first. The index counts words, not bytes: word 6
// is bytes 24 to 27.
void SetWord(std::string& bytes, size_t index, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[index * 4 + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

TEST(PVRTest, EveryFormatRoundTrips)
{
    for (Format format : {Format::R8, Format::RG8, Format::RGB8, Format::RGBA8, Format::RGBA16F})
        for (uint32_t faces : {1u, 6u})
        {
            // Cube faces have to be square, so six faces use 4x4, while the single face uses 4x3
            // to cover unequal sides.
            Image image = MakeImage(format, 4, faces == 6 ? 4 : 3, faces);
            // Tied to the face count so that both values of the flag are written and read back.
            image.sRGB = faces == 6;
            QV::PVR::BuildMipChain(image);
            Image parsed;
            std::string error;
            ASSERT_TRUE(ParseBytes(QV::PVR::Write(image), parsed, error)) << error;
            EXPECT_EQ(parsed.format, format);
            EXPECT_EQ(parsed.width, image.width);
            EXPECT_EQ(parsed.height, image.height);
            EXPECT_EQ(parsed.faces, faces);
            EXPECT_EQ(parsed.mipCount, image.mipCount);
            EXPECT_EQ(parsed.sRGB, image.sRGB);
            // The data holds every level of every face, so this compares the whole mip chain and
            // not just the largest picture.
            EXPECT_EQ(parsed.data, image.data);
        }
}

TEST(PVRTest, MipChainIsABoxFilterDownToOnePixel)
{
    Image image = MakeImage(Format::R8, 4, 2);
    image.data = {0, 4, 8, 12, 100, 104, 108, 112};
    QV::PVR::BuildMipChain(image);
    // The levels are 4x2, 2x1 and 1x1: a side that has reached 1 stays there while the other goes
    // on halving.
    ASSERT_EQ(image.mipCount, 3u);
    EXPECT_EQ(image.LevelWidth(1), 2u);
    EXPECT_EQ(image.LevelHeight(1), 1u);
    const uint8_t* level1 = image.data.data() + image.LevelOffset(1, 0);
    // Each pixel is the rounded mean of a 2x2 block; the added 2 rounds to nearest. Here 210 / 4
    // gives 52, and the next block 242 / 4 gives 60.
    EXPECT_EQ(level1[0], (0 + 4 + 100 + 104 + 2) / 4);
    EXPECT_EQ(level1[1], (8 + 12 + 108 + 112 + 2) / 4);
    const uint8_t* level2 = image.data.data() + image.LevelOffset(2, 0);
    // Level 1 is one row high, so that row counts twice: (104 + 120 + 2) / 4 gives 56.
    EXPECT_EQ(level2[0], (level1[0] * 2 + level1[1] * 2 + 2) / 4);
}

TEST(PVRTest, MetadataIsSkipped)
{
    Image image = MakeImage(Format::RGBA8, 2, 2);
    std::string bytes = QV::PVR::Write(image);
    // Word 12 is the size of the metadata. It is set to 8, the length of the text put in between
    // the header and the pixels.
    SetWord(bytes, 12, 8);
    bytes.insert(QV::PVR::k_headerSize, "METADATA");
    Image parsed;
    std::string error;
    ASSERT_TRUE(ParseBytes(bytes, parsed, error)) << error;
    EXPECT_EQ(parsed.data, image.data);
}

TEST(PVRTest, RefusedHeaders)
{
    // The header is 13 words, 52 bytes, followed by 4 x 4 x 4 = 64 bytes of pixels. Each case
    // below changes just one thing in this valid file.
    const std::string good = QV::PVR::Write(MakeImage(Format::RGBA8, 4, 4));
    struct Case
    {
        const char* label;
        size_t word; // header word to change, or 99 to cut the file
        uint32_t value;
        const char* reason;
    };
    // Several cases sit right at a limit: 51 bytes is one short of a header, 52 + 63 is one short
    // of the pixels, and a 4x4 image has three mip levels, so 4 is one too many.
    const Case cases[] = {
        {"short header", 99, 51, "short header"},
        {"short data", 99, 52 + 63, "data shorter than announced"},
        {"wrong tag", 0, 0x50565203, "not a version-3"},
        {"compressed", 3, 0, "compressed"},
        {"unknown channels", 2, 0x61726762, "pixel format not supported"},
        {"float channel type on 8 bits", 5, 12, "pixel format not supported"},
        {"zero height", 6, 0, "outside"},
        {"zero width", 7, 0, "outside"},
        {"huge width", 7, 0x7FFFFFFF, "outside"},
        {"depth", 8, 2, "depth"},
        {"surfaces", 9, 3, "surface"},
        {"two faces", 10, 2, "neither 1 nor 6"},
        {"no mip level", 11, 0, "mip-map count"},
        {"too many mip levels", 11, 4, "mip-map count"},
        {"metadata past the end", 12, 0xFFFFFFF0, "metadata"},
    };
    for (const Case& c : cases)
    {
        std::string bytes = good;
        if (c.word == 99)
            bytes.resize(c.value);
        else
            SetWord(bytes, c.word, c.value);
        Image parsed;
        // A marker to show that a refused file leaves the caller's image as it was.
        parsed.width = 77;
        std::string error;
        EXPECT_FALSE(ParseBytes(bytes, parsed, error)) << c.label;
        // The reason is checked too, so a file refused by some other test than the intended one
        // does not pass.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(parsed.width, 77u) << c.label;
    }
    // A large announced size with a short file is refused on the size check, not by allocating.
    std::string huge = good;
    // The largest size is itself allowed, so the header passes the range check and the comparison
    // with the file's length has to refuse it.
    SetWord(huge, 6, QV::PVR::k_maxSize);
    SetWord(huge, 7, QV::PVR::k_maxSize);
    Image parsed;
    std::string error;
    EXPECT_FALSE(ParseBytes(huge, parsed, error));
    EXPECT_NE(error.find("shorter than announced"), std::string::npos) << error;
    // Six faces must be square.
    std::string cube = QV::PVR::Write(MakeImage(Format::RGBA8, 4, 2, 6));
    // The faces are 4x2 and the data is complete, so only the shape is at odds with the rules.
    EXPECT_FALSE(ParseBytes(cube, parsed, error));
    EXPECT_FALSE(QV::PVR::Parse(nullptr, 0, parsed, error));
}

// Gives each test a new folder for the pictures the converter reads, removed again afterwards.
class PVRConverterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / fs::unique_path("ts-pvr-%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        boost::system::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(m_folder, ec);
    }
    // Writes a PNG and returns the exact bytes put in it for later comparison. The seed shifts the
    // pattern, so pictures with different small seeds differ. An existing file of the same name is
    // replaced.
    std::vector<uint8_t> WritePicture(const std::string& name, int width, int height, int channels, int seed)
    {
        std::vector<uint8_t> pixels(size_t(width) * height * channels);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 31 + seed * 17);
        // The last argument is the length of a row in bytes: the rows follow each other without
        // padding.
        stbi_write_png((m_folder / name).string().c_str(), width, height, channels, pixels.data(), width * channels);
        return pixels;
    }
    fs::path m_folder;
};

TEST_F(PVRConverterTest, PicturePixelsRoundTripExactly)
{
    for (int channels = 1; channels <= 4; ++channels)
    {
        const auto pixels = WritePicture("p.png", 5, 3, channels, channels);
        Image image;
        std::string error;
        ASSERT_TRUE(QV::PVR::FromPNG((m_folder / "p.png").string(), image, error)) << error;
        // The format follows the PNG's channel count, one byte a channel.
        EXPECT_EQ(QV::PVR::BytesPerPixel(image.format), size_t(channels));
        QV::PVR::BuildMipChain(image);
        Image parsed;
        ASSERT_TRUE(ParseBytes(QV::PVR::Write(image), parsed, error)) << error;
        // 5x3 goes to 2x1 and then 1x1, halves being rounded down.
        EXPECT_EQ(parsed.mipCount, 3u);
        // The largest level comes first in the data, so comparing as many bytes as the picture has
        // leaves the smaller levels out.
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), parsed.data.begin()));
    }
}

TEST_F(PVRConverterTest, CubeFromAFolderOfSixFaces)
{
    std::vector<std::vector<uint8_t>> faces;
    // The names are in the order of the cube's faces, so index 0 here is face 0 there. The seed is
    // the number of faces made so far, which makes each face different and a swapped pair visible.
    for (const char* name : {"xp", "xn", "yp", "yn", "zp", "zn"})
        faces.push_back(WritePicture(std::string(name) + ".png", 4, 4, 3, int(faces.size())));
    Image cube;
    std::string error;
    ASSERT_TRUE(QV::PVR::CubeFromPNGFolder(m_folder.string(), cube, error)) << error;
    EXPECT_EQ(cube.faces, 6u);
    for (uint32_t face = 0; face < 6; ++face)
        EXPECT_TRUE(std::equal(faces[face].begin(), faces[face].end(), cube.data.begin() + cube.LevelOffset(0, face)));

    // Replaces the last face with one of four channels while the other five have three; the faces
    // must share one format.
    WritePicture("zn.png", 4, 4, 4, 9);
    EXPECT_FALSE(QV::PVR::CubeFromPNGFolder(m_folder.string(), cube, error));
    fs::remove(m_folder / "zn.png");
    EXPECT_FALSE(QV::PVR::CubeFromPNGFolder(m_folder.string(), cube, error));
    // The message has to name the file that is missing, so a user knows which face to supply.
    EXPECT_NE(error.find("zn.png"), std::string::npos) << error;
}

} // namespace
