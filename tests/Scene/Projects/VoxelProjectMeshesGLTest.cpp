// Surfaces from the volume of an opened voxel project: when the project may start them, the extraction
// program's uniforms read back from GL after the call (they must follow the current render), which masks are
// meshed under which names, and the two-step intensity meshing through the project's own frames. The mesh
// manager's hand-over is watched through its recording kind.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/LogCapture.h"
#include "Support/RecordingSceneObjects.h"
#include "VoxelProjectTestSupport.h"

namespace
{

// Compared character for character with the captured log, together with its level mark and line
// end, so it has to stay identical to the line the project writes.
constexpr const char* k_meshesWaitLine = "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]";

// Tests that draw frames go through Bind, which leaves the project with the core. Tests that only
// look at one call keep the project from Open in their own unique_ptr and need no frames.
class VoxelProjectMeshesGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // here before GL or the archive is touched.
        if (IsSkipped())
            return;
        // The extraction program comes from the data archive.
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        // The static runs the mount once per process and keeps its result, so a failed mount fails
        // each later test of the run as well instead of being tried again.
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        // The setting is global to the process. It is put to false on both sides of a test,
        // because one test below turns it on and may leave early through a failed assertion.
        ConfigManager::SetBoolVariable("mcSingleMask", false);
    }
    void TearDown() override
    {
        // The fixture object is destroyed only after TearDown, so the frame target is let go here
        // explicitly, before the project, the shader and texture managers and the base fixture are
        // taken down.
        m_frames.reset();
        // The core owns its bound project.
        if (m_core)
            m_core->SetProject(nullptr);
        // The pointer does not own the project, so it is cleared together with the core's hold on
        // it.
        m_bound = nullptr;
        ConfigManager::SetBoolVariable("mcSingleMask", false);
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // The project as the core's bound project (the octree driver's read-backs go to it), its first frame loaded.
    VoxelProject& Bind(const std::string& path)
    {
        // Ownership passes from the unique_ptr to the core with the next line. From then on
        // m_bound and the returned reference are valid only until the core gets another project or
        // null.
        m_bound = Open(path).release();
        m_core->SetProject(m_bound);
        m_bound->LoadFirstFrame();
        LoadFully(*m_bound);
        m_bound->GetTransformation()->SetTranslation(glm::vec3(0.0f));
        return *m_bound;
    }

    // One frame of the bound project: its update, then its drawing into a small target, the volume in view.
    void Frame()
    {
        m_frames->Frame(*m_bound);
    }

    // A one-channel project whose voxels hold only the values 0, 3 and 12.
    std::string MakeThreeValueProject(const std::string& name)
    {
        const glm::ivec3 block(8);
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path(), name, false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(1));
        project.Init(ProjectIO::UINT8, ProjectIO::Channels(1), block, 1, 0);
        Raster raster = Raster::ConstructEmpty(type, block);
        const uint8_t values[] = {0, 3, 12};
        // The values come in runs of five voxels: indices 0 to 4 hold 0, 5 to 9 hold 3, 10 to 14
        // hold 12, and 15 starts again with 0. The 512 voxels of the block therefore contain all
        // three values.
        for (size_t i = 0; i < size_t(block.x) * block.y * block.z; ++i)
            raster.m_data.get()[i] = values[(i / 5) % 3];
        // An ASSERT cannot be used in a function that returns a value, so a failure is noted here
        // and the path is still returned.
        EXPECT_TRUE(project.AddBlock(raster, 0, 0, MemoryReservation(), false));
        // The added block is waited for before the conversion is finished, and the path is read
        // before the project is closed.
        project.Wait();
        project.FinilizeConversion();
        const std::string path = project.GetPathToTsjFile().string();
        project.Close();
        return path;
    }

    // Runs frames until the mesh manager's creation has handed over what it made: the next one may start then.
    void FinishMeshing(VoxelProject& project)
    {
        // The project passed in must be the bound one: Frame draws m_bound, whatever the argument
        // is.
        MeshManager* manager = project.GetMeshManager();
        // The limit of 200 frames turns a creation that never becomes idle into the failed
        // assertion below, rather than an endless loop.
        for (int frame = 0; frame < 200 && manager->IsLoading(); ++frame)
        {
            // Each round waits for the background jobs first, then draws a frame, then lets the
            // manager take up the results, so a creation that needs several such steps gets on by
            // one per round.
            manager->WaitForLoadingJobs();
            Frame();
            manager->Update();
        }
        ASSERT_FALSE(manager->IsLoading());
    }

    // Paints two blobs, mask 3 (named "nucleus") left of mask 4, and meshes them: one closed mesh per mask,
    // neither simplified nor split (the blobs are below the components' size filter).
    void PaintTwoMasksAndMesh(VoxelProject& project, bool positiveMask = true)
    {
        // Needs the bound project with its first frame loaded, since the frames drawn in here are
        // those of m_bound. Assertions only leave this helper, so callers check HasFatalFailure
        // afterwards.
        OctreeDriver* octree = project.GetOctree();
        std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
        ASSERT_TRUE(octree && dvr);
        Frame();
        const OctreeBox box = octree->RootBox();
        const glm::vec3 extent = box.Extent();
        // The positions are fractions of the root box. Even with the brush size of 0.2 widths
        // taken as a radius the blobs stay apart: the first ends at 0.3 + 0.2 = 0.5, the second
        // begins at 0.75 - 0.2 = 0.55.
        for (const auto& [id, at] : {std::pair<uint16_t, glm::vec3>{3, glm::vec3(0.3f, 0.5f, 0.5f)},
                                     std::pair<uint16_t, glm::vec3>{4, glm::vec3(0.75f, 0.5f, 0.5f)}})
        {
            // Brush and mask id have to be in place before PaintMaskBlock, which gets neither as
            // an argument.
            dvr->SetBrush(box.min + extent * at, extent.x * 0.2f, false, 0);
            octree->SetMaskID(id);
            octree->ResetMaskRasterUpdated(false);
            // A fresh set for each blob, so the second stroke starts without anything noted during
            // the first.
            std::unordered_set<int> painted;
            octree->PaintMaskBlock(0, box, glm::mat4(1.0f), painted);
            octree->HandleUpdatedMaskBlocks(true);
        }
        octree->ToggleMaskPreviewMode(true);
        // The tags are read only after a frame drawn with counting switched on. The comparison
        // below also fixes their order, lowest id first.
        octree->SetCountVolume(true);
        Frame();
        ASSERT_EQ(octree->GetMaskedTags(), (std::vector<uint16_t>{3, 4}));
        // Mask 4 stays without a name on purpose: its mesh is then called by its number, "4.obj",
        // next to "nucleus.obj".
        project.GetROIManager()->UpdateExistingMaskName(3, "nucleus");

        // The map plays two parts: it starts with the values wanted for the meshing, and after the
        // loop below it holds the values that were set before, ready to be put back.
        std::map<std::string, bool> settings = {
            {"positiveMask", positiveMask}, {"mcConnectedComponents", false}, {"mcSimpl", false}, {"watertight", true}};
        for (auto& [key, value] : settings)
        {
            // Swaps the global setting with the map entry. The entry is taken by reference,
            // otherwise the old value would be lost and the loop after the meshing would set the
            // test's value again.
            const bool previous = ConfigManager::GetBoolVariable(key.c_str());
            ConfigManager::SetBoolVariable(key.c_str(), value);
            value = previous;
        }
        project.CreateMesh();
        // A failed assertion in FinishMeshing returns only to here, so the settings are put back
        // in that case too. They stay in force until the meshing is done because the work goes on
        // over several frames.
        FinishMeshing(project);
        for (const auto& [key, value] : settings)
            ConfigManager::SetBoolVariable(key.c_str(), value);
        ASSERT_FALSE(project.GetMeshManager()->IsLoading());
    }

    // Works only for projects whose manager is of the recording kind, as the result of the cast is
    // dereferenced directly.
    static TestSupport::RecordingMeshManager& Meshes(VoxelProject& project)
    {
        return *TestSupport::Recorded(project.GetMeshManager());
    }
    // Null stands for two cases, a renderer that is gone and a renderer without the program. The
    // shared pointer is dropped on return, so the result keeps nothing alive and is to be used
    // only while the project is open.
    static QV::Shader* ExtractionProgram(VoxelProject& project)
    {
        const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
        return dvr ? dvr->GetMarchingCubesShader() : nullptr;
    }

    // Set by Bind and cleared wherever the core lets go of the project. Frame dereferences it, so
    // no frame may be drawn before Bind or after closing.
    VoxelProject* m_bound = nullptr;
    // Constructed with the fixture object, which is before SetUp runs.
    std::unique_ptr<VoxelProjectTest::ProjectFrameTarget> m_frames =
        std::make_unique<VoxelProjectTest::ProjectFrameTarget>();
};

