// The block classification program of surface extraction, run over one 4-voxel block the way the extraction
// drives it (volume on unit 6, mask ids on unit 14, the +x neighbour on units 7 and 15, the output image on
// unit 1 as bytes or on unit 2 as ids), each voxel of the 5-voxel output compared with what it must say.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Framework/GLTestSupport.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/ShippedRendering.h"

namespace
{

// Dispatches the classification program directly, without the extraction code around it, and
// checks its output voxel by voxel. A Run describes one set of inputs; Classify builds the
// textures for it, sets the uniforms, dispatches, reads the output back and cleans up the GL
// state, so that runs can follow one another. The test pairs each Run with a function giving the
// expected value at a voxel, written in terms of the same ClassifyValue that filled the volume.
constexpr int k_classifyBlock = 4;
constexpr int k_classifyRaster = k_classifyBlock + 1;

// Rows are read tightly packed: a row of five bytes would otherwise be taken as eight and the
// upload would run past the data. The alignment then goes back to GL's default of 4. The function
// binds and unbinds on whichever texture unit is active, so callers must mind which one that is.
GLuint ClassifyTexture3D(GLenum internalFormat, GLenum format, GLenum type, glm::ivec3 size, const void* data)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GLint(internalFormat), size.x, size.y, size.z, 0, format, type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_3D, 0);
    return texture;
}

// The block's value at a voxel, 0 .. 252 on an 8-bit scale.
int ClassifyValue(int x, int y, int z)
{
    // Gives each of the 64 voxels its own value, in steps of 4, so swapped axes change the result.
    // Voxel (3, 3, 3) gives (3 + 12 + 48) * 4 = 252, which still fits a byte.
    return (x + 4 * y + 16 * z) * 4;
}

class ClassifyBlockGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        m_program = QV::ShaderManager::GetInstance().GetShaderWithDefines("ClassifyBlock.cs");
        ASSERT_TRUE(m_program && m_program->IsValid());
    }
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        GLTest::TearDownTestSuite();
    }

    // The defaults hide nothing: the threshold spans the full range, no side is clipped and masks
    // are not asked for. A case therefore sets just the rule it is about.
    struct Run
    {
        int channels = 1; // of the volume, one byte each
        int channel = 0;
        bool positiveMask = false;
        bool splitByID = false;
        bool neighbour = false; // a +x neighbour of value 128 everywhere, without masks
        bool colourMap = false;
        // Both ends belong to the range, on a scale where byte 255 is 1.
        glm::vec2 nativeThreshold{0.0f, 1.0f};
        glm::vec2 window{0.0f, 1.0f};
        // In voxels of the block, with both ends included; -1 leaves that side open.
        glm::ivec3 rangeMin{-1};
        glm::ivec3 rangeMax{-1};
    };

    // The output of one dispatch: per voxel the byte of the channel (or the id with splitByID).
    std::vector<uint32_t> Classify(const Run& run)
    {
        const glm::ivec3 block(k_classifyBlock);
        std::vector<uint8_t> volume;
        std::vector<uint16_t> mask;
        for (int z = 0; z < k_classifyBlock; ++z)
            for (int y = 0; y < k_classifyBlock; ++y)
                for (int x = 0; x < k_classifyBlock; ++x)
                {
                    // Channel 0 runs down where the last channel runs up.
                    for (int c = 0; c < run.channels; ++c)
                        volume.push_back(uint8_t(c + 1 == run.channels ? ClassifyValue(x, y, z)
                                                                       : 255 - ClassifyValue(x, y, z)));
                    // The lower half in x carries id 7. Runs without positiveMask expect these
                    // voxels to be judged like the others.
                    mask.push_back(x < 2 ? 7 : 0);
                }
        const GLenum volumeFormat = run.channels == 1 ? GL_RED : GL_RG;
        const GLenum volumeInternal = run.channels == 1 ? GL_R8 : GL_RG8;
        // Collects the names so that one call at the end deletes them all, the output included.
        std::vector<GLuint> textures = {
            ClassifyTexture3D(volumeInternal, volumeFormat, GL_UNSIGNED_BYTE, block, volume.data()),
            ClassifyTexture3D(GL_R16, GL_RED, GL_UNSIGNED_SHORT, block, mask.data())};
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_3D, textures[0]);
        glActiveTexture(GL_TEXTURE14);
        glBindTexture(GL_TEXTURE_3D, textures[1]);
        // Without a neighbour, units 7 and 15 stay empty and the layer at x = 4 is expected to
        // read as outside.
        if (run.neighbour)
        {
            // Sized like the volume, so it also fits two channels.
            const std::vector<uint8_t> flat(volume.size(), 128);
            const std::vector<uint16_t> none(mask.size(), 0);
            textures.push_back(ClassifyTexture3D(volumeInternal, volumeFormat, GL_UNSIGNED_BYTE, block, flat.data()));
            textures.push_back(ClassifyTexture3D(GL_R16, GL_RED, GL_UNSIGNED_SHORT, block, none.data()));
            glActiveTexture(GL_TEXTURE7);
            glBindTexture(GL_TEXTURE_3D, textures[2]);
            glActiveTexture(GL_TEXTURE15);
            glBindTexture(GL_TEXTURE_3D, textures[3]);
        }
        // Creating the output binds and unbinds a texture on the active unit. Were that still the
        // unit of the last input, the input would be dropped before the dispatch.
        glActiveTexture(GL_TEXTURE0);

        // The output starts as 0xAB everywhere, so that what the program leaves unwritten shows.
        const int bytesPerVoxel = run.splitByID ? 1 : run.channels;
        // Channels lie side by side in x, so two channels make an output of 10 * 5 * 5 bytes. An
        // id takes a single 16-bit texel whatever the channel count, hence the factor 1 above.
        const glm::ivec3 outputSize(k_classifyRaster * bytesPerVoxel, k_classifyRaster, k_classifyRaster);
        const size_t count = size_t(outputSize.x) * outputSize.y * outputSize.z;
        GLuint output = 0;
        if (run.splitByID)
        {
            const std::vector<uint16_t> start(count, 0xABAB);
            output = ClassifyTexture3D(GL_R16, GL_RED, GL_UNSIGNED_SHORT, outputSize, start.data());
            // GL_TRUE binds all layers of the 3D texture; otherwise the program could write a
            // single z slice.
            glBindImageTexture(2, output, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        }
        else
        {
            const std::vector<uint8_t> start(count, 0xAB);
            output = ClassifyTexture3D(GL_R8, GL_RED, GL_UNSIGNED_BYTE, outputSize, start.data());
            glBindImageTexture(1, output, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
        }

        const GLuint program = m_program->GetProgram();
        glUseProgram(program);
        // The program was bound by hand, so the Shader class is told as well; ResetCurrentProgram
        // below goes with glUseProgram(0).
        QV::Shader::SetCurrentProgram(GLint(program));
        // A uniform the linked program does not use gives location -1, which glUniform silently
        // ignores.
        const auto at = [&](const char* name) { return glGetUniformLocation(program, name); };
        glUniform3i(at("u_rasterSize"), k_classifyRaster, k_classifyRaster, k_classifyRaster);
        glUniform1i(at("u_channelCount"), bytesPerVoxel);
        glUniform3i(at("u_rangeMin"), run.rangeMin.x, run.rangeMin.y, run.rangeMin.z);
        glUniform3i(at("u_rangeMax"), run.rangeMax.x, run.rangeMax.y, run.rangeMax.z);
        glUniform1f(at("u_positiveMask"), run.positiveMask ? 1.0f : 0.0f);
        glUniform1i(at("u_channel"), run.channel);
        glUniform1i(at("u_bpChn"), 1);
        glUniform1i(at("u_splitByID"), run.splitByID ? 1 : 0);
        glUniform1i(at("u_cullOnly"), 0);
        glUniform1i(at("u_useColorMap"), run.colourMap ? 1 : 0);
        glUniform2f(at("u_nativeThreshold"), run.nativeThreshold.x, run.nativeThreshold.y);
        glUniform1i(at("u_cullPaint"), 0);
        // Contrast, intensity and this threshold are the same in each run, so of these settings
        // the window alone tells runs apart.
        glUniform1f(at("u_contrast"), 1.0f);
        glUniform1f(at("u_intensity"), 1.0f);
        glUniform2f(at("u_threshold"), 0.0f, 1.0f);
        glUniform2f(at("u_window"), run.window.x, run.window.y);
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        // Two groups per axis must cover five voxels, which takes a local size of at least 3. A
        // larger raster may need more groups; uncovered voxels would keep the 0xAB fill.
        glDispatchCompute(2, 2, 2);
        // Makes the image writes visible to glGetTexImage, which could otherwise return the
        // starting fill.
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);

        std::vector<uint32_t> result(size_t(k_classifyRaster) * k_classifyRaster * k_classifyRaster);
        glBindTexture(GL_TEXTURE_3D, output);
        // With the default alignment of 4, rows of five bytes would be written eight apart and
        // overrun the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (run.splitByID)
        {
            std::vector<uint16_t> ids(count);
            glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, ids.data());
            for (size_t i = 0; i < result.size(); ++i)
                result[i] = ids[i];
        }
        else
        {
            std::vector<uint8_t> bytes(count);
            glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
            // Picks the asked channel out of the interleaved bytes: with two channels, channel 1
            // of voxel 7 is byte 7 * 2 + 1 = 15.
            for (size_t i = 0; i < result.size(); ++i)
                result[i] = bytes[i * size_t(bytesPerVoxel) + size_t(run.channel)];
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_3D, 0);
        glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8);
        glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R16);
        // Leaves no input behind for the next run, which may have no neighbour and then relies on
        // units 7 and 15 being empty.
        for (GLenum unit : {GL_TEXTURE6, GL_TEXTURE7, GL_TEXTURE14, GL_TEXTURE15})
        {
            glActiveTexture(unit);
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        textures.push_back(output);
        glDeleteTextures(GLsizei(textures.size()), textures.data());
        glUseProgram(0);
        QV::Shader::ResetCurrentProgram();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return result;
    }

    QV::Shader* m_program = nullptr;
};

} // namespace

