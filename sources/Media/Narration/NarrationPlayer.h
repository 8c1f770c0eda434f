#pragma once

// NarrationPlayer: records, plays and seeks narrations (NarrationFile.h). Core makes one and hands it out; the
// frame update calls Update once a frame (the capture manager steps it to a video's clock instead while a
// video is captured).
//
// Recording: RecordWithCountdown shows " 3 ", " 2 ", " 1 " and then switches the multiplayer client into its
// recording mode over a growable memory stream, so every shared change any feature reports becomes an update
// record of the stream, while the microphone writes "<name>.wav" under UserMusic. The player adds what the client
// cannot know: the scene as it was when the recording began (reported through the host), a seek snapshot of
// the whole world state at key -1 (offset 0) and then every 3 s, a 160 x 90 seek thumbnail every second and a
// preview picture. StopRecording asks whether to save; SaveRecording writes "narration/<name>.tsn" under
// ProgramData atomically (a failure keeps the recording, and the earlier file, and says why).
//
// Playback: Play reads the file, writes its audio track to "<name>.audio" under UserMusic for the audio player
// and runs a clock with the frame time times the speed; each frame the packets whose time has come are applied
// to the world state through the state processors (or, inside a room, sent to the room as update datagrams).
// Frames longer than 0.5 s do not advance the clock. The viewer is placed where the narration's viewer stood.
// Seek restores the last snapshot at or before the time (the world state, the strokes) and replays the packets
// from its offset up to the time; the audio seeks with it.
//
// States: Idle, Recording, Playing, Paused, AwaitingSave. Everything runs on the frame thread. The services of
// the scene and the application come through the host (NarrationHost.h); without one the player has no world
// and plays nothing.
//
// The operations a project or a tool calls are virtual: tests watch them through a recording kind made by the
// scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Media/Narration/NarrationFile.h"
#include "Media/Narration/NarrationHost.h"
#include "Media/Narration/NarrationSubtitles.h"
#include "Media/Presentations/PresentationFile.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class CSharpCallback;
class PresentationManager;
namespace StateSync
{
class WorldState;
}

