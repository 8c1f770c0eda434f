// tessaly-host convert and info over image files that instruments' tools write (tifffile, nibabel, zarr), each
// in its tool's usual layout: the values of the converted project, read back through the store, against the
// values numpy gives for the same file; what is refused; what the conversion says it assumed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Readers/TIFF/TIFFTestFiles.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostForeignFilesTestLocal
{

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

// Runs tessaly-host with the arguments (each quoted for the shell) inside `folder`; the user's folders of the
// engine stay inside `folder`.
HostRun Host(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    const std::string home = (folder.Path() / "home").string();
    std::string command = "cd '" + folder.Path().string() + "' && HOME='" + home + "' XDG_DATA_HOME='" + home +
                          "/data' XDG_CONFIG_HOME='" + home + "/config' XDG_STATE_HOME='" + home +
                          "/state' timeout 300 '" TS_BINARY_DIR "/examples/tessaly-host'";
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

// Runs a script of Debian's Python (tifffile, nibabel, zarr, numpy) in `folder`.
bool Python(const TempFolder& folder, const std::string& script)
{
    const fs::path file = folder.Path() / "make.py";
    std::ofstream(file) << "import json, numpy as np\n" << script;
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

// The .tsj file of the one project in `folder`.
fs::path ProjectIn(const fs::path& folder)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().extension() == ".tsj")
            return entry.path();
    return fs::path();
}

// Component `c` of every voxel of time point `t` of a converted project of one block (the image is smaller
// than the largest block), in x-fastest order.
std::vector<double> ProjectVoxels(const fs::path& folder, int t = 0, int c = 0)
{
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(ProjectIn(folder).string()));
    if (project.GetPyramidHeight() != 0)
    {
        ADD_FAILURE() << "the test images fit one block";
        return {};
    }
    const glm::ivec3 size = project.GetUnpaddedImageDimensions();
    const Raster block = project.GetBlockSynchronous(t, 0, MemoryReservation(), false);
    if (!block.Valid())
    {
        ADD_FAILURE() << "the root block does not read back";
        return {};
    }
    const int channels = int(project.GetChannelCount());
    const uint64_t component = block.GetBytesPerVoxel() / uint64_t(channels);
    std::vector<double> values;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                uint32_t value = 0;
                std::memcpy(&value, block.GetScanLinePtr(y, z) + (uint64_t(x) * channels + c) * component, component);
                values.push_back(double(value));
            }
    project.Close();
    return values;
}

// The int32 values numpy wrote to `name` (C order of z, y, x).
std::vector<double> NumpyValues(const TempFolder& folder, const std::string& name)
{
    const std::string bytes = ReadText(folder.Path() / name);
    std::vector<double> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        int32_t value = 0;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        values[i] = double(value);
    }
    return values;
}

// The value scale a converted project records (the data's own terms of its stored values).
ProjectIO::ValueScale ProjectScale(const fs::path& folder)
{
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(ProjectIn(folder).string()));
    const ProjectIO::ValueScale scale = project.GetValueScale();
    project.Close();
    return scale;
}

// Values of a converted project plus `shift` equal numpy's, voxel by voxel.
void ExpectValues(const std::vector<double>& stored, double shift, const std::vector<double>& reference)
{
    ASSERT_EQ(stored.size(), reference.size());
    int wrong = 0;
    for (size_t i = 0; i < stored.size() && wrong < 5; ++i)
        if (stored[i] + shift != reference[i])
        {
            ++wrong;
            ADD_FAILURE() << "voxel " << i << ": stored " << stored[i] << ", numpy " << reference[i];
        }
}
}  // namespace

