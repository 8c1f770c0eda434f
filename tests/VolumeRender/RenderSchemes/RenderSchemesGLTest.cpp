// Start-up of the render schemes from the build's data archive (every variant enumerated, only those used linked,
// the 16 colour maps),
// parameter uploads read back from the program, the transfer function and palettes on texture unit 5, folder
// palettes and installed palettes.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <png.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVDataArchive.h"
#include "Framework/GLTestSupport.h"
#include "Framework/SHA256.h"
#include "Render/Texture/QVTextureManager.h"

using Render = RenderSchemes::Render;

namespace
{
namespace fs = boost::filesystem;

// Writes a PNG of any colour type and depth; `samples` are the rows' bytes as libpng takes them.
void WritePng(const fs::path& path, int width, int height, int colorType, int depth,
              const std::vector<uint8_t>& samples, const std::vector<png_color>& palette = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // An ASSERT returns only from this function, so a file that can't be opened fails the test but
    // the caller carries on with its next step.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes all the chunks that come ahead
    // of the pixels.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // The row length comes from the samples and not from the colour type: the 16-bit RGBA file of
    // 1 x 2 pixels passes 16 bytes, so 8 bytes a row. The samples must therefore be tightly
    // packed, with no padding between rows.
    const size_t rowBytes = samples.size() / height;
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(samples.data() + rowBytes * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Reads level 0 back as RGBA whatever the texture's own format, so a pixel takes 4 bytes and an
// RGB texture shows an alpha of 255. It works on unit 0 and leaves that unit active and unbound,
// so a binding on unit 5 survives the call.
std::vector<uint8_t> ReadTexture(GLuint name, int width, int height)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// The binding query answers for the active unit only, so the unit is selected first. Unit 0 is
// made active again afterwards, whichever unit was active before the call.
GLint BoundOnUnit(int unit)
{
    GLint name = 0;
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GL_TEXTURE0);
    return name;
}

// GoogleTest builds a new fixture object for each test, so what start-up produced is held in
// static members. The catalogue and the palettes are shared by the whole process too: a test that
// adds render modes or folder files has to take them away again.
class RenderSchemesGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or a fatal failure in the base SetUp ends only that function, so it must be asked
        // for here before anything touches GL.
        if (IsSkipped() || HasFailure())
            return;
        if (!s_loaded)
        {
            // The archive is mounted first because the scheme file and the shaders are read from
            // it. If this fails, s_loaded stays false and the next test tries the start-up again.
            ASSERT_TRUE(QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv"));
            QV::TextureManager::GetInstance().SetResourcePath("Textures/");
            // The user's palette folder lives in a scratch Pictures folder, empty at start-up.
            s_pictures = fs::temp_directory_path() / fs::unique_path("ts-pictures-%%%%%%%%");
            fs::create_directories(s_pictures);
            // The variable has to be set before OpenSchemeFile, which creates the palette folder
            // below the Pictures folder. Set later, start-up would use the real user's folder and
            // the tests would depend on what lies there.
            setenv("XDG_PICTURES_DIR", s_pictures.c_str(), 1);
            TestSupport::LogCapture log;
            // The link count belongs to the process, so it is taken on both sides of the start-up
            // and the tests compare the two values.
            s_linksBeforeStart = Render::GetVariantLinkCount();
            RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
            s_linksAfterStart = Render::GetVariantLinkCount();
            s_startLog = log.Text();
            s_loaded = true;
        }
    }

    static void TearDownTestSuite()
    {
        // The schemes and the texture manager let go of their GL objects before the base class's
        // tear-down runs.
        RenderSchemes::Free();
        QV::TextureManager::GetInstance().Clear();
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // scratch folder can't keep the base tear-down from running.
        boost::system::error_code error;
        fs::remove_all(s_pictures, error);
        GLTest::TearDownTestSuite();
    }

    // Usable only once SetUp has chosen the scratch folder, since the path is built from
    // s_pictures at each call.
    static fs::path PaletteFolder() { return s_pictures / "Tessaly" / RenderSchemes::k_colorMapFolder; }

    static inline bool s_loaded = false;
    static inline fs::path s_pictures;
    static inline std::string s_startLog;
    static inline int s_linksBeforeStart = 0;
    static inline int s_linksAfterStart = 0;
};
} // namespace

// [SECTION] Start-up

