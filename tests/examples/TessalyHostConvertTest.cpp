// tessaly-host convert and info over files that other tools wrote (h5py, python3-zarr, pydicom) or that the
// host's own sample command writes: what is refused and why, which files make a series, and the voxel size
// and unit a converted or opened project reports.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Volumes/TIFFWriter.h"
#include "Volumes/VoxelUnit.h"
#include "Platform/DiskSpace.h"

namespace fs = std::filesystem;
using TIFFTestFiles::TempFolder;

namespace
{
struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs tessaly-host with the arguments (each quoted for the shell) inside `folder`, ended after `seconds`
// (exit code 124) should it hang; the user's folders of the engine stay inside `folder`. `limits` are shell
// commands run before it (ulimit).
HostRun Host(const TempFolder& folder, const std::vector<std::string>& arguments, int seconds = 300,
             const std::string& limits = "")
{
    const std::string home = (folder.Path() / "home").string();
    std::string command = "cd '" + folder.Path().string() + "' && " + (limits.empty() ? "" : limits + " && ") +
                          "HOME='" + home + "' XDG_DATA_HOME='" + home +
                          "/data' XDG_CONFIG_HOME='" + home + "/config' XDG_STATE_HOME='" + home +
                          "/state' timeout " + std::to_string(seconds) + " '" TS_BINARY_DIR "/examples/tessaly-host'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " > host.out 2> host.err";
    const int status = std::system(command.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder.Path() / "host.out");
    run.error = ReadText(folder.Path() / "host.err");
    return run;
}

// Runs a script of Debian's Python (which has h5py, python3-zarr and pydicom) in `folder`.
bool Python(const TempFolder& folder, const std::string& script)
{
    const fs::path file = folder.Path() / "make.py";
    std::ofstream(file) << script;
    const std::string command =
        "cd '" + folder.Path().string() + "' && /usr/bin/python3 '" + file.string() + "' > python.log 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    if (!made)
        ADD_FAILURE() << ReadText(folder.Path() / "python.log");
    return made;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// The Imaris test files of the reader tests: main.ims (unit "um"), five-channels.ims,
// larger-than-data.ims, ...
bool MakeImarisFiles(const TempFolder& folder)
{
    const std::string command = "/usr/bin/python3 '" TS_SOURCE_DIR
                                "/tests/Import/Readers/HDF5/make_ims_files.py' '" +
                                folder.Path().string() + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// An OME-Zarr store of format 2 with one level of `shape` (t, c, z, y, x) in micrometres, of which only
// the first chunk is written when `fill` is set.
std::string ZarrStoreScript(const std::string& name, const std::string& shape, const std::string& chunks, bool fill)
{
    return "import numpy as np, zarr\n"
           "root = zarr.open_group('" + name + "', mode='w')\n"
           "array = root.create_dataset('0', shape=" + shape + ", chunks=" + chunks +
           ", dtype='u1', fill_value=0, dimension_separator='/')\n" +
           (fill ? "array[(slice(0, 1),) * 5] = 7\n" : "") +
           "axes = [{'name': 't', 'type': 'time'}, {'name': 'c', 'type': 'channel'}] + "
           "[{'name': n, 'type': 'space', 'unit': 'micrometer'} for n in 'zyx']\n"
           "root.attrs['multiscales'] = [{'version': '0.4', 'axes': axes, 'datasets': [{'path': '0', "
           "'coordinateTransformations': [{'type': 'scale', 'scale': [1, 1, 2, 0.5, 0.5]}]}]}]\n";
}

// [SECTION] refusals

TEST(TessalyHostConvert, AVolumeNoDiskHereHoldsIsRefusedBeforeItStartsNamingBothSizes)
{
    // 4096 x 16384 x 16384 bytes (2^40) declared by a store that holds no chunk: 37,449 blocks of
    // 512 x 512 x 128 voxels.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, ZarrStoreScript("huge.zarr", "(1, 1, 4096, 16384, 16384)", "(1, 1, 64, 512, 512)",
                                               false)));
    const uint64_t estimate = uint64_t(37449) << 25;
    struct statvfs space{};
    ASSERT_EQ(::statvfs(folder.Path().c_str(), &space), 0);
    if (uint64_t(space.f_bavail) * space.f_frsize >= estimate)
        GTEST_SKIP() << "this file system holds the whole project";
    const HostRun run = Host(folder, {"convert", "huge.zarr", "out"}, 120);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(Has(run.error, "huge.zarr/.zattrs cannot be converted into out: the project would take an estimated " +
                                   Platform::FormatBytes(estimate) + " (" +
                                   std::to_string(estimate) + " bytes), but the disk ")) << run.error;
    EXPECT_TRUE(Has(run.error, " bytes) free")) << run.error;
    // No empty project is left in the way of a second try.
    EXPECT_FALSE(fs::exists(folder.Path() / "out" / "huge")) << run.out;
}

