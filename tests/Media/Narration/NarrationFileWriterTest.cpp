// Editing narrations: scans and rewrites of recordings, record copying, label and mesh modules, and the files.

#include <gtest/gtest.h>

#include <regex>

#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Support/LogCapture.h"

using namespace NarrationTest;

namespace
{

NarrationFile::NarrationIndexEntry Snapshot(size_t offset)
{
    // Only the offset is set. The state stays as constructed, so whatever a test finds in it later
    // was put there by the edit under test.
    NarrationFile::NarrationIndexEntry entry;
    entry.fileOffset = offset;
    return entry;
}

} // namespace

TEST(NarrationFileWriterTest, CopyStatePacketCopiesOneRecordAndAppliesIt)
{
    // Two records in a row without a packet header, because CopyStatePacket works on single
    // records.
    const Records records = Records().UserColor(3, 0x112233).OpenedProject("Brain");
    QV::FileHandle source = Memory(records.bytes.Get());
    QV::FileHandle destination(new MemoryFileAppenable(), {});
    StateSync::WorldState world;

    ASSERT_TRUE(NarrationPlayer::CopyStatePacket(source, destination, 0, world));
    // The first record takes 12 bytes. The source is left right behind it, and the second call is
    // given that same 12.
    EXPECT_EQ(source.Tell(), 12u);
    ASSERT_TRUE(NarrationPlayer::CopyStatePacket(source, destination, 12, world));
    // The two copies follow each other in the destination and together equal the source, while the
    // same calls have also brought the world up to date.
    EXPECT_EQ(Contents(destination), records.bytes.Get());
    EXPECT_EQ(world.Get(StateSync::Global::UserColors, 3), 0x112233);
    EXPECT_EQ(world.GetOpenedProject(), "Brain");

    // An id without a processor cannot be framed: nothing is written.
    QV::FileHandle unknown = Memory(Bytes().Int(99).Int(1).Get());
    // Taken after the good copies, so that even a few bytes of the refused record would show as
    // growth.
    const size_t before = destination.GetSize();
    EXPECT_FALSE(NarrationPlayer::CopyStatePacket(unknown, destination, 0, world));
    EXPECT_EQ(destination.GetSize(), before);
}

// Project references: the recording's opened-project records, their packet lengths, the snapshots' offsets and
// project names follow the new name; every other byte stays.
TEST(NarrationFileWriterTest, SwapProjectReferenceResizesPacketsAndMovesLaterSnapshots)
{
    struct Case
    {
        const char* newName;
    };
    // Against the three letters of "Old" the new names are longer, equal and shorter, so packets
    // grow, stay and shrink.
    for (const Case& c : {Case{"Much longer name"}, Case{"Old"}, Case{"S"}})
    {
        SCOPED_TRACE(c.newName);
        const std::string newName = c.newName;
        Recording old;
        old.Packet(0.0, Records().OpenedProject("Old").UserColor(0, 5));
        old.Packet(1.0, Records().UserColor(1, 6));
        // "Other" is replaced as well: an opened-project record takes the new name whatever
        // project it named before.
        old.Packet(2.0, Records().OpenedProject("Old").OpenedProject("Other"));
        old.Packet(3.0, Records().UserColor(2, 7));
        Recording expected;
        expected.Packet(0.0, Records().OpenedProject(newName).UserColor(0, 5));
        expected.Packet(1.0, Records().UserColor(1, 6));
        expected.Packet(2.0, Records().OpenedProject(newName).OpenedProject(newName));
        expected.Packet(3.0, Records().UserColor(2, 7));

        NarrationFile narration;
        narration.narration.recording = old.File();
        // "Old" and "Other" are opened in the recording and give way to the new name, which goes
        // to the front. "Attached" is opened nowhere in it and has to survive.
        narration.projectNames = {"Old", "Attached", "Other"};
        // A snapshot at every packet start, and one at the end.
        double time = 0.5;
        // Each snapshot has to move by the change in size of the packets before it: those at
        // packets 1 and 2 by that of packet 0, the one at packet 3 by those of packets 0 and 2
        // together.
        for (size_t start : old.starts)
        {
            narration.narrationIndex.emplace(time, Snapshot(start));
            time += 1.0;
        }
        // An offset at the very end belongs to no packet and must still follow the new total size.
        narration.narrationIndex.emplace(9.0, Snapshot(old.bytes.Size()));
        // This copy shares the recording's file, so it keeps the old bytes only if the rewrite
        // puts its result into another file and binds the narration to that.
        const NarrationFile before = narration;

        NarrationFileWriter::SwapProjectReference(narration, newName);

        EXPECT_EQ(Contents(narration.narration.recording), expected.bytes.Get());
        std::vector<size_t> offsets;
        // The index is ordered by time, and the times were given out in the order of the offsets,
        // so the two lists can be compared place by place.
        for (const auto& [t, entry] : narration.narrationIndex)
        {
            offsets.push_back(entry.fileOffset);
            EXPECT_EQ(entry.state.GetOpenedProject(), newName);
        }
        // The builder's own packet starts serve as the expected offsets, so no size has to be
        // worked out by hand.
        std::vector<size_t> expectedOffsets = expected.starts;
        expectedOffsets.push_back(expected.bytes.Size());
        EXPECT_EQ(offsets, expectedOffsets);
        EXPECT_EQ(narration.projectNames, (std::vector<std::string>{newName, "Attached"}));
        // A copy made before keeps the old recording.
        EXPECT_EQ(Contents(before.narration.recording), old.bytes.Get());
    }
}

