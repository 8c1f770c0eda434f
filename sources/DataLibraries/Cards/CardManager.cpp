/*
 * Keeps cards in a LevelDB store, makes new ones from the capture hook's state, and passes
 * restores on to an installed handler. Saving encodes and stores on a TaskManager worker, while a
 * restore is queued as a completion. Both can outlast the manager, so a worker holds the Shared
 * block by shared_ptr and a restore watches it by weak_ptr. When the store does not open, its
 * pointer stays null, and the methods that read or change it return empty results or false.
 * Without a host, CreateCard gives a default card and RestoreState does nothing.
 */
#include "DataLibraries/Cards/CardManager.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>

#include <boost/filesystem.hpp>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardHost.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

// The store and the saved callback outlive the manager while a SaveCard worker still holds them.
struct CardManager::Shared
{
    // Null when the store did not open, so it is tested before use.
    std::unique_ptr<leveldb::DB> db;
    // A worker holds it while it calls savedCallback, which keeps the destructor and
    // SetCardSavedCallback waiting until that call is over.
    std::mutex callbackMutex;
    // Not owned; it is only cleared here, never deleted.
    CSharpCallback* savedCallback = nullptr;
    bool managerAlive = true;
};

namespace
{
std::string Key(const std::string& project, const std::string& id)
{
    return project + "::" + id;
}

std::string Base64(const std::vector<uint8_t>& bytes)
{
    return Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Accepts just the types that Resize resamples; another type would get a zero-filled thumbnail.
bool IsPlainImage(const Raster& r)
{
    const Raster::DataType t = r.GetDataType();
    const glm::ivec3 size = r.GetSize();
    return r.Valid() && size.z == 1 && size.x > 0 && size.y > 0 &&
           (t == Raster::R8 || t == Raster::RGB8 || t == Raster::RGBA8);
}

// A damaged record reads as a default card; it is logged, never thrown.
CardRecord ReadStored(const std::string& key, const leveldb::Slice& value)
{
    try
    {
        return CardRecord::FromBytes(value.data(), value.size());
    }
    catch (const std::exception& e)
    {
        TS_PRINT_LOCATED(1, "Damaged card record %s: %s", key.c_str(), e.what());
        return CardRecord();
    }
}
} // namespace

CardManager::CardManager(const ICardHost* host) : m_host(host)
{
    OpenStore();
}

CardManager::CardManager() : CardManager(nullptr) {}

CardManager::~CardManager()
{
    // Waits for a callback in progress; afterwards workers find managerAlive false and call
    // nothing. The store itself closes when the last holder of Shared lets go.
    std::lock_guard<std::mutex> lock(m_shared->callbackMutex);
    m_shared->managerAlive = false;
    m_shared->savedCallback = nullptr;
}

bool CardManager::IsStoreOpen() const
{
    return m_shared->db != nullptr;
}

void CardManager::OpenStore()
{
    // Made before anything can fail, so m_shared is never null in the other methods.
    m_shared = std::make_shared<Shared>();
    const boost::filesystem::path folder = QV::FileSystem::GetAbsolutePath(k_storeName, QV::Location::LocalAppData);
    // Not looked at: a folder that could not be made shows up as a failed Open below.
    boost::system::error_code ignored;
    boost::filesystem::create_directories(folder.parent_path(), ignored);
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, folder.string(), &db);
    if (status.ok())
    {
        m_shared->db.reset(db);
        return;
    }
    // Another running Tessaly of the same user holds the store's lock: said in words, as what this one goes without.
    const std::string lockFile = (folder / "LOCK").string();
    // LevelDB has no status code of its own for a held lock, so the case is told apart by the lock
    // file's path in the error text.
    if (status.IsIOError() && status.ToString().find(lockFile) != std::string::npos)
        Print(1, "The saved views (cards) are in use by another Tessaly, started before this one: this one lists "
                 "none and keeps none; its screenshots are saved as pictures only.");
    else
        Print(1, "The card store did not open: %s", status.ToString().c_str());
    if (!m_host)
        return;
    if (ConfigManager::GetBoolVariable("childWindow") && !m_host->GetAutoBindsHeadset())
        NotificationMessage("Tessaly can't seem to access your cards. Card features will be disabled for now, and "
                            "pictures taken in Tessaly will just be saved in your user pictures directory.");
}