// The raw value that makes the parameter hand `want` to the shader.
float MeshesRawLevel(float want, float min, float max, bool logScale, bool unit)
{
    // Undoes what GetValue does with the raw value. Without a log scale the two are the same.
    if (!logScale)
        return want;
    // The parameter hands out exp(raw) here, so the wanted level must be above zero.
    if (!unit)
        return std::log(want);
    // The parameter maps exp(raw) linearly so that min gives 0 and max gives 1. With min = 0 and
    // max = ln 3, a wanted 0.5 gives ln(1 + 0.5 * 2) = ln 2, halfway between 1 and 3 after exp.
    return std::log(std::exp(min) + want * (std::exp(max) - std::exp(min)));
}

// Sets a parameter by the level the shader shall see, for single floats and for glm vectors
// component by component. The value must be a float and not a double: a double would take the
// vector branch and not compile.
template <class Parameter, class Value> void MeshesSetLevel(Parameter* p, const Value& want)
{
    // A lookup with a name the render does not have ends here.
    ASSERT_NE(p, nullptr);
    if constexpr (std::is_same_v<Value, float>)
    {
        p->value = MeshesRawLevel(want, p->min, p->max, p->logScale, p->unit);
        // Reading the level back through GetValue checks the inverse above, so a wrong scale shows
        // up here and not later as a wrong uniform.
        ASSERT_NEAR(p->GetValue(), want, 1e-5f) << p->name;
    }
    else
        for (int c = 0; c < want.length(); ++c)
        {
            // Each component has its own limits, while the log and unit flags hold for the whole
            // vector.
            p->value[c] = MeshesRawLevel(want[c], p->min[c], p->max[c], p->logScale, p->unit);
            ASSERT_NEAR(p->GetValue()[c], want[c], 1e-5f) << p->name << " " << c;
        }
}

