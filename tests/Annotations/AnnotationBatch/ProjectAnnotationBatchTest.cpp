// The batch operations of a project on its annotations, run on managers over the project's store: what one
// project exports, another imports, and both then export the same bytes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Annotations/AnnotationBatch/ProjectAnnotationBatch.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "ProjectFileIO/AnnotationBatch.h"
#include "ProjectFileIO/MetaTestSupport.h"
#include "Support/ChildProcess.h"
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
    // The first vector is the voxel size, the second the volume in voxels, so the volume spans 32
    // units on each axis. The count at 1.5, 2, 4 lies 3, 2, 2 voxels from the lower corner. The
    // voxel sizes are powers of two, so converting such values by them loses nothing to rounding,
    // which the comparison of bytes after repeated conversions relies on.
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(64.0f, 32.0f, 16.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    frame.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
    return frame;
}

// The managers are installed for the whole program, not for one project, so each test calls this
// before its first annotation. The voxel size stored under "voxelSize" has to agree with the one
// in BatchFrame. Without a mesh folder the project's own setting stays untouched; only the test
// that copies meshes passes one.
void PrepareProject(StoreMeta& meta, const fs::path& meshes = {})
{
    InstallProjectAnnotationBatch();
    MeshManager::InstallProjectMeshJobs();
    if (!meshes.empty())
        meta.SetMeshes(meshes);
    meta.SetCoordinateFrame(BatchFrame());
    meta.Db().SetValue("voxelSize", glm::vec3(0.5f, 1.0f, 2.0f));
}

// The files a user brings, one per kind, with values the text forms carry exactly.
void ImportEveryKind(StoreMeta& meta, const std::string& experiment, const fs::path& folder)
{
    WriteFile(folder / "counts.csv", "color,x,y,z\n0,1.5,2,4\n2,4.5,5,6\n6,10,0,8\n");
    // Track 1 has two points, the second naming point 0 as its parent; track 2 has a single one. A
    // parent of -1 means none, so three rows make two tracks.
    WriteFile(folder / "lineage.csv", "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n"
                                      "1,0,Red,0,1,2,4,-1\n1,1,Red,1,1.5,2,6,0\n2,2,Blue,0,4,5,8,-1\n");
    WriteFile(folder / "traces.csv", "series,frame,x,y,z\nRed,0,1,1,2\nRed,3,1.5,2,4\nCyan,1,3,3,6\n");
    WriteFile(folder / "measurements.json",
              R"({"measurements": [{"anchors": [{"x": 1, "y": 2, "z": 4}, {"x": 4, "y": 2, "z": 4},
                                                {"x": 4, "y": 6, "z": 4}]}],
                  "angles": [{"ref1": {"x": 2, "y": 1, "z": 2}, "position": {"x": 1, "y": 1, "z": 2},
                              "ref2": {"x": 1, "y": 3, "z": 2}}]})");
    // Nodes 3 and 4 both name node 2 as parent, so the cell has a branch, and the single -1 makes
    // all four nodes one cell. That is why the SWC export gives one file.
    WriteFile(folder / "cell.swc", "# a small cell\n1 1 8 8 8 2 -1\n2 3 9 8 8 0.5 1\n3 3 10 9 8 0.5 2\n"
                                   "4 3 9 10 8 0.5 2\n");
    WriteFile(folder / "labels.csv", "Nucleus,\nMembrane,Axon\n");
    // Four rows give three landmarks: the two "Pole" rows are placements of one multi-point
    // landmark. The "Sheet" row stops after its type, so the patch comes without a position or a
    // grid size.
    WriteFile(folder / "landmarks.csv", "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n"
                                        "\"Tip\",255,128,0,Point,2,1,2,4,1,2,6\n"
                                        "\"Pole\",1,2,3,Multi-Point,1,3,3,8,3,3,8\n"
                                        "\"Pole\",1,2,3,Multi-Point,1,5,3,8,5,3,8\n"
                                        "\"Sheet\",4,5,6,Patch\n");
    // A failed ASSERT leaves only this helper, not the test that called it; callers therefore look
    // at HasFatalFailure before they use the project.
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

