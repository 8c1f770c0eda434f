// The region-of-interest tool over a stack converted in the test and opened as the application opens it: a hand
// fits a cell, drags its corners to a box, locks it and paints; the painted voxels of the mask octree equal
// spheres cut by the box computed voxel by voxel, also after the project was closed and opened again. Both hands
// painting in one frame both count; in a connected room the dab goes out through the room's client and a second
// copy of the stack paints the same voxels from its bytes; a probe between two masks of equal share picks the
// lower id; leaving the resize state is refused while mask blocks are being saved. The tool's page fixes the
// painting resolution, deletes, renames and recolours masks for good, shares its mask changes with the room and
// cuts the volume into stored proofreading regions; its tabs are drawn (<build>/menu-pictures/roi-<tab>.png).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Toolchain/Components/ToolColorPicker.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "ProjectFileIO/MaskFile.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUISlider.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Framework/VRWorldTransform.h"
#include "Support/ConvertedStack.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingTransport.h"
#include "Support/ShippedRendering.h"
#include "Support/RecordingSetterPrompt.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

struct Sphere
{
    glm::vec3 centre;
    float radius;
    uint16_t id;
};

class RoiToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("RoiToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        // Every voxel of the brush is painted, shown or not.
        ConfigManager::SetBoolVariable("maskBlank", true);
        for (const char* option : {"eraseCurrentMask", "cutplaneMaskInteraction", "overwriteExistingMaskOnly"})
            ConfigManager::SetBoolVariable(option, false);
        ConfigManager::SetIntVariable("ROIBrushType", 0);
        // The page files, before the tools are built: the page loads its item template when it is made.
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        StartKit();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            m_target.reset();
            if (m_vao != 0)
                glDeleteVertexArrays(1, &m_vao);
            m_vao = 0;
            ConfigManager::SetBoolVariable("maskBlank", false);
        }
        TestSupport::GLTest::TearDown();
    }

    // Opens the stack's project with the region tool in both hands, loaded, at the room's origin, at a scale
    // where one brush step is `stepInVoxels` root voxels.
    VoxelProject& Open(const TestSupport::ConvertedStack& stack, float stepInVoxels)
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        MenuToolDisplay display;
        EXPECT_TRUE(m_kit->Chain().SetHandTool(true, "RoiTool", display));
        EXPECT_TRUE(m_kit->Chain().SetHandTool(false, "RoiTool", display));
        const OctreeBox volume = project.GetOctree()->VolumeBox();
        m_volumeMin = volume.min;
        m_volumeMax = volume.max;
        m_rootVoxel = volume.Extent().x / float(project.GetProjectFile().GetBlockSize().x);
        m_boxMin = glm::mix(volume.min, volume.max, glm::vec3(0.125f));
        m_boxMax = glm::mix(volume.min, volume.max, glm::vec3(0.875f, 0.8125f, 0.875f));
        ITransformation* placement = project.GetTransformation();
        placement->SetTranslation(glm::vec3(0.0f));
        placement->SetScale(RoiToolLogic::k_brushUnit / (stepInVoxels * m_rootVoxel));
        PointAt(false, glm::vec3(0.0f, 1000.0f, 0.0f));
        return project;
    }

    RoiToolLogic& Logic(bool right) { return *m_kit->GetActiveTool(right)->GetComponent<RoiToolLogic>(); }
    VoxelProject& Project() { return *m_kit->OpenedProject(); }
    ROIManager& Roi() { return *Project().GetROIManager(); }

    void PointAt(bool right, const glm::vec3& projectPoint)
    {
        const glm::vec3 room = Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
        const glm::vec3 local = world ? world->InverseTransformPoint(room) : room;
        m_kit->Controller(right).SetPose(local + glm::vec3(0.0f, 0.0f, 0.07f));
    }

    // The project's update and its drawing, seen from the front, as the application's frame follows the tools;
    // with a name the picture is also written to <build>/tool-frames/<name>.png.
    TestSupport::Picture DrawProject(const std::string& name = "")
    {
        VoxelProject& project = Project();
        project.Update(0.016f);
        constexpr int k_side = 192;
        if (!m_target)
        {
            m_target = std::make_unique<QV::FBO>();
            m_target->Init(k_side, k_side, true, false, true, false);
            glGenVertexArrays(1, &m_vao);
        }
        glBindVertexArray(m_vao);
        QV::Camera camera;
        camera.SetClipPlanes(0.01f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 0.25f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.Update();
        m_target->Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target->GetFramebuffer(), false, &camera, m_target->GetDepthTexture()->GetName());
        m_target->BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!name.empty())
            TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
        return picture;
    }
    void Frame()
    {
        m_kit->Frame();
        DrawProject();
    }

    // A first press fits the cell at the tip (the whole volume for a project without levels); its corners are then
    // dragged to the box of the test.
    void DrawBox()
    {
        const glm::vec3 inside = glm::mix(m_volumeMin, m_volumeMax, glm::vec3(0.6f, 0.3f, 0.55f));
        PointAt(true, inside);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        ASSERT_TRUE(Roi().GetLocked());
        ASSERT_TRUE(Roi().GetEnableResizingForMaskOctree());
        glm::vec3 min = m_volumeMin, max = m_volumeMax;
        RoiToolLogic::FitBoxToCell(inside, Project().GetProjectFile().GetPyramidHeight(), min, max);
        EXPECT_LT(glm::length(Roi().GetMin() - min), 1e-4f);
        EXPECT_LT(glm::length(Roi().GetMax() - max), 1e-4f);

        const auto drag = [&](const glm::vec3& corner, const glm::vec3& to)
        {
            PointAt(true, corner);
            Frame();
            Frame();
            ASSERT_GE(Roi().GetHighlightedCornerIndex(m_kit->GetActiveTool(true)->IsPrimary()), 0);
            m_kit->Press(true, Button::Trigger);
            ASSERT_TRUE(Logic(true).IsDraggingCorner());
            PointAt(true, to);
            Frame();
            m_kit->Release(true, Button::Trigger);
            Frame();
        };
        // Out past the volume (the box stays inside it), then in to the box of the test.
        drag(min, m_volumeMin - glm::vec3(m_rootVoxel));
        EXPECT_LT(glm::length(Roi().GetMin() - m_volumeMin), 1e-3f);
        drag(Roi().GetMin(), m_boxMin);
        drag(Roi().GetMax(), m_boxMax);
        EXPECT_LT(glm::length(Roi().GetMin() - m_boxMin), 1e-3f);
        EXPECT_LT(glm::length(Roi().GetMax() - m_boxMax), 1e-3f);
    }

    // Paints each sphere with its hand (true: right) in one frame of the tools and one drawing.
    void Paint(const std::vector<std::pair<bool, Sphere>>& dabs, int steps)
    {
        for (const auto& [right, sphere] : dabs)
        {
            Logic(right).SetBrushSteps(steps);
            PointAt(right, sphere.centre);
        }
        // One hand's mask id at a time: the ids of a frame are the project's current one.
        Project().SetMaskID(dabs.front().second.id, false);
        for (const auto& [right, sphere] : dabs)
            m_kit->Press(right, Button::Trigger);
        m_kit->Frame();
        const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
        EXPECT_EQ(dvr->GetPendingDabs().size(), dabs.size()) << "every hand's dab of the frame waits";
        DrawProject();
        EXPECT_FALSE(dvr->HasPendingDabs());
        for (const auto& [right, sphere] : dabs)
            m_kit->Release(right, Button::Trigger);
    }

    // Every stored, up-to-date block of the mask file against the spheres cut by the drawn box, voxel by voxel at
    // the block's own resolution (voxels within a thousandth of the volume of a sphere's surface are left out). Answers the
    // number of painted voxels compared.
    int CompareStoredMask(const std::vector<Sphere>& spheres)
    {
        const boost::filesystem::path tsk = Project().GetProjectFile().GetPathToTskFile();
        ProjectIO::MaskFile::OpenResult stored = ProjectIO::MaskFile::Open(tsk.string(), ProjectIO::MaskOpenMode::ReadOnly);
        EXPECT_EQ(stored.m_status, ProjectIO::MaskFileStatus::Ok) << stored.m_message;
        if (!stored.m_file)
            return 0;
        const OctreeDriver& octree = *Project().GetOctree();
        const int treeK = stored.m_file->GetTreeK();
        const std::function<OctreeBox(int)> boxOf = [&](int node)
        {
            return node == 0 ? octree.RootBox()
                             : OctreeDriver::GetChildBox(boxOf((node - 1) / treeK), (node - 1) % treeK, treeK);
        };
        const float extent = m_volumeMax.x - m_volumeMin.x;
        int painted = 0, blocks = 0;
        for (int node = 0; node < stored.m_file->GetNodesPerFrame(); ++node)
        {
            const uint64_t entry = stored.m_file->GetEntry(0, node);
            if (entry < 2 || (entry & ProjectIO::k_maskStaleBit) != 0)
                continue;
            Raster raster;
            if (stored.m_file->ReadBlock(0, node, raster) != ProjectIO::MaskBlockStatus::Ok)
                continue;
            ++blocks;
            const glm::ivec3 size = raster.GetSize();
            const OctreeBox box = boxOf(node);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        const glm::vec3 p = box.min + (glm::vec3(x, y, z) + 0.5f) / glm::vec3(size) * box.Extent();
                        uint16_t expected = 0;
                        bool nearSurface = false;
                        for (const Sphere& sphere : spheres)
                        {
                            const float d = glm::length(p - sphere.centre);
                            nearSurface = nearSurface || std::fabs(d - sphere.radius) < 1e-3f * extent;
                            if (d <= sphere.radius && glm::all(glm::greaterThan(p, m_boxMin)) &&
                                glm::all(glm::lessThan(p, m_boxMax)))
                                expected = sphere.id;
                        }
                        if (nearSurface)
                            continue;
                        const uint16_t voxel = reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z))[x];
                        EXPECT_EQ(voxel, expected) << "block " << node << " voxel " << x << "," << y << "," << z;
                        if (voxel != expected)
                            return -1;
                        painted += expected != 0 ? 1 : 0;
                    }
        }
        EXPECT_GT(blocks, 0);
        return painted;
    }

    // A whole-volume mask image of `size` voxels (x fastest) against the spheres cut by the drawn box, as
    // CompareStoredMask; answers the painted voxels compared, -1 at the first difference.
    int CompareTexels(const std::vector<uint16_t>& texels, const glm::ivec3& size, const std::vector<Sphere>& spheres)
    {
        const glm::vec3 extent = m_volumeMax - m_volumeMin;
        int painted = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::vec3 p = m_volumeMin + (glm::vec3(x, y, z) + 0.5f) / glm::vec3(size) * extent;
                    uint16_t expected = 0;
                    bool nearSurface = false;
                    for (const Sphere& sphere : spheres)
                    {
                        const float d = glm::length(p - sphere.centre);
                        nearSurface = nearSurface || std::fabs(d - sphere.radius) < 1e-3f * extent.x;
                        if (d <= sphere.radius && glm::all(glm::greaterThan(p, m_boxMin)) &&
                            glm::all(glm::lessThan(p, m_boxMax)))
                            expected = sphere.id;
                    }
                    if (nearSurface)
                        continue;
                    const uint16_t voxel = texels[(size_t(z) * size.y + y) * size.x + x];
                    EXPECT_EQ(voxel, expected) << "voxel " << x << "," << y << "," << z;
                    if (voxel != expected)
                        return -1;
                    painted += expected != 0 ? 1 : 0;
                }
        return painted;
    }
    static std::vector<uint16_t> MaskedVolumeTexels(const DenseVoxelRenderer& dvr)
    {
        const VolumeTexture texture = dvr.GetMaskedVolumeTexture();
        const glm::ivec3 size = texture.GetSize();
        std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z, 0);
        glBindTexture(GL_TEXTURE_3D, texture.GetTextureID());
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_3D, 0);
        return texels;
    }

    // The stored root block's plane at z (project units) as a picture, three pixels per voxel, y up: painted
    // voxels in their mask's colour, the drawn box's outline grey, the rest black. Written to
    // <build>/tool-frames/<name>.png.
    TestSupport::Picture MaskCutPicture(float z, const std::string& name)
    {
        TestSupport::Picture picture;
        const boost::filesystem::path tsk = Project().GetProjectFile().GetPathToTskFile();
        ProjectIO::MaskFile::OpenResult stored = ProjectIO::MaskFile::Open(tsk.string(), ProjectIO::MaskOpenMode::ReadOnly);
        Raster raster;
        if (!stored.m_file || stored.m_file->ReadBlock(0, 0, raster) != ProjectIO::MaskBlockStatus::Ok)
            return picture;
        const glm::ivec3 size = raster.GetSize();
        const OctreeBox root = Project().GetOctree()->RootBox();
        const glm::vec3 voxel = root.Extent() / glm::vec3(size);
        const int plane = std::clamp(int((z - root.min.z) / voxel.z), 0, size.z - 1);
        constexpr int k_scale = 3;
        picture.width = size.x * k_scale;
        picture.height = size.y * k_scale;
        picture.rgba.assign(size_t(picture.width) * picture.height * 4, 0);
        const ROIManager& roi = Roi();
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint16_t id = reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, plane))[x];
                const glm::vec3 p = root.min + (glm::vec3(x, y, plane) + 0.5f) * voxel;
                const glm::bvec3 low = glm::lessThanEqual(glm::abs(p - m_boxMin), voxel * 0.5f);
                const glm::bvec3 high = glm::lessThanEqual(glm::abs(p - m_boxMax), voxel * 0.5f);
                const bool inside = glm::all(glm::greaterThan(p, m_boxMin - voxel)) &&
                                    glm::all(glm::lessThan(p, m_boxMax + voxel));
                glm::ivec4 colour(0, 0, 0, 255);
                if (id != 0)
                {
                    const uint32_t packed = roi.GetMaskColorByID(id);
                    colour = packed != 0 ? glm::ivec4(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, 255)
                                         : glm::ivec4(GetiVec3Color(((id - 1) % 24) + 1), 255);
                }
                else if (inside && (low.x || low.y || high.x || high.y))
                    colour = glm::ivec4(110, 110, 110, 255);
                for (int dy = 0; dy < k_scale; ++dy)
                    for (int dx = 0; dx < k_scale; ++dx)
                    {
                        unsigned char* out = picture.At(x * k_scale + dx, (size.y - 1 - y) * k_scale + dy);
                        for (int c = 0; c < 4; ++c)
                            out[c] = static_cast<unsigned char>(colour[c]);
                    }
            }
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
        return picture;
    }

    // The right hand's page, built as the menus build it, from the shipped page files.
    RoiToolMenuHandler& Page() { return *m_kit->GetActiveTool(true)->GetComponent<RoiToolMenuHandler>(); }
    std::unique_ptr<QV::GUIElement> BuildPage() { return Page().BuildMenu(); }
    void PostToPage(const std::string& action, const std::string& argument = "", bool checked = false,
                    float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        event.adjusting = false;
        Page().OnGUIAction(event);
    }
    // A "prompt_setter" action of the prompt the menus show.
    void PostToPrompt(const std::string& argument, float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = "prompt_setter";
        event.argument = argument;
        event.value = value;
        event.adjusting = false;
        m_kit->GetCore().GetMenuStateMachine()->OnEvent(event);
    }
    // The prompt's answer; its callback runs with the frame's completions.
    void AnswerPrompt(const char* option)
    {
        ASSERT_TRUE(m_kit->GetCore().GetMenuStateMachine()->OnPromptAction(option));
        TaskManager::GetInstance()->Update();
    }
    std::string PromptText(const char* name)
    {
        QV::GUIElement* root = m_kit->GetCore().GetMenuStateMachine()->GetPromptRoot();
        auto* label = dynamic_cast<QV::GUILabel*>(root ? root->GetElement(name) : nullptr);
        return label ? label->GetText() : std::string("(missing)");
    }
    // The page laid out and drawn as the menu panel draws it, written to <build>/menu-pictures/<name>.png.
    static TestSupport::Picture DrawPage(QV::GUIElement& page, const std::string& name)
    {
        constexpr int k_width = 640, k_height = 480;
        std::unique_ptr<TextEngine> text = TestSupport::MakeTextEngine();
        text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
        QV::GUIServices::SetTextEngine(text.get());
        QV::GUIServices::SetRenderer(&gui);
        QV::FBO target;
        TestSupport::Picture picture;
        if (target.Init(k_width, k_height, false, false, true, true) == 0)
        {
            QV::GUISurface surface;
            surface.aspect = float(k_width) / k_height;
            surface.width = k_width;
            surface.height = k_height;
            page.Layout(surface, 0.0f, false);
            target.Bind();
            glViewport(0, 0, k_width, k_height);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            text->SetScreenSize(glm::ivec2(k_width, k_height));
            glm::mat4 projection(1.0f);
            projection[0][0] = float(k_height) / k_width;
            page.Draw(projection, false);
            text->Flush();
            picture = TestSupport::ReadPixels(k_width, k_height);
            TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / (name + ".png"), picture);
            QV::FBO::BindDefault();
            target.Release();
        }
        QV::GUIServices::SetRenderer(nullptr);
        QV::GUIServices::SetTextEngine(nullptr);
        return picture;
    }

    std::unique_ptr<QV::FBO> m_target;
    GLuint m_vao = 0;
    glm::vec3 m_volumeMin{0.0f};
    glm::vec3 m_volumeMax{0.0f};
    float m_rootVoxel = 1.0f;
    // The box the hand draws.
    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxMax{0.0f};
};

