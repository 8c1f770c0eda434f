/*
 * Stores typed values under string keys in a LevelDB database, and groups part of them by
 * experiment through an "experiment::" key prefix. Copies of a handle share one Store, which holds
 * the database, its folder, the current experiment and the written flag; a batch belongs to a
 * single handle. SetPath comes before Open. Outside a batch a write goes straight to the database,
 * while inside one it is held until the outermost CommitBatch writes everything at once. Get looks
 * into the handle's batch first, but the prefix iterator reads the database alone.
 */
#include "ProjectFileIO/DBAccessor.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/filesystem/operations.hpp>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace ProjectIO
{

// [SECTION] The shared store object

// Operations copy the database pointer under `mutex` and work without it: Close only drops the store's
// reference, and the database closes when the last operation or iterator using it ends.
struct DBAccessor::Store
{
    // Guards `db` and `folder`. It is not recursive: code holding it must not call IsOpen, GetPath
    // or Database, which lock it themselves.
    mutable std::mutex mutex;
    std::shared_ptr<leveldb::DB> db;
    boost::filesystem::path folder;

    // A lock of its own, so that keys of the current experiment can be built while an opening or a
    // waiting close holds `mutex`.
    mutable std::mutex experimentMutex;
    std::string currentExperiment = k_defaultExperiment;

    // Set after a write reached the database, not when a batch merely holds it. Shared by the
    // copies of a handle; Open and ClearWritten reset it.
    std::atomic<bool> written{false};

    // Null when the store is closed. The caller keeps the returned pointer for its whole
    // operation, as that reference is what stops a concurrent Close from deleting the database
    // under it.
    std::shared_ptr<leveldb::DB> Database() const
    {
        std::lock_guard lock(mutex);
        return db;
    }
};

// The writes of one handle held back until its outermost batch ends, kept as the LevelDB batch that the end
// writes. A prefix delete becomes deletes of the keys the store and the batch hold under it when it is made.
// Reads inside a batch are rare (a setting read between writes): the index of each key's last write is built at
// the first one and kept from then on, so that a large import pays nothing for it.
struct DBAccessor::PendingBatch
{
    leveldb::WriteBatch batch;
    // Each held key's last write: its value, or none for a delete. Null until the first read.
    std::unique_ptr<std::unordered_map<std::string, std::optional<std::string>>> lastWrite;
    // Counts writes rather than distinct keys: two puts and a delete of one key make 3. Zero lets
    // CommitBatch finish without touching the database.
    size_t count = 0;
    // How many BeginBatch calls are still to be ended; the batch is written or thrown away when it
    // falls to 0.
    int depth = 0;
    // A write was refused (or the handle changed stores): the batch can no longer be stored whole.
    bool broken = false;

    // Calls `visit(key, value or null)` for every write held, in order.
    template<class Visit> void ForEachWrite(Visit&& visit) const
    {
        struct Walker : leveldb::WriteBatch::Handler
        {
            Visit& visit;
            explicit Walker(Visit& v) : visit(v) {}
            void Put(const leveldb::Slice& key, const leveldb::Slice& value) override
            {
                // The visitor gets a pointer to this local copy, valid for the one call; it must
                // copy what it wants to keep.
                const std::string bytes = value.ToString();
                visit(key.ToString(), &bytes);
            }
            void Delete(const leveldb::Slice& key) override { visit(key.ToString(), nullptr); }
        } walker(visit);
        batch.Iterate(&walker);
    }

    // Records a put, or a delete when `value` is null. The index is updated as well once it
    // exists, otherwise Find would answer with an older write.
    void Hold(const std::string& key, const std::string* value)
    {
        if (value)
            batch.Put(key, *value);
        else
            batch.Delete(key);
        ++count;
        if (lastWrite)
            lastWrite->insert_or_assign(key, value ? std::optional<std::string>(*value) : std::nullopt);
    }

    // True when the batch holds a write of `key`; `value` then has it, or `found` is false for a delete.
    bool Find(const std::string& key, std::string& value, bool& found)
    {
        if (!lastWrite)
        {
            lastWrite = std::make_unique<std::unordered_map<std::string, std::optional<std::string>>>();
            // The replay runs in the order of writing and overwrites, so the last write of a key
            // wins: put, delete, put leaves the second put's value.
            ForEachWrite([this](const std::string& k, const std::string* v) {
                lastWrite->insert_or_assign(k, v ? std::optional<std::string>(*v) : std::nullopt);
            });
        }
        const auto held = lastWrite->find(key);
        if (held == lastWrite->end())
            return false;
        // Three answers are possible: false for a key the batch does not touch, true with `found`
        // for a held value, and true without `found` for a held delete, which must hide the stored
        // value from the reader.
        found = held->second.has_value();
        if (found)
            value = *held->second;
        return true;
    }
};

namespace
{

// The longest wait for other users to let go of the database. The store's mutex is held meanwhile,
// so other operations on the store may block that long.
constexpr auto k_closeWait = std::chrono::seconds(5);

bool StartsWith(const leveldb::Slice& key, const std::string& prefix)
{
    return key.starts_with(leveldb::Slice(prefix));
}

// A key of exactly k_maxKeyLength bytes still passes. The log line shows at most the first 64
// bytes of a refused key.
bool CheckKeyLength(const std::string& key)
{
    if (key.size() <= DBAccessor::k_maxKeyLength)
        return true;
    Print(2, "Store key of %zu bytes refused (at most %zu): %.64s...\n", key.size(), DBAccessor::k_maxKeyLength,
          key.c_str());
    return false;
}

bool CheckExperiment(const char* operation, const std::string& experiment)
{
    if (DBAccessor::IsValidExperimentName(experiment))
        return true;
    Print(1, "%s: experiment name \"%s\" refused (empty, holding \"::\" or ending in ':')\n", operation,
          experiment.c_str());
    return false;
}

// LevelDB applies a batch whole or not at all. The default write options do not sync, so a power
// loss can take the latest batches although the call succeeded.
bool WriteBatch(leveldb::DB& db, leveldb::WriteBatch& batch, const char* operation)
{
    const leveldb::Status status = db.Write(leveldb::WriteOptions(), &batch);
    if (!status.ok())
        Print(2, "%s failed: %s\n", operation, status.ToString().c_str());
    return status.ok();
}

// Keys are sorted, so those sharing a prefix lie side by side and the walk ends at the first one
// outside it. The iterator sees the database as it was when made: a key added by another thread
// afterwards gets no delete.
void AddDeletesWithPrefix(leveldb::DB& db, const std::string& prefix, leveldb::WriteBatch& batch)
{
    std::unique_ptr<leveldb::Iterator> it(db.NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && StartsWith(it->key(), prefix); it->Next())
        batch.Delete(it->key());
}

// The file system of a store being created: until EndCreation its files' syncs are skipped (the manifest's,
// the CURRENT file's and, with them, the folder's). A process killed meanwhile keeps what it wrote; after a
// power loss the folder may be incomplete, and the next opening repairs it or sets it aside as it does any
// damaged folder: a new store held nothing that a snapshot does not. The manifest stays open after the
// creation, so its next sync (a compaction's) covers its first records too.
class CreationEnv final : public leveldb::EnvWrapper
{
public:
    explicit CreationEnv(leveldb::Env* target)
        : leveldb::EnvWrapper(target)
    {
    }
    // The flag is shared with the files already handed out, so a log opened during the creation
    // syncs for real from here on too.
    void EndCreation() { m_creating->store(false); }

    leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override
    {
        return Wrapped(target()->NewWritableFile(name, result), result);
    }
    leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override
    {
        return Wrapped(target()->NewAppendableFile(name, result), result);
    }

private:
    class File final : public leveldb::WritableFile
    {
    public:
        // Takes ownership of `file`; destroying the wrapper destroys the wrapped file. The flag is
        // shared rather than pointed to, so it lives as long as any file that reads it.
        File(leveldb::WritableFile* file, std::shared_ptr<const std::atomic<bool>> creating)
            : m_file(file), m_creating(std::move(creating))
        {
        }
        leveldb::Status Append(const leveldb::Slice& data) override { return m_file->Append(data); }
        leveldb::Status Close() override { return m_file->Close(); }
        leveldb::Status Flush() override { return m_file->Flush(); }
        leveldb::Status Sync() override { return m_creating->load() ? m_file->Flush() : m_file->Sync(); }

    private:
        std::unique_ptr<leveldb::WritableFile> m_file;
        std::shared_ptr<const std::atomic<bool>> m_creating;
    };

    leveldb::Status Wrapped(const leveldb::Status& status, leveldb::WritableFile** result)
    {
        // After a failure there is no file to wrap, and the result stays as the target file system
        // left it.
        if (status.ok())
            *result = new File(*result, m_creating);
        return status;
    }

    std::shared_ptr<std::atomic<bool>> m_creating = std::make_shared<std::atomic<bool>>(true);
};

} // namespace

DBAccessor::DBAccessor()
    : m_store(std::make_shared<Store>())
{
}

// The copy works on the same store but starts outside any batch: writes the other handle holds
// back stay with that handle and cannot be read through this one.
DBAccessor::DBAccessor(const DBAccessor& other)
    : m_store(other.m_store)
{
}

DBAccessor& DBAccessor::operator=(const DBAccessor& other)
{
    // The held prefix deletes were worked out from the old store's keys, so the batch must not
    // reach the new one. Marking it broken makes the later CommitBatch return false; assigning a
    // handle of the same store leaves the batch usable.
    if (m_batch && other.m_store != m_store)
    {
        Print(2, "A store handle was given another store while it held writes back; they will not be written\n");
        m_batch->broken = true;
    }
    m_store = other.m_store;
    return *this;
}

DBAccessor::~DBAccessor() = default;

// [SECTION] The store

bool DBAccessor::IsOpen() const
{
    return m_store && m_store->Database() != nullptr;
}

// Takes effect at the next opening; a database that is already open stays in the folder it was
// opened from.
void DBAccessor::SetPath(const boost::filesystem::path& folder)
{
    std::lock_guard lock(m_store->mutex);
    m_store->folder = folder;
}

boost::filesystem::path DBAccessor::GetPath() const
{
    std::lock_guard lock(m_store->mutex);
    return m_store->folder;
}

bool DBAccessor::Open(std::string* error)
{
    return Open(OpenOptions(), nullptr, error);
}

// Returns true at once for an open store, whatever the options say. The mutex is held throughout,
// so two threads opening the same store end up with one database.
bool DBAccessor::Open(const OpenOptions& openOptions, OpenFailure* failure, std::string* error)
{
    // Set before any return, so a caller can read it after a success as well.
    if (failure)
        *failure = OpenFailure::None;
    std::lock_guard lock(m_store->mutex);
    if (m_store->db)
        return true;
    if (m_store->folder.empty())
    {
        if (error)
            *error = "No store folder set";
        if (failure)
            *failure = OpenFailure::Other;
        return false;
    }
    leveldb::Options options;
    options.create_if_missing = openOptions.m_createIfMissing;
    if (openOptions.m_env)
        options.env = openOptions.m_env;
    // A log tail torn by a power loss is dropped on recovery instead of failing the opening.
    options.paranoid_checks = false;
    // Every open project has its own store.
    options.max_open_files = 64;
    std::shared_ptr<CreationEnv> creation;
    boost::system::error_code missing;
    // LevelDB names its current manifest in the CURRENT file, so a folder that has one holds a
    // store already and keeps its normal syncs.
    if (openOptions.m_unsyncedCreation && !boost::filesystem::exists(m_store->folder / "CURRENT", missing))
    {
        // Wraps the file system chosen above, so a caller's own m_env still receives the calls.
        creation = std::make_shared<CreationEnv>(options.env);
        options.env = creation.get();
    }
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, m_store->folder.string(), &db);
    if (!status.ok())
    {
        if (error)
            *error = status.ToString();
        if (failure)
        {
            // LevelDB names these cases only in its status text.
            const std::string text = status.ToString();
            // A corruption caused by absent table files is told apart from damaged content, so
            // that the caller can treat the two differently. NoStore can arise when
            // m_createIfMissing is off.
            if (status.IsCorruption())
                *failure = text.find("missing files") != std::string::npos ? OpenFailure::MissingFiles
                                                                           : OpenFailure::Corruption;
            else if (status.IsInvalidArgument() && text.find("does not exist") != std::string::npos)
                *failure = OpenFailure::NoStore;
            else
                *failure = OpenFailure::Other;
        }
        return false;
    }
    if (creation)
    {
        // The database is open and about to be handed out: syncs asked for from now on must reach
        // the disk.
        creation->EndCreation();
        // The database uses its file system until it is deleted.
        m_store->db = std::shared_ptr<leveldb::DB>(db, [creation](leveldb::DB* opened) { delete opened; });
    }
    else
    {
        m_store->db.reset(db);
    }
    // An opened store counts as unwritten, even if it was written before an earlier close;
    // RunWithStoreClosed has to save the flag for this reason.
    m_store->written = false;
    return true;
}

