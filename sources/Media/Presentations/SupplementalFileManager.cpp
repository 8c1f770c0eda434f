/*
 * Puts the chosen slide (picture, capture card or video) on the screens and keeps it in step with
 * a multiplayer room. A local choice enters through SetSlideIndex or SetDisplayImage, which picks
 * a path by file format. Outside a room the slide is shown at once; in a room, pictures and cards
 * are prepared on a worker and announced, and Update shows them when the shared world state names
 * them. Bytes that are not a picture or video file on disk go through a working file first. The
 * manager works on the frame thread, and worker completions reach it through a shared pointer that
 * its destructor clears.
 */
#include "Media/Presentations/SupplementalFileManager.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include <boost/filesystem.hpp>

#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalHost.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace
{
fs::path UnderProgramData(const fs::path& path) { return QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData); }

using Format = SupplementalLibrary::SupplementalFileFormat;

// Writes `size` bytes to the working file `name` at the top of ProgramData through a file beside it, so that a
// reader never sees half a picture. Answers the file's path, empty when it could not be written.
fs::path WriteWorkingFile(const char* name, const char* data, size_t size)
{
    const fs::path target = UnderProgramData(name);
    const fs::path partial = target.string() + ".partial";
    {
        std::ofstream out(partial.string(), std::ios::binary | std::ios::trunc);
        out.write(data, std::streamsize(size));
        // Closed before the test, because buffered bytes may be written just now and a full disk
        // would show up here.
        out.close();
        if (!out)
        {
            TS_PRINT_LOCATED(2, "Could not write %s", target.string().c_str());
            boost::system::error_code ignored;
            fs::remove(partial, ignored);
            return fs::path();
        }
    }
    boost::system::error_code error;
    // The partial file lies in the same folder as its target, so the rename swaps the finished
    // file in without copying.
    fs::rename(partial, target, error);
    if (error)
    {
        TS_PRINT_LOCATED(2, "Could not write %s: %s", target.string().c_str(), error.message().c_str());
        fs::remove(partial, error);
        return fs::path();
    }
    return target;
}

// The bytes of a shared or embedded file, from its start; empty for an absent file.
std::string FileBytes(const QV::FileHandle& file)
{
    if (!file.Valid() || file.GetSize() == 0)
        return std::string();
    std::string bytes(file.GetSize(), '\0');
    file.Seek(0);
    size_t delivered = 0;
    file.Read(bytes.data(), bytes.size(), &delivered);
    // Cut to what was really read, so a short read gives fewer bytes and not a tail of zeros.
    bytes.resize(delivered);
    return bytes;
}

// The pointer leads into the presentation passed in and is valid as long as that lives; callers
// therefore keep their copy in a named local. With two entries of one name the first is found.
const PresentationFile::SupplementaryFile* PresentationEntry(const PresentationFile& presentation,
                                                            const std::string& name)
{
    for (const PresentationFile::SupplementaryFile& entry : presentation.files)
        if (entry.name == name)
            return &entry;
    return nullptr;
}
} // namespace

SupplementalFileManager::SupplementalFileManager() : m_alive(std::make_shared<SupplementalFileManager*>(this)) {}

// Completions still queued share this pointer, find null and do nothing. They test and use it
// without a lock, so the manager has to be destroyed on the thread that runs them.
SupplementalFileManager::~SupplementalFileManager() { *m_alive = nullptr; }

void SupplementalFileManager::SetHost(std::unique_ptr<SupplementalHost> host)
{
    m_host = std::move(host);
    const SupplementalLibrary* library = m_host ? m_host->GetLibrary() : nullptr;
    // An index equal to the number of slides means that no slide is shown: with 5 slides, 0 to 4
    // are slides and 5 is the blank position.
    m_slideIndex = library ? int32_t(library->GetActiveFilesList().size()) : 0;
}

bool SupplementalFileManager::Connected() const
{
    const MultiplayerClient* client = m_host ? m_host->GetClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Connected;
}

