// The retrieve of one study from a DICOM server on loopback (Orthanc from Debian, started by the benchmark with
// a private storage folder), beside DCMTK's movescu retrieving the same study as the reference.
//   PacsLoad:           DICOMQuery::Load into the retrieve folder (emptied by Load itself).
//   MovescuReference:   movescu -S (Study Root, study level, the same Study Instance UID), receiving on the same
//                       port into a folder emptied before each run; a fresh process each time, as a user runs it.
// The study: k_instances CT slices of k_side x k_side 16-bit samples, explicit VR little endian. Both rows report
// instances per second; their ratio (ours / movescu; above 1 is faster) is the figure to watch.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "PACS/DICOMQuery.h"
#include "PACS/PACSTestServer.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_instances = 200;
constexpr int k_side = 256;
constexpr const char* k_benchStudy = "1.2.826.0.1.3680043.10.543.77";

const char* const k_benchWriter = R"PY(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
out, count, side, study = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
y, x = np.mgrid[0:side, 0:side]
for i in range(count):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"; ds.SOPInstanceUID = "%s.1.%d" % (study, i + 1)
    ds.StudyInstanceUID = study; ds.SeriesInstanceUID = study + ".1"; ds.Modality = "CT"
    ds.PatientName = "Bench"; ds.PatientID = "B1"; ds.StudyID = "1"; ds.SeriesNumber = 1; ds.InstanceNumber = i + 1
    ds.ImagePositionPatient = [0, 0, 0.8 * i]; ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.7, 0.7]; ds.SliceThickness = 0.8; ds.Rows = side; ds.Columns = side
    ds.PhotometricInterpretation = "MONOCHROME2"; ds.SamplesPerPixel = 1; ds.BitsAllocated = 16
    ds.BitsStored = 16; ds.HighBit = 15; ds.PixelRepresentation = 0
    ds.PixelData = ((x + 3 * y + 7 * i) % 4096).astype("<u2").tobytes()
    meta = FileMetaDataset(); meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID; meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False; ds.preamble = b"\0" * 128
    ds.save_as("%s/slice%04d.dcm" % (out, i), write_like_original=False)
)PY";

// The server holding the study, and the user's folders, for the whole program.
struct PacsBenchSetup
{
    PACSTest::UserFolders user;
    TestSupport::ScratchFolder files{"ts-pacs-bench"};
    std::unique_ptr<PACSTest::Server> server;
    bool ready = false;

    PacsBenchSetup()
    {
        if (!PACSTest::Server::Installed())
            return;
        const std::string script = files / "write.py";
        std::FILE* out = std::fopen(script.c_str(), "w");
        std::fputs(k_benchWriter, out);
        std::fclose(out);
        fs::create_directories(files / "study");
        const std::string command = "/usr/bin/python3 '" + script + "' '" + (files / "study") + "' " +
                                    std::to_string(k_instances) + " " + std::to_string(k_side) + " " + k_benchStudy;
        server = std::make_unique<PACSTest::Server>();
        ready = std::system(command.c_str()) == 0 && server->Running() && server->Store({files / "study"});
    }
    DicomServerInfo Info() const
    {
        return {"bench", PACSTest::k_serverAETitle, "127.0.0.1", std::to_string(server->DicomPort())};
    }
};

PacsBenchSetup& PacsBench()
{
    static PacsBenchSetup s_setup;
    return s_setup;
}

size_t PacsBenchCount(const std::string& folder)
{
    size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
        ++count;
    return count;
}

void PacsLoad(benchmark::State& state)
{
    PacsBenchSetup& setup = PacsBench();
    if (!setup.ready)
    {
        state.SkipWithError("the DICOM server (package orthanc) is missing or did not take the study");
        return;
    }
    DICOMQuery query;
    query.SetRetrievePort(setup.server->RetrievePort());
    size_t received = 0;
    for (auto _ : state)
    {
        query.Load(setup.Info(), "B1", k_benchStudy);
        received = PacsBenchCount(DICOMQuery::GetRetrieveFolder());
    }
    if (!query.GetLastError().empty() || received != size_t(k_instances))
        state.SkipWithError(("retrieve failed: " + query.GetLastError()).c_str());
    state.counters["instances_per_s"] =
        benchmark::Counter(double(k_instances) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PacsLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void MovescuReference(benchmark::State& state)
{
    PacsBenchSetup& setup = PacsBench();
    if (!setup.ready)
    {
        state.SkipWithError("the DICOM server (package orthanc) is missing or did not take the study");
        return;
    }
    const std::string folder = setup.files / "movescu";
    const std::string command = "movescu -S -aet " + std::string(PACSTest::k_ownAETitle) + " -aec " +
                                PACSTest::k_serverAETitle + " -aem " + PACSTest::k_ownAETitle + " --port " +
                                std::to_string(setup.server->RetrievePort()) + " -od '" + folder +
                                "' -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + k_benchStudy +
                                " 127.0.0.1 " + std::to_string(setup.server->DicomPort()) + " > /dev/null 2>&1";
    size_t received = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("movescu failed");
        received = PacsBenchCount(folder);
    }
    if (received != size_t(k_instances))
        state.SkipWithError("movescu did not receive the whole study");
    state.counters["instances_per_s"] =
        benchmark::Counter(double(k_instances) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MovescuReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"PacsLoad", "MovescuReference"}});
}