// Does not wait: running operations and live iterators keep the database open until they end.
// CloseAndWait is the form for callers that need them gone.
void DBAccessor::Close()
{
    std::lock_guard lock(m_store->mutex);
    m_store->db.reset();
}

bool DBAccessor::CloseAndWait()
{
    // Held through the wait, so that no new operation can pick the database up while the existing
    // ones run out.
    std::unique_lock lock(m_store->mutex);
    if (!m_store->db)
        return true;
    // The weak pointer shows when the last user has let go without itself keeping the database
    // alive.
    std::weak_ptr<leveldb::DB> closing = m_store->db;
    m_store->db.reset();
    const auto deadline = std::chrono::steady_clock::now() + k_closeWait;
    while (!closing.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A user outlasted the deadline, so the reference is put back and the handle works as before.
    // A caller with a live PrefixIterator of its own waits out the 5 seconds and ends here.
    if (std::shared_ptr<leveldb::DB> stillOpen = closing.lock())
    {
        m_store->db = std::move(stillOpen);
        Print(1, "Store in %s is still in use; it was not closed\n", m_store->folder.string().c_str());
        return false;
    }
    return true;
}

bool DBAccessor::RunWithStoreClosed(const std::function<bool(const boost::filesystem::path&)>& work)
{
    std::unique_lock lock(m_store->mutex);
    // A store that is not open counts as a failure here, and `work` is not run; CloseAndWait
    // returns true in the same case.
    if (!m_store->db)
        return false;
    std::weak_ptr<leveldb::DB> closing = m_store->db;
    m_store->db.reset();
    const auto deadline = std::chrono::steady_clock::now() + k_closeWait;
    while (!closing.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::shared_ptr<leveldb::DB> stillOpen = closing.lock())
    {
        // Someone still reads it: give it back as it was and run nothing.
        m_store->db = std::move(stillOpen);
        Print(1, "Store in %s is still in use; it was not closed\n", m_store->folder.string().c_str());
        return false;
    }
    // Runs under the store's mutex, so `work` must use the folder it is given and not call this
    // store's locking methods, which would deadlock. If it throws, the store stays closed.
    const bool worked = work(m_store->folder);
    const bool written = m_store->written;
    // Open takes the mutex itself. The written flag was read beforehand because Open clears it.
    lock.unlock();
    std::string error;
    // The store is reopened even when `work` reported failure, so a false result does not by
    // itself mean a closed store.
    const bool reopened = Open(&error);
    if (!reopened)
        Print(2, "Can not open DB in %s: %s\n", GetPath().string().c_str(), error.c_str());
    m_store->written = written;
    return worked && reopened;
}

bool DBAccessor::WasWritten() const
{
    return m_store->written;
}

void DBAccessor::ClearWritten()
{
    m_store->written = false;
}

void DBAccessor::Compact()
{
    // The two null bounds stand for the whole key range. The local reference keeps the database
    // open until the compaction ends, and a closing call has to wait for it.
    if (std::shared_ptr<leveldb::DB> db = m_store->Database())
        db->CompactRange(nullptr, nullptr);
}

// [SECTION] Experiments

bool DBAccessor::IsValidExperimentName(const std::string& experiment)
{
    // Refusing a ':' at the end keeps keys unambiguous: an experiment "a:" with the record "x"
    // would give "a:::x", the same key as experiment "a" with the record ":x".
    return !experiment.empty() && experiment.find("::") == std::string::npos && experiment.back() != ':';
}

std::string DBAccessor::GetCurrentExperiment() const
{
    std::lock_guard lock(m_store->experimentMutex);
    return m_store->currentExperiment;
}

// Returns the stored name and leaves the current experiment in memory as it is. A record that
// cannot be decoded gives the default name and a log line instead of an exception.
std::string DBAccessor::ReadCurrentExperiment() const
{
    try
    {
        return GetString(k_currentExperimentKey, k_defaultExperiment);
    }
    catch (const std::exception& e)
    {
        Print(1, "Stored current experiment unreadable (%s); using \"%s\"\n", e.what(), k_defaultExperiment);
        return k_defaultExperiment;
    }
}

bool DBAccessor::AddDirectory(const std::string& experiment)
{
    // The registry record is what makes an experiment exist for HasDirectory and GetDirectories.
    // Its key carries the name, and the value repeats it.
    return CheckExperiment("AddDirectory", experiment) &&
           SetString(k_experimentRegistryPrefix + experiment, experiment);
}

bool DBAccessor::HasDirectory(const std::string& experiment) const
{
    std::string value;
    // Only the presence of the record counts, not its value. The default experiment gets no
    // special treatment, and an invalid name is simply absent, without a log line.
    return IsValidExperimentName(experiment) && Get(k_experimentRegistryPrefix + experiment, value);
}

bool DBAccessor::SetCurrentDirectory(const std::string& experiment)
{
    if (!CheckExperiment("SetCurrentDirectory", experiment) || !HasDirectory(experiment))
        return false;
    // The record goes first: if it is refused, the experiment in memory stays the old one. On
    // success the change applies to every copy of this handle.
    if (!SetString(k_currentExperimentKey, experiment))
        return false;
    std::lock_guard lock(m_store->experimentMutex);
    m_store->currentExperiment = experiment;
    return true;
}

// Names come in key order and are cut from the keys, not read from the values. Registrations still
// held in a batch are not listed.
std::vector<std::string> DBAccessor::GetDirectories() const
{
    std::vector<std::string> names;
    const size_t prefixLength = std::char_traits<char>::length(k_experimentRegistryPrefix);
    for (PrefixIterator it(*this, k_experimentRegistryPrefix); it.Valid(); it.Next())
        names.push_back(it.GetKey().substr(prefixLength));
    return names;
}

bool DBAccessor::DeleteDirectory(const std::string& experiment)
{
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db || !CheckExperiment("DeleteDirectory", experiment))
        return false;
    leveldb::WriteBatch batch;
    // The registry record and the experiment's data go in one LevelDB batch, so a failure cannot
    // leave one without the other. The "::" in the prefix keeps the deletion of "exp1" away from
    // the records of "exp10".
    batch.Delete(k_experimentRegistryPrefix + experiment);
    AddDeletesWithPrefix(*db, experiment + "::", batch);
    const bool ok = WriteBatch(*db, batch, "DeleteDirectory");
    if (ok)
        m_store->written = true;
    return ok;
}