TEST(NarrationFileWriterTest, SwapProjectReferenceWithoutProjectRecordsKeepsEveryByte)
{
    Recording old;
    old.Packet(0.0, Records().UserColor(0, 5));
    old.Packet(1.0, Records().AvatarURL(0, "a.glb"));
    NarrationFile narration;
    narration.narration.recording = old.File();
    narration.projectNames = {"A", "B"};
    narration.narrationIndex.emplace(0.5, Snapshot(old.starts[1]));

    NarrationFileWriter::SwapProjectReference(narration, "New");

    EXPECT_EQ(Contents(narration.narration.recording), old.bytes.Get());
    EXPECT_EQ(narration.narrationIndex.at(0.5).fileOffset, old.starts[1]);
    EXPECT_EQ(narration.narrationIndex.at(0.5).state.GetOpenedProject(), "New");
    // No record opens "A" or "B", so neither counts as replaced: the new name is put in front of
    // both. The snapshots take the new name even though the recording has no record of it.
    EXPECT_EQ(narration.projectNames, (std::vector<std::string>{"New", "A", "B"}));
}

// What cannot be framed is kept as it is: a record with an unknown id (the rest of its packet), a record that runs
// past its packet, and a last packet that runs past the recording.
TEST(NarrationFileWriterTest, RewritesKeepWhatTheyCannotFrame)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // In the first case an OpenedProject record follows the unknown one and still keeps "P", since
    // nobody can tell where the unknown record ends. The third packet announces 100 bytes with
    // four behind it. The last case has 10 bytes, two short of a time and a length.
    const std::vector<Case> cases = {
        {"unknown id",
         Recording().Packet(0.0, Records().Raw(Bytes().Int(99).Int(7).Get()).OpenedProject("P")).bytes.Get()},
        {"record past its packet", Recording().Packet(0.0, Records().Raw(Bytes().Int(500).Int(50).Get())).bytes.Get()},
        {"packet past the recording", Bytes().Double(0.0).UInt(100).Int(500).Get()},
        {"half a packet header", Bytes().Double(0.0).UInt16(1).Get()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NarrationFile narration;
        narration.narration.recording = Memory(c.bytes);
        NarrationFileWriter::SwapProjectReference(narration, "LongerName");
        EXPECT_EQ(Contents(narration.narration.recording), c.bytes);
        // Set again because the first edit may have bound the narration to a new recording, and
        // the second is to start from the damaged bytes themselves.
        narration.narration.recording = Memory(c.bytes);
        NarrationFileWriter::ChangeSceneAvatar(narration, "x", 3);
        EXPECT_EQ(Contents(narration.narration.recording), c.bytes);
        // Scans stop at the same places without failing.
        EXPECT_NO_THROW(NarrationFileWriter::GetNarrationProjects(Memory(c.bytes)));
        // Both scans get a file of their own over the same bytes, so neither depends on where the
        // other stopped.
        EXPECT_NO_THROW(NarrationFileWriter::GetNarrationLabels(Memory(c.bytes)));
    }
}

