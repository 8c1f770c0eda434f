/*
 * Reads, writes and edits recorded narrations, and derives learning modules from them. Whatever
 * looks inside a recording walks it packet by packet; as records carry no length, a record is run
 * through a state processor to find where the next one starts. Scans gather names or end states on
 * the way. Rewrites build a new recording in memory and then shift the index offsets by the bytes
 * that earlier packets grew, so a recording and its index must change together. Files are built
 * whole in memory before they replace the old ones, and a write that fails throws.
 */
#include "Media/Narration/NarrationFileWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Multiplayer/StateSync/IStateProcessor.h"

namespace
{

// [SECTION] Walking the packets of a recording

// One packet's record bytes, read into a reusable buffer and wrapped in a borrowing memory file.
struct NarrationWriterPacket
{
    double time = 0.0;
    uint32_t length = 0;
    size_t start = 0; // where the packet starts in the recording
    // `records` borrows this buffer, so it may be used only until the next packet is read or the
    // packet goes away.
    std::vector<char> bytes;
    QV::FileHandle records;
};

// Reads the next whole packet. False at the end of the recording, or when what is left is not a whole packet
// (then the recording stays positioned at the packet's start).
bool NarrationWriterNextPacket(const QV::FileHandle& recording, NarrationWriterPacket& packet)
{
    packet.start = recording.Tell();
    // A packet has at least 12 bytes: 8 of time and 4 of length. A length of 0 still makes a whole
    // packet, one without records.
    if (recording.GetBytesLeft() < 12)
        return false;
    recording.ReadDouble(packet.time);
    recording.ReadUInt(packet.length);
    // Checked before the buffer is sized, so a damaged length cannot ask for more memory than the
    // recording has bytes. With 50 bytes left, a length of 60 ends the walk and puts the position
    // back on the packet's time.
    if (packet.length > recording.GetBytesLeft())
    {
        TS_PRINT_LOCATED(2, "Narration recording ends inside a packet at byte %zu", packet.start);
        recording.Seek(packet.start);
        return false;
    }
    packet.bytes.resize(packet.length);
    if (packet.length != 0 && !recording.Read(packet.bytes.data(), packet.length))
    {
        recording.Seek(packet.start);
        return false;
    }
    packet.records = QV::FileHandle(new MemoryFileNoCopy(packet.bytes.data(), packet.length), {});
    return true;
}

// What a scan does with one record: Consumed when it read the whole record itself, Pass to let the record run
// through the scratch world state from its start.
enum class NarrationScanAction
{
    Consumed,
    Pass,
};

// Runs `visit(id, records)` on every record of every packet (the records' handle positioned after the id).
template<class Visit> void NarrationWriterScan(const QV::FileHandle& recording, Visit&& visit)
{
    if (!recording.Valid())
        return;
    // Nobody looks at what this state ends up holding. It is there so that the processors have
    // something to write to while they read each record to its end.
    StateSync::WorldState scratch;
    recording.Seek(0);
    NarrationWriterPacket packet;
    while (NarrationWriterNextPacket(recording, packet))
    {
        const QV::FileHandle& records = packet.records;
        // A record that throws costs the rest of its own packet only: the recording itself already
        // stands behind that packet, so the walk goes on with the next one.
        try
        {
            while (records.Tell() < packet.length)
            {
                const size_t start = records.Tell();
                int32_t id = 0;
                if (!records.ReadInt(id))
                    break;
                if (visit(id, records) == NarrationScanAction::Consumed)
                    continue;
                // The visitor may have read any part of the record, so processing starts again at
                // the id. A visitor that answers Pass need not restore the position; one that
                // answers Consumed must have read exactly to the record's end.
                records.Seek(start);
                if (!StateProcessorRegister::ProcessState(&scratch, records, false))
                    break; // an id without a processor: the rest of the packet cannot be framed
            }
        }
        catch (const std::exception& error)
        {
            TS_PRINT_LOCATED(2, "Skipped a damaged packet of a narration recording: %s", error.what());
        }
    }
}

// [SECTION] Rewriting a recording

struct NarrationWriterRewrite
{
    QV::FileHandle output{new MemoryFileAppenable(), {}};
    // (start of a packet in the old recording, bytes it grew by), for the packets that changed size.
    std::vector<std::pair<size_t, int64_t>> growth;