TEST_F(RenderSchemesGLTest, StartUpEnumeratesEveryVariantAndLinksOnlyWhatIsUsed)
{
    const std::vector<Render>& catalogue = RenderSchemes::GetRenderArray();
    ASSERT_EQ(catalogue.size(), 4u);
    const int counts[] = {200, 24, 24, 12};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(catalogue[i].GetName());
        ASSERT_EQ(catalogue[i].GetVariantCount(), counts[i]);
        // This holds only while no earlier test has asked for a program, because programs stay
        // linked for the rest of the process. The test therefore has to stay the first one of this
        // fixture.
        for (const Render::Variant& variant : catalogue[i].GetVariants())
            EXPECT_FALSE(variant.IsLinked());
    }
    // Start-up links nothing; a project's render schemes link the one variant they start with.
    EXPECT_EQ(s_linksAfterStart, s_linksBeforeStart);
    EXPECT_NE(s_startLog.find("Reading SchemeFile: shaders/RenderSchemes.xml"), std::string::npos);
    EXPECT_NE(s_startLog.find("Compiling Volume MultipurposeShader"), std::string::npos);
    EXPECT_NE(s_startLog.find("Variant -CUT_PLANE-ROI-COLORRGB-ZMAP-GRAD-EMISSION"), std::string::npos);
    // The names of the options that are on, joined by dashes, make both the variant's name in the
    // log and the suffix of its fragment file. The last variant enumerated here has six of them
    // on.
    EXPECT_EQ(catalogue[0].GetVariants().back().program->GetFragmentFile(),
              "shaders/DVR/MultipurposeShader-CUT_PLANE-ROI-COLORRGB-ZMAP-GRAD-EMISSION.fs");
    {
        // Building a project's schemes is enough to link the first variant of mode 0, without a
        // call to ApplyCurrentRender.
        RenderSchemes first;
        EXPECT_EQ(Render::GetVariantLinkCount(), s_linksAfterStart + 1);
        // Copies share their programs: a second project links nothing more for the same variant.
        RenderSchemes second;
        second.ApplyCurrentRender();
        EXPECT_EQ(Render::GetVariantLinkCount(), s_linksAfterStart + 1);
        EXPECT_TRUE(catalogue[0].GetVariants()[0].IsLinked());
    }

    // Every variant's files are there and link, each once however often it is asked for.
    const int before = Render::GetVariantLinkCount();
    int variants = 0;
    // The second pass asks for every program again and must not raise the link count.
    for (int pass = 0; pass < 2; ++pass)
        for (const Render& render : catalogue)
            for (const Render::Variant& variant : render.GetVariants())
            {
                variants += pass == 0 ? 1 : 0;
                EXPECT_TRUE(variant.GetProgram()->IsValid()) << variant.program->GetFragmentFile();
            }
    // Mode 0's first variant was linked by the block above, hence the 1 taken off: 200 + 24 + 24 +
    // 12 = 260 variants give 259 new links.
    EXPECT_EQ(Render::GetVariantLinkCount(), before + variants - 1);

    // The program's uniform table tells which parameters the variant uses: the plain variant of mode 0 reads
    // one channel, the COLORRGB variant the per-channel parameters.
    RenderSchemes schemes;
    // The comparison covers both directions: u_brightness4 must be unused and every other float
    // parameter used.
    for (const Render::FloatParameter& parameter : schemes.GetCurrentRender()->GetFloatVect())
        EXPECT_EQ(parameter.status, parameter.uniform != "u_brightness4") << parameter.uniform;
    for (const Render::Vect4Parameter& parameter : schemes.GetCurrentRender()->GetVect4())
        EXPECT_FALSE(parameter.status) << parameter.uniform;
    schemes.GetCurrentRender()->EnableOption("COLORRGB", true);
    for (const Render::Vect4Parameter& parameter : schemes.GetCurrentRender()->GetVect4())
        EXPECT_TRUE(parameter.status) << parameter.uniform;
    // Back to the plain variant, so that the EMISSION steps below start from a known state.
    schemes.GetCurrentRender()->EnableOption("COLORRGB", false);

    // A request that changes nothing does not refresh the status; a change of variant does.
    Render* multi = schemes.GetCurrentRender();
    // The status is set wrong by hand as a marker. It stays false if EnableOption leaves the
    // parameters alone and turns true again if it refreshes them.
    multi->GetFloatVect()[0].status = false;
    multi->EnableOption("EMISSION", false);
    EXPECT_FALSE(multi->GetFloatVect()[0].status);
    multi->EnableOption("EMISSION", true);
    EXPECT_TRUE(multi->GetFloatVect()[0].status);
    // The same marker again, now with EMISSION already on: asking for it a second time must count
    // as no change.
    multi->GetFloatVect()[0].status = false;
    multi->EnableOption("EMISSION", true);
    EXPECT_FALSE(multi->GetFloatVect()[0].status);
}

