// The compute programs of the analysis passes against the rules of doc/analysis-passes.md: each is dispatched
// over one small block of known voxels (uploaded as the octree uploads blocks) and its words, or the mask it
// culls, are compared with the same rule worked out here.

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "VolumeRender/Octree/AutoWindow.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "VolumeRender/Octree/VolumeTexture.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/GLTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Support/ShippedRendering.h"

namespace
{
namespace fs = boost::filesystem;
using ProgramUniforms::Set;

// A block holds 8 x 8 x 8 = 512 voxels. Dispatch starts k_side groups along z but a fixed single
// group across x and y, so another side also has to suit the programs' local size, and the literal
// counts expected below (64, 128, 256) change with it.
constexpr int k_side = 8;

// A block of k_side^3 voxels of `type`, channel c of voxel (x, y, z) holding value(x, y, z, c).
Raster MakeBlock(Raster::DataType type, const std::function<int(int, int, int, int)>& value)
{
    // Values are cast down to the texel type, so a rule must stay within 0 .. 255 for the 8-bit
    // types and 0 .. 65535 for R16: 256 in an R8 block would be stored as 0.
    Raster block = Raster::ConstructEmpty(type, glm::ivec3(k_side));
    const int channels = type == Raster::RG8 ? 2 : 1;
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
        {
            uint8_t* row = block.GetScanLinePtr(y, z);
            for (int x = 0; x < k_side; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // The row pointer counts bytes. R16 needs the cast to step by whole texels,
                    // while RG8 interleaves its channels: channel 1 of voxel x = 3 is byte 3 * 2 +
                    // 1 = 7.
                    if (type == Raster::R16)
                        reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value(x, y, z, c));
                    else
                        row[x * channels + c] = static_cast<uint8_t>(value(x, y, z, c));
                }
        }
    return block;
}

// A test calls Load first, then overrides the uniforms it is about, binds its textures, takes a
// zeroed Buffer, and calls Dispatch and Read in that order. The uniforms belong to the program in
// use, so setting them before Load would be lost.
class AnalysisShadersGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or a failed assertion in the base SetUp returns from that function only, so it
        // has to be asked for here before going on.
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
    }
    // This also runs after a skipped SetUp, when the buffer list is empty. GL objects go before
    // the base class is torn down, while its context can still be used.
    void TearDown() override
    {
        for (GLuint buffer : m_buffers)
            glDeleteBuffers(1, &buffer);
        m_program.Release();
        GLTest::TearDown();
    }

    // Gives the loaded program neutral settings: the block fills the volume's box 0 .. 1, and
    // threshold, window, contrast and intensity leave a value as stored (0.4 is shown as 0.4). A
    // test then states just what differs. The voxels are read from texture unit 0 and the ids from
    // unit 6.
    void Load(const std::string& name)
    {
        // A failure here leaves Load but not the calling test, which carries on with a program
        // that did not load.
        ASSERT_TRUE(m_program.LoadCompute("", name, QV::FileSystem::OpenFile("shaders/" + name + ".cs"))) << name;
        m_program.Use();
        Set(m_program, "u_voxels", 0);
        Set(m_program, "u_mask", 6);
        Set(m_program, "u_bbMin", glm::vec3(0.0f));
        Set(m_program, "u_bbMax", glm::vec3(1.0f));
        Set(m_program, "u_roiITransform", glm::mat4(1.0f));
        Set(m_program, "u_intensity", glm::vec4(1.0f));
        Set(m_program, "u_contrast", glm::vec4(1.0f));
        Set(m_program, "u_threshold_low", glm::vec4(0.0f));
        Set(m_program, "u_threshold_high", glm::vec4(1.0f));
        Set(m_program, "u_window_low", glm::vec4(0.0f));
        Set(m_program, "u_window_high", glm::vec4(1.0f));
        Set(m_program, "u_useMask", 0);
        Set(m_program, "u_channelCount", 1);
        Set(m_program, "u_listItem", 0);
    }

    // The words start at zero because the programs add to them: the expected counts hold for a
    // fresh buffer, and a second dispatch into the same words would add to the first. The buffer
    // stays bound to its index after this returns, and TearDown deletes it.
    GLuint Buffer(size_t words, int binding)
    {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        m_buffers.push_back(buffer);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        const std::vector<uint32_t> zeros(words, 0u);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(words * 4), zeros.data(), GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(binding), buffer);
        return buffer;
    }

    static std::vector<uint32_t> Read(GLuint buffer, size_t words)
    {
        std::vector<uint32_t> result(words);
        // Without this barrier glGetBufferSubData may return the words as they were before the
        // shader's writes.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words * 4), result.data());
        // This clears the general binding point alone; the indexed binding made by Buffer remains,
        // so a later dispatch can still write to the buffer.
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return result;
    }

    static void Dispatch()
    {
        glDispatchCompute(1, 1, k_side);
        // The storage barrier lets one dispatch follow another into the same buffer, as the
        // colocalisation and count tests do.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    }

    // Returns the texels with x running fastest, then y, then z, so voxel (x, y, z) is at (z *
    // height + y) * width + x. The read takes over texture unit 0, so a block bound there must be
    // bound again before the next dispatch.
    static std::vector<uint16_t> ReadR16(const VolumeTexture& texture)
    {
        const glm::ivec3 size = texture.GetSize();
        std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z);
        texture.Bind(0);
        // Rows of 16-bit texels are packed without gaps at this alignment; with the default of 4,
        // a row of odd width would get two bytes of padding and shift the rows after it.
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        texture.Unbind();
        return texels;
    }

    // Uploads go through the active unit: every test binds its textures after its last upload.
    QV::Shader m_program;
    std::vector<GLuint> m_buffers;
};

