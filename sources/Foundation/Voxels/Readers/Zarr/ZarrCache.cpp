/*
 * Keeps downloaded chunks in a local folder and holds their total size under a limit by removing
 * the least recently used ones first. Open loads the saved stamps, SetLevels names the folders
 * whose files count, and Reconcile matches the records against the disk. StoreAsync writes a value
 * on a task through WriteValue, which stamps it and evicts old entries, while Get renews the stamp
 * of a chunk that is read. Mutex A guards stamps, sizes and the limit; mutex B guards the pending
 * keys and the count of running writes.
 */
#include "Foundation/Voxels/Readers/Zarr/ZarrCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "QV/Base64.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace Zarr
{
namespace
{
const char* const k_infoFolder = ".Tessaly";
const char* const k_infoFile = "cacheInfo.json";

// Gives "1.2" for "0/1.2", and the whole key when it holds no slash.
std::string LastComponent(const std::string& key)
{
    const size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Opens the folder holding `key` below `root` without following a link at any step below the root;
// creates missing folders when asked. Returns the folder's descriptor (or -1) and the key's last name.
int OpenParentNoFollow(const fs::path& root, const std::string& key, bool create, std::string& leaf)
{
    // The root itself may be a link, since O_NOFOLLOW is given only for the folders below it. For
    // "0/c/1" the loop opens "0", then "c", and leaves "1" as the leaf.
    int fd = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    size_t begin = 0;
    while (fd >= 0)
    {
        const size_t slash = key.find('/', begin);
        if (slash == std::string::npos)
        {
            leaf = key.substr(begin);
            // A key ending in a slash names no file, so the folder is closed again and the call
            // fails.
            return leaf.empty() ? (::close(fd), -1) : fd;
        }
        const std::string part = key.substr(begin, slash - begin);
        begin = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // The result is ignored because the folder often exists already; the openat below decides
        // whether the step succeeded.
        if (create)
            ::mkdirat(fd, part.c_str(), 0755);
        // The next folder is opened relative to the current descriptor, which is closed only
        // afterwards. A failure makes fd -1 and ends the loop, so no descriptor is left open.
        const int next = ::openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return -1;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken: 4 of 10 bytes
// written leaves 6 for the next turn. A result of zero counts as failure, which keeps the loop
// from spinning.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Shared by all stores of the process, hence its own mutex. Together with the process id it gives
// each temporary file a different name, even when two stores write the same key.
uint64_t s_tempCounter = 0;
std::mutex s_tempMutex;
}

// [SECTION] cacheInfo.json

std::string WriteCacheInfo(uint64_t limit, const std::map<std::string, uint64_t>& stamps)
{
    // The record is the entry count, then key length, key bytes and stamp for each entry.
    // ReadCacheInfo reads the same sequence back, so the two must change together.
    QV::FileHandle record(new MemoryFileAppenable(), fs::path());
    record.WriteInt(int32_t(stamps.size()));
    for (const auto& [key, stamp] : stamps)
    {
        record.WriteInt(int32_t(key.size()));
        record.Write(key.data(), key.size());
        record.WriteUInt64(stamp);
    }
    Json::Value info(Json::objectValue);
    info["chunkTimestamps"] =
        Base64Encode(reinterpret_cast<const unsigned char*>(record.GetPointerConst()), uint32_t(record.GetSize()));
    info["maxCacheSize"] = Json::UInt64(limit);
    return Json::StyledWriter().write(info);
}

// Returns false only when the text is not a JSON object. A missing or damaged stamp list still
// returns true with empty stamps, so a limit that was read stays usable.
bool ReadCacheInfo(const std::string& text, uint64_t& limit, bool& hasLimit, std::map<std::string, uint64_t>& stamps)
{
    hasLimit = false;
    stamps.clear();
    Json::Value info;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try
    {
        // Nesting beyond the stack limit throws.
        if (!reader->parse(text.data(), text.data() + text.size(), &info, &errors) || !info.isObject())
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    const Json::Value& maximum = info["maxCacheSize"];
    if (maximum.isUInt64() || (maximum.isIntegral() && maximum.asLargestInt() >= 0))
    {
        limit = maximum.asUInt64();
        hasLimit = true;
    }
    const Json::Value& encoded = info["chunkTimestamps"];
    if (!encoded.isString())
        return true;
    const std::string bytes = Base64Decode(encoded.asString());
    QV::FileHandle record(new QV::MemoryFile(bytes.data(), bytes.size()), fs::path());
    int32_t count = 0;
    if (!record.ReadInt(count) || count < 0)
        return true;
    // Entries gather in a local map and are moved out only once the whole list has been read, so a
    // list that breaks off halfway yields no stamps at all.
    std::map<std::string, uint64_t> read;
    for (int32_t i = 0; i < count; ++i)
    {
        std::string key;
        uint64_t stamp = 0;
        // A stamp of 0 is refused because the eviction walks begin with upper_bound(0) and would
        // never reach it.
        if (!record.ReadString(key) || !record.ReadUInt64(stamp) || !IsSafeKey(key) || stamp == 0)
            return true;
        read[key] = stamp;
    }
    stamps = std::move(read);
    return true;
}

// The size test comes first so that size() - 5 cannot wrap around for names shorter than ".json".
bool IsMetadataKey(const std::string& key)
{
    const std::string name = LastComponent(key);
    return name == ".zattrs" || name == ".zarray" || name == ".zgroup" || name == ".zmetadata" ||
           name == "zarr.json" || (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0);
}

// [SECTION] CacheStore

CacheStore::CacheStore() : m_limit(std::numeric_limits<uint64_t>::max())
{
}

CacheStore::~CacheStore()
{
    // Write tasks hold a pointer to this store, so they have to finish before any member goes
    // away.
    WaitForWrites();
    if (m_folder.empty())
        return;
    // A temporary store takes its folder with it and saves no record; a lasting one is trimmed to
    // the limit first, so that the saved stamps describe what remains.
    if (m_temporary)
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
        return;
    }
    EnforceLimit();
    SaveInfo();
}

// With a cache folder given, the store is lasting and its record is read; without one it gets a
// fresh temporary folder. Only a failure to create that temporary folder returns false.
bool CacheStore::Open(const fs::path&, const fs::path& cacheDir)
{
    m_keyStamps.clear();
    m_stampKeys.clear();
    m_sizes.clear();
    m_nextStamp = 1;
    // This is the default limit, replaced below when the folder's record holds one of its own.
    m_limit = uint64_t(double(ConfigManager::GetFloatVariable("defaultZarrCacheLimit")));
    m_size = 0;
    if (!cacheDir.empty())
    {
        m_folder = fs::absolute(cacheDir);
        m_temporary = false;
        boost::system::error_code error;
        fs::create_directories(m_folder, error);
        QV::FileHandle info = QV::FileSystem::OpenFile(m_folder / k_infoFolder / k_infoFile, QV::IFile::FILE_READ,
                                                       QV::Location::WorkingDir);
        // A bounded read: the record holds one line per chunk, far below this.
        if (info.Valid() && info.GetSize() < (uint64_t(256) << 20))
        {
            uint64_t limit = 0;
            bool hasLimit = false;
            // The result can be ignored: an unreadable record leaves hasLimit false and the stamps
            // empty, so the default limit stays in force.
            ReadCacheInfo(info.ReadAll(), limit, hasLimit, m_keyStamps);
            if (hasLimit)
                m_limit = limit;
        }
        uint64_t largest = 0;
        for (const auto& [key, stamp] : m_keyStamps)
        {
            m_stampKeys[stamp] = key;
            largest = std::max(largest, stamp);
        }
        // New stamps must be higher than every loaded one, or fresh chunks would look older than
        // saved ones. A highest stamp of 7 gives 8 as the next; an empty record gives 2.
        m_nextStamp = std::max<uint64_t>(1, largest) + 1;
        Reconcile();
    }
    else
    {
        // A folder of its own: a name shared between stores (or "." for a location ending "/") would let
        // one store delete another's files.
        std::string pattern = (fs::temp_directory_path() / "TessalyZarrCache.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_folder = pattern;
        m_temporary = true;
    }
    m_local.Open(m_folder, fs::path());
    return true;
}

bool CacheStore::Exists(const fs::path& key)
{
    return m_local.Exists(key);
}

// Reading counts as use. With A at stamp 3, B at 4 and 5 next, reading A moves it to 5 and leaves
// B as the first to be evicted. Keys without a stamp are not added here, and sizes do not change.
QV::FileHandle CacheStore::Get(const fs::path& key, bool)
{
    QV::FileHandle handle = m_local.Get(key);
    const std::string text = key.generic_string();
    if (handle.Valid() && IsCounted(text))
    {
        std::lock_guard<std::mutex> lock(m_mutexA);
        auto found = m_keyStamps.find(text);
        if (found != m_keyStamps.end())
        {
            m_stampKeys.erase(found->second);
            found->second = m_nextStamp;
            m_stampKeys[m_nextStamp] = text;
            ++m_nextStamp;
        }
    }
    return handle;
}

// Decides which files take part in the size and may be evicted. Metadata and files outside the
// level folders do not, so they stay on disk however low the limit is. With no levels set, nothing
// counts.
bool CacheStore::IsCounted(const std::string& key) const
{
    if (IsMetadataKey(key) || !IsSafeKey(key))
        return false;
    // A project sharing the folder keeps such files beside the chunks.
    const std::string extension = fs::path(LastComponent(key)).extension().string();
    for (const char* own : {".tsm", ".tsk", ".mib", ".bak", ".txt", ".json"})
        if (extension == own)
            return false;
    // The slash test keeps level "0" from claiming "01/2", and the length test demands a name
    // after the slash, so "0/" alone does not count.
    for (const std::string& prefix : m_levelPrefixes)
        if (key.size() > prefix.size() + 1 && key.compare(0, prefix.size(), prefix) == 0 && key[prefix.size()] == '/')
            return true;
    return false;
}

// A path that NormaliseKey refuses is left out, and its files then do not count. New prefixes
// change what IsCounted accepts, so the records are rebuilt at once.
void CacheStore::SetLevels(const std::vector<std::string>& arrayPaths, uint64_t)
{
    m_levelPrefixes.clear();
    for (const std::string& path : arrayPaths)
    {
        std::string key;
        if (NormaliseKey(path, key))
            m_levelPrefixes.push_back(key);
    }
    std::lock_guard<std::mutex> lock(m_mutexA);
    Reconcile();
}

// Needs mutex A. Both maps change together, since m_stampKeys is the reverse of m_keyStamps,
// ordered from oldest to newest use.
void CacheStore::Stamp(const std::string& key, uint64_t size)
{
    auto old = m_keyStamps.find(key);
    if (old != m_keyStamps.end())
        m_stampKeys.erase(old->second);
    m_keyStamps[key] = m_nextStamp;
    m_stampKeys[m_nextStamp] = key;
    ++m_nextStamp;
    uint64_t& counted = m_sizes[key];
    // Only the difference is added when a key is written again: a total of 100 with 30 counted
    // before and 50 now becomes 120. A new key starts from 0, and the min keeps the unsigned total
    // from wrapping.
    m_size = m_size - std::min(m_size, counted) + size;
    counted = size;
}

void CacheStore::Forget(const std::string& key)
{
    auto found = m_keyStamps.find(key);
    if (found != m_keyStamps.end())
    {
        m_stampKeys.erase(found->second);
        m_keyStamps.erase(found);
    }
    auto size = m_sizes.find(key);
    if (size != m_sizes.end())
    {
        m_size -= std::min(m_size, size->second);
        m_sizes.erase(size);
    }
}

void CacheStore::Reconcile()
{
    m_size = 0;
    m_sizes.clear();
    // The loop erases from m_keyStamps, so it walks a copy.
    const std::map<std::string, uint64_t> stamps = m_keyStamps;
    for (const auto& [key, stamp] : stamps)
    {
        boost::system::error_code error;
        const fs::path file = m_folder / key;
        // symlink_status does not follow links, so a link in place of a chunk loses its stamp just
        // as a vanished file does. Only the record is dropped; nothing on disk is touched.
        if (IsCounted(key) && fs::is_regular_file(fs::symlink_status(file, error)))
        {
            const uint64_t size = fs::file_size(file, error);
            m_sizes[key] = error ? 0 : size;
            m_size += m_sizes[key];
        }
        else
        {
            m_stampKeys.erase(stamp);
            m_keyStamps.erase(key);
        }
    }
    // This has to follow the loop above: ScanFolder adds only files without a stamp, so chunks
    // already summed are not counted twice, even when one level lies inside another.
    for (const std::string& prefix : m_levelPrefixes)
        m_size += ScanFolder(m_folder / prefix, prefix);
}

// Adopts chunks that are on disk but not in the record, and returns the bytes of those alone.
// Linked folders are not entered.
uint64_t CacheStore::ScanFolder(const fs::path& directory, const std::string& keyPrefix)
{
    uint64_t sum = 0;
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error)))
        return 0;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        const std::string key = keyPrefix + "/" + name;
        const fs::file_status status = entry->symlink_status();
        if (fs::is_directory(status))
            sum += ScanFolder(entry->path(), key);
        else if (fs::is_regular_file(status) && IsCounted(key) && name.find(".tmp.") == std::string::npos &&
                 m_keyStamps.count(key) == 0)
        {
            boost::system::error_code sizeError;
            const uint64_t size = fs::file_size(entry->path(), sizeError);
            if (sizeError)
                continue;
            // The time of last use is unknown, so adopted files get new stamps in directory order
            // and rank as more recent than all recorded ones.
            m_keyStamps[key] = m_nextStamp;
            m_stampKeys[m_nextStamp] = key;
            m_sizes[key] = size;
            ++m_nextStamp;
            sum += size;
        }
    }
    return sum;
}

void CacheStore::ClearLocalCache(const std::vector<fs::path>& levelPrefixes)
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    for (const fs::path& prefix : levelPrefixes)
    {
        std::string key;
        // Never the whole folder: it may be a project's.
        if (!NormaliseKey(prefix.generic_string(), key))
        {
            READER_LOG(1, "The cache level folder \"%s\" is refused", prefix.generic_string().c_str());
            continue;
        }
        // A linked folder on the way would take the removal outside the cache folder.
        boost::system::error_code error;
        fs::path walk = m_folder;
        bool linked = false;
        for (const fs::path& part : fs::path(key))
        {
            walk /= part;
            linked = linked || fs::is_symlink(fs::symlink_status(walk, error));
        }
        if (linked)
            fs::remove(m_folder / key, error);
        else
            fs::remove_all(m_folder / key, error);
    }
    m_size = 0;
    m_keyStamps.clear();
    m_stampKeys.clear();
    m_sizes.clear();
}

