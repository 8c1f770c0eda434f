/*
 * Keeps the meshes of a project in its key-value store and in files beside it, and loads, imports,
 * renames and deletes them. InjectDB comes first, as the rest works on m_db; LoadMeshTransforms
 * then gives a set its pending names, and InjectMeshes queues one job per name. A job reads and
 * builds its mesh on a pool worker, and the completion it leaves behind, run through Update,
 * uploads the mesh and adds it to the set. Imports and exports started asynchronously share one
 * thread of their own. Edits change the records in one batch, so that an interruption does not
 * leave half a change. Raising m_stop ends loading jobs, while m_cancel ends an import between two
 * files.
 */
#include "Meshes/MeshManager/MeshManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include <boost/filesystem.hpp>

#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/SafeName.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/QVZipReader.h"
#include "Volumes/MarchingCubes.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneObjects/Notices/IToolNotices.h"

namespace fs = boost::filesystem;

namespace
{

// The largest mesh or material file read whole.
constexpr uintmax_t k_meshManagerMaxFileBytes = uintmax_t(3) << 30;

// The text after the last ':' of a key or a listed name.
std::string MeshManagerLastPiece(const std::string& key)
{
    // "meshes::cell" gives "cell"; a key without a colon comes back whole, and one that ends in a
    // colon gives an empty name.
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

// Reads a whole file, or returns false when it is missing, is not a regular file, exceeds the size
// limit or delivers fewer bytes than its size. After a failure the content of bytes means nothing.
bool MeshManagerReadFile(const fs::path& path, std::string& bytes)
{
    boost::system::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error))
        return false;
    // The size is checked before the resize below, so that an oversized file is turned away
    // without its memory being claimed.
    const uintmax_t size = fs::file_size(path, error);
    if (error || size > k_meshManagerMaxFileBytes)
        return false;
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    bytes.resize(size_t(size));
    in.read(bytes.data(), std::streamsize(size));
    return size_t(in.gcount()) == bytes.size();
}

// Turns the exception of a damaged record into false, so that callers can chain sources with &&
// and go on to the next one. The record is reset on failure, because decoding may have filled part
// of it.
template<class Record> bool MeshManagerDecode(const std::string& bytes, Record& record)
{
    try
    {
        ProjectIO::DBAccessor::Decode(bytes, record);
        return true;
    }
    catch (const std::exception& error)
    {
        Print(2, "A stored mesh record cannot be read: %s\n", error.what());
        record = Record();
        return false;
    }
}

// Stored values read without letting a damaged one end the caller.
template<class T> T MeshManagerGet(const ProjectIO::DBAccessor& db, const std::string& name, const T& fallback)
{
    // Only an exception is handled here; a value that is merely absent is left to the fallback
    // passed to the store.
    try
    {
        return db.GetValueInExperiment(name, fallback);
    }
    catch (const std::exception& error)
    {
        Print(2, "The stored value %s cannot be read: %s\n", name.c_str(), error.what());
        return fallback;
    }
}

// Every (key, bytes) under "<experiment>::<prefix>".
std::vector<std::pair<std::string, std::string>> MeshManagerRawPairs(const ProjectIO::DBAccessor& db,
                                                                   const std::string& prefix)
{
    // The pairs are copied out before the caller sees them, so callers may delete keys while they
    // loop over the result. The keys are the full scoped ones, which is why callers cut them with
    // MeshManagerLastPiece.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string scoped;
    if (!db.IsOpen() || !db.MakeExperimentKey(prefix, scoped))
        return pairs;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, scoped); it.Valid(); it.Next())
        pairs.emplace_back(it.GetKey(), it.GetValueBytes());
    return pairs;
}

// Returns false when the name gives no path inside the folder or when the write fails. The error
// of creating the folder is not looked at, since a folder that is still missing makes the write
// fail.
bool MeshManagerWriteRecordFile(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    const fs::path path = ProjectIO::SafeChildPath(folder, name);
    if (path.empty())
        return false;
    boost::system::error_code error;
    fs::create_directories(folder, error);
    return WriteFileAtomically(path, bytes);
}

// Six float32 without a count.
std::string MeshManagerBoxBytes(const glm::vec3& minimum, const glm::vec3& maximum)
{
    // Minimum first, then maximum, 24 bytes in all. LoadMeshTransforms reads the record back in
    // the same order and passes over anything shorter.
    const float box[6] = {minimum.x, minimum.y, minimum.z, maximum.x, maximum.y, maximum.z};
    return std::string(reinterpret_cast<const char*>(box), sizeof(box));
}

// Stores the bytes as they are, without the encoding that SetValueInExperiment may add. Such
// records have to be read back with MeshManagerGetRaw and a memcpy of the same layout.
bool MeshManagerPutRaw(ProjectIO::DBAccessor& db, const std::string& name, const std::string& bytes)
{
    std::string key;
    return db.MakeExperimentKey(name, key) && db.Put(key, bytes);
}

// False means either that no scoped key can be made or that nothing is stored under it; callers
// treat both as an absent record.
bool MeshManagerGetRaw(const ProjectIO::DBAccessor& db, const std::string& name, std::string& bytes)
{
    std::string key;
    return db.MakeExperimentKey(name, key) && db.Get(key, bytes);
}

// The stored transform of the whole mesh set; false when none is stored (or it cannot be read).
bool MeshManagerStoredSetTransform(const ProjectIO::DBAccessor& db, glm::mat4& transform)
{
    std::string key;
    try
    {
        return db.MakeExperimentKey("meshTransform", key) && db.GetMat4Record(key, transform);
    }
    catch (const std::exception& error)
    {
        Print(2, "The stored mesh set transform cannot be read: %s\n", error.what());
        return false;
    }
}

// The mesh operations of a project that is not open, each on a manager of its own.
class MeshManagerProjectJob final : public ProjectMeshJob
{
public:
    // The manager gets a store and a folder but no mesh set, so a job edits what is stored and
    // loads nothing.
    MeshManagerProjectJob(const ProjectIO::DBAccessor& db, const fs::path& meshesFolder, bool isSigned)
    {
        m_manager.InjectDB(db, meshesFolder, isSigned);
    }
    // With wait the result is that of the import itself. Without it, true says only that the
    // import was started, and its outcome reaches the user through the import's own message.
    bool Import(const std::vector<std::string>& paths, bool wait) override
    {
        if (wait)
            return m_manager.ImportMeshFiles(paths);
        m_manager.ImportMeshFilesAsync(paths);
        return true;
    }
    void Export(const std::vector<std::string>& names, const std::vector<std::string>& outputs) override
    {
        m_manager.ExportMeshesAsync(names, outputs);
    }
    void Rename(const std::string& oldName, const std::string& newName) override
    {
        m_manager.RenameMesh(oldName, newName);
    }
    void Delete(const std::string& name) override { m_manager.DeleteMeshFromDB(name); }
    void DeleteAll() override { m_manager.DeleteAllMeshes(); }
    float GetPercentage() const override { return m_manager.GetMeshIOPercentage(); }
    std::string GetName() const override { return m_manager.GetMeshIOName(); }
    std::pair<int, int> GetItemizedProgress() const override { return m_manager.GetMeshIOItemizedProgress(); }
    void Cancel() override { m_manager.CancelMeshIO(); }

private:
    MeshManager m_manager;
};