// tm_year counts from 1900 and tm_mon from 0, so 5 March 2024, 14:07:09 becomes "20240305140709".
std::string CardManager::MakeTitle(const std::tm& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1),
                  unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
    return text;
}

// Sixteen random bytes, marked as a version 4 UUID and printed as 32 hex digits without dashes.
// The id holds no ':', which GetProjectCards relies on to tell ids from longer project names.
// Empty when the system gives no random bytes.
std::string CardManager::MakeCardId()
{
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 16 are there.
    while (got < sizeof bytes)
    {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            return std::string();
        }
        got += static_cast<size_t>(n);
    }
    // The high half of byte 6 is the UUID version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 are the UUID variant, binary 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char* const digits = "0123456789abcdef";
    std::string id;
    for (uint8_t b : bytes)
    {
        // High half first, so 0x4B prints as "4b".
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

// Fills the card in stages and returns at the first thing that is absent: no host gives a default
// card, no capture hook one with only title and description.
CardRecord CardManager::CreateCard()
{
    CardRecord card;
    if (!m_host)
        return card;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    card.m_title = MakeTitle(local);
    card.m_description = "No Description";
    if (!m_captureHook)
        return card;
    const CaptureState state = m_captureHook();
    card.m_user_position = state.viewerPosition;
    card.m_user_rotation = state.viewerRotation;
    card.m_hasPose = true;
    if (state.hasBound)
    {
        card.m_scene_position = state.bound.position;
        card.m_scene_rotation = state.bound.rotation;
        card.m_scene_scale = glm::vec3(state.bound.scale);
        card.m_projectName = state.bound.name;
        // Other kinds of project leave the card's frame and render settings at their defaults.
        if (state.bound.isVoxelProject)
        {
            card.m_currentFrame = state.bound.frame;
            card.m_shaderSettings = state.bound.renderSettings;
        }
    }
    // The second project goes into the fields ending in _2; m_has_2 tells that they are filled.
    if (state.hasAttached)
    {
        card.m_has_2 = true;
        card.m_position_2 = state.attached.position;
        card.m_rotation_2 = state.attached.rotation;
        card.m_scale_2 = glm::vec3(state.attached.scale);
        card.m_projectName_2 = state.attached.name;
        card.m_shaderSettings_2 = state.attached.renderSettings;
    }
    return card;
}

bool WriteUserPicture(const std::string& name, const std::vector<uint8_t>& png)
{
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(name, QV::Location::UserPictures);
    boost::system::error_code error;
    // The name may carry a project folder, as SaveCard's does, so that folder is made first. The
    // error is not tested, because the write below then fails and is logged.
    boost::filesystem::create_directories(path.parent_path(), error);
    if (!WriteFileAtomically(path, reinterpret_cast<const char*>(png.data()), png.size()))
    {
        TS_PRINT_LOCATED(2, "The picture %s could not be written", path.string().c_str());
        return false;
    }
    return true;
}

// Returns the picture's name, relative to the user pictures folder, before the worker has written
// anything; the outcome reaches the caller through `done`. An empty name means the card was
// refused at once, and `done` is then never called.
std::string CardManager::SaveCard(CardRecord card, Raster picture, std::function<void(bool saved)> done)
{
    if (!IsPlainImage(picture))
    {
        TS_PRINT_LOCATED(1, "A card picture must be one 8-bit plane; the card of %s is not saved",
                         card.m_projectName.c_str());
        return std::string();
    }
    // The project name becomes a folder of the picture's path, so it is checked before the path is
    // built.
    if (!ProjectIO::IsSafeName(card.m_projectName))
    {
        TS_PRINT_LOCATED(1, "Project name %s cannot name a picture folder; the card is not saved",
                         card.m_projectName.c_str());
        return std::string();
    }
    const std::string stamp = QV::FileSystem::GenDateTimeSecStr();
    const std::string name = card.m_projectName + "/" + stamp + ".png";
    // The task captures this pointer and not `this`, so it can finish after the manager is
    // destroyed.
    std::shared_ptr<Shared> shared = m_shared;
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [shared, card, picture, name, done](std::function<void()>& completion) mutable
        {
            // Encoded once, for both the picture file and the card's full image.
            const std::vector<uint8_t> png = Raster2PNG(picture);
            const bool written = !png.empty() && WriteUserPicture(name, png);
            card.m_imageDataFull = Base64(png);
            const glm::ivec3 size = picture.GetSize();
            // An eighth of each side in whole pixels: 1920 x 1080 gives 240 x 135.
            card.m_imageDataThumbnail = Base64(Raster2PNG(Resize(picture, glm::ivec2(size.x / 8, size.y / 8))));
            const std::string id = MakeCardId();
            bool stored = false;
            if (id.empty())
                TS_PRINT_LOCATED(2, "No random card id; the card of %s is not stored", card.m_projectName.c_str());
            else if (shared->db)
            {
                const leveldb::Status status =
                    shared->db->Put(leveldb::WriteOptions(), Key(card.m_projectName, id), card.ToBytes());
                stored = status.ok();
                if (!stored)
                    TS_PRINT_LOCATED(2, "Storing a card failed: %s", status.ToString().c_str());
            }
            {
                // The lock spans the test and the call, so the manager cannot go away between
                // them.
                std::lock_guard<std::mutex> lock(shared->callbackMutex);
                if (shared->managerAlive && shared->savedCallback)
                    shared->savedCallback->PerformVoidCallback();
            }
            // Not called here but left in `completion` for the task manager. `saved` is true only
            // when both the picture and the record were written.
            if (done)
                completion = [done, saved = written && stored] { done(saved); };
        }));
    return name;
}

