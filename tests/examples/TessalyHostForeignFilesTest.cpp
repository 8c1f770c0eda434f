// tessaly-host convert and info over image files that instruments' tools write (tifffile, nibabel, zarr), each
// in its tool's usual layout: the values of the converted project, read back through the store, against the
// values numpy gives for the same file; what is refused; what the conversion says it assumed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/ForeignFileRuns.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostForeignFilesTestLocal
{

// Declared by name: the other files of the folder have names of their own for some of them.
using ForeignFileRuns::ExpectValues;
using ForeignFileRuns::Has;
using ForeignFileRuns::Host;
using ForeignFileRuns::HostRun;
using ForeignFileRuns::NumpyDoubles;
using ForeignFileRuns::NumpyValues;
using ForeignFileRuns::ProjectVoxels;
using ForeignFileRuns::Python;
using ForeignFileRuns::ShownVoxels;
using ForeignFileRuns::TempFolder;

TEST(TessalyHostForeignFiles, SignedSamplesAreStoredShiftedAndReadBackInTheDataTerms)
{
    // An int16 stack as tifffile writes it (SampleFormat 2), a CT-style int16 NIfTI whose intercept is
    // -1024 (air stored as 0), and an int16 OME-Zarr. Each converted project keeps the order of the values
    // (no wrap: the most negative value stays the darkest) and records the shift that info reports; the
    // NIfTI's stored integers are kept as the file holds them, its intercept recorded in the value scale.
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
counts.astype('<i4').tofile('ct.stored')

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
        const char* stored;
        const char* values;
        const char* range;
    };
    for (const Case& c : {Case{"signed.tif", "signed.values", "signed.values", "[-32768, 32767]"},
                          Case{"ct.nii", "ct.stored", "ct.values", "[-33792, 31743]"},
                          Case{"signed.zarr", "signed.values", "signed.values", "[-32768, 32767]"}})
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, "Signed samples are stored with 32768 added")) << run.out;
        const HostRun info = Host(folder, {"info", out});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, "\"valueShift\": -32768")) << info.out;
        ExpectValues(ProjectVoxels(folder.Path() / out), -32768.0, NumpyValues(folder, c.stored));

        // Shown and measured in the file's own terms: info's range is the signed type's (moved by the
        // intercept), and the scale the project records (the one every shown value goes through) gives back
        // numpy's values.
        EXPECT_TRUE(Has(info.out, std::string("\"valueRange\": ") + c.range)) << info.out;
        ExpectValues(ShownVoxels(folder.Path() / out), 0.0, NumpyValues(folder, c.values));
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
    EXPECT_TRUE(Has(series.error, "holds 2 images (series), and a file of several images is not read; nothing was "
                                  "converted"))
        << series.error;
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
