// PNG encoding of rasters (decoded back with stb_image), resizing and the file writer.

#include <cstring>
#include <memory>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "Capture/SaveImage.h"
#include "TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

struct Decoded
{
    int width = 0, height = 0, channels = 0;
    bool sixteen = false;
    std::vector<uint8_t> bytes; // 16-bit samples as host-order uint16
};

Decoded Decode(const std::vector<uint8_t>& png)
{
    Decoded d;
    const auto* data = png.data();
    const int length = static_cast<int>(png.size());
    d.sixteen = stbi_is_16_bit_from_memory(data, length);
    if (!stbi_info_from_memory(data, length, &d.width, &d.height, &d.channels))
        return d;
    const size_t count = size_t(d.width) * size_t(d.height) * size_t(d.channels);
    if (d.sixteen)
    {
        std::unique_ptr<stbi_us, void (*)(void*)> p(stbi_load_16_from_memory(data, length, &d.width, &d.height,
                                                                             &d.channels, 0),
                                                    stbi_image_free);
        d.bytes.assign(reinterpret_cast<uint8_t*>(p.get()), reinterpret_cast<uint8_t*>(p.get()) + count * 2);
    }
    else
    {
        std::unique_ptr<stbi_uc, void (*)(void*)> p(stbi_load_from_memory(data, length, &d.width, &d.height,
                                                                         &d.channels, 0),
                                                    stbi_image_free);
        d.bytes.assign(p.get(), p.get() + count);
    }
    return d;
}

TEST(SaveImageTest, PngLayoutFollowsTheRasterType)
{
    struct Case
    {
        Raster::DataType type;
        int channels;
        bool sixteen;
    };
    const Case cases[] = {
        {Raster::R8, 1, false},   {Raster::R16, 1, true}, {Raster::RG8, 2, false}, {Raster::RG16, 2, true},
        {Raster::RGB8, 3, false}, {Raster::RGBA8, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        // An odd width makes the raster's rows padded.
        Raster r = ProjectTestSupport::MakeBlock(c.type, glm::ivec3(5, 3, 1), 11);
        const Decoded d = Decode(Raster2PNG(r));
        ASSERT_EQ(d.width, 5);
        ASSERT_EQ(d.height, 3);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.sixteen, c.sixteen);
        const size_t row = size_t(5) * r.GetBytesPerVoxel();
        for (int y = 0; y < 3; ++y)
        {
            // The picture's first row is the raster's last; 16-bit samples were handed over as stored.
            std::vector<uint8_t> expected(r.GetScanLinePtr(2 - y, 0), r.GetScanLinePtr(2 - y, 0) + row);
            if (c.sixteen)
                for (size_t i = 0; i < row; i += 2)
                    std::swap(expected[i], expected[i + 1]);
            EXPECT_EQ(std::memcmp(d.bytes.data() + row * size_t(y), expected.data(), row), 0) << y;
        }
    }
    // Any other type is written as 8-bit grey.
    EXPECT_EQ(Decode(Raster2PNG(Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)))).channels, 1);
}

TEST(SaveImageTest, ResizeKeepsTypeAndResamplesEightBitImages)
{
    Raster flat = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(10, 6, 1));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            std::memcpy(flat.GetScanLinePtr(y, 0) + 3 * x, "\x10\x80\xf0", 3);
    Raster small = Resize(flat, glm::ivec2(3, 2));
    EXPECT_EQ(small.GetDataType(), Raster::RGB8);
    EXPECT_EQ(small.GetSize(), glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(small.GetScanLinePtr(y, 0), "\x10\x80\xf0\x10\x80\xf0\x10\x80\xf0", 9), 0);

    Raster other = Resize(ProjectTestSupport::MakeBlock(Raster::R16, glm::ivec3(8, 8, 1), 2), glm::ivec2(4, 4));
    EXPECT_EQ(other.GetDataType(), Raster::R16);
    EXPECT_EQ(other.GetSize(), glm::ivec3(4, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(other.GetScanLinePtr(y, 0)[i], 0);
}

TEST(SaveImageTest, WritePngFileNowAndLater)
{
    ProjectTestSupport::ScratchFolder folder;
    const Raster r = ProjectTestSupport::MakeBlock(Raster::RGBA8, glm::ivec3(7, 4, 1), 5);
    const std::vector<uint8_t> expected = Raster2PNG(r);
    const fs::path now = folder.Path() / "now.png";
    const fs::path later = folder.Path() / "later.png";
    WritePngFile(r, now.string(), QV::Location::WorkingDir, false);
    EXPECT_EQ(fs::file_size(now), expected.size());
    WritePngFile(r, later.string(), QV::Location::WorkingDir, true);
    TaskManager::GetInstance()->WaitAll();
    ASSERT_TRUE(fs::exists(later));
    EXPECT_EQ(fs::file_size(later), expected.size());
    // A folder that does not exist: nothing is written, nothing is thrown.
    WritePngFile(r, (folder.Path() / "no" / "x.png").string(), QV::Location::WorkingDir, false);
    EXPECT_FALSE(fs::exists(folder.Path() / "no"));
}

} // namespace