uint64_t CacheStore::GetLocalCacheSize()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    return m_size;
}

// Nothing is evicted here. A lower limit takes effect with the next counted write, or when a
// lasting store is destroyed.
void CacheStore::SetLocalCacheLimit(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    m_limit = bytes;
}

uint64_t CacheStore::GetLocalCacheLimit()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    return m_limit;
}

StoreType CacheStore::GetStoreType()
{
    return StoreType::UNKNOWN;
}

fs::path CacheStore::GetLocalPath()
{
    return m_folder;
}

bool CacheStore::IsPending(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutexB);
    return m_pending.count(key) != 0;
}

// True only for the caller that added the key; a second caller gets false until the key is
// released, so one of them can take on the work.
bool CacheStore::MarkPending(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutexB);
    return m_pending.insert(key).second;
}

void CacheStore::UnmarkPending(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(m_mutexB);
        m_pending.erase(key);
    }
    m_pendingChanged.notify_all();
}

// Returns true at once for a key that is not pending, and false when the key is still pending
// after the timeout.
bool CacheStore::WaitWhilePending(const std::string& key, uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutexB);
    return m_pendingChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_pending.count(key) == 0; });
}

// Waits for queued writes only; a key marked pending without a StoreAsync call does not hold it
// up.
void CacheStore::WaitForWrites()
{
    std::unique_lock<std::mutex> lock(m_mutexB);
    m_pendingChanged.wait(lock, [&] { return m_writesInFlight == 0; });
}