// A variant has a program per set of extras, all linking: only the mask preview's reads the mask switch, only
// the contrast's reads the contrast and only the ray caster's map's reads the map's transform, so the common
// program carries none of their work. The render mode asks for the extras its values need, and the contrast stays
// a used parameter (its slider shown) at a contrast of 1.
TEST_F(RenderSchemesGLTest, OnlyTheProgramsBuiltForThemCarryTheMaskAndTheContrast)
{
    const std::vector<Render>& catalogue = RenderSchemes::GetRenderArray();
    ASSERT_GE(catalogue.size(), 4u);
    for (size_t mode = 0; mode < 4; ++mode)
    {
        const std::vector<Render::Variant>& variants = catalogue[mode].GetVariants();
        // The first and the last variant stand for the two ends of the enumeration. In mode 0
        // these are the plain one, which reads u_contrast, and the one with COLORRGB, which reads
        // u_channelContrasts.
        for (const Render::Variant* variant : {&variants.front(), &variants.back()})
        {
            SCOPED_TRACE(variant->program->GetFragmentFile());
            const char* contrast = variant->options.count("COLORRGB") ? "u_channelContrasts" : "u_contrast";
            // The extras are bits of one mask, so counting from 0 up to k_extraCombinations passes
            // through every combination, including 0, the common program.
            for (unsigned extras = 0; extras < Render::k_extraCombinations; ++extras)
            {
                SCOPED_TRACE("extras: " + Render::ExtraDefines(extras));
                const QV::Shader* program = variant->GetProgram(extras);
                ASSERT_TRUE(program->IsValid());
                const bool masked = (extras & Render::k_maskPreviewExtra) != 0;
                const bool powered = (extras & Render::k_contrastPowerExtra) != 0;
                const bool mapped = (extras & Render::k_rayColorMapExtra) != 0;
                // A location below 0 means that the linked program has no such active uniform, so
                // each check works both ways: present with its extra and absent without it. The
                // filtered voxels extra is tested only for linking.
                EXPECT_EQ(program->GetUniform("u_maskPreview").location >= 0, masked);
                EXPECT_EQ(program->GetUniform(contrast).location >= 0, powered);
                EXPECT_EQ(program->GetUniform("u_rayTransform").location >= 0, mapped);
            }
        }
    }

    RenderSchemes schemes;
    Render* render = schemes.GetCurrentRender();
    // Two parameters carry the name Contrast, one in the float list and one in the vec4 list. Both
    // pointers are kept across the EnableOption calls below, so a change of variant must not
    // rebuild those lists.
    Render::FloatParameter* single = render->FindFloatParameter("Contrast");
    Render::Vect4Parameter* channels = render->FindVect4Parameter("Contrast");
    ASSERT_TRUE(single && channels);
    EXPECT_TRUE(single->status);
    // The extras field is the expected result, but its filtered voxels and ray colour map bits
    // also serve as input for the two setters in the loop. The mask preview and contrast bits have
    // to follow from the other fields.
    struct Case
    {
        const char* name;
        bool rgb, maskPreview;
        float contrast;
        glm::vec4 channelContrasts;
        unsigned extras;
    };
    const glm::vec4 ones(1.0f);
    const unsigned both = Render::k_maskPreviewExtra | Render::k_contrastPowerExtra;
    const Case cases[] = {
        {"contrast 1", false, false, 1.0f, ones, 0u},
        {"contrast 2", false, false, 2.0f, ones, Render::k_contrastPowerExtra},
        {"contrast 2, mask preview", false, true, 2.0f, ones, both},
        {"mask preview", false, true, 1.0f, ones, Render::k_maskPreviewExtra},
        {"channels: the single contrast does not count", true, false, 2.0f, ones, 0u},
        {"channels: one channel's contrast 3", true, false, 1.0f, glm::vec4(1, 1, 3, 1), Render::k_contrastPowerExtra},
        {"filtered voxels", false, false, 1.0f, ones, Render::k_filteredVoxelsExtra},
        {"filtered voxels, contrast 2", false, false, 2.0f, ones, Render::k_filteredVoxelsExtra | Render::k_contrastPowerExtra},
        {"the ray caster's map", false, false, 1.0f, ones, Render::k_rayColorMapExtra},
        {"the ray caster's map, mask preview", false, true, 1.0f, ones, Render::k_rayColorMapExtra | Render::k_maskPreviewExtra},
    };
    // Each case sets every input anew, so nothing carries over from the case before it and the
    // order of the table doesn't matter.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        render->EnableOption("COLORRGB", c.rgb);
        render->SetMaskPreview(c.maskPreview);
        render->SetFilteredVoxels((c.extras & Render::k_filteredVoxelsExtra) != 0);
        render->SetRayColorMap((c.extras & Render::k_rayColorMapExtra) != 0);
        single->value = c.contrast;
        channels->value = c.channelContrasts;
        // With the mask preview on and a contrast of 2 both bits are expected. With COLORRGB on,
        // the same contrast of 2 gives 0, because then only the four channel contrasts count and
        // they are all 1.
        EXPECT_EQ(render->GetExtras(), c.extras);
        // Without an argument GetShader must pick the program of the extras the current values
        // call for.
        EXPECT_EQ(render->GetShader(), render->GetShader(c.extras));
        EXPECT_TRUE((c.rgb ? channels->status : single->status)) << "the contrast is shown";
    }
}