// One row of the export table that the tests loop over. `name` is more than a label for messages:
// the full-disk test picks the forms to skip by its text, so a renamed form can change what that
// test runs.
struct ExportForm
{
    const char* name;
    const char* file;
    FileOperation run;
};

// Every export form of every kind; the skeleton's SWC goes to one file per cell, named after the path.
const std::vector<ExportForm>& ExportForms()
{
    // The forms are run into one folder, so the file names have to differ; a repeated one would
    // overwrite an earlier export and lower the count of files. The lambdas capture nothing and
    // take the project as an argument, which lets one static table serve all tests.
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
    // The pattern stops at the end of the line, so all text around the stamp still takes part in
    // the comparison.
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
    // With a running clock, labels imported across the end of a second could get different seconds
    // in their keys, and the expected order Axon, Membrane, Nucleus would depend on timing.
    void SetUp() override { LabelManager::SetClock([] { return std::time_t(1700000000); }); }
    void TearDown() override { LabelManager::SetClock(nullptr); }
};

// The source holds its annotations in "other", the target receives them in "default". The
// different names show that an import follows its argument, not the name the data had before, and
// let the checks near the end see counts that went to the wrong experiment. Equal exports on both
// sides then show that the copy lost nothing these files can express.
TEST_F(ProjectAnnotationBatchTest, EveryKindCopiedIntoAnotherProjectExportsTheSameBytes)
{
    MetaFixture source;
    MetaFixture target;
    PrepareProject(source.Meta(), source.Folder() / "p_meshes");
    PrepareProject(target.Meta(), target.Folder() / "p_meshes");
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
    // The SWC export derives its file names from the path and the cell, so the test looks for the
    // extension instead of relying on a name. With one cell in the project exactly one such file
    // is expected.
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
    // Fifteen forms make sixteen files: the adjacency form writes two, and the skeleton forms
    // write one each because there is one cell.
    EXPECT_EQ(sourceTexts.size(), 16u);
    for (const auto& [name, text] : sourceTexts)
    {
        ASSERT_EQ(targetTexts.count(name), 1u) << name;
        EXPECT_EQ(targetTexts.at(name), text) << name;
    }

    // The files carry what was imported, converted into the file frame and back.
    EXPECT_NE(sourceTexts.at("counts.csv").find("Red,1.500000,2.000000,4.000000\n"), std::string::npos)
        << sourceTexts.at("counts.csv");
    // The import held "Nucleus" on one line and "Membrane,Axon" on the next; the empty cell after
    // "Nucleus," makes no label. The export lists the three by name, one to a line.
    EXPECT_NE(sourceTexts.at("labels.csv").find("Axon,\nMembrane,\nNucleus,\n"), std::string::npos);
    EXPECT_NE(sourceTexts.at("placed.csv").find("\"Pole\""), std::string::npos);
    for (StoreMeta* meta : {&from, &to})
    {
        const std::string experiment = meta == &from ? "other" : "default";
        // The same numbers must hold on both sides. Counts and traces are counted by points, so
        // three trace rows in two colours give 3, while lineage is counted by tracks and skeletons
        // by nodes. The path of anchors and the angle together make 2 measurements.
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

    // Meshes: an imported surface leaves as OBJ, enters the other project and leaves it as the same OBJ.
    const fs::path fixtures = source.Folder() / "meshes";
    fs::create_directories(fixtures);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" TS_TEST_DATA_DIR "/meshes/write_mesh_fixtures.py' '" +
                           fixtures.string() + "'").c_str()),
              0);
    ASSERT_TRUE(from.ImportMeshOBJsSync("other", {fixtures / "tetra.ng"}));
    const auto exportMesh = [](StoreMeta& meta, const std::string& experiment, const std::string& name,
                               const fs::path& file)
    {
        EXPECT_TRUE(meta.ExportMeshOBJs(experiment, name, file.string()));
        // The export runs on the job's thread until it reports 100 %.
        float percentage = 0.0f;
        // The percentage is read inside the condition, so the value that ended the loop is the one
        // checked below. 4000 rounds of 5 ms give up after about 20 seconds. Without the wait the
        // test could read a half-written OBJ.
        for (int i = 0; i < 4000 && (percentage = meta.GetMeshIOPercentage()) < 100.0f; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(percentage, 100.0f);
    };
    // Made only now, after FolderTexts has read both `out` folders: a subfolder there would have
    // been read as a file.
    fs::create_directories(sourceOut / "mesh");
    fs::create_directories(targetOut / "mesh");
    // A mesh is known by the name of the file it came from, extension included: "tetra.ng" in the
    // source, "tetra.obj" in the target.
    exportMesh(from, "other", "tetra.ng", sourceOut / "mesh" / "tetra.obj");
    ASSERT_TRUE(to.ImportMeshOBJsSync("default", {sourceOut / "mesh" / "tetra.obj"}));
    exportMesh(to, "default", "tetra.obj", targetOut / "mesh" / "tetra.obj");
    const std::string obj = ReadFile(sourceOut / "mesh" / "tetra.obj");
    EXPECT_NE(obj.find("f "), std::string::npos) << obj;
    EXPECT_EQ(ReadFile(targetOut / "mesh" / "tetra.obj"), obj);
    EXPECT_EQ(FolderTexts(targetOut / "mesh"), FolderTexts(sourceOut / "mesh"));
    EXPECT_EQ(to.GetMeshNamesAndSizes("default").at("tetra.obj"), from.GetMeshNamesAndSizes("other").at("tetra.ng"));
}
} // namespace