// Two hands paint a sphere each in the same frame; both are in the mask, voxel for voxel, after saving and after
// the project was closed and opened again.
TEST_F(RoiToolGLTest, TwoHandsPaintSpheresThatMatchTheirVoxelsAndSurviveAReopen)
{
    TestSupport::ConvertedStack stack("RoiPainted", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack, 1.25f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    ASSERT_FALSE(Roi().GetEnableResizingForMaskOctree());
    ASSERT_EQ(Roi().GetMaskEditMode(), RoiToolLogic::k_paintMode);

    // Off the voxel grid, so that no voxel centre lies on a sphere's surface.
    const float v = m_rootVoxel;
    const Sphere right{glm::vec3(3.3f, -2.1f, 1.7f) * v, 3 * 1.25f * v, 3};
    // This one reaches out of the box at its upper y face, where painting stops.
    const Sphere left{glm::vec3(-3.6f * v, m_boxMax.y - 1.6f * v, -1.9f * v), 3 * 1.25f * v, 3};
    Paint({{true, right}, {false, left}}, 3);
    Frame();
    EXPECT_NEAR(Logic(true).GetBrushRadius() / project.GetTransformation()->GetScale(), right.radius, 1e-4f * v);

    // Entering the resize state saves the painted blocks.
    Logic(true).SetRoiLocked(false);
    const int painted = CompareStoredMask({right, left});
    EXPECT_GT(painted, 2 * 150) << "both spheres";
    // The cut through the volume's middle plane, to look at: the two discs in the mask's colour (the upper one cut
    // flat by the box), the box's outline in grey.
    const TestSupport::Picture cut = MaskCutPicture(0.0f, "roi_two_hands_painted_cut");
    int coloured = 0;
    for (size_t i = 0; i < cut.rgba.size(); i += 4)
        coloured += cut.rgba[i] != cut.rgba[i + 1] || cut.rgba[i] != cut.rgba[i + 2] ? 1 : 0;
    EXPECT_GT(coloured, 9 * 2 * 20);

    m_kit->ReopenProject();
    EXPECT_EQ(CompareStoredMask({right, left}), painted);
}

// In a connected room a dab goes out through the room's client as one 84-byte stroke; the room's copy comes back
// and is painted into the dense mask of the room's users. The same bytes delivered to the project opened again
// (a second user's copy of the stack) paint the same voxels: the sphere cut by the shared box.
TEST_F(RoiToolGLTest, ADabGoesThroughTheRoomsClientAndASecondCopyPaintsTheSameVoxels)
{
    TestSupport::ConvertedStack stack("RoiShared", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Core& core = m_kit->GetCore();
    const auto sent = std::make_shared<TestSupport::TransportLog>();
    CoreTestAccess::ReplaceMultiplayerClient(
        core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(sent)));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    VoxelProject& project = Open(stack, 1.25f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    const TestSupport::HeldClock held; // the room is kept however long the steps below take
    TestSupport::EnterClientStateKeepingWorld(client, *core.GetWorldState(), MultiplayerClient::Connected);
    Frame();
    ASSERT_TRUE(project.GetOctree()->GetIgnoreMaskOctree()) << "a connected room paints the dense mask";
    const glm::ivec3 voxels(64);
    std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    dvr->SetMaskedVolumeSize(voxels);
    dvr->ResetMaskedVolume(false);

    const float v = m_rootVoxel;
    const Sphere sphere{glm::vec3(2.3f, m_boxMin.y + 1.4f * v, -1.2f * v), 3 * 1.25f * v, 5};
    client.Update(0.0f);
    const size_t before = sent->datagrams.size();
    Paint({{true, sphere}}, 3);
    client.Update(0.0f);
    std::vector<MaskStroke> strokes;
    for (const TestSupport::RecordedUpdate& record : sent->Records(before))
    {
        if (record.id != IStateProcessor::MaskStrokes)
            continue;
        ASSERT_GE(record.bytes.size(), 84u);
        MaskStroke stroke;
        std::memcpy(&stroke, record.bytes.data() + record.bytes.size() - 84, 84);
        strokes.push_back(stroke);
    }
    ASSERT_EQ(strokes.size(), 1u) << "one dab, one stroke";
    EXPECT_LT(glm::length(strokes[0].center - sphere.centre), 1e-4f * v);
    EXPECT_NEAR(strokes[0].radius, sphere.radius, 1e-4f * v);
    EXPECT_EQ(strokes[0].flags, 5u | RoiToolLogic::k_strokeMaskBlank);
    EXPECT_EQ(strokes[0].inverseRotation[3][3], 0.0f) << "a sphere";

    // The room's copy of the stroke comes back to this user.
    Frame();
    Frame();
    const std::vector<uint16_t> first = MaskedVolumeTexels(*dvr);
    ASSERT_EQ(dvr->GetMaskedVolumeTexture().GetSize(), voxels);
    const int painted = CompareTexels(first, voxels, {sphere});
    EXPECT_GT(painted, 150);

    // Deleting the mask under the pointer goes to the room as a stroke of its own: (4 << 16) | id, no centre.
    Roi().SetMaskEditMode(RoiToolLogic::k_deleteMode);
    PointAt(true, sphere.centre);
    const size_t beforeDelete = sent->datagrams.size();
    m_kit->Press(true, Button::Trigger);
    Frame();
    m_kit->Release(true, Button::Trigger);
    client.Update(0.0f);
    bool deleteShared = false;
    for (const TestSupport::RecordedUpdate& record : sent->Records(beforeDelete))
        if (record.id == IStateProcessor::MaskStrokes && record.bytes.size() >= 84)
        {
            MaskStroke stroke;
            std::memcpy(&stroke, record.bytes.data() + record.bytes.size() - 84, 84);
            deleteShared = deleteShared || (stroke.flags == ((4u << 16) | 5u) && stroke.center == glm::vec3(0.0f));
        }
    EXPECT_TRUE(deleteShared);

    // With the grip held the dab erases: the erase bit, the white brush (darkened while painting), the eraser icon.
    Roi().SetMaskEditMode(RoiToolLogic::k_paintMode);
    const size_t beforeErase = sent->datagrams.size();
    m_kit->Press(true, Button::Grip);
    m_kit->Press(true, Button::Trigger);
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    EXPECT_EQ(Logic(true).GetPointerIcon(), 8);
    bool whiteBrush = false;
    for (const auto& call : m_kit->Geometry().GetCalls())
        whiteBrush = whiteBrush || (call.name == "AddVertex" && call.value == Logic(true).GetBrushRadius() &&
                                    call.colour == glm::ivec4(191, 191, 191, 255));
    EXPECT_TRUE(whiteBrush);
    client.Update(0.0f);
    bool eraseShared = false;
    for (const TestSupport::RecordedUpdate& record : sent->Records(beforeErase))
        if (record.id == IStateProcessor::MaskStrokes && record.bytes.size() >= 84)
        {
            MaskStroke stroke;
            std::memcpy(&stroke, record.bytes.data() + record.bytes.size() - 84, 84);
            eraseShared = eraseShared || stroke.flags == (5u | RoiToolLogic::k_strokeErase | RoiToolLogic::k_strokeMaskBlank);
        }
    EXPECT_TRUE(eraseShared);
    m_kit->Release(true, Button::Grip);
    EXPECT_FALSE(Logic(true).IsTriggerHeld()) << "the grip's release ends the stroke as the trigger's does";
    m_kit->Release(true, Button::Trigger);
    core.GetWorldState()->GetSlots().Set<StateSync::Slot::MaskStrokes>({});

    // A second copy of the stack in the same room receives the stroke's bytes.
    VoxelProject& second = m_kit->ReopenProject();
    DrawProject();
    std::shared_ptr<DenseVoxelRenderer> secondDvr = second.GetDVR().lock();
    secondDvr->SetMaskedVolumeSize(voxels);
    secondDvr->ResetMaskedVolume(false);
    StateSync::WorldState& world = *core.GetWorldState();
    world.GetSlots().Set<StateSync::Slot::MaskStrokes>(strokes);
    world.SetChanged(true);
    DrawProject();
    DrawProject();
    const std::vector<uint16_t> copy = MaskedVolumeTexels(*secondDvr);
    EXPECT_EQ(CompareTexels(copy, voxels, {sphere}), painted);
    EXPECT_TRUE(copy == first);
}

// Two masks of equal share under the probe: the select probe picks the lower id, which becomes current on the
// release.
TEST_F(RoiToolGLTest, ASelectProbeBetweenTwoMasksOfEqualSharePicksTheLowerId)
{
    TestSupport::ConvertedStack stack("RoiProbe", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    // One step is 1.4 root voxels: the probe's radius, unless half a project unit is more.
    Open(stack, 1.4f);
    ASSERT_GE(m_rootVoxel, 0.5f / 1.4f) << "the probe must stay smaller than the spheres' reach";
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    // Mirror images about x = 0, a plane between voxels: id 4 on the lower side, id 3 on the upper side.
    const float v = m_rootVoxel;
    Paint({{true, Sphere{glm::vec3(-7.0f * v, 0, 0), 7.0f * v, 4}}}, 5);
    Paint({{true, Sphere{glm::vec3(7.0f * v, 0, 0), 7.0f * v, 3}}}, 5);
    Frame();
    Project().SetMaskID(4, false);

    Roi().SetMaskEditMode(RoiToolLogic::k_selectMode);
    PointAt(true, glm::vec3(0.0f));
    m_kit->Press(true, Button::Trigger);
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    EXPECT_TRUE(dvr->IsProbeArmed());
    Frame();
    EXPECT_FALSE(dvr->IsProbeArmed());
    EXPECT_EQ(dvr->GetReplaceMaskID(), 3);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Roi().GetMaskID(), 3);

    // Shown large, one brush step is far below half a project unit: the probe still reaches half a unit.
    Project().GetTransformation()->SetScale(0.004f / 0.05f);
    PointAt(true, glm::vec3(0.0f));
    m_kit->Press(true, Button::Trigger);
    EXPECT_FLOAT_EQ(dvr->GetBrushRadius(), RoiToolLogic::k_minimumProbeRadius);
    m_kit->Release(true, Button::Trigger);
}

// While mask blocks are being saved the resize state is kept, with the message.
TEST_F(RoiToolGLTest, LockingIsRefusedWhileMaskBlocksAreSaved)
{
    TestSupport::ConvertedStack stack("RoiSaving", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.25f);
    DrawProject();
    PointAt(true, glm::vec3(0.0f));
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    ASSERT_TRUE(Roi().GetEnableResizingForMaskOctree());

    Project().GetOctree()->SetIsSavingMaskBlock(true);
    Logic(true).SetRoiLocked(true);
    EXPECT_TRUE(Roi().GetEnableResizingForMaskOctree());
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0], "Saving mask blocks; please wait and try again soon.");
    EXPECT_EQ(m_kit->Notices().durations[0], 3000);
    Logic(true).RefreshRadialMenu();
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetComponent<HexaRadialMenuComponent>()->GetButtonLabel(RadialRight),
              "Lock ROI");

    Project().GetOctree()->SetIsSavingMaskBlock(false);
    Logic(true).SetRoiLocked(true);
    EXPECT_FALSE(Roi().GetEnableResizingForMaskOctree());
    EXPECT_EQ(m_kit->Notices().messages.size(), 1u);
}

