/*
 * Keeps copies of Zarr values in a local folder, checks each copy's hash when it is read, and
 * deletes the least recently used chunks once a size limit is passed. StoreAsync hands a value to
 * a task that writes it under a temporary name, renames it into place, updates the total and
 * evicts. Mutex A covers the stamps and the total, mutex B the pending keys and the write count; B
 * may be taken while A is held, not the reverse. Caches on one folder share the total through a
 * locked state file. Nothing is counted or evicted until SetLevels has named the level folders.
 */
#include "Import/Readers/Zarr/ZarrCache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <tuple>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>
#include <xxhash.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/Zarr/ZarrBuffer.h"
#include "Platform/WriteAll.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVJson.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace Zarr
{
namespace
{
const char* const k_infoFolder = ".Tessaly";
const char* const k_infoFile = "cacheInfo.json";

// The state file is one 16-byte record: the mark in bytes 0 to 3, zeros, and the shared total in
// bytes 8 to 15. Bytes 0 and 1 also serve as lock positions; the locks are advisory, so they do
// not hinder reading or writing the record.
const char* const k_stateFile = ".TessalyZarrCache";
const char k_stateMark[4] = {'T', 'Z', 's', '1'};
constexpr off_t k_usersLockByte = 0;
constexpr off_t k_changeLockByte = 1;
constexpr off_t k_totalOffset = 8;

const char k_trailerMark[4] = {'T', 'Z', 'c', '1'};
// Eight bytes of hash and the four of the mark, so a chunk of 1000 bytes takes 1012 on disk.
constexpr size_t k_trailerBytes = 12;

// A lock on one byte of the state file, owned by the open file description (so by this cache object, not
// by the process: two caches of one process on one folder exclude each other too).
bool LockByte(int fd, short type, off_t byte, bool wait)
{
    // Zeroed because the open-file-description commands require l_pid to be 0.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result = 0;
    do
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// ".NAME.tmp.PID.N" of a process that has ended.
bool IsOrphanedTemporary(const std::string& name)
{
    // For ".3.1.tmp.4711.2" the number read is 4711, and it must be followed by a dot. The last
    // ".tmp." counts, so a key containing that text itself is still parsed at the right place.
    const size_t mark = name.rfind(".tmp.");
    if (name.empty() || name[0] != '.' || mark == std::string::npos)
        return false;
    const char* begin = name.c_str() + mark + 5;
    char* end = nullptr;
    const long pid = std::strtol(begin, &end, 10);
    if (end == begin || *end != '.' || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only asks whether the process exists. A process of another user gives EPERM rather
    // than ESRCH and so counts as running.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

std::string LastComponent(const std::string& key)
{
    const size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// Opens the folder holding `key` below `root` without following a link at any step below the root;
// creates missing folders when asked. Returns the folder's descriptor (or -1) and the key's last name.
int OpenParentNoFollow(const fs::path& root, const std::string& key, bool create, std::string& leaf)
{
    // For "0/1/2" this opens the root, "0" and "1" in turn, each relative to the descriptor before
    // it, and leaves "2" in `leaf`. Working from descriptors means that a folder swapped for a
    // link between two steps cannot redirect the later ones. The caller closes the returned
    // descriptor.
    int fd = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    size_t begin = 0;
    while (fd >= 0)
    {
        const size_t slash = key.find('/', begin);
        if (slash == std::string::npos)
        {
            leaf = key.substr(begin);
            // A key ending in "/" names no file and is refused.
            return leaf.empty() ? (::close(fd), -1) : fd;
        }
        const std::string part = key.substr(begin, slash - begin);
        begin = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // The result is not looked at: the folder usually exists already, and the open that
        // follows decides whether it can be used.
        if (create)
            ::mkdirat(fd, part.c_str(), 0755);
        const int next = ::openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return -1;
}

// Shared by all stores of the process: two of them writing the same key into one folder must still
// get different temporary names, and the process id alone would not tell them apart.
uint64_t s_tempCounter = 0;
std::mutex s_tempMutex;
}

// [SECTION] cacheInfo.json

std::string WriteCacheInfo(uint64_t limit, const std::map<std::string, uint64_t>& stamps)
{
    // The record is a 32-bit count, then for each key its 32-bit length, its bytes and its 64-bit
    // stamp, all Base64-encoded into one JSON string.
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

// False only when the text is no JSON object. `limit` is left as it was unless `hasLimit` comes
// back true, and a damaged stamp record still returns true, with no stamps.
bool ReadCacheInfo(const std::string& text, uint64_t& limit, bool& hasLimit, std::map<std::string, uint64_t>& stamps)
{
    hasLimit = false;
    stamps.clear();
    Json::Value info;
    QV::JsonReadOptions options;
    options.maxDepth = 64;
    if (!QV::ParseJson(text, info, nullptr, {}, options) || !info.isObject())
        return false;
    const Json::Value& maximum = info["maxCacheSize"];
    // A negative number is ignored like a missing one, so the caller's default limit stays in
    // force.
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
    // Filled apart from `stamps`, so that a record breaking off halfway yields no stamps rather
    // than some of them.
    std::map<std::string, uint64_t> read;
    for (int32_t i = 0; i < count; ++i)
    {
        std::string key;
        uint64_t stamp = 0;
        // Stamp 0 is refused because EnforceLimitLocked starts its walk with the first stamp above
        // 0 and would never reach such a key.
        if (!record.ReadString(key) || !record.ReadUInt64(stamp) || !IsSafeKey(key) || stamp == 0)
            return true;
        read[key] = stamp;
    }
    stamps = std::move(read);
    return true;
}

// The hash covers the value alone and is stored in the machine's own byte order.
std::string CacheTrailer(const char* data, size_t size)
{
    char trailer[k_trailerBytes];
    const uint64_t hash = XXH3_64bits(data, size);
    std::memcpy(trailer, &hash, 8);
    std::memcpy(trailer + 8, k_trailerMark, 4);
    return std::string(trailer, k_trailerBytes);
}

// Copies the value out of the file without its trailer. A file of exactly 12 bytes is a stored
// empty value. On false, `value` may already hold the unverified bytes, so the caller must drop
// it.
bool UnwrapCachedValue(const QV::FileHandle& file, QV::FileHandle& value)
{
    const size_t size = file.Valid() ? file.GetSize() : 0;
    if (size < k_trailerBytes)
        return false;
    const size_t payload = size - k_trailerBytes;
    value = NewBuffer(payload);
    char trailer[k_trailerBytes];
    // The value and the trailer are read one after the other, so the second read relies on the
    // position the first one left.
    file.Seek(0);
    if (!value.Valid() || (payload > 0 && !file.Read(value.GetPointer(), payload)) ||
        !file.Read(trailer, k_trailerBytes) || std::memcmp(trailer + 8, k_trailerMark, 4) != 0)
        return false;
    uint64_t stored = 0;
    std::memcpy(&stored, trailer, 8);
    return XXH3_64bits(value.GetPointerConst(), payload) == stored;
}

bool IsMetadataKey(const std::string& key)
{
    // Only the last name counts, so "a/b/.zarray" is metadata at any depth. Such files are written
    // and verified like chunks but stay out of the total and are not evicted.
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
    // The write tasks use this object, so none may be left running when its members go.
    WaitForWrites();
    if (!m_folder.empty() && m_temporary)
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }
    else if (!m_folder.empty())
    {
        // Evicting comes first so that the saved record lists only what is left. The state file is
        // closed last, since evicting needs its lock; closing it also gives up this cache's place
        // among the folder's users.
        EnforceLimit();
        SaveInfo();
    }
    if (m_stateFd >= 0)
        ::close(m_stateFd);
}

bool CacheStore::Open(const fs::path&, const fs::path& cacheDir)
{
    // Opening again starts from nothing: closing the old descriptor releases the lock held on the
    // previous folder.
    m_keyStamps.clear();
    m_stampKeys.clear();
    m_nextStamp = 1;
    if (m_stateFd >= 0)
        ::close(m_stateFd);
    m_stateFd = -1;
    // The configured default; a limit recorded in the folder replaces it below.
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
            ReadCacheInfo(info.ReadAll(), limit, hasLimit, m_keyStamps);
            if (hasLimit)
                m_limit = limit;
        }
        // The file stores key to stamp only, so the reverse map is rebuilt here. New stamps must
        // be above all loaded ones to count as more recent: with 41 as the largest, the next is
        // 42.
        uint64_t largest = 0;
        for (const auto& [key, stamp] : m_keyStamps)
        {
            m_stampKeys[stamp] = key;
            largest = std::max(largest, stamp);
        }
        m_nextStamp = std::max<uint64_t>(1, largest) + 1;
    }
    else
    {
        // A folder of its own: a name shared between stores (or "." for a location ending "/") would let
        // one store delete another's files.
        std::string pattern = (fs::temp_directory_path() / "TessalyZarrCache.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_folder = pattern;
        m_temporary = true;
    }
    m_local.Open(m_folder, fs::path());
    // The read lock on the users byte is held for as long as the folder is open and tells other
    // caches that it is in use. Without a state file the cache still works, but keeps a total of
    // its own.
    m_stateFd = ::open((m_folder / k_stateFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_stateFd >= 0 && !LockByte(m_stateFd, F_RDLCK, k_usersLockByte, true))
    {
        ::close(m_stateFd);
        m_stateFd = -1;
    }
    // Metadata is written at the root: a killed run may have left its temporary files there too.
    RemoveOrphans(m_folder);
    // Comes after the state file is open, because it takes the change lock and may ask whether
    // other caches are present.
    Reconcile();
    return true;
}

uint64_t CacheStore::GetRemovedTemporaryCount()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    return m_removedTemporaries;
}

// Looks at this one folder only; ScanFolder does the same for the folders below each level. Links
// are judged by their own type, so one is not removed even if its name fits.
void CacheStore::RemoveOrphans(const fs::path& directory)
{
    boost::system::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
        if (fs::is_regular_file(entry->symlink_status()) && IsOrphanedTemporary(entry->path().filename().string()))
        {
            boost::system::error_code removeError;
            if (fs::remove(entry->path(), removeError))
                ++m_removedTemporaries;
        }
}

// Called with mutex A held. The file lock belongs to the descriptor, which all threads of this
// store share, so it keeps out other caches but not another thread of this one.
void CacheStore::BeginChange()
{
    if (m_stateFd < 0 || !LockByte(m_stateFd, F_WRLCK, k_changeLockByte, true))
        return;
    // Other caches may have changed the total since this one last looked, so it is taken from the
    // file before anything is added or subtracted. Without a valid record the own value stands.
    char record[16];
    if (::pread(m_stateFd, record, sizeof(record), 0) == ssize_t(sizeof(record)) &&
        std::memcmp(record, k_stateMark, 4) == 0)
        std::memcpy(&m_size, record + k_totalOffset, 8);
}

void CacheStore::EndChange()
{
    if (m_stateFd < 0)
        return;
    // The total is written before the lock is released; otherwise the next cache could start from
    // the old one and this change would be lost.
    char record[16] = {};
    std::memcpy(record, k_stateMark, 4);
    std::memcpy(record + k_totalOffset, &m_size, 8);
    if (::pwrite(m_stateFd, record, sizeof(record), 0) != ssize_t(sizeof(record)))
        READER_LOG(1, "The shared size of the chunk cache in %s could not be written", m_folder.string().c_str());
    LockByte(m_stateFd, F_UNLCK, k_changeLockByte, false);
}

bool CacheStore::IsSoleUser()
{
    if (m_stateFd < 0)
        return true;
    // Converting this description's own read lock succeeds exactly when no other description holds one.
    if (!LockByte(m_stateFd, F_WRLCK, k_usersLockByte, false))
        return false;
    LockByte(m_stateFd, F_RDLCK, k_usersLockByte, false);
    return true;
}

bool CacheStore::Exists(const fs::path& key)
{
    // Looks for the file only and does not check its trailer, so a key that exists here can still
    // come back ABSENT from Read.
    return m_local.Exists(key);
}

QV::FileHandle CacheStore::Get(const fs::path& key, bool refetch)
{
    return Read(key, refetch).value;
}

// The flag is ignored: a cached copy is served whenever its trailer matches. A damaged copy is
// deleted and reported as ABSENT, which lets the caller treat it like a value never stored.
ReadResult CacheStore::Read(const fs::path& key, bool)
{
    ReadResult result = m_local.Read(key, false);
    if (result.status != ReadStatus::FOUND)
        return result;
    const std::string text = key.generic_string();
    QV::FileHandle value;
    if (!UnwrapCachedValue(result.value, value))
    {
        result.value = QV::FileHandle();
        {
            std::lock_guard<std::mutex> lock(m_mutexA);
            // A folder written before copies carried their trailer holds nothing but such copies: a few are
            // named, the rest replaced quietly.
            constexpr uint64_t k_named = 3;
            const char* const more = " (further damaged copies are replaced without a message)";
            // The third message carries the extra remark; from the fourth damaged copy on only the
            // counter moves.
            if (++m_damagedCopies <= k_named)
                READER_LOG(1, "The cached copy of %s in %s is damaged; it is fetched again%s", text.c_str(),
                           m_folder.string().c_str(), m_damagedCopies == k_named ? more : "");
            BeginChange();
            std::string leaf;
            const int folder = OpenParentNoFollow(m_folder, text, false, leaf);
            // The size is taken before the file goes, and only counted keys leave the total, as
            // only they were added to it. Capping the subtraction at m_size keeps the unsigned
            // total from wrapping round.
            struct stat status = {};
            // A key being written now is replaced by that write; any other copy goes.
            if (folder >= 0 && !IsPending(text) &&
                ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
                ::unlinkat(folder, leaf.c_str(), 0) == 0 && IsCounted(text))
                m_size -= std::min<uint64_t>(m_size, uint64_t(status.st_size));
            if (folder >= 0)
                ::close(folder);
            Forget(text);
            EndChange();
        }
        result.status = ReadStatus::ABSENT;
        return result;
    }
    result.value = value;
    if (IsCounted(text))
    {
        std::lock_guard<std::mutex> lock(m_mutexA);
        // Reading makes a stamped key the most recent one. A file without a stamp, written by
        // another cache, gets none here and is left to EvictUnknown.
        auto found = m_keyStamps.find(text);
        if (found != m_keyStamps.end())
        {
            m_stampKeys.erase(found->second);
            found->second = m_nextStamp;
            m_stampKeys[m_nextStamp] = text;
            ++m_nextStamp;
        }
    }
    return result;
}

bool CacheStore::IsCounted(const std::string& key) const
{
    if (IsMetadataKey(key) || !IsSafeKey(key))
        return false;
    // A project sharing the folder keeps such files beside the chunks.
    const std::string extension = fs::path(LastComponent(key)).extension().string();
    for (const char* own : {".tsm", ".tsk", ".mib", ".bak", ".txt", ".json"})
        if (extension == own)
            return false;
    // With a level "0", the key "0/3.1" counts, while "01/3.1" fails on the slash and "0/" is too
    // short.
    for (const std::string& prefix : m_levelPrefixes)
        if (key.size() > prefix.size() + 1 && key.compare(0, prefix.size(), prefix) == 0 && key[prefix.size()] == '/')
            return true;
    return false;
}

void CacheStore::SetLevels(const std::vector<std::string>& arrayPaths, uint64_t)
{
    {
        // The lock ends with this block because Reconcile takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(m_mutexA);
        m_levelPrefixes.clear();
        for (const std::string& path : arrayPaths)
        {
            std::string key;
            if (NormaliseKey(path, key))
                m_levelPrefixes.push_back(key);
        }
    }
    Reconcile();
}

// m_keyStamps and m_stampKeys mirror each other, and walking the second in order gives the least
// recently used key first. The old reverse entry must go, or the key would be met again at its
// former age and evicted too early. Needs mutex A.
void CacheStore::Stamp(const std::string& key)
{
    auto old = m_keyStamps.find(key);
    if (old != m_keyStamps.end())
        m_stampKeys.erase(old->second);
    m_keyStamps[key] = m_nextStamp;
    m_stampKeys[m_nextStamp] = key;
    ++m_nextStamp;
}

void CacheStore::Forget(const std::string& key)
{
    auto found = m_keyStamps.find(key);
    if (found != m_keyStamps.end())
    {
        // `key` may refer to the very string stored in m_stampKeys, as it does when
        // EnforceLimitLocked evicts. This erase destroys it, so the second one goes by iterator
        // and not by key.
        m_stampKeys.erase(found->second);
        m_keyStamps.erase(found);
    }
}

// Brings the stamps and the total into line with the files on disk. Stamped files are summed
// first, then ScanFolder adds the ones without a stamp, so no file counts twice.
void CacheStore::Reconcile()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    uint64_t size = 0;
    // A copy, because entries are erased from the original during the loop.
    const std::map<std::string, uint64_t> stamps = m_keyStamps;
    for (const auto& [key, stamp] : stamps)
    {
        boost::system::error_code error;
        const fs::path file = m_folder / key;
        if (IsCounted(key) && fs::is_regular_file(fs::symlink_status(file, error)))
        {
            const uint64_t bytes = fs::file_size(file, error);
            size += error ? 0 : bytes;
        }
        else
        {
            m_stampKeys.erase(stamp);
            m_keyStamps.erase(key);
        }
    }
    for (const std::string& prefix : m_levelPrefixes)
        size += ScanFolder(m_folder / prefix, prefix);
    if (m_levelPrefixes.empty())
    {
        // Nothing is counted yet; the shared total waits for the levels.
        m_size = size;
        return;
    }
    // The folder's files are the truth when no other cache is using them; otherwise the others keep the
    // total (a record not written yet is taken from the files too).
    BeginChange();
    // BeginChange has already loaded the shared total if there is one. It is kept when others use
    // the folder, because their running changes are in it; a missing mark means that there was
    // nothing to load.
    char mark[4] = {};
    const bool recorded =
        m_stateFd >= 0 && ::pread(m_stateFd, mark, 4, 0) == 4 && std::memcmp(mark, k_stateMark, 4) == 0;
    if (!recorded || IsSoleUser())
        m_size = size;
    EndChange();
}

// Returns the size of the files it newly stamps, not of everything in the folder: a file with a
// stamp adds nothing. Needs mutex A. The new stamps follow the directory's order, which says
// nothing about age.
uint64_t CacheStore::ScanFolder(const fs::path& directory, const std::string& keyPrefix)
{
    uint64_t sum = 0;
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error)))
        return 0;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
    {
        // Keys are built with "/" from the prefix, so "1.2" inside level "0" becomes "0/1.2", the
        // same form that WriteValue stamps.
        const std::string name = entry->path().filename().string();
        const std::string key = keyPrefix + "/" + name;
        const fs::file_status status = entry->symlink_status();
        if (fs::is_directory(status))
            sum += ScanFolder(entry->path(), key);
        else if (fs::is_regular_file(status) && IsOrphanedTemporary(name))
        {
            boost::system::error_code removeError;
            if (fs::remove(entry->path(), removeError))
                ++m_removedTemporaries;
        }
        else if (fs::is_regular_file(status) && IsCounted(key) && name.find(".tmp.") == std::string::npos &&
                 m_keyStamps.count(key) == 0)
        {
            boost::system::error_code sizeError;
            const uint64_t size = fs::file_size(entry->path(), sizeError);
            if (sizeError)
                continue;
            m_keyStamps[key] = m_nextStamp;
            m_stampKeys[m_nextStamp] = key;
            ++m_nextStamp;
            sum += size;
        }
    }
    return sum;
}

void CacheStore::ClearLocalCache(const std::vector<fs::path>& levelPrefixes)
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    BeginChange();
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
            // Once a link is met the flag stays set for the remaining parts.
            linked = linked || fs::is_symlink(fs::symlink_status(walk, error));
        }
        if (linked)
            fs::remove(m_folder / key, error);
        else
            fs::remove_all(m_folder / key, error);
    }
    // Emptied before the scan below, which skips stamped files: with the old stamps in place,
    // whatever is left on disk would be missing from the total.
    m_keyStamps.clear();
    m_stampKeys.clear();
    // What other caches wrote into levels not cleared still counts.
    m_size = 0;
    for (const std::string& prefix : m_levelPrefixes)
        m_size += ScanFolder(m_folder / prefix, prefix);
    EndChange();
}

