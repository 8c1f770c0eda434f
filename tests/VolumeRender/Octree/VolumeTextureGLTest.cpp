// Volume textures: the GL storage and swizzle chosen per raster type, the shared placeholder, uploads as bytes,
// fixed block storage, and the unpack alignment left as it was found.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "VolumeRender/Octree/VolumeTexture.h"
#include "GLTestSupport.h"

namespace
{

// Exercises VolumeTexture against a live GL context: each test fills rasters with known contents,
// hands them to a texture handle, then asks the GL itself what it now holds. The two helpers bind
// the texture, query its format, size or swizzle and unbind again, so expectations rest on GL
// state as well as on the handle's own getters. Handles are copied, reset and reassigned along the
// way to show when a GL name is kept and when it is replaced. Byte counts are compared with a
// baseline taken at the start of a test, because the counter is static. The last test needs no
// upload: it checks the reduction arithmetic on rasters alone.
GLint Level0(const VolumeTexture& texture, GLenum parameter)
{
    GLint value = 0;
    texture.Bind(0);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, parameter, &value);
    texture.Unbind();
    return value;
}

std::array<GLint, 4> Swizzle(const VolumeTexture& texture)
{
    std::array<GLint, 4> swizzle{};
    texture.Bind(0);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle.data());
    texture.Unbind();
    return swizzle;
}

using VolumeTextureGLTest = TestSupport::GLTest;

TEST_F(VolumeTextureGLTest, FormatAndSwizzlePerType)
{
    constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO;
    struct Case
    {
        Raster::DataType type;
        GLint internalFormat;
        std::array<GLint, 4> swizzle;
    };
    // One channel is repeated into red, green and blue; two, three and four channels keep their
    // places. Channels the raster lacks read as zero, alpha included. 32-bit integer types share
    // the float formats, so R32 and RF expect the same row.
    const Case cases[] = {
        {Raster::R8, GL_R8, {R, R, R, Z}},        {Raster::R16, GL_R16, {R, R, R, Z}},
        {Raster::R32, GL_R32F, {R, R, R, Z}},     {Raster::RG8, GL_RG8, {R, G, Z, Z}},
        {Raster::RG16, GL_RG16, {R, G, Z, Z}},    {Raster::RG32, GL_RG32F, {R, G, Z, Z}},
        {Raster::RGB8, GL_RGB8, {R, G, B, Z}},    {Raster::RGB16, GL_RGB16, {R, G, B, Z}},
        {Raster::RGB32, GL_RGB32F, {R, G, B, Z}}, {Raster::RGBA8, GL_RGBA8, {R, G, B, A}},
        {Raster::RGBA16, GL_RGBA16, {R, G, B, A}}, {Raster::RGBA32, GL_RGBA32F, {R, G, B, A}},
        {Raster::RF, GL_R32F, {R, R, R, Z}},      {Raster::RGF, GL_RG32F, {R, G, Z, Z}},
        {Raster::RGBF, GL_RGB32F, {R, G, B, Z}},  {Raster::RGBAF, GL_RGBA32F, {R, G, B, A}},
        {Raster::RHF, GL_R16F, {R, R, R, Z}},     {Raster::RGHF, GL_RG16F, {R, G, Z, Z}},
        {Raster::RGBHF, GL_RGB16F, {R, G, B, Z}}, {Raster::RGBAHF, GL_RGBA16F, {R, G, B, A}},
    };
    // One texture serves all the cases, so each upload has to replace the format and swizzle of
    // the one before: RF follows RGBA32 and must turn R, G, B, A back into R, R, R, Z.
    VolumeTexture texture;
    texture.Init();
    for (const Case& c : cases)
    {
        // The three sides differ, so a width and depth passed in the wrong order would show.
        texture.Upload(Raster::ConstructEmpty(c.type, glm::ivec3(5, 6, 7)));
        EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat) << c.type;
        EXPECT_EQ(Level0(texture, GL_TEXTURE_WIDTH), 5) << c.type;
        EXPECT_EQ(Level0(texture, GL_TEXTURE_DEPTH), 7) << c.type;
        EXPECT_EQ(Swizzle(texture), c.swizzle) << c.type;
        EXPECT_TRUE(texture.IsLoaded());
    }
    // A value outside the enumeration falls back to the single-channel 8-bit format.
    EXPECT_EQ(VolumeTexture::FormatFor(Raster::DataType(99)).internalFormat, GL_R8);
}

