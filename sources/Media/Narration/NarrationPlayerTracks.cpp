// The narration player's audio tracks (NarrationPlayer.h): the playing sound replaced or mixed for a while,
// a stored narration's track replaced, exported or trimmed with the narration, the narrator's voice re-dubbed
// into an old narration's recording, and the narrator's mouth (the amplitude records) made to follow a new sound.
//
// Records carry no length: a record's end is found by letting its state processor consume it on a scratch world
// state, which changes nothing the scene shows.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <boost/filesystem.hpp>

#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// Such a record is 12 bytes long: id, user slot and a 32-bit amplitude, four bytes each.
constexpr int32_t k_amplitudeRecord = 254;
constexpr int32_t k_voiceRecord = 400;
// Room for 1354 samples of 16 bits, the same count RewriteVoiceAmplitudes passes when it asks for
// magnitudes.
constexpr uint32_t k_voiceBytes = 2708;
// A voice packet: record id, user slot, f64 timestamp, u32 byte count, the samples.
constexpr uint32_t k_voicePacketBytes = 4 + 4 + 8 + 4 + k_voiceBytes;

// The extension takes part in the reduction. An empty result means the name cannot be a file name,
// and callers have to test for it before building a path.
std::string TrackFileName(const std::string& name, const char* extension)
{
    return ProjectIO::ReduceToSafeName(name + extension);
}

std::string TrackMusicPath(const std::string& fileName)
{
    return QV::FileSystem::GetAbsolutePath(fileName, QV::Location::UserMusic).string();
}

// Reads the 12 bytes before a packet's records, the time and the length, and leaves the stream at
// the first record. Returns false at the end and also when the stated length exceeds the bytes
// left, so loops built on it stop before a cut-off last packet.
bool TrackPacketHead(const QV::FileHandle& stream, double& time, uint32_t& length)
{
    if (stream.GetBytesLeft() < 12 || !stream.ReadDouble(time) || !stream.ReadUInt(length))
        return false;
    return stream.GetBytesLeft() >= length;
}

// Records can begin at any byte, so the value is copied out rather than read through a cast
// pointer, which could be misaligned. The caller makes sure that four bytes are there.
int32_t TrackPeekInt(const char* bytes)
{
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}
} // namespace

// Falls back to 12000 when no sound is open or the host reports a rate that is not positive.
int NarrationPlayer::GetAudioSampleRate() const
{
    const int rate = m_host->GetAudioIsOpen() ? m_host->GetAudioSampleRate() : 0;
    return rate > 0 ? rate : 12000;
}

// Reads the narration's own ".audio" file, even while a replacement or an overlay is playing. A
// name that gives no file name yields zero seconds and no magnitudes.
std::pair<float, std::vector<uint16_t>> NarrationPlayer::GetFrameMagnitudesOfPlayingScene()
{
    const std::string audio = TrackFileName(m_playingNarrationName, ".audio");
    if (audio.empty())
        return {0.0f, {}};
    return m_host->GetAudioMagnitudes(TrackMusicPath(audio), 300);
}

// Stores through the library or directly and reports failure by its result: an exception from
// either way ends in the handler below, which logs it and tells the user.
bool NarrationPlayer::StoreNarration(NarrationFile narration, const std::string& name)
{
    const std::string fileName = TrackFileName(name, ".tsn");
    try
    {
        if (fileName.empty())
            throw std::runtime_error("the name is no file name");
        // A narration the library holds is rewritten where the library files it (a folder of its own, too); the
        // player's own path is only for one the library does not list.
        if (NarrationLibrary* library = m_host->GetNarrationLibrary(); library && library->HasFile(fileName))
        {
            // The library is given the name without ".tsn", whose four characters are cut off:
            // "talk.tsn" becomes "talk".
            if (!library->UpdateNarrationFile(std::move(narration), fileName.substr(0, fileName.size() - 4)))
                throw std::runtime_error("the narration library did not take it");
            return true;
        }
        NarrationFileWriter().WriteFile(std::move(narration), boost::filesystem::path("narration") / fileName);
        return true;
    }
    catch (const std::exception& error)
    {
        // The stored narration stays as it was.
        Print(2, "The narration \"%s\" was not saved: %s", name.c_str(), error.what());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        m_host->ShowLargeMessage("The narration could not be saved", 5000);
        return false;
    }
}

