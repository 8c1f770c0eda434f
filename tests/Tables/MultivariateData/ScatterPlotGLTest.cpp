// A scatter plot end to end over a converted project: a table that python writes as a CSV file is imported into
// the project's store, the reopened project shows it, and a picture of the frame
// (<build>/tool-frames/scatter_plot.png, then scatter_plot_reopened.png) has each point's sphere in its ramp
// colour where the camera projects it; the axis choice made while the plot is shown survives reopening.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/MVDLoader.h"
#include "Tables/MultivariateData/Visualization.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/TextEngine/TextEngine.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"

namespace
{
constexpr int k_scatterPictureSize = 320;

// Four columns in 0 .. 1 each (so that plot coordinates equal the values) and a colour column 0, 5, 10.
const char* const k_scatterCsvScript = R"(
import csv, sys
rows = [(0.2, 0.0, 0.5, 0), (0.5, 0.7, 0.3, 5), (0.8, 0.4, 0.7, 10), (0.0, 1.0, 1.0, 0), (1.0, 0.6, 0.0, 10)]
with open(sys.argv[1], "w", newline="") as f:
    out = csv.writer(f)
    out.writerow(["area", "depth", "height", "intensity"])
    out.writerows(rows)
)";

const glm::vec3 k_scatterValues[] = {{0.2f, 0.0f, 0.5f}, {0.5f, 0.7f, 0.3f}, {0.8f, 0.4f, 0.7f}, {0.0f, 1.0f, 1.0f},
                                     {1.0f, 0.6f, 0.0f}};
// The ramp's colour channel of each point: red at the minimum, blue in the middle, green at the maximum.
const int k_scatterChannel[] = {0, 2, 1, 0, 1};

class ScatterPlotGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ScatterPlotGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        TextEngine* engine = TextEngine::GetInstance();
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("Large", 20, 0, 0);
        engine->AddStyle("ScaleBar", 14, 0, 0);
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_kit.reset();
            QV::ModelLoader::ClearCache();
            TextEngine::GetInstance()->Release();
        }
        TestSupport::GLTest::TearDown();
    }

    StateSync::WorldState& WorldState() { return *m_kit->GetCore().GetWorldState(); }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    TestSupport::ScratchFolder m_folder{"ts-scatter-gl"};
};

glm::ivec2 ScatterPixelOf(const QV::Camera& camera, const glm::vec3& point)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * k_scatterPictureSize), int((0.5f - ndc.y * 0.5f) * k_scatterPictureSize)};
}

// The pixel within `radius` of `at` whose `channel` leads the other two by the most, as (that lead, channel value).
glm::ivec2 ScatterLeadOf(const TestSupport::Picture& picture, glm::ivec2 at, int channel, int radius = 2)
{
    glm::ivec2 best(-255, 0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
            {
                const auto pixel = picture.At(x, y);
                const int value = pixel[channel];
                const int lead = value - std::max(pixel[(channel + 1) % 3], pixel[(channel + 2) % 3]);
                if (lead > best.x)
                    best = {lead, value};
            }
    return best;
}

// Every point's sphere where the camera puts the plot's transform of `plotPoint(values)`, in its channel.
void ExpectScatterPoints(const TestSupport::Picture& picture, const QV::Camera& camera, const glm::mat4& plot,
                         glm::vec3 (*plotPoint)(const glm::vec3&))
{
    for (size_t i = 0; i < 5; ++i)
    {
        const glm::vec3 room = glm::vec3(plot * glm::vec4(plotPoint(k_scatterValues[i]), 1.0f));
        const glm::ivec2 pixel = ScatterPixelOf(camera, room);
        const glm::ivec2 lead = ScatterLeadOf(picture, pixel, k_scatterChannel[i]);
        EXPECT_GT(lead.y, 100) << "point " << i << " at pixel " << pixel.x << "," << pixel.y;
        EXPECT_GT(lead.x, 60) << "point " << i << " at pixel " << pixel.x << "," << pixel.y;
    }
}

TEST_F(ScatterPlotGLTest, AnImportedTableIsDrawnAsPointsWhereTheyBelongAndItsAxesSurviveAReopen)
{
    TestSupport::ConvertedStack stack("ScatterCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    const std::string csv = m_folder / "cells.csv";
    const std::string script = m_folder / "write.py";
    std::ofstream(script) << k_scatterCsvScript;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + csv + "'").c_str()), 0);

    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::DBAccessor db = project.GetProjectFile().GetDBAccessor();
        ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, csv, true));
        ASSERT_TRUE(db.SetValueInExperiment<std::string>("mvdName", "cells"));
    }
    m_kit->CloseProject();
    VoxelProject& project = m_kit->ReopenProject();
    const std::shared_ptr<MVD::Visualization> plot = project.GetMultivariateDataMap().at(MVD::Imported);
    ASSERT_EQ(plot->GetTable().GetColumns().size(), 4u);
    EXPECT_EQ(plot->GetTable().GetColumns()[3]->GetName(), "intensity");
    EXPECT_EQ(plot->GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    ASSERT_EQ(WorldState().GetGlobalState().scatterPlotSource, uint8_t(MVD::Imported)) << "the imported plot is shown";

    TestSupport::ToolFrame frame(*m_kit, k_scatterPictureSize, k_scatterPictureSize);
    const glm::mat4 placement = plot->GetTransform();
    const glm::vec3 centre(placement * glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    const QV::Camera camera = frame.LookAt(centre + glm::vec3(0.0f, 0.0f, 2.0f), centre, 45.0f);
    m_kit->Controller(true).SetPose({3.0f, -3.0f, 0.0f});
    m_kit->Controller(false).SetPose({3.0f, -3.0f, 0.5f});
    const auto drawFrame = [&](const std::string& name)
    {
        m_kit->Geometry().ClearCalls();
        m_kit->Frame();
        project.Update(1.0f / 90.0f);
        return frame.Draw(camera, name);
    };
    const TestSupport::Picture picture = drawFrame("scatter_plot");
    ASSERT_EQ(plot->GetPoints().size(), 5u);
    ExpectScatterPoints(picture, camera, placement, [](const glm::vec3& v) { return v; });
    // Between the points: the dark room, at most a faint grid line.
    const glm::ivec2 empty = ScatterPixelOf(camera, glm::vec3(placement * glm::vec4(0.35f, 0.2f, 0.5f, 1.0f)));
    const auto pixel = picture.At(empty.x, empty.y);
    EXPECT_LT(int(pixel[0]) + int(pixel[1]) + int(pixel[2]), 90);

    // x and y swapped while the plot is shown, saved with the project's settings, read again on opening.
    plot->SetAxisColumn(1, 0);
    plot->SetAxisColumn(0, 1);
    plot->Rebuild();
    project.SaveSettings();
    WorldState().Set(StateSync::Global::MVDAxisIndex, glm::ivec4(0)); // the room says nothing
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const std::shared_ptr<MVD::Visualization> reopened = again.GetMultivariateDataMap().at(MVD::Imported);
    EXPECT_EQ(reopened->GetAxisIndex(), glm::ivec4(1, 0, 2, 3));
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    again.Update(1.0f / 90.0f);
    const TestSupport::Picture swapped = frame.Draw(camera, "scatter_plot_reopened");
    ExpectScatterPoints(swapped, camera, reopened->GetTransform(),
                        [](const glm::vec3& v) { return glm::vec3(v.y, v.x, v.z); });
}
} // namespace
