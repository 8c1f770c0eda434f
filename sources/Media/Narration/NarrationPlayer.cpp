/*
 * Records the packets of a multiplayer session into a memory stream, saves them as a narration
 * file and plays such files back. Nearly all of it turns on m_state: recording goes from Idle
 * through Recording and AwaitingSave back to Idle, playback moves between Playing and Paused until
 * it stops. Update runs once a frame and drives the countdown, the recording clock, playback or a
 * conversion to the newer format. A recording is a row of packets, each a time, a length and state
 * records; playback applies those whose time has come, either to the world state or through the
 * connected client. Snapshots kept by time, each with a byte offset, let Seek restore a state and
 * replay only what follows it. The host object stands between this class and audio, menus,
 * thumbnails and projects.
 */
#include "Media/Narration/NarrationPlayer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Framework/CSharpCallback.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/PacketHeader.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Volumes/RasterSerialisation.h"
#include "Media/Presentations/PresentationManager.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// Kept in ascending order, because ChangePlaybackSpeed steps through it by index.
// SetNextTimeMultiplier looks speeds up by exact comparison, so callers should pass values taken
// from this list; normal speed is at index 2.
const std::vector<float> k_playbackSpeeds{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// Names from users and files name files: one component, or nothing (the caller refuses it).
std::string NarrationPlayerFileName(const std::string& name, const char* extension)
{
    // The extension is joined on before the reduction, so the check covers the complete file name.
    // With an empty extension the result is the bare name, to which other code adds its own
    // ending.
    return ProjectIO::ReduceToSafeName(name + extension);
}

boost::filesystem::path NarrationPlayerMusicPath(const std::string& fileName)
{
    return QV::FileSystem::GetAbsolutePath(fileName, QV::Location::UserMusic);
}

// Reads the f64 time and u32 length of the packet at the stream's position. False at the end, or for a packet
// whose length runs past the end (a damaged or cut file): nothing of it may be applied.
bool NarrationPlayerPacketHead(const QV::FileHandle& stream, double& time, uint32_t& length)
{
    // Twelve bytes are the 8-byte time and the 4-byte length. Fewer than that cannot be a packet
    // head.
    if (stream.GetBytesLeft() < 12)
        return false;
    if (!stream.ReadDouble(time) || !stream.ReadUInt(length))
        return false;
    // On success the stream stands at the first payload byte. After a refusal it may stand past
    // the head, so a caller that wants to go on has to seek to a position it noted before.
    return length <= stream.GetBytesLeft();
}

} // namespace

NarrationPlayer::NarrationPlayer() : NarrationPlayer(nullptr) {}

// A null host is replaced by a plain NarrationHost. m_self is a shared cell holding the address of
// this player: callbacks that arrive later keep a copy of the cell instead of a raw pointer, and
// the destructor empties it.
NarrationPlayer::NarrationPlayer(std::unique_ptr<NarrationHost> host)
    : m_host(host ? std::move(host) : std::make_unique<NarrationHost>()),
      m_self(std::make_shared<NarrationPlayer*>(this))
{
}

// The cell is emptied first, so a thumbnail delivered after this point finds null and does
// nothing.
NarrationPlayer::~NarrationPlayer()
{
    *m_self = nullptr;
    // PlayNarration writes an audio file for the host to open, and this removes it when the player
    // goes away in the middle of playback. Other states have no such file in use.
    if ((m_state == Playing || m_state == Paused) && m_host->GetAudioIsOpen())
    {
        m_host->CloseAudio();
        const std::string audio = NarrationPlayerFileName(m_playingNarrationName, ".audio");
        if (!audio.empty())
        {
            // The overload with an error code does not throw on a file that cannot be removed,
            // which matters inside a destructor.
            boost::system::error_code error;
            boost::filesystem::remove(NarrationPlayerMusicPath(audio), error);
        }
    }
}

// As in the constructor, null gives a plain NarrationHost. m_host is therefore never null, and the
// other methods use it without a test.
void NarrationPlayer::SetHost(std::unique_ptr<NarrationHost> host)
{
    m_host = host ? std::move(host) : std::make_unique<NarrationHost>();
}

// The caller passes its own __LINE__, so the log points to the check that refused and not to this
// function.
void NarrationPlayer::Warn(const char* message, int line)
{
    Print(2, "%s", message);
    PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", line);
}

// Tells the client about a local change of m_state; without a client nothing happens. In the other
// direction, Update copies the shared value into m_state while the client is connected.
void NarrationPlayer::ShareState()
{
    if (MultiplayerClient* client = m_host->GetClient())
        client->UpdateNarrationState(uint8_t(m_state));
}

// [SECTION] Recording

void NarrationPlayer::RecordWithCountdown(const std::string& name)
{
    // A request made during a running countdown is dropped together with its name, so the first
    // name stands.
    if (m_countdownSeconds != 0.0f)
        return;
    m_countdownSeconds = k_countdownSeconds;
    m_recordingName = name;
}

// Runs every frame outside a conversion, also when no countdown is active, because the frames of
// the hidden interface are counted here too.
void NarrationPlayer::UpdateCountdown(float dt)
{
    if (m_hideInterfaceFrames > 0)
        --m_hideInterfaceFrames;
    if (m_countdownSeconds <= 0.0f)
        return;
    // True in the frame in which the remaining time leaves a whole second. With 3.0 left and a dt
    // of 0.1 the floors are 3 and 2, so " 3 " is shown; with 2.95 left both are 2 and nothing is
    // shown. Below one second there is no message.
    if (m_countdownSeconds >= 1.0f && std::floor(m_countdownSeconds) != std::floor(m_countdownSeconds - dt))
    {
        m_host->ShowMessage(" " + std::to_string(int(m_countdownSeconds)) + " ", 1000);
        m_host->ShowAvatarMirror(1000);
    }
    // The clamp lets the countdown land on exactly 0, which the next test compares for. Later
    // frames leave at the check above, so StartRecording is tried once for a countdown, even if it
    // refuses.
    m_countdownSeconds = std::max(m_countdownSeconds - dt, 0.0f);
    if (m_countdownSeconds == 0.0f)
        StartRecording();
}

// Returns false without touching the stream, the index or the microphone if the state or the name
// is unsuitable. It works on m_recordingName, which RecordWithCountdown sets.
bool NarrationPlayer::StartRecording()
{
    if (m_state != Idle)
    {
        Warn("NarrationPlayer is in wrong state for recording.", __LINE__);
        return false;
    }
    // Tested before anything is created. The microphone gets this name without an extension, and
    // SaveRecording later looks for the same name with ".wav".
    const std::string microphone = NarrationPlayerFileName(m_recordingName, "");
    if (microphone.empty())
    {
        Warn(("Cannot record a narration named \"" + m_recordingName + "\".").c_str(), __LINE__);
        m_host->ShowLargeMessage("Cannot record a narration of that name", 5000);
        return false;
    }
    // The narration's name travels as the path of the memory file; SaveRecording reads it back
    // from there.
    m_recording = QV::FileHandle(new MemoryFileAppenable(), m_recordingName);
    m_requiredSupplementalFiles.clear();
    boost::system::error_code error;
    const boost::filesystem::path music = QV::FileSystem::GetAbsolutePath("", QV::Location::UserMusic);
    if (!boost::filesystem::is_directory(music, error))
        boost::filesystem::create_directories(music, error);
    m_host->StartMicrophone(NarrationPlayerMusicPath(microphone).string());
    // All three clocks start together: the first stamps the index and the thumbnails, the other
    // two measure the gaps between them.
    m_elapsedSeconds = 0.0;
    m_secondsSinceThumbnail = 0.0;
    m_secondsSinceSnapshot = 0.0;
    m_seekIndex.clear();
    m_seekThumbnails.clear();
    m_preview = QV::FileHandle();
    // Without a client the recording still runs on its own clock, but no packets are written to
    // the stream by this path.
    MultiplayerClient* client = m_host->GetClient();
    if (client)
    {
        m_host->PrepareInitialState();
        client->Init();
        client->Record(m_recording);
    }
    // Set before the initial state is shared, at which point the client is already recording into
    // m_recording.
    m_state = Recording;
    if (client)
        m_host->ShareInitialState(*client);
    // The first snapshot: the state the records of the recording start from.
    m_seekIndex[-1.0] = MakeSnapshot(0, false);
    // The lambda holds the shared cell and not this, because the picture may arrive after the
    // player is gone.
    std::shared_ptr<NarrationPlayer*> self = m_self;
    m_host->RequestThumbnail(false, glm::ivec2(k_thumbnailWidth, k_thumbnailHeight), [self](Raster raster)
    {
        NarrationPlayer* player = *self;
        if (!player || !raster.Valid())
            return;
        // The preview is made only once a valid picture has arrived. Until then m_preview is the
        // empty handle set above, and a save in the meantime passes that on.
        player->m_preview = QV::FileHandle(new MemoryFileAppenable(), {});
        QVSerialisation::Write(player->m_preview, raster.MirrorY());
        // Writing left the stream at its end; whoever reads the preview needs it at the start.
        player->m_preview.Seek(0);
    });
    // UpdateCountdown takes one off this in each of the following updates, so the interface comes
    // back after two of them.
    m_hideInterfaceFrames = 2;
    return true;
}

