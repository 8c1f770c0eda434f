// The project library at 10,000 entries and the card store at 100 cards, each beside a bare reference on the
// same data:
// - SaveLibrary against JsonCpp's styled writer plus write, fsync and rename of the same document;
// - ReloadLibrary (parse, then the save that follows it) against the bare parse of the same file, and against
//   that parse plus the reference save;
// - GetProjectCards of 100 cards (one project among others) against a bare LevelDB scan of the same keys.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <json/value.h>
#include <json/writer.h>
#include <leveldb/db.h>

#include "BenchSupport.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVJson.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_entries = 10000;

// A private state folder for the whole run.
const fs::path& Home()
{
    // The lambda runs once, at the first call, so every later caller gets the same folder.
    // Changing the environment belongs here because code that looks up its folders afterwards then
    // finds the private ones.
    static const fs::path home = []
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string that keeps
        // them at its very end.
        std::string pattern = (fs::temp_directory_path() / "ts-librarybench-XXXXXX").string();
        const fs::path folder = ::mkdtemp(pattern.data());
        ::setenv("HOME", folder.c_str(), 1);
        // An XDG variable already set by the user would take precedence over a default under HOME,
        // so each one is redirected too, to a subfolder named after the variable.
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (folder / variable).c_str(), 1);
        return folder;
    }();
    return home;
}

// Builds the filled library at the first call and hands out that same object afterwards. It is
// held through a pointer and never deleted, so no destructor runs at exit. Because each benchmark
// calls it, any one of them can run alone under a filter.
VolumeLibrary& Library()
{
    static VolumeLibrary* library = []
    {
        // Must come before the constructor, so that the library cannot pick up the user's own
        // folders from the environment.
        Home();
        auto* l = new VolumeLibrary();
        l->ReloadLibrary();
        for (int i = 0; i < k_entries; ++i)
        {
            VolumeLibrary::LibraryEntry e;
            e.name = "Project " + std::to_string(i);
            e.path = "/data/projects/" + e.name + "/" + e.name + ".tsj";
            // The remainder spreads the entries evenly: 10,000 over 50 folder names gives 200 in
            // each, and entry 123 goes to "Folder 23" with channel 3 in its notes.
            e.displayPath = "Folder " + std::to_string(i % 50);
            e.notes = "Acquired on the confocal, channel " + std::to_string(i % 4);
            e.voxelSize = "0.5 0.5 2.0";
            e.creationDate = "2025-03-03T05:07:09Z";
            e.dataType = "16-Bit";
            e.isSigned = VolumeLibrary::LibraryEntry::NOT_SIGNED;
            l->PutEntry(e, "hash" + std::to_string(i), false);
        }
        // One save after the loop puts the complete library on disk, where LibraryText reads it
        // back.
        l->SaveLibrary();
        return l;
    }();
    return *library;
}