TEST_F(RenderSchemesGLTest, SixteenColorMapsWithDistinctIds)
{
    const std::map<int, std::string>& indices = RenderSchemes::GetPaletteIndices();
    ASSERT_EQ(indices.size(), 16u);
    std::set<std::string> ids;
    for (const auto& [number, id] : indices)
    {
        SCOPED_TRACE(number);
        ids.insert(id);
        const QV::TexturePtr texture = RenderSchemes::GetPalettes().at(id);
        ASSERT_EQ(texture->m_width, 1);
        ASSERT_EQ(texture->m_height, 255);
        const std::vector<uint8_t> bytes = ReadTexture(texture->GetName(), 1, 255);
        // A palette's id is the SHA-256 of its RGBA pixels, here 255 x 4 = 1020 bytes. Any change
        // to a map's colours or alpha therefore changes its id.
        EXPECT_EQ(sha256(bytes.data(), bytes.size()), id);
        // Every map is opaque; ramps from black end there at the lowest value (the last row).
        EXPECT_EQ(bytes[3], 255);
        if (number < 8)
        {
            // Row 254 starts at byte 1016. The bytes are unsigned, so a sum of 0 means that red,
            // green and blue are each 0.
            EXPECT_EQ(bytes[254 * 4] + bytes[254 * 4 + 1] + bytes[254 * 4 + 2], 0);
        }
    }
    // The set drops duplicates, so 16 entries prove that no two numbers share an id.
    EXPECT_EQ(ids.size(), 16u);
    // Map 1 is the grey ramp, highest value in row 0.
    const std::vector<uint8_t> grey = ReadTexture(RenderSchemes::GetPalettes().at(indices.at(0))->GetName(), 1, 255);
    EXPECT_EQ(grey[0], 255);
    // The ramp falls from 255 in row 0 to 0 in row 254. The middle row 127 lies at 127.5, which is
    // rounded up to 128.
    EXPECT_EQ(grey[127 * 4], 128);
}

TEST_F(RenderSchemesGLTest, FurtherSchemeFilesAppendAndRefuseModesWithTooManyOptions)
{
    std::string options;
    for (int i = 0; i < 11; ++i)
        options += "<option name=\"O" + std::to_string(i) + "\" defines=\"O" + std::to_string(i) + "\"/>";
    const fs::path file = s_pictures / "Extra.xml";
    {
        // The inner block closes the stream, so the whole text is on disk before the scheme file
        // is read.
        std::ofstream out(file.string());
        // The same global options as ours, so that the catalogue's own modes keep their variants.
        out << "<x><global_option name=\"ROI\" defines=\"ROI\"/><global_option name=\"CUT_PLANE\" "
               "defines=\"CUT_PLANE\"/><render name=\"Big\" fshader=\"Big\" vshader=\"Volume\">"
            << options << "</render><render name=\"Small\" fshader=\"Missing\" vshader=\"Volume\"/></x>";
    }
    std::vector<Render>& catalogue = RenderSchemes::GetRenderArray();
    // Everything below is counted from here, and the value is also the size the catalogue is cut
    // back to at the end.
    const size_t before = catalogue.size();
    const size_t palettes = RenderSchemes::GetPalettes().size();
    TestSupport::LogCapture log;
    // The scheme file is a resource: found through a search path, like the archive's files.
    QV::FileSystem::AddResourcesSearchPath(s_pictures);
    RenderSchemes::OpenSchemeFile("Extra.xml");
    // 11 own and 2 global options would be 2^13 variants: refused. The small mode's files are missing: it
    // keeps one variant without a program.
    ASSERT_EQ(catalogue.size(), before + 1) << log.Text();
    EXPECT_TRUE(log.Contains("Render mode Big refused: 13 options")) << log.Text();
    EXPECT_EQ(catalogue.back().GetName(), "Small");
    // Small has no options of its own, so the two global options alone give 2 x 2 = 4 variants.
    EXPECT_EQ(catalogue.back().GetVariantCount(), 4);
    // The missing files are found out when the variant is first used.
    EXPECT_FALSE(catalogue.back().GetVariants()[0].IsLinked());
    {
        TestSupport::LogCapture missing;
        EXPECT_FALSE(catalogue.back().GetVariants()[0].GetProgram()->IsValid());
        EXPECT_TRUE(missing.Contains("Render mode Small: shaders/DVR/Missing.fs is missing")) << missing.Text();
    }
    EXPECT_EQ(catalogue[0].GetVariantCount(), 200);
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), palettes);
    // Reading a file again appends its render modes again.
    RenderSchemes::OpenSchemeFile("Extra.xml");
    ASSERT_EQ(catalogue.size(), before + 2);
    EXPECT_EQ(catalogue.back().GetName(), "Small");
    TakeErrors();
    // Both copies of Small are removed, since the catalogue is shared and other tests expect
    // exactly the four modes of the start-up.
    catalogue.resize(before);
}