TEST(TessalyHostForeignFiles, SignedSamplesAreStoredShiftedAndReadBackInTheDataTerms)
{
    // An int16 stack as tifffile writes it (SampleFormat 2), a CT-style int16 NIfTI whose intercept is
    // -1024 (air stored as 0), and an int16 OME-Zarr. Each converted project keeps the order of the values
    // (no wrap: the most negative value stays the darkest) and records the shift that info reports.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile, nibabel as nib, struct, zarr
z, y, x = np.mgrid[0:6, 0:5, 0:7]
data = ((x * 977 + y * 3011 + z * 7919) % 60000 - 30000).astype(np.int16)
data[0, 0, 0] = -32768
data[0, 0, 1] = 32767
tifffile.imwrite('signed.tif', data)
data.astype('<i4').tofile('signed.values')

counts = ((x * 400 + y * 700 + z * 300) % 3000).astype(np.int16)
image = nib.Nifti1Image(np.ascontiguousarray(counts.transpose(2, 1, 0)), np.eye(4))
image.to_filename('ct.nii')
with open('ct.nii', 'r+b') as f:
    f.seek(112)
    f.write(struct.pack('<ff', 1.0, -1024.0))
hounsfield = nib.load('ct.nii').get_fdata().transpose(2, 1, 0)
assert hounsfield.min() == -1024
hounsfield.astype('<i4').tofile('ct.values')

root = zarr.open_group('signed.zarr', mode='w')
array = root.create_dataset('0', shape=(1, 1) + data.shape, chunks=(1, 1, 3, 5, 7), dtype='i2',
                            dimension_separator='/')
array[0, 0] = data
axes = [{'name': 't', 'type': 'time'}, {'name': 'c', 'type': 'channel'}] + \
       [{'name': n, 'type': 'space', 'unit': 'micrometer'} for n in 'zyx']
root.attrs['multiscales'] = [{'version': '0.4', 'axes': axes, 'datasets': [{'path': '0',
    'coordinateTransformations': [{'type': 'scale', 'scale': [1, 1, 1, 1, 1]}]}]}]
)"));
    struct Case
    {
        const char* input;
        const char* values;
    };
    for (const Case& c : {Case{"signed.tif", "signed.values"}, Case{"ct.nii", "ct.values"},
                          Case{"signed.zarr", "signed.values"}})
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, "Signed samples are stored with 32768 added")) << run.out;
        const HostRun info = Host(folder, {"info", out});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, "\"valueShift\": -32768")) << info.out;
        ExpectValues(ProjectVoxels(folder.Path() / out), -32768.0, NumpyValues(folder, c.values));

        // Shown and measured in the file's own terms: info's range is the signed type's, and the scale the
        // project records (the one every shown value goes through) gives back numpy's values.
        EXPECT_TRUE(Has(info.out, "\"valueRange\": [-32768, 32767]")) << info.out;
        const ProjectIO::ValueScale scale = ProjectScale(folder.Path() / out);
        std::vector<double> shown = ProjectVoxels(folder.Path() / out);
        for (double& value : shown)
            value = scale.ToData(value);
        ExpectValues(shown, 0.0, NumpyValues(folder, c.values));
    }
}

TEST(TessalyHostForeignFiles, ATiledTIFFIsRefusedWithTheNoticeAlone)
{
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile
tifffile.imwrite('tiled.tif', np.arange(4 * 32 * 48, dtype=np.uint16).reshape(4, 32, 48), tile=(16, 16))
)"));
    const HostRun run = Host(folder, {"convert", "tiled.tif", "out"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.error, "Tile-mode TIFF files are not yet supported")) << run.error;
    EXPECT_FALSE(Has(run.error, "empty volume")) << run.error;
}

TEST(TessalyHostForeignFiles, AZStepTheFileDoesNotGiveIsSaidToBeAssumed)
{
    // tifffile's resolution tags give the x and y steps (4 pixels per centimetre: 2.5 mm); a plain TIFF has
    // no z step. With ImageJ's "spacing=" the z step is the file's and nothing is said.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile
data = np.arange(5 * 6 * 7, dtype=np.uint8).reshape(5, 6, 7)
tifffile.imwrite('plain.tif', data, resolution=(4.0, 4.0), resolutionunit='CENTIMETER')
tifffile.imwrite('imagej.tif', data, imagej=True, resolution=(4.0, 4.0), metadata={'spacing': 0.75, 'unit': 'mm', 'axes': 'ZYX'})
)"));
    const HostRun plain = Host(folder, {"convert", "plain.tif", "out-plain"});
    ASSERT_EQ(plain.exitCode, 0) << plain.error;
    const std::string note = "the file gives no z step; it was taken to equal the x step (2.5 mm)";
    EXPECT_TRUE(Has(plain.out, "Note: " + note)) << plain.out;
    const HostRun plainInfo = Host(folder, {"info", "out-plain"});
    ASSERT_EQ(plainInfo.exitCode, 0) << plainInfo.error;
    EXPECT_TRUE(Has(plainInfo.out, "\"voxelSize\": [2.5, 2.5, 2.5]")) << plainInfo.out;
    EXPECT_TRUE(Has(plainInfo.out, "\"readingNotes\": [\"" + note + "\"]")) << plainInfo.out;

    const HostRun imagej = Host(folder, {"convert", "imagej.tif", "out-imagej"});
    ASSERT_EQ(imagej.exitCode, 0) << imagej.error;
    EXPECT_FALSE(Has(imagej.out, "Note:")) << imagej.out;
    const HostRun imagejInfo = Host(folder, {"info", "out-imagej"});
    EXPECT_TRUE(Has(imagejInfo.out, "\"voxelSize\": [0.25, 0.25, 0.75], \"voxelUnit\": \"mm\"")) << imagejInfo.out;
    EXPECT_TRUE(Has(imagejInfo.out, "\"readingNotes\": []")) << imagejInfo.out;
}