// Reads from the program object itself, so the program need not be in use. A missing uniform is
// noted as a failure and gives -99, a value that none of the tests expects.
int MeshesUniformInt(const QV::Shader& shader, const char* name)
{
    const GLint location = glGetUniformLocation(shader.GetProgram(), name);
    EXPECT_GE(location, 0) << name << " is a uniform of the extraction program";
    GLint value = -99;
    if (location >= 0)
        glGetUniformiv(shader.GetProgram(), location, &value);
    return value;
}

// GL writes as many floats as the uniform has components. The array of two therefore fits a float
// or a vec2, but must not be used for anything larger.
glm::vec2 MeshesUniformVec2(const QV::Shader& shader, const char* name)
{
    const GLint location = glGetUniformLocation(shader.GetProgram(), name);
    EXPECT_GE(location, 0) << name << " is a uniform of the extraction program";
    float value[2] = {-99.0f, -99.0f};
    if (location >= 0)
        glGetUniformfv(shader.GetProgram(), location, value);
    return {value[0], value[1]};
}

// For a float uniform GL fills only the first element, and the other keeps its -99 and is dropped.
float MeshesUniformFloat(const QV::Shader& shader, const char* name)
{
    return MeshesUniformVec2(shader, name).x;
}

} // namespace

// Each case has one reason to refuse, not being current or being busy, and is tried through both
// ways of starting.
TEST_F(VoxelProjectMeshesGLTest, OnlyACurrentProjectWithAnIdleMeshManagerStartsMeshing)
{
    const struct
    {
        bool current;
        bool busy;
        bool byIntensity;
    } cases[] = {{false, false, false}, {false, false, true}, {true, true, false}, {true, true, true}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "current " << c.current << ", busy " << c.busy << ", by intensity "
                                        << c.byIntensity);
        // The running number gives each case a project file of its own.
        std::unique_ptr<VoxelProject> project = Open(MakeProject("idle" + std::to_string(n++), 1));
        // Without this check a refusal could come from the missing program instead of the reason
        // under test.
        ASSERT_NE(ExtractionProgram(*project), nullptr) << "compute programs run here";
        project->SetIsCurrent(c.current);
        MeshManager* meshes = project->GetMeshManager();
        // One pending mesh makes the manager count as busy without any job running. It is taken
        // back at the end of the case, before the project is destroyed.
        if (c.busy)
            meshes->AddPendingMeshes(1);
        // A meshing that starts replaces these settings by the region of interest. Finding them
        // unchanged shows that the call stopped before that step.
        const std::pair<glm::vec3, glm::vec3> untouched(glm::vec3(0.25f), glm::vec3(0.5f));
        meshes->SetMarchingCubesSettings(untouched);

        // Capturing starts only now, so lines written while opening the project are not counted.
        TestSupport::LogCapture log;
        if (c.byIntensity)
            project->CreateMeshByIntensity();
        else
            project->CreateMesh();
        if (c.busy)
            EXPECT_EQ(log.Text(), "I: " + std::string(k_meshesWaitLine) + "\n") << "the wait line alone, informing";
        else
            EXPECT_TRUE(log.Text().empty()) << log.Text();
        EXPECT_TRUE(Meshes(*project).GetMeshesFromMask().empty());
        EXPECT_FALSE(project->GetOctree()->GetCreateHistogram()) << "no intensity list asked for";
        EXPECT_EQ(meshes->GetMarchingCubesSettings(), untouched);
        if (c.busy)
            meshes->AddPendingMeshes(-1);
    }
}