TEST(TessalyHostConvert, ImagesTheReadersWouldCutShortAreRefused)
{
    TempFolder folder;
    ASSERT_TRUE(MakeImarisFiles(folder));
    ASSERT_TRUE(Python(folder, ZarrStoreScript("five.zarr", "(1, 5, 4, 8, 8)", "(1, 1, 4, 8, 8)", true)));
    struct Case
    {
        const char* input;
        const char* message;
    };
    const Case cases[] = {
        {"five-channels.ims", "five-channels.ims holds an image of 5 channels; at most 4 are read"},
        {"five.zarr", "holds an image of 5 channels; at most 4 are read"},
        {"larger-than-data.ims", "declares an image of 500 x 20 x 4 voxels, but its data hold only 50 x 20 x 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const HostRun run = Host(folder, {"convert", c.input, "out"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Has(run.error, c.message)) << run.error;
        EXPECT_FALSE(Has(run.out, "Converting")) << run.out;
    }
}

// [SECTION] series

TEST(TessalyHostConvert, FilesOfAnotherImageAreNoPartOfTheReferencesSeries)
{
    TempFolder folder;
    struct Sample
    {
        const char* name;
        const char* width;
        const char* height;
        const char* depth;
    };
    const Sample samples[] = {{"big16.tif", "16", "16", "16"}, {"big32.tif", "32", "32", "32"},
                              {"tiny2.tif", "2", "2", "1"},    {"tiny4.tif", "4", "4", "1"},
                              {"tiny8.tif", "8", "8", "1"}};
    for (const Sample& s : samples)
        ASSERT_EQ(Host(folder, {"sample", s.name, s.width, s.height, s.depth}).exitCode, 0) << s.name;

    struct Case
    {
        const char* reference;
        const char* size;
        std::vector<std::string> leftOut;
    };
    const Case cases[] = {
        {"big16.tif", "\"size\": [16, 16, 16], \"frames\": 1", {"big32.tif"}},
        {"tiny8.tif", "\"size\": [8, 8, 1], \"frames\": 1", {"tiny2.tif", "tiny4.tif"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reference);
        const std::string output = std::string("out-") + c.reference;
        const HostRun run = Host(folder, {"convert", c.reference, output});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, "1 file(s)")) << run.out;
        for (const std::string& other : c.leftOut)
        {
            const std::string warning = other + " is left out of the series of " + c.reference + ": it holds ";
            EXPECT_TRUE(Has(run.error, warning)) << run.error;
            EXPECT_EQ(run.error.find(warning), run.error.rfind(warning)) << "one warning each";
        }
        const HostRun info = Host(folder, {"info", output});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, c.size)) << info.out;
    }
}

// [SECTION] voxel size and unit

TEST(TessalyHostConvert, ASegmentationTakesItsSpacingFromTheSharedFunctionalGroups)
{
    // A 1-bit segmentation as segmentation writers store it: no Pixel Spacing in the data set, the pixel
    // measures in the shared functional groups.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
ds = Dataset()
ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.66.4'
ds.SOPInstanceUID = generate_uid()
ds.StudyInstanceUID = generate_uid()
ds.SeriesInstanceUID = generate_uid()
ds.Modality = 'SEG'
ds.SeriesNumber = 5
ds.InstanceNumber = 1
ds.Rows, ds.Columns, ds.NumberOfFrames = 6, 7, 3
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = ds.BitsStored = 1
ds.HighBit = 0
ds.PixelRepresentation = 0
measures = Dataset()
measures.PixelSpacing = [0.8, 0.6]
measures.SliceThickness = 1.5
measures.SpacingBetweenSlices = 1.25
shared = Dataset()
shared.PixelMeasuresSequence = [measures]
ds.SharedFunctionalGroupsSequence = [shared]
frames = []
for f in range(3):
    position = Dataset()
    position.ImagePositionPatient = [0.0, 0.0, 1.25 * f]
    frame = Dataset()
    frame.PlanePositionSequence = [position]
    frames.append(frame)
ds.PerFrameFunctionalGroupsSequence = frames
ds.PixelData = pack_bits((np.arange(3 * 6 * 7) % 3 == 0).astype(np.uint8))
ds['PixelData'].VR = 'OB'
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = ds.SOPClassUID
meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.file_meta = meta
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.preamble = b'\0' * 128
ds.save_as('seg.dcm', write_like_original=False)
)"));
    const HostRun run = Host(folder, {"convert", "seg.dcm", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const HostRun info = Host(folder, {"info", "out"});
    ASSERT_EQ(info.exitCode, 0) << info.error;
    EXPECT_TRUE(Has(info.out, "\"size\": [7, 6, 3]")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"voxelSize\": [0.6, 0.8, 1.25], \"voxelUnit\": \"mm\"")) << info.out;
}