void CacheStore::StoreAsync(const std::string& key, QV::FileHandle handle)
{
    handle.Seek(0);
    {
        std::lock_guard<std::mutex> lock(m_mutexB);
        ++m_writesInFlight;
    }
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([this, key, handle](std::function<void()>&) {
        // The key is released only after the write, so a thread in WaitWhilePending wakes when the
        // attempt is over. It is released after a failed write too, so waking does not prove that
        // the file exists.
        WriteValue(key, handle);
        {
            std::lock_guard<std::mutex> lock(m_mutexB);
            m_pending.erase(key);
            --m_writesInFlight;
        }
        m_pendingChanged.notify_all();
    }));
}

// The bytes go to a temporary file in the target folder, which is then renamed, so a reader finds
// the old value or the complete new one. Failures are silent and leave the key without a new
// stamp.
void CacheStore::WriteValue(const std::string& key, const QV::FileHandle& handle)
{
    if (!IsSafeKey(key))
        return;
    std::string leaf;
    const int folder = OpenParentNoFollow(m_folder, key, true, leaf);
    if (folder < 0)
        return;
    std::string temporary;
    {
        std::lock_guard<std::mutex> lock(s_tempMutex);
        temporary = "." + leaf + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++s_tempCounter);
    }
    bool written = false;
    const int file = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0)
    {
        const char* data = handle.GetPointerConst();
        // Declared outside the branch because data points into it until WriteAll is done.
        std::string copy;
        if (data == nullptr)
        {
            copy = handle.ReadAll();
            data = copy.data();
        }
        written = WriteAll(file, data, handle.GetSize());
        // close stands first so that it runs even after a failed write; its own error also counts
        // as a failure.
        written = ::close(file) == 0 && written;
        // The rename replaces a link of that name instead of writing through it.
        written = written && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0;
        if (!written)
            ::unlinkat(folder, temporary.c_str(), 0);
    }
    ::close(folder);
    if (!written || !IsCounted(key))
        return;
    // Held through the eviction below. Evict takes mutex B inside it by way of IsPending, so no
    // code may ask for A while holding B.
    std::lock_guard<std::mutex> lock(m_mutexA);
    Stamp(key, handle.GetSize());
    // The limit holds after every write: a long conversion must not fill the disk.
    if (m_size > m_limit)
    {
        uint64_t last = 0;
        int idle = 0;
        while (m_size > m_limit && idle <= 100)
        {
            // Searching again from the last stamp, instead of keeping an iterator, lets the walk
            // go on after Evict has erased entries.
            auto next = m_stampKeys.upper_bound(last);
            if (next == m_stampKeys.end())
                break;
            last = next->first;
            const uint64_t before = m_size;
            // The chunk just written is passed over, so one that is larger than the whole limit
            // still stays until a later eviction.
            if (next->second != key)
                Evict(next->second);
            // Each eviction that frees bytes resets the count; after 101 steps in a row without
            // gain the walk gives up, which bounds the time under the lock when many keys are
            // pending.
            idle = m_size == before ? idle + 1 : 0;
        }
    }
}