uint64_t CacheStore::GetLocalCacheSize()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    // The pair changes nothing; it only reloads the total, so that the writes of other caches
    // show.
    BeginChange();
    EndChange();
    return m_size;
}

void CacheStore::SetLocalCacheLimit(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    // Nothing is evicted at once; the new limit takes effect with the next counted write or when
    // the store is closed.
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

bool CacheStore::MarkPending(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutexB);
    // True for the one caller that set the mark. Any other gets false and can use WaitWhilePending
    // instead of fetching the same key again.
    return m_pending.insert(key).second;
}

// For a key that is not handed to StoreAsync, whose task removes the mark itself.
void CacheStore::UnmarkPending(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(m_mutexB);
        m_pending.erase(key);
    }
    m_pendingChanged.notify_all();
}

bool CacheStore::WaitWhilePending(const std::string& key, uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutexB);
    // False when the time runs out. True says only that the mark is gone, not that a copy exists:
    // a failed write clears it as well, so the caller has to look the key up again.
    return m_pendingChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_pending.count(key) == 0; });
}

void CacheStore::WaitForWrites()
{
    std::unique_lock<std::mutex> lock(m_mutexB);
    // Waits for the count of writes, not for the marks, so a key marked but never stored does not
    // hold up the destructor.
    m_pendingChanged.wait(lock, [&] { return m_writesInFlight == 0; });
}