TEST_F(VoxelProjectMeshesGLTest, TheExtractionSeesTheVolumeAsTheCurrentRenderShowsIt)
{
    // The same levels in every case; each case picks what its channel count and channel make of them.
    const struct
    {
        int channels;
        int channel;
        bool colourMap;
        // Factors multiply the single level with the channel's component. For channel 1 the
        // contrast is 2 * 3 = 6 and the brightness 0.5 * 2 = 1; for channel 3 they are 2 * 0.25 =
        // 0.5 and 0.5 * 0.125 = 0.0625.
        float contrast, intensity;
        // Limits are the overlap of the single range with the channel's own. Channel 1 has
        // max(0.2, 0.3) = 0.3 and min(0.8, 0.7) = 0.7. Channel 2 has max(0.2, 0.9) = 0.9 above
        // min(0.8, 1.0) = 0.8, so both ends are 0.8.
        glm::vec2 threshold, window;
    } cases[] = {
        // One channel: the single levels alone, whatever the channel.
        {1, 0, true, 2.0f, 0.5f, {0.2f, 0.8f}, {0.1f, 0.9f}},
        {1, 2, true, 2.0f, 0.5f, {0.2f, 0.8f}, {0.1f, 0.9f}},
        // Channel 1 of two: factors and limits of component 1.
        {2, 1, true, 6.0f, 1.0f, {0.3f, 0.7f}, {0.4f, 0.6f}},
        // Channel 3 takes its brightness from "Brightness  Ch. 4".
        {4, 3, true, 0.5f, 0.0625f, {0.25f, 0.6f}, {0.2f, 0.5f}},
        // Channel 2's low limits lie above the high ends: both ends become the high end.
        {3, 2, true, 1.0f, 2.0f, {0.8f, 0.8f}, {0.9f, 0.9f}},
        // Without the colour map only the first three uniforms are set.
        {2, 0, false, 0.0f, 0.0f, {}, {}},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, channel " << c.channel << ", colour map "
                                        << c.colourMap);
        std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("levels" + std::to_string(n++), c.channels));
        QV::Shader* shader = ExtractionProgram(*project);
        ASSERT_NE(shader, nullptr);
        RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        // These are the levels as the shader gets them; the raw values differ where a parameter
        // has a log scale.
        MeshesSetLevel(render->FindFloatParameter("Contrast"), 2.0f);
        MeshesSetLevel(render->FindVect4Parameter("Contrast"), glm::vec4(1.5f, 3.0f, 0.5f, 0.25f));
        MeshesSetLevel(render->FindFloatParameter("Brightness"), 0.5f);
        MeshesSetLevel(render->FindVect3Parameter("Brightness"), glm::vec3(0.25f, 2.0f, 4.0f));
        // The brightness vector has three components only, so the fourth channel's factor sits in
        // a parameter of its own.
        MeshesSetLevel(render->FindFloatParameter("Brightness  Ch. 4"), 0.125f);
        MeshesSetLevel(render->FindVect2Parameter("Threshold"), glm::vec2(0.2f, 0.8f));
        MeshesSetLevel(render->FindVect4Parameter("RGBA Threshold Low"), glm::vec4(0.1f, 0.3f, 0.9f, 0.25f));
        MeshesSetLevel(render->FindVect4Parameter("RGBA Threshold High"), glm::vec4(1.0f, 0.7f, 1.0f, 0.6f));
        MeshesSetLevel(render->FindVect2Parameter("Window"), glm::vec2(0.1f, 0.9f));
        MeshesSetLevel(render->FindVect4Parameter("RGBA Window Low"), glm::vec4(0.0f, 0.4f, 0.95f, 0.2f));
        MeshesSetLevel(render->FindVect4Parameter("RGBA Window High"), glm::vec4(1.0f, 0.6f, 1.0f, 0.5f));
        render->EnableOption("COLORMAP", c.colourMap);
        ASSERT_EQ(render->IsOptionEnabled("COLORMAP"), c.colourMap);
        // The channel to mesh is taken from the mesh manager's state value. The second case sets 2
        // on a one-channel project, where it must make no difference.
        project->GetMeshManager()->SetStateValue(c.channel);

        // Marks in the uniforms the call must leave alone without the colour map.
        shader->Use();
        // glUniform calls act on the program in use, hence the Use before them. No expected level
        // is negative, so a remaining -7 can only be the mark.
        glUniform1f(glGetUniformLocation(shader->GetProgram(), "u_contrast"), -7.0f);
        glUniform1f(glGetUniformLocation(shader->GetProgram(), "u_intensity"), -7.0f);
        glUniform2f(glGetUniformLocation(shader->GetProgram(), "u_threshold"), -7.0f, -7.0f);
        glUniform2f(glGetUniformLocation(shader->GetProgram(), "u_window"), -7.0f, -7.0f);
        // The 5 makes the later check for 0 meaningful: a uniform that was never written could be
        // 0 already.
        glUniform1i(glGetUniformLocation(shader->GetProgram(), "u_cullPaint"), 5);
        // The shader class's record of the current program and GL's own binding are cleared
        // together, so neither is left naming a program that the other does not.
        QV::Shader::ResetCurrentProgram();
        glUseProgram(0);

        project->CreateMesh();
        // One hand-over shows that the call went through and was not refused, so the uniforms read
        // below come from it.
        ASSERT_EQ(Meshes(*project).GetMeshesFromMask().size(), 1u);
        // The limits are worked out from the same render after the call. The flag tells whether
        // the project has more than one channel, and the result is held within 0 and 1.
        const glm::vec2 native =
            glm::clamp(render->GetNativeThreshold(c.channel, c.channels > 1), glm::vec2(0.0f), glm::vec2(1.0f));
        EXPECT_EQ(MeshesUniformInt(*shader, "u_useColorMap"), c.colourMap ? 1 : 0);
        EXPECT_EQ(MeshesUniformVec2(*shader, "u_nativeThreshold"), native);
        EXPECT_EQ(MeshesUniformInt(*shader, "u_cullPaint"), 0);
        if (!c.colourMap)
        {
            // Exact comparison is right here, since -7 has an exact float value and nothing was
            // computed with it.
            EXPECT_EQ(MeshesUniformFloat(*shader, "u_contrast"), -7.0f);
            EXPECT_EQ(MeshesUniformFloat(*shader, "u_intensity"), -7.0f);
            EXPECT_EQ(MeshesUniformVec2(*shader, "u_threshold"), glm::vec2(-7.0f));
            EXPECT_EQ(MeshesUniformVec2(*shader, "u_window"), glm::vec2(-7.0f));
            continue;
        }
        // The levels have been through log and exp, so they are compared with a tolerance.
        EXPECT_NEAR(MeshesUniformFloat(*shader, "u_contrast"), c.contrast, 1e-5f);
        EXPECT_NEAR(MeshesUniformFloat(*shader, "u_intensity"), c.intensity, 1e-5f);
        const glm::vec2 threshold = MeshesUniformVec2(*shader, "u_threshold");
        const glm::vec2 window = MeshesUniformVec2(*shader, "u_window");
        EXPECT_NEAR(threshold.x, c.threshold.x, 1e-5f);
        EXPECT_NEAR(threshold.y, c.threshold.y, 1e-5f);
        EXPECT_NEAR(window.x, c.window.x, 1e-5f);
        EXPECT_NEAR(window.y, c.window.y, 1e-5f);
        // Only the crossed channel-2 case gets here with equal ends. The tolerance above would
        // accept two slightly different numbers, so the ends are also compared with each other.
        if (c.threshold.x == c.threshold.y)
        {
            EXPECT_EQ(threshold.x, threshold.y) << "crossed ends meet exactly";
            EXPECT_EQ(window.x, window.y);
        }
    }
}