TEST(NarrationFileWriterTest, ChangeSceneAvatarRewritesOnlyTheNarrator)
{
    struct Case
    {
        const char* what;
        std::string newURL;
    };
    // With the same URL the version still has to become 9. Only the longer URL changes sizes and
    // so moves the snapshots.
    for (const Case& c : {Case{"same length", "b.glb"}, Case{"same URL", "a.glb"}, Case{"longer", "models/long.glb"}})
    {
        SCOPED_TRACE(c.what);
        Recording old;
        old.Packet(0.0, Records().AvatarURL(0, "a.glb").AvatarVersion(0, 1));
        // Holds what must stay: the avatar of user 1, and a record of user 0 that has nothing to
        // do with the avatar.
        old.Packet(1.0, Records().AvatarURL(1, "other.glb").AvatarVersion(1, 1).UserColor(0, 4));
        // A version record is rewritten even where no URL record stands beside it.
        old.Packet(2.0, Records().AvatarVersion(0, 1));
        Recording expected;
        expected.Packet(0.0, Records().AvatarURL(0, c.newURL).AvatarVersion(0, 9));
        expected.Packet(1.0, Records().AvatarURL(1, "other.glb").AvatarVersion(1, 1).UserColor(0, 4));
        expected.Packet(2.0, Records().AvatarVersion(0, 9));

        NarrationFile narration;
        narration.narration.recording = old.File();
        // Lies at the start of packet 2, so it moves by the growth of the URL in packet 0.
        narration.narrationIndex.emplace(1.5, Snapshot(old.starts[2]));
        NarrationFile::NarrationIndexEntry emptyList = Snapshot(old.bytes.Size());
        // Without a URL for user 0 in the list, the edit has to make that place before it can fill
        // it; writing to element 0 of the empty list would be out of bounds.
        emptyList.state.GetSlots().Set<StateSync::Slot::UserAvatarURLs>({});
        narration.narrationIndex.emplace(2.5, emptyList);

        // The narration passed in is changed as well as returned, so a caller who needs the
        // earlier one must copy it first.
        const NarrationFile result = NarrationFileWriter::ChangeSceneAvatar(narration, c.newURL, 9);

        EXPECT_EQ(Contents(narration.narration.recording), expected.bytes.Get());
        EXPECT_EQ(narration.narrationIndex.at(1.5).fileOffset, expected.starts[2]);
        EXPECT_EQ(narration.narrationIndex.at(2.5).fileOffset, expected.bytes.Size());
        for (const auto& [time, entry] : narration.narrationIndex)
        {
            EXPECT_EQ(entry.state.Get(StateSync::Global::UserAvatarVersions, 0), 9);
            const auto urls = entry.state.GetSlots().Get<StateSync::Slot::UserAvatarURLs>();
            // Guards the access to urls[0] below, above all for the snapshot that began with an
            // empty list.
            ASSERT_FALSE(urls.empty());
            EXPECT_EQ(urls[0], c.newURL);
        }
        EXPECT_EQ(Contents(result.narration.recording), expected.bytes.Get());
    }
}

TEST(NarrationFileWriterTest, AvatarChangesRefuseAnInvalidRecording)
{
    TestSupport::LogCapture log;
    NarrationFile narration;
    // A handle without a file. The refusal is a log message, not an exception, so a caller learns
    // of it only there.
    narration.narration.recording = QV::FileHandle();
    narration.narrationIndex.emplace(1.0, Snapshot(0));
    NarrationFileWriter::ChangeSceneAvatar(narration, "x", 2);
    EXPECT_NE(log.Text().find("Invalid narration file"), std::string::npos);
    // The check comes before any change: the snapshot keeps version 0, so index and recording
    // cannot drift apart.
    EXPECT_EQ(narration.narrationIndex.at(1.0).state.Get(StateSync::Global::UserAvatarVersions, 0), 0);

    // In a presentation only that narration is skipped.
    PresentationFile presentation;
    presentation.narrations.resize(2);
    // The invalid narration comes first, so the good one is reached only if the loop goes on after
    // the refusal.
    presentation.narrations[0].narrationRecording = QV::FileHandle();
    presentation.narrations[1].narrationRecording = Recording().Packet(0.0, Records().AvatarVersion(0, 1)).File();
    NarrationFileWriter::ChangeNarrationAvatar(presentation, "x", 2);
    EXPECT_EQ(Contents(presentation.narrations[1].narrationRecording),
              Recording().Packet(0.0, Records().AvatarVersion(0, 2)).bytes.Get());
}

