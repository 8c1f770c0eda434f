// The presentation library at 10,000 entries (each with a cached 16x16 thumbnail) and an enciphered presentation
// of 128 MB, each beside a bare reference on the same data:
// - SaveLibrary against JsonCpp's styled writer plus write, fsync and rename of the same document;
// - ReloadLibrary against the bare parse of the same file;
// - GetPresentationFile of the enciphered presentation against reading the file whole and XORing the same
//   keystream over it (the deciphering alone, without the presentation reader).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "BenchSupport.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/StreamCipher.h"

namespace
{
namespace fs = boost::filesystem;

// Spread over 50 folders further down, this gives 200 entries to each folder.
constexpr int k_entries = 10000;
constexpr size_t k_presentationBytes = size_t(128) << 20;
// Shared by the library, which enciphers with it, and the XOR reference, which passes it to
// StreamCipher. Both rows need the same key to do the same keystream work.
constexpr const char* k_key = "bench key";

// Removes the run's folder (its presentation is large) when the program ends.
struct RemovedAtExit
{
    fs::path folder;
    // The error_code overload keeps a failed removal from throwing out of a destructor while the
    // program exits.
    ~RemovedAtExit()
    {
        boost::system::error_code code;
        fs::remove_all(folder, code);
    }
};

// Creates the scratch home on first use and points HOME and the XDG variables into it. It has to
// run before anything looks up a data folder, or a lookup based on these variables would reach the
// user's real files. s_removed is declared ahead of home, so it is destroyed after it.
const fs::path& Home()
{
    static RemovedAtExit s_removed;
    static const fs::path home = [] {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a temporary or a literal.
        std::string pattern = (fs::temp_directory_path() / "ts-presentationbench-XXXXXX").string();
        const fs::path folder = ::mkdtemp(pattern.data());
        ::setenv("HOME", folder.c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (folder / variable).c_str(), 1);
        s_removed.folder = folder;
        return folder;
    }();
    return home;
}

fs::path LibraryFile() { return QV::FileSystem::GetAbsolutePath(PresentationLibrary::k_fileName, QV::Location::ProgramData); }

// Reads in binary through stream buffer iterators, so whitespace and line ends arrive unchanged. A
// file that can't be opened gives an empty string.
std::string ReadWhole(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Built once, by whichever benchmark runs first, and then shared. Each benchmark calls it before
// its timed loop, so the setup isn't measured and a filtered run still finds its files. The object
// is never deleted, so its destructor can't run at exit around the removal of the folder.
PresentationLibrary& Library()
{
    static PresentationLibrary* library = [] {
        Home();
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(16, 16, 1));
        // A row is 16 pixels of 3 bytes, hence 48. Values wrap at 256: x = 47, y = 15 gives 235 +
        // 45 = 280, stored as 24.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x)
                picture.GetScanLinePtr(y, 0)[x] = uint8_t(x * 5 + y * 3);
        const std::string thumbnail = PresentationLibrary::EncodeThumbnail(picture);
        std::vector<PresentationLibrary::PresentationEntry> entries(k_entries);
        std::vector<fs::path> folders;
        for (int i = 0; i < 50; ++i)
            folders.push_back("Course " + std::to_string(i));
        for (int i = 0; i < k_entries; ++i)
        {
            entries[i].fileName = "Presentation " + std::to_string(i) + ".tsp";
            entries[i].thumbnailString = thumbnail;
            // Entry 123 lands in "Course 23". Only the listing is made here; no presentation files
            // are written for these names.
            entries[i].parentPath = folders[i % 50];
        }
        fs::create_directories(LibraryFile().parent_path());
        // The temporary stream closes at the end of this statement, so the whole document is in
        // the file before ReloadLibrary reads it.
        std::ofstream(LibraryFile().string(), std::ios::binary) << PresentationLibrary::Serialise(entries, folders);
        auto* l = new PresentationLibrary();
        l->ReloadLibrary();
        // Set ahead of EncryptPresentationFile below, which is given only a file name and no key.
        l->SetEncryptionKey(k_key);

        // One presentation carrying one large attached file, enciphered.
        PresentationFile presentation;
        presentation.header.formatVersion = PresentationFileWriter::k_formatVersion;
        presentation.header.title = "Large";
        PresentationFile::SupplementaryFile file;
        file.name = "clip.mp4";
        file.format = PresentationFile::MP4;
        std::string bytes(k_presentationBytes, '\0');
        // Marks the first byte of every 4096-byte block with its block number, modulo 256: offset
        // 8192 holds 2, and block 256 is back to 0. The rest stays zero.
        for (size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        // bytes lives until the lambda returns, so the memory behind this handle is still there
        // while the writer runs.
        file.file = QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), {});
        presentation.files.push_back(file);
        const fs::path source = Home() / "Large.tsp";
        PresentationFileWriter().WriteFileWorkingDir(presentation, source);
        l->ImportFile(source);
        l->EncryptPresentationFile("Large.tsp");
        return l;
    }();
    return *library;
}