class TS_API NarrationPlayer
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Recording = 1,
        Playing = 2,
        Paused = 3,
        AwaitingSave = 4,
    };

    static constexpr float k_countdownSeconds = 3.0f;
    static constexpr double k_snapshotSeconds = 3.0;
    static constexpr double k_thumbnailSeconds = 1.0;
    // Longer frames (a stall, a breakpoint) do not move the playback clock.
    static constexpr float k_longestFrame = 0.5f;
    static constexpr int k_thumbnailWidth = 160;
    static constexpr int k_thumbnailHeight = 90;
    // The update datagram of a due packet sent to a room: protocol id, header, the packet's records.
    static constexpr size_t k_datagramSize = 1400;
    static constexpr size_t k_datagramFraming = 34;

    NarrationPlayer();
    explicit NarrationPlayer(std::unique_ptr<NarrationHost> host);
    virtual ~NarrationPlayer();
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // Replaces the host (null: a host without scene).
    void SetHost(std::unique_ptr<NarrationHost> host);
    NarrationHost& GetHost() { return *m_host; }

    int32_t GetState() const { return m_state; }
    bool GetIsRestoringState() const { return m_isRestoringState; }
    // Cleared by a card restore that ran while the state from before a playback was being restored.
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    // Replaces the player's store handle.
    virtual void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    const ProjectIO::DBAccessor& GetDB() const { return m_db; }

    // Seconds into the narration being recorded or played.
    double GetElapsedSeconds() const { return m_elapsedSeconds; }
    float GetNextTimeMultiplier() const { return m_timeMultiplier; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    // Set when the playback volume changed elsewhere: each hand's narrator menu shows the stored gain again and
    // clears its own element (first: the primary hand's menu).
    std::pair<bool, bool> GetShouldUpdateVolumeSlider() const { return m_shouldUpdateVolumeSlider; }
    void SetShouldUpdateVolumeSlider(std::pair<bool, bool> update) { m_shouldUpdateVolumeSlider = update; }
    // The front end's objects (not owned; null: none), told: every frame (after the update), when a narration
    // starts playing, when it stops, when the playback volume changed, when the playback speed changed.
    void SetNarrationPlayingCallback(CSharpCallback* callback) { m_playingCallback = callback; }
    void SetNarrationPlayCallback(CSharpCallback* callback) { m_playCallback = callback; }
    void SetNarrationStopCallback(CSharpCallback* callback) { m_stopCallback = callback; }
    void SetVolumeCallback(CSharpCallback* callback) { m_volumeCallback = callback; }
    void SetPlaybackSpeedCallback(CSharpCallback* callback) { m_playbackSpeedCallback = callback; }
    void PerformPlaybackSpeedCallback() { Call(m_playbackSpeedCallback); }
    // The playback volume changed: the front end is told, an open settings menu shows the new value, and both
    // narrator menus show it at their next update.
    void PerformVolumeCallback();
    std::pair<bool, bool> GetHidePrompt() const { return m_hidePrompt; }
    void SetHidePrompt(std::pair<bool, bool> hide) { m_hidePrompt = hide; }
    // The recorded viewer position has been applied since playback began.
    bool GetHasAppliedViewerPosition() const { return m_hasAppliedViewerPosition; }
    bool GetIsThirdPerson() const { return m_isThirdPerson; }
    glm::vec3 GetLastViewerPosition() const { return m_lastViewerPosition; }
    std::string GetPlayingNarrationName() const { return m_playingNarrationName; }
    float GetPlayingNarrationDuration() const { return m_playingNarrationDuration; }
    void SetNameHighlightedInToolMenus(const std::string& name) { m_nameHighlightedInToolMenus = name; }
    const std::string& GetNameHighlightedInToolMenus() const { return m_nameHighlightedInToolMenus; }
    // What the narrator's pages of both hands share besides the highlighted name: whether it names a presentation
    // or a learning module, and whether their lists show only the recordings of the open projects.
    struct ToolMenuSelection
    {
        bool presentation = false;
        bool learningModule = false;
        bool filterOpenedProjects = false;
    };
    ToolMenuSelection& GetToolMenuSelection() { return m_toolMenuSelection; }
    const ToolMenuSelection& GetToolMenuSelection() const { return m_toolMenuSelection; }
    // The next playback update sets the speed back to 1.
    void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
    // The name of the recording being made (its stream's path).
    std::string GetCurrentRecordingName() const { return m_recording.GetPath().string(); }
    // True in the first two frames of a recording: the interfaces hide while the first pictures are taken.
    bool InterfacesShouldHide() const { return m_state == Recording && m_hideInterfaceFrames > 0; }

    // [SECTION] Recording

    // Arms the 3-second countdown for a recording named `name` (ignored while a countdown runs).
    void RecordWithCountdown(const std::string& name);
    // Recording -> AwaitingSave, with the save prompt; false in any other state.
    bool StopRecording();
    // Writes the recording as "narration/<name>.tsn" under ProgramData and returns to Idle. False, with the
    // recording kept (AwaitingSave) and the earlier file untouched, when it cannot be written (a full disk, a
    // name that is no file name); the reason is logged and shown.
    bool SaveRecording();
    // The prompt's "Cancel": the recording is dropped (the microphone file stays).
    void CancelRecording();
    // Drops the recording without touching the prompt flags.
    void DiscardRecording();
    // The local date and time as "%Y-%m-%d_%H-%M-%S": the name of a recording nothing else names.
    static std::string GetTimeStampFilename();
    // The name a recording started from the narrator's tool or menu takes: the teleprompter's shown script, else
    // the bound project's name, else the time stamp.
    std::string GetNewRecordingName() const;
    // A supplemental file shown during the recording (empty paths are ignored).
    void RequireSupplementalFile(const std::string& path);
    // Records the playing narration as a video "<name>.mp4" in the user's Videos folder ("<name>2.mp4" and so on
    // when taken), at the size "videoCaptureMode" and "videoCaptureResolution" ask for; the end of the narration
    // ends it. False, logged, when no narration plays or its name makes no file name.
    bool RecordVideo();

    // [SECTION] Playback

    // The narration "narration/<name>.tsn" under ProgramData; a default model (and the warning or message)
    // when it is missing or damaged.
    NarrationFile ReadNarrationFile(const std::string& name);
    // The time of the last packet of `recording` (its position is kept); -1 for an empty handle. A packet
    // whose length runs past the end ends the walk.
    static float GetTrueRecordingDuration(const QV::FileHandle& recording);
    bool Play(const std::string& name);
    // The stem of every file of the narration library (narrations and learning modules), in library order;
    // empty without a library.
    std::vector<std::string> GetRecordingNames() const;
    // The projects the narration `name` was recorded over; empty when it does not read.
    std::vector<std::string> GetRecordingRequiredProjects(const std::string& name);
    // The supplemental files it shows, and its duration in whole seconds (0 when it does not read).
    std::vector<std::string> GetRecordingRequiredSupplementalFiles(const std::string& name);
    int GetRecordingDurationInt(const std::string& name);
    // The host's narration library, or null.
    NarrationLibrary* GetLibrary() const { return m_host->GetNarrationLibrary(); }
    // Plays a narration already read (Play reads it first), under `name` (which names its audio file);
    // `ofPresentation` for one a presentation carries.
    bool PlayNarration(NarrationFile narration, const std::string& name, bool ofPresentation = false);
    // Plays `name` until its viewer is placed, then stops: the scene takes the state the narration begins with.
    bool RestoreState(const std::string& name);
    // A playing narration stops where it is (a user took the scene in hand); any other state stays.
    virtual bool PausePlaying();
    bool ResumePlaying();
    bool StopPlaying();
    // Restores the snapshot at or before `seconds` and replays up to it.
    bool Seek(double seconds);
    // The first seek thumbnail at or after `seconds` (empty when none).
    Raster GetSeekThumbnail(float seconds) const;
    // The read position of the playing stream over its size, 0 to 1.
    float GetPlaybackPercentage() const;
    // The playing or paused narration's format version, else -1.
    int GetNarrationFormatVersion() const
    {
        return m_state == Playing || m_state == Paused ? m_narrationFormatVersion : -1;
    }
    static const std::vector<float>& GetPlaybackSpeeds();
    void ChangePlaybackSpeed(bool faster);
    void SetNextTimeMultiplier(float multiplier);

    // Moves the narration on by dt seconds: the countdown, the recording's timers, or the playback clock.
    virtual void Update(float dt);

    // [SECTION] Presentations (NarrationPlayerPresentation.cpp)

    // The manager of the presentation this player plays narrations of (Core installs it; null: none).
    void SetPresentationManager(PresentationManager* manager) { m_presentationManager = manager; }
    // Plays a narration of the current presentation: as Play, but from the presentation's narration, keeping
    // the speed, behind a 2-second fade, and with the presentation's subtitles.
    bool PlayPresentation(const PresentationFile::Narration& narration);
    // Converts a presentation's narration as ConvertNarrationToNewFormat does (its voice goes to an MP3 track);
    // at the end the converted narration goes back to the presentation manager instead of the library.
    void ConvertPresentationNarrationToNewFormat(PresentationFile::Narration narration);
    void ClearSubtitles() { m_subtitles.Clear(); }
    const NarrationSubtitles& GetSubtitles() const { return m_subtitles; }

    // [SECTION] Conversion

    // Plays an old narration (format below 5) through at one second a frame: its records are copied into a new
    // recording, the narrator's voice buffers are taken out and encoded into the audio track, snapshots come
    // every third second and thumbnails every second; at the end the narration is stored again in format 5
    // (atomically: a failure keeps the old file). A narration in format 5 is left as it is.
    void ConvertNarrationToNewFormat(const std::string& name);
    bool GetIsConverting() const { return m_isConverting; }

    // [SECTION] Records

    // Copies the one update record at `position` of `source` to `destination`: the record is applied to `world`
    // by its state processor, which finds its end, and its bytes are then written as they are. False, with
    // nothing written, for an id without a processor or a failed write; a record that ends early throws the
    // serialisation's IO error.
    static bool CopyStatePacket(const QV::FileHandle& source, QV::FileHandle& destination, size_t position,
                                StateSync::WorldState& world);
    // The narrator's constants in the stored narration `name` (the avatar's model address and version when
    // `avatar`, the user colour when `colour`): every record of the narrator in its recording and the narrator's
    // values in every snapshot, whose offsets follow the recording's changed lengths. False, with the stored
    // narration as it was, when it does not read, holds a damaged record or cannot be stored.
    bool EditConstants(const std::string& name, bool avatar, bool colour, const std::string& avatarAddress,
                       uint8_t avatarVersion, int32_t userColour);
    // The same in the narration playing, which then shows the state at its current time again (the seek's
    // answer).
    bool EditCurrentPlayingConstants(bool avatar, bool colour, const std::string& avatarAddress, uint8_t avatarVersion,
                                     int32_t userColour);

    // [SECTION] Audio

    // Re-dubbing: the microphone blocks replace the narrator's voice of the playing narration.
    bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    // One microphone block while re-dubbing (bytes beyond one voice buffer's 2,708 are not taken).
    virtual void UpdateAudioBuffer(const int16_t* samples, size_t byteCount, double timestamp);
    // The playback device changed: the audio player's source is made again.
    virtual void ResetAudioSource() { m_host->ResetAudioSource(); }

    // [SECTION] Audio tracks (NarrationPlayerTracks.cpp)

    // The playing audio's sample rate; 12,000 when no audio is open.
    int GetAudioSampleRate() const;
    void SetVolume(double volume) { m_host->SetAudioVolume(volume); }
    // The loudness of the playing narration's audio, one value per 300 samples, and the seconds they cover.
    std::pair<float, std::vector<uint16_t>> GetFrameMagnitudesOfPlayingScene();
    // The playing narration's sound comes from `path` for now (the stored narration is not changed); the
    // narrator's mouth follows the new sound.
    void TemporarilyReplacePlayingAudio(const std::string& path);
    void RestoreOriginalPlayingAudio();
    // Mixes `path` over the playing audio ("overlayed.wav" under UserMusic) and plays the mix; returns its path.
    std::string OverlayAudioTrackOnOpenNarration(const std::string& path, float playingWeight = 1.0f,
                                                 float addedWeight = 1.0f);
    // The stored narration `name` takes the file at `path` as its audio track (and its mouth follows it).
    void ReplaceAudioTrack(const std::string& name, const std::string& path);
    // Writes the audio track of narration `name` into `folder` as "<name>.wav" or "<name>.mp3".
    void ExportAudioTrack(const std::string& name, const boost::filesystem::path& folder);
    // While re-dubbing, the microphone replaces the narrator's voice of the playing narration; the stop stores
    // the narration with the new voice.
    void SetIsRedubbingAudio(bool redubbing);
    // Copies the packet of `length` bytes (all but the narrator's voice) to `output` and appends the newest
    // microphone block as a voice packet of its own.
    void RedubAudioBuffer(const QV::FileHandle& packet, QV::FileHandle& output, double time, uint32_t length);
    // Cuts the stored narration `name` to [start, end] seconds (Idle and not in a room only).
    void TrimNarration(const std::string& name, float start, float end);
    // A paused narration ends where it stands: the rest of its recording is dropped and it is stored so.
    bool TrimRemaining();
    // The re-dubbed recording so far.
    const QV::FileHandle& GetRedubRecording() const { return m_redubRecording; }

    // For tests of other features that only read the state.
    void SetStateForTest(int32_t state) { m_state = state; }
    void SetIsRedubbingAudioForTest(bool redubbing) { m_isRedubbingAudio = redubbing; }
    void SetNarrationFormatVersionForTest(int version) { m_narrationFormatVersion = version; }
    void SetElapsedSecondsForTest(float seconds) { m_elapsedSeconds = seconds; }
    void SetIsRestoringStateForTest(bool restoring) { m_isRestoringState = restoring; }
    void SetHasAppliedViewerPositionForTest(bool applied) { m_hasAppliedViewerPosition = applied; }

private:
    bool StartRecording();
    void UpdateCountdown(float dt);
    void UpdateRecording(float dt);
    void UpdatePlayback(float dt);
    void PlaceViewer();
    void FinishRestore();
    void ApplyDueRecords();
    // Applies (or sends to the room) the packet of `length` bytes now in m_packetBuffer.
    void ApplyPacket(size_t length);
    NarrationFile::NarrationIndexEntry MakeSnapshot(size_t offset, bool withStrokesBeingDrawn);
    void RequestSeekThumbnail();
    void ShareState();
    void ConvertStep();
    bool EditRecordingConstants(NarrationFile& narration, bool avatar, bool colour, const std::string& avatarAddress,
                                uint8_t avatarVersion, int32_t userColour);
    // Whether this frame's conversion step waits for the projects the narration opened.
    bool ConversionMustWait() const;
    // Copies the records of the packet in m_packetBuffer into the converted recording, all but the narrator's
    // voice, which goes to the conversion encoder. The packet's header is written before its first kept record.
    void ConvertPacket(double time, size_t length);
    void PlaceViewerForConversion();
    void FinishNarrationConversion();
    void FinishPresentationNarrationConversion();
    // The subtitles of the current presentation (from the presentation file's name), and their frame step.
    void LoadSubtitles();
    void UpdateSubtitles();
    void ResyncSubtitles();
    // Every narrator amplitude record of `recording` takes the loudness of the audio at `audioPath` at its time.
    void RewriteVoiceAmplitudes(QV::FileHandle& recording, const std::string& audioPath);
    // The end of a re-dub: the new recording replaces the narration's, which is stored.
    void FinishRedub();
    // Stores `narration` under its name: through the library where the library holds it, else as
    // "narration/<name>.tsn" (atomically either way); false, logged and shown, when it failed.
    bool StoreNarration(NarrationFile narration, const std::string& name);
    void ClearRecording();
    void Warn(const char* message, int line);
    static void Call(CSharpCallback* callback);

    std::unique_ptr<NarrationHost> m_host;
    // Written on the frame thread; read also from workers (a library conversion waits on it for the player to
    // be idle).
    std::atomic<int32_t> m_state{Idle};
    CSharpCallback* m_playingCallback = nullptr;
    CSharpCallback* m_playCallback = nullptr;
    CSharpCallback* m_stopCallback = nullptr;
    CSharpCallback* m_volumeCallback = nullptr;
    CSharpCallback* m_playbackSpeedCallback = nullptr;
    ProjectIO::DBAccessor m_db;
    QV::FileHandle m_recording;
    NarrationFile::NarrationIndex m_seekIndex;
    NarrationFile::SeekThumbnails m_seekThumbnails;
    float m_timeMultiplier = 1.0f;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::pair<bool, bool> m_hidePrompt{false, false};
    std::pair<bool, bool> m_shouldUpdateVolumeSlider{false, false};
    bool m_isRedubbingAudio = false;
    std::string m_playingNarrationName;
    std::string m_recordingName;
    std::string m_nameHighlightedInToolMenus;
    ToolMenuSelection m_toolMenuSelection;
    std::set<std::string> m_requiredSupplementalFiles;
    std::vector<char> m_packetBuffer;
    double m_elapsedSeconds = 0.0;
    float m_fadeOutSeconds = 0.0f;
    float m_fadeInSeconds = 0.0f;
    float m_countdownSeconds = 0.0f;
    double m_secondsSinceThumbnail = 0.0;
    double m_secondsSinceSnapshot = 0.0;
    float m_playingNarrationDuration = 0.0f;
    NarrationFile m_narrationFile;
    int m_narrationFormatVersion = 5;
    int32_t m_lastClientState = 0;
    int32_t m_recordedDurationSeconds = 0;
    std::vector<std::string> m_recordedProjects;
    // True outside playback, so that a capture of something else than a narration never waits for a viewer.
    bool m_hasAppliedViewerPosition = true;
    bool m_isThirdPerson = false;
    glm::vec3 m_lastViewerPosition{0.0f};
    int32_t m_playbackSpeedIndex = 2;
    bool m_fastForwardPressed = false;
    bool m_isRestoringState = false;
    QV::FileHandle m_preview;
    int32_t m_hideInterfaceFrames = 0;
    bool m_isConverting = false;
    QV::FileHandle m_convertedRecording;
    // The steps of the conversion under way (one program-wide count, as conversions run one at a time).
    static inline int s_conversionSteps = 0;
    PresentationManager* m_presentationManager = nullptr;
    // Re-dubbing: the latest microphone block and its time, and the recording being made.
    std::vector<char> m_audioBuffer = std::vector<char>(2708, 0);
    bool m_hasNewAudioBuffer = false;
    double m_audioBufferTimestamp = 0.0;
    QV::FileHandle m_redubRecording;
    NarrationSubtitles m_subtitles;
    // Of a presentation narration being converted.
    QV::FileHandle m_presentationPreview;
    int32_t m_presentationNarrationDuration = 0;
    // Cleared by the destructor: a capture's delivery after the player went finds it gone.
    std::shared_ptr<NarrationPlayer*> m_self;
};
