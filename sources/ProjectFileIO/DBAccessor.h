#pragma once

// The handle of a project's key-value store (LevelDB) and of its current experiment.
//
// Keys
// - A full key is used exactly as the caller gives it.
// - A scoped key is the current experiment's name, "::" and a record name: "default::tracking::Red".
//   Accessors named ...InExperiment, Delete, the Delete...Prefix family (except DeleteWithRawPrefix),
//   GetInt, SetInt, GetIntOrDefault, GetVec4ListOrDefault, PutInExperiment, PutExperimentVec3,
//   PutBlobInExperiment, GetInExperiment and the scoped GetVector overload take record names; every other
//   accessor takes full keys, and the prefix readers take raw prefixes.
// - Experiments are registered under "::dirs::<name>" (value: the name as a serialised string); the one
//   selected last is stored under "currentExp".
// - No key is ever shortened: a key longer than k_maxKeyLength bytes is refused with a log line (writes
//   fail, reads find nothing), so two long names can never meet in one shortened key.
// - Experiment names that are empty, contain "::" or end in ':' are refused: with them, one experiment's
//   prefix ("<name>::") would also cover another experiment's keys or the registrations.
//
// Values are the binary serialisation (Framework/QVSerialisation.h) of the value, except GetInt and SetInt,
// which store the 4 little-endian bytes of an int32 directly (the same bytes). Typed readers give the
// caller's default when the key is absent; a stored value too short for its type throws the
// serialisation's "IO Error. Failed on ..." (std::runtime_error) to the caller.
//
// Sharing and threads
// - Copies share one store object: the open database, its folder, its current experiment and its
//   written flag. A default-constructed handle already has its store object, with no database open, so
//   that copies taken before the owner opens the store see it once it is open.
// - On a closed handle every operation fails harmlessly: false, the default, or an empty list.
// - Every operation may run on any thread. The current experiment has its own lock; a scoped operation
//   uses the experiment current when it starts. Two metadata operations that switch experiments must
//   still not interleave (the switch is state shared by every copy).
// - Close waits for no one: operations and iterators in flight keep the database object alive until they
//   end, and it is closed when the last of them goes.
//
// Batches
// - Between BeginBatch and CommitBatch every write through this handle object (Put, Delete, the prefix deletes,
//   ApplyBatch and every typed writer built on them) is held back, and CommitBatch writes all of them in one
//   write batch: a reader, a crash or a kill sees all of them or none. Writes keep their order (the last write
//   of a key wins; a prefix delete removes the keys the store holds under it when it is made and what the batch
//   wrote under it before, not what the batch writes after).
// - Point reads through the handle (Get and the typed getters) see the held-back writes; prefix readers and
//   iterators see the store as it is. Copies of the handle, other handles and the experiment operations
//   (AddDirectory, SetCurrentDirectory, DeleteDirectory, CopyDirectory, CopyAnnotations) write at once.
// - A held-back write that is refused (a closed store, a key too long) fails as it would have, and the
//   commit then writes nothing: a batch is stored whole or not at all.
// - Batches nest: only the outermost commit writes. A batch belongs to the thread that began it.
//
// Opening, as the project's back-end does it:
//   db.SetPath(storeFolder);
//   if (!db.Open(&error)) { ...log error... }
//   db.AddDirectory("default");
//   db.SetCurrentDirectory(db.ReadCurrentExperiment());
//   db.ClearWritten();                 // changes from here on make a snapshot due

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVRecords.h"
#include "Framework/QVSerialisation.h"
#include "TsApi.h"

namespace leveldb
{
class Env;
}

namespace ProjectIO
{

class TS_API DBAccessor
{
public:
    static constexpr size_t k_maxKeyLength = 1023;
    static constexpr const char* k_defaultExperiment = "default";
    static constexpr const char* k_currentExperimentKey = "currentExp";
    static constexpr const char* k_experimentRegistryPrefix = "::dirs::";

    // A bounding box: exactly six float32 with no count.
    using Blob = std::array<float, 6>;

    class PrefixIterator;
    class BatchScope;

    DBAccessor();
    // A copy shares the store and its experiment, never the batch this handle holds back.
    DBAccessor(const DBAccessor& other);
    // A batch still open on this handle writes nothing once the handle is given another store.
    DBAccessor& operator=(const DBAccessor& other);
    ~DBAccessor();

    // [SECTION] The store