// The three unequal factors make a mix-up of axes show up in the results. The sum reaches 7 * 53 =
// 371, so the remainder keeps it in 8 bits: voxel (7, 7, 7) holds 115.
int Value(int x, int y, int z, int)
{
    return (x * 37 + y * 11 + z * 5) % 256;
}
} // namespace

TEST_F(AnalysisShadersGLTest, HistogramBinsShownValuesAndCountsPoresOfTheVolumeOnly)
{
    Load("Histogram");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::R8, Value));
    block.Bind(0);
    // The block is the second of two in the batch; its upper half in z lies beyond the volume (padding).
    constexpr int k_blocks = 2, k_bins = 256;
    // The bins of both blocks come first, then one pore counter for each block. List item 1
    // therefore owns words 256 .. 511 and the counter at word 513.
    const GLuint buffer = Buffer(k_blocks * k_bins + k_blocks, 4);
    Set(m_program, "u_listItem", 1);
    Set(m_program, "u_offset", unsigned(k_blocks * k_bins));
    Set(m_program, "u_resolution", k_bins);
    Set(m_program, "u_binScale", 255.0f);
    // The block now spans 0 .. 2 in z while the volume ends at 1. The centre of slice 3 lies at
    // 3.5 / 8 * 2 = 0.875, inside; that of slice 4 lies at 1.125, outside, and is counted neither
    // in a bin nor as a pore.
    Set(m_program, "u_bbMax", glm::vec3(1.0f, 1.0f, 2.0f));
    Set(m_program, "u_threshold_low", glm::vec4(0.25f));
    Set(m_program, "u_window_low", glm::vec4(0.125f));
    Set(m_program, "u_window_high", glm::vec4(0.625f));
    Set(m_program, "u_contrast", glm::vec4(2.0f));
    Set(m_program, "u_intensity", glm::vec4(0.75f));
    Dispatch();
    const std::vector<uint32_t> words = Read(buffer, k_blocks * k_bins + k_blocks);

    std::vector<uint32_t> expected(k_bins, 0);
    uint32_t pores = 0;
    for (int z = 0; z < k_side / 2; ++z)
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
            {
                const float v = Value(x, y, z, 0) / 255.0f;
                float shown = 0.0f;
                // The threshold is tested on the stored value, before the window: 64 (0.251)
                // passes and 63 (0.247) is a pore. A value of 0.375 gives w = 0.5 and is shown as
                // 0.75 * 0.25 = 0.1875. A pore keeps 0, so it counts in bin 0 as well as in the
                // pore counter.
                if (v >= 0.25f)
                {
                    const float w = std::clamp((v - 0.125f) / 0.5f, 0.0f, 1.0f);
                    shown = std::clamp(0.75f * w * w, 0.0f, 1.0f);
                }
                else
                    ++pores;
                ++expected[size_t(AutoWindow::HistogramBin(shown))];
            }
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + k_bins), std::vector<uint32_t>(k_bins, 0))
        << "the first block's bins are not touched";
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + k_bins, words.begin() + 2 * k_bins), expected);
    EXPECT_EQ(words[2 * k_bins], 0u);
    EXPECT_EQ(words[2 * k_bins + 1], pores);
    // Makes sure the comparison above is not merely zero against zero.
    EXPECT_GT(pores, 0u);
}