    // Where an offset into the old recording lies in the new one: the growth of every packet that starts
    // before it. (Keyed by position rather than by packet time, so that equal or nearly equal times cannot
    // misplace a snapshot.)
    size_t MapOffset(size_t oldOffset) const
    {
        // Say the packet at 0 grew by 12 and the packet at 200 shrank by 2. Old offset 200 becomes
        // 212, as a packet starting exactly there does not count, and old offset 300 becomes 310.
        int64_t shift = 0;
        for (const auto& [start, grown] : growth)
        {
            if (start < oldOffset)
                shift += grown;
        }
        const int64_t mapped = static_cast<int64_t>(oldOffset) + shift;
        return mapped < 0 ? 0 : static_cast<size_t>(mapped);
    }
};

// `replace(id, records, output, growth)` writes a replacement for a record it takes (answering true, with the
// size change added to `growth` and `changed` raised as it sees fit) or answers false to have it copied as it is.
template<class Replace> NarrationWriterRewrite NarrationWriterRewriteRecording(const QV::FileHandle& recording,
                                                                               Replace&& replace)
{
    // The old recording is only read. Its packets are copied to a separate file with their times
    // unchanged, in the same order, so an old offset can be mapped by adding up growth alone.
    NarrationWriterRewrite result;
    QV::FileHandle& out = result.output;
    StateSync::WorldState scratch;
    recording.Seek(0);
    NarrationWriterPacket packet;
    while (NarrationWriterNextPacket(recording, packet))
    {
        out.WriteDouble(packet.time);
        // The new length is known only after the packet's last record, so the old one is written
        // for now and its place remembered.
        const size_t lengthAt = out.Tell();
        out.WriteUInt(packet.length);
        const QV::FileHandle& records = packet.records;
        int64_t grown = 0;
        bool changed = false;
        while (records.Tell() < packet.length)
        {
            const size_t start = records.Tell();
            bool framed = false;
            try
            {
                int32_t id = 0;
                if (records.ReadInt(id))
                {
                    if (replace(id, records, out, grown, changed))
                        framed = true;
                    else
                        framed = NarrationPlayer::CopyStatePacket(records, out, start, scratch);
                }
            }
            catch (const std::exception& error)
            {
                TS_PRINT_LOCATED(2, "A record of a narration recording could not be read: %s", error.what());
                framed = false;
            }
            if (!framed)
            {
                // The rest of the packet is kept as it is.
                out.Write(packet.bytes.data() + start, packet.length - start);
                break;
            }
        }
        if (changed)
        {
            // This also holds when the end of the packet was copied raw, since those bytes keep
            // their size: a 40-byte packet whose first record grew by 12 gets length 52 even if
            // its second record could not be read.
            const int64_t length = int64_t(packet.length) + grown;
            out.Seek(lengthAt);
            out.WriteUInt(static_cast<uint32_t>(std::max<int64_t>(length, 0)));
            // Without going back to the end, the next packet would be written over the records
            // just behind the length.
            out.Seek(out.GetSize());
        }
        if (grown != 0)
            result.growth.emplace_back(packet.start, grown);
    }
    // Whatever follows the last whole packet stays as it was.
    const size_t rest = recording.GetBytesLeft();
    // The walk stops at the start of an incomplete packet or with fewer than 12 bytes left, so the
    // remaining bytes are exactly those not copied yet.
    if (rest != 0)
    {
        std::vector<char> tail(rest);
        recording.Read(tail.data(), rest);
        out.Write(tail.data(), rest);
    }
    out.Seek(0);
    return result;
}

// An i32 byte count and then the bytes, with no terminator: "abc" takes 7 bytes. The rewrites read
// the old text back with ReadString in the same form.
void NarrationWriterWriteString(QV::FileHandle& out, const std::string& text)
{
    out.WriteInt(static_cast<int32_t>(text.size()));
    out.Write(text.data(), text.size());
}

// Rewrites the narrator's avatar in one recording and its snapshots. The recording must hold a valid file.
void NarrationWriterChangeAvatar(QV::FileHandle& recording, NarrationFile::NarrationIndex& index,
                                 const std::string& url, uint8_t version)
{
    NarrationWriterRewrite rewrite = NarrationWriterRewriteRecording(
        recording, [&](int32_t id, const QV::FileHandle& records, QV::FileHandle& out, int64_t& grown, bool& changed) {
            if (id != IStateProcessor::UserAvatarURLs && id != IStateProcessor::UserAvatarVersions)
                return false;
            const size_t afterId = records.Tell();
            int32_t slot = -1;
            // Only slot 0 is changed; a record for another slot is handed back to be copied. The
            // id takes 4 bytes, so afterId - 4 is where the record starts.
            if (!records.ReadInt(slot) || slot != 0)
            {
                records.Seek(afterId - 4);
                return false;
            }
            if (id == IStateProcessor::UserAvatarURLs)
            {
                std::string old;
                // The old text is read before anything is written. If that fails, the output still
                // ends where this record begins, and the raw copy of the packet's rest joins on
                // without a gap or a repeat.
                if (!records.ReadString(old))
                    QVSerialisation::ThrowIOError("ReadInt", QVSerialisation::ErrorLine::k_readStringCount);
                out.WriteInt(id);
                out.WriteInt(0);
                NarrationWriterWriteString(out, url);
                // Id, slot and byte count keep their sizes, so only the text matters: a 20-byte
                // address replaced by one of 32 bytes adds 12.
                grown += int64_t(url.size()) - int64_t(old.size());
                changed = true;
                return true;
            }
            int8_t old = 0;
            if (!records.ReadByte(old))
                QVSerialisation::ThrowIOError("ReadByte", QVSerialisation::ErrorLine::k_readByteUInt8);
            // The version is one byte before and after, so the packet's length stays right and
            // neither `grown` nor `changed` is raised.
            out.WriteInt(id);
            out.WriteInt(0);
            out.WriteByte(static_cast<int8_t>(version));
            return true;
        });
    for (auto& [time, entry] : index)
    {
        // Seeking restores a snapshot instead of playing the records before it, so each snapshot
        // needs the new avatar too; with the recording alone changed, a seek would bring the old
        // one back.
        entry.state.Set(StateSync::Global::UserAvatarVersions, 0, version);
        StateSync::StringList urls = entry.state.GetSlots().Get<StateSync::Slot::UserAvatarURLs>();
        if (urls.empty())
            urls.push_back(url);
        else
            urls[0] = url;
        entry.state.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
        // The stored offsets refer to the old recording and are mapped once per rewrite. A second
        // pass with the same growth would shift them twice.
        entry.fileOffset = rewrite.MapOffset(entry.fileOffset);
    }
    recording = rewrite.output;
}

// The end state of a recording: every record passed through a reset snapshot.
void NarrationWriterPlayThrough(const QV::FileHandle& recording, StateSync::WorldState& state)
{
    if (!recording.Valid())
        return;
    recording.Seek(0);
    NarrationWriterPacket packet;
    while (NarrationWriterNextPacket(recording, packet))
    {
        // Records applied before a throw stay in the state; the rest of that packet is left out
        // and the next packet carries on from there.
        try
        {
            StateProcessorRegister::ProcessStates(&state, packet.records, false);
        }
        catch (const std::exception& error)
        {
            TS_PRINT_LOCATED(2, "Skipped a damaged packet of a narration recording: %s", error.what());
        }
    }
}

std::string NarrationWriterSafeFileName(const std::string& name, const char* extension)
{
    // The extension is added before the reduction, so the rules for safe names are applied to the
    // complete file name.
    std::string safe = ProjectIO::ReduceToSafeName(name + extension);
    if (safe.empty())
        throw std::runtime_error("Cannot use \"" + name + "\" as a file name");
    return safe;
}

// The whole file in memory: the codec then reads its many small fields and copies its embedded files straight
// from the buffer instead of through the C library's stream.
QV::FileHandle NarrationWriterOpenForReading(const boost::filesystem::path& path)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        throw std::runtime_error("Cannot open " + path.string());
    const size_t size = file.GetSize();
    QV::FileHandle memory(new QV::MemoryFile(nullptr, size), {});
    if (!memory.Valid() || (size != 0 && !file.Read(memory.GetPointer(), size)))
        throw std::runtime_error("Cannot read " + path.string());
    return memory;
}

} // namespace