TEST_F(VoxelProjectMeshesGLTest, PaintedMasksAreHandedOverUnderTheirNamesOrOnlyTheCurrentOne)
{
    VoxelProject& project = Bind(MakeChannelsProject("painted", 1));
    OctreeDriver* octree = project.GetOctree();
    std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    ASSERT_TRUE(octree && dvr);
    Frame();
    ASSERT_FALSE(octree->GetDrawList().empty()) << "the volume is in view";

    // Nothing painted yet: an empty map goes to the mesh manager.
    project.CreateMesh();
    // The next CreateMesh would be refused while this creation is still going on.
    FinishMeshing(project);
    ASSERT_EQ(Meshes(project).GetMeshesFromMask().size(), 1u);
    EXPECT_TRUE(Meshes(project).GetMeshesFromMask()[0].idToName.empty());

    // Two spheres, ids 3 and 4, painted into the root block; 3 has a name.
    const OctreeBox box = octree->RootBox();
    const glm::vec3 extent = box.Extent();
    for (const auto& [id, at] : {std::pair<uint16_t, glm::vec3>{3, glm::vec3(0.27f, 0.46f, 0.52f)},
                                 std::pair<uint16_t, glm::vec3>{4, glm::vec3(0.71f, 0.55f, 0.44f)}})
    {
        // The same steps as in PaintTwoMasksAndMesh, with the centres off the middle of the box in
        // y and z as well.
        dvr->SetBrush(box.min + extent * at, extent.x * 0.2f, false, 0);
        octree->SetMaskID(id);
        octree->ResetMaskRasterUpdated(false);
        std::unordered_set<int> painted;
        octree->PaintMaskBlock(0, box, glm::mat4(1.0f), painted);
        octree->HandleUpdatedMaskBlocks(true);
    }
    octree->ToggleMaskPreviewMode(true);
    octree->SetCountVolume(true);
    Frame();
    ASSERT_EQ(octree->GetMaskedTags(), (std::vector<uint16_t>{3, 4}));
    ROIManager* roi = project.GetROIManager();
    roi->UpdateExistingMaskName(3, "nucleus");
    // Makes 4 the current mask, the one that the single-mask case must pick.
    project.SetMaskID(4, false);

    const struct
    {
        bool single;
        // The full map that must be handed over. An unnamed mask appears under its number as text.
        std::map<unsigned int, std::string> names;
    } cases[] = {{false, {{3, "nucleus"}, {4, "4"}}}, {true, {{4, "4"}}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "single mask " << c.single);
        ConfigManager::SetBoolVariable("mcSingleMask", c.single);
        // Set again before each call, so the comparison with the region of interest at the end
        // cannot pass on what the previous case left.
        project.GetMeshManager()->SetMarchingCubesSettings({glm::vec3(0.25f), glm::vec3(0.5f)});
        // The recorder keeps the hand-overs of the whole test, including the empty one above, so
        // the count is compared with the one before the call.
        const size_t before = Meshes(project).GetMeshesFromMask().size();
        project.CreateMesh();
        FinishMeshing(project);
        ASSERT_EQ(Meshes(project).GetMeshesFromMask().size(), before + 1);
        const auto& handed = Meshes(project).GetMeshesFromMask().back();
        EXPECT_EQ(handed.idToName, c.names);
        EXPECT_EQ(handed.set, project.GetMeshSetPtr().get());
        // The equality before this would also hold for two null pointers.
        EXPECT_NE(handed.set, nullptr);
        EXPECT_EQ(handed.project, &project);
        EXPECT_EQ(handed.shader, ExtractionProgram(project));
        EXPECT_EQ(handed.frame, project.GetCurrentFrameId());
        EXPECT_EQ(project.GetMeshManager()->GetMarchingCubesSettings(), roi->GetNormalizedRoiForMarchingCubes());
    }
}