TEST(NarrationFileWriterTest, ScansListWhatARecordingRefersTo)
{
    Recording recording;
    // "Zebra" is opened twice and "slide2.png" comes before "slide1.png", so the results below
    // show that repeats are dropped and names sorted.
    recording.Packet(0.0, Records().OpenedProject("Zebra").SupplementalImage("slide2.png", "PNG").UserColor(0, 1));
    recording.Packet(1.0, Records().OpenedProject("Apple").Labels({{"Cortex", {1, 2, 3}}, {"Aorta", {0, 0, 0}}}));
    recording.Packet(2.0, Records().OpenedProject("Zebra").SupplementalImage("slide1.png", "PNG")
                              .LeaderLabels({{"Cortex", {1, 1, 1}, {2, 2, 2}}, {"Bone", {0, 0, 1}, {0, 1, 0}}}));
    recording.Packet(3.0, Records().Mesh("liver").MeshOpacity("liver", 0.5f).Mesh("heart"));
    const QV::FileHandle file = recording.File();

    EXPECT_EQ(NarrationFileWriter::GetNarrationProjects(file), (std::set<std::string>{"Apple", "Zebra"}));
    EXPECT_EQ(NarrationFileWriter::GetNarrationFiles(file), (std::set<std::string>{"slide1.png", "slide2.png"}));
    // The result is a plain vector, so order and uniqueness are the scan's own work: "Cortex"
    // occurs as a label and as a leader label and is listed once.
    EXPECT_EQ(NarrationFileWriter::GetNarrationLabels(file),
              (std::vector<std::string>{"Aorta", "Bone", "Cortex"}));

    const StateSync::WorldState meshes = NarrationFileWriter::GetMeshNamesAndOpacities(file);
    // Mesh names keep the order of the recording here, unlike the sorted lists above, and "heart"
    // gets no opacity entry because none was recorded for it.
    EXPECT_EQ(meshes.GetSlots().Get<StateSync::Slot::ProjectMeshes>(), (StateSync::StringList{"liver", "heart"}));
    EXPECT_EQ(meshes.GetSlots().Get<StateSync::Slot::MeshOpacities>(), (StateSync::OpacityMap{{"liver", 0.5f}}));
    // Only the mesh states reach the result.
    EXPECT_EQ(meshes.Get(StateSync::Global::UserColors, 0), StateSync::WorldState().Get(StateSync::Global::UserColors, 0));
    // The recording opens projects and sets a colour, yet both read as in a new state: the scan
    // passes over other records without applying them.
    EXPECT_EQ(meshes.GetOpenedProject(), StateSync::WorldState().GetOpenedProject());

    const StateSync::WorldState none =
        NarrationFileWriter::GetMeshNamesAndOpacities(Recording().Packet(0.0, Records().UserColor(0, 1)).File());
    // Comparing the serialised bytes covers the whole state at once, so a recording without meshes
    // must leave no trace in any field.
    EXPECT_EQ(StateBytes(none), StateBytes(StateSync::WorldState()));
}

namespace
{

PresentationFile::Narration NarrationOver(const Recording& recording)
{
    // Only the recording is set, which is all that the label and mesh modules are given to work
    // from here.
    PresentationFile::Narration narration;
    narration.narrationRecording = recording.File();
    return narration;
}

} // namespace