// While a proofreading session runs, bringing the controllers together hides the mask colours; apart again they
// come back once, and a later switch-off from the menu stays off.
TEST_F(RoiToolGLTest, TheTwoControllerGestureHidesTheColoursOnlyWhileTheControllersAreTogether)
{
    TestSupport::ConvertedStack stack("RoiGesture", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.25f);
    DrawProject();
    PointAt(true, glm::vec3(0.0f));
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    ASSERT_TRUE(dvr->GetShowMaskColors());

    const std::shared_ptr<MaskProofLogger>& proof = dvr->GetMaskProofLogger();
    ASSERT_TRUE(proof);
    m_kit->Controller(true).SetPose({0.05f, 0.0f, 0.0f});
    m_kit->Controller(false).SetPose({-0.05f, 0.0f, 0.0f});
    m_kit->Frame();
    EXPECT_TRUE(dvr->GetShowMaskColors()) << "no session: no gesture";

    ASSERT_TRUE(proof->BeginSession("RoiToolGesture", 1));
    m_kit->Controller(true).ClearPulses();
    m_kit->Frame();
    EXPECT_FALSE(dvr->GetShowMaskColors());
    EXPECT_FALSE(m_kit->Controller(true).GetPulses().empty());
    m_kit->Controller(true).SetPose({0.2f, 0.0f, 0.0f});
    m_kit->Frame();
    EXPECT_TRUE(dvr->GetShowMaskColors());
    dvr->SetShowMaskColors(false);
    m_kit->Frame();
    m_kit->Frame();
    EXPECT_FALSE(dvr->GetShowMaskColors()) << "the menu's switch is left alone";
    EXPECT_TRUE(proof->EndSession(1));
}