TEST_F(VoxelProjectMeshesGLTest, IntensityMeshingAsksOnceAndMeshesTheListWhenTheDriverHasIt)
{
    VoxelProject& project = Bind(MakeThreeValueProject("intensities"));
    OctreeDriver* octree = project.GetOctree();
    QV::Shader* shader = ExtractionProgram(project);
    ASSERT_NE(shader, nullptr);
    MeshManager* meshes = project.GetMeshManager();
    // These starting values are the opposite of what the meshing leaves behind: needs-update true,
    // other settings, colour map on. Each must be unchanged after the request and different after
    // the meshing.
    meshes->SetNeedsUpdate(true);
    meshes->SetMarchingCubesSettings({glm::vec3(0.25f), glm::vec3(0.5f)});
    shader->Use();
    glUniform1i(glGetUniformLocation(shader->GetProgram(), "u_useColorMap"), 1);
    QV::Shader::ResetCurrentProgram();
    Frame();

    // Two calls before the list is ready: one request of the list, nothing meshed yet.
    project.CreateMeshByIntensity();
    // The second call meets a request that is still open and must not mesh or withdraw it.
    project.CreateMeshByIntensity();
    EXPECT_TRUE(octree->GetCreateHistogram());
    EXPECT_EQ(octree->GetHistogramMode(), 3);
    EXPECT_TRUE(Meshes(project).GetMeshesFromMask().empty());
    // Asking for the list alone does not count as an update of the meshes.
    EXPECT_TRUE(meshes->GetNeedsUpdate());

    // The driver's pass finds the values present and calls the project back, which meshes them.
    for (int frame = 0; frame < 6 && Meshes(project).GetMeshesFromMask().empty(); ++frame)
        Frame();
    // The loop ends at the first hand-over or after six frames, so a list that never comes fails
    // here.
    ASSERT_EQ(Meshes(project).GetMeshesFromMask().size(), 1u);
    const auto& handed = Meshes(project).GetMeshesFromMask()[0];
    // The value 0 fills about a third of the volume and still gets no mesh. The others are named
    // by their value.
    EXPECT_EQ(handed.idToName, (std::map<unsigned int, std::string>{{3, "3"}, {12, "12"}}));
    EXPECT_EQ(handed.set, project.GetMeshSetPtr().get());
    EXPECT_EQ(handed.project, &project);
    EXPECT_EQ(handed.shader, shader);
    EXPECT_EQ(handed.frame, project.GetCurrentFrameId());
    EXPECT_FALSE(octree->GetIsIntensityListReady()) << "the list is taken";
    EXPECT_FALSE(meshes->GetNeedsUpdate());
    EXPECT_EQ(meshes->GetMarchingCubesSettings(), project.GetROIManager()->GetNormalizedRoiForMarchingCubes());
    // Intensity meshing goes by the raw values: the colour map is switched off and the native
    // threshold opened to the whole range from 0 to 1.
    EXPECT_EQ(MeshesUniformInt(*shader, "u_useColorMap"), 0);
    EXPECT_EQ(MeshesUniformVec2(*shader, "u_nativeThreshold"), glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(MeshesUniformInt(*shader, "u_cullPaint"), 0);

    // The exchange is over: later frames neither ask again nor mesh again.
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_FALSE(octree->GetCreateHistogram());
    EXPECT_EQ(Meshes(project).GetMeshesFromMask().size(), 1u);
}

// Run by its own CTest entry with MESA_GL_VERSION_OVERRIDE=3.3: no compute programs, so no extraction program.
TEST_F(VoxelProjectMeshesGLTest, WithoutComputeProgramsMeshingSaysSoOnceAndHandsNothingOver)
{
    const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
    // The null check has to come first, as a std::string must not be built from a null pointer.
    if (!override || std::string(override) != "3.3")
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.3";
    std::unique_ptr<VoxelProject> project = Open(MakeProject("nocompute", 1));
    EXPECT_EQ(ExtractionProgram(*project), nullptr);
    // Opened after the project, so the count covers the three calls alone.
    TestSupport::LogCapture log;
    project->CreateMesh();
    project->CreateMeshByIntensity();
    project->CreateMesh();
    // One line for three calls through both entry points: the notice is shared between them and
    // not given once for each.
    EXPECT_EQ(log.Count("Surfaces cannot be made from the volume here"), 1u) << log.Text();
    EXPECT_TRUE(Meshes(*project).GetMeshesFromMask().empty());
    EXPECT_FALSE(project->GetOctree()->GetCreateHistogram());
}

// Two painted masks of the project become two closed meshes in its mesh set, named after the masks and
// coloured by them, and the manager is idle again afterwards.
TEST_F(VoxelProjectMeshesGLTest, PaintedMasksBecomeClosedMeshesOfTheProjectsSet)
{
    VoxelProject& project = Bind(MakeChannelsProject("tomesh", 1));
    PaintTwoMasksAndMesh(project);
    // A failed assertion inside the helper returns only from the helper, so the test has to stop
    // itself.
    ASSERT_FALSE(HasFatalFailure());

    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    std::map<std::string, std::shared_ptr<SurfaceMesh>> byName;
    // Two meshes of the same name would fall together in the map, which the size check then shows.
    for (const auto& mesh : set->GetMeshList())
        byName[mesh->GetName()] = mesh;
    ASSERT_EQ(byName.size(), 2u);
    ASSERT_TRUE(byName.count("nucleus.obj") && byName.count("4.obj"));
    // A box is a pair of lowest and highest corner, so this compares the right end of one mesh
    // with the left end of the other.
    const float left = byName["nucleus.obj"]->GetBoundingBox().second.x;
    const float right = byName["4.obj"]->GetBoundingBox().first.x;
    EXPECT_LT(left, right) << "each mesh where its mask was painted";
    for (const auto& [name, mesh] : byName)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(mesh->IsUploaded());
        const std::vector<uint16_t>& indices = mesh->GetIndices16();
        ASSERT_GT(indices.size(), 0u);
        // Counts how many triangles use each edge. In a closed surface each edge belongs to
        // exactly two; a count of one is the rim of a hole.
        std::map<std::pair<uint16_t, uint16_t>, int> edges;
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
            for (int c = 0; c < 3; ++c)
            {
                // The smaller index goes first, so both directions of an edge share one key. A
                // triangle (5, 9, 2) gives (5, 9), (2, 9) and (2, 5).
                const uint16_t a = indices[t + size_t(c)], b = indices[t + size_t((c + 1) % 3)];
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        EXPECT_TRUE(std::all_of(edges.begin(), edges.end(), [](const auto& e) { return e.second == 2; }))
            << "closed";
    }

    // The set as the room draws it, looking at the volume from the front: each mask's surface in its colour.
    // Where the room places them.
    set->Update(nullptr, glm::vec3(0.0f, 0.0f, 3.0f), 0.0f);
    // Starting with the corners swapped lets the first box replace both of them.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const auto& [name, mesh] : byName)
    {
        lo = glm::min(lo, mesh->GetWorldBoundingBox().first);
        hi = glm::max(hi, mesh->GetWorldBoundingBox().second);
    }
    const glm::vec3 centre = (lo + hi) * 0.5f;
    // The diagonal of the common box sets the scale of the camera, so the picture does not depend
    // on how large the room shows the volume.
    const float size = glm::length(hi - lo);
    QV::Camera camera;
    camera.SetClipPlanes(0.01f * size, 10.0f * size);
    camera.SetPerspective(40.0f, 1.0f);
    // At 1.6 diagonals with a 40 degree view, half the visible height at the centre is about 1.6 *
    // tan(20) = 0.58 diagonals, more than the 0.5 that the box can reach. Its depth lies well
    // between the clip planes.
    camera.SetPosition(centre + glm::vec3(0.0f, 0.0f, 1.6f * size));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    constexpr int side = 96;
    QV::FBO target;
    target.Init(side, side, true, false, true, false);
    // Updated again because the first call was given a stand-by eye position, and the real one is
    // known only after the boxes were read.
    set->Update(nullptr, camera.GetPosition(), 0.0f);
    target.Bind();
    glViewport(0, 0, side, side);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    set->Draw(&camera);
    // Read while the target is still bound; the default framebuffer is bound again before the
    // target is released.
    const TestSupport::Picture picture = TestSupport::ReadPixels(side, side);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.Release();
    // The picture is written for looking at. The test itself compares only the counts below.
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "masks-to-meshes.png", picture);
    int lit = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            lit += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2] > 30;
    // With 96 * 96 pixels this asks for more than 184 lit ones, which is enough to tell drawn
    // meshes from an empty picture without fixing their exact outline.
    EXPECT_GT(lit, side * side / 50) << "the meshes are drawn";
    EXPECT_LT(picture.At(1, 1)[0] + picture.At(1, 1)[1] + picture.At(1, 1)[2], 10) << "the background is not";
}