// [SECTION] Files

boost::filesystem::path NarrationFileWriter::ResolvePath(const boost::filesystem::path& path, QV::Location::Type root)
{
    // An absolute path is used as it is whatever the root. A relative one goes below the working
    // directory or below the given root.
    if (root == QV::Location::WorkingDir || path.is_absolute())
        return boost::filesystem::absolute(path);
    return QV::FileSystem::GetAbsolutePath(path, root);
}

// Serialised into memory first, then replaced as every user file is (WriteFileAtomically, the missing folders
// made): a failure at any step leaves the earlier file.
void NarrationFileWriter::ReplaceFileAtomically(const boost::filesystem::path& absolutePath,
                                                const std::function<void(const QV::FileHandle&)>& write)
{
    if (absolutePath.empty())
        throw std::runtime_error("Cannot write a file without a path");
    QV::FileHandle memory(new MemoryFileAppenable(), {});
    write(memory);
    // A memory file that nothing was written to may have no buffer; an empty text with size 0 is
    // then passed instead of a null pointer.
    const char* bytes = memory.GetPointerConst() ? memory.GetPointerConst() : "";
    if (!WriteFileAtomically(absolutePath, bytes, memory.GetSize(), {.makeFolders = true}))
        throw std::runtime_error("Cannot write " + absolutePath.string());
}