// The mask colour table's texel of a mask, as the renderer's passes read it.
uint32_t RoiMaskColourTexel(const DenseVoxelRenderer& dvr, uint16_t id)
{
    const std::shared_ptr<QV::Texture> texture = dvr.GetMaskColorTexture();
    if (!texture)
        return 0;
    std::vector<uint8_t> texels(256 * 256 * 4);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    uint32_t value;
    std::memcpy(&value, texels.data() + 4 * size_t(id), 4);
    return value;
}

// From the page: a painted mask is hidden and shown again with its exact colour value, in the manager and in
// the renderer's colour table; a mask nothing was painted with is refused.
TEST_F(RoiToolGLTest, ThePageHidesAPaintedMaskAndShowsItAgainWithItsExactColour)
{
    TestSupport::ConvertedStack stack("RoiHide", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.4f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    const float v = m_rootVoxel;
    Paint({{true, Sphere{glm::vec3(0.0f), 6.0f * v, 4}}}, 5);
    Frame();
    Project().SetMaskID(4, false);

    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    RoiToolMenuHandler& page = *m_kit->GetActiveTool(true)->GetComponent<RoiToolMenuHandler>();
    const std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    ASSERT_NE(root, nullptr);
    auto post = [&page](const std::string& action)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        page.OnGUIAction(event);
    };
    post("masksTab");
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    const uint32_t chosen = 0x00336699u;
    Roi().SetMaskColorByID(chosen, 4);
    dvr->SetMaskColor(4, chosen);

    post("toggle_mask_visibility");
    EXPECT_EQ(Roi().GetMaskColorByID(4), chosen | RoiToolMenuHandler::k_hiddenBit);
    EXPECT_EQ(RoiMaskColourTexel(*dvr, 4), chosen | RoiToolMenuHandler::k_hiddenBit);
    EXPECT_TRUE(root->GetElement("current_mask_hidden")->IsVisible());
    Frame();
    EXPECT_FALSE(dynamic_cast<QV::GUICheckBox*>(root->GetElement("mask_visibility_checkbox"))->IsChecked());

    post("toggle_mask_visibility");
    EXPECT_EQ(Roi().GetMaskColorByID(4), chosen);
    EXPECT_EQ(RoiMaskColourTexel(*dvr, 4), chosen);
    EXPECT_FALSE(root->GetElement("current_mask_hidden")->IsVisible());
    EXPECT_TRUE(m_kit->Notices().messages.empty());

    // Mask 9 was never painted: hiding it is refused and its colour stays.
    Project().SetMaskID(9, false);
    post("toggle_mask_visibility");
    EXPECT_EQ(Roi().GetMaskColorByID(9) & RoiToolMenuHandler::k_hiddenBit, 0u);
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0],
              "Only existing masks can be hidden.<n>Apply this mask to some region before hiding.");
}

