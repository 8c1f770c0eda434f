// The presentation file: its bytes for every version, the exercise records, the enciphered form, and damaged files.

#include <gtest/gtest.h>

#include "Media/LearningModules/LearningModule.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationManager.h"
#include "Framework/StreamCipher.h"
#include "Support/LogCapture.h"

using namespace NarrationTest;

namespace
{

std::shared_ptr<ExerciseRecord> PromptRecord()
{
    auto record = ExerciseRecord::Make(ExerciseRecords::PromptExercise);
    auto& prompt = std::get<ExerciseRecords::Prompt>(record->record);
    prompt.prompt = "p";
    prompt.explanation = "e";
    prompt.possiblePoints = 2;
    return record;
}

PresentationFile FullPresentation(uint16_t version)
{
    PresentationFile p;
    p.header.formatVersion = version;
    p.header.minBuildNumber = 3;
    p.header.title = "T";
    p.header.author = "A";
    p.header.creationDateString = "D";
    p.header.description = "X";
    p.tags = {"t"};
    p.preview = Memory(std::string("PV"));
    p.projects = {{"P", "h", "u"}};
    PresentationFile::SupplementaryFile file;
    file.name = "f.png";
    file.format = PresentationFile::PNG;
    file.file = Memory(std::string("F"));
    p.files = {file};
    PresentationFile::Narration n;
    n.narrationName = "N";
    n.narrationDurationSeconds = 4;
    n.narrationRecording = Memory(std::string("R"));
    n.narrationThumbnail = Memory(std::string("TH"));
    n.narrationAudioTrack = Memory(std::string("AU"));
    NarrationFile::NarrationIndexEntry entry;
    entry.fileOffset = 2;
    entry.drawingNodes = {{Node(3.0f)}};
    n.narrationIndex.emplace(1.0, entry);
    n.narrationFormatVersion = 5;
    n.seekThumbnails.emplace(2.0, SmallRaster(4));
    p.narrations = {n};
    LearningModule module("M");
    module.AddExercise({1, ExerciseRecords::PromptExercise, PromptRecord()});
    p.learningModules = {module};
    p.presentationOrder = {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem};
    return p;
}

std::vector<char> FullPresentationBytes(uint16_t version)
{
    const std::vector<char> state = StateBytes(FullPresentation(version).narrations[0].narrationIndex.at(1.0).state);
    Bytes b;
    b.UInt16(version).UInt(3).String("T").String("A").String("D").String("X");
    b.Int(1).String("t");
    b.UInt64(2).Append({'P', 'V'});
    b.Int(1).String("P").String("h").String("u");
    b.Int(1).String("f.png").Int(0).UInt64(1).Append({'F'});
    b.Int(1).String("N").Int(4).UInt64(1).Append({'R'});
    const uint16_t v = version & 0x7fff;
    if (v >= 2)
        b.UInt64(2).Append({'T', 'H'});
    if (v >= 4)
    {
        b.UInt64(2).Append({'A', 'U'});
        b.Int(1).Double(1.0).Append(state).UInt64(2);
        if (v >= 5)
        {
            b.Int(1).Int(1);
            AppendNode(b, Node(3.0f));
        }
        b.UInt16(5);
        b.Int(1).Double(2.0).Int(Raster::R8).Int(2).Int(1).Int(1).Append({4, 5, 0, 0});
    }
    if (v >= 3)
    {
        b.Int(1).Int(1).String("M").Int(1).Int(1).Int(ExerciseRecords::PromptExercise);
        b.Int(1).String("p").String("e").Int(2);
        b.Int(2).Int(0).Int(1);
    }
    return b.Get();
}

std::vector<char> Written(const PresentationFile& p)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    p.WriteToHandle(file);
    return Contents(file);
}

PresentationFile ReadBack(const std::vector<char>& bytes)
{
    PresentationFile p;
    p.ReadFromHandle(StateSyncTest::Over(bytes));
    return p;
}

} // namespace