std::shared_ptr<ProjectMeshJob> MeshManagerMakeProjectJob(const ProjectIO::DBAccessor& db, const fs::path& meshesFolder,
                                                         bool isSigned)
{
    return std::make_shared<MeshManagerProjectJob>(db, meshesFolder, isSigned);
}

} // namespace

// Static and callable again: it only hands over the function that makes the jobs. The constant
// below calls it during static initialisation.
void MeshManager::InstallProjectMeshJobs()
{
    ProjectMeshJob::SetMaker(&MeshManagerMakeProjectJob);
}

namespace
{
// Installed when the library loads.
[[maybe_unused]] const bool k_meshManagerJobsInstalled = (MeshManager::InstallProjectMeshJobs(), true);
} // namespace

// The pool's workers start with the first meshes to load (most projects' managers never load any).
MeshManager::MeshManager() = default;

// The import or export thread is waited for first, because its work uses this object, and m_stop
// is still down then, so that work is not cut short by the flag. The loading jobs are told to stop
// only afterwards. The pool has to be gone before the other members are destroyed, since its jobs
// hold a bare pointer to this manager.
MeshManager::~MeshManager()
{
    {
        std::lock_guard<std::mutex> lock(m_ioThreadMutex);
        if (m_ioThread && m_ioThread->joinable())
        {
            // The last owner may be the mesh-IO thread itself: it cannot wait for itself.
            if (m_ioThread->get_id() == std::this_thread::get_id())
                m_ioThread->detach();
            else
                m_ioThread->join();
        }
    }
    m_stop = true;
    if (m_pool)
        m_pool->Stop();
    m_pool.reset();
}

// [SECTION] Loading

void MeshManager::InjectDB(const ProjectIO::DBAccessor& db, const fs::path& meshesFolder, bool isSigned)
{
    // Must run before any other method that touches stored meshes. The archive lies beside the
    // mesh folder, and its name is the folder's without the last seven characters: "cell_meshes"
    // has 11, the first 4 stay, and the archive is "cell.meshz". A folder name shorter than seven
    // characters is used whole.
    m_db = db;
    m_meshesFolder = meshesFolder;
    std::string stem = meshesFolder.filename().string();
    if (stem.size() >= 7)
        stem.resize(stem.size() - 7);
    m_archivePath = meshesFolder.parent_path() / stem;
    m_archivePath.replace_extension(".meshz");
    m_isSigned = isSigned;

    // The loading jobs look tags up in m_tags without a lock, so the list has to be complete
    // before InjectMeshes queues the first job. A tag without a stored opacity is fully opaque at
    // 1.0.
    const std::vector<std::string> tags = MeshManagerGet(*m_db, "meshTags", std::vector<std::string>());
    for (const std::string& tag : tags)
    {
        m_tagOpacities[tag] = MeshManagerGet(*m_db, "tagOpacities::" + tag, 1.0f);
        auto object = std::make_shared<MeshTag>();
        object->name = tag;
        m_tags[tag] = object;
    }
}

// Gives the set its placement and the names of its meshes, with their boxes where those are
// stored, but loads no geometry. InjectMeshes later takes the pending names from the set.
void MeshManager::LoadMeshTransforms(MeshSet* set)
{
    if (!set || !m_db)
        return;
    // Comes before the records are listed, so that meshes left over from an interrupted
    // replacement do not end up as pending.
    SettleReplacements();
    // Without a stored set transform the set keeps the placement its project gave it.
    glm::mat4 transform(1.0f);
    if (MeshManagerStoredSetTransform(*m_db, transform))
        set->SetOffsetTransform(transform);
    std::vector<std::pair<std::string, std::pair<glm::vec3, glm::vec3>>> boxes;
    for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, "meshBoundingBoxes::"))
    {
        float box[6] = {};
        // A record too short for six floats is passed over, so its mesh is not listed from here.
        if (bytes.size() < sizeof(box))
            continue;
        std::memcpy(box, bytes.data(), sizeof(box));
        boxes.push_back({key, {glm::vec3(box[0], box[1], box[2]), glm::vec3(box[3], box[4], box[5])}});
    }
    // One usable box is enough to make the box records the list of meshes. The names of geometry
    // records in the store serve only when there is no such box at all.
    if (!boxes.empty())
    {
        set->AddPendingMeshes(boxes);
        return;
    }
    for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, "meshes::"))
        set->AddPendingMeshName(MeshManagerLastPiece(key));
}