TEST(NarrationFileWriterTest, LabelModulePicksAFractionOfTheLabelsInTheirOrder)
{
    PresentationFile presentation;
    presentation.header.title = "Anatomy";
    Recording first;
    // The x of each label is its letter's place in the alphabet, so a test can tell from the text
    // alone which position belongs to it.
    first.Packet(0.0, Records().OpenedProject("Body").Labels({{"A", {1, 0, 0}}, {"B", {2, 0, 0}}, {"C", {3, 0, 0}}}));
    Recording second;
    // "A" comes again with other positions and must neither be counted twice nor replace the
    // first. "E" is a leader label and brings a second position of its own. That makes five
    // distinct labels, A to E.
    second.Packet(0.0, Records().OpenedProject("Head").Labels({{"A", {9, 9, 9}}, {"D", {4, 0, 0}}})
                           .LeaderLabels({{"E", {5, 0, 0}, {6, 0, 0}}}));
    presentation.narrations = {NarrationOver(first), NarrationOver(second)};

    struct Case
    {
        float fraction;
        size_t picks;
    };
    // Of five labels, 0.5 gives 2.5 and so 3 picks. Fractions outside 0 to 1 are held to that
    // range: 3.0 takes all five and -1.0 takes none.
    for (const Case& c : {Case{0.5f, 3}, Case{0.0f, 0}, Case{1.0f, 5}, Case{3.0f, 5}, Case{-1.0f, 0}})
    {
        // The seed decides which labels are picked, so the checks below name no particular ones
        // and have to hold for all twenty seeds.
        for (uint32_t seed = 1; seed <= 20; ++seed)
        {
            SCOPED_TRACE(testing::Message() << c.fraction << " seed " << seed);
            const LearningModule module = NarrationFileWriter::CreateLabelModuleFromTSP(presentation, c.fraction, seed);
            EXPECT_EQ(module.GetName(), "Anatomy");
            ASSERT_EQ(module.Exercises().size(), 1u);
            const auto& info = module.Exercises()[0];
            EXPECT_EQ(info.version, 1);
            EXPECT_EQ(info.type, ExerciseRecords::LabelDraggingExercise);
            const auto& exercise = std::get<ExerciseRecords::LabelDragging>(info.exercise->record);
            EXPECT_EQ(exercise.prompt, "Place the labels in the correct locations");
            EXPECT_EQ(exercise.explanation, "Label Dragging Exercise");
            // Of the two projects opened, the exercise takes the later narration's.
            EXPECT_EQ(exercise.projectName, "Head");
            // These three sizes have to match before the loop below, which uses one index for all
            // the lists.
            ASSERT_EQ(exercise.labelTexts.size(), c.picks);
            ASSERT_EQ(exercise.labelPositions.size(), c.picks);
            ASSERT_EQ(exercise.secondLabelPositions.size(), c.picks);
            EXPECT_EQ(exercise.labelPositionSizes, std::vector<float>(c.picks, 0.0f));
            // Distinct, in the order collected, each with its own positions (the first narration's "A").
            EXPECT_TRUE(std::is_sorted(exercise.labelTexts.begin(), exercise.labelTexts.end()));
            // A label picked twice would make the set smaller than the list.
            EXPECT_EQ(std::set<std::string>(exercise.labelTexts.begin(), exercise.labelTexts.end()).size(), c.picks);
            for (size_t i = 0; i < c.picks; ++i)
            {
                // "A" gives 1 and "D" gives 4. An "A" with x = 9 would mean that the second
                // narration's position had won.
                const float expectedX = float(exercise.labelTexts[i][0] - 'A' + 1);
                EXPECT_EQ(exercise.labelPositions[i].x, expectedX);
                // A plain label repeats its position as the second one; only the leader label "E"
                // has another, x = 6.
                EXPECT_EQ(exercise.secondLabelPositions[i].x, exercise.labelTexts[i] == "E" ? 6.0f : expectedX);
            }
        }
    }
}

TEST(NarrationFileWriterTest, LabelModuleOfAPresentationWithoutNarrations)
{
    PresentationFile presentation;
    // The order names a narration although the presentation has none, which shows below that
    // appending leaves existing items alone.
    presentation.presentationOrder = {PresentationFile::NarrationItem};
    const LearningModule module = NarrationFileWriter::CreateLabelModuleFromTSP(presentation, 0.5f);
    // Even without labels the module has its one exercise, so taking element 0 is valid here.
    const auto& exercise = std::get<ExerciseRecords::LabelDragging>(module.Exercises()[0].exercise->record);
    EXPECT_TRUE(exercise.labelTexts.empty());
    EXPECT_EQ(exercise.projectName, "");

    // This variant changes the presentation itself. It has to add both the module and an item in
    // the order; with the module alone, the order would not mention it.
    NarrationFileWriter::CreateLabelModuleFromTSPAndAppend(presentation, 0.5f);
    EXPECT_EQ(presentation.learningModules.size(), 1u);
    EXPECT_EQ(presentation.presentationOrder,
              (std::vector<PresentationFile::PresentationItemType>{PresentationFile::NarrationItem,
                                                                   PresentationFile::LearningModuleItem}));
}