// [SECTION] The narrator's mouth

void NarrationPlayer::RewriteVoiceAmplitudes(QV::FileHandle& recording, const std::string& audioPath)
{
    // Replaces the narrator's amplitudes in place with values taken from the given sound. No
    // packet changes its size, so byte offsets into the recording remain valid.
    if (!recording.Valid())
        return;
    const auto [seconds, magnitudes] = m_host->GetAudioMagnitudes(audioPath, 1354);
    // Magnitudes per second of sound. Without a duration the rate is 0, and with no magnitudes
    // either, the amplitudes become 0.
    const double rate = seconds > 0.0f ? double(magnitudes.size()) / double(seconds) : 0.0;
    const size_t kept = recording.Tell();
    recording.Seek(0);
    StateSync::WorldState scratch;
    scratch.Reset();
    std::vector<char> bytes;
    double time = 0.0;
    uint32_t length = 0;
    while (TrackPacketHead(recording, time, length))
    {
        // Where the packet's records begin. It serves to write them back and to reach the next
        // packet even if the record loop stops early.
        const size_t start = recording.Tell();
        bytes.resize(length);
        if (length != 0 && !recording.Read(bytes.data(), length))
            break;
        bool changed = false;
        const QV::FileHandle packet(new QV::MemoryFile(bytes.data(), length), {});
        try
        {
            // A record that has no processor, or one that throws, ends the work on this packet,
            // since the next record's start is then unknown. Amplitudes replaced before that point
            // are still written back.
            while (packet.GetBytesLeft() >= 4)
            {
                const size_t at = packet.Tell();
                // The size test has to come first, because the two peeks read eight bytes and the
                // amplitude is written into the four after them.
                if (packet.GetBytesLeft() >= 12 && TrackPeekInt(bytes.data() + at) == k_amplitudeRecord &&
                    TrackPeekInt(bytes.data() + at + 4) == 0)
                {
                    // With 90 magnitudes over 10 seconds the rate is 9, so a packet at 2.5 seconds
                    // gives 22.5 and takes magnitude 22. A time before the sound's start or past
                    // its end gives 0.
                    const double index = std::trunc(rate * time);
                    const int32_t amplitude =
                        index >= 0.0 && index < double(magnitudes.size()) ? int32_t(magnitudes[size_t(index)]) : 0;
                    std::memcpy(bytes.data() + at + 8, &amplitude, sizeof amplitude);
                    // The amplitude record is stepped over by hand, as it does not go through a
                    // processor here.
                    packet.Seek(at + 12);
                    changed = true;
                }
                else if (!StateProcessorRegister::ProcessState(&scratch, packet, false))
                    break;
            }
        }
        catch (const std::exception& error)
        {
            TS_PRINT_LOCATED(2, "Skipped the rest of a damaged narration packet: %s", error.what());
        }
        if (changed)
        {
            recording.Seek(start);
            recording.Write(bytes.data(), length);
        }
        recording.Seek(start + length);
    }
    // Puts the position back, so whoever reads through this handle goes on where they were.
    recording.Seek(kept);
}

// [SECTION] The playing sound

void NarrationPlayer::TemporarilyReplacePlayingAudio(const std::string& path)
{
    // The new sound is moved to the player's present time to line up with the scene, and it starts
    // only in the Playing state, so a paused narration stays silent. Amplitudes change in the open
    // recording alone; this method stores nothing.
    m_host->CloseAudio();
    if (m_host->OpenAudio(path))
        m_host->SeekAudio(m_elapsedSeconds);
    RewriteVoiceAmplitudes(m_narrationFile.narration.recording, path);
    if (m_state == Playing && m_host->GetAudioIsOpen())
        m_host->PlayAudio();
}