// Reads the stored colours and counts, then queues a loading job for each name the set still has
// pending. It returns before the meshes are there: they join the set one by one as Update runs
// their completions.
void MeshManager::InjectMeshes(MeshSet* set, const std::string&)
{
    if (!set || !m_db)
        return;
    {
        // The colours are shared with GetStoredColor, which may be called from another thread,
        // hence the lock around the whole loop.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, "meshColors::"))
        {
            // A record that is too short leaves the colour black instead of failing the opening.
            glm::vec3 colour(0.0f);
            if (bytes.size() >= sizeof(colour))
                std::memcpy(&colour, bytes.data(), sizeof(colour));
            m_storedColors[MeshManagerLastPiece(key)] = colour;
        }
    }
    glm::mat4 transform(1.0f);
    if (MeshManagerStoredSetTransform(*m_db, transform))
        set->SetOffsetTransform(transform);
    for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, "meshMeta::"))
    {
        int32_t counts[2] = {};
        if (bytes.size() >= sizeof(counts))
            std::memcpy(counts, bytes.data(), sizeof(counts));
        // RunLoadingJob computes and stores counts and box only for a listed name that has no
        // entry here.
        m_meshCounts[MeshManagerLastPiece(key)] = {counts[0], counts[1]};
    }

    const std::vector<std::string> names = set->GetPendingMeshNames();
    const std::string experiment = m_db->GetCurrentExperiment();
    // Loads into a set the project has replaced are given up: running jobs end at their next check, queued
    // ones and every hand-over are dropped.
    if (m_pool && m_loadingSet != set)
    {
        // The order matters: the flag makes running jobs return early, the reset ends the pool,
        // and only then may the flag go down for the new jobs. Lowering it right after the reset
        // relies on the pool's destructor having waited for its jobs.
        m_stop = true;
        m_pool.reset();
        m_stop = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Dropped hand-overs never lower the count, so without this IsLoadingStoredMeshes would
        // stay true for good.
        m_outstandingLoads = 0;
    }
    m_loadingSet = set;
    if (!names.empty() && !m_pool)
        m_pool = std::make_unique<TaskManager>();
    // Held by every job and hand-over of this opening (null for a set that is not shared).
    const std::shared_ptr<MeshSet> keepSet = set->weak_from_this().lock();
    // One flag shared by all jobs of this opening. A job that moves a record out of the store into
    // a file raises it, and the last hand-over then compacts the store once instead of once per
    // mesh.
    auto migrated = std::make_shared<std::atomic<bool>>(false);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    for (const std::string& listed : names)
    {
        if (client)
            client->UpdateProjectMeshes(listed);
        const std::string meshName = MeshManagerLastPiece(listed);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A mesh without a stored colour gets 220 in each channel; colours read above are
            // kept.
            if (!m_storedColors.count(meshName))
                m_storedColors[meshName] = glm::vec3(220.0f);
            // Raised before the task is queued, so that the count cannot be lowered before it has
            // been raised.
            ++m_outstandingLoads;
        }
        // The body runs on a worker and fills in the completion, which the pool runs later. The
        // store's current experiment was copied as a string above, so each job works with the
        // experiment of this opening.
        m_pool->AddTask(new TaskManager::Task(
            [this, set, keepSet, listed, experiment, meshName, migrated](std::function<void()>& completion) {
                try
                {
                    RunLoadingJob(set, listed, experiment, meshName, migrated, completion);
                    // The hand-over keeps the set too.
                    completion = [keepSet, handOver = std::move(completion)] {
                        if (handOver)
                            handOver();
                    };
                }
                catch (const std::exception& error)
                {
                    Print(2, "Loading the mesh %s failed: %s\n", meshName.c_str(), error.what());
                    set->AddFailedMeshName(listed);
                    set->FinishPendingMesh(listed, false);
                    // Replaces whatever completion the job had already set, so that the count goes
                    // down once for this mesh and not twice.
                    completion = [this] {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        --m_outstandingLoads;
                    };
                }
            }));
    }
}

// Only signed projects have their archive consulted; for others this returns false at once and the
// caller goes on to the mesh folder. A missing archive, an absent entry and a short read all count
// as not found.
bool MeshManager::ReadArchiveEntry(const std::string& entry, std::string& bytes) const
{
    if (!m_isSigned)
        return false;
    boost::system::error_code error;
    if (!fs::is_regular_file(m_archivePath, error))
        return false;
    QV::FileHandle archive = QV::FileSystem::OpenFile(m_archivePath, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!archive.Valid())
        return false;
    QV::ZipReader reader(archive, "");
    if (!reader.IsValid() || !reader.FileExists(entry))
        return false;
    QV::FileHandle file = reader.OpenFile(entry.c_str());
    if (!file.Valid())
        return false;
    bytes.resize(file.GetSize());
    size_t delivered = 0;
    file.Seek(0);
    // An empty entry succeeds without a read; otherwise the full size has to be delivered, so a
    // truncated entry is not passed on for decoding.
    return bytes.empty() || (file.Read(bytes.data(), bytes.size(), &delivered) && delivered == bytes.size());
}

// Empty without a store or when the experiment's name gives no path inside the mesh folder.
// Callers that write or remove whole folders test for that first.
fs::path MeshManager::ExperimentFolder() const
{
    return m_db ? ProjectIO::SafeChildPath(m_meshesFolder, m_db->GetCurrentExperiment()) : fs::path();
}