// Writes a narration in the current format version to "narration" below the ProgramData root, the
// name reduced to a safe one. Throws when no usable name is left or the write fails.
void NarrationFileWriter::WriteFile(int32_t buildNumber, const std::string& name, QV::FileHandle recording,
                                    int32_t durationSeconds, std::vector<std::string> projectNames,
                                    std::vector<std::string> supplementaryFilePaths, QV::FileHandle preview,
                                    QV::FileHandle audioTrack, NarrationFile::NarrationIndex index,
                                    NarrationFile::SeekThumbnails thumbnails)
{
    NarrationFile narration;
    narration.header.formatVersion = k_formatVersion;
    narration.header.minBuildNumber = static_cast<uint32_t>(buildNumber);
    narration.projectNames = std::move(projectNames);
    narration.supplementaryFilePaths = std::move(supplementaryFilePaths);
    narration.narration.narrationDurationSeconds = durationSeconds;
    narration.narration.recording = std::move(recording);
    narration.preview = std::move(preview);
    narration.narrationIndex = std::move(index);
    narration.seekThumbnails = std::move(thumbnails);
    // Counted from the handle's position, not from its start: a track of 1000 bytes positioned at
    // 400 gives the last 600. Only the bytes actually delivered are kept.
    const size_t audioBytes = audioTrack.GetBytesLeft();
    if (audioBytes != 0)
    {
        std::vector<char> bytes(audioBytes);
        size_t delivered = 0;
        audioTrack.Read(bytes.data(), audioBytes, &delivered);
        narration.audioTrack.Write(bytes.data(), delivered);
    }
    const boost::filesystem::path path =
        boost::filesystem::path("narration") / NarrationWriterSafeFileName(name, ".tsn");
    WriteFile(std::move(narration), path);
}

void NarrationFileWriter::WriteFile(NarrationFile narration, const boost::filesystem::path& path)
{
    ReplaceFileAtomically(ResolvePath(path, QV::Location::ProgramData),
                          [&narration](const QV::FileHandle& file) { QVSerialisation::WriteToFile(file, narration); });
}

