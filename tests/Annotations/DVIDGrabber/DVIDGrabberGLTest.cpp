// A voxel project whose store names a DVID server shows that server's slice in its scene: a DVID server of ours
// on 127.0.0.1 (dvid_server.py) serves a known volume, the project's frames apply the slice, and the slice drawn
// into a picture holds exactly the volume's values, in place and the right way round. Hidden, it draws nothing;
// a server that fails shows a message instead of a silent blank.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Platform/MessageBox.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/LocalPythonServer.h"
#include "VoxelProjectTestSupport.h"

namespace
{
// The fixture's project and Core, with the shipped shaders and textures.
class DVIDGrabberGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    }
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        Fixture::TearDownTestSuite();
    }
};

constexpr int k_side = 128;

DVIDGrabber::SlicePlane WholeXYPlane(float z)
{
    DVIDGrabber::SlicePlane plane;
    plane.centre = glm::vec3(32, 32, z);
    plane.normal = glm::vec3(0, 0, 1);
    plane.width = 64;
    plane.height = 64;
    plane.axis1 = glm::vec3(1, 0, 0);
    plane.axis2 = glm::vec3(0, 1, 0);
    return plane;
}

// The project's frames until `done` holds.
template <typename Condition>
void RunFramesUntil(VoxelProject& project, Condition done)
{
    for (int frame = 0; frame < 200000 && !done(); ++frame)
        project.Update(0.016f);
    ASSERT_TRUE(done());
}

// The slice as the project draws it, seen by a camera that looks at the project's object space x 0 .. 64,
// y 0 .. 64 (two picture pixels per slice pixel), on a dark blue background.
TestSupport::Picture DrawSlice(VoxelProject& project)
{
    const glm::mat4 model = project.GetTransformation()->GetCorrectedTransform();
    QV::Camera camera;
    camera.m_view = glm::inverse(model);
    camera.m_world = model;
    camera.m_projection = glm::ortho(0.0f, 64.0f, 0.0f, 64.0f, -100.0f, 100.0f);
    QV::FBO target;
    target.Init(k_side, k_side, true, false, true, false);
    target.Bind();
    glViewport(0, 0, k_side, k_side);
    glClearColor(0.0f, 0.0f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    project.GetDVIDGrabber()->Draw(&camera, &project);
    TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.Release();
    return picture;
}
} // namespace