void NarrationPlayer::RestoreOriginalPlayingAudio()
{
    // No earlier amplitudes are set aside. Restoring runs the same replacement with the
    // narration's own ".audio" file, which computes them afresh.
    const std::string audio = TrackFileName(m_playingNarrationName, ".audio");
    if (!audio.empty())
        TemporarilyReplacePlayingAudio(TrackMusicPath(audio));
}

std::string NarrationPlayer::OverlayAudioTrackOnOpenNarration(const std::string& path, float playingWeight,
                                                              float addedWeight)
{
    // The output name is the same for every narration. The mix starts from the narration's
    // ".audio" file rather than from the sound now playing, so a second overlay takes the place of
    // the first instead of adding to it.
    const std::string output = TrackMusicPath("overlayed.wav");
    const std::string audio = TrackFileName(m_playingNarrationName, ".audio");
    m_host->CombineAudio(audio.empty() ? std::string() : TrackMusicPath(audio), path, output, playingWeight,
                         addedWeight);
    TemporarilyReplacePlayingAudio(output);
    return output;
}

// [SECTION] Stored tracks

void NarrationPlayer::ReplaceAudioTrack(const std::string& name, const std::string& path)
{
    NarrationFile narration = ReadNarrationFile(name);
    if (!narration.narration.recording.Valid())
    {
        Warn("Invalid narration file", __LINE__);
        return;
    }
    if (narration.header.formatVersion <= 3)
    {
        Warn("Replacing audio is not supported for old scenes", __LINE__);
        return;
    }
    // Opened before the narration is changed, so a sound that cannot be opened leaves the stored
    // one alone.
    QV::FileHandle source = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!source.Valid())
    {
        TS_PRINT_LOCATED(2, "The audio file %s could not be opened.", path.c_str());
        return;
    }
    // The sound is held in memory, so the narration no longer depends on the file at path.
    const std::string bytes = source.ReadAll();
    narration.audioTrack = QV::FileHandle(new MemoryFileAppenable(), {});
    narration.audioTrack.Write(bytes.data(), bytes.size());
    narration.audioTrack.Seek(0);
    // Resolved against the same location as the open above, so the amplitudes come from the very
    // sound that becomes the track.
    const std::string absolute = QV::FileSystem::GetAbsolutePath(path, QV::Location::WorkingDir).string();
    RewriteVoiceAmplitudes(narration.narration.recording, absolute);
    StoreNarration(std::move(narration), name);
}

void NarrationPlayer::ExportAudioTrack(const std::string& name, const boost::filesystem::path& folder)
{
    NarrationFile narration = ReadNarrationFile(name);
    if (!narration.narration.recording.Valid())
    {
        Warn("Invalid narration file", __LINE__);
        return;
    }
    if (narration.header.formatVersion <= 3)
    {
        Warn("Exporting audio is not supported for old scenes", __LINE__);
        return;
    }
    // A narration without sound has nothing to export, which is not reported as an error.
    if (!narration.audioTrack.Valid() || narration.audioTrack.GetSize() == 0)
        return;
    narration.audioTrack.Seek(0);
    const std::string bytes = narration.audioTrack.ReadAll();
    // WAV data begins with "RIFF"; other data is named mp3. Fewer than four bytes simply compare
    // unequal.
    const std::string fileName = TrackFileName(name, bytes.compare(0, 4, "RIFF") == 0 ? ".wav" : ".mp3");
    const boost::filesystem::path target =
        QV::FileSystem::GetAbsolutePath(folder, QV::Location::WorkingDir) / fileName;
    // The name is tested first, because with an empty one the target would be the folder itself.
    if (fileName.empty() || !WriteFileAtomically(target, bytes))
        TS_PRINT_LOCATED(2, "The audio of narration '%s' was not written to %s.", name.c_str(), target.string().c_str());
}