// Tries the archive, then the mesh folder, then the store, and takes the first that can be read
// and decoded, so a damaged file falls through to the next source. The result tells the caller
// where the record came from, which RunLoadingJob needs to decide whether to move it into a file.
// A bytesPerIndex of -1 marks a record that was not read.
MeshManager::RecordSource MeshManager::ReadGeometry(const std::string& experiment, const std::string& name,
                                                    MeshGeometryRecord& record) const
{
    record = MeshGeometryRecord();
    record.bytesPerIndex = -1;
    if (!ProjectIO::IsSafeName(name))
        return RecordSource::None;
    std::string bytes;
    if (ReadArchiveEntry(experiment + "/" + name, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::Archive;
    const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
    if (!folder.empty() && MeshManagerReadFile(folder / name, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::File;
    record = MeshGeometryRecord();
    record.bytesPerIndex = -1;
    if (m_db && MeshManagerGetRaw(*m_db, "meshes::" + name, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::Store;
    // A failed decode has put a default record in place, so the -1 mark has to be set again for
    // callers that test the record and not the result.
    record = MeshGeometryRecord();
    record.bytesPerIndex = -1;
    return RecordSource::None;
}

// Looks in the same places in the same order as ReadGeometry, under the material's own file name.
// There is no -1 mark here: callers recognise a missing material by its empty image block.
MeshManager::RecordSource MeshManager::ReadMaterial(const std::string& experiment, const std::string& name,
                                                    MeshMaterialRecord& record) const
{
    record = MeshMaterialRecord();
    if (!ProjectIO::IsSafeName(name))
        return RecordSource::None;
    const std::string fileName = ProjectIO::MaterialFileName(name);
    std::string bytes;
    if (ReadArchiveEntry(experiment + "/" + fileName, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::Archive;
    const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
    if (!folder.empty() && MeshManagerReadFile(folder / fileName, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::File;
    if (m_db && MeshManagerGetRaw(*m_db, "meshMaterials::" + name, bytes) && MeshManagerDecode(bytes, record))
        return RecordSource::Store;
    record = MeshMaterialRecord();
    return RecordSource::None;
}

// Runs on a pool worker: reads the geometry, moves a record found in the store into a file, builds
// the mesh with its tags and material, and leaves the rest to the completion. Each early return on
// m_stop leaves a completion that only lowers the count.
void MeshManager::RunLoadingJob(MeshSet* set, const std::string& listed, const std::string& experiment,
                                const std::string& meshName, const std::shared_ptr<std::atomic<bool>>& migrated,
                                std::function<void()>& completion)
{
    const auto release = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_outstandingLoads;
    };
    // Set before the first check, so that a job ended early still lowers m_outstandingLoads.
    completion = release;
    if (m_stop)
        return;
    // Each job works on its own copy of the accessor, and the hand-over takes that copy along.
    ProjectIO::DBAccessor db = *m_db;
    if (!m_isSigned && ProjectIO::IsSafeName(meshName))
    {
        // A bake ended by a crash leaves its geometry beside the mesh's file; its records say which one stands.
        const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
        const fs::path path = folder.empty() ? fs::path() : ProjectIO::SafeChildPath(folder, meshName);
        if (!path.empty())
            SurfaceMesh::FinishBakedGeometry(db, path, meshName);
    }
    MeshGeometryRecord record;
    const RecordSource source = ReadGeometry(experiment, meshName, record);
    // Only a record that came from the store and has indices is moved, and never in a signed
    // project. Once moved, the next opening finds it in the folder and skips this.
    if (source == RecordSource::Store && record.bytesPerIndex > 0 && !m_isSigned)
    {
        // Into the geometry file first; the legacy key goes only once the file is safely in place.
        const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
        if (!folder.empty() &&
            MeshManagerWriteRecordFile(folder, meshName, ProjectIO::DBAccessor::Encode(record)))
        {
            db.Delete("meshes::" + meshName);
            *migrated = true;
        }
    }
    if (record.bytesPerIndex < 0)
    {
        // The name goes on the failed list at once, while it stays pending until the completion
        // below runs.
        set->AddFailedMeshName(listed);
        // Finishing the last pending name refreshes and shares opacities: that belongs to the frame thread.
        completion = [this, release, set, listed] {
            release();
            set->FinishPendingMesh(listed, false);
            ShowMissingMeshMessage();
        };
        return;
    }
    if (m_stop)
        return;
    // The mesh gets the address of m_stop, so m_stop has to outlive the construction; the
    // destructor ends the pool before the members go.
    auto mesh = std::make_shared<SurfaceMesh>(record, meshName, &m_stop);

    std::vector<std::string> tagNames;
    std::vector<std::shared_ptr<MeshTag>> tagObjects;
    // Names and objects are filled side by side, so entry i of one list belongs to entry i of the
    // other.
    for (const std::string& tag : MeshManagerGet(db, "meshSpecificTags::" + meshName, std::vector<std::string>()))
    {
        if (m_stop)
            return;
        // A tag the project's tag list lacks has no object: the mesh does not carry it.
        if (const auto found = m_tags.find(tag); found != m_tags.end())
        {
            tagNames.push_back(tag);
            tagObjects.push_back(found->second);
        }
    }
    mesh->SetStoredTagNames(tagNames);
    mesh->SetTags(tagObjects);

    if (!m_meshCounts.count(listed))
    {
        // Sizes are in bytes and a float takes 4: 2400 bytes at 6 floats per vertex are 2400 / 6 /
        // 4 = 100 vertices. Below, 1800 index bytes at 2 bytes each are 900 indices, or 300
        // triangles. A zero or negative divisor gives a count of 0 instead of a division by zero.
        const int32_t vertices = record.floatsPerVertex > 0 ? record.uncompressedVertexSize / record.floatsPerVertex / 4 : 0;
        const int32_t triangles = record.bytesPerIndex > 0 ? record.uncompressedIndexSize / record.bytesPerIndex / 3 : 0;
        if (m_stop)
            return;
        const int32_t counts[2] = {vertices, triangles};
        // Last check before the store is written; past this point counts and box are stored
        // together even if a stop comes in between.
        if (m_stop)
            return;
        // The counts and the box in one batch: the box is overwritten, never deleted first (without it the mesh
        // would not be listed at the next opening).
        const auto box = mesh->GetBoundingBox();
        ProjectIO::DBAccessor::BatchScope batch(db);
        MeshManagerPutRaw(db, "meshMeta::" + listed, std::string(reinterpret_cast<const char*>(counts), sizeof(counts)));
        MeshManagerPutRaw(db, "meshBoundingBoxes::" + listed, MeshManagerBoxBytes(box.first, box.second));
    }

    // Shared, because the completion uses it after this function has returned. It stays empty for
    // a mesh without a texture.
    auto material = std::make_shared<MeshMaterialRecord>();
    if (mesh->IsTextured())
    {
        Print(0, "loading texture image for %s\n", meshName.c_str());
        if (m_stop)
            return;
        const RecordSource materialSource = ReadMaterial(experiment, meshName, *material);
        // Moved like the geometry: the file is written first and the stored record is deleted only
        // if that worked. A material without an image is left where it is.
        if (materialSource == RecordSource::Store && !material->imageBlock.empty() && !m_isSigned)
        {
            const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
            if (!folder.empty() && MeshManagerWriteRecordFile(folder, ProjectIO::MaterialFileName(meshName),
                                                              ProjectIO::DBAccessor::Encode(*material)))
            {
                db.Delete("meshMaterials::" + meshName);
                *migrated = true;
            }
        }
    }

    // What needs the graphics device or changes the set is kept for this hand-over. It lowers the
    // count before it looks at m_stop, so a stopped load is still counted as over. Transform,
    // colour and opacity are set before AddMesh, so the set receives a finished mesh, and the name
    // stops being pending only after the mesh is in.
    completion = [this, release, set, mesh, listed, material, migrated, db]() mutable {
        release();
        if (m_stop)
            return;
        if (mesh->IsTextured())
            mesh->CreateMaterialTexture(*material);
        mesh->SetTransform(MeshManagerGet(db, "meshTransform::" + mesh->GetName(), glm::mat4(1.0f)));
        mesh->Upload(true);
        // The set asks its owning project's manager again; a set without one keeps these.
        mesh->SetColor(GetMeshColor(mesh));
        mesh->SetOpacity(GetMeshOpacity(mesh));
        set->AddMesh(mesh);
        set->FinishPendingMesh(listed, false);
        // Compacting waits until no name is pending, and the exchange clears the flag, so that it
        // happens once for all the records moved.
        if (set->GetPendingMeshNames().empty() && migrated->exchange(false))
            db.Compact();
    };
}

void MeshManager::ShowMissingMeshMessage()
{
    Print(1, "%s\n", k_missingMeshesMessage);
    // Notices set on the manager itself win over those of the core. With neither, the log line
    // above is all there is.
    IToolNotices* notices = m_notices ? m_notices : m_core ? m_core->GetToolNotices() : nullptr;
    if (notices)
        notices->ShowLargeMessage(k_missingMeshesMessage, 5000);
}

// Corrects the stored set transform once per experiment. The flag counts as true when it is
// absent, so a project that never stored it is looked at on its first opening.
void MeshManager::AdjustMeshOnlyTransforms(const glm::mat4& placement)
{
    if (!m_db || !MeshManagerGet(*m_db, "needsMeshOnlyAdjustment", true))
        return;
    const glm::mat4 set = MeshManagerGet(*m_db, "meshTransform", glm::mat4(1.0f));
    // A transform on the set or on a single mesh is reason enough to adjust. If all are identity,
    // only the flag is written.
    bool adjust = set != glm::mat4(1.0f);
    if (!adjust)
        for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, "meshTransform::"))
        {
            glm::mat4 m(1.0f);
            // A record that is too short leaves m as the identity and so does not call for an
            // adjustment.
            if (bytes.size() >= sizeof(m))
                std::memcpy(&m, bytes.data(), sizeof(m));
            adjust = adjust || m != glm::mat4(1.0f);
        }
    // A placement with determinant 0 has no inverse, so the transform is left as stored and only
    // the flag is written.
    if (adjust && glm::determinant(placement) != 0.0f)
    {
        // The standard room placement of an empty box, taken back out of the project's own placement.
        UserCoordinateFrameTransformation standard;
        standard.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
        standard.ResetPositionInRoom(false);
        glm::mat4 room = standard.GetTransform();
        // The box has no extent, so fitting it to the room may give infinite or undefined entries.
        // One such entry replaces the whole matrix with the identity, which keeps it out of the
        // product stored below.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (!std::isfinite(room[c][r]))
                    room = glm::mat4(1.0f);
        // The adjusted transform and the note that it is done go together: a kill between them would adjust
        // the transform a second time at the next opening.
        ProjectIO::DBAccessor::BatchScope batch(*m_db);
        // Read from right to left: the stored set transform is applied first, then the room
        // placement, then the inverse of the project's own placement. When that placement is
        // applied on top, it cancels the inverse and leaves room * set.
        m_db->SetValueInExperiment("meshTransform", glm::inverse(placement) * room * set);
        m_db->SetValueInExperiment("needsMeshOnlyAdjustment", false);
        return;
    }
    // Written when there was nothing to adjust too, so that later openings return at the first
    // test.
    m_db->SetValueInExperiment("needsMeshOnlyAdjustment", false);
}

// Runs the completions of finished loading jobs, so stored meshes appear in the set only while
// this is being called. The meshes of both hands are cleared at the end, so a hand mesh lasts no
// longer than until the next call.
void MeshManager::Update()
{
    if (m_pool)
        m_pool->Update();
    FollowSharedAppearance();
    SetHandMesh(nullptr, 0);
    SetHandMesh(nullptr, 1);
}

// Looks at a different counter than IsLoadingStoredMeshes: the jobs queued by InjectMeshes are
// counted in m_outstandingLoads, not here.
bool MeshManager::IsLoading() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingMeshCounter != 0;
}

// A load counts until its completion starts, not just until the worker is done, so this stays true
// as long as finished meshes still wait for Update.
bool MeshManager::IsLoadingStoredMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outstandingLoads > 0;
}

// Returns at once when no pool exists, which is the case until InjectMeshes has found a name to
// load.
void MeshManager::WaitForLoadingJobs()
{
    if (m_pool)
        m_pool->WaitAll();
}

// The set's transform has the bare key "meshTransform"; the transform of a single mesh has "::"
// and its name appended.
void MeshManager::SaveSetTransform(const glm::mat4& transform)
{
    if (m_db)
        m_db->SetValueInExperiment("meshTransform", transform);
}

void MeshManager::SaveMeshTransform(const std::string& name, const glm::mat4& transform)
{
    // An empty name would write a key that belongs to no mesh.
    if (m_db && !name.empty())
        m_db->SetValueInExperiment("meshTransform::" + name, transform);
}

// Black stands for a name the manager does not know. A mesh queued by InjectMeshes has an entry
// even without a stored colour, because the default is filled in there.
glm::vec3 MeshManager::GetStoredColor(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_storedColors.find(name);
    return found == m_storedColors.end() ? glm::vec3(0.0f) : found->second;
}

// [SECTION] Import

std::string MeshManager::GetMeshIOName() const
{
    // The import thread changes the name while others ask for it, so the string is copied out
    // under the lock.
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    return m_ioName;
}

void MeshManager::SetMeshIOName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    m_ioName = name;
}

// Imports the files one after the other on the calling thread and shows one message at the end
// about those left out or imported in part. True means that at least one file was stored or that
// the list was empty. It is false for a signed project, without a store, and after a cancel, even
// if some files had been stored by then.
bool MeshManager::ImportMeshFiles(const std::vector<std::string>& paths)
{
    if (m_isSigned)
    {
        // Set to 100 although nothing was done, so that whoever watches the progress sees the
        // import as over.
        m_ioPercentage = 100.0f;
        NotificationMessage("Cannot import surfaces into a signed project");
        return false;
    }
    SetMeshIOName("");
    m_ioPercentage = 0.0f;
    m_filesTotal = int32_t(paths.size());
    m_filesDone = 0;
    if (!m_db)
        return false;
    ProjectIO::DBAccessor db = *m_db;
    // What the user is told at the end: each file left out, or imported without some of its parts, and why.
    std::vector<std::string> leftOut;
    size_t storedCount = 0;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // The exchange uses the request up, so it does not stop the next import as well. It is
        // looked at only between files: the one being read is finished, files already stored stay,
        // and the closing message is left out.
        if (m_cancel.exchange(false))
        {
            m_ioPercentage = 100.0f;
            return false;
        }
        const fs::path path(paths[i]);
        const std::string fileName = path.filename().string();
        SetMeshIOName(fileName);
        // Counted as the file starts, so during the first of three files the value is 1, not 0.
        ++m_filesDone;
        Print(0, "%s\n", paths[i].c_str());
        std::string extension = path.extension().string();
        // Lower case, so that "CELL.OBJ" is recognised too. The parameter is an unsigned char
        // because tolower is undefined for negative values, which a plain char can hold for bytes
        // beyond ASCII.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        SurfaceMesh::ImportOutcome outcome;
        // The file name becomes both the key in the store and the name of the mesh's file, so it
        // is checked before any reader gets to use it.
        if (!ProjectIO::IsSafeName(fileName))
        {
            Print(1, "The mesh file name %s cannot name a stored mesh; it is skipped\n", fileName.c_str());
            outcome.notes.push_back("its name cannot name a stored mesh");
        }
        else if (extension == ".obj" || extension == ".ng" || extension == ".glb" || extension == ".fbx" ||
                 extension == ".stp" || extension == ".step")
        {
            // A temporary object: the readers write the result to the store and the mesh folder,
            // and nothing is added to a mesh set here.
            SurfaceMesh mesh(fileName, SurfaceMesh::Kind::Import);
            try
            {
                if (extension == ".obj")
                    outcome = mesh.LoadOBJ(path, db, m_meshesFolder);
                else if (extension == ".ng")
                    outcome = mesh.LoadNgMesh(path, db, m_meshesFolder);
                else if (extension == ".fbx")
                    outcome = mesh.LoadFBX(path, db, m_meshesFolder);
                else if (extension == ".glb")
                    outcome = mesh.LoadGLB(path, db, m_meshesFolder);
                else
                    outcome = mesh.LoadSTEP(path, db, m_meshesFolder);
            }
            catch (const std::exception& error)
            {
                Print(2, "Importing %s failed: %s\n", paths[i].c_str(), error.what());
                // An exception costs only this file. Its text becomes the reason shown to the
                // user, and the loop goes on with the next one.
                outcome.stored = false;
                outcome.notes.push_back(error.what());
            }
        }
        else
        {
            Print(1, "%s is not a kind of mesh file the import reads; it is skipped\n", fileName.c_str());
            outcome.notes.push_back(extension.empty() ? std::string("a file without an extension is not read")
                                                      : "\"" + extension + "\" files are not read");
        }
        // A file that was not stored always ends up with at least one note, so none drops out of
        // the closing message silently.
        if (outcome.stored)
            ++storedCount;
        else if (outcome.notes.empty())
            outcome.notes.push_back("nothing in it could be imported");
        if (!outcome.notes.empty())
        {
            // Two notes on a stored file give "cell.obj: imported, but first note; second note";
            // without the import the line starts "cell.obj: ".
            std::string line = fileName + (outcome.stored ? ": imported, but " : ": ");
            for (size_t n = 0; n < outcome.notes.size(); ++n)
                line += (n ? "; " : "") + outcome.notes[n];
            leftOut.push_back(line);
        }
        // Counts finished files whether or not they were stored: after the first of four the value
        // is 1 / 4 * 100 = 25.
        m_ioPercentage = float(i + 1) / float(paths.size()) * 100.0f;
    }
    m_ioPercentage = 100.0f;
    if (!leftOut.empty())
    {
        // The log names every file; the box as many as it holds, then how many more the log names.
        constexpr size_t k_shownBytes = 1600;
        std::string text = storedCount == 0 ? "No mesh was imported:" : "Not everything was imported:";
        for (const std::string& line : leftOut)
            Print(1, "Mesh import: %s\n", line.c_str());
        size_t shown = 0;
        // Stops at the first line that does not fit. With a heading of 21 bytes and five lines of
        // 500, the sums tested are 521, 1022, 1523 and 2024, the line breaks included; the fourth
        // is too much, so three lines are shown and the text ends with "and 2 more files".
        while (shown < leftOut.size() && text.size() + leftOut[shown].size() < k_shownBytes)
            text += "\n" + leftOut[shown++];
        if (shown < leftOut.size())
            text += "\nand " + std::to_string(leftOut.size() - shown) + " more files, each named in the log";
        // Passed as an argument and not as the format, because file names may contain percent
        // signs.
        NotificationMessage("%s", text.c_str());
    }
    return storedCount > 0 || paths.empty();
}

// Waits for the previous import or export before it starts the new one, so only one runs at a time
// and the caller may block here.
void MeshManager::StartMeshIO(std::function<void()> work)
{
    JoinMeshIO();
    std::lock_guard<std::mutex> lock(m_ioThreadMutex);
    // An exception that left the thread function would end the whole program, so it is caught and
    // logged here. The work refers to the manager by a bare pointer; the destructor's join keeps
    // the manager alive for it.
    m_ioThread = std::make_unique<std::thread>([work = std::move(work)] {
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            Print(2, "Mesh import or export failed: %s\n", error.what());
        }
    });
}

// Does nothing when no thread is running or when the mesh-IO thread itself calls it, since a
// thread cannot join itself.
void MeshManager::JoinMeshIO()
{
    std::lock_guard<std::mutex> lock(m_ioThreadMutex);
    if (m_ioThread && m_ioThread->joinable() && m_ioThread->get_id() != std::this_thread::get_id())
        m_ioThread->join();
}

void MeshManager::ImportMeshFilesAsync(std::vector<std::string> paths)
{
    // The list moves into the closure, so it outlives this call. The result of ImportMeshFiles is
    // dropped here.
    StartMeshIO([this, paths = std::move(paths)] { ImportMeshFiles(paths); });
}

void MeshManager::ExportMeshesAsync(std::vector<std::string> names, std::vector<std::string> outputs)
{
    StartMeshIO([this, names = std::move(names), outputs = std::move(outputs)] { ExportMeshesToOBJ(names, outputs); });
}

// [SECTION] Editing

bool MeshManager::RenameMesh(const std::string& oldName, const std::string& newName)
{
    // A rename is a copy followed by a delete: check the new name, read all that is stored under
    // the old one, write the new files, swap the records in one batch, then remove the old files.
    // Every failure before the batch is stored leaves the old mesh as it was.
    if (m_isSigned)
    {
        NotificationMessage("Cannot rename surfaces in a signed project");
        return false;
    }
    if (!m_db)
        return false;
    if (!ProjectIO::IsSafeName(oldName) || !ProjectIO::IsSafeName(newName))
    {
        Print(1, "A mesh cannot be renamed from %s to %s: not a usable file name\n", oldName.c_str(), newName.c_str());
        return false;
    }
    const std::string experiment = m_db->GetCurrentExperiment();
    const fs::path folder = ExperimentFolder();
    MeshGeometryRecord existing;
    std::string ignored;
    // Renaming onto itself would delete the mesh; onto another stored mesh would overwrite it, and so would a
    // name whose material file another mesh uses ("cell" and "cell.obj" share "cell.mtl").
    bool taken = oldName == newName || ReadGeometry(experiment, newName, existing) != RecordSource::None ||
                 MeshManagerGetRaw(*m_db, "meshMeta::" + newName, ignored);
    const std::string newMaterial = ProjectIO::MaterialFileName(newName);
    std::vector<std::string> stored;
    // A mesh may be known only by one kind of record or only by its file, so the names are
    // gathered from three kinds of records and from the folder. Duplicates do no harm, as each
    // name is only compared.
    for (const char* prefix : {"meshMeta::", "meshes::", "meshBoundingBoxes::"})
        for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, prefix))
            stored.push_back(MeshManagerLastPiece(key));
    boost::system::error_code listError;
    if (!folder.empty() && fs::is_directory(folder, listError))
        for (fs::directory_iterator it(folder, listError), end; !listError && it != end; it.increment(listError))
            if (it->path().extension() != ".mtl")
                stored.push_back(it->path().filename().string());
    // The old name is left out of the comparison: renaming "cell" to "cell.obj" is allowed even
    // though both use "cell.mtl", because the file passes to the new name.
    for (const std::string& name : stored)
        taken = taken || (name != oldName && ProjectIO::MaterialFileName(name) == newMaterial);
    if (taken)
    {
        Print(1, "A mesh cannot be renamed from %s to %s: that name is taken\n", oldName.c_str(), newName.c_str());
        return false;
    }

    MeshGeometryRecord geometry;
    ReadGeometry(experiment, oldName, geometry);
    std::string meta, box;
    // Eight zero bytes are the two int32 counts; the 24 further down are the six floats of a box.
    // The new name thus gets both records even when the old one lacked them, and the box is what
    // lists a mesh at the next opening.
    if (!MeshManagerGetRaw(*m_db, "meshMeta::" + oldName, meta))
        meta = std::string(8, '\0');
    const auto tags = MeshManagerGet(*m_db, "meshSpecificTags::" + oldName, std::vector<std::string>());
    MeshMaterialRecord material;
    ReadMaterial(experiment, oldName, material);
    const glm::mat4 transform = MeshManagerGet(*m_db, "meshTransform::" + oldName, glm::mat4(1.0f));
    const glm::vec3 colour = MeshManagerGet(*m_db, "meshColors::" + oldName, glm::vec3(0.0f));
    if (!MeshManagerGetRaw(*m_db, "meshBoundingBoxes::" + oldName, box))
        box = std::string(24, '\0');

    // The new mesh's files must be in place before anything of the old one goes.
    if (folder.empty() || !MeshManagerWriteRecordFile(folder, newName, ProjectIO::DBAccessor::Encode(geometry)))
    {
        Print(2, "Renaming the mesh %s failed: its file cannot be written\n", oldName.c_str());
        return false;
    }
    // Without an image no material file is written. If writing one fails, the geometry file just
    // made is taken away again, so that the new name does not look taken at the next try.
    if (!material.imageBlock.empty() &&
        !MeshManagerWriteRecordFile(folder, ProjectIO::MaterialFileName(newName), ProjectIO::DBAccessor::Encode(material)))
    {
        Print(2, "Renaming the mesh %s failed: its material file cannot be written\n", oldName.c_str());
        boost::system::error_code error;
        fs::remove(folder / newName, error);
        return false;
    }
    // The new name's records come and the old name's go in one batch; the old files go once that is stored.
    {
        ProjectIO::DBAccessor::BatchScope batch(*m_db);
        MeshManagerPutRaw(*m_db, "meshMeta::" + newName, meta);
        m_db->SetValueInExperiment("meshSpecificTags::" + newName, tags);
        MeshManagerPutRaw(*m_db, "meshBoundingBoxes::" + newName, box);
        // An identity transform is not stored, because reading an absent one gives the identity
        // anyway. Black is treated likewise below: it is what an absent colour was read as, and
        // storing it would replace the default that InjectMeshes uses.
        if (transform != glm::mat4(1.0f))
            m_db->SetValueInExperiment("meshTransform::" + newName, transform);
        if (colour != glm::vec3(0.0f))
            m_db->SetValueInExperiment("meshColors::" + newName, colour);
        // Joins the batch opened above, so the old records go only if the new ones are stored.
        DeleteStoredMeshRecords(oldName);
        // The old records still stand after a failed commit, so the new files are removed. A
        // material file shared by both names is kept, since the old mesh still needs it.
        if (!batch.Commit())
        {
            Print(2, "Renaming the mesh %s failed: its records cannot be stored\n", oldName.c_str());
            boost::system::error_code error;
            fs::remove(folder / newName, error);
            if (!material.imageBlock.empty() && ProjectIO::MaterialFileName(oldName) != newMaterial)
                fs::remove(folder / newMaterial, error);
            return false;
        }
    }
    // A material file that the new name shares stays (it now belongs to the new name).
    RemoveStoredMeshFiles(oldName, ProjectIO::MaterialFileName(oldName) != newMaterial);
    return true;
}