void CardManager::SetCardSavedCallback(CSharpCallback* callback)
{
    // Once this returns, no worker is still inside the previous callback, so its owner may release
    // it. Null turns the notification off.
    std::lock_guard<std::mutex> lock(m_shared->callbackMutex);
    m_shared->savedCallback = callback;
}

bool CardManager::SaveCardToDB(const std::string& projectName, const std::string& cardId, const CardRecord& card)
{
    if (!m_shared->db)
        return false;
    // Put replaces a record already stored under the same key.
    return m_shared->db->Put(leveldb::WriteOptions(), Key(projectName, cardId), card.ToBytes()).ok();
}

bool CardManager::SaveCardToFile(const CardRecord& card, const boost::filesystem::path& path)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
    if (!file.Valid())
        return false;
    card.Write(file);
    return true;
}

// A closed store, an unknown id and a damaged record all give a default card, so the caller cannot
// tell them apart by the result.
CardRecord CardManager::GetCard(const std::string& projectName, const std::string& cardId)
{
    if (!m_shared->db)
        return CardRecord();
    std::string value;
    const std::string key = Key(projectName, cardId);
    if (!m_shared->db->Get(leveldb::ReadOptions(), key, &value).ok())
        return CardRecord();
    return ReadStored(key, value);
}

// Keys are "<project>::<32 hex>". The scan starts at the project's name: names that extend it with a byte
// below ':' sort first and are stepped over; the first key past the project's own ends it. A project name
// may hold ':' itself, so the key is matched as "<project>::" followed by an id without ':'.
ProjectCards CardManager::GetProjectCards(const std::string& projectName)
{
    ProjectCards cards;
    if (!m_shared->db)
        return cards;
    const std::string prefix = projectName + "::";
    std::unique_ptr<leveldb::Iterator> it(m_shared->db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(projectName); it->Valid(); it->Next())
    {
        const std::string key = it->key().ToString();
        // For project "A", the key "A::B::<id>" also begins with "A::", but the further ':' shows
        // that it belongs to project "A::B".
        if (key.compare(0, prefix.size(), prefix) == 0 && key.find(':', prefix.size()) == std::string::npos)
        {
            // The map is keyed by the bare id, the form GetCard and DeleteCard take.
            cards.insert_or_assign(key.substr(prefix.size()), ReadStored(key, it->value()));
            continue;
        }
        if (!cards.empty())
            break;
        // Looking for "A", the scan may first meet "A 2::<id>", since a space sorts below ':';
        // such keys are passed until the project's own begin.
        if (key.size() > projectName.size() && key.compare(0, projectName.size(), projectName) == 0)
            continue;
        break;
    }
    return cards;
}

CardRecord CardManager::GetSupplementalCard(const boost::filesystem::path& path)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return CardRecord();
    // Reading a damaged file throws; the exception ends here and the caller gets a default card.
    try
    {
        return CardRecord::Read(file);
    }
    catch (const std::exception& e)
    {
        TS_PRINT_LOCATED(1, "Damaged card file %s: %s", path.string().c_str(), e.what());
        return CardRecord();
    }
}