    bool IsOpen() const;
    // The folder that the next Open uses; the open database stays where it is.
    void SetPath(const boost::filesystem::path& folder);
    boost::filesystem::path GetPath() const;
    // Why an opening failed. Only Corruption and MissingFiles describe the folder's contents; every other
    // failure (the folder held by another opening, an I/O error, a full disk) says nothing about them.
    enum class OpenFailure
    {
        None,
        // The store's files are damaged.
        Corruption,
        // Files the store's manifest names are gone (a folder whose removal was interrupted).
        MissingFiles,
        // The folder holds no store (no CURRENT file) and creating one was not asked for.
        NoStore,
        // Locked, I/O error, no space, or anything else: nothing can be concluded about the folder.
        Other,
    };
    struct OpenOptions
    {
        bool m_createIfMissing = true;
        // The store's file system (tests pass one that fails); null for the real one.
        leveldb::Env* m_env = nullptr;
        // For a folder without a store yet: its creation writes its manifest and CURRENT file without the
        // syncs the store would give them (six journal commits); the store reaches the disk when it is packed
        // into its snapshot, which is synced. Syncs after the opening happen as always.
        bool m_unsyncedCreation = false;
    };
    // Opens, or creates, the store in the folder of SetPath (its parent must exist). True when the store is
    // open, also when it already was; otherwise `error` (when given) receives the store's status text.
    bool Open(std::string* error = nullptr);
    bool Open(const OpenOptions& options, OpenFailure* failure, std::string* error);
    void Close();
    // Closes the store and waits, a few seconds at most, until no operation or iterator in flight holds it,
    // so that its folder may be packed or removed. False when one still does: the store then stays open.
    bool CloseAndWait();
    // Closes the store, runs `work` on its folder while no operation can reach it (snapshots pack the
    // folder this way), then opens it again. `work` must not use this store's handles: they wait for it. False when the store was not open, when operations in flight
    // did not end within a few seconds (nothing runs then), when `work` answers false, or when the store
    // does not open again.
    bool RunWithStoreClosed(const std::function<bool(const boost::filesystem::path&)>& work);
    // Whether a write succeeded since the store was opened or ClearWritten was last called.
    bool WasWritten() const;
    void ClearWritten();
    // Compacts every key of the store.
    void Compact();

    // [SECTION] Experiments

    static bool IsValidExperimentName(const std::string& experiment);
    // A copy: another thread may switch the experiment at any time.
    std::string GetCurrentExperiment() const;
    // The experiment stored under "currentExp", or "default".
    std::string ReadCurrentExperiment() const;
    bool AddDirectory(const std::string& experiment);
    bool HasDirectory(const std::string& experiment) const;
    // Makes a registered experiment current for every copy and stores it under "currentExp"; an
    // unregistered or refused name changes nothing and gives false.
    bool SetCurrentDirectory(const std::string& experiment);
    // Registered experiments in key order.
    std::vector<std::string> GetDirectories() const;
    // Deletes the registration and every key of the experiment, in one write batch.
    bool DeleteDirectory(const std::string& experiment);
    // Replaces every key of `target` by copies of the keys of `source`, in one write batch; does not
    // register the target. Nothing is written when a copied key would be too long.
    bool CopyDirectory(const std::string& source, const std::string& target);
    // The same for the keys "<experiment>::<prefix>..." only.
    bool CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target);
    // "<current experiment>::<name>"; false (and a log line) when that key would be too long.
    bool MakeExperimentKey(const std::string& name, std::string& key) const;

    // [SECTION] Raw access and deletion

    bool Get(const std::string& key, std::string& value) const;
    bool Put(const std::string& key, const std::string& value);
    // Scoped; deleting an absent key succeeds.
    bool Delete(const std::string& name);
    // Each deletes every key "<current experiment>::<prefix>..." in one write batch.
    bool DeletePrefix(const std::string& prefix);
    bool DeleteAllWithPrefix(const std::string& prefix);
    bool DeleteWithPrefixInExperiment(const std::string& prefix);
    bool DeleteWithPrefix(const std::string& prefix);
    // Every key beginning with `prefix` as given, in one write batch; an empty prefix is refused.
    bool DeleteWithRawPrefix(const std::string& prefix);
    // One write batch, so that a reader or a crash sees all of it or none: deletes every key beginning with each
    // of `deletePrefixes` (raw, each non-empty) and each key of `deletes`, then writes `puts` in order.
    bool ApplyBatch(const std::vector<std::string>& deletePrefixes, const std::vector<std::string>& deletes,
                    const std::vector<std::pair<std::string, std::string>>& puts);