// Meshes made from masks are written into the project when saved: closed and opened again, the project loads
// them under their names with the same counts, boxes and colours, as ordinary stored meshes.
TEST_F(VoxelProjectMeshesGLTest, SavedMeshesFromMasksSurviveClosingAndReopeningTheProject)
{
    const std::string path = MakeChannelsProject("tosave", 1);
    // Plain copies of what is compared later, because the project and its meshes are closed in
    // between.
    struct Made
    {
        int32_t vertices;
        int32_t indices;
        std::pair<glm::vec3, glm::vec3> box;
        glm::vec3 colour;
    };
    std::map<std::string, Made> made;
    {
        VoxelProject& project = Bind(path);
        PaintTwoMasksAndMesh(project);
        ASSERT_FALSE(HasFatalFailure());
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        for (const auto& mesh : set->GetMeshList())
            made[mesh->GetName()] = {mesh->GetVertexCount(), mesh->GetIndexCount(), mesh->GetBoundingBox(),
                                     mesh->GetColor()};
        ASSERT_EQ(made.size(), 2u);
        // Fresh meshes count as temporary until they are saved, so the count falls from 2 to 0
        // across SaveMeshes.
        ASSERT_EQ(set->GetTemporaryCount(), 2u);
        TestSupport::LogCapture log(true);
        project.GetMeshManager()->SaveMeshes(set.get());
        // Saving also runs in the manager's jobs, so the same loop waits for it. The log and the
        // count are read only after that.
        FinishMeshing(project);
        EXPECT_NE(log.Text().find("New meshes have been saved."), std::string::npos) << log.Text();
        EXPECT_EQ(set->GetTemporaryCount(), 0u);
        // The project must be closed before Bind opens the same path again, so that what is found
        // then comes from the files.
        m_core->SetProject(nullptr);
        m_bound = nullptr;
    }

    VoxelProject& reopened = Bind(path);
    MeshManager* manager = reopened.GetMeshManager();
    // Stored meshes have a loading state of their own, which FinishMeshing does not look at, hence
    // a separate loop with the same steps and limit.
    for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
    {
        manager->WaitForLoadingJobs();
        Frame();
        manager->Update();
    }
    ASSERT_FALSE(manager->IsLoadingStoredMeshes());
    const std::shared_ptr<MeshSet> set = reopened.GetMeshSetPtr();
    EXPECT_TRUE(set->GetFailedMeshNames().empty());
    EXPECT_EQ(set->GetTemporaryCount(), 0u);
    std::map<std::string, std::shared_ptr<SurfaceMesh>> loaded;
    for (const auto& mesh : set->GetMeshList())
        loaded[mesh->GetName()] = mesh;
    ASSERT_EQ(loaded.size(), made.size());
    for (const auto& [name, before] : made)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(loaded.count(name));
        const SurfaceMesh& mesh = *loaded.at(name);
        EXPECT_FALSE(mesh.IsTemporary());
        EXPECT_TRUE(mesh.IsUploaded());
        EXPECT_EQ(mesh.GetVertexCount(), before.vertices);
        EXPECT_EQ(mesh.GetIndexCount(), before.indices);
        // Compared exactly: storing and loading must not round the corners or, below, the colour.
        EXPECT_EQ(mesh.GetBoundingBox(), before.box);
        EXPECT_EQ(mesh.GetColor(), before.colour);
    }

    // Exported, another tool's reader finds the same vertices and triangles.
    std::vector<std::string> names, outputs;
    for (const auto& [name, before] : made)
    {
        names.push_back(name);
        // The number is taken before the entry is added, so the first file is exported_0.obj.
        // Names and outputs grow together and belong together by index.
        outputs.push_back((m_folder.Path() / ("exported_" + std::to_string(outputs.size()) + ".obj")).string());
    }
    ASSERT_TRUE(manager->ExportMeshesToOBJ(names, outputs));
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const std::string script = (m_folder.Path() / "obj_counts.py").string();
        const std::string counts = (m_folder.Path() / "obj_counts.txt").string();
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is run.
        std::ofstream(script) << "import sys, meshio\n"
                                 "m = meshio.read(sys.argv[1], file_format='obj')\n"
                                 "faces = sum(len(c.data) for c in m.cells if c.type == 'triangle')\n"
                                 "open(sys.argv[2], 'w').write('%d %d' % (len(m.points), faces))\n";
        // Needs python3 with meshio at this path. If either is missing the exit code is not 0 and
        // the test fails here.
        ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + outputs[i] + " " + counts).c_str()), 0);
        // If the counts file cannot be opened, both numbers stay at -1 and match no mesh.
        int vertices = -1, triangles = -1;
        std::ifstream(counts) >> vertices >> triangles;
        EXPECT_EQ(vertices, made.at(names[i]).vertices);
        // Three indices make one triangle.
        EXPECT_EQ(triangles, made.at(names[i]).indices / 3);
    }
}

