// The narration player's part in presentations (NarrationPlayer.h): playing a presentation's narration,
// converting one for the presentation manager, and the presentation's subtitles.

#include <boost/filesystem.hpp>

#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// Printed as the file name beside the line number when PlayPresentation finds no recording.
constexpr const char* k_playerSource = "sources/Media/Narration/NarrationPlayer";

// Name and extension are reduced together to one file name under the user's music folder; an empty
// path means the name gives no usable file. Starting and finishing a conversion both call this
// with the same name and ".mp3", which is how the finish finds the file the start set up.
boost::filesystem::path PresentationNarrationMusicPath(const std::string& name, const char* extension)
{
    const std::string file = ProjectIO::ReduceToSafeName(name + extension);
    return file.empty() ? boost::filesystem::path()
                        : QV::FileSystem::GetAbsolutePath(file, QV::Location::UserMusic);
}
} // namespace

// Rebuilds a NarrationFile from the parts a presentation stores and passes it to PlayNarration, so
// the narration needs no file of its own. Returns false when a recording goes on, when the
// presentation holds no valid recording, or when PlayNarration refuses.
bool NarrationPlayer::PlayPresentation(const PresentationFile::Narration& narration)
{
    if (m_state == Recording || m_state == Playing || m_state == Paused)
        StopPlaying();
    // The state is read again because StopPlaying may leave a recording running, and a
    // presentation must not start over it.
    if (m_state == Recording)
        return false;
    NarrationFile file;
    file.header.formatVersion = narration.narrationFormatVersion;
    file.narration.recording = narration.narrationRecording;
    file.narration.narrationDurationSeconds = narration.narrationDurationSeconds;
    file.narrationIndex = narration.narrationIndex;
    // The oldest narrations carry their voice in the recording; a track beside it is not theirs.
    if (narration.narrationFormatVersion > 1)
        file.audioTrack = narration.narrationAudioTrack;
    else
        file.audioTrack = QV::FileHandle();
    file.seekThumbnails = narration.seekThumbnails;
    file.preview = narration.narrationThumbnail;
    if (!file.narration.recording.Valid())
    {
        Print(2, "Recording named '%s' not found. Not playing.", narration.narrationName.c_str());
        PrintFunc("File:%s\nline:%d\n", k_playerSource, __LINE__);
        return false;
    }
    // PlayNarration may change the multiplier. If it was 2 before the call and is 1 after it, 2 is
    // requested again below.
    const float speed = m_timeMultiplier;
    if (!PlayNarration(std::move(file), narration.narrationName, true))
        return false;
    if (speed != m_timeMultiplier)
        SetNextTimeMultiplier(speed);
    // Set after PlayNarration so that these values stand over whatever the start gave the fades:
    // two seconds out, none in.
    m_fadeOutSeconds = 2.0f;
    m_fadeInSeconds = 0.0f;
    LoadSubtitles();
    return true;
}

// [SECTION] Conversion