// From the page's Meshes tab: the ROI's voxels between the render's thresholds are split into supervoxels on a
// worker and become the renderer's masked volume, on the frame thread, read back from the GPU.
TEST_F(RoiToolGLTest, ThePageSplitsTheLockedRoiIntoSupervoxelsThatBecomeTheMaskedVolume)
{
    TestSupport::ConvertedStack stack("RoiSupervoxels", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.4f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    RenderSchemes::Render* render = Project().GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::Vect2Parameter* threshold = render->FindVect2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    threshold->value = glm::vec2(0.0f, 1.0f);
    threshold->logScale = false;

    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    RoiToolMenuHandler& page = *m_kit->GetActiveTool(true)->GetComponent<RoiToolMenuHandler>();
    const std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    ASSERT_NE(root, nullptr);
    QV::BasicEvents::GUIAction event;
    event.action = "meshesTab";
    page.OnGUIAction(event);
    event.action = "create_supervoxels";
    page.OnGUIAction(event);
    auto& prompts = m_kit->Notices().prompts;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Create supervoxels?");
    EXPECT_EQ(prompts[0].message, "This will overwrite existing masks.");
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    dvr->SetUseMaskedVolume(false);
    prompts[0].callbacks[1]();
    EXPECT_TRUE(root->GetElement("supervoxelLoadingIcon")->IsVisible());
    TaskManager::GetInstance()->WaitAll();
    EXPECT_FALSE(dvr->GetUseMaskedVolume()) << "nothing changes before the frame thread applies it";
    TaskManager::GetInstance()->Update();
    ASSERT_TRUE(dvr->GetUseMaskedVolume());
    EXPECT_FALSE(root->GetElement("supervoxelLoadingIcon")->IsVisible());

    const glm::ivec3 size = dvr->GetMaskedVolumeSize();
    EXPECT_EQ(size, Project().GetProjectFile().GetBlockSize());
    std::vector<uint16_t> labels(size_t(size.x) * size.y * size.z);
    glBindTexture(GL_TEXTURE_3D, dvr->GetMaskedVolumeTexture().GetTextureID());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, labels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_3D, 0);
    const std::set<uint16_t> distinct(labels.begin(), labels.end());
    const uint16_t largest = *distinct.rbegin();
    // Dense labels from 1, near the slider's count.
    EXPECT_EQ(distinct.size(), size_t(largest) + (distinct.count(0) ? 1 : 0));
    const auto* count = dynamic_cast<QV::GUISlider*>(root->GetElement("segmentCountSlider"));
    ASSERT_NE(count, nullptr);
    EXPECT_GE(largest, count->GetValue() / 2);
    EXPECT_LE(largest, count->GetValue() * 2);
    std::printf("supervoxels: %d labels in %dx%dx%d\n", int(largest), size.x, size.y, size.z);

    // An ROI unlocked before the answer starts nothing.
    dvr->SetUseMaskedVolume(false);
    page.OnGUIAction(event);
    ASSERT_EQ(prompts.size(), 2u);
    Roi().SetLocked(false);
    prompts[1].callbacks[1]();
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    EXPECT_FALSE(dvr->GetUseMaskedVolume());
}