TEST(PresentationFileTest, EveryVersionWritesAndReadsItsOwnLayout)
{
    for (uint16_t version : {0, 1, 2, 3, 4, 5, 6})
    {
        SCOPED_TRACE(version);
        const std::vector<char> expected = FullPresentationBytes(version);
        EXPECT_EQ(Written(FullPresentation(version)), expected);

        const PresentationFile read = ReadBack(expected);
        EXPECT_EQ(read.header.GetVersion(), version);
        EXPECT_FALSE(read.header.IsEncrypted());
        EXPECT_EQ(read.header.title, "T");
        EXPECT_EQ(read.header.description, "X");
        EXPECT_EQ(read.tags, std::vector<std::string>{"t"});
        EXPECT_EQ(Text(read.preview), "PV");
        ASSERT_EQ(read.projects.size(), 1u);
        EXPECT_EQ(read.projects[0].url, "u");
        ASSERT_EQ(read.files.size(), 1u);
        EXPECT_EQ(read.files[0].format, PresentationFile::PNG);
        EXPECT_EQ(Text(read.files[0].file), "F");
        ASSERT_EQ(read.narrations.size(), 1u);
        const PresentationFile::Narration& n = read.narrations[0];
        EXPECT_EQ(n.narrationName, "N");
        EXPECT_EQ(Text(n.narrationRecording), "R");
        EXPECT_EQ(Text(n.narrationThumbnail), version >= 2 ? "TH" : "");
        EXPECT_EQ(Text(n.narrationAudioTrack), version >= 4 ? "AU" : "");
        EXPECT_EQ(n.narrationIndex.size(), version >= 4 ? 1u : 0u);
        if (version >= 4)
        {
            EXPECT_EQ(n.narrationIndex.at(1.0).drawingNodes.size(), version >= 5 ? 1u : 0u);
        }
        EXPECT_EQ(n.narrationFormatVersion, version >= 4 ? 5 : 0);
        EXPECT_EQ(n.seekThumbnails.size(), version >= 4 ? 1u : 0u);
        EXPECT_EQ(read.learningModules.size(), version >= 3 ? 1u : 0u);
        EXPECT_EQ(read.presentationOrder.size(), version >= 3 ? 2u : 0u);
        if (version >= 3)
        {
            const auto& info = read.learningModules[0].Exercises().at(0);
            EXPECT_EQ(info.type, ExerciseRecords::PromptExercise);
            EXPECT_EQ(std::get<ExerciseRecords::Prompt>(info.exercise->record).possiblePoints, 2);
        }
        EXPECT_EQ(Written(read), expected);
    }
}

namespace
{

// One exercise inside a module, as bytes: the module head, the entry head, the record.
std::vector<char> ModuleWith(int32_t type, const Bytes& record)
{
    return Bytes().Int(1).String("M").Int(1).Int(1).Int(type).Append(record.Get()).Get();
}

LearningModule ReadModule(const std::vector<char>& bytes)
{
    LearningModule module;
    QVSerialisation::Read(StateSyncTest::Over(bytes), module);
    return module;
}

std::vector<char> WrittenModule(const LearningModule& module)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, module);
    return Contents(file);
}

} // namespace