// The empty prefix selects every record of the source. The registry is not touched: the target is
// listed only if AddDirectory registers it.
bool DBAccessor::CopyDirectory(const std::string& source, const std::string& target)
{
    return CopyAnnotations("", source, target);
}

// Replaces the target's records under the prefix with copies of the source's; target records that
// the source lacks disappear. The values are copied as raw bytes without being decoded.
bool DBAccessor::CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target)
{
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db || !CheckExperiment("CopyAnnotations", source) || !CheckExperiment("CopyAnnotations", target))
        return false;
    const std::string sourcePrefix = source + "::" + prefix;
    const std::string targetPrefix = target + "::" + prefix;
    leveldb::WriteBatch batch;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    // The deletes enter the batch before the puts, and the later entry wins for a key in both.
    // Copying an experiment onto itself therefore leaves its records as they were.
    for (it->Seek(targetPrefix); it->Valid() && StartsWith(it->key(), targetPrefix); it->Next())
        batch.Delete(it->key());
    bool fits = true;
    for (it->Seek(sourcePrefix); it->Valid() && StartsWith(it->key(), sourcePrefix); it->Next())
    {
        // Only the experiment name is exchanged: with source "a" and target "run2", "a::x1" loses
        // one character and becomes "run2::x1". A longer target name can push a key over the
        // limit.
        const std::string key = target + it->key().ToString().substr(source.size());
        if (!CheckKeyLength(key))
        {
            fits = false;
            break;
        }
        batch.Put(key, it->value());
    }
    it.reset();
    // One key that does not fit gives up the whole copy, and the target keeps its old records
    // because nothing was written yet.
    if (!fits)
        return false;
    const bool ok = WriteBatch(*db, batch, "CopyAnnotations");
    if (ok)
        m_store->written = true;
    return ok;
}