void CacheStore::StoreAsync(const std::string& key, QV::FileHandle handle)
{
    // WriteValue may read the value through the handle and would otherwise start wherever the last
    // reader stopped.
    handle.Seek(0);
    {
        std::lock_guard<std::mutex> lock(m_mutexB);
        // Counted before the task is queued, so that WaitForWrites also waits for writes that have
        // not started.
        ++m_writesInFlight;
    }
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([this, key, handle](std::function<void()>&) {
        WriteValue(key, handle);
        // Notified under the lock: the last write lets the store's destructor go on, and the destructor must not
        // destroy the condition while this task still signals it.
        std::lock_guard<std::mutex> lock(m_mutexB);
        m_pending.erase(key);
        --m_writesInFlight;
        m_pendingChanged.notify_all();
    }));
}

// Failures are silent: the value is then simply not cached. The temporary file lies in the
// target's own folder, so the rename stays on one file system and a reader sees either the old
// copy or the whole new one.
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
        // The form that IsOrphanedTemporary recognises, so a file left by a killed process can be
        // found and removed later.
        temporary = "." + leaf + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++s_tempCounter);
    }
    bool written = false;
    const uint64_t size = handle.GetSize();
    const int file = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0)
    {
        const char* data = handle.GetPointerConst();
        std::string copy;
        // A handle without its contents in memory is read whole first, as the hash needs all bytes
        // at once.
        if (data == nullptr)
        {
            copy = handle.ReadAll();
            data = copy.data();
        }
        const std::string trailer = CacheTrailer(data, size_t(size));
        written = Platform::WriteAll(file, data, size_t(size)) && Platform::WriteAll(file, trailer.data(), trailer.size());
        // The close comes first in the condition so that it also happens after a failed write; an
        // error reported only at closing makes the copy invalid too.
        written = ::close(file) == 0 && written;
    }
    if (written)
    {
        // The rename and the change of the total happen together, under the folder's change lock.
        std::lock_guard<std::mutex> lock(m_mutexA);
        BeginChange();
        // Looked up before the rename, after which the size of the replaced copy could no longer
        // be found.
        struct stat old = {};
        const bool replaces = ::fstatat(folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
        // The rename replaces a link of that name instead of writing through it.
        written = ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0;
        if (written && IsCounted(key))
        {
            // With a total of 5000, replacing a copy of 1012 bytes by a value of 2000 gives 5000 -
            // 1012 + 2000 + 12 = 6000.
            m_size = m_size - std::min<uint64_t>(m_size, replaces ? uint64_t(old.st_size) : 0) + size + k_trailerBytes;
            Stamp(key);
            // The limit holds after every write: a long conversion must not fill the disk.
            EnforceLimitLocked(key);
        }
        EndChange();
    }
    // Reached with the file still there when writing, closing or renaming failed.
    if (!written && file >= 0)
        ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
}

