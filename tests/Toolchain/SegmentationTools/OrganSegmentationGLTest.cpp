// The block selector's organ segmentation over a converted project: refused without the medical metadata, refused
// when no model is installed, and with the stand-in model script (tests/data/python) its known labels become the
// project's masks, which the reopened project reads; a failing or wrong-sized run keeps the masks as they were.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/OrganSegmenter/CTScanOrganSegmenter.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Platform/HelperProcess.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingProcessWindows.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
// 24 x 20 x 12 voxels, 5760 in all. The split points used by OrganLabel fall at x = 12 and z = 6,
// so labels written mirrored along x or z, or with those two axes swapped, do not match.
const glm::ivec3 k_organVolume(24, 20, 12);

// The label a voxel must hold after a successful run: 1 to 4, one for each quarter of the x-z
// plane, with y playing no part. Voxel (11, y, 5) gives 1, (12, y, 5) gives 2, (11, y, 6) gives 3
// and (12, y, 6) gives 4. It is never 0, so a voxel StoredLabels finds without a label counts as
// wrong.
uint16_t OrganLabel(int x, int, int z)
{
    return uint16_t(1 + (2 * x >= k_organVolume.x) + 2 * (2 * z >= k_organVolume.z));
}

// Binary mode keeps the bytes as they are, which the before-and-after comparison of the mask file
// needs. A file that cannot be opened reads as an empty string.
std::string OrganFileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Its settings are process-wide and last as long as the object, so it has to outlive the Infer()
// call it is meant for. The destructor clears the settings instead of restoring earlier ones: when
// two objects overlap, the end of the inner one also ends the settings of the outer.
struct OrganStandIn
{
    explicit OrganStandIn(const char* mode, const std::string& arguments = "")
    {
        Platform::SetPythonFolder(TS_TEST_DATA_DIR "/python");
        setenv("TS_ORGAN_STANDIN_MODE", mode, 1);
        setenv("TS_ORGAN_STANDIN_ARGUMENTS", arguments.c_str(), 1);
    }
    ~OrganStandIn()
    {
        Platform::SetPythonFolder("");
        unsetenv("TS_ORGAN_STANDIN_MODE");
        unsetenv("TS_ORGAN_STANDIN_ARGUMENTS");
    }
};

class OrganSegmentationGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("OrganSegmentationGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A skip or fatal failure in the base SetUp leaves just that function, so it has to be
        // asked for here before the kit is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        StartKit();
        m_kit->AssignControllers();
        // Every test converts its own stack, so metadata and masks written by one test do not
        // reach another.
        m_stack = std::make_unique<TestSupport::ConvertedStack>("Chest", k_organVolume);
        ASSERT_TRUE(m_stack->Converted()) << m_stack->Error();
        Open();
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when no kit was started. Otherwise background tasks
        // finish first, then the kit closes, and the stack goes last because the kit's project was
        // opened from its file.
        if (!IsSkipped())
        {
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
            CloseKit();
            m_stack.reset();
        }
        TestSupport::GLTest::TearDown();
    }

    // Also called after each helper that closes the project, since tool and model are chosen anew
    // for the reopened one. The tool comes before the Post, because Page() looks the handler up in
    // the active tool. A failed assertion leaves this function but not its caller.
    void Open()
    {
        VoxelProject& project = m_kit->OpenProject(m_stack->ProjectFile());
        project.LoadFirstFrame();
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "BlockSelectorTool", display));
        Post("select_ml_model", "1");
        ASSERT_EQ(Page().GetModelIndex(), 1);
    }
    // What a project made from medical images holds: the voxel-to-patient matrix and the value parameters.
    void StoreMedicalMetadata()
    {
        // The kit lets go of the project before a second handle writes to the same file. The inner
        // scope ends that handle before Open() loads the project again.
        m_kit->CloseProject();
        {
            ProjectIO::Project file = ProjectIO::OpenProject(m_stack->ProjectFile());
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            ASSERT_TRUE(db.SetValue("NIfTIAffineTransform", glm::mat4(1.0f)));
            // Bias, scale, bits per pixel and a second bias, in the order in which they come back
            // in the expected argument list: -1024, 1, 16, 0.
            ASSERT_TRUE(db.SetValue("DCMBiasAndScale", glm::vec4(-1024.0f, 1.0f, 16.0f, 0.0f)));
            file.Close();
        }
        Open();
    }
    // Looked up on each call, because closing and reopening the project goes with choosing the
    // tool again. A reference kept across that may be stale.
    BlockSelectorToolMenuHandler& Page() { return *m_kit->GetActiveTool(true)->GetComponent<BlockSelectorToolMenuHandler>(); }
    void Post(const std::string& action, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        Page().OnGUIAction(event);
    }
    // "do_inference" as a user presses it, through the headset's delayed start, to the end of the run.
    void Infer()
    {
        Post("do_inference");
        // Work queued during an Update() is not covered by the WaitAll() before it, so the pair is
        // repeated to carry the run through its stages. A run with more stages than these rounds
        // allow would still be under way when the checks begin.
        for (int round = 0; round < 3; ++round)
        {
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
        }
    }
    std::filesystem::path MaskFile() const
    {
        return CTScanOrganSegmenter::MaskFileOf(m_stack->ProjectFile()).string();
    }
    // The labels of the project's mask file at every voxel, as a reader of the reopened project finds them; empty
    // when it holds none.
    std::vector<uint16_t> StoredLabels()
    {
        // Reads through a handle of its own, then opens the project again, so callers get the kit
        // back with a fresh page. If the reader cannot be initialised, the result stays empty and
        // the caller's size check reports it.
        m_kit->CloseProject();
        ProjectIO::Project file = ProjectIO::OpenProject(m_stack->ProjectFile());
        MaskOctreeReader reader;
        std::vector<uint16_t> labels;
        if (reader.Init(file, file.GetDataType(), file.GetChannelCount(), file.GetBlockSize(), file.GetFrameCount(),
                        file.GetPyramidHeight()))
            for (int z = 0; z < k_organVolume.z; ++z)
                for (int y = 0; y < k_organVolume.y; ++y)
                    for (int x = 0; x < k_organVolume.x; ++x)
                    {
                        // Starts at the full pyramid height and is compared again after the
                        // lookup: a block reported at another level is not read, and the voxel
                        // counts as 0.
                        int level = file.GetPyramidHeight();
                        const glm::vec3 point(x, y, z);
                        const MaskBlockRecord block = reader.GetBlockByPoint(0, level, point);
                        uint16_t value = 0;
                        if (block.m_raster.Valid() && level == file.GetPyramidHeight())
                        {
                            // The voxel's place inside its block. Labels take two bytes, so at.x =
                            // 5 starts at byte 10 of the scan line.
                            const glm::ivec3 at = glm::ivec3(point - block.m_origin);
                            std::memcpy(&value, block.m_raster.GetScanLinePtr(at.y, at.z) + size_t(at.x) * 2, 2);
                        }
                        // Added even when no block was found, with x running fastest, then y, then
                        // z. The comparison in the test walks the list in the same order.
                        labels.push_back(value);
                    }
        file.Close();
        Open();
        return labels;
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
};
} // namespace

TEST_F(OrganSegmentationGLTest, WithoutTheMedicalMetadataOrAModelNothingRuns)
{
    const auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(presenter);
    // The script folder is in place for this first run, so the refusal can be put down to the
    // missing metadata.
    const OrganStandIn standIn("");
    Infer();
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the scripted presenter installed.
    Platform::SetMessageBoxPresenter(previous);
    ASSERT_EQ(presenter->GetShown().size(), 1u);
    EXPECT_EQ(presenter->GetShown()[0].text,
              "Unfortunately we don't have enough metadata to apply totalsegmentator to this project. Please "
              "recreate a Tessaly project from the original DICOM files, and then try totalSegmentator again on "
              "that project.\n");
    EXPECT_FALSE(Page().IsTotalSegmentatorRunning());
    EXPECT_FALSE(std::filesystem::exists(MaskFile()));

    // The metadata, but no model in the folder of the tool scripts.
    StoreMedicalMetadata();
    const TestSupport::ScratchFolder empty("ts-no-organs");
    // Replaces the folder standIn had set, while standIn is still alive. This refusal arrives as a
    // notice, not as a message box.
    Platform::SetPythonFolder(empty.Path().string());
    Infer();
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(), "No organ-segmentation model is installed.");
    EXPECT_FALSE(std::filesystem::exists(MaskFile()));
}