void BM_SaveLibrary(benchmark::State& state)
{
    PresentationLibrary& library = Library();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.SaveLibrary());
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceStyledWriteFsyncRename(benchmark::State& state)
{
    // Called for its side effect: the library file must exist before it is read below.
    Library();
    Json::Value root;
    Json::CharReaderBuilder builder;
    const std::string text = ReadWhole(LibraryFile());
    // Parsed once outside the loop, so the timed part is only formatting and writing.
    std::unique_ptr<Json::CharReader>(builder.newCharReader())->parse(text.data(), text.data() + text.size(), &root, nullptr);
    const std::string target = (Home() / "reference.json").string();
    for (auto _ : state)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Formatting sits inside the loop because SaveLibrary's row is compared with the whole
        // path from document to disk.
        Json::StyledWriter writer;
        const std::string out = writer.write(root);
#pragma GCC diagnostic pop
        // The temporary file is in the target's own folder, so the rename stays within one file
        // system and replaces the target in a single step.
        const std::string temporary = target + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, out.data(), out.size()) != ssize_t(out.size()))
            std::abort();
        ::fsync(fd);
        ::close(fd);
        // Comes after the fsync of the data, so the final name never refers to content that hasn't
        // been flushed.
        std::rename(temporary.c_str(), target.c_str());
        // The rename changes the directory, not the file, so the directory needs its own fsync to
        // make the new name durable.
        const int folder = ::open(Home().c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(folder);
        ::close(folder);
    }
}
// Five repetitions with aggregates only produce the "_median" row that main looks up by name.
BENCHMARK(BM_ReferenceStyledWriteFsyncRename)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReloadLibrary(benchmark::State& state)
{
    PresentationLibrary& library = Library();
    for (auto _ : state)
        library.ReloadLibrary();
}
BENCHMARK(BM_ReloadLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceBareParse(benchmark::State& state)
{
    Library();
    for (auto _ : state)
    {
        // Read afresh in each iteration, so the reference pays for file access as well as parsing.
        const std::string text = ReadWhole(LibraryFile());
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader>(builder.newCharReader())->parse(text.data(), text.data() + text.size(), &root,
                                                                          nullptr);
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_ReferenceBareParse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetPresentationFileEnciphered(benchmark::State& state)
{
    PresentationLibrary& library = Library();
    for (auto _ : state)
    {
        const PresentationFile presentation = library.GetPresentationFile("Large.tsp");
        // Checks that the one attached file came back; its content isn't compared.
        if (presentation.files.size() != 1)
            state.SkipWithError("the enciphered presentation did not read");
    }
    // Counts the attached payload, 134,217,728 bytes per iteration, not the size of the file on
    // disk. The reference counts the same figure, so the two rates can be compared.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_presentationBytes));
}
BENCHMARK(BM_GetPresentationFileEnciphered)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReferenceReadAndXor(benchmark::State& state)
{
    Library();
    const fs::path file = QV::FileSystem::GetAbsolutePath("presentation/Large.tsp", QV::Location::ProgramData);
    const size_t size = fs::file_size(file);
    for (auto _ : state)
    {
        // One read(2) loop into one buffer, then the keystream over everything after the header.
        std::unique_ptr<char[]> bytes(new char[size]);
        const int fd = ::open(file.c_str(), O_RDONLY);
        size_t done = 0;
        // read may return fewer bytes than asked for, so the loop continues from done. Zero,
        // meaning the file ended early, aborts just as an error does.
        while (done < size)
        {
            const ssize_t n = ::read(fd, bytes.get() + done, size - done);
            if (n <= 0)
                std::abort();
            done += size_t(n);
        }
        ::close(fd);
        // Skips the 22-byte header: a file of 100 bytes would have bytes 22 to 99, 78 in all, run
        // through the cipher.
        StreamCipher::CryptWithKey(bytes.get() + 22, size - 22, k_key);
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_presentationBytes));
}
BENCHMARK(BM_ReferenceReadAndXor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
} // namespace

int main(int argc, char** argv)
{
    // Each pair names the measured row first and its reference second. The names must match the
    // registered functions plus "_median", so renaming a benchmark means changing it here too.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_SaveLibrary_median", "BM_ReferenceStyledWriteFsyncRename_median"},
                                        {"BM_ReloadLibrary_median", "BM_ReferenceBareParse_median"},
                                        {"BM_GetPresentationFileEnciphered_median", "BM_ReferenceReadAndXor_median"}});
}