// Recording and Connected are two values of one client state, so they never hold together. While
// recording, slides are shown directly and just their names are announced.
bool SupplementalFileManager::Recording() const
{
    const MultiplayerClient* client = m_host ? m_host->GetClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Recording;
}

bool SupplementalFileManager::PresentationState(int state) const
{
    const PresentationManager* presentations = m_host ? m_host->GetPresentationManager() : nullptr;
    return presentations && presentations->GetState() == state;
}

void SupplementalFileManager::Announce(const std::string& name, QV::FileHandle file)
{
    if (MultiplayerClient* client = m_host ? m_host->GetClient() : nullptr)
        client->UpdateSupplementalImage(name, std::move(file));
}

// Compares the file name alone, without folders, and the first match wins. Answers an absolute
// path, or an empty one when there is no library, no such format or no such name.
fs::path SupplementalFileManager::LibraryFile(int format, const std::string& name) const
{
    const SupplementalLibrary* library = m_host ? m_host->GetLibrary() : nullptr;
    if (!library)
        return fs::path();
    const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
    const auto kind = files.find(Format(format));
    if (kind == files.end())
        return fs::path();
    for (const fs::path& file : kind->second)
        if (file.filename().string() == name)
            return UnderProgramData(file);
    return fs::path();
}

void SupplementalFileManager::SetDisplayImage(const fs::path& path)
{
    // Remembered before the host test and before the file is looked for, so it holds the last
    // slide asked for, shown or not.
    m_displayImage = path;
    if (!m_host)
        return;
    m_host->CloseVideo();
    m_videoPath.clear();
    if (NarrationPlayer* narration = m_host->GetNarrationPlayer())
        narration->RequireSupplementalFile(path.filename().string());

    // Only a slide the system says is not there is ignored; an empty path stands for the root and clears.
    boost::system::error_code error;
    fs::status(UnderProgramData(path), error);
    // The old picture and m_displayImageName stay as they were; a running video has already been
    // closed above.
    if (error == boost::system::errc::no_such_file_or_directory)
        return;

    switch (SupplementalLibrary::GetFileFormat(path))
    {
    case SupplementalLibrary::PNG:
        ShowImageSlide(path);
        break;
    case SupplementalLibrary::TSC:
        ShowCaptureSlide(path);
        break;
    case SupplementalLibrary::MP4:
        // Videos are not shared with a room.
        if (Connected())
            break;
        m_displayImageName = path.filename().string();
        if (path.empty())
            ClearDisplay();
        else
            PlayVideo(path);
        break;
    default:
        ClearDisplay();
        break;
    }
}

void SupplementalFileManager::ClearDisplay()
{
    // Emptied before the room is told. When the room's state comes back with an empty name, Update
    // finds it equal to this one and does not clear and announce a second time.
    m_displayImageName.clear();
    if (!m_host)
        return;
    m_host->CloseVideo();
    m_videoPath.clear();
    m_host->TurnScreensOff();
    const MultiplayerClient* client = m_host->GetClient();
    if (client && client->IsActiveState())
        Announce(std::string());
}

void SupplementalFileManager::ShowImageSlide(const fs::path& path)
{
    // In a room m_displayImageName is deliberately not set here: Update skips a shared name that
    // equals it, so the picture would never be shown when the room sends it back.
    if (Connected())
    {
        // Shown when the room's state brings it back.
        ShareImageFile(path);
        return;
    }
    m_displayImageName = path.filename().string();
    if (path.empty())
        ClearDisplay();
    else
        ShowImage(m_displayImageName);
}

void SupplementalFileManager::ShowCaptureSlide(const fs::path& path)
{
    if (Connected())
    {
        ShareCaptureImage(path);
        return;
    }
    m_displayImageName = path.filename().string();
    // The whole path is handed on, not just the file name, because during a presentation the
    // card's entry is looked up by the full path text.
    ShowCapture(path);
}