TEST(TessalyHostConvert, TheMicrometreIsSpeltOneWayInValidUTF8)
{
    // Converted projects and files opened in place as projects (an Imaris file, an OME-Zarr store) all
    // report the unit U+03BC "m"; info's JSON is valid UTF-8 throughout.
    TempFolder folder;
    ASSERT_TRUE(MakeImarisFiles(folder));
    ASSERT_TRUE(Python(folder, ZarrStoreScript("cells.zarr", "(1, 1, 4, 8, 8)", "(1, 1, 4, 8, 8)", true)));
    ASSERT_EQ(Host(folder, {"convert", "main.ims", "converted-ims"}).exitCode, 0);
    ASSERT_EQ(Host(folder, {"convert", "cells.zarr", "converted-zarr"}).exitCode, 0);
    for (const char* project : {"main.ims", "cells.zarr", "converted-ims", "converted-zarr"})
    {
        SCOPED_TRACE(project);
        const HostRun info = Host(folder, {"info", project});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, "\"voxelUnit\": \"\xCE\xBCm\"")) << info.out;
        EXPECT_TRUE(VoxelUnit::IsValidUTF8(info.out)) << info.out;
    }
}

// [SECTION] memory and disk

// Of /proc/meminfo, in bytes.
uint64_t MachineMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key >> kib)
        if (key == "MemTotal:")
            return kib * 1024;
    return 0;
}

// 64 planes of 4096 x 4096 (2 GB of 16-bit voxels) under an address-space limit of a quarter of the
// machine's memory: the conversion keeps to a quarter of that, reading its wide layers in slabs as the plane
// size asks, and no budget warning is given. Holding every block of a layer raw took 1.8 GB here.
TEST(TessalyHostConvert, WidePlanesConvertWithinAQuarterOfAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves its shadow memory beside the program's, far beyond an address-space limit "
                    "of a quarter of the machine, so the host could not start under one";
#endif
    TempFolder folder;
    TIFFTestFiles::Layout layout;
    layout.width = layout.height = 4096;
    layout.pages = 64;
    layout.bits = 16;
    layout.rowsPerStrip = 64;
    TIFFTestFiles::WriteTIFF((folder.Path() / "wide.tif").string(), layout);
    const uint64_t limit = MachineMemory() / 4;
    ASSERT_GT(limit, 0u);
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &before), 0);
    const HostRun run =
        Host(folder, {"convert", "wide.tif", "out"}, 600, "ulimit -v " + std::to_string(limit / 1024));
    ASSERT_EQ(run.exitCode, 0) << run.error;
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &after), 0);
    // The largest child of this test: the host (the layout's writer ran in this process).
    EXPECT_LE(uint64_t(after.ru_maxrss) * 1024, limit / 4);
    EXPECT_FALSE(Has(run.error, "Memory budget")) << run.error;
    const HostRun info = Host(folder, {"info", "out"});
    ASSERT_EQ(info.exitCode, 0) << info.error;
    EXPECT_TRUE(Has(info.out, "\"size\": [4096, 4096, 64]")) << info.out;
    EXPECT_FALSE(Has(info.out, "unfinished")) << info.out;
}

// A project whose file may not grow past 20 MB (RLIMIT_FSIZE, as a disk that fills up): the large records
// that the writers put side by side fail, and the conversion ends with the store's reason, not a
// signal; the project stays an unfinished conversion.
TEST(TessalyHostConvert, AFileThatCannotGrowEndsTheConversionWithTheStoresError)
{
    TempFolder folder;
    // Noise in the low byte: records of about 16 MB each, eight blocks and their root.
    const glm::ivec3 size(1024, 512, 144);
    std::vector<uint16_t> voxels(size_t(size.x) * size_t(size.y) * size_t(size.z));
    std::mt19937 random(5);
    for (uint16_t& voxel : voxels)
        voxel = uint16_t(1000 + (random() & 255));
    ASSERT_EQ(WriteTiffStack(reinterpret_cast<const uint8_t*>(voxels.data()), size.x, size.y, size.z, 2, 1, 1,
                             (folder.Path() / "stack.tif").wstring()),
              k_tiffWritten);
    // 512-byte blocks, as the shell counts them; the host ignores SIGXFSZ, so writes fail with EFBIG.
    const HostRun run = Host(folder, {"convert", "stack.tif", "out"}, 300, "ulimit -f 40000");
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(Has(run.error, "The conversion failed: ")) << run.error;
    EXPECT_TRUE(Has(run.error, "File too large; nothing more is written to it in this session")) << run.error;
    EXPECT_TRUE(Has(run.error, "The unfinished project stays at ")) << run.error;
    const HostRun info = Host(folder, {"info", "out"});
    EXPECT_TRUE(Has(info.error, "the conversion that wrote it was interrupted")) << info.out << info.error;
}
} // namespace
