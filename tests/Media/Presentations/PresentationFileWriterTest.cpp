// Editing presentations: new files, scene deletion, project swaps, narration conversion and thumbnails.

#include <gtest/gtest.h>

#include <regex>

#include "Volumes/RasterSerialisation.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Support/LogCapture.h"

using namespace NarrationTest;

namespace
{

using Item = PresentationFile::PresentationItemType;
constexpr Item N = PresentationFile::NarrationItem;
constexpr Item M = PresentationFile::LearningModuleItem;

PresentationFile::Narration NarrationNamed(const std::string& name, const std::string& project,
                                           const std::string& file = std::string())
{
    Records records;
    records.OpenedProject(project);
    if (!file.empty())
        records.SupplementalImage(file, "IMG");
    PresentationFile::Narration narration;
    narration.narrationName = name;
    narration.narrationRecording = Recording().Packet(0.0, records).File();
    narration.narrationFormatVersion = 5;
    return narration;
}

LearningModule ModuleNeeding(const std::string& project)
{
    LearningModule module("Quiz");
    auto mesh = ExerciseRecord::Make(ExerciseRecords::MeshSelectionExercise);
    mesh->SetProjectName(project);
    module.AddExercise({1, ExerciseRecords::MeshSelectionExercise, mesh});
    module.AddExercise({1, ExerciseRecords::PromptExercise, ExerciseRecord::Make(ExerciseRecords::PromptExercise)});
    return module;
}

// Scenes [N0, M, N1, N2]: N0 uses project B and file s1, N1 project A, N2 project C and file s2, the module D.
PresentationFile FourScenes()
{
    PresentationFile p;
    p.presentationOrder = {N, M, N, N};
    p.narrations = {NarrationNamed("n0", "B", "s1"), NarrationNamed("n1", "A"), NarrationNamed("n2", "C", "s2")};
    p.learningModules = {ModuleNeeding("D")};
    p.projects = {{"C", "hc", ""}, {"A", "ha", ""}, {"B", "hb", ""}, {"D", "hd", ""}, {"Unused", "hu", ""}};
    for (const char* name : {"s2", "s1", "unused"})
    {
        PresentationFile::SupplementaryFile file;
        file.name = name;
        p.files.push_back(file);
    }
    return p;
}

std::vector<std::string> Names(const std::vector<PresentationFile::NarrationProject>& projects)
{
    std::vector<std::string> names;
    for (const auto& project : projects)
        names.push_back(project.name);
    return names;
}

std::vector<std::string> Names(const std::vector<PresentationFile::SupplementaryFile>& files)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.name);
    return names;
}

std::vector<std::string> NarrationNames(const PresentationFile& p)
{
    std::vector<std::string> names;
    for (const auto& narration : p.narrations)
        names.push_back(narration.narrationName);
    return names;
}

} // namespace