TEST_F(VolumeTextureGLTest, PlaceholderResetAndTheExamples)
{
    VolumeTexture texture;
    // A default-constructed handle owns no GL texture; Init creates one, filled with a 4 x 4 x 4
    // RGBA8 placeholder that does not count as loaded.
    EXPECT_FALSE(texture.HasTexture());
    texture.Init();
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(texture.GetSize(), glm::ivec3(4));
    EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    const uint32_t id = texture.GetTextureID();
    EXPECT_NE(id, 0u);

    texture.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(64, 64, 32)));
    EXPECT_EQ(texture.GetSize(), glm::ivec3(64, 64, 32));
    EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_R16);
    EXPECT_EQ(Swizzle(texture), (std::array<GLint, 4>{GL_RED, GL_RED, GL_RED, GL_ZERO}));
    EXPECT_TRUE(texture.IsLoaded());

    // Reset puts the placeholder back under the same GL name, so an id taken earlier stays valid.
    texture.Reset();
    EXPECT_EQ(texture.GetTextureID(), id);
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(Level0(texture, GL_TEXTURE_WIDTH), 4);

    // Whether a block is loaded does not follow from its size: a real block may be 4 x 4 x 4.
    texture.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4)));
    EXPECT_TRUE(texture.IsLoaded());
    texture.Reset();
    EXPECT_FALSE(texture.IsLoaded());

    // Each 16-bit voxel becomes two R8 texels along x, so 8 voxels give a width of 16 while y and
    // z are unchanged.
    texture.UploadAsBytes(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 4)));
    EXPECT_EQ(texture.GetSize(), glm::ivec3(16, 4, 4));
    EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    EXPECT_EQ(Level0(texture, GL_TEXTURE_WIDTH), 16);

    // Copies share the GL texture; Init gives a new one.
    VolumeTexture copy = texture;
    EXPECT_EQ(copy.GetTextureID(), id);
    copy.Init();
    EXPECT_NE(copy.GetTextureID(), id);
}