// In the segmentation mode the volume's values decide what is inside, and the painted masks only split it: with
// positive masks off, the painted regions still become one mesh per mask, each where its mask was painted;
// without the mode the same volume is one surface around everything shown.
TEST_F(VoxelProjectMeshesGLTest, TheSegmentationModeSplitsTheShownVolumeByMask)
{
    // Filled by the first pass, without the mode, and used by the second. The order false, true is
    // therefore needed: the other way round the widths would be compared with 0.
    float wholeWidth = 0.0f;
    for (const bool segment : {false, true})
    {
        SCOPED_TRACE(segment ? "segmentation mode" : "volume alone");
        VoxelProject& project = Bind(MakeChannelsProject(segment ? "segment" : "whole", 1));
        project.GetMeshManager()->SetSegmentByIntensity(segment);
        PaintTwoMasksAndMesh(project, false);
        // Switched off before the check for failures, so it is also done when the helper has
        // failed.
        project.GetMeshManager()->SetSegmentByIntensity(false);
        ASSERT_FALSE(HasFatalFailure());
        std::map<std::string, std::pair<glm::vec3, glm::vec3>> boxes;
        for (const auto& mesh : project.GetMeshSetPtr()->GetMeshList())
            boxes[mesh->GetName()] = mesh->GetBoundingBox();
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const auto& [name, box] : boxes)
        {
            lo = glm::min(lo, box.first);
            hi = glm::max(hi, box.second);
        }
        const float width = hi.x - lo.x;
        if (segment)
        {
            ASSERT_EQ(boxes.size(), 2u);
            ASSERT_TRUE(boxes.count("nucleus.obj") && boxes.count("4.obj"));
            EXPECT_LT(boxes["nucleus.obj"].second.x, boxes["4.obj"].first.x) << "each where its mask was painted";
            // Half of the whole surface's width is the bound: a mesh that spread over the shown
            // volume instead of its own mask would exceed it.
            for (const auto& [name, box] : boxes)
                EXPECT_LT(box.second.x - box.first.x, 0.5f * wholeWidth) << name << " stays within its brush";
        }
        else
        {
            ASSERT_EQ(boxes.size(), 1u);
            // The single surface must not carry a mask's name, although both masks were painted in
            // this pass too.
            EXPECT_EQ(boxes.count("nucleus.obj") + boxes.count("4.obj"), 0u);
            wholeWidth = width;
        }
        // Closes this pass's project before the next one is bound. The width kept for the second
        // pass is a plain number and outlives it.
        m_core->SetProject(nullptr);
        m_bound = nullptr;
    }
}