namespace
{
// Without a registered experiment, and without the managers, every batch operation fails and writes nothing.
TEST_F(ProjectAnnotationBatchTest, UnregisteredExperimentOrNoManagersFailWithoutWriting)
{
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    StoreMeta& meta = fixture.Meta();
    // Real data is imported first, so that the exports below have something to write and an
    // unchanged store can be told from an empty one.
    const fs::path in = fixture.Folder() / "in";
    ImportEveryKind(meta, "default", in);
    if (HasFatalFailure())
        return;
    const fs::path out = fixture.Folder() / "out";
    fs::create_directories(out);

    // `managers` false takes the installed managers away for that round; the experiment is then a
    // registered one, so the missing managers are the only reason left for a failure.
    struct Case
    {
        const char* name;
        const char* experiment;
        bool managers;
    };
    const Case cases[] = {
        {"unregistered experiment", "nowhere", true},
        {"no managers in the program", "default", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.managers)
            ProjectIO::AnnotationBatch::Install(nullptr);
        TestSupport::LogCapture log(true);
        for (const ExportForm& form : ExportForms())
            EXPECT_FALSE(form.run(meta, c.experiment, out / form.file)) << form.name;
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_FALSE(meta.ImportCountCSV(c.experiment, (in / "counts.csv").string()));
        EXPECT_FALSE(meta.ImportSkeletonHOC(c.experiment, {(in / "cell.swc").string()}));
        EXPECT_FALSE(meta.ImportMultivariateDataCSV(c.experiment, (in / "counts.csv").string()));
        EXPECT_FALSE(meta.AddOnionSeries(c.experiment, {{0, glm::vec3(1.0f)}}));
        EXPECT_FALSE(meta.CreateLandmark(c.experiment, "New", glm::ivec3(1), false));
        EXPECT_TRUE(meta.GetPointLandmarkLabels(c.experiment).empty());
        EXPECT_NE(log.Text().find(c.managers ? "Specified dbAccessor directory does not exist"
                                             : "the annotation managers are not part of this program"),
                  std::string::npos)
            << log.Text();
        // Puts the managers back after a round without them; the checks after the loop need them,
        // as the landmark query returns nothing otherwise. The loop body uses EXPECT alone, so a
        // failed check does not skip this line. After a round that kept them, the call just
        // installs them again.
        InstallProjectAnnotationBatch();
    }
    // The failed calls named "nowhere", yet the current experiment has not moved, and the counts
    // are those of the first import: the refused count import added nothing.
    EXPECT_EQ(meta.GetCurrentExperiment(), "default");
    EXPECT_EQ(meta.GetNumberOfCounts("default"), 3);
    EXPECT_EQ(meta.GetNumberOfLineageTracks("default"), 2);
    EXPECT_EQ(meta.GetPointLandmarkLabels("default"), (std::vector<std::string>{"Tip", "Pole"}));
}

// The adjacency export writes two files beside the path, named from the path's stem, and never the path.
TEST_F(ProjectAnnotationBatchTest, AdjacencyExportWritesTwoFilesNamedFromTheStem)
{
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    ImportEveryKind(fixture.Meta(), "default", fixture.Folder() / "in");
    if (HasFatalFailure())
        return;
    struct Case
    {
        const char* path;
        bool written;
        std::vector<const char*> files;
    };
    // The extension is dropped from the last dot only: "a.b.csv" gives the stem "a.b". The folder
    // "missing/deeper" is not created by the export, which reports the failure instead.
    const Case cases[] = {
        {"out/cell.swc", true, {"out/cell_adjacency.csv", "out/cell_positions.csv"}},
        {"two/a.b.csv", true, {"two/a.b_adjacency.csv", "two/a.b_positions.csv"}},
        {"missing/deeper/cell.swc", false, {}},
    };
    fs::create_directories(fixture.Folder() / "out");
    fs::create_directories(fixture.Folder() / "two");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const fs::path path = fixture.Folder() / c.path;
        EXPECT_EQ(fixture.Meta().ExportAdjacencyListCSV("default", path.string()), c.written);
        EXPECT_FALSE(fs::exists(path));
        for (const char* file : c.files)
            EXPECT_TRUE(fs::is_regular_file(fixture.Folder() / file)) << file;
    }
    EXPECT_EQ(ReadFile(fixture.Folder() / "out/cell_adjacency.csv").substr(0, 27), "Node ID, Adjacent Node IDs\n");
    const std::string positions = ReadFile(fixture.Folder() / "out/cell_positions.csv");
    EXPECT_EQ(positions.substr(0, 26), "ID, X, Y, Z, Radius, Type\n");
    // One header line and four nodes make five line ends.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), '\n'), 5) << positions;
}