    // [SECTION] Batches (see the top of this file)

    void BeginBatch();
    // Ends the innermost batch. The outermost one writes what it held back: false (and a log line) when a
    // write in it was refused or the store's write failed (a full disk), and nothing is written then. An
    // inner one answers whether the batch can still be stored.
    bool CommitBatch();
    // Ends the innermost batch; the whole batch then writes nothing.
    void DiscardBatch();
    bool IsInBatch() const;

    // [SECTION] Typed values: templates (full keys, then scoped)

    template<class T> bool SetValue(const std::string& key, const T& value) { return Put(key, Encode(value)); }
    template<class T> bool PutValue(const std::string& key, const T& value) { return SetValue(key, value); }
    template<class T> bool PutSerialised(const std::string& key, const T& value) { return SetValue(key, value); }
    template<class T> bool PutRecord(const std::string& key, const T& value) { return SetValue(key, value); }
    template<class T> T GetValue(const std::string& key, const T& defaultValue) const;
    template<class T> T GetRecord(const std::string& key, const T& defaultValue) const
    {
        return GetValue(key, defaultValue);
    }
    template<class T> std::vector<T> GetVector(const std::string& key, const std::vector<T>& defaultValue) const
    {
        return GetValue(key, defaultValue);
    }
    template<class T>
    std::vector<T> GetVectorOrDefault(const std::string& key, const std::vector<T>& defaultValue) const
    {
        return GetValue(key, defaultValue);
    }
    template<class T> bool SetVector(const std::string& key, const std::vector<T>& value)
    {
        return SetValue(key, value);
    }

    template<class T> bool SetValueInExperiment(const std::string& name, const T& value);
    template<class T> T GetValueInExperiment(const std::string& name, const T& defaultValue) const;
    // Scoped: reads the record `name` of the current experiment into `out`, or copies the default.
    template<class T>
    void GetVector(std::vector<T>& out, const std::string& name, const std::vector<T>& defaultValue) const
    {
        out = GetValueInExperiment(name, defaultValue);
    }
    template<class T>
    std::vector<T> GetVectorInExperiment(const std::string& name, const std::vector<T>& defaultValue) const
    {
        return GetValueInExperiment(name, defaultValue);
    }

    // [SECTION] Typed values: named accessors

    int32_t GetInt(const std::string& name, int32_t defaultValue) const;
    bool SetInt(const std::string& name, int32_t value);
    // A null default reads as 0.
    int32_t GetIntOrDefault(const std::string& name, const int32_t* defaultValue) const;
    std::vector<int32_t> GetIntVector(const std::string& key, const std::vector<int32_t>& defaultValue) const;
    bool PutIntVector(const std::string& key, const std::vector<int32_t>& value);
    std::vector<glm::vec4> GetVec4ListOrDefault(const std::string& name,
                                                const std::vector<glm::vec4>& defaultValue) const;

    std::string GetString(const std::string& key, const std::string& defaultValue) const;
    std::string GetStringOrDefault(const std::string& key, const std::string& defaultValue) const;
    std::string GetStringInExperiment(const std::string& name, const std::string& defaultValue) const;
    bool PutString(const std::string& key, const std::string& value);
    bool SetString(const std::string& key, const std::string& value);
    bool SetStringInExperiment(const std::string& name, const std::string& value);

    float GetFloat(const std::string& key, float defaultValue) const;
    bool SetFloat(const std::string& key, float value);
    float GetFloatInExperiment(const std::string& name, float defaultValue) const;
    bool SetFloatInExperiment(const std::string& name, float value);
    bool GetBool(const std::string& key, bool defaultValue) const;
    bool SetBool(const std::string& key, bool value);
    bool GetBoolInExperiment(const std::string& name, bool defaultValue) const;
    bool SetBoolInExperiment(const std::string& name, bool value);

    glm::vec3 GetVec3(const std::string& key, const glm::vec3& defaultValue) const;
    bool PutVec3(const std::string& key, const glm::vec3& value);
    glm::vec3 GetVec3InExperiment(const std::string& name, const glm::vec3& defaultValue) const;
    bool PutExperimentVec3(const std::string& name, const glm::vec3& value);

    glm::ivec2 GetIVec2(const std::string& key, const glm::ivec2& defaultValue) const;
    bool SetIVec2(const std::string& key, const glm::ivec2& value);
    bool PutInExperiment(const std::string& name, const glm::ivec2& value);