// The list's own count takes 4 bytes, and each text adds 4 for its count plus its bytes: {"ab",
// "cde"} gives 4 + 6 + 7 = 17.
size_t NarrationFileWriter::GetSerializedSize(const std::vector<std::string>& strings) const
{
    size_t size = 4;
    for (const std::string& text : strings)
        size += GetSerializedSize(text);
    return size;
}

size_t NarrationFileWriter::GetSerializedSize(const std::string& text) const
{
    return 4 + text.size();
}

void NarrationFileWriter::WriteFileWorkingDir(NarrationFile narration, const boost::filesystem::path& path)
{
    ReplaceFileAtomically(ResolvePath(path, QV::Location::WorkingDir),
                          [&narration](const QV::FileHandle& file) { QVSerialisation::WriteToFile(file, narration); });
}

NarrationFile NarrationFileWriter::ReadFileWorkingDir(const boost::filesystem::path& path)
{
    NarrationFile narration;
    QVSerialisation::ReadFromFile(NarrationWriterOpenForReading(path), narration);
    // Rewound so that the caller starts at the first packet wherever the read left the position.
    narration.narration.recording.Seek(0);
    return narration;
}

void NarrationFileWriter::WriteTSAWorkingDir(LearningModule module, const boost::filesystem::path& path)
{
    ReplaceFileAtomically(ResolvePath(path, QV::Location::WorkingDir),
                          [&module](const QV::FileHandle& file) { QVSerialisation::Write(file, module); });
}

LearningModule NarrationFileWriter::ReadTSAWorkingDir(const boost::filesystem::path& path)
{
    LearningModule module;
    QVSerialisation::Read(NarrationWriterOpenForReading(path), module);
    return module;
}

void NarrationFileWriter::WriteFileHandle(QV::FileHandle memoryFile, const boost::filesystem::path& path)
{
    // Unlike a failed write, which throws, a handle that is invalid or has no memory behind it is
    // only logged, and no file is touched.
    if (!memoryFile.Valid() || !memoryFile.GetPointerConst())
    {
        TS_PRINT_LOCATED(2, "Arg memoryFile is not valid or is not a memory file.");
        return;
    }
    // The whole buffer is written whatever the handle's position. `memoryFile` is held for the
    // length of the call, so the pointer stays good while the callback runs.
    const char* bytes = memoryFile.GetPointerConst();
    const size_t size = memoryFile.GetSize();
    ReplaceFileAtomically(boost::filesystem::absolute(path),
                          [bytes, size](const QV::FileHandle& file) { const_cast<QV::FileHandle&>(file).Write(bytes, size); });
}

// The result shares the recording, preview and audio files with the presentation's narration. It
// keeps that narration's format version, which decides what a later write stores: at version 2 the
// index and the thumbnails would be left out. Project names and supplementary paths stay empty.
NarrationFile NarrationFileWriter::GetAsNarrationFile(const PresentationFile::Narration& narration)
{
    NarrationFile file;
    file.header.formatVersion = narration.narrationFormatVersion;
    file.header.minBuildNumber = 0;
    file.narration.narrationDurationSeconds = narration.narrationDurationSeconds;
    file.narration.recording = narration.narrationRecording;
    file.preview = narration.narrationThumbnail;
    file.audioTrack = narration.narrationAudioTrack;
    file.narrationIndex = narration.narrationIndex;
    file.seekThumbnails = narration.seekThumbnails;
    return file;
}

// [SECTION] Scans

std::set<std::string> NarrationFileWriter::GetNarrationProjects(const QV::FileHandle& recording)
{
    // A set, so a project opened several times is named once and the names come out sorted.
    std::set<std::string> projects;
    NarrationWriterScan(recording, [&projects](int32_t id, const QV::FileHandle& records) {
        if (id == IStateProcessor::OpenedProject)
        {
            // Reading the name moves the position past the id, which does no harm: after Pass the
            // scan returns to the record's start.
            std::string name;
            if (records.ReadString(name))
                projects.insert(std::move(name));
        }
        return NarrationScanAction::Pass;
    });
    return projects;
}