// [SECTION] Render modes

TEST_F(RenderSchemesGLTest, ApplyUploadsEffectiveValues)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    // The opacity is held as a natural logarithm and uploaded as its exponential, so ln 2 arrives
    // as 2.
    multi->FindFloatParameter("Opacity")->value = std::log(2.0f);
    // The brightness is logarithmic as well: exp(-19) is about 5.6e-9, which is below the limit of
    // 1e-8 checked further down.
    multi->FindFloatParameter("Brightness")->value = -19.0f;
    multi->FindFloatParameter("Contrast")->value = 1.5f;
    // Thresholds and channel windows are logarithms from -4 to 0, mapped so that -4 becomes
    // exactly 0 and 0 becomes 1. The formula is (exp(v) - exp(-4)) / (1 - exp(-4)), so -1 arrives
    // as about 0.356.
    multi->FindVect2Parameter("Threshold")->value = glm::vec2(-4.0f, -1.0f);
    multi->FindVect4Parameter("RGBA Window High")->value = glm::vec4(0.0f, -4.0f, -2.0f, 0.0f);
    schemes.ApplyCurrentRender();
    GLuint program = multi->GetShader()->GetProgram();
    ASSERT_NE(program, 0u);
    EXPECT_EQ(QV::Shader::GetCurrentProgram(), static_cast<GLint>(program));

    // The program is captured by reference, so after the switch to COLORRGB the same lambda reads
    // the new program. The value starts at -100, which stays in place when the uniform isn't in
    // the program, and components beyond count are returned as 0.
    auto read = [&](const char* uniform, int count) {
        glm::vec4 value(-100.0f);
        glGetUniformfv(program, glGetUniformLocation(program, uniform), &value[0]);
        return glm::vec4(glm::vec4(value)[0], count > 1 ? value[1] : 0, count > 2 ? value[2] : 0, count > 3 ? value[3] : 0);
    };
    EXPECT_NEAR(read("u_opacity", 1).x, 2.0f, 1e-5f);
    EXPECT_LT(read("u_brightness", 1).x, 1e-8f);
    EXPECT_FLOAT_EQ(read("u_contrast", 1).x, 1.5f);
    const glm::vec4 threshold = read("u_threshold", 2);
    EXPECT_NEAR(threshold.x, 0.0f, 1e-6f);
    EXPECT_NEAR(threshold.y, (std::exp(-1.0f) - std::exp(-4.0f)) / (1.0f - std::exp(-4.0f)), 1e-6f);
    // The channel windows are read by the COLORRGB variants only.
    multi->EnableOption("COLORRGB", true);
    schemes.ApplyCurrentRender();
    // The change of option selected another program with uniform values of its own, so the name
    // must be fetched again before reading.
    program = multi->GetShader()->GetProgram();
    const glm::vec4 window = read("u_channelWindowsHigh", 4);
    EXPECT_NEAR(window.x, 1.0f, 1e-6f);
    EXPECT_NEAR(window.y, 0.0f, 1e-6f);
    EXPECT_NEAR(window.w, 1.0f, 1e-6f);
}

// [SECTION] Transfer function and palettes