void SupplementalFileManager::ShareImageFile(const fs::path& path)
{
    // The task gets copies of all it needs and no plain pointer to the manager, which may be
    // destroyed while the file is being read.
    const std::shared_ptr<SupplementalFileManager*> alive = m_alive;
    const fs::path file = UnderProgramData(path);
    const std::string name = path.filename().string();
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([alive, file, name](std::function<void()>& completion)
    {
        // The picture's bytes as they are now: the file may change before the frame hands them over.
        const QV::FileHandle picture = QV::FileSystem::OpenFile(file, QV::IFile::FILE_READ, QV::Location::WorkingDir);
        const std::string bytes = FileBytes(picture);
        auto* memory = new MemoryFileAppenable();
        memory->Write(bytes.data(), bytes.size());
        QV::FileHandle shared(memory, fs::path());
        // The client belongs to the frame thread.
        completion = [alive, name, shared]
        {
            if (*alive)
                (*alive)->Announce(name, shared);
        };
    }));
}

void SupplementalFileManager::ShareCaptureImage(const fs::path& path)
{
    CardManager* cards = m_host ? m_host->GetCardManager() : nullptr;
    if (!cards)
        return;
    // The card is read here, where the card manager lives; its picture is made small on a worker.
    const std::string encoded = cards->GetSupplementalCard(UnderProgramData(path)).m_imageDataFull;
    const std::shared_ptr<SupplementalFileManager*> alive = m_alive;
    const std::string name = path.filename().string();
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([alive, encoded, name](std::function<void()>& completion)
    {
        const std::string bytes = Base64Decode(encoded);
        // A file of this work's own: the frame thread may write the shown card's picture meanwhile.
        const fs::path own = fs::temp_directory_path() / fs::unique_path("ts-card-%%%%-%%%%-%%%%.png");
        {
            // The inner block closes the stream, so the whole file is on disk before ReadPicture
            // opens it.
            std::ofstream out(own.string(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        Raster picture = ReadPicture(own);
        boost::system::error_code ignored;
        fs::remove(own, ignored);
        // Returning without a completion means nothing is announced, and the room keeps its
        // current slide.
        if (!picture.Valid())
            return;
        // Every shared card gets the same fixed size, whatever its own proportions.
        Raster small = picture.Resize(glm::ivec3(k_sharedWidth, k_sharedHeight, 1));
        // The picture is bottom row first, as the encoder expects: the room reads it upright.
        const std::vector<uint8_t> png = Raster2PNG(small);
        auto* memory = new MemoryFileAppenable();
        memory->Write(reinterpret_cast<const char*>(png.data()), png.size());
        QV::FileHandle shared(memory, fs::path());
        // The client belongs to the frame thread.
        completion = [alive, name, shared]
        {
            if (*alive)
                (*alive)->Announce(name, shared);
        };
    }));
}

// Uses the host without testing it, so callers must have done so, as ShowImage and ShowCapture do.
// A file that cannot be read as a picture leaves the screens unchanged.
void SupplementalFileManager::ShowPictureFile(const fs::path& path)
{
    const Raster picture = ReadPicture(path);
    if (!picture.Valid())
        return;
    m_host->DisplayRaster(OnCanvas(picture));
}

void SupplementalFileManager::ShowImage(const std::string& name)
{
    if (!m_host)
        return;
    // The room's picture is the fallback. In presentation states 1 and 2 an entry of the
    // presentation with this name replaces it; otherwise a library file of this name goes before
    // it and is shown from its own place, with no working file.
    const StateSync::WorldState* world = m_host->GetWorldState();
    QV::FileHandle source = world ? world->GetSupplementalImage() : QV::FileHandle();
    fs::path local;
    if (PresentationState(1) || PresentationState(2))
    {
        const PresentationFile current = m_host->GetCurrentPresentation();
        if (const PresentationFile::SupplementaryFile* entry = PresentationEntry(current, name))
            source = entry->file;
    }
    else
        local = LibraryFile(SupplementalLibrary::PNG, name);
    if (local.empty())
    {
        const std::string bytes = FileBytes(source);
        // With no source at all the screens stay as they are and nothing is announced.
        if (bytes.empty())
            return;
        local = WriteWorkingFile(k_imageFile, bytes.data(), bytes.size());
        if (local.empty())
            return;
    }
    ShowPictureFile(local);
    if (Recording())
        Announce(name);
}

void SupplementalFileManager::ShowCapture(const fs::path& path)
{
    if (!m_host)
        return;
    const StateSync::WorldState* world = m_host->GetWorldState();
    std::string bytes;
    // A card's picture, or else the room's picture file as it came.
    const char* working = k_cardPictureFile;
    // Sources in order: in state 1 the presentation's own card, otherwise the library's card, and
    // in both cases the room's picture if there is none.
    if (PresentationState(1))
    {
        const PresentationFile current = m_host->GetCurrentPresentation();
        const PresentationFile::SupplementaryFile* entry = PresentationEntry(current, path.generic_string());
        const std::string record = entry ? FileBytes(entry->file) : std::string();
        if (!record.empty())
        {
            // Parsing an embedded record can throw; caught here, a damaged card costs this one
            // slide and does not end the frame.
            try
            {
                bytes = Base64Decode(CardRecord::FromBytes(record).m_imageDataFull);
            }
            catch (const std::exception& e)
            {
                TS_PRINT_LOCATED(2, "The capture card %s of the presentation cannot be read: %s",
                                 path.string().c_str(), e.what());
                return;
            }
        }
        else if (world)
        {
            // The room sends a finished picture and not a card record, so its bytes are used
            // without Base64 decoding and go to the other working file.
            bytes = FileBytes(world->GetSupplementalImage());
            working = k_imageFile;
        }
    }
    else
    {
        const fs::path card = LibraryFile(SupplementalLibrary::TSC, path.filename().string());
        CardManager* cards = m_host->GetCardManager();
        if (!card.empty() && cards)
            bytes = Base64Decode(cards->GetSupplementalCard(card).m_imageDataFull);
        else if (world)
        {
            bytes = FileBytes(world->GetSupplementalImage());
            working = k_imageFile;
        }
    }
    if (bytes.empty())
        return;
    const fs::path local = WriteWorkingFile(working, bytes.data(), bytes.size());
    if (local.empty())
        return;
    ShowPictureFile(local);
    if (Recording())
        Announce(path.generic_string());
}

// Relies on the caller for a host, which SetDisplayImage and Update have tested. In state 1 an
// embedded video is used if the presentation has one; otherwise the library's file of that name,
// or else the path itself under ProgramData.
void SupplementalFileManager::PlayVideo(const fs::path& path)
{
    fs::path local = UnderProgramData(path);
    QV::FileHandle source;
    if (PresentationState(1))
    {
        const PresentationFile current = m_host->GetCurrentPresentation();
        if (const PresentationFile::SupplementaryFile* entry = PresentationEntry(current, path.filename().string()))
            source = entry->file;
    }
    else
    {
        const fs::path library = LibraryFile(SupplementalLibrary::MP4, path.filename().string());
        if (!library.empty())
            local = library;
    }
    const std::string bytes = FileBytes(source);
    if (!bytes.empty())
    {
        // The host plays from a path, so an embedded video has to be written out first.
        const fs::path written = WriteWorkingFile(k_videoFile, bytes.data(), bytes.size());
        if (written.empty())
            return;
        local = written;
    }
    // Kept just when the host accepted the video, so m_videoPath does not name a file that failed
    // to start.
    if (m_host->PlayVideo(local))
        m_videoPath = local;
    if (Recording())
        Announce(path.filename().string());
}

void SupplementalFileManager::SetSlideIndex(int index, bool forward)
{
    const SupplementalLibrary* library = m_host ? m_host->GetLibrary() : nullptr;
    const std::vector<fs::path> slides = library ? library->GetActiveFilesList() : std::vector<fs::path>();
    const int n = int(slides.size());
    if (Connected())
    {
        // In a room, videos are stepped over in the direction of travel. For picture, video,
        // video, picture, going forward to index 1 ends at 3 and going back to index 2 ends at 0.
        // If no other slide follows, the index leaves the list at either end and the code below
        // turns it into the blank position.
        const int step = forward ? 1 : -1;
        bool skipped = false;
        while (index >= 0 && index < n && SupplementalLibrary::GetFileFormat(slides[size_t(index)]) ==
                                              SupplementalLibrary::MP4)
        {
            index += step;
            skipped = true;
        }
        if (skipped && m_warnVideoSlides && m_host)
            m_host->ShowPrompt("Video slides are currently not supported in multiplayer.", "Skipped video slide",
                               "Do Not Warn", [alive = m_alive] { if (*alive) (*alive)->m_warnVideoSlides = false; },
                               "2", "Ok", [] {});
    }
    // The positions form a ring of n + 1 places including the blank one. With 5 slides, 5 is
    // blank, 6 wraps to slide 0, and -1 goes to the blank position 5.
    if (index > n)
        index = 0;
    if (index < 0)
    {
        m_slideIndex = n;
        SetDisplayImage(fs::path());
        return;
    }
    m_slideIndex = index;
    SetDisplayImage(index < n ? slides[size_t(index)] : fs::path());
}

void SupplementalFileManager::LaunchTSC(const fs::path& path)
{
    CardManager* cards = m_host ? m_host->GetCardManager() : nullptr;
    if (!cards)
        return;
    CardRecord card = cards->GetSupplementalCard(UnderProgramData(path));
    if (card.m_has_2)
    {
        // Copied out first, because the card is moved into the call and its own field could not be
        // relied on afterwards.
        const std::string attached = card.m_projectName_2;
        cards->RestoreState(std::move(card), attached);
    }
    else
        cards->RestoreState(std::move(card), true, false);
}

void SupplementalFileManager::Update(float)
{
    if (!m_host)
        return;
    const NarrationPlayer* narration = m_host->GetNarrationPlayer();
    const bool narrationOn = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                           narration->GetState() == NarrationPlayer::Paused);
    const StateSync::WorldState* world = m_host->GetWorldState();
    // The shared slide is followed while a narration plays or is paused, in a room, or during a
    // learning module. At other times the local choice stands alone.
    if ((narrationOn || Connected() || m_host->IsLearningModuleRunning()) && world)
    {
        const std::string shared = world->GetSupplementalImageName();
        // Acts on a change of the shared name and not on every frame, so a slide chosen locally is
        // not overwritten again and again. The line break stored when not following differs even
        // from the empty name, which is a real value here: it clears the screens.
        if (shared != m_lastSharedName)
        {
            m_lastSharedName = shared;
            if (shared != m_displayImageName)
            {
                if (shared.empty())
                    ClearDisplay();
                else
                {
                    // Set before the slide is shown, so that the name on record already matches
                    // what is being put up.
                    m_displayImageName = fs::path(shared).filename().string();
                    switch (SupplementalLibrary::GetFileFormat(shared))
                    {
                    case SupplementalLibrary::PNG:
                        m_host->CloseVideo();
                        m_videoPath.clear();
                        ShowImage(m_displayImageName);
                        break;
                    case SupplementalLibrary::TSC:
                        m_host->CloseVideo();
                        m_videoPath.clear();
                        ShowCapture(m_displayImageName);
                        break;
                    case SupplementalLibrary::MP4:
                        PlayVideo(m_displayImageName);
                        break;
                    // A format that cannot be shown just ends a running video; the last picture
                    // stays.
                    default:
                        m_host->CloseVideo();
                        m_videoPath.clear();
                        break;
                    }
                }
            }
        }
    }
    else
        // Not following: the next time it follows, the room's slide counts as new.
        m_lastSharedName = "\n";

    // After a change of the list the old index could mean a different slide, so it goes to the
    // blank position, while the picture on the screens is left alone. Clearing the mark at the end
    // makes this run once per change.
    if (SupplementalLibrary* library = m_host->GetLibrary(); library && library->GetIsActiveDirectoryDirty())
    {
        m_slideIndex = int32_t(library->GetActiveFilesList().size());
        m_host->RefreshSlidePreviews();
        library->SetIsActiveDirectoryDirty(false);
    }
}