TEST_F(OrganSegmentationGLTest, TheModelsLabelsBecomeTheMasksOfTheReopenedProject)
{
    StoreMedicalMetadata();
    const TestSupport::ScratchFolder scratch("ts-organ-arguments");
    // The record of the arguments lies outside the exchange folder, because that folder is gone by
    // the time the record is read.
    const OrganStandIn standIn("arguments", (scratch.Path() / "arguments").string());
    // The application window makes way for the run and comes back when it has finished.
    TestSupport::RecordingProcessWindows windows;
    windows.Add(1, true);
    Platform::SetProcessWindows(&windows);
    Infer();
    // The global pointer refers to a local object, so it is cleared before any assertion can leave
    // the test.
    Platform::SetProcessWindows(nullptr);
    EXPECT_EQ(windows.Calls(), (std::vector<std::string>{"hide 1", "open console", "close console", "show 1"}));
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(), "TotalSegmentator has created masks for your data!");
    EXPECT_FALSE(Page().IsTotalSegmentatorRunning());

    // The argument list, number for number.
    std::string expected;
    // The identity matrix as sixteen pairs of lines: "--a00" is followed by 1.000000 and "--a01"
    // by 0.000000, in the six decimals std::to_string writes.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            expected += "--a" + std::to_string(i) + std::to_string(j) + "\n" + (i == j ? "1.000000\n" : "0.000000\n");
    expected += "--bias\n-1024.000000\n--scale\n1.000000\n--bitsPerPixel\n16.000000\n--tsjBias\n0.000000\n";
    expected += "--pyLocation\n" TS_TEST_DATA_DIR "/python\n--exchangeFolder\n";
    const std::string arguments = OrganFileText(scratch.Path() / "arguments");
    EXPECT_EQ(arguments.substr(0, expected.size()), expected);
    // The folder's name is not known beforehand, so it is taken from what follows the expected
    // text, less the closing line break.
    const std::string exchange = arguments.substr(expected.size(), arguments.size() - expected.size() - 1);
    EXPECT_FALSE(std::filesystem::exists(exchange)) << "the exchange folder goes with the run";

    const std::vector<uint16_t> labels = StoredLabels();
    // Fatal, because the loop below indexes the list without checking its length.
    ASSERT_EQ(labels.size(), size_t(k_organVolume.x) * k_organVolume.y * k_organVolume.z);
    size_t wrong = 0;
    size_t at = 0;
    for (int z = 0; z < k_organVolume.z; ++z)
        for (int y = 0; y < k_organVolume.y; ++y)
            for (int x = 0; x < k_organVolume.x; ++x)
                wrong += labels[at++] != OrganLabel(x, y, z);
    EXPECT_EQ(wrong, 0u) << "every voxel holds the model's label";

    // A run that fails, or answers labels of another size, keeps those masks.
    const std::string before = OrganFileText(MaskFile());
    for (const char* mode : {"fail", "wrongsize"})
    {
        // Overrides the settings of standIn, which is still in scope, and is built anew for each
        // mode because its destructor clears them.
        const OrganStandIn bad(mode);
        Infer();
        EXPECT_EQ(m_kit->Notices().messages.back(),
                  "TotalSegmentator has failed to create masks for your data. Please contact us for support.")
            << mode;
        EXPECT_EQ(OrganFileText(MaskFile()), before) << mode;
    }
}