// The Proof tab drives the project's proofreading log: the buttons follow the state the log is in, starting
// while paused resumes the same session, and stopping shows the total.
TEST_F(RoiToolGLTest, TheProofTabStartsPausesResumesAndStopsTheProjectsSession)
{
    TestSupport::ConvertedStack stack("RoiProof", {32, 32, 32});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.4f);
    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    RoiToolMenuHandler& page = *m_kit->GetActiveTool(true)->GetComponent<RoiToolMenuHandler>();
    const std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    ASSERT_NE(root, nullptr);
    auto post = [&page](const char* action)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        page.OnGUIAction(event);
    };
    auto buttons = [&root]
    {
        return std::vector<bool>{root->GetElement("start_logging_button")->IsActive(),
                                 root->GetElement("stop_logging_button")->IsActive(),
                                 root->GetElement("pause_logging_button")->IsActive()};
    };
    const std::shared_ptr<MaskProofLogger> log = Project().GetDVR().lock()->GetMaskProofLogger();
    ASSERT_TRUE(log);
    auto& messages = m_kit->Notices().messages;

    post("start_logging");
    EXPECT_EQ(log->GetSessionState(), MaskProofLogger::Idle) << "a Proof action on another tab does nothing";
    post("2DSegTab");
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
    post("start_logging");
    ASSERT_EQ(log->GetSessionState(), MaskProofLogger::Running);
    EXPECT_EQ(messages.back(), "Proofing session started.");
    EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true}));
    const auto file = log->GetFilePath();
    EXPECT_NE(file.filename().string().find("MaskProofing_"), std::string::npos) << file;
    const size_t shown = messages.size();
    post("start_logging");
    EXPECT_EQ(messages.size(), shown) << "starting while running changes nothing";

    post("pause_logging");
    EXPECT_EQ(log->GetSessionState(), MaskProofLogger::Paused);
    EXPECT_EQ(messages.back(), "Proofing session paused.");
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false}));
    post("pause_logging");  // refused by the log: no message, the buttons as the log stands
    EXPECT_EQ(messages.back(), "Proofing session paused.");
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false}));
    post("start_logging");
    EXPECT_EQ(log->GetSessionState(), MaskProofLogger::Running);
    EXPECT_EQ(messages.back(), "Proofing session unpaused.");
    EXPECT_EQ(log->GetFilePath(), file) << "the same session resumed";
    Frame();
    auto* time = dynamic_cast<QV::GUILabel*>(root->GetElement("session_time_label"));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->GetText().rfind("<b><c#FFFFFF88>Session Time: </c></b>", 0), 0u) << time->GetText();
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(root->GetElement("merge_count_label"))->GetText(),
              "<b><c#FFFFFF88>Merge Count: </c></b>0");

    post("stop_logging");
    EXPECT_EQ(log->GetSessionState(), MaskProofLogger::Idle);
    EXPECT_EQ(messages.back(), "Proofing session finished.");
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(root->GetElement("total_additions_label"))->GetText(),
              "<b><c#FFFFFF88>Total Additions: </c></b>" + std::to_string(log->GetTotalAdds()));

    page.UpdateLoggingButtons(7);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false})) << "an unknown state leaves the buttons";

    m_kit->CloseProject();
    post("start_logging");
    EXPECT_EQ(messages.back(), "No project open. Aborting.");
}

// The General tab over a locked box: the resolution slider spans the project's levels and shows the fixed one,
// "Fixed" switches the fixed mode, a level beyond what the box allows is refused with the message of the mode;
// the delete button asks about the current mask and removes its voxels, which stay removed after a reopen while
// the other mask's voxels stay.
TEST_F(RoiToolGLTest, TheGeneralTabFixesTheResolutionAndDeletesTheCurrentMaskForGood)
{
    TestSupport::ConvertedStack stack("RoiDeleteMask", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack, 1.25f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    const float v = m_rootVoxel;
    const Sphere kept{glm::vec3(3.3f, -2.1f, 1.7f) * v, 3 * 1.25f * v, 3};
    const Sphere removed{glm::vec3(-3.6f, 1.9f, -1.9f) * v, 3 * 1.25f * v, 6};
    Paint({{true, kept}}, 3);
    Paint({{true, removed}}, 3);
    Frame();

    const std::unique_ptr<QV::GUIElement> root = BuildPage();
    ASSERT_NE(root, nullptr);
    OctreeDriver& octree = *project.GetOctree();
    auto& slider = *dynamic_cast<QV::GUISlider*>(root->GetElement("max_resolution_slider"));
    auto level = [&root] { return dynamic_cast<QV::GUILabel*>(root->GetElement("resolution_value"))->GetText(); };
    ASSERT_TRUE(slider.IsVisible()) << "a locked box whose mask is shown";
    EXPECT_EQ(slider.GetMin(), 1.0f);
    EXPECT_EQ(slider.GetMax(), float(project.GetProjectFile().GetPyramidHeight()) + 1.5f);
    EXPECT_EQ(slider.GetValue(), float(octree.GetFixedLevel() + 1));
    EXPECT_EQ(level(), std::to_string(octree.GetFixedLevel() + 1));
    const auto& channels = *dynamic_cast<QV::GUIRadioButton*>(root->GetElement("radio_buttons_dilate_channel"));
    EXPECT_EQ(channels.GetOptionCount(), 1u) << "one option per channel of the project";

    const int modeBefore = octree.GetResolutionMode(), levelBefore = octree.GetFixedLevel();
    auto& messages = m_kit->Notices().messages;
    PostToPage("fix_res", "", true);
    EXPECT_EQ(octree.GetResolutionMode(), 1);
    m_kit->Frame();
    EXPECT_TRUE(dynamic_cast<QV::GUICheckBox*>(root->GetElement("fixed_res_checkbox"))->IsChecked());
    const int finest = octree.GetMaxFixedLevel();
    PostToPage("set_max_block_level", "", false, float(finest + 1));
    EXPECT_EQ(octree.GetFixedLevel(), finest);
    EXPECT_TRUE(messages.empty());
    PostToPage("set_max_block_level", "", false, float(finest + 2));
    EXPECT_EQ(octree.GetFixedLevel(), finest);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back(), "Higher levels are prohibited due to the ROI's dimensions.");
    m_kit->Frame();
    EXPECT_EQ(level(), std::to_string(finest + 1));
    PostToPage("fix_res", "", false);
    EXPECT_EQ(octree.GetResolutionMode(), 0);
    PostToPage("set_max_block_level", "", false, float(finest + 2));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back(), "Higher levels are prohibited.<n>Enable the \"Fixed\" mode and try again.");
    EXPECT_EQ(m_kit->Notices().durations.back(), 3000);
    PostToPage("fix_res", "", modeBefore == 1);
    PostToPage("set_max_block_level", "", false, float(levelBefore + 1));
    EXPECT_EQ(octree.GetFixedLevel(), levelBefore);
    EXPECT_EQ(messages.size(), 2u);

    // The delete button carries the current mask's number; the question keeps it when another mask is chosen.
    Project().SetMaskID(removed.id, false);
    m_kit->Frame();
    auto* remove = dynamic_cast<QV::GUIButton*>(root->GetElement("delete_mask_button"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->GetArgument(), std::to_string(removed.id));
    PostToPage(remove->GetAction(), remove->GetArgument());
    auto& prompts = m_kit->Notices().prompts;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Delete mask?");
    EXPECT_EQ(prompts[0].message, "This cannot be undone.");
    EXPECT_EQ(prompts[0].buttons[0], "Cancel");
    EXPECT_EQ(prompts[0].buttons[1], "Delete");
    Project().SetMaskID(kept.id, false);
    prompts[0].callbacks[1]();
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    Logic(true).SetRoiLocked(false);
    // Resizing the box, the resolution is the resize state's: the page's resolution actions leave it.
    ASSERT_TRUE(Roi().GetEnableResizingForMaskOctree());
    const int resizeMode = octree.GetResolutionMode(), resizeLevel = octree.GetFixedLevel();
    PostToPage("fix_res", "", resizeMode != 1);
    PostToPage("set_max_block_level", "", false, float(resizeLevel + 2));
    EXPECT_EQ(octree.GetResolutionMode(), resizeMode);
    EXPECT_EQ(octree.GetFixedLevel(), resizeLevel);
    const int painted = CompareStoredMask({kept});
    EXPECT_GT(painted, 150) << "the other mask keeps its voxels";
    m_kit->ReopenProject();
    EXPECT_EQ(CompareStoredMask({kept}), painted);
}