void NarrationPlayer::ConvertPresentationNarrationToNewFormat(PresentationFile::Narration narration)
{
    // Unlike PlayPresentation, a running recording is refused here without an attempt to stop it.
    if (m_state == Recording)
    {
        Warn("NarrationPlayer is in wrong state for playing.", __LINE__);
        return;
    }
    if (m_state == Playing || m_state == Paused)
        StopPlaying();
    // Both checks come before the fields are filled, so a narration that is turned away leaves no
    // half-prepared conversion.
    const boost::filesystem::path mp3 = PresentationNarrationMusicPath(narration.narrationName, ".mp3");
    if (mp3.empty() || !narration.narrationRecording.Valid())
    {
        Warn("Corrupted scene file.", __LINE__);
        return;
    }
    // Set aside for FinishPresentationNarrationConversion, which puts this preview into the
    // converted narration.
    m_presentationPreview = narration.narrationThumbnail;
    m_recording = narration.narrationRecording;
    m_recording.Seek(0);
    m_narrationFile = NarrationFile();
    m_narrationFile.header.formatVersion = narration.narrationFormatVersion;
    m_narrationFile.narration.recording = m_recording;
    m_narrationFormatVersion = narration.narrationFormatVersion;
    m_playingNarrationName = narration.narrationName;
    // Two durations are held: the one stored in the presentation passes unchanged into the
    // converted narration, while the one measured from the recording describes what is being
    // played.
    m_presentationNarrationDuration = narration.narrationDurationSeconds;
    m_playingNarrationDuration = GetTrueRecordingDuration(m_recording);
    // Starts empty, as do the index and the thumbnails below, because the finish hands over
    // whatever they hold by then; leftovers of an earlier narration would end up in this one.
    m_convertedRecording = QV::FileHandle(new MemoryFileAppenable(), narration.narrationName);
    m_seekIndex.clear();
    m_seekThumbnails.clear();
    boost::system::error_code error;
    boost::filesystem::create_directories(mp3.parent_path(), error);
    // Above version 1 the sound is a track of its own and is copied to the mp3 as it is. Up to
    // version 1 the voice lies inside the recording, so the host's recorder has to capture it
    // during the replay. The recorder gets the path without its extension: for "talk.mp3" it is
    // given "talk" in the same folder.
    if (narration.narrationFormatVersion > 1)
    {
        QV::FileHandle out = QV::FileSystem::OpenFile(mp3, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        QV::FileHandle track = narration.narrationAudioTrack;
        // The comma expression rewinds the track before reading it. An invalid track gives no
        // bytes, and a failed write is printed without ending the conversion.
        const std::string bytes = track.Valid() ? (track.Seek(0), track.ReadAll()) : std::string();
        if (!out.Valid() || !out.Write(bytes.data(), bytes.size()) || !out.Close())
            TS_PRINT_LOCATED(2, "Could not write the audio of narration '%s'.", narration.narrationName.c_str());
    }
    else
        m_host->StartConversionRecorder((mp3.parent_path() / mp3.stem()).string(), 0);
    MultiplayerClient* client = m_host->GetClient();
    StateSync::WorldState* world = m_host->GetWorldState();
    // While the client is connected, the world is left as it is.
    if (world && (!client || client->GetState() != MultiplayerClient::Connected))
        world->Reset();
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
    // The conversion runs in the ordinary Playing state; m_isConverting is what tells it apart.
    m_state = Playing;
    m_elapsedSeconds = 0.1;
    m_isConverting = true;
    s_conversionSteps = 0;
}

// Gathers the result of the conversion into a new narration, returns the player to Idle and hands
// the narration to the presentation manager. It relies on the fields that
// ConvertPresentationNarrationToNewFormat filled.
void NarrationPlayer::FinishPresentationNarrationConversion()
{
    s_conversionSteps = 0;
    // The recorder has to stop before the mp3 is read back below, since for version 1 narrations
    // that file is its output.
    if (m_host->GetConversionRecorderIsRecording())
        m_host->StopConversionRecorder();
    const boost::filesystem::path mp3 = PresentationNarrationMusicPath(m_playingNarrationName, ".mp3");
    PresentationFile::Narration converted;
    converted.narrationName = m_playingNarrationName;
    converted.narrationDurationSeconds = m_presentationNarrationDuration;
    converted.narrationAudioTrack = QV::FileHandle(new MemoryFileAppenable(), {});
    {
        // The block ends the life of this handle before the mp3 is removed; on Windows an open
        // file can resist deletion.
        QV::FileHandle audio = QV::FileSystem::OpenFile(mp3, QV::IFile::FILE_READ, QV::Location::WorkingDir);
        if (audio.Valid())
        {
            const std::string bytes = audio.ReadAll();
            converted.narrationAudioTrack.Write(bytes.data(), bytes.size());
            converted.narrationAudioTrack.Seek(0);
        }
    }
    converted.narrationIndex = m_seekIndex;
    converted.narrationFormatVersion = 5;
    converted.seekThumbnails = m_seekThumbnails;
    m_convertedRecording.Seek(0);
    converted.narrationRecording = m_convertedRecording;
    converted.narrationThumbnail = m_presentationPreview;
    boost::system::error_code error;
    boost::filesystem::remove(mp3, error);
    m_isConverting = false;
    m_state = Idle;
    m_convertedRecording = QV::FileHandle();
    m_recording = QV::FileHandle();
    m_narrationFile = NarrationFile();
    m_presentationPreview = QV::FileHandle();
    m_playingNarrationName.clear();
    m_playingNarrationDuration = 0.0f;
    m_seekIndex.clear();
    m_seekThumbnails.clear();
    m_hasAppliedViewerPosition = true;
    // Comes last, when the state is Idle and the fields are cleared, so a call back into the
    // player does not meet a half-finished conversion.
    m_presentationManager->UpdateCurrentNarration(std::move(converted));
}

// [SECTION] Subtitles

void NarrationPlayer::LoadSubtitles()
{
    // Cleared before the early returns, so a presentation without subtitles does not show those of
    // the one before.
    m_subtitles.Clear();
    if (!m_presentationManager)
        return;
    const boost::filesystem::path path =
        PresentationManager::SubtitlePath(m_presentationManager->GetCurrentPresentationFilePath());
    // Having no subtitle file is ordinary and gives no warning; the warning below is for a file
    // that exists but cannot be used.
    if (path.empty() || !QV::FileSystem::IsFile(path, QV::Location::ProgramData))
        return;
    const boost::filesystem::path absolute = QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
    boost::system::error_code error;
    // The size is checked before the file is opened, so an oversized one is not read into memory.
    // A file of exactly k_largestFile bytes is still accepted.
    const uintmax_t size = boost::filesystem::file_size(absolute, error);
    QV::FileHandle file = error || size > NarrationSubtitles::k_largestFile
                              ? QV::FileHandle()
                              : QV::FileSystem::OpenFile(absolute, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid() || !m_subtitles.Load(file.ReadAll()))
        Warn("We failed to properly process subtitles for the narration", __LINE__);
}

void NarrationPlayer::UpdateSubtitles()
{
    if (!m_subtitles.HasSubtitles() || !m_host->GetSubtitlesEnabled() || !m_presentationManager)
        return;
    // Subtitles follow the presentation manager's clock, not the player's m_elapsedSeconds.
    const double t = m_presentationManager->GetElapsedSeconds();
    if (std::optional<NarrationSubtitles::Shown> shown = m_subtitles.Update(t, m_host->GetMessageRanOut()))
        m_host->ShowSubtitle(shown->text, shown->durationMs);
}

// Gives the subtitles the presentation's present time without showing a text itself, unlike
// UpdateSubtitles.
void NarrationPlayer::ResyncSubtitles()
{
    if (m_subtitles.HasSubtitles() && m_host->GetSubtitlesEnabled() && m_presentationManager)
        m_subtitles.Resync(m_presentationManager->GetElapsedSeconds());
}