// Builds "experiment::name" from the experiment current at this moment; a later switch does not
// move the key. `key` is filled even when it is too long, so the result must be checked before
// using it.
bool DBAccessor::MakeExperimentKey(const std::string& name, std::string& key) const
{
    key = GetCurrentExperiment();
    key += "::";
    key += name;
    return CheckKeyLength(key);
}

std::string DBAccessor::ExperimentPrefix(const std::string& prefix) const
{
    std::string key;
    // An empty result means the prefix was too long. Callers must stop on it, since an empty raw
    // prefix would match every key in the store.
    return MakeExperimentKey(prefix, key) ? key : std::string();
}

// [SECTION] Raw access and deletion

bool DBAccessor::Get(const std::string& key, std::string& value) const
{
    bool found = false;
    // The batch comes first so that a handle reads its own unwritten changes. A held delete ends
    // the search with false, although the database may still have the old value.
    if (m_batch && m_batch->Find(key, value, found))
        return found;
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db || !CheckKeyLength(key))
        return false;
    const leveldb::Status status = db->Get(leveldb::ReadOptions(), key, &value);
    // A missing key is an ordinary false and is not logged; a real read error also gives false,
    // but leaves a log line.
    if (!status.ok() && !status.IsNotFound())
        Print(2, "Store read of \"%.64s\" failed: %s\n", key.c_str(), status.ToString().c_str());
    return status.ok();
}

