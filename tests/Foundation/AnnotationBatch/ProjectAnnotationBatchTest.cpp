// The batch operations of a project on its annotations, run on managers over the project's store: what one
// project exports, another imports, and both then export the same bytes.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Foundation/AnnotationBatch/ProjectAnnotationBatch.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "ProjectFileIO/AnnotationBatch.h"
#include "ProjectFileIO/MetaTestSupport.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using MetaTestSupport::MetaFixture;
using MetaTestSupport::ReadFile;
using MetaTestSupport::StoreMeta;
using MetaTestSupport::WriteFile;

// Positions in the files are physical units from the volume's lower corner; the store keeps voxels about
// the centre, so every import and export converts.
ProjectIO::CoordinateFrame BatchFrame()
{
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(64.0f, 32.0f, 16.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    frame.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
    return frame;
}

void PrepareProject(StoreMeta& meta)
{
    InstallProjectAnnotationBatch();
    meta.SetCoordinateFrame(BatchFrame());
    meta.Db().SetValue("voxelSize", glm::vec3(0.5f, 1.0f, 2.0f));
}

// The files a user brings, one per kind, with values the text forms carry exactly.
void ImportEveryKind(StoreMeta& meta, const std::string& experiment, const fs::path& folder)
{
    WriteFile(folder / "counts.csv", "color,x,y,z\n0,1.5,2,4\n2,4.5,5,6\n6,10,0,8\n");
    WriteFile(folder / "lineage.csv", "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n"
                                      "1,0,Red,0,1,2,4,-1\n1,1,Red,1,1.5,2,6,0\n2,2,Blue,0,4,5,8,-1\n");
    WriteFile(folder / "traces.csv", "series,frame,x,y,z\nRed,0,1,1,2\nRed,3,1.5,2,4\nCyan,1,3,3,6\n");
    WriteFile(folder / "measurements.json",
              R"({"measurements": [{"anchors": [{"x": 1, "y": 2, "z": 4}, {"x": 4, "y": 2, "z": 4},
                                                {"x": 4, "y": 6, "z": 4}]}],
                  "angles": [{"ref1": {"x": 2, "y": 1, "z": 2}, "position": {"x": 1, "y": 1, "z": 2},
                              "ref2": {"x": 1, "y": 3, "z": 2}}]})");
    WriteFile(folder / "cell.swc", "# a small cell\n1 1 8 8 8 2 -1\n2 3 9 8 8 0.5 1\n3 3 10 9 8 0.5 2\n"
                                   "4 3 9 10 8 0.5 2\n");
    WriteFile(folder / "labels.csv", "Nucleus,\nMembrane,Axon\n");
    WriteFile(folder / "landmarks.csv", "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n"
                                        "\"Tip\",255,128,0,Point,2,1,2,4,1,2,6\n"
                                        "\"Pole\",1,2,3,Multi-Point,1,3,3,8,3,3,8\n"
                                        "\"Pole\",1,2,3,Multi-Point,1,5,3,8,5,3,8\n"
                                        "\"Sheet\",4,5,6,Patch\n");
    ASSERT_TRUE(meta.ImportCountCSV(experiment, (folder / "counts.csv").string()));
    ASSERT_TRUE(meta.ImportLineageTracksCSV(experiment, (folder / "lineage.csv").string()));
    ASSERT_TRUE(meta.ImportTraceCSV(experiment, (folder / "traces.csv").string()));
    ASSERT_TRUE(meta.ImportMeasurementJSON(experiment, (folder / "measurements.json").string()));
    ASSERT_TRUE(meta.ImportSkeletonSWC(experiment, {(folder / "cell.swc").string()}));
    ASSERT_TRUE(meta.ImportLabelsCSV(experiment, (folder / "labels.csv").string()));
    ASSERT_TRUE(meta.ImportLandmarksCSV(experiment, (folder / "landmarks.csv").string()));
    ASSERT_TRUE(meta.ChangePatchLandmarkSize(experiment, "Sheet", 1, 2));
}

using FileOperation = std::function<bool(StoreMeta& meta, const std::string& experiment, const fs::path& file)>;

struct ExportForm
{
    const char* name;
    const char* file;
    FileOperation run;
};

// Every export form of every kind; the skeleton's SWC goes to one file per cell, named after the path.
const std::vector<ExportForm>& ExportForms()
{
    static const std::vector<ExportForm> forms = {
        {"counts CSV", "counts.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportCountCSV(e, f.string()); }},
        {"counts JSON", "counts.json", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportCountJSON(e, f.string()); }},
        {"lineage CSV", "lineage.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportLineageTracksCSV(e, f.string()); }},
        {"traces CSV", "traces.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportTraceCSV(e, f.string()); }},
        {"traces JSON", "traces.json", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportTraceJSON(e, f.string()); }},
        {"measurements CSV", "measurements.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportMeasurementCSV(e, f.string()); }},
        {"measurements JSON", "measurements.json", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportMeasurementJSON(e, f.string()); }},
        {"skeleton SWC", "cell.swc", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportSkeletonSWC(e, f.string()); }},
        {"skeleton HOC", "cell.hoc", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportSkeletonHOC(e, f.string()); }},
        {"skeleton CSV", "cell.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportSkeletonCSV(e, f.string()); }},
        {"adjacency pair", "cell.adj", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportAdjacencyListCSV(e, f.string()); }},
        {"labels CSV", "labels.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportLabelsCSV(e, f.string()); }},
        {"basic landmarks CSV", "basic.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportBasicLandmarksCSV(e, f.string()); }},
        {"placed landmarks CSV", "placed.csv", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportPlacedLandmarksCSV(e, f.string()); }},
        {"placed landmarks TPS", "placed.tps", [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ExportPlacedLandmarksTPS(e, f.string()); }},
    };
    return forms;
}