TEST(PresentationFileWriterTest, DeleteScenesRemovesScenesAndWhatOnlyTheyUsed)
{
    struct Case
    {
        const char* what;
        std::vector<int> positions;
        std::vector<Item> order;
        std::vector<std::string> narrations;
        size_t modules;
        std::vector<std::string> projects;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"1 and 3", {1, 3}, {N, N}, {"n0", "n1"}, 0, {"A", "B"}, {"s1"}},
        {"none: lists rebuilt", {}, {N, M, N, N}, {"n0", "n1", "n2"}, 1, {"A", "B", "C", "D"}, {"s1", "s2"}},
        {"out of order, repeated, outside", {3, 1, 1, 99, -2}, {N, N}, {"n0", "n1"}, 0, {"A", "B"}, {"s1"}},
        {"every scene", {0, 1, 2, 3}, {}, {}, 0, {}, {}},
        {"the first narration", {0}, {M, N, N}, {"n1", "n2"}, 1, {"A", "C", "D"}, {"s2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PresentationFile p = FourScenes();
        const PresentationFile copy = PresentationFileWriter::DeleteScenes(p, c.positions);
        EXPECT_EQ(p.presentationOrder, c.order);
        EXPECT_EQ(NarrationNames(p), c.narrations);
        EXPECT_EQ(p.learningModules.size(), c.modules);
        EXPECT_EQ(Names(p.projects), c.projects);
        EXPECT_EQ(Names(p.files), c.files);
        EXPECT_EQ(copy.presentationOrder, p.presentationOrder);
        EXPECT_EQ(Names(copy.projects), c.projects);
    }
    PresentationFile p = FourScenes();
    PresentationFileWriter::DeleteScenes(p, {1, 3});
    EXPECT_EQ(p.projects[0].hash, "ha");
}

TEST(PresentationFileWriterTest, SwapProjectReferencesPointsChosenScenesAtTheNewProject)
{
    PresentationFileWriter::SetAudioTrackConverter([](const QV::FileHandle& audio) {
        return Memory("MP3:" + Text(audio));
    });
    struct Case
    {
        const char* what;
        std::vector<int> positions;
        std::vector<std::string> narrationProjects; // GetNarrationProjects of each narration afterwards
        std::string moduleProject;
        std::vector<std::string> projects;
    };
    const std::vector<Case> cases = {
        {"outside the order", {7, -1}, {"B", "A", "C"}, "D", {"A", "B", "C", "D", "New"}},
        {"a narration", {2}, {"B", "New", "C"}, "D", {"B", "C", "D", "New", "New"}},
        {"the module", {1}, {"B", "A", "C"}, "New", {"A", "B", "C", "New", "New"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PresentationFile p = FourScenes();
        for (auto& narration : p.narrations)
            narration.narrationAudioTrack = Memory(std::string("wav"));
        p.projects.push_back({"New", "old hash", "url"});
        const PresentationFile copy = PresentationFileWriter::SwapProjectReferences(p, c.positions, "New", "hn");
        std::vector<std::string> projects;
        for (const auto& narration : p.narrations)
        {
            const auto names = NarrationFileWriter::GetNarrationProjects(narration.narrationRecording);
            projects.insert(projects.end(), names.begin(), names.end());
        }
        EXPECT_EQ(projects, c.narrationProjects);
        const auto& exercises = p.learningModules[0].Exercises();
        EXPECT_EQ(exercises[0].exercise->GetProjectName(), c.moduleProject);
        EXPECT_EQ(exercises[1].exercise->GetProjectName(), "");
        EXPECT_EQ(Names(p.projects), c.projects);
        EXPECT_EQ(p.projects.back().hash, "hn");
        EXPECT_EQ(p.projects.back().url, "");
        EXPECT_EQ(Names(copy.projects), c.projects);
        // A rewritten narration keeps its name and version, and its audio goes through the converter.
        for (size_t i = 0; i < p.narrations.size(); ++i)
        {
            EXPECT_EQ(p.narrations[i].narrationName, "n" + std::to_string(i));
            EXPECT_EQ(p.narrations[i].narrationFormatVersion, 5);
            EXPECT_EQ(Text(p.narrations[i].narrationAudioTrack), c.narrationProjects[i] == "New" ? "MP3:wav" : "wav");
        }
    }
    PresentationFileWriter::SetAudioTrackConverter(nullptr);
}

TEST(PresentationFileWriterTest, GetAsPresentationNarrationSharesTheRecording)
{
    NarrationFile file;
    file.header.formatVersion = 5;
    file.narration.narrationDurationSeconds = 17;
    file.narration.recording = Memory(std::string("R"));
    file.preview = Memory(std::string("P"));
    file.audioTrack = Memory(std::string("A"));
    file.projectNames = {"Brain"};
    file.narrationIndex.emplace(1.0, NarrationFile::NarrationIndexEntry());
    const PresentationFile::Narration n = PresentationFileWriter::GetAsPresentationNarration("Intro", file);
    EXPECT_EQ(n.narrationName, "Intro");
    EXPECT_EQ(n.narrationDurationSeconds, 17);
    EXPECT_EQ(n.narrationFormatVersion, 5);
    EXPECT_EQ(n.narrationIndex.size(), 1u);
    EXPECT_EQ(Text(n.narrationAudioTrack), "A");
    file.narration.recording.Seek(0);
    file.narration.recording.Write("Z", 1);
    EXPECT_EQ(Text(n.narrationRecording), "Z");
}

TEST(PresentationFileWriterTest, WriteFileStoresAVersion5PresentationNamedByItsTitle)
{
    PrivateHome home;
    PresentationFileWriter writer;
    writer.WriteFile("Intro", "Ann", "About the brain", 12, {{"Brain", "h", ""}}, {}, {N}, {NarrationNamed("n", "Brain")},
                     {});
    const boost::filesystem::path path = home.ProgramData("presentation/Intro.tsp");
    ASSERT_TRUE(boost::filesystem::exists(path));
    const PresentationFile read = writer.ReadFileWorkingDir(path);
    EXPECT_EQ(read.header.formatVersion, 5);
    EXPECT_EQ(read.header.minBuildNumber, 12u);
    EXPECT_EQ(read.header.author, "Ann");
    EXPECT_EQ(read.header.description, "About the brain");
    EXPECT_TRUE(std::regex_match(read.header.creationDateString,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << read.header.creationDateString;
    EXPECT_EQ(read.narrations.size(), 1u);

    // A title is one file name in the presentation folder.
    PresentationFile escaping = read;
    escaping.header.title = "../outside";
    writer.WriteFile(escaping);
    EXPECT_FALSE(boost::filesystem::exists(home.ProgramData("outside.tsp")));
    EXPECT_TRUE(boost::filesystem::exists(home.ProgramData("presentation/.._outside.tsp")));

    const boost::filesystem::path here = home.Root() / "copy.tsp";
    writer.WriteFileWorkingDir(read, here);
    EXPECT_EQ(boost::filesystem::file_size(here), boost::filesystem::file_size(path));
}

TEST(PresentationFileWriterTest, GetRasterDecodesTheThumbnail)
{
    PresentationFile::Narration narration;
    EXPECT_EQ(narration.GetRaster().GetDataSize(), 0u);
    EXPECT_EQ(narration.narrationThumbnail.Tell(), 0u);

    QV::FileHandle thumbnail(new MemoryFileAppenable(), {});
    QVSerialisation::Write(thumbnail, SmallRaster(200));
    narration.narrationThumbnail = thumbnail;
    const Raster raster = narration.GetRaster();
    EXPECT_EQ(raster.GetSize(), glm::ivec3(2, 1, 1));
    EXPECT_EQ(raster.m_data.get()[0], 200);
    EXPECT_EQ(narration.narrationThumbnail.Tell(), 0u);

    TestSupport::LogCapture log;
    narration.narrationThumbnail = Memory(Bytes().Int(Raster::R8).Int(1000).Int(1000).Int(1).Get());
    EXPECT_EQ(narration.GetRaster().GetDataSize(), 0u);
    EXPECT_NE(log.Text().find("is damaged"), std::string::npos);
}