TEST_F(RenderSchemesGLTest, TransferFunctionTableGoesToUnitFive)
{
    RenderSchemes schemes;
    TransferFunction* function = schemes.GetTransferFunction();
    // The colour runs from black to orange and the single opacity anchor holds for the whole
    // range. In row 0, the top end, an opacity of 0.25 x 255 = 63.75 is stored as 63, so the
    // fraction is dropped, and red reaches 254.
    function->SetAnchors({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f, 0.5f, 0.0f)}}, {{0.0f, 0.25f}});
    schemes.SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    // Blending is switched off first, so finding it enabled afterwards shows that
    // ApplyCurrentPalette did it.
    glDisable(GL_BLEND);
    schemes.ApplyCurrentPalette();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    ASSERT_TRUE(function->GetTexture());
    // The table is bound on unit 5, yet unit 0 must be the active one afterwards, as the check
    // above shows. Code that binds a texture without choosing a unit would otherwise replace the
    // palette.
    EXPECT_EQ(BoundOnUnit(5), static_cast<GLint>(function->GetTexture()->GetName()));
    const Raster table = function->GetTable();
    const std::vector<uint8_t> bytes = ReadTexture(function->GetTexture()->GetName(), 1, 255);
    EXPECT_EQ(0, std::memcmp(bytes.data(), table.m_data.get(), bytes.size()));
    EXPECT_EQ(bytes[0], 254);
    EXPECT_EQ(bytes[3], 63);
}

TEST_F(RenderSchemesGLTest, BuiltInPalettesAreChosenByNumberAndStepInIdOrder)
{
    RenderSchemes schemes;
    const std::map<int, std::string>& indices = RenderSchemes::GetPaletteIndices();
    schemes.SetCurrentPalette(15);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), indices.at(15));
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 15);
    // Numbers just outside 0 to 15 are ignored and the current palette stays as it was.
    for (int number : {16, -1})
    {
        schemes.SetCurrentPalette(number);
        EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 15);
    }
    schemes.SetCurrentPalette(0);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);
    EXPECT_TRUE(schemes.HasPalette(indices.at(0)));

    // Stepping follows the ids' order and wraps.
    const std::map<std::string, QV::TexturePtr>& palettes = schemes.GetProjectPalettes();
    // The map is ordered by id and not by number, so its last entry is the place where the next
    // step has to wrap round.
    schemes.SetCurrentPalette(palettes.rbegin()->first);
    schemes.NextPalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), palettes.begin()->first);
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), palettes.rbegin()->first);
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), std::prev(palettes.end(), 2)->first);

    // Applying binds the palette on unit 5; an id without a palette binds nothing.
    schemes.ApplyCurrentPalette();
    EXPECT_EQ(BoundOnUnit(5), static_cast<GLint>(schemes.GetCurrentPalette()->GetName()));
    RenderSchemes empty;
    // This id has the right length and consists of hex digits, but no palette is stored under it.
    empty.SetCurrentPalette(std::string(64, 'e'));
    // Unit 5 still holds the palette applied above. It is cleared by hand, so that a 0 afterwards
    // can only mean that nothing was bound.
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, 0);
    empty.ApplyCurrentPalette();
    EXPECT_EQ(BoundOnUnit(5), 0);
    // Without a current id, stepping does nothing until GetCurrentPalette made an entry under it.
    RenderSchemes none;
    none.NextPalette();
    EXPECT_EQ(none.GetCurrentPaletteID(), "");
    // The call matters beyond its result: it returns no texture but leaves an entry under the
    // current id, which gives the next step a place to start from.
    EXPECT_FALSE(none.GetCurrentPalette());
    none.NextPalette();
    // The new entry is itself the first in the map, so one step forward lands on the second.
    EXPECT_EQ(none.GetCurrentPaletteID(), std::next(none.GetProjectPalettes().begin())->first);
}