// The files of a folder by name, their texts with the export's time stamp lines blanked (two exports need
// not fall into one second).
std::map<std::string, std::string> FolderTexts(const fs::path& folder)
{
    static const std::regex stamp("Export Timestamp = [^\n]*");
    std::map<std::string, std::string> texts;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        texts[entry.path().filename().string()] =
            std::regex_replace(ReadFile(entry.path()), stamp, "Export Timestamp = <time>");
    return texts;
}

// Labels imported in one second are keyed by that second and their names: the store lists them by name.
class ProjectAnnotationBatchTest : public testing::Test
{
protected:
    void SetUp() override { LabelManager::SetClock([] { return std::time_t(1700000000); }); }
    void TearDown() override { LabelManager::SetClock(nullptr); }
};

TEST_F(ProjectAnnotationBatchTest, EveryKindCopiedIntoAnotherProjectExportsTheSameBytes)
{
    MetaFixture source;
    MetaFixture target;
    PrepareProject(source.Meta());
    PrepareProject(target.Meta());
    ImportEveryKind(source.Meta(), "other", source.Folder() / "in");
    if (HasFatalFailure())
        return;

    // The copy: each kind leaves the source through one form and enters the target, in another experiment.
    const fs::path carried = source.Folder() / "carried";
    fs::create_directories(carried);
    StoreMeta& from = source.Meta();
    StoreMeta& to = target.Meta();
    const auto file = [&](const char* name) { return (carried / name).string(); };
    ASSERT_TRUE(from.ExportCountJSON("other", file("counts.json")));
    ASSERT_TRUE(to.ImportCountJSON("default", file("counts.json")));
    ASSERT_TRUE(from.ExportLineageTracksCSV("other", file("lineage.csv")));
    ASSERT_TRUE(to.ImportLineageTracksCSV("default", file("lineage.csv")));
    ASSERT_TRUE(from.ExportTraceJSON("other", file("traces.json")));
    ASSERT_TRUE(to.ImportTraceJSON("default", file("traces.json")));
    ASSERT_TRUE(from.ExportMeasurementJSON("other", file("measurements.json")));
    ASSERT_TRUE(to.ImportMeasurementJSON("default", file("measurements.json")));
    ASSERT_TRUE(from.ExportSkeletonSWC("other", file("cell.swc")));
    std::vector<std::string> cells;
    for (const fs::directory_entry& entry : fs::directory_iterator(carried))
        if (entry.path().extension() == ".swc")
            cells.push_back(entry.path().string());
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_TRUE(to.ImportSkeletonSWC("default", cells));
    ASSERT_TRUE(from.ExportLabelsCSV("other", file("labels.csv")));
    ASSERT_TRUE(to.ImportLabelsCSV("default", file("labels.csv")));
    ASSERT_TRUE(from.ExportPlacedLandmarksCSV("other", file("placed.csv")));
    ASSERT_TRUE(to.ImportLandmarksCSV("default", file("placed.csv")));
    // The patch's grid size is not a column of the placed file.
    ASSERT_TRUE(to.ChangePatchLandmarkSize("default", "Sheet", 1, 2));

    const fs::path sourceOut = source.Folder() / "out";
    const fs::path targetOut = target.Folder() / "out";
    fs::create_directories(sourceOut);
    fs::create_directories(targetOut);
    for (const ExportForm& form : ExportForms())
    {
        EXPECT_TRUE(form.run(from, "other", sourceOut / form.file)) << form.name;
        EXPECT_TRUE(form.run(to, "default", targetOut / form.file)) << form.name;
    }
    const auto sourceTexts = FolderTexts(sourceOut);
    const auto targetTexts = FolderTexts(targetOut);
    EXPECT_EQ(sourceTexts.size(), 16u);
    for (const auto& [name, text] : sourceTexts)
    {
        ASSERT_EQ(targetTexts.count(name), 1u) << name;
        EXPECT_EQ(targetTexts.at(name), text) << name;
    }

    // The files carry what was imported, converted into the file frame and back.
    EXPECT_NE(sourceTexts.at("counts.csv").find("Red,1.500000,2.000000,4.000000\n"), std::string::npos)
        << sourceTexts.at("counts.csv");
    EXPECT_NE(sourceTexts.at("labels.csv").find("Axon,\nMembrane,\nNucleus,\n"), std::string::npos);
    EXPECT_NE(sourceTexts.at("placed.csv").find("\"Pole\""), std::string::npos);
    for (StoreMeta* meta : {&from, &to})
    {
        const std::string experiment = meta == &from ? "other" : "default";
        EXPECT_EQ(meta->GetNumberOfCounts(experiment), 3);
        EXPECT_EQ(meta->GetNumberOfLineageTracks(experiment), 2);
        EXPECT_EQ(meta->GetNumberOfTraces(experiment), 3);
        EXPECT_EQ(meta->GetNumberOfMeasurements(experiment), 2);
        EXPECT_EQ(meta->GetNumberOfSkeletonNodes(experiment), 4);
        EXPECT_EQ(meta->GetLabels(experiment), (std::vector<std::string>{"Axon", "Membrane", "Nucleus"}));
        EXPECT_EQ(meta->GetNumberOfLandmarks(experiment), 3);
    }
    // Nothing reached the experiments that were not named.
    EXPECT_EQ(from.GetNumberOfCounts("default"), 0);
    EXPECT_EQ(to.GetNumberOfCounts("other"), 0);
}
} // namespace