TEST(NarrationFileWriterTest, MeshesOfAPresentationReachTheModulesExercises)
{
    PresentationFile presentation;
    // "liver" has an opacity in both narrations, and the first, 0.25, is the one kept. The names
    // come out as heart, liver although liver was recorded first.
    presentation.narrations = {
        NarrationOver(Recording().Packet(0.0, Records().Mesh("liver").MeshOpacity("liver", 0.25f))),
        NarrationOver(Recording().Packet(0.0, Records().Mesh("heart").MeshOpacity("liver", 0.75f)
                                                   .MeshOpacity("heart", 1.0f)))};
    LearningModule module("Quiz");
    // The prompt exercise is there to be passed over without trouble; the checks below look at the
    // first two only.
    for (int32_t type : {ExerciseRecords::MeshSelectionExercise, ExerciseRecords::LabelDraggingExercise,
                         ExerciseRecords::PromptExercise})
        module.AddExercise({1, type, ExerciseRecord::Make(type)});

    const LearningModule result = NarrationFileWriter::CopyTSPMeshesToTSA(presentation, module);

    for (int i = 0; i < 2; ++i)
    {
        // Read from the module that was passed in, since the call fills its exercises in place.
        const auto& state = module.Exercises()[i].exercise->GetWorldStatePlus()->state;
        EXPECT_EQ(state.GetSlots().Get<StateSync::Slot::ProjectMeshes>(), (StateSync::StringList{"heart", "liver"}));
        EXPECT_EQ(state.GetSlots().Get<StateSync::Slot::MeshOpacities>(),
                  (StateSync::OpacityMap{{"heart", 1.0f}, {"liver", 0.25f}}));
    }
    // Compares the pointers, not the contents: the returned module shares its exercises with the
    // argument, so a later change through one shows in the other.
    EXPECT_EQ(result.Exercises()[0].exercise, module.Exercises()[0].exercise);
}

TEST(NarrationFileWriterTest, SerializedSizes)
{
    const NarrationFileWriter writer;
    EXPECT_EQ(writer.GetSerializedSize(std::vector<std::string>{}), 4u);
    // A list takes 4 bytes for its count and each string 4 for its length plus its characters: 4 +
    // (4 + 2) + (4 + 0) = 14. An empty string is therefore not free.
    EXPECT_EQ(writer.GetSerializedSize(std::vector<std::string>{"ab", ""}), 14u);
    EXPECT_EQ(writer.GetSerializedSize(std::string("abc")), 7u);
}

TEST(NarrationFileWriterTest, GetAsNarrationFileSharesTheNarrationsFiles)
{
    PresentationFile::Narration narration;
    narration.narrationFormatVersion = 4;
    narration.narrationDurationSeconds = 30;
    narration.narrationRecording = Memory(std::string("R"));
    narration.narrationIndex.emplace(3.0, Snapshot(1));
    const NarrationFile file = NarrationFileWriter::GetAsNarrationFile(narration);
    EXPECT_EQ(file.header.formatVersion, 4);
    // Build number and project names stay at zero and empty, so a caller who stores the result has
    // to fill them in first.
    EXPECT_EQ(uint32_t(file.header.minBuildNumber), 0u);
    EXPECT_EQ(file.narration.narrationDurationSeconds, 30);
    EXPECT_EQ(file.narrationIndex.size(), 1u);
    EXPECT_TRUE(file.projectNames.empty());
    file.narration.recording.Seek(0);
    // The cast is needed only because the result is const here. The byte written through it shows
    // up in the narration, so the two hold the same file and not copies.
    const_cast<QV::FileHandle&>(file.narration.recording).Write("Z", 1);
    EXPECT_EQ(Text(narration.narrationRecording), "Z");
}