TEST_F(AnalysisShadersGLTest, HistogramOfRawSixteenBitValuesAsAnIntensityList)
{
    Load("Histogram");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::R16, [](int x, int y, int z, int) { return 1000 * (x + y) + z * 7; }));
    block.Bind(0);
    constexpr int k_bins = 65536;
    // One bin for each 16-bit value and a last word for the pore counter. With a scale of 65535
    // the bin number is the stored value itself.
    const GLuint buffer = Buffer(k_bins + 1, 4);
    Set(m_program, "u_offset", unsigned(k_bins));
    Set(m_program, "u_resolution", k_bins);
    Set(m_program, "u_binScale", 65535.0f);
    Dispatch();
    const std::vector<uint32_t> words = Read(buffer, k_bins + 1);
    // Voxels with the same x + y and z share a bin: 3014 comes from x + y = 3 and z = 2, which
    // four voxels meet. Maps of the filled bins keep a failure message short, where the full list
    // would have 65536 entries.
    std::map<int, uint32_t> expected;
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
                ++expected[1000 * (x + y) + z * 7];
    std::map<int, uint32_t> found;
    for (int bin = 0; bin < k_bins; ++bin)
        if (words[size_t(bin)] != 0)
            found[bin] = words[size_t(bin)];
    EXPECT_EQ(found, expected);
}

TEST_F(AnalysisShadersGLTest, ColocalisationCountsVoxelsShownInBothChannels)
{
    Load("Colocal");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::RG8, [](int x, int y, int, int c) { return (c == 0 ? x : y) < 4 ? 200 : 0; }));
    block.Bind(0);
    // Makes channel 2 of the last case one beyond the project's.
    Set(m_program, "u_channelCount", 2);
    struct Case
    {
        const char* name;
        int first, second, listItem;
        // Voxels shown in both channels, in the first and in the second, in the order of the three
        // words of a list item. The last two include the shared voxels: x < 4 gives 4 * 8 * 8 =
        // 256, of which 128 also have y < 4. The low threshold is 0 here, yet voxels of value 0 do
        // not count as shown.
        uint32_t both, firstOnly, secondOnly;
    };
    // Channel 0 is shown for x < 4, channel 1 for y < 4; a channel the project lacks is never shown.
    const Case cases[] = {{"two channels", 0, 1, 0, 128, 256, 256},
                          {"one channel with itself", 1, 1, 1, 256, 256, 256},
                          {"a channel beyond the project's", 0, 2, 2, 0, 256, 0}};
    // The cases share one buffer and are read back together, so a dispatch that strayed from its
    // own three words would spoil another case.
    const GLuint buffer = Buffer(9, 2);
    for (const Case& c : cases)
    {
        Set(m_program, "u_chn1", c.first);
        Set(m_program, "u_chn2", c.second);
        Set(m_program, "u_listItem", c.listItem);
        Dispatch();
    }
    const std::vector<uint32_t> words = Read(buffer, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(words[size_t(3 * c.listItem)], c.both);
        EXPECT_EQ(words[size_t(3 * c.listItem + 1)], c.firstOnly);
        EXPECT_EQ(words[size_t(3 * c.listItem + 2)], c.secondOnly);
    }
}

TEST_F(AnalysisShadersGLTest, CountTakesIdsFromTheMaskedVolumeOrTheBlocksMask)
{
    Load("Count");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::R8, Value));
    block.Bind(0);
    constexpr size_t k_ids = 65536;
    // An id is used directly as an index within its list item's 65536 words, so id 100 of the
    // second item is word 65636.
    const GLuint buffer = Buffer(2 * k_ids, 3);

    // Without the mask preview: a 4^3 masked volume spanning the volume, ids 1 to 4 by quadrant in x and y.
    VolumeTexture masked;
    Raster ids = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint16_t*>(ids.GetScanLinePtr(y, z))[x] = uint16_t(1 + (x < 2) + 2 * (y < 2));
    masked.Upload(ids);
    masked.Bind(6);
    // The upload of the masked volume may have taken the block's place on unit 0.
    block.Bind(0);
    Dispatch();

    // With it: the block's own mask, id z + 100 (the second slot of the batch).
    VolumeTexture mask;
    mask.Upload(MakeBlock(Raster::R16, [](int, int, int z, int) { return z + 100; }));
    mask.Bind(6);
    block.Bind(0);
    Set(m_program, "u_useMask", 1);
    Set(m_program, "u_listItem", 1);
    Dispatch();

    const std::vector<uint32_t> words = Read(buffer, 2 * k_ids);
    std::map<size_t, uint32_t> found;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] != 0)
            found[i] = words[i];
    // A texel of the masked volume covers 2 x 2 x 2 voxels and each id has 2 x 2 x 4 texels, hence
    // 16 * 8 = 128 voxels. The block's own mask has one id per slice, hence 64 voxels each.
    std::map<size_t, uint32_t> expected{{1, 128}, {2, 128}, {3, 128}, {4, 128}};
    for (size_t z = 0; z < k_side; ++z)
        expected[k_ids + 100 + z] = 64;
    EXPECT_EQ(found, expected);
}