bool CardManager::DeleteCard(const std::string& projectName, const std::string& cardId)
{
    if (!m_shared->db)
        return false;
    // LevelDB also reports success for a key that is not there, so true does not prove that the
    // card existed.
    return m_shared->db->Delete(leveldb::WriteOptions(), Key(projectName, cardId)).ok();
}

void CardManager::SetIsRestoringSharedCard(bool restoring)
{
    // Either way the card remembered from an earlier restore is dropped.
    m_restoringSharedCard = {restoring, CardRecord()};
}

void CardManager::RefreshProjectTreeView()
{
    if (m_refreshProjectTreeViewCallback)
        m_refreshProjectTreeViewCallback->PerformVoidCallback();
}

void CardManager::RefreshPresentationTreeView()
{
    if (m_refreshPresentationTreeViewCallback)
        m_refreshPresentationTreeViewCallback->PerformVoidCallback();
}

// Chooses between announcing the card's projects to the session and restoring here. If they differ
// from the shared names, no narration plays and the caller does not adopt the shared names, the
// card is remembered and its names are published. A connected session then ends the call, unless
// forceLocal is set; otherwise the restore is queued as well.
void CardManager::RestoreState(CardRecord card, bool forceLocal, bool adoptSharedNames)
{
    if (!m_host)
        return;
    const bool narrationPlaying = m_sessionHooks.narrationPlaying && m_sessionHooks.narrationPlaying();
    // Stays a pair of empty names when no hook is installed.
    std::pair<std::string, std::string> shared;
    if (m_sessionHooks.sharedNames)
        shared = m_sessionHooks.sharedNames();
    if (!adoptSharedNames && !narrationPlaying &&
        !(card.m_projectName == shared.first && card.m_projectName_2 == shared.second))
    {
        m_restoringSharedCard = {true, card};
        // An empty second name is published as a single newline, never as an empty string.
        if (m_sessionHooks.publish)
            m_sessionHooks.publish(card.m_projectName, card.m_projectName_2.empty() ? "\n" : card.m_projectName_2);
        const bool connected = m_sessionHooks.connected && m_sessionHooks.connected();
        if (connected && !forceLocal)
            return;
    }
    RestoreRequest request;
    request.form = RestoreRequest::Form::Card;
    request.card = std::move(card);
    request.forceLocal = forceLocal;
    request.adoptSharedNames = adoptSharedNames;
    request.sharedOpened = shared.first;
    request.sharedAttached = shared.second;
    QueueRestore(std::move(request));
}

// This form never publishes: the attached project comes from the caller, and the shared names only
// travel along in the request.
void CardManager::RestoreState(CardRecord card, std::string attachedProjectName)
{
    if (!m_host)
        return;
    RestoreRequest request;
    request.form = RestoreRequest::Form::WithAttached;
    request.card = std::move(card);
    request.attachedProjectName = std::move(attachedProjectName);
    if (m_sessionHooks.sharedNames)
        std::tie(request.sharedOpened, request.sharedAttached) = m_sessionHooks.sharedNames();
    QueueRestore(std::move(request));
}

void CardManager::QueueRestore(RestoreRequest request)
{
    // A weak pointer, so a waiting restore does not keep the store open.
    std::weak_ptr<Shared> alive = m_shared;
    TaskManager::GetInstance()->AddCompletion(new FunctionTask(
        [this, alive, request = std::move(request)]()
        {
            const std::shared_ptr<Shared> shared = alive.lock();
            // Locking alone does not prove that the manager lives, because a SaveCard worker may
            // still hold Shared. managerAlive settles it, and must be tested before any member is
            // touched through `this`.
            if (!shared || !shared->managerAlive)
                return;
            if (!m_restoreHandler)
            {
                TS_PRINT_LOCATED(1, "No restore handler is installed; the card of %s is not restored",
                                 request.card.m_projectName.c_str());
                // Cleared here too, or the manager would go on reporting a restore that never
                // happens.
                m_restoringSharedCard = {false, CardRecord()};
                return;
            }
            m_restoreHandler(request);
            // RestoreState sets this state only for the Card form, so a restore of the other form
            // leaves it as it was.
            if (request.form == RestoreRequest::Form::Card)
                m_restoringSharedCard = {false, CardRecord()};
        }));
}