// Pairs a world state with the byte offset in the recording from which replay continues after that
// state is restored. The world is cloned, so that later changes to the live one do not reach the
// snapshot. Without a world state the entry keeps its default state but still carries the offset
// and the strokes.
NarrationFile::NarrationIndexEntry NarrationPlayer::MakeSnapshot(size_t offset, bool withStrokesBeingDrawn)
{
    NarrationFile::NarrationIndexEntry entry;
    if (StateSync::WorldState* world = m_host->GetWorldState())
        entry.state = world->Clone();
    entry.fileOffset = offset;
    entry.drawingNodes = m_host->GetLocalStrokes();
    // Strokes still in progress are not among the local strokes yet, so they are added on request;
    // empty ones are left out.
    if (withStrokesBeingDrawn)
        for (auto& stroke : m_host->GetStrokesBeingDrawn())
            if (!stroke.empty())
                entry.drawingNodes.push_back(std::move(stroke));
    return entry;
}

void NarrationPlayer::RequestSeekThumbnail()
{
    // The picture is stored under the clock at its arrival and not at the request. Asked for at
    // 10.00 and delivered at 10.03, it gets the key 10.03. ConvertStep notes the time beforehand
    // instead, since its clock jumps by a whole second.
    std::shared_ptr<NarrationPlayer*> self = m_self;
    m_host->RequestThumbnail(true, glm::ivec2(k_thumbnailWidth, k_thumbnailHeight), [self](Raster raster)
    {
        if (NarrationPlayer* player = *self; player && raster.Valid())
            player->m_seekThumbnails[player->m_elapsedSeconds] = std::move(raster);
    });
}

// The client writes the packets; this keeps the clock and adds what seeking needs. The two
// interval counters restart from zero and drop the excess, so the gaps are at least the set length
// and the real times are the keys.
void NarrationPlayer::UpdateRecording(float dt)
{
    m_elapsedSeconds += dt;
    m_secondsSinceThumbnail += dt;
    m_secondsSinceSnapshot += dt;
    if (m_secondsSinceThumbnail >= k_thumbnailSeconds)
    {
        RequestSeekThumbnail();
        m_secondsSinceThumbnail = 0.0;
    }
    if (m_secondsSinceSnapshot >= k_snapshotSeconds)
    {
        // The offset is where the packets of the frames after this one start: the client writes a frame's
        // packet in its own update, which ran before this one.
        m_seekIndex[m_elapsedSeconds] = MakeSnapshot(m_recording.GetSize(), true);
        m_secondsSinceSnapshot = 0.0;
    }
}

// Ends the capture but keeps stream, index and pictures in memory until the prompt is answered.
bool NarrationPlayer::StopRecording()
{
    if (m_state != Recording)
    {
        Warn("NarrationPlayer is in wrong state to stop recording.", __LINE__);
        return false;
    }
    MultiplayerClient* client = m_host->GetClient();
    // The project list and the client's time have to be read before Disconnect and Deinit below
    // take the session down.
    m_recordedProjects.clear();
    if (client)
        for (const std::string& project : client->GetRecordedProjects())
            m_recordedProjects.push_back(project);
    m_host->StopMicrophone();
    // The client's clock is preferred to the one kept here. The fraction is cut off: 61.9 seconds
    // are stored as 61.
    m_recordedDurationSeconds = client ? int32_t(client->GetTime()) : int32_t(m_elapsedSeconds);
    if (client)
    {
        client->Disconnect();
        client->Deinit();
    }
    m_host->ReinjectProjectStores();
    // StartRecording accepts only Idle, so no new recording can overwrite this one while the
    // prompt waits for an answer. Both the cancelling and the successful saving answer end in
    // ClearRecording, which sets Idle.
    m_state = AwaitingSave;
    m_host->ShowSavePrompt("The narration will be saved to the narration list and can be<n>deleted at any time.",
                           "Save narration?", [this] { CancelRecording(); },
                           [this]
                           {
                               SaveRecording();
                               m_hidePrompt = {true, true};
                           });
    return true;
}

// Common end of cancelling, discarding and a successful save. The memory streams are let go by
// putting empty handles in their place, and Idle is then passed on to the client.
void NarrationPlayer::ClearRecording()
{
    m_recording = QV::FileHandle();
    m_preview = QV::FileHandle();
    m_seekThumbnails.clear();
    m_seekIndex.clear();
    m_state = Idle;
    ShareState();
}

// Differs from DiscardRecording in that it also hides the prompt and takes back the highlighted
// name in the tool menus.
void NarrationPlayer::CancelRecording()
{
    ClearRecording();
    m_hidePrompt = {true, true};
    m_nameHighlightedInToolMenus.clear();
}

void NarrationPlayer::DiscardRecording()
{
    ClearRecording();
}

// Hands the stream, index, pictures and microphone audio to the library, or to the file writer if
// there is no library. True means that the narration is written and the player is Idle again; on
// false all of the recording is still in place.
bool NarrationPlayer::SaveRecording()
{
    // Taken from the stream and not from m_recordingName, which a later RecordWithCountdown may
    // already have changed.
    const std::string name = m_recording.GetPath().string();
    const std::string microphone = NarrationPlayerFileName(name, ".wav");
    QV::FileHandle audio;
    // If there is no usable name, audio stays an invalid handle and is passed on like that.
    if (!microphone.empty())
        audio = QV::FileSystem::OpenFile(NarrationPlayerMusicPath(microphone), QV::IFile::FILE_READ,
                                         QV::Location::WorkingDir);
    std::vector<std::string> supplemental(m_requiredSupplementalFiles.begin(), m_requiredSupplementalFiles.end());
    QV::FileHandle recording = m_recording;
    recording.Seek(0);
    // A separate copy, because the library may file the narration under another name; this one is
    // used for the highlight afterwards, while the wave file keeps the name it was recorded under.
    std::string savedName = name;
    boost::filesystem::path written;
    try
    {
        // The library files the narration under a name no other file of it has (a second "Tour" becomes
        // "Tour2"), so a recording never replaces an earlier one.
        if (NarrationLibrary* library = m_host->GetNarrationLibrary())
            written = NarrationLibrary::InRoot(library->CreateNarrationFile(
                m_host->GetBuildNumber(), savedName, recording, m_recordedDurationSeconds, m_recordedProjects,
                supplemental, m_preview, audio, m_seekIndex, m_seekThumbnails));
        else
        {
            NarrationFileWriter().WriteFile(m_host->GetBuildNumber(), name, recording, m_recordedDurationSeconds,
                                            m_recordedProjects, supplemental, m_preview, audio, m_seekIndex,
                                            m_seekThumbnails);
            written = QV::FileSystem::GetAbsolutePath(boost::filesystem::path("narration") /
                                                          NarrationPlayerFileName(name, ".tsn"),
                                                      QV::Location::ProgramData);
        }
    }
    catch (const std::exception& error)
    {
        // The recording stays, so that the user can free space and save again.
        Print(2, "The narration \"%s\" was not saved: %s", name.c_str(), error.what());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        m_host->ShowLargeMessage("The narration could not be saved", 5000);
        return false;
    }
    // Reached only after a successful write, so neither the highlight nor the upload can refer to
    // a narration that does not exist.
    m_nameHighlightedInToolMenus = savedName;
    m_host->UploadSavedNarration(written);
    // Closed before its file is removed. The wave file goes only now: the failure branch returned
    // earlier and leaves it on disk for another attempt.
    audio.Close();
    if (!microphone.empty())
    {
        boost::system::error_code error;
        boost::filesystem::remove(NarrationPlayerMusicPath(microphone), error);
    }
    ClearRecording();
    m_areMenusDirty = {true, true};
    return true;
}