void MeshManager::DeleteMeshFromDB(const std::string& name)
{
    DeleteStoredMesh(name, true);
}

// Does nothing for an empty name, a signed project or a manager without a store. Deleting a mesh
// that is already gone is harmless, which lets SettleReplacements repeat an interrupted deletion.
void MeshManager::DeleteStoredMesh(const std::string& name, bool withMaterialFile)
{
    if (name.empty() || m_isSigned || !m_db)
        return;
    // The records first, in one batch, then the files: a kill between leaves files no record lists, never a
    // listed mesh without its file.
    {
        ProjectIO::DBAccessor::BatchScope batch(*m_db);
        DeleteStoredMeshRecords(name);
        // If the batch cannot be stored the files are kept too, so the mesh stays whole.
        if (!batch.Commit())
        {
            Print(2, "The mesh %s could not be deleted from the store\n", name.c_str());
            return;
        }
    }
    RemoveStoredMeshFiles(name, withMaterialFile);
}

// Opens no batch of its own: callers hold one, so that the deletions take effect together. The
// caller must also have checked that m_db is set.
void MeshManager::DeleteStoredMeshRecords(const std::string& name)
{
    m_db->Delete("meshes::" + name);
    for (const char* prefix : {"meshBoundingBoxes::", "meshMeta::", "meshColors::", "meshSpecificTags::", "meshMaterials::"})
        m_db->Delete(prefix + name);
    m_db->Delete("meshTransform::" + name);
}