TEST(TessalyHostForeignFiles, OMETIFFsAreReadInTheirDimensionOrderWithTheirPhysicalSizes)
{
    // tifffile's OME-TIFF of three time points of two channels of ten planes (pages in TCZYX order, which
    // OME calls XYZCT), and a plain ZYX one: planes, channels and time points where the OME-XML puts them,
    // and the voxel size it gives.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile
t, c, z, y, x = np.mgrid[0:3, 0:2, 0:10, 0:6, 0:9]
data = (t * 10000 + c * 1000 + z * 50 + y * 7 + x).astype(np.uint16)
tifffile.imwrite('tczyx.ome.tif', data, ome=True,
                 metadata={'axes': 'TCZYX', 'PhysicalSizeX': 0.5, 'PhysicalSizeY': 0.5, 'PhysicalSizeZ': 2.0})
for ti in range(3):
    for ci in range(2):
        data[ti, ci].astype('<i4').tofile('tczyx_t%d_c%d.values' % (ti, ci))
tifffile.imwrite('zyx.ome.tif', data[0, 0], ome=True,
                 metadata={'axes': 'ZYX', 'PhysicalSizeX': 0.2, 'PhysicalSizeY': 0.2, 'PhysicalSizeZ': 1.0,
                           'PhysicalSizeXUnit': 'nm', 'PhysicalSizeYUnit': 'nm', 'PhysicalSizeZUnit': 'nm'})
with tifffile.TiffWriter('two-series.ome.tif', ome=True) as writer:
    writer.write(data[0, 0], metadata={'axes': 'ZYX'})
    writer.write(data[1, 0], metadata={'axes': 'ZYX'})
)"));
    const HostRun run = Host(folder, {"convert", "tczyx.ome.tif", "out-tczyx"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const HostRun info = Host(folder, {"info", "out-tczyx"});
    ASSERT_EQ(info.exitCode, 0) << info.error;
    EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 10], \"frames\": 3, \"channels\": 2")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"voxelSize\": [0.5, 0.5, 2], \"voxelUnit\": \"\xCE\xBCm\"")) << info.out;
    for (int t = 0; t < 3; ++t)
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE("time point " + std::to_string(t) + ", channel " + std::to_string(c));
            ExpectValues(ProjectVoxels(folder.Path() / "out-tczyx", t, c), 0.0,
                         NumpyValues(folder, "tczyx_t" + std::to_string(t) + "_c" + std::to_string(c) + ".values"));
        }

    ASSERT_EQ(Host(folder, {"convert", "zyx.ome.tif", "out-zyx"}).exitCode, 0);
    const HostRun zyx = Host(folder, {"info", "out-zyx"});
    EXPECT_TRUE(Has(zyx.out, "\"size\": [9, 6, 10], \"frames\": 1, \"channels\": 1")) << zyx.out;
    EXPECT_TRUE(Has(zyx.out, "\"voxelSize\": [0.2, 0.2, 1], \"voxelUnit\": \"nm\"")) << zyx.out;
    ExpectValues(ProjectVoxels(folder.Path() / "out-zyx"), 0.0, NumpyValues(folder, "tczyx_t0_c0.values"));

    // Two images in one file: neither is converted as planes of the other.
    const HostRun series = Host(folder, {"convert", "two-series.ome.tif", "out-series"});
    EXPECT_EQ(series.exitCode, 1);
    EXPECT_TRUE(Has(series.error, "holds 2 images (series); only one is read")) << series.error;
}

TEST(TessalyHostForeignFiles, OneFilePerChannelIsReadAsChannelsWhereTheNamesSaySo)
{
    // A folder of one file per channel and plane, a folder of one stack per channel, and a folder whose
    // names vary in two numbers neither of which names a channel: the first two are read as two channels,
    // the third as planes in the order the conversion states.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile, os
c, z, y, x = np.mgrid[0:2, 0:10, 0:6, 0:9]
data = (c * 1000 + z * 50 + y * 7 + x).astype(np.uint16)
for name in ('planes', 'stacks', 'unnamed'):
    os.mkdir(name)
for ci in range(2):
    data[ci].astype('<i4').tofile('c%d.values' % ci)
    tifffile.imwrite('stacks/stack_ch%d.tif' % ci, data[ci])
    for zi in range(10):
        tifffile.imwrite('planes/img_c%d_z%03d.tif' % (ci, zi), data[ci, zi])
        tifffile.imwrite('unnamed/img_a%d_z%03d.tif' % (ci, zi), data[ci, zi])
)"));
    for (const char* input : {"planes", "stacks"})
    {
        SCOPED_TRACE(input);
        const std::string out = std::string("out-") + input;
        const HostRun run = Host(folder, {"convert", input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, "Input: TIFF, 2 channels of ")) << run.out;
        EXPECT_TRUE(Has(run.out, "Note: the file names")) << run.out;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 10], \"frames\": 1, \"channels\": 2")) << info.out;
        for (int c = 0; c < 2; ++c)
            ExpectValues(ProjectVoxels(folder.Path() / out, 0, c), 0.0, NumpyValues(folder, "c" + std::to_string(c) + ".values"));
    }

    const HostRun run = Host(folder, {"convert", "unnamed", "out-unnamed"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_TRUE(Has(run.out, "Note: the names of the 20 files vary in more than one number (img_a<0>_z<1>.tif); "
                             "they were ordered by <1>, then by <0>"))
        << run.out;
    const HostRun info = Host(folder, {"info", "out-unnamed"});
    EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 20], \"frames\": 1, \"channels\": 1")) << info.out;
    EXPECT_TRUE(Has(info.out, "they were ordered by <1>, then by <0>")) << info.out;
}

} // namespace TessalyHostForeignFilesTestLocal