TEST_F(ClassifyBlockGLTest, EachVoxelIsInsideExactlyWhereTheRulesSay)
{
    // Index 4 is the layer beyond the block on each axis.
    const auto inBlock = [](int x, int y, int z) { return x < 4 && y < 4 && z < 4; };
    const auto value = [](int x, int y, int z) { return float(ClassifyValue(x, y, z)) / 255.0f; };
    const auto between = [](float v, float low, float high) { return v >= low && v <= high; };
    Run threshold;
    // These limits lie at 63.75 and 191.25 on the byte scale, so values 64 to 188 pass. That is
    // exactly the layers z = 1, starting at 64, and z = 2, ending at 188.
    threshold.nativeThreshold = {0.25f, 0.75f};
    Run positive;
    positive.positiveMask = true;
    Run ids = positive;
    ids.splitByID = true;
    Run neighbour = threshold;
    neighbour.neighbour = true;
    Run clipped;
    // Clips one low side and one high side, leaving x = 1 to 3 and y = 0 to 2, so a mix-up of the
    // two limits or of the axes shows.
    clipped.rangeMin = {1, -1, -1};
    clipped.rangeMax = {-1, 2, -1};
    Run windowed;
    windowed.colourMap = true;
    // Values up to 0.5 map to black and count as outside. Byte 124 is hidden and 128 is kept,
    // which leaves the layers z = 2 and 3. The native threshold stays fully open, so the window
    // does all the hiding.
    windowed.window = {0.5f, 1.0f};
    Run secondChannel = threshold;
    secondChannel.channels = 2;
    // The last of two channels holds ClassifyValue itself, so the expected voxels are those of the
    // first case.
    secondChannel.channel = 1;

    const struct
    {
        const char* what;
        Run run;
        // The expected output of a voxel: 0 outside; inside, 255 (bytes) or the mask id (ids).
        std::function<uint32_t(int, int, int)> expected;
    } cases[] = {
        {"values within the native threshold", threshold,
         [&](int x, int y, int z) { return inBlock(x, y, z) && between(value(x, y, z), 0.25f, 0.75f) ? 255u : 0u; }},
        {"positive masks: voxels with an id", positive,
         [&](int x, int y, int z) { return inBlock(x, y, z) && x < 2 ? 255u : 0u; }},
        {"positive masks kept apart by id", ids, [&](int x, int y, int z) { return inBlock(x, y, z) && x < 2 ? 7u : 0u; }},
        {"the last +x layer from the +x neighbour, other far layers outside", neighbour,
         [&](int x, int y, int z)
         {
             if (x == 4 && y < 4 && z < 4)
                 return 255u; // 128 / 255 lies in the threshold
             return inBlock(x, y, z) && between(value(x, y, z), 0.25f, 0.75f) ? 255u : 0u;
         }},
        {"clipped sides of the range", clipped,
         [&](int x, int y, int z) { return inBlock(x, y, z) && x >= 1 && y <= 2 ? 255u : 0u; }},
        {"the colour map's window hides what it shows black", windowed,
         [&](int x, int y, int z) { return inBlock(x, y, z) && value(x, y, z) > 0.5f ? 255u : 0u; }},
        {"the channel's own byte of a two-channel voxel", secondChannel,
         [&](int x, int y, int z) { return inBlock(x, y, z) && between(value(x, y, z), 0.25f, 0.75f) ? 255u : 0u; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> result = Classify(c.run);
        int mismatches = 0;
        for (int z = 0; z < k_classifyRaster; ++z)
            for (int y = 0; y < k_classifyRaster; ++y)
                for (int x = 0; x < k_classifyRaster; ++x)
                {
                    // Same order as the read-back, x fastest: voxel (4, 0, 1) is at (1 * 5 + 0) *
                    // 5 + 4 = 29.
                    const uint32_t got = result[size_t((z * k_classifyRaster + y) * k_classifyRaster + x)];
                    // The counter rises on each mismatch, but just the first five are printed; the
                    // check after the loops reports the total.
                    if (got != c.expected(x, y, z) && ++mismatches <= 5)
                        ADD_FAILURE() << "voxel " << x << " " << y << " " << z << ": " << got << ", expected "
                                      << c.expected(x, y, z);
                }
        EXPECT_EQ(mismatches, 0);
    }
}