void CacheStore::EnforceLimit()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    uint64_t last = 0;
    int idle = 0;
    while (m_size > m_limit)
    {
        auto next = m_stampKeys.upper_bound(last);
        if (next == m_stampKeys.end())
            break;
        last = next->first;
        const uint64_t before = m_size;
        Evict(next->second);
        // Unlike in WriteValue, the count is not reset by a successful eviction, so it limits the
        // fruitless steps of the whole walk.
        if (m_size == before && ++idle > 100)
            break;
    }
}

// Under mutex A.
void CacheStore::Evict(const std::string& key)
{
    // A key being downloaded or written is passed over.
    if (IsPending(key) || !IsCounted(key))
        return;
    std::string leaf;
    // Missing folders are not created, since an eviction should leave nothing new behind.
    const int folder = OpenParentNoFollow(m_folder, key, false, leaf);
    if (folder >= 0)
    {
        ::unlinkat(folder, leaf.c_str(), 0);
        ::close(folder);
    }
    Forget(key);
}

// The record is written only where its folder already exists as a real folder; it is not created
// here, so other cache folders keep no stamps between runs.
void CacheStore::SaveInfo()
{
    const fs::path folder = m_folder / k_infoFolder;
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return;
    std::string text;
    {
        // The lock covers only the building of the text, not the file access that follows.
        std::lock_guard<std::mutex> lock(m_mutexA);
        text = WriteCacheInfo(m_limit, m_keyStamps);
    }
    std::string leaf;
    const int parent = OpenParentNoFollow(m_folder, std::string(k_infoFolder) + "/" + k_infoFile, false, leaf);
    if (parent < 0)
        return;
    const int file = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0)
    {
        WriteAll(file, text.data(), text.size());
        ::close(file);
    }
    ::close(parent);
}
}