// Files that are missing are passed over, and a failed removal is not reported. With
// withMaterialFile false the material file stays, which RenameMesh asks for when the new name uses
// the same one.
void MeshManager::RemoveStoredMeshFiles(const std::string& name, bool withMaterialFile)
{
    const fs::path folder = ExperimentFolder();
    boost::system::error_code error;
    const fs::path file = ProjectIO::SafeChildPath(folder, name);
    if (!file.empty() && fs::is_regular_file(file, error))
        fs::remove(file, error);
    const fs::path materialFile = ProjectIO::SafeChildPath(folder, ProjectIO::MaterialFileName(name));
    if (withMaterialFile && !materialFile.empty() && fs::is_regular_file(materialFile, error))
        fs::remove(materialFile, error);
}

namespace
{
// The mark's key ends in the first of the new names, so BeginReplacement and EndReplacement have
// to be given the same list in the same order.
constexpr const char* k_meshReplacementPrefix = "meshReplacement::";

// The mark's value: the old names, "//", the new names, each list joined by "/" (which no mesh name holds).
std::string MeshManagerJoinNames(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : "/") + name;
    return joined;
}

// For "b/c" the first piece ends at 1 and the next start is 2; no further slash is found, so the
// end is the length, 3, and the loop stops at 4. Empty pieces are dropped, so an empty text gives
// no names.
std::vector<std::string> MeshManagerSplitNames(const std::string& joined)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start < joined.size())
    {
        const size_t end = std::min(joined.find('/', start), joined.size());
        if (end > start)
            names.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return names;
}
} // namespace