// The result tells whether a batch took charge of the write, `accepted` whether it was taken. Put
// goes on to the database only when the result is false.
bool DBAccessor::HoldBack(const std::string& key, const std::string* value, bool& accepted)
{
    if (!m_batch)
        return false;
    // One refusal breaks the whole batch, as leaving out a single write would store a change in
    // part. The commit then writes none of it.
    accepted = IsOpen() && CheckKeyLength(key);
    if (!accepted)
        m_batch->broken = true;
    else
        m_batch->Hold(key, value);
    return true;
}

// `key` is the full key, whereas Delete takes a name inside the current experiment. In a batch,
// true means the write is held, not that it is stored.
bool DBAccessor::Put(const std::string& key, const std::string& value)
{
    bool accepted = false;
    if (HoldBack(key, &value, accepted))
        return accepted;
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db || !CheckKeyLength(key))
        return false;
    const leveldb::Status status = db->Put(leveldb::WriteOptions(), key, value);
    if (!status.ok())
    {
        Print(2, "Store write of \"%.64s\" failed: %s\n", key.c_str(), status.ToString().c_str());
        return false;
    }
    m_store->written = true;
    return true;
}

bool DBAccessor::Delete(const std::string& name)
{
    std::string key;
    if (m_batch)
    {
        bool accepted = false;
        // A key that is too long does not reach HoldBack, so the batch has to be marked broken
        // here.
        if (!MakeExperimentKey(name, key))
            m_batch->broken = true;
        else
            HoldBack(key, nullptr, accepted);
        return accepted;
    }
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db || !MakeExperimentKey(name, key))
        return false;
    // LevelDB reports success for a key that does not exist, so true does not tell whether there
    // was anything to delete.
    const leveldb::Status status = db->Delete(leveldb::WriteOptions(), key);
    if (!status.ok())
    {
        Print(2, "Store delete of \"%.64s\" failed: %s\n", key.c_str(), status.ToString().c_str());
        return false;
    }
    m_store->written = true;
    return true;
}

// DeletePrefix, DeleteAllWithPrefix and DeleteWithPrefix do the same: the prefix applies inside
// the current experiment. DeleteWithRawPrefix is the one that takes it as a full key.
bool DBAccessor::DeletePrefix(const std::string& prefix)
{
    return DeleteWithPrefixInExperiment(prefix);
}

bool DBAccessor::DeleteAllWithPrefix(const std::string& prefix)
{
    return DeleteWithPrefixInExperiment(prefix);
}

bool DBAccessor::DeleteWithPrefix(const std::string& prefix)
{
    return DeleteWithPrefixInExperiment(prefix);
}

bool DBAccessor::DeleteWithPrefixInExperiment(const std::string& prefix)
{
    const std::string scoped = ExperimentPrefix(prefix);
    // An empty `prefix` is allowed and clears the experiment's records, because the scoped form is
    // then "experiment::" and not empty.
    return !scoped.empty() && DeleteWithRawPrefix(scoped);
}

bool DBAccessor::DeleteWithRawPrefix(const std::string& prefix)
{
    if (m_batch)
    {
        if (prefix.empty() || !IsOpen())
        {
            if (prefix.empty())
                Print(1, "DeleteWithRawPrefix: an empty prefix (every key) refused\n");
            m_batch->broken = true;
            return false;
        }
        // The keys under the prefix that the store holds now, and those the batch wrote so far; what the
        // batch writes later stays.
        std::vector<std::string> written;
        m_batch->ForEachWrite([&](const std::string& key, const std::string* value) {
            // A held delete needs no second one. A key put twice is listed twice, and the extra
            // delete does no harm.
            if (value && key.compare(0, prefix.size(), prefix) == 0)
                written.push_back(key);
        });
        if (std::shared_ptr<leveldb::DB> db = m_store->Database())
        {
            std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
            for (it->Seek(prefix); it->Valid() && StartsWith(it->key(), prefix); it->Next())
                m_batch->Hold(it->key().ToString(), nullptr);
        }
        // Held only after the walk has ended, since adding to a LevelDB batch while iterating over
        // it would change what is being walked.
        for (const std::string& key : written)
            m_batch->Hold(key, nullptr);
        return true;
    }
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db)
        return false;
    if (prefix.empty())
    {
        Print(1, "DeleteWithRawPrefix: an empty prefix (every key) refused\n");
        return false;
    }
    leveldb::WriteBatch batch;
    AddDeletesWithPrefix(*db, prefix, batch);
    const bool ok = WriteBatch(*db, batch, "DeleteWithRawPrefix");
    if (ok)
        m_store->written = true;
    return ok;
}

// Takes full keys and applies prefix deletes, then deletes, then puts, so a key that is both
// deleted and put ends up stored. This makes it possible to replace a family of records in one
// step.
bool DBAccessor::ApplyBatch(const std::vector<std::string>& deletePrefixes, const std::vector<std::string>& deletes,
                            const std::vector<std::pair<std::string, std::string>>& puts)
{
    if (m_batch)
    {
        bool all = true;
        // Each item is tried even after a refusal, because the call stands before `&& all`. A
        // refusal breaks the surrounding batch, not only this group.
        for (const std::string& prefix : deletePrefixes)
            all = DeleteWithRawPrefix(prefix) && all;
        for (const std::string& key : deletes)
        {
            bool accepted = false;
            HoldBack(key, nullptr, accepted);
            all = all && accepted;
        }
        for (const auto& [key, value] : puts)
            all = Put(key, value) && all;
        return all;
    }
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db)
        return false;
    leveldb::WriteBatch batch;
    for (const std::string& prefix : deletePrefixes)
    {
        if (prefix.empty())
        {
            // Returns before anything is written, so the deletes gathered from earlier prefixes
            // are dropped as well.
            Print(1, "ApplyBatch: an empty prefix (every key) refused\n");
            return false;
        }
        AddDeletesWithPrefix(*db, prefix, batch);
    }
    for (const std::string& key : deletes)
        batch.Delete(key);
    for (const auto& [key, value] : puts)
        batch.Put(key, value);
    const bool ok = WriteBatch(*db, batch, "ApplyBatch");
    if (ok)
        m_store->written = true;
    return ok;
}