TEST_F(AnalysisShadersGLTest, IntensityAgainstDistanceSplatsVoxelsOntoRaySamples)
{
    Load("IntenVsDis");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::R8, [](int x, int, int z, int) { return 10 * x + z; }));
    block.Bind(0);
    // The volume spans -1 .. 1; the ray box is the lower half in x (x from -1 to 0), whole in y and z.
    const glm::mat4 box = glm::translate(glm::mat4(1.0f), glm::vec3(-0.5f, 0.0f, 0.0f)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 1.0f));
    constexpr int k_grid = 2, k_samples = 4;
    constexpr uint32_t k_weight = 8;
    // Takes a point of the volume to the box's own cube, -1 .. 1 on each axis, where rays are
    // spread over x and z and samples follow y.
    Set(m_program, "u_boxITransform", glm::inverse(box));
    Set(m_program, "u_objectDimensions", glm::vec3(2.0f));
    Set(m_program, "u_planeRes", glm::vec2(k_grid));
    Set(m_program, "u_disIntervalCount", k_samples);
    Set(m_program, "u_weights", glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    Set(m_program, "u_voxelWeight", k_weight);
    Set(m_program, "u_threshold_low", glm::vec4(0.1f));
    // Each sample of a ray has three words: the weighted sum of values, the weight of the voxels
    // that pass the threshold, and the weight of all its voxels.
    constexpr size_t k_words = k_grid * k_grid * k_samples * 3;
    const GLuint buffer = Buffer(k_words, 1);
    Dispatch();
    const std::vector<uint32_t> words = Read(buffer, k_words);

    std::vector<uint32_t> expected(k_words, 0);
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side / 2; ++x)
            {
                // Voxel centres in volume space, then in the box's cube.
                const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) / float(k_side) * 2.0f - 1.0f;
                const glm::vec3 local((p.x + 0.5f) / 0.5f, p.y, p.z);
                const int column = int((local.x + 1) / 2 * k_grid), row = int((local.z + 1) / 2 * k_grid);
                // Samples run from the top of the box down. Voxel (3, 0, 7) has local (0.75,
                // -0.875, 0.875), so column 1, row 1, k = 3 and at = (3 * 4 + 3) * 3 = 45. Its
                // value 37 adds 296 there, and 37 / 255 = 0.145 passes the threshold, so the next
                // two words gain 8 each.
                const int k = int((1 - local.y) / 2 * k_samples);
                const size_t at = (size_t(row * k_grid + column) * k_samples + size_t(k)) * 3;
                const int value = 10 * x + z;
                // Values below the threshold still enter this sum; the threshold affects the
                // second word alone.
                expected[at] += uint32_t(value) * k_weight;
                expected[at + 1] += value / 255.0f >= 0.1f ? k_weight : 0;
                expected[at + 2] += k_weight;
            }
    EXPECT_EQ(words, expected);
    // Every sample of every ray got its share: 8^3 / 2 voxels over 16 samples.
    for (size_t at = 2; at < k_words; at += 3)
        EXPECT_EQ(words[at], 16u * k_weight) << at;
}

TEST_F(AnalysisShadersGLTest, CullClearsOneIdWhereTheDataIsThresholdedAway)
{
    Load("Mask");
    VolumeTexture block;
    block.Upload(MakeBlock(Raster::R8, [](int, int y, int, int) { return 30 * y; }));
    block.Bind(0);
    Set(m_program, "u_cullValue", 7);
    Set(m_program, "u_nativeThreshold", glm::vec2(0.3f, 1.0f));
    Set(m_program, "u_rangeMin", glm::ivec3(-1));
    Set(m_program, "u_rangeMax", glm::ivec3(-1));
    // Ids 7 for x < 4, 3 elsewhere; voxels below 0.3 (rows y = 0 .. 2) lose id 7 only.
    auto expected = [](int x, int y) { return x < 4 ? (30 * y / 255.0f < 0.3f ? 0 : 7) : 3; };
    for (int useMask : {0, 1})
    {
        SCOPED_TRACE(useMask ? "the block's mask" : "the masked volume");
        // A new mask for each round, since the first cull has already cleared ids in its own. Both
        // settings must give the same result, as the mask matches the block voxel for voxel.
        VolumeTexture mask;
        mask.Upload(MakeBlock(Raster::R16, [](int x, int, int, int) { return x < 4 ? 7 : 3; }));
        mask.Bind(6);
        block.Bind(0);
        // The same texture is read through unit 6 and written through image unit 2. GL_TRUE binds
        // all its slices; with GL_FALSE just one layer could be written.
        glBindImageTexture(2, mask.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        Set(m_program, "u_useMask", useMask);
        Dispatch();
        glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R16);
        const std::vector<uint16_t> ids = ReadR16(mask);
        // Mismatches are counted so that a broken rule gives one failure per setting instead of up
        // to 512.
        int wrong = 0;
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                for (int x = 0; x < k_side; ++x)
                    wrong += ids[size_t((z * k_side + y) * k_side + x)] != expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}