// The Masks tab renames the painted mask with the keyboard (filtered as dictation is) and by dictation, and
// recolours it with the colour picker while it is hidden; the project keeps the name and the colour (without the
// hidden mark) when it is opened again. Both tabs are drawn: the swatch shows the picked green.
TEST_F(RoiToolGLTest, TheMasksTabRenamesAndRecoloursAPaintedMaskAndTheProjectKeepsBoth)
{
    TestSupport::ConvertedStack stack("RoiNames", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack, 1.4f);
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
    CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), new VoicePrompt(&core));
    core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    Paint({{true, Sphere{glm::vec3(0.0f), 6.0f * m_rootVoxel, 4}}}, 5);
    Frame();
    Project().SetMaskID(4, false);
    const std::unique_ptr<QV::GUIElement> root = BuildPage();
    ASSERT_NE(root, nullptr);
    PostToPage("masksTab");

    // The keyboard opens on the mask's name; what comes back loses what a name cannot hold, and goes to the mask
    // that was current when the keyboard opened.
    PostToPage("edit_mask_name");
    EXPECT_EQ(PromptText("Textbox"), Roi().GetMaskNameByID(4));
    Project().SetMaskID(5, false);
    dynamic_cast<QV::GUILabel*>(core.GetMenuStateMachine()->GetPromptRoot()->GetElement("Textbox"))
        ->SetText("../Nucleus: 1");
    AnswerPrompt("promptOption2");
    EXPECT_EQ(Roi().GetMaskNameByID(4), "Nucleus 1");
    EXPECT_EQ(Roi().GetMaskNameByID(5), "5");
    Project().SetMaskID(4, false);

    PostToPage("rename_mask");
    VoicePrompt& voice = *core.GetVoicePrompt();
    ASSERT_TRUE(voice.IsShown());
    EXPECT_EQ(voice.GetPromptText(), "Dictate new name:");
    voice.SetDisplayedText("a/b:c.d");
    AnswerPrompt("promptOption2");
    EXPECT_EQ(Roi().GetMaskNameByID(4), "abcd");
    // An empty answer leaves the name.
    PostToPage("rename_mask");
    voice.SetDisplayedText("");
    AnswerPrompt("promptOption2");
    EXPECT_EQ(Roi().GetMaskNameByID(4), "abcd");

    // Hidden, then recoloured from the picker's hue slider at a third (green): it stays hidden.
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    PostToPage("toggle_mask_visibility");
    ASSERT_NE(Roi().GetMaskColorByID(4) & RoiToolMenuHandler::k_hiddenBit, 0u);
    PostToPage("set_mask_color");
    ASSERT_NE(core.GetMenuStateMachine()->GetPromptRoot(), nullptr);
    ASSERT_NE(core.GetMenuStateMachine()->GetPromptRoot()->GetElement("HueSlider"), nullptr);
    PostToPage("set_mask_color");  // a second press while the picker shows opens nothing more
    PostToPrompt("slide_hue", 1.0f / 3.0f);
    AnswerPrompt("promptOption2");
    const uint32_t green = 0x0000ff00u;
    EXPECT_EQ(Roi().GetMaskColorByID(4), green | RoiToolMenuHandler::k_hiddenBit);
    EXPECT_EQ(RoiMaskColourTexel(*dvr, 4), green | RoiToolMenuHandler::k_hiddenBit);
    PostToPage("toggle_mask_visibility");
    EXPECT_EQ(Roi().GetMaskColorByID(4), green);
    EXPECT_TRUE(m_kit->Notices().messages.empty());

    // The tabs as the user sees them: the masks tab with the name and a green swatch, the general tab without.
    m_kit->Frame();
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(root->GetElement("current_mask_label"))->GetText(), "abcd");
    const TestSupport::Picture masks = DrawPage(*root, "roi-masks");
    PostToPage("generalTab");
    m_kit->Frame();
    const TestSupport::Picture general = DrawPage(*root, "roi-general");
    PostToPage("meshesTab");
    m_kit->Frame();
    DrawPage(*root, "roi-meshes");
    PostToPage("2DSegTab");
    m_kit->Frame();
    DrawPage(*root, "roi-proof");
    auto greenPixels = [](const TestSupport::Picture& picture)
    {
        int count = 0;
        for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
            count += picture.rgba[i] < 40 && picture.rgba[i + 1] > 215 && picture.rgba[i + 2] < 40;
        return count;
    };
    EXPECT_GT(greenPixels(masks), 100) << "the swatch";
    EXPECT_EQ(greenPixels(general), 0);

    // In demo mode a new name and colour hold for the session only.
    ConfigManager::SetBoolVariable("demoMode", true);
    PostToPage("masksTab");
    PostToPage("edit_mask_name");
    dynamic_cast<QV::GUILabel*>(core.GetMenuStateMachine()->GetPromptRoot()->GetElement("Textbox"))->SetText("Demo");
    AnswerPrompt("promptOption2");
    PostToPage("set_mask_color");
    AnswerPrompt("promptOption2");
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_EQ(Roi().GetMaskNameByID(4), "Demo");
    EXPECT_EQ(Roi().GetMaskColorByID(4), 0x000000ffu);

    VoxelProject& again = m_kit->ReopenProject();
    EXPECT_EQ(again.GetROIManager()->GetMaskNameByID(4), "abcd");
    EXPECT_EQ(again.GetROIManager()->GetMaskColorByID(4), green);
}