// Files: where they go, their version, the safe form of names, and reading back.
TEST(NarrationFileWriterTest, WriteFileStoresAVersion5NarrationUnderProgramData)
{
    // Comes first, so that the program data folder is the private one by the time the writer uses
    // it.
    PrivateHome home;
    NarrationFileWriter writer;
    QV::FileHandle audio = Memory(std::string("RIFFxxxxWAVE"));
    // The audio track is stored from its current position on: starting at 4, only "xxxxWAVE" of
    // the 12 bytes reaches the file. A caller who wants the whole track has to rewind it.
    audio.Seek(4);
    writer.WriteFile(42, "Tour", Memory(std::string("REC")), 9, {"Brain"}, {}, Memory(std::string("PV")), audio, {},
                     {});
    const boost::filesystem::path path = home.ProgramData("narration/Tour.tsn");
    ASSERT_TRUE(boost::filesystem::exists(path));
    const NarrationFile read = NarrationFileWriter::ReadFileWorkingDir(path);
    EXPECT_EQ(read.header.formatVersion, 5);
    EXPECT_EQ(uint32_t(read.header.minBuildNumber), 42u);
    EXPECT_EQ(Text(read.audioTrack), "xxxxWAVE");
    // Reading a file by path gives the recording back at its start, ready to play.
    EXPECT_EQ(read.narration.recording.Tell(), 0u);

    // A name is one file name in the narration folder, whatever it holds.
    writer.WriteFile(1, "../../escape", Memory(std::string()), 0, {}, {}, Memory(std::string()),
                     Memory(std::string()), {}, {});
    // Slashes become underscores while dots stay, which gives ".._.._escape" as a single name that
    // cannot climb out of the folder.
    EXPECT_FALSE(boost::filesystem::exists(home.ProgramData("escape.tsn")));
    EXPECT_TRUE(boost::filesystem::exists(home.ProgramData("narration/.._.._escape.tsn")));

    // A model is written with its own version.
    NarrationFile old;
    old.header.formatVersion = 3;
    const boost::filesystem::path oldPath = home.Root() / "old.tsn";
    NarrationFileWriter::WriteFileWorkingDir(old, oldPath);
    // 46 bytes is the smallest version 3 file; a model raised to version 5 on writing would take
    // 50.
    EXPECT_EQ(boost::filesystem::file_size(oldPath), 46u);
    EXPECT_ANY_THROW(NarrationFileWriter::ReadFileWorkingDir(home.Root() / "missing.tsn"));
}

TEST(NarrationFileWriterTest, ModuleFilesReadBack)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder;
    LearningModule module("Module");
    module.AddExercise({1, ExerciseRecords::PromptExercise, ExerciseRecord::Make(ExerciseRecords::PromptExercise)});
    // Set through the stored exercise after it was added, so the module has to write the
    // exercise's present content.
    std::get<ExerciseRecords::Prompt>(module.Exercises()[0].exercise->record).prompt = "Why?";
    NarrationFileWriter::WriteTSAWorkingDir(module, folder.Path() / "m.tsa");
    const LearningModule read = NarrationFileWriter::ReadTSAWorkingDir(folder.Path() / "m.tsa");
    EXPECT_EQ(read.GetName(), "Module");
    ASSERT_EQ(read.Exercises().size(), 1u);
    // std::get throws if the record is of another kind, so this line checks the exercise's type
    // along with its text.
    EXPECT_EQ(std::get<ExerciseRecords::Prompt>(read.Exercises()[0].exercise->record).prompt, "Why?");
}

TEST(NarrationFileWriterTest, WriteFileHandleTakesOnlyMemoryFiles)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder;
    const boost::filesystem::path target = folder.Path() / "out.bin";
    NarrationFileWriter::WriteFileHandle(Memory(std::string("bytes")), target);
    EXPECT_EQ(boost::filesystem::file_size(target), 5u);

    TestSupport::LogCapture log;
    // A valid handle, but not over a memory file; the invalid handle below is refused for the
    // other reason that the message names.
    QV::FileHandle disk = StateSyncTest::OnDisk({'a', 'b'});
    NarrationFileWriter::WriteFileHandle(disk, folder.Path() / "disk.bin");
    NarrationFileWriter::WriteFileHandle(QV::FileHandle(), folder.Path() / "none.bin");
    // A refusal must come before the target is opened, or an empty file would be left behind.
    EXPECT_FALSE(boost::filesystem::exists(folder.Path() / "disk.bin"));
    EXPECT_FALSE(boost::filesystem::exists(folder.Path() / "none.bin"));
    EXPECT_NE(log.Text().find("Arg memoryFile is not valid or is not a memory file."), std::string::npos);
}