// [SECTION] Batches

void DBAccessor::BeginBatch()
{
    // Calls may nest; the inner ones only raise the depth and add to the same batch. Each needs
    // its own CommitBatch or DiscardBatch.
    if (!m_batch)
        m_batch = std::make_unique<PendingBatch>();
    ++m_batch->depth;
}

bool DBAccessor::CommitBatch()
{
    if (!m_batch)
    {
        Print(2, "CommitBatch: no batch was begun\n");
        return false;
    }
    // An inner commit writes nothing: with depth 2 it drops to 1 and reports whether the batch is
    // still whole. Its true is therefore no promise that the writes will be stored.
    if (--m_batch->depth > 0)
        return !m_batch->broken;
    // Taken out of the handle first, so that on every path below the handle has left the batch and
    // the held writes are freed at the return.
    const std::unique_ptr<PendingBatch> pending = std::move(m_batch);
    if (pending->broken)
    {
        // A closed store refuses everything and has said nothing so far; the rest logged their refusal.
        if (IsOpen())
            Print(2, "A store batch of %zu writes held a refused write; none of them was written\n",
                  pending->count);
        return false;
    }
    // An empty batch succeeds without looking at the database, even if the store has been closed.
    if (pending->count == 0)
        return true;
    std::shared_ptr<leveldb::DB> db = m_store->Database();
    if (!db)
    {
        Print(2, "A store batch of %zu writes found the store closed; none of them was written\n",
              pending->count);
        return false;
    }
    const bool ok = WriteBatch(*db, pending->batch, "A store batch");
    if (ok)
        m_store->written = true;
    return ok;
}

void DBAccessor::DiscardBatch()
{
    if (!m_batch)
        return;
    // Discarding an inner batch spoils the outer one too, since their writes are mixed in one
    // LevelDB batch. The outer CommitBatch then returns false and writes nothing.
    m_batch->broken = true;
    if (--m_batch->depth <= 0)
        m_batch.reset();
}

bool DBAccessor::IsInBatch() const
{
    return m_batch != nullptr;
}

// Remembers how many exceptions are in flight now. The destructor compares with it, so a scope
// opened inside a destructor during unwinding still commits if nothing new was thrown.
DBAccessor::BatchScope::BatchScope(DBAccessor& db)
    : m_db(db)
    , m_exceptions(std::uncaught_exceptions())
{
    m_db.BeginBatch();
}

DBAccessor::BatchScope::~BatchScope()
{
    if (!m_open)
        return;
    // A scope left by an exception discards its writes, and one left normally commits them. The
    // commit's result is lost here; a caller that needs it calls Commit itself.
    if (std::uncaught_exceptions() > m_exceptions)
        m_db.DiscardBatch();
    else
        m_db.CommitBatch();
}

bool DBAccessor::BatchScope::Commit()
{
    if (!m_open)
        return false;
    // Cleared before the commit so that the destructor does not end the batch a second time. A
    // further Commit returns false whatever the first one gave.
    m_open = false;
    return m_db.CommitBatch();
}

void DBAccessor::BatchScope::Discard()
{
    if (!m_open)
        return;
    m_open = false;
    m_db.DiscardBatch();
}

// [SECTION] Typed values

int32_t DBAccessor::GetInt(const std::string& name, int32_t defaultValue) const
{
    // Uses the experiment form although the method's name does not say so, while GetFloat and
    // GetBool take a full key. The parameter shows it: `name` lies inside the current experiment,
    // `key` is complete.
    return GetValueInExperiment(name, defaultValue);
}

bool DBAccessor::SetInt(const std::string& name, int32_t value)
{
    return SetValueInExperiment(name, value);
}

// A null pointer means a default of 0.
int32_t DBAccessor::GetIntOrDefault(const std::string& name, const int32_t* defaultValue) const
{
    return GetInt(name, defaultValue ? *defaultValue : 0);
}

std::vector<int32_t> DBAccessor::GetIntVector(const std::string& key, const std::vector<int32_t>& defaultValue) const
{
    return GetValue(key, defaultValue);
}

bool DBAccessor::PutIntVector(const std::string& key, const std::vector<int32_t>& value)
{
    return SetValue(key, value);
}

std::vector<glm::vec4> DBAccessor::GetVec4ListOrDefault(const std::string& name,
                                                        const std::vector<glm::vec4>& defaultValue) const
{
    return GetValueInExperiment(name, defaultValue);
}

std::string DBAccessor::GetString(const std::string& key, const std::string& defaultValue) const
{
    return GetValue(key, defaultValue);
}

// Gives the same result as GetString.
std::string DBAccessor::GetStringOrDefault(const std::string& key, const std::string& defaultValue) const
{
    return GetValue(key, defaultValue);
}

std::string DBAccessor::GetStringInExperiment(const std::string& name, const std::string& defaultValue) const
{
    return GetValueInExperiment(name, defaultValue);
}

bool DBAccessor::PutString(const std::string& key, const std::string& value)
{
    return SetValue(key, value);
}

bool DBAccessor::SetString(const std::string& key, const std::string& value)
{
    return SetValue(key, value);
}

bool DBAccessor::SetStringInExperiment(const std::string& name, const std::string& value)
{
    return SetValueInExperiment(name, value);
}