std::set<std::string> NarrationFileWriter::GetNarrationFiles(const QV::FileHandle& recording)
{
    std::set<std::string> files;
    NarrationWriterScan(recording, [&files](int32_t id, const QV::FileHandle& records) {
        if (id == IStateProcessor::SupplementalImage)
        {
            std::string name;
            if (records.ReadString(name))
                files.insert(std::move(name));
        }
        return NarrationScanAction::Pass;
    });
    return files;
}

// Gathers the texts of every label list set during the recording, not just those present at its
// end. Texts shared by plain and leader labels appear once, in sorted order.
std::vector<std::string> NarrationFileWriter::GetNarrationLabels(const QV::FileHandle& recording)
{
    std::set<std::string> labels;
    NarrationWriterScan(recording, [&labels](int32_t id, const QV::FileHandle& records) {
        if (id == IStateProcessor::Labels)
        {
            StateSync::LabelList list;
            QVSerialisation::Read(records, list);
            for (const auto& label : list)
                labels.insert(label.text);
            // The list was the whole record, so the position is already on the next id and no
            // second pass through the scratch state is needed.
            return NarrationScanAction::Consumed;
        }
        if (id == IStateProcessor::LeaderLabels)
        {
            StateSync::LeaderLabelList list;
            QVSerialisation::Read(records, list);
            for (const auto& label : list)
                labels.insert(label.text);
            return NarrationScanAction::Consumed;
        }
        return NarrationScanAction::Pass;
    });
    return std::vector<std::string>(labels.begin(), labels.end());
}

// Replays only the mesh and opacity records into a fresh state, so the result holds what they add
// up to at the end of the recording, while its other fields stay as constructed.
StateSync::WorldState NarrationFileWriter::GetMeshNamesAndOpacities(const QV::FileHandle& recording)
{
    StateSync::WorldState result;
    NarrationWriterScan(recording, [&result](int32_t id, const QV::FileHandle& records) {
        if (id == IStateProcessor::ProjectMeshes || id == IStateProcessor::MeshOpacities)
        {
            // The processor expects a record from its id on, and the scan has read those 4 bytes.
            // The position is stepped back for the call and then put where the visitor received
            // it; the scan frames the record afterwards.
            const size_t start = records.Tell() - 4;
            records.Seek(start);
            StateProcessorRegister::ProcessState(&result, records, false);
            records.Seek(start + 4);
        }
        return NarrationScanAction::Pass;
    });
    result.SetChanged(false);
    return result;
}

// [SECTION] Rewrites

void NarrationFileWriter::SwapProjectReference(NarrationFile& narration, const std::string& newProjectName)
{
    // Collects the names actually found in the recording; they decide below which listed projects
    // have been replaced.
    std::set<std::string> replaced;
    NarrationWriterRewrite rewrite = NarrationWriterRewriteRecording(
        narration.narration.recording,
        [&](int32_t id, const QV::FileHandle& records, QV::FileHandle& out, int64_t& grown, bool& changed) {
            if (id != IStateProcessor::OpenedProject)
                return false;
            std::string old;
            if (!records.ReadString(old))
                QVSerialisation::ThrowIOError("ReadInt", QVSerialisation::ErrorLine::k_readStringCount);
            out.WriteInt(id);
            NarrationWriterWriteString(out, newProjectName);
            grown += int64_t(newProjectName.size()) - int64_t(old.size());
            changed = true;
            replaced.insert(std::move(old));
            return true;
        });
    for (auto& [time, entry] : narration.narrationIndex)
    {
        // Every snapshot gets the new project, as every project record did, so playing and seeking
        // agree on what is open.
        entry.state.SetOpenedProject(newProjectName);
        entry.fileOffset = rewrite.MapOffset(entry.fileOffset);
    }
    std::vector<std::string> names{newProjectName};
    // With projects A, B and C listed, a recording that opens A and B, and D as the new name, the
    // list becomes D, C: the new project comes first and those the recording never opened keep
    // their order.
    for (const std::string& name : narration.projectNames)
    {
        if (replaced.count(name) == 0)
            names.push_back(name);
    }
    narration.projectNames = std::move(names);
    narration.narration.recording = rewrite.output;
}