// To be called before the first new mesh is stored, with EndReplacement after the last. Replacing
// "a" by "b" and "c" writes "a//b/c" under "meshReplacement::b". If the program ends in between,
// SettleReplacements reads the mark at the next opening. The old list may be empty, the new one
// may not.
bool MeshManager::BeginReplacement(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames)
{
    if (m_isSigned || !m_db || newNames.empty())
        return false;
    // One unusable name refuses the whole mark, since the names in it are later used to delete
    // records and files.
    for (const std::vector<std::string>* names : {&oldNames, &newNames})
        for (const std::string& name : *names)
            if (!ProjectIO::IsSafeName(name))
                return false;
    return MeshManagerPutRaw(*m_db, k_meshReplacementPrefix + newNames.front(),
                             MeshManagerJoinNames(oldNames) + "//" + MeshManagerJoinNames(newNames));
}

// Call it only once all new meshes are stored, because it deletes the old ones without checking.
// The mark goes last: if the program ends before that, the next opening finds the new meshes
// complete and deletes the remaining old ones.
void MeshManager::EndReplacement(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames)
{
    if (m_isSigned || !m_db || newNames.empty())
        return;
    for (const std::string& name : oldNames)
        DeleteStoredMesh(name, true);
    m_db->Delete(k_meshReplacementPrefix + newNames.front());
}