float DBAccessor::GetFloat(const std::string& key, float defaultValue) const
{
    return GetValue(key, defaultValue);
}

bool DBAccessor::SetFloat(const std::string& key, float value)
{
    return SetValue(key, value);
}

float DBAccessor::GetFloatInExperiment(const std::string& name, float defaultValue) const
{
    return GetValueInExperiment(name, defaultValue);
}

bool DBAccessor::SetFloatInExperiment(const std::string& name, float value)
{
    return SetValueInExperiment(name, value);
}

bool DBAccessor::GetBool(const std::string& key, bool defaultValue) const
{
    return GetValue(key, defaultValue);
}

bool DBAccessor::SetBool(const std::string& key, bool value)
{
    return SetValue(key, value);
}

bool DBAccessor::GetBoolInExperiment(const std::string& name, bool defaultValue) const
{
    return GetValueInExperiment(name, defaultValue);
}

bool DBAccessor::SetBoolInExperiment(const std::string& name, bool value)
{
    return SetValueInExperiment(name, value);
}

glm::vec3 DBAccessor::GetVec3(const std::string& key, const glm::vec3& defaultValue) const
{
    return GetValue(key, defaultValue);
}

bool DBAccessor::PutVec3(const std::string& key, const glm::vec3& value)
{
    return SetValue(key, value);
}

glm::vec3 DBAccessor::GetVec3InExperiment(const std::string& name, const glm::vec3& defaultValue) const
{
    return GetValueInExperiment(name, defaultValue);
}

bool DBAccessor::PutExperimentVec3(const std::string& name, const glm::vec3& value)
{
    return SetValueInExperiment(name, value);
}

glm::ivec2 DBAccessor::GetIVec2(const std::string& key, const glm::ivec2& defaultValue) const
{
    return GetValue(key, defaultValue);
}

bool DBAccessor::SetIVec2(const std::string& key, const glm::ivec2& value)
{
    return SetValue(key, value);
}

bool DBAccessor::PutInExperiment(const std::string& name, const glm::ivec2& value)
{
    return SetValueInExperiment(name, value);
}

glm::mat4 DBAccessor::GetMat4(const std::string& key, const glm::mat4& defaultValue) const
{
    return GetValue(key, defaultValue);
}

// Tells an absent record from a stored one, which GetMat4 cannot do as it returns the default.
// False leaves `value` untouched.
bool DBAccessor::GetMat4Record(const std::string& key, glm::mat4& value) const
{
    std::string bytes;
    if (!Get(key, bytes))
        return false;
    // Decoding works on a copy, so the caller's matrix stays as it was if Decode throws.
    glm::mat4 read = value;
    Decode(bytes, read);
    value = read;
    return true;
}

bool DBAccessor::SetMat4(const std::string& key, const glm::mat4& value)
{
    return SetValue(key, value);
}

bool DBAccessor::SetMat4InExperiment(const std::string& name, const glm::mat4& value)
{
    return SetValueInExperiment(name, value);
}

bool DBAccessor::SetBlob(const std::string& key, const Blob& value)
{
    return SetValue(key, value);
}

bool DBAccessor::PutBlobInExperiment(const std::string& name, const Blob& value)
{
    return SetValueInExperiment(name, value);
}

Raster DBAccessor::GetRaster(const std::string& key, const Raster& defaultValue) const
{
    return GetValue(key, defaultValue);
}

// `record` is the default value, not an output.
MeshGeometryRecord DBAccessor::GetMeshMeta(const std::string& key, const MeshGeometryRecord& record) const
{
    return GetValue(key, record);
}

// The default here is a freshly built MeshMaterialRecord, so an absent record cannot be told from
// one that equals it.
MeshMaterialRecord DBAccessor::GetInExperiment(const std::string& name) const
{
    return GetValueInExperiment(name, MeshMaterialRecord());
}

bool DBAccessor::PutAnchor(const std::string& key, const MeasuringToolManagerRecords::Anchor& value)
{
    return SetValue(key, value);
}

bool DBAccessor::PutAngleAnchor(const std::string& key, const MeasuringToolManagerRecords::AngleAnchor& value)
{
    return SetValue(key, value);
}

bool DBAccessor::PutAngleAnchorInExperiment(const std::string& name,
                                            const MeasuringToolManagerRecords::AngleAnchor& value)
{
    return SetValueInExperiment(name, value);
}

// [SECTION] Prefix readers

std::vector<std::pair<std::string, std::string>> DBAccessor::GetPairsWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // The success flag is dropped in the forms that return a list; a caller that must notice a
    // failure uses the overloads with an output parameter.
    GetStringsWithPrefix(prefix, pairs);
    return pairs;
}

// Returns the stored bytes undecoded under their full keys. Records with an empty value are left
// out, so the list may be shorter than the number of keys.
std::vector<std::pair<std::string, std::string>> DBAccessor::GetValueBytesWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, std::string>> records;
    for (PrefixIterator it(*this, prefix); it.Valid(); it.Next())
    {
        if (!it.IsValueEmpty())
            records.emplace_back(it.GetKey(), it.GetValueBytes());
    }
    return records;
}

bool DBAccessor::GetStringsWithPrefix(const std::string& prefix,
                                      std::vector<std::pair<std::string, std::string>>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

bool DBAccessor::GetStringsWithPrefix(const std::string& prefix, std::map<std::string, std::string>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

// Returns each key together with its ivec2 value, not the keys alone.
std::vector<std::pair<std::string, glm::ivec2>> DBAccessor::ListKeysWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::ivec2>> list;
    GetRecordsWithPrefix(prefix, list);
    return list;
}

std::vector<std::pair<std::string, glm::vec3>> DBAccessor::GetVec3ListWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::vec3>> list;
    GetRecordsWithPrefix(prefix, list);
    return list;
}

