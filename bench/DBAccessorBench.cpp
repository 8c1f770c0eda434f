// Small-record writes and reads through ProjectIO::DBAccessor, each beside the bare LevelDB call on a store
// opened with the same options (the reference rows), so the cost of the handle (the shared store, the
// experiment lock, the key making and the serialisation into a memory file) shows as the gap. An import's
// 10,000 records stored as one held-back batch stand beside the same records written one by one and beside a
// bare LevelDB write batch.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include "BenchSupport.h"
#include "ProjectFileIO/DBAccessor.h"

namespace
{

// Record names wrap at this count, so the write benchmarks overwrite a bounded set of keys however
// many iterations the library chooses.
constexpr int k_keys = 4096;

// A store in a fresh temporary folder, removed with the fixture.
class TempStoreFolder
{
public:
    // Only the outer folder is made here; the "store" folder inside it is left to whoever opens
    // the database.
    TempStoreFolder()
        : m_folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("dbbench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_folder);
    }
    // Each benchmark declares this object before its database handle, so the handle is destroyed
    // first and the files are no longer in use when they are removed. Keep that order in new
    // benchmarks. A failed removal is ignored, as a destructor must not throw.
    ~TempStoreFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_folder, ignored);
    }
    boost::filesystem::path Store() const { return m_folder / "store"; }

private:
    boost::filesystem::path m_folder;
};

// Gives the name without the experiment prefix; the raw calls put "default::" in front themselves.
// With 4096 keys, both 0 and 4096 give "countingPoints::0".
std::string RecordName(int i)
{
    return "countingPoints::" + std::to_string(i % k_keys);
}

// A 20-byte value like a counting point record.
const std::string k_value(20, 'v');

std::unique_ptr<leveldb::DB> OpenBare(const boost::filesystem::path& folder)
{
    // The comparison is fair only while these options equal the ones the handle uses. The folder
    // is new each time, so the database has to be created on opening.
    leveldb::Options options;
    options.create_if_missing = true;
    options.max_open_files = 64;
    leveldb::DB* db = nullptr;
    if (!leveldb::DB::Open(options, folder.string(), &db).ok())
        return nullptr;
    // LevelDB hands over a raw pointer that the caller must delete; the unique_ptr takes it on. A
    // failed open gives null, which each caller turns into a skipped benchmark.
    return std::unique_ptr<leveldb::DB>(db);
}

// The experiment is added only if the store opened, and a failure of either step is reported as
// false.
bool OpenAccessor(ProjectIO::DBAccessor& db, const boost::filesystem::path& folder)
{
    db.SetPath(folder);
    return db.Open() && db.AddDirectory("default");
}

void DBAccessorPutScoped(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state)
    {
        // The key is built inside the loop, so making the scoped key counts as part of the write,
        // as the string joining does in the reference.
        std::string key;
        db.MakeExperimentKey(RecordName(i++), key);
        benchmark::DoNotOptimize(db.Put(key, k_value));
    }
    state.SetItemsProcessed(state.iterations());
}

void DBAccessorSetStringInExperiment(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.SetStringInExperiment(RecordName(i++), k_value));
    state.SetItemsProcessed(state.iterations());
}

void ReferenceLevelDBPut(benchmark::State& state)
{
    TempStoreFolder folder;
    std::unique_ptr<leveldb::DB> db = OpenBare(folder.Store());
    if (!db)
        return state.SkipWithError("open failed");
    int i = 0;
    // Default write options do not sync, so a put returns without waiting for the disk, and the
    // row measures LevelDB's own work more than the drive.
    for (auto _ : state)
        benchmark::DoNotOptimize(db->Put(leveldb::WriteOptions(), "default::" + RecordName(i++), k_value).ok());
    state.SetItemsProcessed(state.iterations());
}

void DBAccessorGetStringInExperiment(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    // All 4096 records are written before timing starts. The names wrap at the same count, so each
    // read asks for a key that was stored.
    for (int i = 0; i < k_keys; ++i)
        db.SetStringInExperiment(RecordName(i), k_value);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.GetStringInExperiment(RecordName(i++), std::string()));
    state.SetItemsProcessed(state.iterations());
}

void DBAccessorGetRaw(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    for (int i = 0; i < k_keys; ++i)
        db.Put("default::" + RecordName(i), k_value);
    int i = 0;
    // Kept outside the loop so that one string serves all reads; the reference below does the
    // same.
    std::string value;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.Get("default::" + RecordName(i++), value));
    state.SetItemsProcessed(state.iterations());
}