// Changes the narration passed in and also returns a copy of it. A recording without a file is
// logged and the narration comes back unchanged.
NarrationFile NarrationFileWriter::ChangeSceneAvatar(NarrationFile& narration, const std::string& avatarURL,
                                                     uint8_t avatarVersion)
{
    // The rewrite seeks in the recording straight away, so the check for a file has to come before
    // it.
    if (!narration.narration.recording.Valid())
    {
        TS_PRINT_LOCATED(2, "Invalid narration file");
        return narration;
    }
    NarrationWriterChangeAvatar(narration.narration.recording, narration.narrationIndex, avatarURL, avatarVersion);
    return narration;
}

PresentationFile NarrationFileWriter::ChangeNarrationAvatar(PresentationFile& presentation,
                                                            const std::string& avatarURL, uint8_t avatarVersion)
{
    for (PresentationFile::Narration& narration : presentation.narrations)
    {
        // One narration without a recording does not stop the others from being changed.
        if (!narration.narrationRecording.Valid())
        {
            TS_PRINT_LOCATED(2, "Invalid narration file");
            continue;
        }
        NarrationWriterChangeAvatar(narration.narrationRecording, narration.narrationIndex, avatarURL,
                                    avatarVersion);
    }
    return presentation;
}

// [SECTION] Learning modules from presentations

LearningModule NarrationFileWriter::CopyTSPMeshesToTSA(const PresentationFile& presentation,
                                                       const LearningModule& module)
{
    // Meshes from all narrations are merged, and the same merged list goes into each matching
    // exercise.
    std::set<std::string> names;
    StateSync::OpacityMap opacities;
    for (const PresentationFile::Narration& narration : presentation.narrations)
    {
        const StateSync::WorldState meshes = GetMeshNamesAndOpacities(narration.narrationRecording);
        for (const std::string& name : meshes.GetSlots().Get<StateSync::Slot::ProjectMeshes>())
            names.insert(name);
        for (const auto& [name, opacity] : meshes.GetSlots().Get<StateSync::Slot::MeshOpacities>())
            opacities.emplace(name, opacity); // the first narration naming a mesh decides
    }
    const StateSync::StringList sorted(names.begin(), names.end());
    for (const LearningModule::ExerciseInfo& info : module.Exercises())
    {
        // Entries without an exercise are passed over, and so are exercises other than mesh
        // selection and label dragging; their snapshots keep the meshes they had.
        if (!info.exercise)
            continue;
        const int32_t type = info.exercise->GetExerciseType();
        if (type != ExerciseRecords::MeshSelectionExercise && type != ExerciseRecords::LabelDraggingExercise)
            continue;
        // This points at the exercise's own snapshot, so the edit reaches the exercises of the
        // module passed in, although that parameter is const.
        ExerciseRecords::WorldStatePlus* snapshot = info.exercise->GetWorldStatePlus();
        snapshot->state.GetSlots().Set<StateSync::Slot::ProjectMeshes>(sorted);
        snapshot->state.GetSlots().Set<StateSync::Slot::MeshOpacities>(opacities);
    }
    return module;
}

// Draws a new seed for each call, so the same presentation can give different labels each time.
// Pass a seed to the other overload for a repeatable choice.
LearningModule NarrationFileWriter::CreateLabelModuleFromTSP(const PresentationFile& presentation, float fraction)
{
    std::random_device device;
    return CreateLabelModuleFromTSP(presentation, fraction, device());
}