    glm::mat4 GetMat4(const std::string& key, const glm::mat4& defaultValue) const;
    // True and the matrix when the key exists; `value` is left as it was otherwise.
    bool GetMat4Record(const std::string& key, glm::mat4& value) const;
    bool SetMat4(const std::string& key, const glm::mat4& value);
    bool SetMat4InExperiment(const std::string& name, const glm::mat4& value);

    bool SetBlob(const std::string& key, const Blob& value);
    bool PutBlobInExperiment(const std::string& name, const Blob& value);

    Raster GetRaster(const std::string& key, const Raster& defaultValue) const;

    // The record under `key`, or `record` unchanged when the key is absent.
    MeshGeometryRecord GetMeshMeta(const std::string& key, const MeshGeometryRecord& record) const;
    MeshMaterialRecord GetInExperiment(const std::string& name) const;

    bool PutAnchor(const std::string& key, const MeasuringToolManagerRecords::Anchor& value);
    bool PutAngleAnchor(const std::string& key, const MeasuringToolManagerRecords::AngleAnchor& value);
    bool PutAngleAnchorInExperiment(const std::string& name, const MeasuringToolManagerRecords::AngleAnchor& value);

    // [SECTION] Prefix readers: raw prefixes, key order, empty values skipped. False (and an empty result)
    // only when the store is closed.

    template<class T> bool GetRecordsWithPrefix(const std::string& prefix,
                                                std::vector<std::pair<std::string, T>>& records) const;
    template<class T> bool GetRecordsWithPrefix(const std::string& prefix, std::map<std::string, T>& records) const;

    std::vector<std::pair<std::string, std::string>> GetPairsWithPrefix(const std::string& prefix) const;
    // The values' bytes as stored, for records a caller decodes itself (older forms among them).
    std::vector<std::pair<std::string, std::string>> GetValueBytesWithPrefix(const std::string& prefix) const;
    bool GetStringsWithPrefix(const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) const;
    bool GetStringsWithPrefix(const std::string& prefix, std::map<std::string, std::string>& out) const;
    // The first two int32 of each value.
    std::vector<std::pair<std::string, glm::ivec2>> ListKeysWithPrefix(const std::string& prefix) const;
    std::vector<std::pair<std::string, glm::vec3>> GetVec3ListWithPrefix(const std::string& prefix) const;
    std::vector<std::pair<std::string, glm::mat4>> GetMat4ListWithPrefix(const std::string& prefix) const;
    bool GetMat4MapWithPrefix(const std::string& prefix, std::map<std::string, glm::mat4>& out) const;
    // Clears the map, then reads every bounding box (six float32) under the prefix.
    bool GetMeshMetaWithPrefix(const std::string& prefix, std::map<std::string, Blob>& out) const;
    bool GetAnchorsWithPrefix(const std::string& prefix,
                              std::vector<std::pair<std::string, MeasuringToolManagerRecords::Anchor>>& out) const;
    bool GetAngleAnchorsWithPrefix(
        const std::string& prefix,
        std::vector<std::pair<std::string, MeasuringToolManagerRecords::AngleAnchor>>& out) const;

    // The same readers over "<current experiment>::<prefix>".
    std::vector<std::pair<std::string, glm::ivec2>> ListKeysInExperiment(const std::string& prefix) const;
    std::vector<std::pair<std::string, glm::vec3>> GetVec3ListInExperiment(const std::string& prefix) const;
    std::vector<std::pair<std::string, glm::mat4>> GetMat4ListInExperiment(const std::string& prefix) const;
    bool GetMeshMetaInExperiment(const std::string& prefix, std::map<std::string, Blob>& out) const;
    bool GetAngleAnchorsInExperiment(
        const std::string& prefix,
        std::vector<std::pair<std::string, MeasuringToolManagerRecords::AngleAnchor>>& out) const;
    template<class T> bool GetRecordsInExperiment(const std::string& prefix,
                                                  std::vector<std::pair<std::string, T>>& records) const;

    // The serialised bytes of a value.
    template<class T> static std::string Encode(const T& value);
    // Reads `value` from serialised bytes; throws the serialisation's error on bytes too short.
    template<class T> static void Decode(const std::string& bytes, T& value);

private:
    struct Store;
    struct PendingBatch;