void ReferenceLevelDBGet(benchmark::State& state)
{
    TempStoreFolder folder;
    std::unique_ptr<leveldb::DB> db = OpenBare(folder.Store());
    if (!db)
        return state.SkipWithError("open failed");
    for (int i = 0; i < k_keys; ++i)
        db->Put(leveldb::WriteOptions(), "default::" + RecordName(i), k_value);
    int i = 0;
    std::string value;
    for (auto _ : state)
        benchmark::DoNotOptimize(db->Get(leveldb::ReadOptions(), "default::" + RecordName(i++), &value).ok());
    state.SetItemsProcessed(state.iterations());
}

// One iteration is a whole import, so the item counts are multiplied by this to give a rate per
// record: 3 iterations report 30,000 items.
constexpr int k_importRecords = 10000;

void DBAccessorImportAsOneBatch(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    for (auto _ : state)
    {
        // A new scope for each iteration, so the delete and the 10,000 puts of one import are
        // committed together and the next import starts with its own batch.
        ProjectIO::DBAccessor::BatchScope batch(db);
        db.DeletePrefix("swcVertices::");
        for (int i = 0; i < k_importRecords; ++i)
            db.Put("default::swcVertices::" + std::to_string(i), k_value);
        benchmark::DoNotOptimize(batch.Commit());
    }
    state.SetItemsProcessed(state.iterations() * k_importRecords);
}

void DBAccessorImportRecordByRecord(benchmark::State& state)
{
    TempStoreFolder folder;
    ProjectIO::DBAccessor db;
    if (!OpenAccessor(db, folder.Store()))
        return state.SkipWithError("open failed");
    for (auto _ : state)
    {
        db.DeletePrefix("swcVertices::");
        // Here no batch is open, so each record is a write of its own; the gap to the batched
        // import is the price of that.
        for (int i = 0; i < k_importRecords; ++i)
            benchmark::DoNotOptimize(db.Put("default::swcVertices::" + std::to_string(i), k_value));
    }
    state.SetItemsProcessed(state.iterations() * k_importRecords);
}

void ReferenceLevelDBImportBatch(benchmark::State& state)
{
    TempStoreFolder folder;
    std::unique_ptr<leveldb::DB> db = OpenBare(folder.Store());
    if (!db)
        return state.SkipWithError("open failed");
    for (auto _ : state)
    {
        leveldb::WriteBatch batch;
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        const std::string prefix = "default::swcVertices::";
        // The first iteration finds nothing to delete; later ones queue a delete for each of the
        // 10,000 records left by the one before. A write batch is applied in order, so the puts
        // added afterwards win over the deletes of the same keys.
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            batch.Delete(it->key());
        // An open iterator pins the state of the database it was made from, so it is released
        // before the write.
        it.reset();
        for (int i = 0; i < k_importRecords; ++i)
            batch.Put(prefix + std::to_string(i), k_value);
        // The whole batch goes in as one atomic write, deletes and puts together.
        benchmark::DoNotOptimize(db->Write(leveldb::WriteOptions(), &batch).ok());
    }
    state.SetItemsProcessed(state.iterations() * k_importRecords);
}

} // namespace

// The benchmark's name is taken from the function's name, and main refers to it as a string.
// Renaming a function means changing the pair there as well.
BENCHMARK(DBAccessorImportAsOneBatch);
BENCHMARK(DBAccessorImportRecordByRecord);
BENCHMARK(ReferenceLevelDBImportBatch);
BENCHMARK(DBAccessorPutScoped);
BENCHMARK(DBAccessorSetStringInExperiment);
BENCHMARK(ReferenceLevelDBPut);
BENCHMARK(DBAccessorGetStringInExperiment);
BENCHMARK(DBAccessorGetRaw);
BENCHMARK(ReferenceLevelDBGet);

int main(int argc, char** argv)
{
    // Each pair is a benchmark and the reference it is held against. Both import forms share one
    // reference, so their ratios can be compared with each other directly; the same holds for the
    // two writes and the two reads.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"DBAccessorImportAsOneBatch", "ReferenceLevelDBImportBatch"},
                                        {"DBAccessorImportRecordByRecord", "ReferenceLevelDBImportBatch"},
                                        {"DBAccessorPutScoped", "ReferenceLevelDBPut"},
                                        {"DBAccessorSetStringInExperiment", "ReferenceLevelDBPut"},
                                        {"DBAccessorGetStringInExperiment", "ReferenceLevelDBGet"},
                                        {"DBAccessorGetRaw", "ReferenceLevelDBGet"}});
}
