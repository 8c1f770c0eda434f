// Finding the files of a TIFF series: DirectoryDescription lists the reference's folder, keeps the names of
// the reference's shape and reads every such file's header, leaving out files of another image layout.
//   inspect:       InspectByReferenceFile and GetFileList over a folder of single-page files;
//   reference:     the least a header check of every file costs: TIFFOpen and TIFFClose of each, in a bare
//                  loop (libtiff reads the first directory);
//   listing only:  the folder listed and the names matched, no file opened (what the classification cost
//                  before it read headers).
// The folder holds TS_SERIES_BENCH_FILES files (default 2000) of 512 x 512 16-bit pixels, written once; the
// page cache is warm, as it is for a user who converts a folder just written or looked at.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <tiffio.h>

#include "BenchSupport.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Conversion/FileOrder.h"
#include "Volumes/TIFFWriter.h"

namespace fs = boost::filesystem;

namespace
{
struct Series
{
    fs::path folder;
    std::vector<std::string> files;
};

const Series& GetSeries()
{
    static const Series s_series = []
    {
        Series series;
        const char* count = std::getenv("TS_SERIES_BENCH_FILES");
        const int files = count ? std::max(2, std::atoi(count)) : 2000;
        series.folder = fs::temp_directory_path() / fs::unique_path("ts-series-bench-%%%%%%%%");
        fs::create_directories(series.folder);
        std::vector<uint16_t> plane(512 * 512);
        for (int i = 0; i < files; ++i)
        {
            for (size_t v = 0; v < plane.size(); ++v)
                plane[v] = uint16_t(v * 7 + size_t(i) * 13);
            char name[32];
            std::snprintf(name, sizeof(name), "plane_%05d.tif", i);
            const fs::path path = series.folder / name;
            if (WriteTiffStack(reinterpret_cast<const uint8_t*>(plane.data()), 512, 512, 1, 2, 1, 1, path.wstring()) !=
                k_tiffWritten)
                std::abort();
            series.files.push_back(path.string());
        }
        return series;
    }();
    return s_series;
}

struct Cleanup
{
    ~Cleanup()
    {
        boost::system::error_code error;
        fs::remove_all(GetSeries().folder, error);
    }
};

void BM_InspectFolder(benchmark::State& state)
{
    const Series& series = GetSeries();
    for (auto _ : state)
    {
        DirectoryDescription description;
        description.InspectByReferenceFile(series.files[series.files.size() / 2]);
        const std::vector<std::string> list = description.GetFileList();
        if (list.size() != series.files.size())
            state.SkipWithError("the series lost files");
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["files"] = double(series.files.size());
}

void BM_ReferenceOpenEveryFile(benchmark::State& state)
{
    const Series& series = GetSeries();
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state)
    {
        for (const std::string& path : series.files)
        {
            TIFF* tiff = TIFFOpen(path.c_str(), "r");
            if (!tiff)
                state.SkipWithError("a file did not open");
            uint32_t width = 0;
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
            benchmark::DoNotOptimize(width);
            TIFFClose(tiff);
        }
    }
}

void BM_ReferenceListingOnly(benchmark::State& state)
{
    const Series& series = GetSeries();
    for (auto _ : state)
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(series.folder))
        {
            std::vector<std::string> texts;
            std::vector<std::string> runs;
            const std::string name = entry.path().filename().string();
            FileOrder::SplitDigitRuns(name, texts, runs);
            if (fs::is_regular_file(entry.status()))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
    }
}

void BM_Cleanup(benchmark::State& state)
{
    for (auto _ : state)
        static const Cleanup s_cleanup;
}
}  // namespace

BENCHMARK(BM_InspectFolder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceOpenEveryFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceListingOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Cleanup)->Iterations(1);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_InspectFolder_median", "BM_ReferenceOpenEveryFile_median"},
                                        {"BM_InspectFolder_median", "BM_ReferenceListingOnly_median"}});
}