std::string LibraryText()
{
    Library();
    FILE* f = std::fopen(Library().GetFilePath().c_str(), "rb");
    std::string text;
    char buffer[65536];
    size_t n = 0;
    // Only the n bytes just read are appended, so a short last block adds nothing stale from the
    // buffer; a count of zero ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

Json::Value Parse(const std::string& text)
{
    Json::Value root;
    QV::ParseJson(text, root);
    return root;
}

// The reference save: styled text, written, flushed and renamed over a file of its own.
void ReferenceSave(const Json::Value& root)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    const std::string text = writer.write(root);
#pragma GCC diagnostic pop
    const std::string target = (Home() / "reference.json").string();
    // The temporary file sits beside its target because rename replaces a file atomically only
    // within one filesystem. Its data is flushed before the rename, so the final name does not
    // come to stand for text that is still unwritten.
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short or failed write ends the whole run, since timing a partial save would make the
    // reference look too fast.
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    ::fsync(fd);
    ::close(fd);
    std::rename(temporary.c_str(), target.c_str());
    // The rename changes the folder, not the file, so the folder needs its own fsync for the new
    // name to survive a crash.
    const int folder = ::open(Home().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
}

void BM_SaveLibrary(benchmark::State& state)
{
    VolumeLibrary& library = Library();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.SaveLibrary());
}
// The five repetitions are what the median is computed from; with aggregates only, the single runs
// are left out of the report.
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceStyledWriteFsyncRename(benchmark::State& state)
{
    // Reading and parsing happen once before the loop, so the timed part is the formatting and the
    // disk work alone.
    const Json::Value root = Parse(LibraryText());
    for (auto _ : state)
        ReferenceSave(root);
}
BENCHMARK(BM_ReferenceStyledWriteFsyncRename)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReloadLibrary(benchmark::State& state)
{
    VolumeLibrary& library = Library();
    for (auto _ : state)
        library.ReloadLibrary();
}
BENCHMARK(BM_ReloadLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceBareParse(benchmark::State& state)
{
    // The text is loaded up front, so reading the file is not timed. Freeing the parsed tree is,
    // because the temporary dies within each round.
    const std::string text = LibraryText();
    for (auto _ : state)
        benchmark::DoNotOptimize(Parse(text));
}
BENCHMARK(BM_ReferenceBareParse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceParseThenSave(benchmark::State& state)
{
    const std::string text = LibraryText();
    for (auto _ : state)
        ReferenceSave(Parse(text));
}
BENCHMARK(BM_ReferenceParseThenSave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 100 cards of "Brain" between the cards of two neighbouring projects: `store(project, id, card)` for each.
template <class Store> void ForEachCard(Store store)
{
    for (const char* project : {"Brain", "Brain2", "BrainX"})
        for (int i = 0; i < 100; ++i)
        {
            CardRecord card;
            card.m_projectName = project;
            card.m_title = "View " + std::to_string(i);
            card.m_description = "No Description";
            card.m_shaderSettings = std::string(600, 's');
            card.m_imageDataThumbnail = std::string(2000, 't');
            card.m_hasPose = true;
            char id[40];
            // Zero padding gives 32 hex digits whatever the number, so i = 1 (7919) ends in 1eef
            // and keys sort in the order of i. The ids repeat across the three projects; only the
            // project name tells those cards apart.
            std::snprintf(id, sizeof id, "%032x", i * 7919);
            store(std::string(project), std::string(id), card);
        }
}

CardManager& Cards()
{
    static CardManager* cards = []
    {
        Home();
        auto* c = new CardManager();
        ForEachCard([c](const std::string& project, const std::string& id, const CardRecord& card)
                    { c->SaveCardToDB(project, id, card); });
        return c;
    }();
    return *cards;
}

void BM_GetProjectCards(benchmark::State& state)
{
    CardManager& cards = Cards();
    for (auto _ : state)
    {
        const ProjectCards found = cards.GetProjectCards("Brain");
        // The store holds 300 cards, 100 per project, so another count means that cards were lost
        // or a neighbour's were taken in.
        if (found.size() != 100)
            state.SkipWithError("wrong card count");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_GetProjectCards)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same keys and values read with a bare prefix scan of a second store holding the same records.
void BM_ReferenceLevelDBPrefixScan(benchmark::State& state)
{
    // The benchmark function is entered several times, while LevelDB locks an open store against a
    // second open, so the handle is static and the records are written once.
    static leveldb::DB* db = []
    {
        leveldb::DB* copy = nullptr;
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB::Open(options, (Home() / "scan").string(), &copy);
        ForEachCard([copy](const std::string& project, const std::string& id, const CardRecord& card)
                    { copy->Put(leveldb::WriteOptions(), project + "::" + id, card.ToBytes()); });
        return copy;
    }();
    // The colons keep the neighbours out. In LevelDB's default byte order '2' < ':' < 'X', so the
    // keys of Brain2 come just before this range and those of BrainX just after it.
    const std::string prefix = "Brain::";
    for (auto _ : state)
    {
        std::map<std::string, std::string> found;
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        // Seek lands on the first key not below the prefix, and the scan stops at the first key
        // without it. Cutting the prefix's 7 characters leaves the bare card id.
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            found.emplace(it->key().ToString().substr(prefix.size()), it->value().ToString());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ReferenceLevelDBPrefixScan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // Each pair names the measured row first and its reference second. The names are plain text,
    // so renaming a benchmark function means changing them here as well.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_SaveLibrary_median", "BM_ReferenceStyledWriteFsyncRename_median"},
                                        {"BM_ReloadLibrary_median", "BM_ReferenceBareParse_median"},
                                        {"BM_ReloadLibrary_median", "BM_ReferenceParseThenSave_median"},
                                        {"BM_GetProjectCards_median", "BM_ReferenceLevelDBPrefixScan_median"}});
}