void CacheStore::EnforceLimit()
{
    std::lock_guard<std::mutex> lock(m_mutexA);
    BeginChange();
    // Spares nothing, as no counted key is empty.
    EnforceLimitLocked(std::string());
    EndChange();
}

// Evicts in order of stamps until the total fits. `spare` is the key just written: it stays even
// if it alone exceeds the limit. Needs mutex A and the change lock.
void CacheStore::EnforceLimitLocked(const std::string& spare)
{
    uint64_t last = 0;
    int idle = 0;
    // `idle` counts passes in a row that freed nothing, because the key was pending, spared or
    // already deleted by another cache. After 101 of them the walk stops, which bounds the time
    // spent under the locks.
    while (m_size > m_limit && idle <= 100)
    {
        // Searched anew by stamp each time, since Evict erases the entry and an iterator kept to
        // it would be invalid.
        auto next = m_stampKeys.upper_bound(last);
        if (next == m_stampKeys.end())
            break;
        last = next->first;
        const uint64_t before = m_size;
        if (next->second != spare)
            Evict(next->second);
        idle = m_size == before ? idle + 1 : 0;
    }
    if (m_size > m_limit)
        EvictUnknown(spare);
}

// The counted files this cache has no stamp for (written by another process since this one scanned), oldest
// first by modification time, until the total is within the limit.
void CacheStore::EvictUnknown(const std::string& spare)
{
    std::vector<std::tuple<std::time_t, std::string>> found;
    std::vector<std::pair<fs::path, std::string>> folders;
    for (const std::string& prefix : m_levelPrefixes)
        folders.emplace_back(m_folder / prefix, prefix);
    while (!folders.empty())
    {
        // Copied out, because pop_back destroys the entry.
        const auto [directory, keyPrefix] = folders.back();
        folders.pop_back();
        boost::system::error_code error;
        if (!fs::is_directory(fs::symlink_status(directory, error)))
            continue;
        for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
        {
            const std::string name = entry->path().filename().string();
            const std::string key = keyPrefix + "/" + name;
            const fs::file_status status = entry->symlink_status();
            if (fs::is_directory(status))
                folders.emplace_back(entry->path(), key);
            else if (fs::is_regular_file(status) && IsCounted(key) && name.find(".tmp.") == std::string::npos &&
                     m_keyStamps.count(key) == 0 && key != spare)
            {
                boost::system::error_code timeError;
                // A file whose time cannot be read gets 0 and sorts among the oldest. Equal times
                // are ordered by key.
                const std::time_t time = fs::last_write_time(entry->path(), timeError);
                found.emplace_back(timeError ? 0 : time, key);
            }
        }
    }
    std::sort(found.begin(), found.end());
    for (const auto& [time, key] : found)
    {
        // What is left becomes this cache's own, in the same order, so the next eviction need not look again.
        if (m_size <= m_limit)
            Stamp(key);
        else
            Evict(key);
    }
}