TEST_F(DVIDGrabberGLTest, AProjectNamingADVIDServerShowsItsSliceExactly)
{
    TestSupport::LocalPythonServer server(TS_SOURCE_DIR "/tests/Annotations/DVIDGrabber/dvid_server.py");
    ASSERT_GT(server.Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
    const std::string path = MakeChannelsProject("dvid", 1, 1, [&](ProjectIO::DBAccessor& db) {
        db.SetStringInExperiment("dvid_server", server.Origin());
        db.SetStringInExperiment("dvid_uuid", "a1b2");
        db.SetStringInExperiment("dvid_datatypename", "grey");
    });
    std::unique_ptr<VoxelProject> project = Open(path);
    DVIDGrabber* grabber = project->GetDVIDGrabber();
    ASSERT_TRUE(grabber->HasSource());
    ASSERT_TRUE(grabber->HasImageService());
    EXPECT_TRUE(grabber->GetShowSlice());
    EXPECT_EQ(grabber->GetShownServer(), server.Origin());

    grabber->SetIsSliceVisible(true);
    grabber->RequestSlice(WholeXYPlane(20.0f));
    RunFramesUntil(*project, [&] { return grabber->GetAppliedSliceCount() == 1; });
    ASSERT_TRUE(grabber->GetLastError().empty()) << grabber->GetLastError();

    const TestSupport::Picture picture = DrawSlice(*project);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" / "DVIDSlice.png", picture);
    // Picture row r (top first) is object y = (127.5 - r) / 2; slice pixel (i, j) is voxel (i, j, 20).
    int wrong = 0;
    for (int r = 0; r < k_side; ++r)
        for (int c = 0; c < k_side; ++c)
        {
            const int i = c / 2;
            const int j = (k_side - 1 - r) / 2;
            const int expected = (i + 3 * j + 7 * 20) % 251;
            const unsigned char* pixel = picture.At(c, r);
            if (std::abs(int(pixel[0]) - expected) > 1 || pixel[1] != pixel[0] || pixel[2] != pixel[0])
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    // A move by the normal fetches the next plane; hidden, the slice draws nothing.
    grabber->MoveSlice(-3);
    RunFramesUntil(*project, [&] { return grabber->GetAppliedSliceCount() == 2; });
    EXPECT_EQ(grabber->GetPlane().centre.z, 17.0f);
    EXPECT_EQ(int(DrawSlice(*project).At(0, k_side - 1)[0]), (7 * 17) % 251);
    grabber->SetIsSliceVisible(false);
    const TestSupport::Picture hidden = DrawSlice(*project);
    for (int p = 0; p < k_side * k_side; ++p)
        ASSERT_TRUE(hidden.rgba[size_t(p) * 4] == 0 && hidden.rgba[size_t(p) * 4 + 2] > 70)
            << "pixel " << p << " was drawn";
}

TEST_F(DVIDGrabberGLTest, AFailingServerShowsAMessageAndTheSliceStaysAsItWas)
{
    TestSupport::LocalPythonServer server(TS_SOURCE_DIR "/tests/Annotations/DVIDGrabber/dvid_server.py");
    ASSERT_GT(server.Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
    auto boxes = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(boxes);
    const std::string path = MakeChannelsProject("broken", 1, 1, [&](ProjectIO::DBAccessor& db) {
        db.SetStringInExperiment("dvid_server", server.Origin());
        db.SetStringInExperiment("dvid_uuid", "a1b2");
        db.SetStringInExperiment("dvid_datatypename", "e500");
    });
    std::unique_ptr<VoxelProject> project = Open(path);
    DVIDGrabber* grabber = project->GetDVIDGrabber();
    grabber->SetIsSliceVisible(true);
    grabber->RequestSlice(WholeXYPlane(20.0f));
    RunFramesUntil(*project, [&] { return !grabber->GetLastError().empty(); });
    Platform::SetMessageBoxPresenter(previous);
    const auto shown = boxes->GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(server.Origin() + ": server answered 500"), std::string::npos) << shown[0].text;
    EXPECT_EQ(grabber->GetAppliedSliceCount(), 0);
}

// A 16-bit instance is drawn stretched from the slice's least to its largest value; a colour one as its red,
// green and blue.
TEST_F(DVIDGrabberGLTest, SixteenBitAndColourSlicesAreDrawnInTheirOwnForms)
{
    TestSupport::LocalPythonServer server(TS_SOURCE_DIR "/tests/Annotations/DVIDGrabber/dvid_server.py");
    ASSERT_GT(server.Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
    for (const char* instance : {"grey16", "colour"})
    {
        SCOPED_TRACE(instance);
        const std::string path = MakeChannelsProject(instance, 1, 1, [&](ProjectIO::DBAccessor& db) {
            db.SetStringInExperiment("dvid_server", server.Origin());
            db.SetStringInExperiment("dvid_uuid", "a1b2");
            db.SetStringInExperiment("dvid_datatypename", instance);
        });
        std::unique_ptr<VoxelProject> project = Open(path);
        DVIDGrabber* grabber = project->GetDVIDGrabber();
        grabber->SetIsSliceVisible(true);
        grabber->RequestSlice(WholeXYPlane(20.0f));
        RunFramesUntil(*project, [&] { return grabber->GetAppliedSliceCount() == 1; });
        ASSERT_TRUE(grabber->GetLastError().empty()) << grabber->GetLastError();
        const bool colour = std::string(instance) == "colour";
        EXPECT_EQ(grabber->GetSliceFormat(), colour ? DVIDPixelFormat::RGBA8 : DVIDPixelFormat::Grey16);
        const TestSupport::Picture picture = DrawSlice(*project);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" /
                                  ("DVIDSlice-" + std::string(instance) + ".png"),
                              picture);
        // The 16-bit values of the slice at z = 20 and their range.
        const auto value16 = [](int i, int j) { return ((i + 3 * j + 7 * 20) * 61) % 65521; };
        int low = 65535, high = 0;
        for (int j = 0; j < 64; ++j)
            for (int i = 0; i < 64; ++i)
            {
                low = std::min(low, value16(i, j));
                high = std::max(high, value16(i, j));
            }
        int wrong = 0;
        for (int r = 0; r < k_side; ++r)
            for (int c = 0; c < k_side; ++c)
            {
                const int i = c / 2;
                const int j = (k_side - 1 - r) / 2;
                const unsigned char* pixel = picture.At(c, r);
                glm::ivec3 expected;
                if (colour)
                    expected = glm::ivec3((i + 3 * j + 7 * 20) % 251, (4 * i) % 256, (5 * j) % 256);
                else
                {
                    const int grey = int(std::lround(double(value16(i, j) - low) / double(high - low) * 255.0));
                    expected = glm::ivec3(grey);
                }
                for (int k = 0; k < 3; ++k)
                    wrong += std::abs(int(pixel[k]) - expected[k]) > 2;
            }
        EXPECT_EQ(wrong, 0);
    }
}