// The landmark edits act on the landmark of the kind they name; a point landmark is found before a patch
// landmark of the same name.
TEST_F(ProjectAnnotationBatchTest, LandmarkEditsActOnTheNamedKind)
{
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    StoreMeta& meta = fixture.Meta();
    const std::string e = "other";
    EXPECT_TRUE(meta.CreateLandmarks(e, 0, glm::ivec3(9), false));
    EXPECT_EQ(meta.GetNumberOfLandmarks(e), 0);
    // The vector is the colour, as the colour checks below show. A point and a patch may share the
    // name "Twin", which the edits below rely on.
    EXPECT_TRUE(meta.CreateLandmark(e, "Twin", glm::ivec3(1, 2, 3), false));
    EXPECT_TRUE(meta.CreatePatchLandmark(e, "Twin", glm::ivec3(4, 5, 6)));
    EXPECT_TRUE(meta.CreatePatchLandmark(e, "Sheet", glm::ivec3(7, 8, 9)));
    EXPECT_TRUE(meta.CreateLandmarks(e, 2, glm::ivec3(10), true));
    EXPECT_EQ(meta.GetNumberOfLandmarks(e), 5);
    EXPECT_EQ(meta.GetPointLandmarkLabels(e).size(), 3u);
    EXPECT_EQ(meta.GetPatchLandmarkLabels(e), (std::vector<std::string>{"Twin", "Sheet"}));

    // The edits are stored as functions and run one by one in table order, so each sees what the
    // earlier ones changed; the label looked up in the second is read when it runs. The rename of
    // "Sheet" has to stay last, since earlier cases still use that name. The lambdas hold
    // references to `meta` and `e`, both of which outlive the table.
    struct Case
    {
        const char* name;
        std::function<bool()> edit;
        bool result;
    };
    const Case cases[] = {
        {"colour of the shared name goes to the point", [&] { return meta.ChangeLandmarkColor(e, "Twin", glm::ivec3(50)); }, true},
        {"grid size of a point landmark", [&] { return meta.ChangePatchLandmarkSize(e, meta.GetPointLandmarkLabels(e)[1], 2, 2); }, false},
        {"multi-placement of a patch", [&] { return meta.ChangePointLandmarkMultiPlacement(e, "Sheet", true); }, false},
        {"grid size of a patch", [&] { return meta.ChangePatchLandmarkSize(e, "Sheet", 2, 3); }, true},
        {"multi-placement of the shared name", [&] { return meta.ChangePointLandmarkMultiPlacement(e, "Twin", true); }, true},
        {"rename of a name nobody has", [&] { return meta.RenameLandmark(e, "Ghost", "Spirit"); }, false},
        {"colour of a name nobody has", [&] { return meta.ChangeLandmarkColor(e, "Ghost", glm::ivec3(1)); }, false},
        {"rename of a patch", [&] { return meta.RenameLandmark(e, "Sheet", "Blanket"); }, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.edit(), c.result) << c.name;
    // glm::ivec3(50) is 50 in all three components. The patch "Twin" keeps its colour 4, 5, 6 and
    // its size 0, 0, so no edit meant for the point reached it.
    EXPECT_EQ(meta.GetPointLandmarkColors(e)[0], glm::ivec3(50));
    EXPECT_EQ(meta.GetPatchLandmarkColors(e), (std::vector<glm::ivec3>{glm::ivec3(4, 5, 6), glm::ivec3(7, 8, 9)}));
    EXPECT_EQ(meta.GetPatchLandmarkSizes(e), (std::vector<std::pair<int, int>>{{0, 0}, {2, 3}}));
    EXPECT_EQ(meta.GetAreLandmarksMultiPlacement(e), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(meta.GetPatchLandmarkLabels(e), (std::vector<std::string>{"Twin", "Blanket"}));

    // Only the point "Twin" goes, which takes the total from 5 to 4; both patch names are still
    // there after the other points are deleted.
    EXPECT_TRUE(meta.DeleteLandmark(e, "Twin"));
    EXPECT_EQ(meta.GetNumberOfLandmarks(e), 4);
    meta.DeleteAllPointLandmarks(e);
    EXPECT_TRUE(meta.GetPointLandmarkLabels(e).empty());
    EXPECT_EQ(meta.GetPatchLandmarkLabels(e).size(), 2u);
    meta.DeleteAllLandmarks(e);
    EXPECT_EQ(meta.GetNumberOfLandmarks(e), 0);
    // The default experiment was never touched.
    EXPECT_EQ(meta.GetNumberOfLandmarks("default"), 0);
}

// An onion series is one new blue track; a multivariate table names the project's table only once stored.
TEST_F(ProjectAnnotationBatchTest, OnionSeriesAndMultivariateTables)
{
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    StoreMeta& meta = fixture.Meta();
    // Frames are handed over as 2, 0, 5; the export shows them sorted, with IDs 0, 1, 2 given in
    // that order, so the point handed over second becomes the root with parent -1. The positions
    // come back as the same numbers, which means they are taken in the frame set by
    // PrepareProject.
    ASSERT_TRUE(meta.AddOnionSeries("other", {{2, glm::vec3(1, 2, 4)}, {0, glm::vec3(3, 2, 4)}, {5, glm::vec3(1, 1, 2)}}));
    EXPECT_EQ(meta.GetNumberOfLineageTracks("other"), 1);
    const fs::path lineage = fixture.Folder() / "onion.csv";
    ASSERT_TRUE(meta.ExportLineageTracksCSV("other", lineage.string()));
    // Points in frame order, each the child of the one before.
    EXPECT_EQ(ReadFile(lineage), "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n"
                                 "1,0,Blue,0,3.000000,2.000000,4.000000,-1\n"
                                 "1,1,Blue,2,1.000000,2.000000,4.000000,0\n"
                                 "1,2,Blue,5,1.000000,1.000000,2.000000,1\n");

    // "cells", the file name without its extension, becomes the table's name. The second file has
    // no y and z columns and "absent.csv" is not written at all: two ways for an import to fail
    // while a table is already stored.
    WriteFile(fixture.Folder() / "cells.csv", "name,x,y,z\na,1,2,3\nb,4,5,6\n");
    WriteFile(fixture.Folder() / "narrow.csv", "name,x\na,1\n");
    ASSERT_TRUE(meta.ImportMultivariateDataCSV("other", (fixture.Folder() / "cells.csv").string()));
    EXPECT_EQ(meta.GetNumberOfMVDPoints("other"), 2);
    EXPECT_EQ(meta.Db().GetStringInExperiment("mvdName", "<none>"), "cells");
    for (const char* refused : {"narrow.csv", "absent.csv"})
    {
        EXPECT_FALSE(meta.ImportMultivariateDataCSV("other", (fixture.Folder() / refused).string())) << refused;
        EXPECT_EQ(meta.GetNumberOfMVDPoints("other"), 2) << refused;
        EXPECT_EQ(meta.Db().GetStringInExperiment("mvdName", "<none>"), "cells") << refused;
    }
    meta.DeleteMultivariateData("other");
    EXPECT_EQ(meta.GetNumberOfMVDPoints("other"), 0);
}
} // namespace

namespace
{
// Writes the export with the file-size limit `bytes` (a disk that fills up) over a file holding an earlier
// export; the exit status tells: 3 when the export reported the failure and the earlier file is whole, 2 when
// it reported it but the earlier file is gone or damaged, 1 when it reported success. The death test's child
// runs the test again up to here with a fixture folder of its own, which no destructor removes after _exit: the
// child removes `folder` itself (each left some 18 MB in the temporary folder).
[[noreturn]] void ExportOnAFullDisk(const ExportForm& form, StoreMeta& meta, const fs::path& file, rlim_t bytes,
                                    const fs::path& folder)
{
    // By default a write past the limit ends the process with SIGXFSZ. With the signal ignored the
    // write fails with EFBIG instead, which the export meets as it would meet a disk without room.
    // The limit stays in force for the rest of the process, which is why this runs in a child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool written = form.run(meta, "default", file);
    // Read before the folder is removed below, or the earlier file would be counted as gone. A
    // reported success gives 1 whatever the file holds, as the report alone is then wrong.
    const int verdict = written ? 1 : ReadFile(file) == "an earlier export" ? 3 : 2;
    meta.Db().Close();
    // With an error code the removal does not throw, so the verdict reaches the exit status even
    // if some file cannot be removed.
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    _exit(verdict);
}

TEST_F(ProjectAnnotationBatchTest, ExportsOnAFullDiskReportItAndKeepTheEarlierFile)
{
    // A plain fork would carry over only the calling thread, while the store has a background
    // thread of its own. In this style the child starts the test program anew and runs this test
    // up to the statement under test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    ImportEveryKind(fixture.Meta(), "default", fixture.Folder() / "in");
    if (HasFatalFailure())
        return;
    for (const ExportForm& form : ExportForms())
    {
        const std::string name = form.name;
        if (name.find("skeleton") != std::string::npos || name == "adjacency pair")
            continue; // written to files named after the path, not to the path
        SCOPED_TRACE(form.name);
        const fs::path file = fixture.Folder() / "out" / form.file;
        // The earlier text has 17 bytes and the limit is 20, so what was there fits, while an
        // export does not: the three label lines alone take 6 + 10 + 9 = 25 bytes. It is written
        // before the limit is set.
        WriteFile(file, "an earlier export");
        EXPECT_EXIT(ExportOnAFullDisk(form, fixture.Meta(), file, 20, fixture.Folder()), testing::ExitedWithCode(3),
                    "");
    }
}
} // namespace

namespace
{
// Every key of the store with its bytes.
std::map<std::string, std::string> StoreRecords(const ProjectIO::DBAccessor& db)
{
    // The records are copied out, so they can still be compared after the store has been closed
    // and opened again.
    std::map<std::string, std::string> records;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, ""); it.Valid(); it.Next())
        records[it.GetKey()] = it.GetValueBytes();
    return records;
}