TEST_F(VolumeTextureGLTest, FixedStorageTakesBlocksOfItsShapeWithoutBeingSpecifiedAgain)
{
    // The count is shared by all textures, so only differences from this starting value mean
    // anything.
    const uint64_t before = VolumeTexture::GetLiveBytes();
    VolumeTexture texture;
    texture.InitStorage(Raster::RGB16, glm::ivec3(5, 3, 2));
    const uint32_t id = texture.GetTextureID();
    EXPECT_FALSE(texture.IsLoaded());
    // The storage matches only if both type and size agree; a different channel count or a
    // different depth alone is enough to fail.
    EXPECT_TRUE(texture.HasStorageFor(Raster::RGB16, glm::ivec3(5, 3, 2)));
    EXPECT_FALSE(texture.HasStorageFor(Raster::R16, glm::ivec3(5, 3, 2)));
    EXPECT_FALSE(texture.HasStorageFor(Raster::RGB16, glm::ivec3(5, 3, 4)));
    EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB16);
    EXPECT_EQ(Swizzle(texture), (std::array<GLint, 4>{GL_RED, GL_GREEN, GL_BLUE, GL_ZERO}));
    // Immutable storage cannot be given another format or size, only new contents. Starting from
    // GL_FALSE means the query itself has to produce the GL_TRUE.
    GLint immutable = GL_FALSE;
    texture.Bind(0);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    texture.Unbind();
    EXPECT_EQ(immutable, GL_TRUE);
    // Storage counts from its allocation, before any block arrives: 30 voxels of 6 bytes are 180,
    // without the rasters' row padding, which would make it 192.
    EXPECT_EQ(VolumeTexture::GetLiveBytes(), before + 5 * 3 * 2 * 6);

    // Rows of 30 bytes are padded to 32 in the raster.
    Raster block = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(5, 3, 2));
    // Each row holds 5 voxels x 3 channels = 15 samples. The value encodes slice, row and sample,
    // so a shifted row is recognisable; the largest is 1000 + 200 + 15 = 1215.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 15; ++i)
                reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z))[i] = uint16_t(1000 * z + 100 * y + i + 1);
    texture.Upload(block);
    EXPECT_TRUE(texture.IsLoaded());
    EXPECT_EQ(texture.GetTextureID(), id);
    std::vector<uint16_t> back(5 * 3 * 2 * 3);
    texture.Bind(0);
    // With the default pack alignment of 4 the GL would write each 30-byte row at a 32-byte stride
    // and run past the end of the 180-byte vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_SHORT, back.data());
    EXPECT_EQ(back[0], 1);
    // Samples 14 and 15 are the end of row 0 and the start of row 1; finding 15 and then 101 side
    // by side shows that the padding was skipped on upload.
    EXPECT_EQ(back[14], 15);
    EXPECT_EQ(back[15], 101);
    EXPECT_EQ(back.back(), 1215);

    // Reset keeps the name and zeros the block.
    texture.Reset();
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(texture.GetTextureID(), id);
    texture.Bind(0);
    // The vector still holds the uploaded pattern, so a maximum of 0 can only come from this
    // second read.
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_SHORT, back.data());
    // Back to the GL default, since pack alignment is context state and would carry over to later
    // reads.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    EXPECT_EQ(*std::max_element(back.begin(), back.end()), 0);

    // A block of another shape gets a texture of its own; the fixed one goes when its last handle does.
    VolumeTexture copy = texture;
    texture.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4)));
    EXPECT_TRUE(texture.IsLoaded());
    EXPECT_NE(texture.GetTextureID(), id);
    EXPECT_FALSE(texture.HasFixedStorage());
    EXPECT_EQ(Level0(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    EXPECT_EQ(copy.GetTextureID(), id);
    copy = VolumeTexture();
    // Dropping the last handle takes off the 180 bytes of the fixed texture, leaving the 4 x 4 x 4
    // R8 block at 64.
    EXPECT_EQ(VolumeTexture::GetLiveBytes(), before + 64);
}

TEST_F(VolumeTextureGLTest, VoxelsArriveAsStoredAndIntegersAsUnitFloats)
{
    // Odd widths of 8-bit data need the rows' 4-byte padding honoured.
    Raster bytes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                bytes.GetScanLinePtr(y, z)[x] = uint8_t(10 * z + 3 * y + x + 1);
    VolumeTexture texture;
    texture.Init();
    texture.Upload(bytes);
    std::vector<uint8_t> back(12);
    texture.Bind(0);
    // Tight packing makes the read exactly 3 x 2 x 2 = 12 bytes, the size of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));

    Raster integers = Raster::ConstructEmpty(Raster::R32, glm::ivec3(2, 1, 1));
    // Unsigned 32-bit values are scaled by 2^32 - 1: the largest becomes 1.0, and 0x80000000 lands
    // a hair above 0.5, hence the tolerance below.
    const uint32_t values[2] = {0xFFFFFFFFu, 0x80000000u};
    std::memcpy(integers.GetScanLinePtr(0, 0), values, 8);
    texture.Upload(integers);
    float floats[2] = {0.0f, 0.0f};
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, floats);
    texture.Unbind();
    EXPECT_FLOAT_EQ(floats[0], 1.0f);
    EXPECT_NEAR(floats[1], 0.5f, 1e-6f);
}