// Under mutex A and the change lock.
void CacheStore::Evict(const std::string& key)
{
    // A key being downloaded or written is passed over.
    if (IsPending(key) || !IsCounted(key))
        return;
    std::string leaf;
    // Creates no folders: if one is missing, the file is gone as well and only the stamp is
    // dropped.
    const int folder = OpenParentNoFollow(m_folder, key, false, leaf);
    if (folder >= 0)
    {
        // Another process may have evicted it already: only a file removed here leaves the total.
        struct stat status = {};
        if (::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            ::unlinkat(folder, leaf.c_str(), 0) == 0)
            m_size -= std::min<uint64_t>(m_size, uint64_t(status.st_size));
        ::close(folder);
    }
    Forget(key);
}

void CacheStore::SaveInfo()
{
    // Written only where this folder already exists; it is not created here, and a link in its
    // place is not followed.
    const fs::path folder = m_folder / k_infoFolder;
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutexA);
        // Only the text is made under the lock, so the file is written without holding up other
        // threads.
        text = WriteCacheInfo(m_limit, m_keyStamps);
    }
    std::string leaf;
    const int parent = OpenParentNoFollow(m_folder, std::string(k_infoFolder) + "/" + k_infoFile, false, leaf);
    if (parent < 0)
        return;
    const int file = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0)
    {
        Platform::WriteAll(file, text.data(), text.size());
        ::close(file);
    }
    ::close(parent);
}
}