std::vector<std::pair<std::string, glm::mat4>> DBAccessor::GetMat4ListWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::mat4>> list;
    GetRecordsWithPrefix(prefix, list);
    return list;
}

bool DBAccessor::GetMat4MapWithPrefix(const std::string& prefix, std::map<std::string, glm::mat4>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

// Delivers the values as Blobs, whereas GetMeshMeta returns a decoded MeshGeometryRecord.
bool DBAccessor::GetMeshMetaWithPrefix(const std::string& prefix, std::map<std::string, Blob>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

bool DBAccessor::GetAnchorsWithPrefix(
    const std::string& prefix, std::vector<std::pair<std::string, MeasuringToolManagerRecords::Anchor>>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

bool DBAccessor::GetAngleAnchorsWithPrefix(
    const std::string& prefix,
    std::vector<std::pair<std::string, MeasuringToolManagerRecords::AngleAnchor>>& out) const
{
    return GetRecordsWithPrefix(prefix, out);
}

std::vector<std::pair<std::string, glm::ivec2>> DBAccessor::ListKeysInExperiment(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::ivec2>> list;
    GetRecordsInExperiment(prefix, list);
    return list;
}

std::vector<std::pair<std::string, glm::vec3>> DBAccessor::GetVec3ListInExperiment(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::vec3>> list;
    GetRecordsInExperiment(prefix, list);
    return list;
}

std::vector<std::pair<std::string, glm::mat4>> DBAccessor::GetMat4ListInExperiment(const std::string& prefix) const
{
    std::vector<std::pair<std::string, glm::mat4>> list;
    GetRecordsInExperiment(prefix, list);
    return list;
}

bool DBAccessor::GetMeshMetaInExperiment(const std::string& prefix, std::map<std::string, Blob>& out) const
{
    // Cleared first so that a refused prefix leaves an empty map and not the caller's earlier
    // entries.
    out.clear();
    const std::string scoped = ExperimentPrefix(prefix);
    return !scoped.empty() && GetMeshMetaWithPrefix(scoped, out);
}

bool DBAccessor::GetAngleAnchorsInExperiment(
    const std::string& prefix,
    std::vector<std::pair<std::string, MeasuringToolManagerRecords::AngleAnchor>>& out) const
{
    return GetRecordsInExperiment(prefix, out);
}

// [SECTION] PrefixIterator

// The iterator is declared after the database pointer so that it goes first: LevelDB requires every
// iterator to be deleted before its database.
struct DBAccessor::PrefixIterator::Impl
{
    std::shared_ptr<leveldb::DB> db;
    // Fixes the view at construction: records written or deleted while the iterator lives do not
    // show up in the walk.
    const leveldb::Snapshot* snapshot = nullptr;
    std::unique_ptr<leveldb::Iterator> it;
    std::string prefix;

    ~Impl()
    {
        // The iterator goes before its snapshot, and both before the database pointer, which as a
        // member is released after this body.
        it.reset();
        if (snapshot)
            db->ReleaseSnapshot(snapshot);
    }
};

// A closed store gives an iterator that is invalid from the start, not an error. While it lives it
// keeps the database open, so CloseAndWait cannot succeed. Writes held in the handle's batch are
// not seen.
DBAccessor::PrefixIterator::PrefixIterator(const DBAccessor& db, const std::string& prefix)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->db = db.m_store->Database();
    m_impl->prefix = prefix;
    if (!m_impl->db)
        return;
    m_impl->snapshot = m_impl->db->GetSnapshot();
    leveldb::ReadOptions options;
    options.snapshot = m_impl->snapshot;
    // Listings walk a family once; keep them from evicting the blocks that point reads use.
    options.fill_cache = false;
    m_impl->it.reset(m_impl->db->NewIterator(options));
    // Lands on the first key at or after the prefix, which may belong to another family; Valid
    // checks the prefix for that reason.
    m_impl->it->Seek(prefix);
}

// Defaulted here and not in the class, because destroying or moving m_impl needs the full
// definition of Impl.
DBAccessor::PrefixIterator::~PrefixIterator() = default;
DBAccessor::PrefixIterator::PrefixIterator(PrefixIterator&&) noexcept = default;
DBAccessor::PrefixIterator& DBAccessor::PrefixIterator::operator=(PrefixIterator&&) noexcept = default;

// Also false for a moved-from iterator, whose m_impl is null. The other methods test this first,
// so they may be called at any time.
bool DBAccessor::PrefixIterator::Valid() const
{
    return m_impl && m_impl->it && m_impl->it->Valid() && StartsWith(m_impl->it->key(), m_impl->prefix);
}

void DBAccessor::PrefixIterator::Next()
{
    // Does nothing past the end, since LevelDB forbids advancing an invalid iterator.
    if (Valid())
        m_impl->it->Next();
}

// The key is the full one, with the searched prefix and any experiment name still in it.
std::string DBAccessor::PrefixIterator::GetKey() const
{
    return Valid() ? m_impl->it->key().ToString() : std::string();
}

bool DBAccessor::PrefixIterator::IsValueEmpty() const
{
    // Also true past the end, so check Valid to tell an empty record from no record.
    return !Valid() || m_impl->it->value().empty();
}

std::string DBAccessor::PrefixIterator::GetValueBytes() const
{
    return Valid() ? m_impl->it->value().ToString() : std::string();
}

// Offers the value's bytes as an in-memory file with an empty path. Past the end the file has zero
// bytes.
QV::FileHandle DBAccessor::PrefixIterator::GetValue() const
{
    const std::string bytes = GetValueBytes();
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), boost::filesystem::path());
}

} // namespace ProjectIO