// Splits at the first "//": in "a//b/c" that is position 1, so the old names are "a" and the new
// ones "b" and "c". False means that the separator or the new names are missing, or that a name is
// unusable; both lists are then empty, so a caller cannot act on half a mark.
bool MeshManager::ParseReplacementMark(const std::string& mark, std::vector<std::string>& oldNames,
                                       std::vector<std::string>& newNames)
{
    oldNames.clear();
    newNames.clear();
    const size_t split = mark.find("//");
    if (split == std::string::npos)
        return false;
    oldNames = MeshManagerSplitNames(mark.substr(0, split));
    newNames = MeshManagerSplitNames(mark.substr(split + 2));
    bool safe = !newNames.empty();
    for (const std::vector<std::string>* names : {&oldNames, &newNames})
        for (const std::string& name : *names)
            safe = safe && ProjectIO::IsSafeName(name);
    if (!safe)
    {
        oldNames.clear();
        newNames.clear();
    }
    return safe;
}

// Brings each replacement that was cut short to one of its two ends, so that old and new meshes do
// not stand side by side. LoadMeshTransforms calls it before it lists the meshes.
void MeshManager::SettleReplacements()
{
    if (m_isSigned || !m_db)
        return;
    for (const auto& [key, bytes] : MeshManagerRawPairs(*m_db, k_meshReplacementPrefix))
    {
        std::vector<std::string> oldNames, newNames;
        if (!ParseReplacementMark(bytes, oldNames, newNames))
        {
            // A damaged mark names nothing to delete: the meshes stay as stored.
            Print(1, "A damaged mark of a mesh replacement is dropped\n");
            m_db->Delete(k_meshReplacementPrefix + MeshManagerLastPiece(key));
            continue;
        }
        // A new mesh is stored once its box is: the box is its last record.
        std::string box;
        bool complete = true;
        // Every new mesh has to have its box. With the mark "a//b/c" and a box for "b" only,
        // complete is false.
        for (const std::string& name : newNames)
            complete = complete && MeshManagerGetRaw(*m_db, "meshBoundingBoxes::" + name, box);
        // A complete replacement is finished by deleting the old meshes, an incomplete one undone
        // by deleting the new ones. In the example "b" and "c" go and "a" stays.
        for (const std::string& name : complete ? oldNames : newNames)
            DeleteStoredMesh(name, true);
        Print(0, "A replacement of meshes ended early was %s\n", complete ? "finished" : "undone");
        // Deleted after the meshes, so that an interruption in the loop above leaves the mark for
        // the next opening, which comes to the same decision.
        m_db->Delete(k_meshReplacementPrefix + MeshManagerLastPiece(key));
    }
}

// Clears the records and files of the current experiment only; the other experiments' folders are
// not touched.
void MeshManager::DeleteAllMeshes()
{
    if (m_isSigned || !m_db)
        return;
    // The records first, in one batch, then the folder (as DeleteStoredMesh).
    {
        ProjectIO::DBAccessor::BatchScope batch(*m_db);
        for (const char* prefix :
             {"meshMeta::", "meshSpecificTags::", "meshColors::", "meshBoundingBoxes::", "meshes::", "meshMaterials::"})
            m_db->DeleteWithPrefixInExperiment(prefix);
        // When the batch is not stored the folder is kept, as the records still refer to its
        // files.
        if (!batch.Commit())
        {
            Print(2, "The meshes could not be deleted from the store\n");
            return;
        }
    }
    const fs::path folder = ExperimentFolder();
    boost::system::error_code error;
    // An empty path means that no folder could be named, and nothing may be removed then.
    if (!folder.empty())
        fs::remove_all(folder, error);
}

// Gives each target the material of the source as a file of its own, overwriting one it already
// has. Signed projects are turned away first, so the archive need not be searched: the source is
// the file in the folder or, failing that, the record in the store.
void MeshManager::CopyMeshMaterials(const std::string& source, const std::vector<std::string>& targets)
{
    if (m_isSigned || m_stop || !m_db)
        return;
    MeshMaterialRecord record;
    const std::string experiment = m_db->GetCurrentExperiment();
    const fs::path folder = ExperimentFolder();
    std::string bytes;
    const fs::path sourceFile = ProjectIO::SafeChildPath(folder, ProjectIO::MaterialFileName(source));
    if (!(MeshManagerReadFile(sourceFile, bytes) && MeshManagerDecode(bytes, record)))
    {
        record = MeshMaterialRecord();
        if (MeshManagerGetRaw(*m_db, "meshMaterials::" + source, bytes))
            MeshManagerDecode(bytes, record);
    }
    // A source without an image leaves the targets' files as they are.
    if (record.imageBlock.empty() || m_stop || folder.empty())
        return;
    // Encoded once, as each target gets the same bytes. A target that cannot be written is logged
    // and the others still get theirs.
    const std::string encoded = ProjectIO::DBAccessor::Encode(record);
    for (const std::string& target : targets)
        if (!MeshManagerWriteRecordFile(folder, ProjectIO::MaterialFileName(target), encoded))
            Print(1, "The material of %s cannot be written\n", target.c_str());
}