TEST_F(RenderSchemesGLTest, AddPaletteInstallsOneRasterAtATime)
{
    RenderSchemes schemes;
    const size_t before = schemes.GetProjectPalettes().size();
    // Three RGB pixels a row: 9 bytes, padded to 12 in the raster.
    Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1));
    // Row 0 holds 1 to 9 and row 1 holds 11 to 19, so a read-back value tells which row and byte
    // it came from.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i)
            rgb.GetScanLinePtr(y, 0)[i] = static_cast<uint8_t>(10 * y + i + 1);
    const std::string first(64, '1'), second(64, '2');
    ASSERT_TRUE(schemes.AddPalette(first, rgb));
    EXPECT_EQ(schemes.GetCurrentPaletteID(), first);
    const std::vector<uint8_t> bytes = ReadTexture(schemes.GetCurrentPalette()->GetName(), 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
    // The second row starts at byte 12 of the read-back, after three RGBA pixels. Finding 11, 12,
    // 13 there shows that the upload skipped the raster's three padding bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 16), (std::vector<uint8_t>{11, 12, 13, 255}));

    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 4, 1));
    ASSERT_TRUE(schemes.AddPalette(second, rgba));
    // A project holds one added palette at a time, so installing the second drops the first and
    // the count stays at one more than before.
    EXPECT_FALSE(schemes.HasPalette(first));
    EXPECT_TRUE(schemes.HasPalette(second));
    EXPECT_EQ(schemes.GetProjectPalettes().size(), before + 1);
    EXPECT_EQ(schemes.GetRaster().GetSize(), glm::ivec3(1, 4, 1));

    TestSupport::LogCapture log;
    // Five refusals, one reason each: an id that isn't 64 characters long, a character that is no
    // hex digit, 16 bits a channel, a width of 4097 and an empty raster. Each must be logged and
    // leave the current palette as it is.
    EXPECT_FALSE(schemes.AddPalette("short", rgba));
    EXPECT_FALSE(schemes.AddPalette(std::string(64, 'g'), rgba));
    EXPECT_FALSE(schemes.AddPalette(first, Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(1, 4, 1))));
    EXPECT_FALSE(schemes.AddPalette(first, Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4097, 1, 1))));
    EXPECT_FALSE(schemes.AddPalette(first, Raster()));
    EXPECT_EQ(log.Count("AddPalette: palette refused"), 5u);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), second);

    // An id the project already has (a built-in map) is not taken over by the added palette.
    log.Clear();
    const std::string builtIn = RenderSchemes::GetPaletteIndices().at(4);
    // Adding under a built-in id succeeds and still drops the palette added before, but the entry
    // keeps the built-in texture. It must not count as the added one, or the next AddPalette would
    // remove a built-in map from the project.
    ASSERT_TRUE(schemes.AddPalette(builtIn, rgba));
    EXPECT_FALSE(schemes.HasPalette(second));
    ASSERT_TRUE(schemes.AddPalette(first, rgba));
    EXPECT_TRUE(schemes.HasPalette(builtIn));
    // Texture pointers are compared, so an equal copy in place of the shared built-in texture
    // would fail.
    EXPECT_EQ(schemes.GetProjectPalettes().at(builtIn), RenderSchemes::GetPalettes().at(builtIn));
}

TEST_F(RenderSchemesGLTest, FolderPalettesBecomeEightBitAndAreReadDownTheMiddle)
{
    const fs::path folder = PaletteFolder();
    ASSERT_TRUE(fs::is_directory(folder)) << "start-up creates the folder";
    // RGB, 5 wide (15 bytes a row), 2 high: the middle column (x = 2) of the top row is the first colour.
    std::vector<uint8_t> rgb(30);
    // The highest value is 29 x 7 = 203, so nothing wraps and all 30 bytes differ. A mix-up of
    // rows, columns or channels therefore shows.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    WritePng(folder / "odd.png", 5, 2, PNG_COLOR_TYPE_RGB, 8, rgb);
    WritePng(folder / "odd-again.PNG", 5, 2, PNG_COLOR_TYPE_RGB, 8, rgb);
    // Grey 8-bit, 16-bit RGBA (big-endian samples) and indexed files.
    WritePng(folder / "grey.png", 1, 3, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255});
    WritePng(folder / "deep.png", 1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16,
             {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xff, 0xff, 0x00, 0x01, 0x80, 0x00, 0xff, 0x00, 0x01, 0x00});
    // The pixels are the indices 1 and 0, so the second palette entry comes first in the expanded
    // colours.
    WritePng(folder / "indexed.png", 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{10, 20, 30}, {40, 50, 60}});
    WritePng(folder / "wide.png", 4097, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(4097, 7));
    {
        std::ofstream broken((folder / "broken.png").string(), std::ios::binary);
        // The signature is a valid one and only what follows is not, so the file gets past a check
        // of its first bytes and has to be refused while it is decoded.
        broken << "\x89PNG\r\n\x1a\n garbage";
    }
    {
        std::ofstream text((folder / "notes.txt").string());
        text << "not a palette";
    }

    const size_t textures = RenderSchemes::GetPalettes().size();
    const size_t rasters = RenderSchemes::GetPaletteRasters().size();
    TestSupport::LogCapture log;
    RenderSchemes::LoadColorMaps();
    // odd.png and odd-again.PNG are one palette; wide and broken are skipped.
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), textures + 4);
    // The four are odd, grey, deep and indexed. The text file in the folder adds nothing either.
    EXPECT_EQ(RenderSchemes::GetPaletteRasters().size(), rasters + 4);
    EXPECT_TRUE(log.Contains("wide.png skipped")) << log.Text();
    EXPECT_TRUE(log.Contains("broken.png skipped"));

    // The id is taken over the tightly packed 8-bit pixels in the file's own size and channel
    // count, here 30 bytes of RGB. That is why the two files with equal pixels end up as one
    // entry.
    const std::string oddId = sha256(rgb.data(), rgb.size());
    ASSERT_TRUE(RenderSchemes::GetPalettes().count(oddId));
    const QV::TexturePtr odd = RenderSchemes::GetPalettes().at(oddId);
    const std::vector<uint8_t> uploaded = ReadTexture(odd->GetName(), 5, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(uploaded[(y * 5 + x) * 4 + c], rgb[y * 15 + x * 3 + c]) << x << "," << y;
    const Raster oddRaster = RenderSchemes::GetPaletteRasters().at(oddId);
    // The texture keeps the file's 5 x 2 pixels, while the raster is always brought to one column
    // of 255 rows.
    EXPECT_EQ(oddRaster.GetSize(), glm::ivec3(1, 255, 1));
    // Column 2 begins at byte 2 x 3 = 6 of a row, so the first raster row starts with 42 and the
    // last, from the second source row, with 147.
    EXPECT_EQ(oddRaster.GetScanLinePtr(0, 0)[0], rgb[6]);
    EXPECT_EQ(oddRaster.GetScanLinePtr(254, 0)[0], rgb[15 + 6]);

    // Grey files are expanded to three equal channels before they are hashed.
    const std::vector<uint8_t> grey = {0, 0, 0, 128, 128, 128, 255, 255, 255};
    EXPECT_TRUE(RenderSchemes::GetPalettes().count(sha256(grey.data(), grey.size())));
    // Of each 16-bit sample the high byte is kept: 0x1234 becomes 0x12 and 0x0001 becomes 0x00.
    const std::vector<uint8_t> deep = {0x12, 0x56, 0x9a, 0xff, 0x00, 0x80, 0xff, 0x01};
    EXPECT_TRUE(RenderSchemes::GetPalettes().count(sha256(deep.data(), deep.size())));
    const std::vector<uint8_t> indexed = {40, 50, 60, 10, 20, 30};
    EXPECT_TRUE(RenderSchemes::GetPalettes().count(sha256(indexed.data(), indexed.size())));

    // A project picks a folder palette's raster by id.
    RenderSchemes schemes;
    schemes.SetCurrentPalette(oddId);
    EXPECT_EQ(schemes.GetRaster().GetScanLinePtr(0, 0)[1], rgb[7]);
    // A folder palette has no number of its own and reports 0, the same as the first built-in map.
    // Only the id tells the two apart.
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);
    // The folder is emptied for the tests that follow and made again, because they write into it
    // without creating it.
    fs::remove_all(folder);
    fs::create_directories(folder);
}

