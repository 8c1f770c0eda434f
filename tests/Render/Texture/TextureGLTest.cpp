// PVR textures in GL: formats, the sRGB flag and the cache key, mip chains, cube maps, missing and refused
// files.

#include <cstdio>

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"
#include "Platform/MessageBox.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;
using QV::PVR::Format;

// The level is queried through `target`, which may differ from the binding target: a cube map is
// bound as GL_TEXTURE_CUBE_MAP but queried face by face. The texture's binding target is left at
// 0.
GLint LevelParameter(const QV::TexturePtr& texture, GLenum target, GLint level, GLenum parameter)
{
    // GL writes nothing when it rejects a query, so a failed one returns this 0.
    GLint value = 0;
    glBindTexture(texture->GetTarget(), texture->GetName());
    glGetTexLevelParameteriv(target, level, parameter, &value);
    glBindTexture(texture->GetTarget(), 0);
    return value;
}

class TextureGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        GLTest::SetUpTestSuite();
        // unique_path replaces the percent signs with random hex digits, so runs side by side do
        // not share files.
        s_folder = fs::temp_directory_path() / fs::unique_path("ts-tex-%%%%%%");
        fs::create_directories(s_folder / "Textures");
        // The search path is the folder above "Textures", because SetUp gives the manager
        // "Textures/" as its own prefix.
        QV::FileSystem::AddResourcesSearchPath(s_folder);
    }
    static void TearDownTestSuite()
    {
        boost::system::error_code ec;
        // The error_code overload does not throw, so a folder that can't be removed does not skip
        // the base teardown.
        fs::remove_all(s_folder, ec);
        GLTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        GLTest::SetUp();
        m_textures.SetResourcePath("Textures/");
        // The scripted presenter answers message boxes without a user, so a missing texture can't
        // block the run. The old one is kept for TearDown, since the presenter is set for the
        // whole process.
        m_presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        m_oldPresenter = Platform::SetMessageBoxPresenter(m_presenter);
    }
    void TearDown() override
    {
        Platform::SetMessageBoxPresenter(m_oldPresenter);
        // The textures are released before the base fixture is torn down.
        m_textures.Clear();
        GLTest::TearDown();
    }

    // Builds a square image whose bytes are known, so that what GL returns can be compared with
    // it.
    static QV::PVR::Image Make(Format format, uint32_t size, uint32_t faces, bool mips)
    {
        QV::PVR::Image image;
        image.format = format;
        image.width = image.height = size;
        image.faces = faces;
        // LevelSize(0) covers one face: RGB8 at 4 x 4 is 48 bytes, so six faces take 288.
        image.data.resize(image.LevelSize(0) * faces);
        // The values wrap at 256 and, as 13 is odd, repeat only after 256 bytes. Swapped channels
        // or cube faces therefore show.
        for (size_t i = 0; i < image.data.size(); ++i)
            image.data[i] = uint8_t(i * 13 + 1);
        // Read as half floats, the pattern would contain NaN: bytes 48 and 49 are 0x71 and 0x7E,
        // giving 0x7E71. Each pair is therefore overwritten, low byte first.
        if (format == Format::RGBA16F)
            for (size_t i = 0; i + 1 < image.data.size(); i += 2)
            {
                image.data[i] = 0x00;
                image.data[i + 1] = 0x3C; // half-float 1.0
            }
        // The chain is built last, when the content of level 0 is final.
        if (mips)
            QV::PVR::BuildMipChain(image);
        return image;
    }
    // Binary mode keeps bytes that look like line ends unchanged.
    static void Save(const std::string& name, const std::string& bytes)
    {
        std::FILE* file = std::fopen((s_folder / "Textures" / name).string().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // The folder is shared by the suite, so files outlive the test that wrote them and each test
    // uses its own names. The manager below is created anew per test and starts with an empty
    // cache.
    static inline fs::path s_folder;
    QV::TextureManager m_textures;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_oldPresenter;
};

TEST_F(TextureGLTest, FormatsAndTheSRGBFlag)
{
    struct Case
    {
        Format format;
        bool sRGB;
        GLint internal;
    };
    // R8, RG8 and RGBA16F are asked for with the flag on and still expect their linear formats;
    // the flag changes only RGB8 and RGBA8.
    const Case cases[] = {
        {Format::R8, true, GL_R8},           {Format::RG8, true, GL_RG8},
        {Format::RGB8, false, GL_RGB8},      {Format::RGB8, true, GL_SRGB8},
        {Format::RGBA8, false, GL_RGBA8},    {Format::RGBA8, true, GL_SRGB8_ALPHA8},
        {Format::RGBA16F, true, GL_RGBA16F},
    };
    // Numbers the files f0 to f6 in table order. f5 is RGBA8 with the flag on, which the last
    // check relies on.
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "f" + std::to_string(n++) + ".pvr";
        const QV::PVR::Image image = Make(c.format, 4, 1, false);
        Save(name, QV::PVR::Write(image));
        QV::TexturePtr texture = m_textures.GetTexture(name, c.sRGB);
        ASSERT_EQ(texture->GetTarget(), GLenum(GL_TEXTURE_2D));
        EXPECT_EQ(texture->m_width, 4);
        EXPECT_EQ(LevelParameter(texture, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internal) << name;
        if (c.format == Format::RGBA8 && !c.sRGB)
        {
            std::vector<uint8_t> read(image.data.size());
            texture->Bind(0);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            texture->Unbind();
            EXPECT_EQ(read, image.data);
        }
    }
    // The one-argument form means sRGB on.
    EXPECT_EQ(LevelParameter(m_textures.GetTexture("f5.pvr"), GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
              GL_SRGB8_ALPHA8);
}

TEST_F(TextureGLTest, CacheKeyIsPathAndFlag)
{
    Save("k.pvr", QV::PVR::Write(Make(Format::RGBA8, 2, 1, false)));
    QV::TexturePtr linear = m_textures.GetTexture("k.pvr", false);
    QV::TexturePtr sRGB = m_textures.GetTexture("k.pvr", true);
    EXPECT_NE(linear, sRGB);
    // Repeated requests return the same object, so the four requests leave two cache entries.
    EXPECT_EQ(m_textures.GetTexture("k.pvr", false), linear);
    EXPECT_EQ(m_textures.GetTexture("k.pvr"), sRGB);
    EXPECT_EQ(LevelParameter(linear, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(LevelParameter(sRGB, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    EXPECT_EQ(m_textures.GetCachedCount(), 2u);
}

TEST_F(TextureGLTest, MipChainsAndCubeFaces)
{
    Save("m.pvr", QV::PVR::Write(Make(Format::RGBA8, 8, 1, true)));
    QV::TexturePtr mipped = m_textures.GetTexture("m.pvr", false);
    // A width of 8 gives levels of 8, 4, 2 and 1, so level 3 is the last.
    EXPECT_EQ(LevelParameter(mipped, GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1);
    GLint maxLevel = 0;
    mipped->Bind(0);
    // GL's default maximum level is 1000, so 3 shows that the loader set it.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    mipped->Unbind();
    EXPECT_EQ(maxLevel, 3);

    const QV::PVR::Image image = Make(Format::RGB8, 4, 6, false);
    Save("c.pvr", QV::PVR::Write(image));
    QV::TexturePtr cube = m_textures.GetTexture("c.pvr", false);
    ASSERT_EQ(cube->GetTarget(), GLenum(GL_TEXTURE_CUBE_MAP));
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->GetName());
    for (uint32_t face = 0; face < 6; ++face)
    {
        std::vector<uint8_t> read(image.LevelSize(0));
        // Asks for rows without padding, the layout of image.data, so a face fills exactly
        // LevelSize(0) bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The six face enums are consecutive, so the file's face order must be GL's: +X, -X, +Y,
        // -Y, +Z, -Z.
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, GL_UNSIGNED_BYTE, read.data());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), image.data.begin() + image.LevelOffset(0, face))) << face;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

TEST_F(TextureGLTest, MissingAndRefusedFilesGiveTexturesWithoutImage)
{
    {
        TestSupport::LogCapture log;
        QV::TexturePtr missing = m_textures.GetTexture("nothing.pvr", true);
        ASSERT_NE(missing, nullptr);
        // Even without a file the caller gets an object with a GL name; only the width of 0 tells
        // that it has no image.
        EXPECT_NE(missing->GetName(), 0u);
        EXPECT_EQ(missing->m_width, 0);
        EXPECT_TRUE(log.Contains("Texture 'nothing.pvr' can not be found.")) << log.Text();
        EXPECT_TRUE(log.Contains("file.Valid()")) << log.Text();
        // The presenter was asked once and answered without a user; a second request is cached.
        EXPECT_EQ(m_presenter->GetShown().size(), 1u);
        EXPECT_EQ(m_textures.GetTexture("nothing.pvr", true), missing);
        EXPECT_EQ(m_presenter->GetShown().size(), 1u);
    }
    std::string truncated = QV::PVR::Write(Make(Format::RGBA8, 4, 1, false));
    // One byte less is enough for a refusal: 63 of the 64 pixel bytes remain.
    truncated.resize(truncated.size() - 1);
    Save("short.pvr", truncated);
    TestSupport::LogCapture log;
    QV::TexturePtr refused = m_textures.GetTexture("short.pvr", false);
    EXPECT_EQ(refused->m_width, 0);
    EXPECT_TRUE(log.Contains("Texture 'short.pvr' refused: data shorter than announced")) << log.Text();
}

} // namespace