LearningModule NarrationFileWriter::CreateLabelModuleFromTSP(const PresentationFile& presentation, float fraction,
                                                             uint32_t seed)
{
    // A plain label has one position and stores it twice; a leader label keeps its two separate
    // positions. Both kinds can then be picked from one list.
    struct Collected
    {
        std::string text;
        glm::vec3 first{0.0f};
        glm::vec3 second{0.0f};
    };
    std::vector<Collected> labels;
    // Shared by all narrations and both kinds of label: the first label with a given text wins,
    // and later ones are dropped even if they stand elsewhere.
    std::set<std::string> seen;
    ExerciseRecords::WorldStatePlus snapshot;
    for (const PresentationFile::Narration& narration : presentation.narrations)
    {
        // The same snapshot is reused, so it must start empty for each narration. After the loop
        // it holds the end state of the last narration, which becomes the exercise's world state
        // and project.
        snapshot.state.Reset();
        NarrationWriterPlayThrough(narration.narrationRecording, snapshot.state);
        for (const auto& label : snapshot.state.GetSlots().Get<StateSync::Slot::Labels>())
        {
            if (seen.insert(label.text).second)
                labels.push_back({label.text, label.position, label.position});
        }
        for (const auto& label : snapshot.state.GetSlots().Get<StateSync::Slot::LeaderLabels>())
        {
            if (seen.insert(label.text).second)
                labels.push_back({label.text, label.position, label.secondPosition});
        }
    }

    // A fraction outside 0..1 (or not a number) would ask for more labels than there are, or for a negative
    // number of them.
    const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const size_t c = labels.size();
    // Rounded up: 5 labels at 0.5 give 2.5 and so 3 picks, and any fraction above 0 gives at least
    // one pick when there are labels.
    const size_t n = static_cast<size_t>(std::ceil(static_cast<float>(c) * clamped));

    // Selection sampling: each index is taken with probability (still needed) / (still left), so the picks
    // come out in ascending order.
    std::mt19937 random(seed);
    std::vector<size_t> picks;
    picks.reserve(n);
    for (size_t i = 0; i < c && picks.size() < n; ++i)
    {
        // With 5 labels and 3 to pick, the first draw is from 0 to 4 and takes the label on 0, 1
        // or 2. Once as many are needed as are left, every draw succeeds, so exactly n are picked.
        const size_t left = c - i;
        const size_t needed = n - picks.size();
        if (std::uniform_int_distribution<size_t>(0, left - 1)(random) < needed)
            picks.push_back(i);
    }

    ExerciseRecords::LabelDragging exercise;
    exercise.prompt = "Place the labels in the correct locations";
    exercise.explanation = "Label Dragging Exercise";
    // One point for each label to be placed.
    exercise.possiblePoints = static_cast<int32_t>(n);
    for (size_t pick : picks)
    {
        // The four lists run in parallel: one index means the same label in all of them, so each
        // turn must add to every list.
        exercise.labelTexts.push_back(labels[pick].text);
        exercise.labelPositions.push_back(labels[pick].first);
        exercise.labelPositionSizes.push_back(0.0f);
        exercise.secondLabelPositions.push_back(labels[pick].second);
    }
    exercise.projectName = snapshot.state.GetOpenedProject();
    // Without narrations nothing was played, so the project name of an untouched state is not
    // passed on.
    if (presentation.narrations.empty())
        exercise.projectName.clear();
    exercise.worldState = snapshot;

    LearningModule module(presentation.header.title);
    LearningModule::ExerciseInfo info;
    info.version = 1;
    info.exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(exercise)});
    info.type = info.exercise->GetExerciseType();
    module.AddExercise(std::move(info));
    return module;
}

void NarrationFileWriter::CreateLabelModuleFromTSPAndAppend(PresentationFile& presentation, float fraction)
{
    // The module is complete before either list changes, so a failure while building it leaves the
    // presentation as it was. The order gets one item for the new module, at its end like the
    // module itself.
    presentation.learningModules.push_back(CreateLabelModuleFromTSP(presentation, fraction));
    presentation.presentationOrder.push_back(PresentationFile::LearningModuleItem);
}