// [SECTION] Re-dubbing

void NarrationPlayer::SetIsRedubbingAudio(bool redubbing)
{
    // Each switching on begins a fresh recording. Switching off leaves it in place for FinishRedub
    // to take over.
    if (redubbing)
        m_redubRecording = QV::FileHandle(new MemoryFileAppenable(), m_recordingName);
    m_isRedubbingAudio = redubbing;
}

// Holds the latest block of voice until RedubAudioBuffer writes it out. The buffer needs room for
// k_voiceBytes; anything beyond that is cut off, and a null pointer leaves the held block as it
// is.
void NarrationPlayer::UpdateAudioBuffer(const int16_t* samples, size_t byteCount, double timestamp)
{
    if (!samples)
        return;
    std::memcpy(m_audioBuffer.data(), samples, std::min<size_t>(byteCount, k_voiceBytes));
    // The timestamp identifies a block: one delivered twice with the same time is marked new once
    // and so written once.
    if (timestamp != m_audioBufferTimestamp)
    {
        m_audioBufferTimestamp = timestamp;
        m_hasNewAudioBuffer = true;
    }
}

// Copies a packet to the output without its voice records, then adds the waiting voice block as a
// packet of its own. Does nothing when the output is not valid.
void NarrationPlayer::RedubAudioBuffer(const QV::FileHandle& packet, QV::FileHandle& output, double time,
                                       uint32_t length)
{
    if (!output.Valid())
        return;
    StateSync::WorldState scratch;
    scratch.Reset();
    const char* bytes = packet.GetPointerConst();
    packet.Seek(0);
    // The header goes before the first record kept, and its length counts the records kept (a voice record
    // sharing its packet with others leaves a shorter packet).
    size_t lengthAt = 0;
    uint32_t kept = 0;
    bool headerWritten = false;
    try
    {
        while (packet.Tell() < size_t(length) && packet.GetBytesLeft() >= 4)
        {
            const size_t at = packet.Tell();
            const int32_t id = bytes ? TrackPeekInt(bytes + at) : 0;
            // Voice records are processed too, although they are dropped, because consuming one is
            // the way to learn where the next begins.
            if (!StateProcessorRegister::ProcessState(&scratch, packet, false))
                break;
            if (id == k_voiceRecord)
                continue;
            // Writing the header this late means that a packet of nothing but voice records leaves
            // no empty packet behind.
            if (!headerWritten)
            {
                output.WriteDouble(time);
                lengthAt = output.Tell();
                output.WriteUInt(0);
                headerWritten = true;
            }
            const size_t size = packet.Tell() - at;
            output.Write(bytes + at, size);
            kept += uint32_t(size);
        }
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(2, "Skipped the rest of a damaged narration packet: %s", error.what());
    }
    // Fills in the length that was written as 0. If a packet held one voice record of 2728 bytes
    // and one amplitude record of 12, the length becomes 12.
    if (headerWritten)
    {
        const size_t end = output.Tell();
        output.Seek(lengthAt);
        output.WriteUInt(kept);
        output.Seek(end);
    }
    // Added whether or not the old packet held a voice. The writes follow the layout behind
    // k_voicePacketBytes: 4 + 4 + 8 + 4 + 2708 = 2728 bytes. Clearing the flag keeps the block
    // from being repeated with the next packet.
    if (m_hasNewAudioBuffer)
    {
        output.WriteDouble(time);
        output.WriteUInt(k_voicePacketBytes);
        output.WriteInt(k_voiceRecord);
        output.WriteInt(0);
        output.WriteDouble(time);
        output.WriteUInt(k_voiceBytes);
        output.Write(m_audioBuffer.data(), k_voiceBytes);
        m_hasNewAudioBuffer = false;
    }
    // Rewound so that the caller can read the packet from its first record.
    packet.Seek(0);
}