// Collects files the current recording depends on; SaveRecording stores the list with it.
// StartRecording empties the set, so a file named before the start is not carried over.
void NarrationPlayer::RequireSupplementalFile(const std::string& path)
{
    if (!path.empty())
        m_requiredSupplementalFiles.insert(path);
}

bool NarrationPlayer::RecordVideo()
{
    // The narration's name names the video: one file-name component, so that no name reaches another folder.
    const std::string base = ProjectIO::ReduceToSafeName(m_playingNarrationName);
    if ((m_state != Playing && m_state != Paused) || base.empty())
    {
        Warn("No narration plays that a video could be recorded of.", __LINE__);
        return false;
    }
    const boost::filesystem::path folder = QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos);
    boost::filesystem::path chosen = folder / base;
    boost::system::error_code error;
    // Looks for the first free name: if Tour.mp4 exists, Tour2 is tried, then Tour3. The chosen
    // path itself stays without an extension. A check that fails with an error counts as not
    // existing, which ends the loop.
    for (uint64_t suffix = 2; boost::filesystem::exists(chosen.string() + ".mp4", error); ++suffix)
        chosen = folder / (base + std::to_string(suffix));
    const auto [width, height] = PresentationManager::CaptureSize(
        ConfigManager::GetStringVariable("videoCaptureMode"), ConfigManager::GetIntVariable("videoCaptureResolution"));
    m_host->StartVideoCapture(chosen, glm::ivec2(width, height), GetAudioSampleRate());
    return true;
}

void NarrationPlayer::Call(CSharpCallback* callback)
{
    if (callback)
        callback->PerformVoidCallback();
}

void NarrationPlayer::PerformVolumeCallback()
{
    Call(m_volumeCallback);
    m_host->ReloadSettingsMenu();
    m_shouldUpdateVolumeSlider = {true, true};
}

// [SECTION] Playback

NarrationFile NarrationPlayer::ReadNarrationFile(const std::string& name)
{
    // Loads a narration by name. Every failure is logged and gives a default NarrationFile instead
    // of an exception, so callers have to test the recording in it before use. An unsafe name
    // comes out empty here and is then treated like a missing file.
    const std::string fileName = NarrationPlayerFileName(name, ".tsn");
    boost::filesystem::path path =
        QV::FileSystem::GetAbsolutePath(boost::filesystem::path("narration") / fileName, QV::Location::ProgramData);
    // A narration the library holds in one of its folders is read from there.
    bool filed = false;
    // The library's own location replaces the default path in the narration folder, so a filed
    // narration wins over one of the same name lying there.
    if (const NarrationLibrary* library = m_host->GetNarrationLibrary(); library && !fileName.empty())
        if (const boost::filesystem::path inLibrary = library->GetPathFromFilename(fileName); !inLibrary.empty())
        {
            path = NarrationLibrary::InRoot(inLibrary);
            filed = true;
        }
    boost::system::error_code error;
    // A folder of that name does not count, and an error while testing counts as not on disk.
    const bool onDisk = !fileName.empty() && boost::filesystem::is_regular_file(path, error);
    if (!onDisk && !filed)
    {
        Print(2, "Narration Library does not contain file '%s'", (name + ".tsn").c_str());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        return NarrationFile();
    }
    // Listed, but gone from its folder (or no file there): the library holds what cannot be opened.
    if (!onDisk || ::access(path.c_str(), R_OK) != 0)
    {
        Print(2, "Failed to open selected tsn file");
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        return NarrationFile();
    }
    NarrationFile narration;
    try
    {
        narration = NarrationFileWriter::ReadFileWorkingDir(path);
    }
    catch (const std::exception& failure)
    {
        Print(2, "Invalid or corrupt narration file %s: %s", path.string().c_str(), failure.what());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        m_host->ShowLargeMessage("Invalid or Corrupt Narration Scene File", 5000);
        return NarrationFile();
    }
    // Reading may have left the stream anywhere; callers expect the first packet.
    narration.narration.recording.Seek(0);
    return narration;
}

std::vector<std::string> NarrationPlayer::GetRecordingNames() const
{
    const NarrationLibrary* library = m_host->GetNarrationLibrary();
    return library ? library->GetFileNames() : std::vector<std::string>();
}

// Reads the whole narration file for this one list, as the two methods below do for theirs.
// Callers that need several of these values pay for a read each time. A narration that cannot be
// read gives an empty list.
std::vector<std::string> NarrationPlayer::GetRecordingRequiredProjects(const std::string& name)
{
    return ReadNarrationFile(name).projectNames;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredSupplementalFiles(const std::string& name)
{
    return ReadNarrationFile(name).supplementaryFilePaths;
}

int NarrationPlayer::GetRecordingDurationInt(const std::string& name)
{
    return ReadNarrationFile(name).narration.narrationDurationSeconds;
}

// Local time in fixed-width fields, 19 characters that fit the 32-byte buffer. Names made this way
// sort in order of time and contain no separators of paths.
std::string NarrationPlayer::GetTimeStampFilename()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(text, length);
}

// Takes the first of three that is available: the shown script, the bound project, the current
// time. The result is a suggestion and is not tested for being taken already.
std::string NarrationPlayer::GetNewRecordingName() const
{
    if (std::string script = m_host->GetShownScriptName(); !script.empty())
        return script;
    if (std::string project; m_host->GetBoundProjectName(project))
        return project;
    return GetTimeStampFilename();
}

// Finds the time of the last whole packet by hopping from head to head without reading any
// payload. Packets at 0.0, 0.5 and 7.25 give 7.25. An invalid stream gives -1.
float NarrationPlayer::GetTrueRecordingDuration(const QV::FileHandle& recording)
{
    if (!recording.Valid())
    {
        TS_PRINT_LOCATED(2, "Invalid narration file");
        return -1.0f;
    }
    // The same stream serves playback, so its position is noted here and put back at the end.
    const size_t kept = recording.Tell();
    recording.Seek(0);
    double last = std::numeric_limits<double>::max();
    double time = 0.0;
    uint32_t length = 0;
    while (NarrationPlayerPacketHead(recording, time, length))
    {
        last = time;
        // The head has been read, so the stream is at the payload, and adding the length leads to
        // the next head.
        recording.Seek(recording.Tell() + length);
    }
    recording.Seek(kept);
    return float(last);
}

// Plays a narration by name. The state is tested here, before the presentation is cleared and the
// file is read, and again in PlayNarration, which can also be called directly with a narration
// already loaded.
bool NarrationPlayer::Play(const std::string& name)
{
    if (m_state == Recording)
    {
        Warn("NarrationPlayer is in wrong state for playing.", __LINE__);
        return false;
    }
    if (m_presentationManager)
        m_presentationManager->ClearState();
    return PlayNarration(ReadNarrationFile(name), name);
}