// In a connected room the page's mask changes go out through the room's client: the mask display bits, the
// hidden and the recoloured colour of the mask, and a deletion as a stroke of its own.
TEST_F(RoiToolGLTest, TheMaskPagesShareVisibilityColoursAndDeletionsWithTheRoom)
{
    TestSupport::ConvertedStack stack("RoiRoomMasks", {64, 64, 64});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Core& core = m_kit->GetCore();
    const auto sent = std::make_shared<TestSupport::TransportLog>();
    CoreTestAccess::ReplaceMultiplayerClient(
        core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(sent)));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    Open(stack, 1.4f);
    DrawProject();
    DrawBox();
    if (HasFatalFailure())
        return;
    Logic(true).SetRoiLocked(true);
    Paint({{true, Sphere{glm::vec3(0.0f), 6.0f * m_rootVoxel, 4}}}, 5);
    Frame();
    Project().SetMaskID(4, false);
    const std::unique_ptr<QV::GUIElement> root = BuildPage();
    ASSERT_NE(root, nullptr);
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    const uint32_t chosen = 0x00336699u;
    Roi().SetMaskColorByID(chosen, 4);
    const TestSupport::HeldClock held; // the room is kept however long the steps below take
    TestSupport::EnterClientStateKeepingWorld(client, *core.GetWorldState(), MultiplayerClient::Connected);
    client.Update(0.0f);

    // The records of one page action: the client sends what the action updated on its next step.
    auto recordsOf = [&](const std::function<void()>& act, uint32_t id)
    {
        const size_t before = sent->datagrams.size();
        act();
        client.Update(0.0f);
        std::vector<std::vector<char>> found;
        for (const TestSupport::RecordedUpdate& record : sent->Records(before))
            if (record.id == id)
                found.push_back(record.bytes);
        return found;
    };
    auto lastInt = [](const std::vector<char>& bytes)
    {
        int32_t value = 0;
        std::memcpy(&value, bytes.data() + bytes.size() - 4, 4);
        return value;
    };
    // A colour list of one pair ends with the id (16 bits) and the colour (32 bits).
    auto texel = [](const std::vector<char>& bytes)
    {
        uint16_t id = 0;
        uint32_t colour = 0;
        std::memcpy(&id, bytes.data() + bytes.size() - 6, 2);
        std::memcpy(&colour, bytes.data() + bytes.size() - 4, 4);
        return std::pair<uint16_t, uint32_t>{id, colour};
    };

    PostToPage("masksTab");
    dvr->SetShowMaskedVoxels(true);
    dvr->SetShowUnmaskedVoxels(false);
    auto shown = recordsOf([&] { PostToPage("view_mask_colors", "", false); }, IStateProcessor::IsShowingMasks);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(lastInt(shown[0]), 4 + 8);
    shown = recordsOf([&] { PostToPage("view_mask_colors", "", true); }, IStateProcessor::IsShowingMasks);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(lastInt(shown[0]), 4 + 8 + 32);

    auto colours = recordsOf([&] { PostToPage("toggle_mask_visibility"); }, IStateProcessor::MaskIdTexelPairs);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(texel(colours[0]), (std::pair<uint16_t, uint32_t>{4, chosen | RoiToolMenuHandler::k_hiddenBit}));

    TestSupport::RecordingSetterPrompt picker;
    Page().SetColorPrompt(&picker);
    PostToPage("set_mask_color");
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0].file, ToolColorPicker::k_promptFile);
    colours = recordsOf([&] { picker.shown[0].second(); }, IStateProcessor::MaskIdTexelPairs);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(texel(colours[0]), (std::pair<uint16_t, uint32_t>{4, 0x000000ffu | RoiToolMenuHandler::k_hiddenBit}))
        << "the picker opens on red";

    PostToPage("generalTab");
    m_kit->Frame();
    auto* remove = dynamic_cast<QV::GUIButton*>(root->GetElement("delete_mask_button"));
    ASSERT_NE(remove, nullptr);
    PostToPage(remove->GetAction(), remove->GetArgument());
    ASSERT_FALSE(m_kit->Notices().prompts.empty());
    auto strokes = recordsOf([&] { m_kit->Notices().prompts.back().callbacks[1](); }, IStateProcessor::MaskStrokes);
    ASSERT_EQ(strokes.size(), 1u);
    ASSERT_GE(strokes[0].size(), 84u);
    MaskStroke stroke;
    std::memcpy(&stroke, strokes[0].data() + strokes[0].size() - 84, 84);
    EXPECT_EQ(stroke.flags, (4u << 16) | 4u);
    EXPECT_EQ(stroke.center, glm::vec3(0.0f));
    EXPECT_EQ(stroke.radius, 0.0f);
    EXPECT_EQ(stroke.inverseRotation, glm::mat4(1.0f));
    Page().SetColorPrompt(nullptr);
}

// The Proof tab's division prompt steps each axis between 1 and 8 and shows the counts; its answer stores one
// region per cell, which together cover the volume, also after a reopen. The prompt starts at 1 x 1 x 1 each time.
TEST_F(RoiToolGLTest, TheProofTabCutsTheVolumeIntoTheChosenGridOfStoredRegions)
{
    TestSupport::ConvertedStack stack("RoiGrid", {32, 32, 32});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack, 1.4f);
    const std::unique_ptr<QV::GUIElement> root = BuildPage();
    ASSERT_NE(root, nullptr);
    PostToPage("2DSegTab");
    PostToPage("create_proofreading_rois");
    ASSERT_NE(m_kit->GetCore().GetMenuStateMachine()->GetPromptRoot(), nullptr);
    EXPECT_EQ(PromptText("Label_x_value"), "1");
    struct
    {
        const char* argument;
        const char* label;
        const char* shown;
    } const steps[] = {
        {"0", "Label_x_value", "1"}, {"1", "Label_x_value", "2"}, {"1", "Label_x_value", "3"},
        {"3", "Label_y_value", "2"}, {"2", "Label_y_value", "1"}, {"2", "Label_y_value", "1"},
        {"5", "Label_z_value", "2"}, {"9", "Label_z_value", "2"}, {"x", "Label_z_value", "2"},
    };
    for (const auto& step : steps)
    {
        PostToPrompt(step.argument);
        EXPECT_EQ(PromptText(step.label), step.shown) << step.argument;
    }
    EXPECT_EQ(RoiToolMenuHandler::GetProofreadingDivisions(), glm::ivec3(3, 1, 2));
    EXPECT_TRUE(Roi().GetRoiList().empty());
    DrawPage(*m_kit->GetCore().GetMenuStateMachine()->GetPromptRoot(), "roi-division-prompt");
    AnswerPrompt("promptOption2");
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(), "Created proofreading ROIs.");
    EXPECT_EQ(m_kit->Notices().durations.back(), 2000);

    // Every voxel centre of the stack lies in some region, and every region lies in the stack.
    auto covers = [](const ROIManager::RoiMetaList& rois, const glm::vec3& stackSize)
    {
        const glm::vec3 half = stackSize * 0.5f;
        for (const auto& roi : rois)
            if (glm::any(glm::lessThan(roi.bb.first, -half - 1e-4f)) ||
                glm::any(glm::greaterThan(roi.bb.second, half + 1e-4f)))
                return false;
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                {
                    const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) / 32.0f * stackSize - half;
                    bool inside = false;
                    for (const auto& roi : rois)
                        inside = inside || (glm::all(glm::greaterThanEqual(p, roi.bb.first)) &&
                                            glm::all(glm::lessThanEqual(p, roi.bb.second)));
                    if (!inside)
                        return false;
                }
        return true;
    };
    const ROIManager::RoiMetaList stored = Roi().GetRoiList();
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_TRUE(covers(stored, project.GetStackSize()));
    // Both pages list the new regions on their next frame.
    PostToPage("generalTab");
    m_kit->Frame();
    EXPECT_EQ(root->GetElement("roi_list_container")->GetChildren().size(), stored.size());
    DrawPage(*root, "roi-general-regions");

    VoxelProject& again = m_kit->ReopenProject();
    const ROIManager::RoiMetaList reopened = again.GetROIManager()->GetRoiList();
    ASSERT_EQ(reopened.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
    {
        EXPECT_EQ(reopened[i].id, stored[i].id);
        EXPECT_LT(glm::length(reopened[i].bb.first - stored[i].bb.first), 1e-3f) << i;
        EXPECT_LT(glm::length(reopened[i].bb.second - stored[i].bb.second), 1e-3f) << i;
    }

    // Opened again, the prompt starts over at one region: the whole volume.
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "RoiTool", display));
    const std::unique_ptr<QV::GUIElement> page = BuildPage();
    PostToPage("2DSegTab");
    PostToPage("create_proofreading_rois");
    EXPECT_EQ(PromptText("Label_x_value"), "1");
    EXPECT_EQ(RoiToolMenuHandler::GetProofreadingDivisions(), glm::ivec3(1));
    AnswerPrompt("promptOption2");
    EXPECT_EQ(again.GetROIManager()->GetRoiList().size(), stored.size() + 1);
}

} // namespace