// Makes the re-dubbed recording the player's own and that of the open narration, then stores it
// under the playing name. Without a re-dub recording it just clears the flag.
void NarrationPlayer::FinishRedub()
{
    m_isRedubbingAudio = false;
    if (!m_redubRecording.Valid())
        return;
    m_redubRecording.Seek(0);
    m_recording = m_redubRecording;
    m_narrationFile.narration.recording = m_redubRecording;
    // Passed without a move, since the player still uses the open narration.
    StoreNarration(m_narrationFile, m_playingNarrationName);
    m_redubRecording = QV::FileHandle();
}

// [SECTION] Trimming

void NarrationPlayer::TrimNarration(const std::string& name, float start, float end)
{
    // Trimming builds a second NarrationFile from the first and stores it under the same name. It
    // is refused during playback or recording and while connected.
    MultiplayerClient* client = m_host->GetClient();
    if (m_state != Idle || (client && client->GetState() == MultiplayerClient::Connected))
    {
        Warn("Narration can only be trimmed when Idle", __LINE__);
        return;
    }
    NarrationFile narration = ReadNarrationFile(name);
    if (!narration.narration.recording.Valid())
    {
        Warn("Narration could not be trimmed because it doesn't exist.", __LINE__);
        return;
    }
    if (narration.header.formatVersion <= 3)
    {
        Warn("Narration must be in new format to trim", __LINE__);
        return;
    }
    // The limits are held against the length measured from the recording, not against the duration
    // stored with it.
    const float d = GetTrueRecordingDuration(narration.narration.recording);
    // For a recording of 60 seconds, -5 becomes 0 and 75 becomes 60. Something that is not a
    // number fails both comparisons and becomes 0.
    const auto clamp = [d](float t) { return t > d ? d : (t >= 0.0f ? t : 0.0f); };
    start = clamp(start);
    end = clamp(end);
    // Limits that fall together are refused as well: 70 to 80 on a recording of 60 seconds gives
    // 60 to 60.
    if (!(start < end))
    {
        Warn("Narration must have positive duration. Not trimming.", __LINE__);
        return;
    }

    NarrationFile trimmed;
    trimmed.header.formatVersion = narration.header.formatVersion;
    trimmed.header.minBuildNumber = narration.header.minBuildNumber;
    trimmed.preview = narration.preview;
    trimmed.projectNames = narration.projectNames;
    trimmed.supplementaryFilePaths = narration.supplementaryFilePaths;
    // The whole track stands until a cut one replaces it, so a failed cut does not lose the sound.
    trimmed.audioTrack = narration.audioTrack;

    const std::string audio = TrackFileName(name, ".audio");
    const std::string wav = TrackFileName(name, ".wav");
    // The host cuts from file to file, so the track is written out as ".audio" and the piece comes
    // back as ".wav". Both files are removed afterwards, whether or not the cut worked.
    if (narration.audioTrack.Valid() && narration.audioTrack.GetSize() != 0 && !audio.empty() && !wav.empty())
    {
        narration.audioTrack.Seek(0);
        bool cut = false;
        boost::system::error_code made;
        boost::filesystem::create_directories(boost::filesystem::path(TrackMusicPath(audio)).parent_path(), made);
        if (WriteFileAtomically(TrackMusicPath(audio), narration.audioTrack.ReadAll()) &&
            m_host->TrimAudio(TrackMusicPath(audio), start, end, TrackMusicPath(wav)))
        {
            QV::FileHandle result =
                QV::FileSystem::OpenFile(TrackMusicPath(wav), QV::IFile::FILE_READ, QV::Location::WorkingDir);
            if (result.Valid())
            {
                // Read into memory because the ".wav" file is deleted below.
                const std::string bytes = result.ReadAll();
                trimmed.audioTrack = QV::FileHandle(new MemoryFileAppenable(), {});
                trimmed.audioTrack.Write(bytes.data(), bytes.size());
                trimmed.audioTrack.Seek(0);
                cut = true;
            }
        }
        if (!cut)
            Warn("Failed to trim audio file. Including untrimmed audio file.", __LINE__);
        boost::system::error_code error;
        boost::filesystem::remove(TrackMusicPath(audio), error);
        boost::filesystem::remove(TrackMusicPath(wav), error);
    }

    // Packets up to the end, earlier ones at time 0: every byte position up to the end stays where it was, so
    // the snapshots' offsets still hold.
    QV::FileHandle recording = narration.narration.recording;
    QV::FileHandle converted(new MemoryFileAppenable(), {});
    recording.Seek(0);
    double time = 0.0;
    uint32_t length = 0;
    std::vector<char> bytes;
    // Relies on packets standing in order of time, as the first one past the end stops the
    // copying.
    while (TrackPacketHead(recording, time, length) && time <= double(end))
    {
        bytes.resize(length);
        if (length != 0 && !recording.Read(bytes.data(), length))
            break;
        // With a start of 10, a packet at 12.5 moves to 2.5 and one at 4 moves to 0. The earlier
        // packets are kept because later ones may build on the state they set.
        converted.WriteDouble(std::max(time - double(start), 0.0));
        converted.WriteUInt(length);
        if (length != 0)
            converted.Write(bytes.data(), length);
    }
    converted.Seek(0);
    trimmed.narration.recording = converted;
    // The end is cut to whole seconds before the start is taken off: 10.5 to 42.7 gives 42 - 10.5
    // = 31.5, stored as 31.
    trimmed.narration.narrationDurationSeconds = int32_t(std::trunc(std::trunc(end) - start));
    // Moves a time onto the trimmed scale and keeps it from falling below 0: with a start of 10, a
    // thumbnail at 9.4 lands at 0.
    const auto key = [start, d](double k) { return std::clamp(k - double(start), 0.0, double(d)); };
    // Thumbnails up to a second outside the range are kept, so its edges can have a picture too.
    for (const auto& [k, picture] : narration.seekThumbnails)
        if (double(start) <= k + 1.0 && k - 1.0 <= double(end))
            trimmed.seekThumbnails.emplace(key(k), picture);
    // Snapshots get no such margin: one from after the end could have an offset beyond the bytes
    // that were kept.
    for (const auto& [k, entry] : narration.narrationIndex)
        if (double(start) <= k && k <= double(end))
            trimmed.narrationIndex.emplace(key(k), entry);
    StoreNarration(std::move(trimmed), name);
}

// Cuts the open narration where it is paused by keeping the bytes before the recording's read
// position, then stores it and stops. That position has to be a packet boundary, because what
// precedes it becomes the whole recording.
bool NarrationPlayer::TrimRemaining()
{
    if (m_state != Paused)
    {
        Warn("Must be paused to trim narration. Not trimming.", __LINE__);
        return false;
    }
    const size_t end = m_recording.Tell();
    QV::FileHandle kept(new MemoryFileAppenable(), m_playingNarrationName);
    std::vector<char> bytes(end);
    m_recording.Seek(0);
    // When paused at the very first byte, the kept recording stays empty.
    if (end != 0 && m_recording.Read(bytes.data(), end))
        kept.Write(bytes.data(), end);
    kept.Seek(0);
    m_recording = kept;
    m_narrationFile.narration.recording = kept;
    // Whole seconds, rounded down: a pause at 37.8 gives 37.
    m_narrationFile.narration.narrationDurationSeconds = int32_t(std::trunc(m_elapsedSeconds));
    const std::string name = m_playingNarrationName;
    // Stored before StopPlaying, while the player's fields still describe this narration.
    StoreNarration(m_narrationFile, name);
    StopPlaying();
    m_areMenusDirty = {true, true};
    return true;
}