// Takes over the narration by value and sets up audio, clock, speed and world for UpdatePlayback
// to continue from. Missing sound is not a failure: the narration then plays without its audio
// file.
bool NarrationPlayer::PlayNarration(NarrationFile narration, const std::string& name, bool ofPresentation)
{
    if (m_state == Recording)
    {
        Warn("NarrationPlayer is in wrong state for playing.", __LINE__);
        return false;
    }
    // Tested before the running narration is stopped, so a request that cannot be met leaves that
    // one playing.
    if (!narration.narration.recording.Valid() || narration.narration.recording.GetSize() == 0)
    {
        Print(2, "Recording named '%s' not found. Not playing.", name.c_str());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        return false;
    }
    // The narration playing before gives way (its audio file goes with it).
    if (m_state == Playing || m_state == Paused)
        StopPlaying();
    m_narrationFile = std::move(narration);
    // Playback reads from m_recording, and its position says how far the narration has come.
    m_recording = m_narrationFile.narration.recording;
    m_recording.Seek(0);
    // Kept apart because it decides later whether seeking and strokes are supported.
    m_narrationFormatVersion = m_narrationFile.header.formatVersion;

    const std::string audioName = NarrationPlayerFileName(name, ".audio");
    bool sound = false;
    if (m_narrationFile.audioTrack.Valid() && m_narrationFile.audioTrack.GetSize() != 0 && !audioName.empty())
    {
        const boost::filesystem::path audioPath = NarrationPlayerMusicPath(audioName);
        boost::system::error_code error;
        boost::filesystem::create_directories(audioPath.parent_path(), error);
        QV::FileHandle out = QV::FileSystem::OpenFile(audioPath, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        // The host opens audio by path, so the track is copied from the narration into a file of
        // its own first.
        const std::string bytes = [&] { m_narrationFile.audioTrack.Seek(0); return m_narrationFile.audioTrack.ReadAll(); }();
        // Flush and Close come before OpenAudio, so that the host finds the complete file. If one
        // step fails, the ones after it are skipped and sound stays false.
        if (out.Valid() && out.Write(bytes.data(), bytes.size()) && out.Flush() && out.Close())
            sound = m_host->OpenAudio(audioPath.string());
        if (sound)
            m_host->PlayAudio();
    }
    if (!sound)
    {
        // A presentation's older narrations carry the narrator's voice in the recording itself.
        Print(2,
              ofPresentation ? "Audio recording for narration named '%s' not found. Now playing silently or with old audio."
                             : "Audio recording for narration named '%s' not found. Now playing silently.",
              name.c_str());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
    }
    m_playingNarrationName = name;
    // Measured from the packets, because the duration stored in the file is in whole seconds. Seek
    // compares against this value to recognise the end.
    m_playingNarrationDuration = GetTrueRecordingDuration(m_recording);
    m_host->CloseMenus();
    MultiplayerClient* client = m_host->GetClient();
    if (client)
        client->SetIsNarrationPlaying(true);
    m_elapsedSeconds = 0.0;
    // Comes after the audio is opened, since the speed is passed on only to audio that is open. A
    // speed left from the narration before is thereby set back to normal.
    SetNextTimeMultiplier(1.0f);
    m_state = Playing;
    ShareState();
    StateSync::WorldState* world = m_host->GetWorldState();
    // While connected, packets go out through the client, and the world state is left as it is.
    // Otherwise the narration has to start from a clean world, or state from before would show
    // through.
    if (world && (!client || client->GetState() != MultiplayerClient::Connected))
        world->Reset();
    if (m_narrationFormatVersion >= NarrationFileFormat::k_strokesVersion)
    {
        // Looks for the snapshot from before time 0, which StartRecording stores under -1.0. With
        // the keys -1, 10 and 20 this finds 10, and the entry before it is the starting one. If no
        // key is negative, no strokes are set.
        auto first = m_narrationFile.narrationIndex.lower_bound(0.0);
        if (first != m_narrationFile.narrationIndex.begin())
            m_host->SetLocalStrokes(std::prev(first)->second.drawingNodes);
    }
    // Arms the placing of the viewer: UpdatePlayback does it once the records bring a position
    // other than the zero vector set here.
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
    Call(m_playCallback);
    return true;
}

// Plays a narration only far enough for PlaceViewer to set viewer, camera and tools, after which
// PlaceViewer stops it. The flag therefore stays set when Play succeeds, and FinishRestore clears
// it.
bool NarrationPlayer::RestoreState(const std::string& name)
{
    m_isRestoringState = true;
    const bool playing = Play(name);
    if (!playing)
        m_isRestoringState = false;
    return playing;
}

// Only the clock and the audio stand still. UpdatePlayback is still called while paused, but
// without advancing m_elapsedSeconds.
bool NarrationPlayer::PausePlaying()
{
    if (m_state != Playing)
    {
        Warn("Must be playing to pause. Not pausing.", __LINE__);
        return false;
    }
    if (m_host->GetAudioIsPlaying())
        m_host->PauseAudio();
    m_state = Paused;
    ShareState();
    return true;
}

bool NarrationPlayer::ResumePlaying()
{
    if (m_state != Paused)
    {
        Warn("Must be paused to resume. Not resuming.", __LINE__);
        return false;
    }
    // A narration that plays without sound has no open audio and resumes by its clock alone.
    if (!m_host->GetAudioIsPlaying() && m_host->GetAudioIsOpen())
        m_host->PlayAudio();
    m_state = Playing;
    ShareState();
    return true;
}

// Puts everything back that PlayNarration or a conversion set up. The menu state is reset even if
// the call is then refused because nothing plays.
bool NarrationPlayer::StopPlaying()
{
    m_host->UpdateNarrationMenuState(0);
    MultiplayerClient* client = m_host->GetClient();
    if (client)
        client->UpdateNarrationMenuState(0);
    if (m_state != Playing && m_state != Paused)
    {
        Warn("NarrationPlayer is in wrong state to stop playing.", __LINE__);
        return false;
    }
    // Done first, while the recording and the narration's name are still in place.
    if (m_isRedubbingAudio)
        FinishRedub();
    if (m_host->GetAudioIsOpen())
    {
        // The audio is closed before its file is removed, and the name is cleared only afterwards,
        // because the path is built from it.
        m_host->CloseAudio();
        const std::string audio = NarrationPlayerFileName(m_playingNarrationName, ".audio");
        if (!audio.empty())
        {
            boost::system::error_code error;
            boost::filesystem::remove(NarrationPlayerMusicPath(audio), error);
        }
    }
    m_playingNarrationName.clear();
    m_fadeOutSeconds = 0.0f;
    m_fadeInSeconds = 0.0f;
    m_narrationFile = NarrationFile();
    m_playingNarrationDuration = 0.0f;
    m_recording = QV::FileHandle();
    // With no narration there is no viewer to place, so the request is marked as done.
    m_hasAppliedViewerPosition = true;
    m_isThirdPerson = false;
    if (m_isConverting)
    {
        // A conversion stopped halfway stores nothing.
        m_isConverting = false;
        s_conversionSteps = 0;
        if (m_host->GetConversionRecorderIsRecording())
            m_host->StopConversionRecorder();
        m_convertedRecording = QV::FileHandle();
    }
    m_state = Idle;
    ShareState();
    if (client)
    {
        client->SetIsNarrationPlaying(false);
        client->UpdateUserAvatarInfo("", 0, true);
    }
    // Follows the change to Idle. This is the regular end of a restore, since PlaceViewer stops
    // the narration itself.
    if (m_isRestoringState)
        FinishRestore();
    m_host->ResetVirtualDisplay();
    // Called last, so the callback finds the player Idle and can start something new without being
    // undone by the lines above.
    Call(m_stopCallback);
    return true;
}

// A restore is over once the projects the narration names are the ones bound; until then the flag stays set
// (the projects may still be opening), and a later stop tests again.
void NarrationPlayer::FinishRestore()
{
    // Without a world state there is nothing to compare the bound projects with, so the restore
    // counts as finished.
    StateSync::WorldState* world = m_host->GetWorldState();
    if (!world)
    {
        m_isRestoringState = false;
        return;
    }
    m_host->ShowSupplementalImage("supplemental/" + world->GetSupplementalImageName());
    // A line feed in the recorded name stands for no project. With nothing attached, a recorded
    // "\n" matches and a recorded "Heart" does not; with "Heart" attached, only "Heart" does.
    const auto matches = [](bool exists, const std::string& name, const std::string& recorded) {
        return exists ? name == recorded : recorded == "\n";
    };
    std::string bound;
    std::string attached;
    const bool hasBound = m_host->GetBoundProjectName(bound);
    const bool hasAttached = m_host->GetAttachedProjectName(attached);
    if (matches(hasBound, bound, world->GetOpenedProject()) &&
        matches(hasAttached, attached, world->GetAttachedProject()))
        m_isRestoringState = false;
}

// Restores the latest snapshot at or before the wanted time and replays the packets from there up
// to it. It works while playing and while paused and leaves that state as it is, unless the target
// is at or past the end.
bool NarrationPlayer::Seek(double seconds)
{
    if (m_state != Playing && m_state != Paused)
    {
        Warn("Narration is not in correct state for seeking.", __LINE__);
        return false;
    }
    // Written as a negated comparison, so that a NaN becomes 0 along with the negative values.
    if (!(seconds >= 0.0))
        seconds = 0.0;
    // Stands before the version test, so going to the end works for every format. It counts as
    // success although the narration is stopped by it.
    if (seconds >= m_playingNarrationDuration)
    {
        StopPlaying();
        Print(0, "Seeking to end of narration. Stopping narration.");
        return true;
    }
    if (m_narrationFormatVersion <= 2)
    {
        Print(2, "Narration file with version %d does not support seeking.", m_narrationFormatVersion);
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        return false;
    }
    const bool strokes = m_narrationFormatVersion >= NarrationFileFormat::k_strokesVersion;
    // Finds the first snapshot later than the target, so the one before it is wanted. With the
    // keys -1, 10 and 20 and a target of 14, this is 20, the snapshot used is the one at 10, and
    // the packets up to 14 are replayed. A key of exactly 14 would be used itself.
    auto after = m_narrationFile.narrationIndex.upper_bound(seconds);
    StateSync::WorldState* world = m_host->GetWorldState();
    if (after != m_narrationFile.narrationIndex.begin())
    {
        const NarrationFile::NarrationIndexEntry& snapshot = std::prev(after)->second;
        if (world)
        {
            // A snapshot the replay must not write into: the index keeps it for the next seek.
            *world = snapshot.state.Clone();
            world->SetChanged(true);
        }
        if (strokes)
        {
            m_host->SetLocalStrokes(snapshot.drawingNodes);
            m_host->ResetMaskedVolume();
        }
        // The offset comes from the file, so it is held within the stream. One beyond the end
        // means that no packets are left.
        m_recording.Seek(std::min(snapshot.fileOffset, m_recording.GetSize()));
    }
    else
    {
        if (strokes)
        {
            m_host->SetLocalStrokes({});
            m_host->ResetMaskedVolume();
        }
        // No snapshot lies early enough, so the packets are replayed from the first one.
        m_recording.Seek(0);
    }
    // Has to be set before ApplyDueRecords, which applies packets up to this time. Audio and
    // subtitles follow once the world is at the new time.
    m_elapsedSeconds = seconds;
    ApplyDueRecords();
    m_host->SeekAudio(seconds);
    ResyncSubtitles();
    return true;
}

// Gives the first picture at or after the wanted time: with pictures at 10 and 20, asking for 12
// gives the one at 20. Past the last picture the result is an empty raster.
Raster NarrationPlayer::GetSeekThumbnail(float seconds) const
{
    auto it = m_narrationFile.seekThumbnails.lower_bound(double(seconds));
    return it == m_narrationFile.seekThumbnails.end() ? Raster() : it->second;
}

// A share from 0 to 1 of the bytes read, not of the time. Packets differ in size, so it does not
// grow evenly.
float NarrationPlayer::GetPlaybackPercentage() const
{
    if (!m_recording.Valid() || m_recording.GetSize() == 0)
        return 0.0f;
    return float(double(m_recording.Tell()) / double(m_recording.GetSize()));
}

const std::vector<float>& NarrationPlayer::GetPlaybackSpeeds()
{
    return k_playbackSpeeds;
}

void NarrationPlayer::SetNextTimeMultiplier(float multiplier)
{
    if (multiplier != m_timeMultiplier)
    {
        // A speed that is not in the list gets the last index, 5, so the next slower step from
        // there is 1.5.
        auto it = std::find(k_playbackSpeeds.begin(), k_playbackSpeeds.end(), multiplier);
        m_playbackSpeedIndex = it == k_playbackSpeeds.end() ? int32_t(k_playbackSpeeds.size() - 1)
                                                            : int32_t(it - k_playbackSpeeds.begin());
    }
    m_timeMultiplier = multiplier;
    if (m_host->GetAudioIsOpen())
        m_host->SetAudioSpeed(multiplier);
    m_host->UpdatePlaybackSpeedLabel();
    Call(m_playbackSpeedCallback);
}

// Moves one place in the list and stops at both ends: at index 5, faster is clamped back to 5 and
// nothing is called.
void NarrationPlayer::ChangePlaybackSpeed(bool faster)
{
    const int32_t wanted = std::clamp(m_playbackSpeedIndex + (faster ? 1 : -1), 0, int32_t(k_playbackSpeeds.size() - 1));
    if (wanted == m_playbackSpeedIndex)
        return;
    SetNextTimeMultiplier(k_playbackSpeeds[size_t(wanted)]);
    // Needed when the multiplier already has the wanted value. After a fast forward it is 1.0
    // while the index may still be 3; a step slower wants index 2, SetNextTimeMultiplier sees no
    // change and leaves the index alone, and this line sets it.
    m_playbackSpeedIndex = wanted;
}

// [SECTION] The frame

void NarrationPlayer::Update(float dt)
{
    // A conversion has the frame to itself: countdown, shared state, playback and spinning are
    // left out. While a project loads, the step is put off to a later frame.
    if (m_state == Playing && m_isConverting)
    {
        if (!ConversionMustWait())
            ConvertStep();
        return;
    }
    const bool wasRecording = m_state == Recording;
    UpdateCountdown(dt);
    const bool startedNow = !wasRecording && m_state == Recording;
    MultiplayerClient* client = m_host->GetClient();
    StateSync::WorldState* world = m_host->GetWorldState();
    // No client is treated as an offline one, so its coming or going is noticed by the same
    // comparison.
    const int32_t clientState = client ? int32_t(client->GetState()) : int32_t(MultiplayerClient::Offline);
    if (clientState != m_lastClientState)
    {
        m_areMenusDirty = {true, true};
        m_lastClientState = clientState;
    }
    // In a connected session the shared value wins over the local one, so another participant can
    // pause or stop the narration here too.
    if (clientState == MultiplayerClient::Connected && world)
    {
        const int32_t shared = world->Get(StateSync::Global::NarrationState);
        if (shared != m_state)
        {
            m_areMenusDirty = {true, true};
            m_state = shared;
            if (shared == Idle)
                m_host->UpdateNarrationMenuState(0);
        }
    }
    // The recording clock starts with the frame after the one that started it, as the client's does.
    if (m_state == Recording && !startedNow)
        UpdateRecording(dt);
    else if ((m_state == Playing || m_state == Paused) && m_recording.Valid())
        UpdatePlayback(dt);
    // Turns the project about the z axis by half a radian per second, clockwise as seen against
    // the axis: a dt of 0.02 gives -0.01 radians.
    if (world && world->Get(StateSync::Global::SpinData))
    {
        glm::mat4 transform = world->Get(StateSync::Global::ProjectTransformation);
        const glm::vec3 translation(transform[3]);
        // The translation is taken out before the rotation and put back after it. Otherwise the
        // project would circle around the origin instead of turning in place.
        transform[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        const float angle = -0.5f * dt;
        const float c = std::cos(angle), s = std::sin(angle);
        glm::mat4 turn(1.0f);
        turn[0][0] = c;
        turn[0][1] = s;
        turn[1][0] = -s;
        turn[1][1] = c;
        glm::mat4 shifted = turn * transform;
        shifted[3] = glm::vec4(translation, 1.0f);
        world->Set(StateSync::Global::ProjectTransformation, shifted);
    }
    Call(m_playingCallback);
}

// The order inside is fixed: end test, fades, clock, then the records that have become due, then
// the viewer whose position those records bring.
void NarrationPlayer::UpdatePlayback(float dt)
{
    // The end is reached when all bytes are used up, not at a certain time. This also covers
    // damaged recordings, which ApplyDueRecords moves to the end.
    if (m_recording.Tell() >= m_recording.GetSize())
    {
        // A video of this narration alone ends with it; a presentation's video runs on to its next item.
        if (m_host->GetIsCapturing() && (!m_presentationManager || m_presentationManager->GetState() == 0))
            m_host->EndVideoCapture();
        StopPlaying();
        return;
    }
    if (m_state == Playing)
    {
        // A frame that took too long counts as no time at all, so a hitch does not make the
        // narration jump ahead.
        if (dt > k_longestFrame)
            dt = 0.0f;
        // Fades are left out while a video is captured; the clock then runs on without the pause
        // for fading out.
        if (!m_host->GetIsCapturing())
        {
            if (m_fadeOutSeconds > 0.0f)
            {
                m_fadeOutSeconds = std::max(m_fadeOutSeconds - dt, 0.0f);
                // With 1.5 seconds left the value is 0.5, and from 1.0 second down it stays at 1,
                // so the last second is fully covered.
                m_host->DrawFade(std::min(2.0f - m_fadeOutSeconds, 1.0f));
                if (m_fadeOutSeconds == 0.0f)
                {
                    // Behind the black, the projects of the narration before give way to this one's.
                    if (m_presentationManager && m_presentationManager->WillNarrationChangeProjects())
                        m_host->CloseProjects();
                    m_fadeInSeconds = 2.0f;
                }
                // Leaves before the clock is advanced, so the narration waits until the fade-out
                // is over.
                return;
            }
            if (m_fadeInSeconds > 0.0f)
            {
                m_fadeInSeconds = std::max(m_fadeInSeconds - dt, 0.0f);
                // The first of the two seconds stays at full cover, and the second goes down to 0.
                // Unlike the fade-out this does not return, so the narration already runs behind
                // it.
                m_host->DrawFade(m_fadeInSeconds >= 1.0f ? 1.0f : m_fadeInSeconds);
            }
        }
        // The clock is in narration time: a frame of 0.02 seconds at speed 1.5 adds 0.03. The
        // pictures, records and subtitles all follow this clock.
        m_elapsedSeconds += double(dt) * double(m_timeMultiplier);
    }
    UpdateSubtitles();
    ApplyDueRecords();
    m_host->UpdateAudio(dt);
    if (m_fastForwardPressed)
    {
        // Set directly and not through SetNextTimeMultiplier, so m_playbackSpeedIndex and the
        // label keep their values.
        m_timeMultiplier = 1.0f;
        m_fastForwardPressed = false;
    }
    if (StateSync::WorldState* world = m_host->GetWorldState(); world && !m_hasAppliedViewerPosition &&
                                                               world->Get(StateSync::Global::NarrationViewerPosition) !=
                                                                   m_lastViewerPosition)
        PlaceViewer();
}

// Puts the viewer where the narration wants them, once for each narration. The caller has made
// sure that there is a world state.
void NarrationPlayer::PlaceViewer()
{
    StateSync::WorldState* world = m_host->GetWorldState();
    MultiplayerClient* client = m_host->GetClient();
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    const glm::vec3 viewer = world->Get(StateSync::Global::NarrationViewerPosition);
    glm::vec3 look = world->Get(StateSync::Global::NarrationViewerLookDirection);
    if (look == glm::vec3(0.0f) && connected)
        look = m_host->GetCameraDirection();
    glm::vec3 target = viewer;
    // The last column of the head matrix is its position, and its third column, negated, is the
    // direction of view. Both replace the narration's viewer values during a restore.
    const glm::mat4 head = world->Get(StateSync::Global::HeadTransform, 0);
    if (m_isRestoringState)
    {
        target = glm::vec3(head[3]);
        look = -glm::vec3(head[2]);
    }
    // In a connected session the local viewer is left where they are.
    if (!connected)
        m_host->PlaceViewer(target, look);
    m_host->ResetVirtualDisplay();
    m_hasAppliedViewerPosition = true;
    m_lastViewerPosition = viewer;
    // A head more than 0.05 away from the viewer's position means that the narrator is seen from
    // outside.
    m_isThirdPerson = glm::distance(glm::vec3(head[3]), viewer) > 0.05f;
    if (m_isRestoringState)
    {
        m_host->PlaceStudioCamera(viewer, m_isThirdPerson);
        const StateSync::StateSlotTable& slots = world->GetSlots();
        StateSync::StringList left;
        StateSync::StringList right;
        slots.GetSlot(StateSync::Slot::FirstToolNames, left);
        slots.GetSlot(StateSync::Slot::SecondToolNames, right);
        if (!right.empty() && !right[0].empty())
            m_host->SwitchTool(true, right[0]);
        if (!left.empty() && !left[0].empty())
            m_host->SwitchTool(false, left[0]);
        // Has to come last: it clears the third-person flag and the narration, which the steps
        // above still use, and then tests whether the restore is complete.
        StopPlaying();
        return;
    }
}

void NarrationPlayer::ApplyDueRecords()
{
    double time = 0.0;
    uint32_t length = 0;
    while (m_recording.Tell() < m_recording.GetSize())
    {
        const size_t start = m_recording.Tell();
        if (!NarrationPlayerPacketHead(m_recording, time, length))
        {
            // A cut or damaged last packet: the narration ends where its whole packets end.
            TS_PRINT_LOCATED(2, "The narration's recording is damaged at byte %zu; playback ends there.", start);
            m_recording.Seek(m_recording.GetSize());
            return;
        }
        if (time > m_elapsedSeconds)
        {
            // Back to the head of the packet, which the next call reads again.
            m_recording.Seek(start);
            return;
        }
        // The buffer only grows and may still hold bytes of a longer packet behind this one. Its
        // size says nothing about the packet, so the length is passed along.
        if (m_packetBuffer.size() < length)
            m_packetBuffer.resize(length);
        if (length != 0 && !m_recording.Read(m_packetBuffer.data(), length))
        {
            m_recording.Seek(m_recording.GetSize());
            return;
        }
        if (m_isRedubbingAudio)
        {
            const QV::FileHandle packet(new QV::MemoryFile(m_packetBuffer.data(), length), {});
            RedubAudioBuffer(packet, m_redubRecording, time, length);
        }
        ApplyPacket(length);
    }
}

// Expects the payload in m_packetBuffer. When connected it goes out as a packet of the client;
// otherwise its records are applied directly to the local world state.
void NarrationPlayer::ApplyPacket(size_t length)
{
    MultiplayerClient* client = m_host->GetClient();
    if (client && client->GetState() == MultiplayerClient::Connected)
    {
        if (length == 0)
            return;
        // Records that do not fit into one datagram together with the framing are handed over to
        // be sent in fragments.
        if (length + k_datagramFraming > k_datagramSize)
        {
            QV::FileHandle records(new QV::MemoryFile(m_packetBuffer.data(), length), {});
            client->WritePendingPacketFragments(records, true);
            return;
        }
        // Laid out as 4 bytes of protocol id, then the header, then the records from
        // k_datagramFraming on. The size test above guarantees that they fit.
        char datagram[k_datagramSize] = {};
        std::memcpy(datagram, PacketLayout::k_protocolId, 4);
        // The client's own header (its next sequence number and acknowledgements): the room acknowledges and
        // orders these packets as it does the client's.
        const UDPPacketHeader header = client->NewUDPPacketHeader(PacketType::StateUpdates);
        std::memcpy(datagram + 4, &header, sizeof(header));
        std::memcpy(datagram + k_datagramFraming, m_packetBuffer.data(), length);
        Network::Packet packet(datagram, length + k_datagramFraming);
        client->PushUpdatePacket(packet);
        return;
    }
    StateSync::WorldState* world = m_host->GetWorldState();
    if (!world || length == 0)
        return;
    QV::FileHandle records(new QV::MemoryFile(m_packetBuffer.data(), length), {});
    try
    {
        while (records.Tell() < length)
        {
            int32_t id = 0;
            // The id is only looked at: the stream goes back to it, because ProcessState has to
            // start at the beginning of the record. It is needed afterwards to tell whether
            // strokes have arrived.
            const size_t at = records.Tell();
            records.ReadInt(id);
            records.Seek(at);
            if (!StateProcessorRegister::ProcessState(world, records, false))
                break; // logged; nothing after an unknown id can be framed
            if (id == IStateProcessor::DrawingPoints)
                m_host->MergeRemoteStrokes();
        }
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(2, "Skipped the rest of a damaged narration packet: %s", error.what());
    }
    // Also reached after a damaged record, since the records before it have already been applied.
    world->SetChanged(true);
}

// [SECTION] Conversion

void NarrationPlayer::ConvertNarrationToNewFormat(const std::string& name)
{
    // Starts the conversion only; the work is done by Update, one step at a time. The narration is
    // set up much as for playing, but without opening audio and with a second stream for the
    // result.
    if (m_presentationManager && m_presentationManager->GetState() == PresentationManager::Playing)
    {
        Warn("Unable to play scene because a narration is playing.", __LINE__);
        return;
    }
    if (m_state == Recording)
    {
        Warn("NarrationPlayer is in wrong state for playing.", __LINE__);
        return;
    }
    if (m_state == Playing || m_state == Paused)
        StopPlaying();
    // The bare name is for the recorder, which gets a path without an extension; the file read at
    // the end has ".wav" added.
    const std::string wav = NarrationPlayerFileName(name, "");
    NarrationFile narration = ReadNarrationFile(name);
    if (wav.empty() || !narration.narration.recording.Valid() || narration.narration.recording.GetSize() == 0)
    {
        Warn("Corrupted scene file.", __LINE__);
        return;
    }
    // Already in the current format, so nothing is touched and the file stays as it is.
    if (narration.header.formatVersion >= NarrationFileWriter::k_formatVersion)
    {
        Print(1, "Scene '%s' is already in new format.", name.c_str());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        return;
    }
    m_narrationFile = std::move(narration);
    m_recording = m_narrationFile.narration.recording;
    m_recording.Seek(0);
    m_narrationFormatVersion = m_narrationFile.header.formatVersion;
    m_playingNarrationName = name;
    m_playingNarrationDuration = GetTrueRecordingDuration(m_recording);
    m_convertedRecording = QV::FileHandle(new MemoryFileAppenable(), name);
    // The index and the pictures of a recording are used again here to collect those of the
    // converted narration.
    m_seekIndex.clear();
    m_seekThumbnails.clear();
    const boost::filesystem::path audioPath = NarrationPlayerMusicPath(wav + ".wav");
    boost::system::error_code error;
    boost::filesystem::create_directories(audioPath.parent_path(), error);
    // Newer files have a separate audio track, which is copied to the wave file. In older ones the
    // voice is inside the packets, so a recorder is started to which ConvertPacket passes the
    // frames. Either way FinishNarrationConversion reads the same wave file.
    if (m_narrationFormatVersion >= NarrationFileFormat::k_audioTrackVersion)
    {
        QV::FileHandle out = QV::FileSystem::OpenFile(audioPath, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        m_narrationFile.audioTrack.Seek(0);
        const std::string bytes = m_narrationFile.audioTrack.ReadAll();
        if (!out.Valid() || !out.Write(bytes.data(), bytes.size()) || !out.Close())
            TS_PRINT_LOCATED(2, "Could not write the audio of narration '%s'.", name.c_str());
    }
    else
        m_host->StartConversionRecorder(NarrationPlayerMusicPath(wav).string(), 1);
    MultiplayerClient* client = m_host->GetClient();
    StateSync::WorldState* world = m_host->GetWorldState();
    if (world && (!client || client->GetState() != MultiplayerClient::Connected))
        world->Reset();
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
    m_state = Playing;
    // Steps are one second long, so the scene is looked at at 0.1, 1.1, 2.1 and so on.
    m_elapsedSeconds = 0.1;
    // Together with Playing this sends Update to ConvertStep instead of the normal frame.
    m_isConverting = true;
    s_conversionSteps = 0;
}

// Keeps the narration from running on while meshes or the opened project are still on their way,
// so that pictures and snapshots are not taken too early. An empty name or a line feed means that
// no project is open.
bool NarrationPlayer::ConversionMustWait() const
{
    if (m_host->GetMeshesAwaitPlacement())
        return true;
    const StateSync::WorldState* world = m_host->GetWorldState();
    const std::string opened = world ? world->GetOpenedProject() : std::string();
    return !opened.empty() && opened != "\n" && m_host->GetIsProjectLoading(opened);
}

// Converts one second of narration for each call, however long the frame took. First come all
// packets up to that second, then the viewer, the snapshot and the picture of the resulting scene.
void NarrationPlayer::ConvertStep()
{
    ++s_conversionSteps;
    double time = 0.0;
    uint32_t length = 0;
    while (true)
    {
        const size_t start = m_recording.Tell();
        if (start >= m_recording.GetSize())
        {
            FinishNarrationConversion();
            return;
        }
        if (!NarrationPlayerPacketHead(m_recording, time, length))
        {
            // A cut last packet: the converted narration ends with the whole packets before it.
            TS_PRINT_LOCATED(2, "The narration's recording is damaged at byte %zu; the conversion ends there.", start);
            m_recording.Seek(m_recording.GetSize());
            FinishNarrationConversion();
            return;
        }
        if (time > m_elapsedSeconds)
        {
            m_recording.Seek(start);
            break;
        }
        if (m_packetBuffer.size() < length)
            m_packetBuffer.resize(length);
        if (length != 0 && !m_recording.Read(m_packetBuffer.data(), length))
        {
            m_recording.Seek(m_recording.GetSize());
            // With the stream at its end, the next pass of the loop finishes the conversion.
            continue;
        }
        ConvertPacket(time, length);
        if (StateSync::WorldState* world = m_host->GetWorldState())
            world->SetChanged(true);
    }
    PlaceViewerForConversion();
    // A snapshot on every third step, so at 2.1, 5.1 and 8.1. Its offset is the present size of
    // the converted stream, where the packets of the next step will begin.
    if (s_conversionSteps % 3 == 0)
        m_seekIndex[m_elapsedSeconds] = MakeSnapshot(m_convertedRecording.GetSize(), false);
    // Stored under the second it was asked for: the picture is of the scene at that second.
    std::shared_ptr<NarrationPlayer*> self = m_self;
    const double second = m_elapsedSeconds;
    m_host->RequestThumbnail(true, glm::ivec2(k_thumbnailWidth, k_thumbnailHeight), [self, second](Raster raster)
    {
        if (NarrationPlayer* player = *self; player && raster.Valid())
            player->m_seekThumbnails[second] = std::move(raster);
    });
    // Moved on only after the snapshot and the picture have taken this second as their key.
    m_elapsedSeconds += 1.0;
}

// Copies a packet to the converted stream in the current format and applies it to the world on the
// way. Voice records of slot 0 are taken out and go to the recorder, as the new format keeps the
// voice in its audio track.
void NarrationPlayer::ConvertPacket(double time, size_t length)
{
    QV::FileHandle records(new QV::MemoryFile(m_packetBuffer.data(), length), {});
    const size_t headerAt = m_convertedRecording.GetSize();
    bool headerWritten = false;
    // The head is written only when there is something to put behind it, so a packet of nothing
    // but slot 0 voice leaves no trace. The length is still unknown and starts as 0.
    auto writeHeader = [&]
    {
        if (headerWritten)
            return;
        m_convertedRecording.Seek(headerAt);
        m_convertedRecording.WriteDouble(time);
        m_convertedRecording.WriteUInt(0);
        headerWritten = true;
    };
    // Stands in for the world state if the host has none, because copying a record needs one to
    // work on.
    StateSync::WorldState scratch;
    StateSync::WorldState* world = m_host->GetWorldState();
    if (!world)
        world = &scratch;
    // A packet without records keeps its time: the stream's timing stays as it was.
    if (length == 0)
        writeHeader();
    try
    {
        while (records.Tell() < length)
        {
            const size_t at = records.Tell();
            int32_t id = 0;
            int32_t slot = -1;
            records.ReadInt(id);
            // The slot follows the id. Voice of other slots is not taken out; it is copied like
            // any other record.
            if (id == IStateProcessor::UserAudioBuffer && records.GetBytesLeft() >= 4)
                records.ReadInt(slot);
            if (id == IStateProcessor::UserAudioBuffer && slot == 0)
            {
                double timestamp = 0.0;
                int32_t count = 0;
                // A record whose fields are cut off, or whose count reaches past the packet, ends
                // the packet: the start of a next record could not be found.
                if (!records.ReadDouble(timestamp) || !records.ReadInt(count) || count < 0 ||
                    size_t(count) > records.GetBytesLeft())
                    break;
                // Only whole voice frames are encoded: a count from the file never sizes a copy.
                if (count == 2708 && m_host->GetConversionRecorderIsRecording())
                    m_host->EncodeConversionFrame(reinterpret_cast<const int16_t*>(m_packetBuffer.data() + records.Tell()), count);
                // The count is in bytes, so this leads to the next record, whether or not the
                // frame was encoded.
                records.Seek(records.Tell() + size_t(count));
                continue;
            }
            writeHeader();
            // Gets the start of the record, since reading the id and perhaps the slot has already
            // moved the stream on.
            if (!CopyStatePacket(records, m_convertedRecording, at, *world))
            {
                // Nothing after an id without a processor can be framed: the rest goes as it is.
                m_convertedRecording.Write(m_packetBuffer.data() + at, length - at);
                break;
            }
            if (id == IStateProcessor::DrawingPoints)
                m_host->MergeRemoteStrokes();
        }
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(2, "Skipped the rest of a damaged narration packet: %s", error.what());
    }
    // Fills in the length now that it is known. With the head at 100 and 40 bytes of records the
    // stream ends at 152, and 152 - 100 - 12 = 40 is written at 108. The stream then returns to
    // its end.
    if (headerWritten)
    {
        const size_t end = m_convertedRecording.GetSize();
        m_convertedRecording.Seek(headerAt + 8);
        m_convertedRecording.WriteUInt(uint32_t(end - headerAt - 12));
        m_convertedRecording.Seek(end);
    }
}

// Called on every step, unlike PlaceViewer in playback, so that each picture is taken from where
// the viewer is at that second.
void NarrationPlayer::PlaceViewerForConversion()
{
    StateSync::WorldState* world = m_host->GetWorldState();
    if (!world)
        return;
    const glm::vec3 viewer = world->Get(StateSync::Global::NarrationViewerPosition);
    const glm::mat4 head = world->Get(StateSync::Global::HeadTransform, 0);
    // Whether the narrator is seen from outside is decided anew only when the viewer's position
    // changes; a head that moves away in between does not switch the view.
    if (!m_hasAppliedViewerPosition || viewer != m_lastViewerPosition)
    {
        m_isThirdPerson = glm::distance(glm::vec3(head[3]), viewer) > 0.05f;
        m_lastViewerPosition = viewer;
        m_hasAppliedViewerPosition = true;
    }
    // Follows the recorded head, unless the view is from outside, which uses the narration's
    // viewer position and direction.
    glm::vec3 position = glm::vec3(head[3]);
    glm::vec3 look = -glm::vec3(head[2]);
    if (m_isThirdPerson)
    {
        position = viewer;
        look = world->Get(StateSync::Global::NarrationViewerLookDirection);
    }
    // A zero vector is no direction, so the camera keeps the one it has.
    if (look == glm::vec3(0.0f))
        look = m_host->GetCameraDirection();
    m_host->PlaceViewer(position, look);
    m_host->ResetVirtualDisplay();
}

void NarrationPlayer::FinishNarrationConversion()
{
    // In the conversion of a presentation this narration is one of its items, and the rest is done
    // by the other method.
    if (m_presentationManager && m_presentationManager->GetState() == PresentationManager::Converting)
    {
        FinishPresentationNarrationConversion();
        return;
    }
    s_conversionSteps = 0;
    // The recorder has to be stopped before its wave file is read below.
    if (m_host->GetConversionRecorderIsRecording())
        m_host->StopConversionRecorder();
    const std::string wav = NarrationPlayerFileName(m_playingNarrationName, ".wav");
    const boost::filesystem::path wavPath = NarrationPlayerMusicPath(wav);
    NarrationFile converted;
    // The descriptive parts are taken over unchanged and only the format version is raised.
    // Recording, audio, index and pictures are the ones gathered during the conversion.
    converted.header = m_narrationFile.header;
    converted.header.formatVersion = NarrationFileWriter::k_formatVersion;
    converted.preview = m_narrationFile.preview;
    converted.projectNames = m_narrationFile.projectNames;
    converted.supplementaryFilePaths = m_narrationFile.supplementaryFilePaths;
    converted.narration.narrationDurationSeconds = m_narrationFile.narration.narrationDurationSeconds;
    {
        QV::FileHandle audio = QV::FileSystem::OpenFile(wavPath, QV::IFile::FILE_READ, QV::Location::WorkingDir);
        // If there is no wave file, the narration is written without filling its audio track.
        if (audio.Valid())
        {
            const std::string bytes = audio.ReadAll();
            converted.audioTrack.Write(bytes.data(), bytes.size());
            converted.audioTrack.Seek(0);
        }
    }
    // Appending left the stream at its end, and the writer needs it from the first packet.
    m_convertedRecording.Seek(0);
    converted.narration.recording = m_convertedRecording;
    converted.narrationIndex = m_seekIndex;
    converted.seekThumbnails = m_seekThumbnails;
    const std::string fileName = NarrationPlayerFileName(m_playingNarrationName, ".tsn");
    try
    {
        NarrationFileWriter().WriteFile(std::move(converted), boost::filesystem::path("narration") / fileName);
    }
    catch (const std::exception& error)
    {
        // The narration stays in its old form.
        Print(2, "The narration \"%s\" was not converted: %s", m_playingNarrationName.c_str(), error.what());
        PrintFunc("File:%s\nline:%d\n", "sources/Media/Narration/NarrationPlayer", __LINE__);
        m_host->ShowLargeMessage("The narration could not be saved", 5000);
    }
    // From here on the path is the same after success and failure: the temporary wave file goes,
    // and the player is emptied and becomes Idle.
    boost::system::error_code error;
    boost::filesystem::remove(wavPath, error);
    m_isConverting = false;
    m_state = Idle;
    m_convertedRecording = QV::FileHandle();
    m_recording = QV::FileHandle();
    m_narrationFile = NarrationFile();
    m_playingNarrationName.clear();
    m_playingNarrationDuration = 0.0f;
    m_seekIndex.clear();
    m_seekThumbnails.clear();
    m_hasAppliedViewerPosition = true;
}