// `count` lines made by `line` (given the line's number), after `header`.
std::string Lines(const std::string& header, int count, const std::function<std::string(int)>& line)
{
    std::string text = header;
    for (int i = 0; i < count; ++i)
        text += line(i) + "\n";
    return text;
}

// An import of every kind from a file too large for a disk that fills up: each says it failed, and the store
// keeps everything it held.
TEST_F(ProjectAnnotationBatchTest, ImportsOnAFullDiskReportItAndKeepTheStore)
{
    MetaFixture fixture;
    PrepareProject(fixture.Meta());
    ImportEveryKind(fixture.Meta(), "default", fixture.Folder() / "in");
    if (HasFatalFailure())
        return;
    const auto n = [](int i) { return std::to_string(i); };
    const fs::path big = fixture.Folder() / "big";
    struct Import
    {
        const char* name;
        const char* file;
        std::string text;
        FileOperation run;
    };
    // The files have to be so large that the records made from them pass the 64 KiB limit set
    // below; with fewer lines an import could fit and succeed. The rows must also be valid, as the
    // last loop imports them all. Parents form chains: lineage row 0 has parent -1 and row 1 has
    // parent 0, while SWC numbers start at 1, so its second row is node 2 with parent 1. Labels
    // and landmarks get a running number, which keeps their names apart.
    const Import imports[] = {
        {"counts CSV", "counts.csv", Lines("color,x,y,z\n", 4000, [&](int i) { return "1," + n(i % 60) + ",2," + n(i % 15); }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportCountCSV(e, f.string()); }},
        {"lineage CSV", "lineage.csv",
         Lines("TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n", 4000,
               [&](int i) { return "1," + n(i) + ",Red," + n(i) + ",1,2,4," + (i ? n(i - 1) : "-1"); }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportLineageTracksCSV(e, f.string()); }},
        {"traces CSV", "traces.csv", Lines("series,frame,x,y,z\n", 8000, [&](int i) { return "Red," + n(i) + ",1,1,2"; }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportTraceCSV(e, f.string()); }},
        {"measurements CSV", "measurements.csv", Lines("anchors\n", 2000, [&](int i) { return n(i) + ",1,2," + n(i) + ",3,4"; }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportMeasurementCSV(e, f.string()); }},
        {"skeleton SWC", "cell.swc", Lines("", 4000, [&](int i) { return n(i + 1) + " 3 " + n(i % 60) + " 8 8 1 " + (i ? n(i) : "-1"); }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportSkeletonSWC(e, {f.string()}); }},
        {"labels CSV", "labels.csv", Lines("", 4000, [&](int i) { return "Name" + n(i); }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportLabelsCSV(e, f.string()); }},
        {"landmarks CSV", "landmarks.csv",
         Lines("LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n", 2000,
               [&](int i) { return "\"L" + n(i) + "\",1,2,3,Point,1,1,2,4,1,2,6"; }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportLandmarksCSV(e, f.string()); }},
        {"multivariate CSV", "table.csv", Lines("name,x,y,z\n", 4000, [&](int i) { return "c" + n(i) + ",1,2," + n(i); }),
         [](StoreMeta& m, const std::string& e, const fs::path& f) { return m.ImportMultivariateDataCSV(e, f.string()); }},
    };
    const fs::path store = fixture.Db().GetPath();
    const std::map<std::string, std::string> before = StoreRecords(fixture.Db());
    // Closed so that the child and then `db` can each open the store at this path by themselves.
    fixture.Db().Close();
    for (const Import& import : imports)
    {
        SCOPED_TRACE(import.name);
        // Written by the test itself, outside the limit; the lineage file, at over 100 kB, could
        // not be written under it.
        WriteFile(big / import.file, import.text);
        TestSupport::RunWithFileSizeLimit(64 * 1024, [&] {
            // Left open: closing would wait for the store's background thread, which is the parent's.
            StoreMeta* meta = new StoreMeta(store);
            // A store that cannot be opened would make the import fail for the wrong reason.
            ASSERT_TRUE(meta->Db().IsOpen());
            // Writes the voxel size the store already holds, so the setup changes no value the
            // comparison would notice.
            PrepareProject(*meta);
            EXPECT_FALSE(import.run(*meta, "default", big / import.file));
        });
        // A separate accessor reads what the child left on disk, since the fixture's own stays
        // closed until the loop ends. It is closed again before the next child opens the store.
        ProjectIO::DBAccessor db;
        db.SetPath(store);
        ASSERT_TRUE(db.Open());
        // The maps must match key for key and byte for byte, so a part of an import that was
        // stored before the failure shows up as well.
        EXPECT_EQ(StoreRecords(db), before);
        db.Close();
    }
    // The same files on a disk with room.
    ASSERT_TRUE(fixture.Db().Open());
    // Success here shows that the files themselves can be imported, so the failures above came
    // from the limit.
    for (const Import& import : imports)
        EXPECT_TRUE(import.run(fixture.Meta(), "default", big / import.file)) << import.name;
}
} // namespace