TEST_F(VolumeTextureGLTest, UnpackAlignmentIsRestoredAndLiveBytesCounted)
{
    const uint64_t before = VolumeTexture::GetLiveBytes();
    // None of these is the GL default of 4, so an upload that simply put the default back would
    // fail. The 3-wide RGB8 rows are 9 bytes padded to 12, which an alignment of 1 or 2 would
    // misread.
    for (GLint alignment : {1, 2, 8})
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        VolumeTexture texture;
        texture.Init();
        texture.Upload(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 3, 3)));
        GLint now = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
        EXPECT_EQ(now, alignment);
        // 27 voxels of 3 bytes; the placeholder that Init made adds nothing to the count.
        EXPECT_EQ(VolumeTexture::GetLiveBytes(), before + 81);
        VolumeTexture copy = texture;
        // The copy shares the GL texture, so resetting through one handle removes the bytes for
        // both. The copy's upload then counts 8 x 8 x 8 x 2 = 1024 once.
        texture.Reset();
        EXPECT_EQ(VolumeTexture::GetLiveBytes(), before);
        copy.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8)));
        EXPECT_EQ(VolumeTexture::GetLiveBytes(), before + 1024);
    }
    // Both handles go out of scope at the end of each pass, which returns the count to the
    // baseline the next pass relies on.
    EXPECT_EQ(VolumeTexture::GetLiveBytes(), before);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

} // namespace

// A raster with a side beyond the GL's 3-D texture limit is not given to the GL: the handle keeps what it held,
// nothing is loaded, the GL reports no error, and the refusal is logged once for the process.
TEST_F(VolumeTextureGLTest, ARasterBeyondTheTextureLimitIsNotUploaded)
{
    const int limit = VolumeTexture::MaxSide();
    // The sizes below are derived from the limit, so the test stops here if it is implausibly
    // small.
    ASSERT_GE(limit, 256);
    // glGetError hands out one recorded error per call; draining them first means the check
    // further down sees only errors raised by this test.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    VolumeTexture texture;
    texture.Init();
    const Raster wide = Raster::ConstructEmpty(Raster::R8, glm::ivec3(limit + 4, 1, 1));
    texture.Upload(wide);
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(texture.GetSize(), glm::ivec3(4));
    VolumeTexture fixed;
    // Here the y side is the one too long, and the refusal leaves the handle without fixed
    // storage.
    fixed.InitStorage(Raster::R16, glm::ivec3(2, limit + 4, 1));
    EXPECT_FALSE(fixed.HasFixedStorage());
    VolumeTexture bytes;
    // The voxel width is within the limit, but the width in bytes is not: with a limit of 2048,
    // 1028 voxels become 2056 texels. The check therefore has to use the widened size.
    bytes.UploadAsBytes(Raster::ConstructEmpty(Raster::R16, glm::ivec3(limit / 2 + 4, 1, 1)));
    EXPECT_FALSE(bytes.IsLoaded());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Within the limit it loads as before.
    texture.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(limit, 1, 1)));
    EXPECT_TRUE(texture.IsLoaded());
}