TEST_F(RenderSchemesGLTest, FolderPaletteEqualToABuiltInMapAddsOnlyItsRaster)
{
    const std::string id = RenderSchemes::GetPaletteIndices().at(0);
    // Written back as RGBA, these pixels hash to the built-in map's id, which makes the file a
    // duplicate of it.
    const std::vector<uint8_t> pixels =
        ReadTexture(RenderSchemes::GetPalettes().at(id)->GetName(), 1, 255);
    const fs::path file = PaletteFolder() / "same-as-grey.png";
    WritePng(file, 1, 255, PNG_COLOR_TYPE_RGB_ALPHA, 8, pixels);
    const QV::TexturePtr texture = RenderSchemes::GetPalettes().at(id);
    ASSERT_TRUE(RenderSchemes::LoadFolderPalette(file.string()));
    // The built-in texture must stay the same object, since projects already share it. The file
    // adds only the raster under that id.
    EXPECT_EQ(RenderSchemes::GetPalettes().at(id), texture);
    EXPECT_TRUE(RenderSchemes::GetPaletteRasters().count(id));
    fs::remove(file);
}

TEST_F(RenderSchemesGLTest, LoadedSettingsRefreshThePaletteRaster)
{
    RenderSchemes schemes;
    Json::Value value(Json::objectValue);
    // A number in the settings picks a built-in map, while a string, as further down, is taken as
    // the id.
    value["Palette"] = 0;
    schemes.Deserialize(value);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), RenderSchemes::GetPaletteIndices().at(0));
    // The raster must be there straight after loading, though SetCurrentPalette was never called
    // on this project.
    const Raster raster = schemes.GetRaster();
    ASSERT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(raster.GetScanLinePtr(0, 0)[0], 255);

    value["Palette"] = "transfer";
    schemes.Deserialize(value);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "transfer");
    ASSERT_TRUE(schemes.GetTransferFunction()->GetTexture());
    // ApplyCurrentPalette isn't called here, so it was Deserialize that built the transfer
    // function's texture and bound it on unit 5.
    EXPECT_EQ(BoundOnUnit(5), static_cast<GLint>(schemes.GetTransferFunction()->GetTexture()->GetName()));
}