    // True when the write was held back in the open batch (`accepted` then says whether it was taken).
    bool HoldBack(const std::string& key, const std::string* value, bool& accepted);

    // "<current experiment>::<prefix>", or "" when that would be too long (logged).
    std::string ExperimentPrefix(const std::string& prefix) const;
    template<class T, class Out> bool CollectWithPrefix(const std::string& prefix, Out&& add) const;

    std::shared_ptr<Store> m_store;
    std::unique_ptr<PendingBatch> m_batch;
};

// Holds the writes of one handle object back for as long as it lives and writes them as one batch. The end
// of the scope commits, unless Commit or Discard ran before, or an exception is leaving the scope: a change
// that stopped half-way is not stored.
class TS_API DBAccessor::BatchScope
{
public:
    explicit BatchScope(DBAccessor& db);
    ~BatchScope();
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;
    // CommitBatch's answer.
    bool Commit();
    void Discard();

private:
    DBAccessor& m_db;
    int m_exceptions;
    bool m_open = true;
};

// Walks, in ascending byte order of the whole key, every key that begins with a prefix. It sees the store
// as it was when the iterator was made, and keeps the database object alive while it exists.
class TS_API DBAccessor::PrefixIterator
{
public:
    // On a closed store the iterator is not valid from the start. An empty prefix walks every key.
    PrefixIterator(const DBAccessor& db, const std::string& prefix);
    ~PrefixIterator();
    PrefixIterator(const PrefixIterator&) = delete;
    PrefixIterator& operator=(const PrefixIterator&) = delete;
    PrefixIterator(PrefixIterator&&) noexcept;
    PrefixIterator& operator=(PrefixIterator&&) noexcept;

    bool Valid() const;
    void Next();
    std::string GetKey() const;
    bool IsValueEmpty() const;
    // A memory copy of the value, read from its start.
    QV::FileHandle GetValue() const;
    std::string GetValueBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// [SECTION] Template bodies

template<class T> std::string DBAccessor::Encode(const T& value)
{
    QV::FileHandle file(new MemoryFileAppenable(), boost::filesystem::path());
    QVSerialisation::Write(file, value);
    return std::string(file.GetPointerConst(), file.GetSize());
}

template<class T> void DBAccessor::Decode(const std::string& bytes, T& value)
{
    // Read in place: the borrowed buffer outlives the handle, which is never written through.
    QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()),
                        boost::filesystem::path());
    QVSerialisation::Read(file, value);
}

template<class T> T DBAccessor::GetValue(const std::string& key, const T& defaultValue) const
{
    std::string bytes;
    if (!Get(key, bytes))
        return defaultValue;
    T value = defaultValue;
    Decode(bytes, value);
    return value;
}

template<class T> bool DBAccessor::SetValueInExperiment(const std::string& name, const T& value)
{
    std::string key;
    return MakeExperimentKey(name, key) && SetValue(key, value);
}

template<class T> T DBAccessor::GetValueInExperiment(const std::string& name, const T& defaultValue) const
{
    std::string key;
    if (!MakeExperimentKey(name, key))
        return defaultValue;
    return GetValue(key, defaultValue);
}

template<class T, class Out> bool DBAccessor::CollectWithPrefix(const std::string& prefix, Out&& add) const
{
    if (!IsOpen())
        return false;
    for (PrefixIterator it(*this, prefix); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        T value{};
        Decode(it.GetValueBytes(), value);
        add(it.GetKey(), std::move(value));
    }
    return true;
}

template<class T>
bool DBAccessor::GetRecordsWithPrefix(const std::string& prefix,
                                      std::vector<std::pair<std::string, T>>& records) const
{
    records.clear();
    return CollectWithPrefix<T>(prefix, [&records](std::string key, T value) {
        records.emplace_back(std::move(key), std::move(value));
    });
}

template<class T>
bool DBAccessor::GetRecordsWithPrefix(const std::string& prefix, std::map<std::string, T>& records) const
{
    records.clear();
    return CollectWithPrefix<T>(prefix, [&records](std::string key, T value) {
        records.insert_or_assign(std::move(key), std::move(value));
    });
}

template<class T>
bool DBAccessor::GetRecordsInExperiment(const std::string& prefix,
                                        std::vector<std::pair<std::string, T>>& records) const
{
    records.clear();
    const std::string scoped = ExperimentPrefix(prefix);
    return !scoped.empty() && GetRecordsWithPrefix(scoped, records);
}

} // namespace ProjectIO