// Each exercise record as the table lays it out, and the defaults that older record versions read with.
TEST(PresentationFileTest, ExerciseRecordsOfEveryType)
{
    using namespace ExerciseRecords;
    const std::vector<char> state = StateBytes(StateSync::WorldState());
    struct Case
    {
        const char* what;
        int32_t type;
        Bytes record;
        std::function<void(const Record&)> check;
        bool writesBack = true; // records of older versions write back the fields their version has
    };
    const std::vector<Case> cases = {
        {"menu", MenuExercise, Bytes().Int(1).String("p").String("e").Int(3).Int(1).String("a").String("b").String("c")
                                   .String("d").String("q"),
         [](const Record& r) {
             const auto& m = std::get<Menu>(r);
             ASSERT_EQ(m.events.size(), 1u);
             EXPECT_EQ(m.events[0].pressed, "d");
             EXPECT_EQ(m.possiblePoints, 3);
         }},
        {"multiple choice", MultipleChoiceExercise,
         Bytes().Int(2).String("p").String("e").Int(2).String("x").String("y").Int(5).String("y"),
         [](const Record& r) { EXPECT_EQ(std::get<MultipleChoice>(r).possiblePoints, 5); }},
        {"multiple choice, version 1", MultipleChoiceExercise,
         Bytes().Int(1).String("p").String("e").Int(1).String("x").String("x"),
         [](const Record& r) {
             EXPECT_EQ(std::get<MultipleChoice>(r).possiblePoints, 1);
             EXPECT_EQ(std::get<MultipleChoice>(r).answer, "x");
         }},
        {"controller: points before explanation", ControllerExercise,
         Bytes().Int(1).String("p").Int(4).String("e").Int(1).Int(1).Int(7).Byte(1),
         [](const Record& r) {
             const auto& c = std::get<Controller>(r);
             EXPECT_EQ(c.possiblePoints, 4);
             EXPECT_EQ(c.explanation, "e");
             ASSERT_EQ(c.buttons.size(), 1u);
             EXPECT_EQ(c.buttons[0].button, 7);
             EXPECT_TRUE(c.buttons[0].isTouched);
         }},
        {"prompt", PromptExercise, Bytes().Int(1).String("p").String("e").Int(1),
         [](const Record& r) { EXPECT_EQ(std::get<Prompt>(r).prompt, "p"); }},
        {"mesh selection", MeshSelectionExercise,
         Bytes().Int(3).String("p").String("e").Int(1).String("liver").String("Body").Append(state).UInt64(9).Int(0),
         [](const Record& r) {
             EXPECT_EQ(std::get<MeshSelection>(r).projectName, "Body");
             EXPECT_EQ(std::get<MeshSelection>(r).worldState.fileOffset, 9u);
         }},
        {"mesh selection, version 1", MeshSelectionExercise, Bytes().Int(1).String("p").String("e").Int(1).String("liver"),
         [](const Record& r) {
             EXPECT_EQ(std::get<MeshSelection>(r).meshName, "liver");
             EXPECT_EQ(std::get<MeshSelection>(r).projectName, "");
         }},
        {"tool selection: no explanation, no points", ToolSelectionExercise,
         Bytes().Int(1).String("p").String("grab").String("cut"),
         [](const Record& r) { EXPECT_EQ(std::get<ToolSelection>(r).tool2, "cut"); }},
        {"label dragging", LabelDraggingExercise,
         Bytes().Int(4).String("p").String("e").Int(1).Int(1).String("A").Int(1).Vec3({1, 2, 3}).Int(1).Float(0.5f)
             .String("Body").Append(state).UInt64(0).Int(0).Int(1).Vec3({4, 5, 6}),
         [](const Record& r) {
             const auto& l = std::get<LabelDragging>(r);
             EXPECT_EQ(l.secondLabelPositions, std::vector<glm::vec3>{glm::vec3(4, 5, 6)});
             EXPECT_EQ(l.labelPositionSizes, std::vector<float>{0.5f});
         }},
        {"label dragging, version 3", LabelDraggingExercise,
         Bytes().Int(3).String("p").String("e").Int(1).Int(1).String("A").Int(1).Vec3({1, 2, 3}).Int(1).Float(0.5f)
             .String("Body").Append(state).UInt64(0).Int(0),
         [](const Record& r) {
             const auto& l = std::get<LabelDragging>(r);
             EXPECT_EQ(l.secondLabelPositions, l.labelPositions);
         },
         false},
        {"voice", VoiceExercise, Bytes().Int(1).String("p").String("e").Int(6),
         [](const Record& r) { EXPECT_EQ(std::get<Voice>(r).possiblePoints, 6); }},
        {"survey: points after the options", SurveyExercise,
         Bytes().Int(1).String("p").String("e").Int(2).String("yes").String("no").Int(8),
         [](const Record& r) {
             EXPECT_EQ(std::get<Survey>(r).options.size(), 2u);
             EXPECT_EQ(std::get<Survey>(r).possiblePoints, 8);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<char> bytes = ModuleWith(c.type, c.record);
        const LearningModule module = ReadModule(bytes);
        ASSERT_EQ(module.Exercises().size(), 1u);
        ASSERT_TRUE(module.Exercises()[0].exercise);
        EXPECT_EQ(module.Exercises()[0].exercise->GetExerciseType(), c.type);
        c.check(module.Exercises()[0].exercise->record);
        if (c.writesBack)
        {
            EXPECT_EQ(WrittenModule(module), bytes);
        }
    }
}

// Nothing after an unknown type lines up (its record has no length), so the module is refused whole, with an
// error that names the type and no log line of its own (a damaged file is logged once, by whoever reads it); an
// entry without a record to write is the program's fault: it stops the writer with an assertion.
TEST(PresentationFileTest, AnUnknownExerciseTypeIsRefused)
{
    TestSupport::LogCapture log;
    const std::vector<char> bytes = Bytes().Int(1).String("M").Int(1).Int(1).Int(9).Get();
    std::string error;
    try
    {
        ReadModule(bytes);
    }
    catch (const std::runtime_error& refused)
    {
        error = refused.what();
    }
    EXPECT_NE(error.find("Attempted to read invalid exercise type 9"), std::string::npos) << error;
    EXPECT_EQ(log.Text().find("invalid exercise type"), std::string::npos) << log.Text();
    LearningModule module("M");
    module.AddExercise({1, 9, nullptr});
    EXPECT_THROW(WrittenModule(module), std::runtime_error);
    EXPECT_NE(log.Text().find("Attempted to write invalid exercise type"), std::string::npos);

    // Refused partway, a module keeps the entries read whole and no others, so that what was read can be
    // written again (the presentation that holds it is saved) instead of stopping the writer.
    const std::vector<char> voiceThenUnknown = Bytes()
                                                   .Int(1).String("M").Int(2)
                                                   .Int(1).Int(ExerciseRecords::VoiceExercise)
                                                   .Int(1).String("p").String("e").Int(6)
                                                   .Int(1).Int(9)
                                                   .Get();
    LearningModule partial;
    EXPECT_THROW(QVSerialisation::Read(StateSyncTest::Over(voiceThenUnknown), partial), std::runtime_error);
    ASSERT_EQ(partial.Exercises().size(), 1u);
    ASSERT_TRUE(partial.Exercises()[0].exercise);
    const LearningModule again = ReadModule(WrittenModule(partial));
    ASSERT_EQ(again.Exercises().size(), 1u);
    EXPECT_EQ(std::get<ExerciseRecords::Voice>(again.Exercises()[0].exercise->record).possiblePoints, 6);
}

TEST(PresentationFileTest, EncipheredFilesReadWithTheirKey)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder;
    const PresentationFile plain = FullPresentation(5);
    std::vector<char> bytes = Written(plain);
    const size_t headerSize = 2 + 4 + 4 * 4 + 4; // "T", "A", "D", "X"
    const uint16_t flagged = 5 | 0x8000;
    std::memcpy(bytes.data(), &flagged, 2);
    StreamCipher::CryptWithKey(bytes.data() + headerSize, bytes.size() - headerSize, "secret");
    const boost::filesystem::path path = folder.Path() / "locked.tsp";
    {
        std::ofstream out(path.string(), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    // The header stays readable without the key.
    PresentationFile::PresentationFileHeader header;
    QV::FileHandle file = StateSyncTest::Over(bytes);
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, header);
    EXPECT_TRUE(header.IsEncrypted());
    EXPECT_EQ(header.GetVersion(), 5);
    EXPECT_EQ(header.title, "T");
    EXPECT_EQ(file.Tell(), headerSize);

    const PresentationFile read = PresentationManager::ReadPresentationFile(path, QV::Location::WorkingDir, "secret");
    EXPECT_TRUE(read.header.IsEncrypted());
    PresentationFile unflagged = read;
    unflagged.header.SetEncrypted(false);
    EXPECT_EQ(Written(unflagged), Written(plain));

    PresentationManager::SetEncryptionKeySource([] { return std::string("secret"); });
    EXPECT_EQ(PresentationManager::ReadPresentationFile(path, QV::Location::WorkingDir).narrations.size(), 1u);
    PresentationManager::SetEncryptionKeySource(nullptr);

    TestSupport::LogCapture log;
    const PresentationFile locked = PresentationManager::ReadPresentationFile(path, QV::Location::WorkingDir);
    EXPECT_TRUE(locked.narrations.empty());
    EXPECT_TRUE(locked.learningModules.empty());
    EXPECT_NE(log.Text().find("Cannot open encrypted presentation " + path.string() + " without key."),
              std::string::npos);
    const PresentationFile missing =
        PresentationManager::ReadPresentationFile(folder.Path() / "none.tsp", QV::Location::WorkingDir, "secret");
    EXPECT_TRUE(missing.narrations.empty());
    EXPECT_NE(log.Text().find("Failed to open selected tsp file"), std::string::npos);
}

TEST(PresentationFileTest, PreviewAloneAndCopiesShareFiles)
{
    const std::vector<char> bytes = FullPresentationBytes(5);
    QV::FileHandle file = StateSyncTest::Over(bytes);
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    QVSerialisation::ReadPresentationPreview(stream, preview);
    EXPECT_EQ(Text(preview), "PV");

    PresentationFile source = FullPresentation(5);
    PresentationFile copy = source;
    copy.preview.Seek(0);
    copy.preview.Write("Q", 1);
    EXPECT_EQ(Text(source.preview), "QV");
    EXPECT_EQ(copy.learningModules[0].Exercises()[0].exercise, source.learningModules[0].Exercises()[0].exercise);
}

TEST(PresentationFileTest, EveryCutOfAFileIsRefused)
{
    const std::vector<char> bytes = FullPresentationBytes(5);
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        PresentationFile p;
        EXPECT_ANY_THROW(p.ReadFromHandle(StateSyncTest::Over(std::vector<char>(bytes.begin(), bytes.begin() + cut))));
    }
}

TEST(PresentationFileTest, CountsBeyondTheFileAreRefusedBeforeAllocating)
{
    const Bytes head = Bytes().UInt16(5).UInt(0).String("").String("").String("").String("").Int(0).UInt64(0);
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"projects", Bytes(head).Int(0x7fffffff).Get()},
        {"files", Bytes(head).Int(0).Int(0x7fffffff).Get()},
        {"narrations", Bytes(head).Int(0).Int(0).Int(0x7fffffff).Get()},
        {"modules", Bytes(head).Int(0).Int(0).Int(0).Int(0x7fffffff).Get()},
        {"order", Bytes(head).Int(0).Int(0).Int(0).Int(0).Int(0x7fffffff).Get()},
        {"negative narrations", Bytes(head).Int(0).Int(0).Int(-1).Get()},
        {"file length", Bytes(head).Int(0).Int(1).String("f").Int(0).UInt64(1ull << 40).Get()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PresentationFile p;
        EXPECT_ANY_THROW(p.ReadFromHandle(StateSyncTest::Over(c.bytes)));
        EXPECT_LE(p.narrations.size() + p.projects.size() + p.files.size() + p.learningModules.size() +
                      p.presentationOrder.size(),
                  1u);
    }
}