// The factors that bring a block within a limit, and the reduced voxels: the mean of each cell per channel, with
// the voxels beyond the image's part (the padding) left out of it and empty cells 0; NaN counts as 0.
TEST_F(VolumeTextureGLTest, ReductionHalvesTheAxesThatExceedTheLimitIntoMeans)
{
    EXPECT_EQ(VolumeTexture::ReductionFor(glm::ivec3(2560, 2160, 4), 2048), glm::ivec3(2, 2, 1));
    // Each axis is doubled on its own until it fits: 9000 / 4 = 2250 is still too long, so it
    // takes 8; 4100 / 2 = 2050 just misses, so it takes 4; 2048 fits as it is.
    EXPECT_EQ(VolumeTexture::ReductionFor(glm::ivec3(9000, 2048, 4100), 2048), glm::ivec3(8, 1, 4));
    EXPECT_EQ(VolumeTexture::ReductionFor(glm::ivec3(16), 16), glm::ivec3(1));

    // 16-bit, 5 x 2 x 1, x halved; the image's part is 3 voxels wide (the rest padding).
    Raster r16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(5, 2, 1));
    const uint16_t rows[2][5] = {{10, 20, 30, 999, 999}, {1, 3, 5, 999, 999}};
    // Rows are copied one at a time because 10 bytes of samples sit in a padded row.
    for (int y = 0; y < 2; ++y)
        std::memcpy(r16.GetScanLinePtr(y, 0), rows[y], sizeof(rows[y]));
    const Raster half = VolumeTexture::Reduce(r16, glm::ivec3(2, 1, 1), glm::ivec3(3, 2, 1));
    // An odd side rounds up: 5 voxels halved give 3 cells, the last covering a single voxel.
    ASSERT_EQ(half.GetSize(), glm::ivec3(3, 2, 1));
    ASSERT_EQ(half.GetDataType(), Raster::R16);
    const uint16_t* first = reinterpret_cast<const uint16_t*>(half.GetScanLinePtr(0, 0));
    const uint16_t* second = reinterpret_cast<const uint16_t*>(half.GetScanLinePtr(1, 0));
    // 10 and 20 average to 15; 30 stands alone because its neighbour 999 is padding; the last cell
    // has only padding and gives 0.
    EXPECT_EQ(std::vector<uint16_t>(first, first + 3), (std::vector<uint16_t>{15, 30, 0}));
    EXPECT_EQ(std::vector<uint16_t>(second, second + 3), (std::vector<uint16_t>{2, 5, 0}));

    // Two channels of 8 bits, 2 x 2 x 2 into one voxel.
    Raster rg = Raster::ConstructEmpty(Raster::RG8, glm::ivec3(2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
        {
            uint8_t* row = rg.GetScanLinePtr(y, z);
            for (int x = 0; x < 2; ++x)
            {
                // The first channel runs 0, 8, ... 56 over the eight voxels, a mean of 28. The
                // second is 200 throughout, and its sum of 1600 needs an accumulator wider than 8
                // bits.
                row[2 * x] = uint8_t(8 * (x + 2 * y + 4 * z));
                row[2 * x + 1] = 200;
            }
        }
    const Raster one = VolumeTexture::Reduce(rg, glm::ivec3(2), glm::ivec3(2));
    ASSERT_EQ(one.GetSize(), glm::ivec3(1));
    EXPECT_EQ(one.GetScanLinePtr(0, 0)[0], 28);
    EXPECT_EQ(one.GetScanLinePtr(0, 0)[1], 200);

    // Float: a NaN counts as 0.
    Raster floats = Raster::ConstructEmpty(Raster::RF, glm::ivec3(2, 1, 1));
    // The NaN adds 0 but still counts as a voxel: (4 + 0) / 2 = 2, where leaving it out would give
    // 4.
    const float values[2] = {4.0f, std::nanf("")};
    std::memcpy(floats.GetScanLinePtr(0, 0), values, sizeof(values));
    float mean = 0.0f;
    // The reduced raster is a temporary that lives until the end of this statement, so its row
    // pointer is valid for the copy but must not be kept.
    std::memcpy(&mean, VolumeTexture::Reduce(floats, glm::ivec3(2, 1, 1), glm::ivec3(2, 1, 1)).GetScanLinePtr(0, 0),
                4);
    EXPECT_FLOAT_EQ(mean, 2.0f);
    // Factor 1 is the raster itself.
    EXPECT_EQ(VolumeTexture::Reduce(r16, glm::ivec3(1), glm::ivec3(5, 2, 1)).m_data, r16.m_data);
}
