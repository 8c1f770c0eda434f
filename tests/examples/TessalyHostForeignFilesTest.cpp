// tessaly-host convert and info over image files that instruments' tools write (tifffile, nibabel, zarr), each
// in its tool's usual layout: the values of the converted project, read back through the store, against the
// values numpy gives for the same file; what is refused; what the conversion says it assumed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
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

TEST(TessalyHostForeignFiles, APlaceInSpaceTheProjectDoesNotKeepIsSaid)
{
    // nibabel's NIfTI files and teem's NRRD files that place their voxels in space: an 11-degree turn about z
    // with an origin (in the sform, and in the qform alone), a mirrored x, and teem's space directions and
    // space origin. The project lies along the file's own axes, its voxel sizes pixdim's or the direction
    // vectors' lengths, and the reading notes name the rotation and the origin it leaves out. Files that need
    // neither (nibabel's scaled diagonal, teem's spacings) give no note. The voxels are the source's.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import nibabel as nib, math
z, y, x = np.mgrid[0:4, 0:5, 0:6]
data = (z * 100 + y * 10 + x).astype(np.uint16)
data.astype('<i4').tofile('data.values')
data.tofile('data.raw')
a = math.radians(11)
turn = np.eye(4)
rotation = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
turn[:3, :3] = rotation @ np.diag([0.8, 0.8, 2.5])
turn[:3, 3] = [-90, 126, -72]
volume = np.ascontiguousarray(data.transpose(2, 1, 0))
nib.Nifti1Image(volume, turn).to_filename('turned.nii')
qform = nib.Nifti1Image(volume, None)
qform.set_qform(turn, code=1)
qform.set_sform(None, code=0)
qform.to_filename('turned-qform.nii')
nib.Nifti1Image(volume, np.diag([-1.0, 1, 1, 1])).to_filename('mirrored.nii')
nib.Nifti1Image(volume, np.diag([0.8, 0.8, 2.5, 1])).to_filename('aligned.nii')
header = nib.load('turned-qform.nii').header
assert header['sform_code'] == 0 and header['qform_code'] == 1
)"));
    const std::string make =
        "cd '" + folder.Path().string() + "' && teem-unu make -i data.raw -t ushort -s 6 5 4 -en little";
    ASSERT_EQ(std::system((make + " -spc LPS -dirs '(0.981627183,0.190808995,0) (-0.190808995,0.981627183,0) (0,0,2)'"
                                  " -orig '(10,20,30.5)' -o turned.nrrd 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system((make + " -sp 0.5 0.5 2 -o spaced.nrrd 2>/dev/null").c_str()), 0);

    const std::string sform = "the axis vectors of the file's sform (sform_code 2) turn or mirror the image's axes in "
                              "space (x along (0.785302, 0.152647, 0), y along (-0.152647, 0.785302, 0), z along (0, "
                              "0, 2.5)); the project keeps no rotation: the image lies along its own axes, with voxel "
                              "sizes of (0.8, 0.8, 2.5) (pixdim)";
    const std::string qform = "the axis vectors of the file's qform (qform_code 1) turn or mirror the image's axes in "
                              "space (x along (0.785302, 0.152647, 0), y along (-0.152647, 0.785302, 0), z along (0, "
                              "0, 2.5)); the project keeps no rotation: the image lies along its own axes, with voxel "
                              "sizes of (0.8, 0.8, 2.5) (pixdim)";
    const std::string lps = " (in the space left-posterior-superior)";
    struct Case
    {
        const char* input;
        const char* voxelSize;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"turned.nii", "[0.8, 0.8, 2.5]",
         {sform, "the file's sform (sform_code 2) places the first voxel at (-90, 126, -72); the project keeps no "
                 "origin"}},
        {"turned-qform.nii", "[0.8, 0.8, 2.5]",
         {qform, "the file's qform (qform_code 1) places the first voxel at (-90, 126, -72); the project keeps no "
                 "origin"}},
        {"mirrored.nii", "[1, 1, 1]",
         {"the axis vectors of the file's sform (sform_code 2) turn or mirror the image's axes in space (x along (-1, "
          "0, 0), y along (0, 1, 0), z along (0, 0, 1)); the project keeps no rotation: the image lies along its own "
          "axes, with voxel sizes of (1, 1, 1) (pixdim)"}},
        {"aligned.nii", "[0.8, 0.8, 2.5]", {}},
        {"turned.nrrd", "[1, 1, 2]",
         {"the file's space directions" + lps +
              " turn or mirror the image's axes in space (x along (0.981627, 0.190809, 0), y along (-0.190809, "
              "0.981627, 0), z along (0, 0, 2)); the project keeps no rotation: the image lies along its own axes, "
              "with voxel sizes of (1, 1, 2) (the vectors' lengths)",
          "the file's space origin" + lps + " places the first voxel at (10, 20, 30.5); the project keeps no origin"}},
        {"spaced.nrrd", "[0.5, 0.5, 2]", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const HostRun info = Host(folder, {"info", out});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, std::string("\"voxelSize\": ") + c.voxelSize)) << info.out;
        std::string notes = "\"readingNotes\": [";
        for (size_t i = 0; i < c.notes.size(); ++i)
            notes += (i > 0 ? ", \"" : "\"") + c.notes[i] + "\"";
        EXPECT_TRUE(Has(info.out, notes + "]")) << info.out;
        for (const std::string& note : c.notes)
            EXPECT_TRUE(Has(run.out, "Note: " + note)) << run.out;
        ExpectValues(ProjectVoxels(folder.Path() / out), 0.0, NumpyValues(folder, "data.values"));
    }
}

TEST(TessalyHostForeignFiles, NIfTIWithValuesBeyondTimeIsRefusedNotCut)
{
    // nibabel's CIFTI-2 dense connectivity (NIfTI-2, dim [6, 1, 1, 1, 1, 10, 10]) and a NIfTI-1 image of a
    // 3-vector per voxel (dim[5] 3): reading x, y, z and time would keep one value of each voxel. Both are
    // refused with their dimensions; trailing dimensions of one value convert as the volume they are.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import nibabel as nib
from nibabel import cifti2
model = cifti2.BrainModelAxis.from_mask(np.ones(10, bool), name='CortexLeft')
dense = cifti2.Cifti2Image(np.arange(100, dtype=np.float32).reshape(10, 10), header=(model, model))
dense.nifti_header.set_intent('ConnDense')
dense.to_filename('row_major.dconn.nii')
assert list(nib.load('row_major.dconn.nii').nifti_header['dim'][:7]) == [6, 1, 1, 1, 1, 10, 10]
z, y, x, v = np.mgrid[0:2, 0:3, 0:4, 0:3]
vectors = (x + 10 * y + 100 * z + 1000 * v).astype(np.int16)
nib.Nifti1Image(vectors.transpose(2, 1, 0, 3)[:, :, :, np.newaxis, :], np.eye(4)).to_filename('vectors.nii')
single = vectors[..., 0]
nib.Nifti1Image(single.transpose(2, 1, 0)[:, :, :, np.newaxis, np.newaxis], np.eye(4)).to_filename('trailing.nii')
assert nib.load('trailing.nii').header['dim'][0] == 5
single.astype('<i4').tofile('trailing.values')
)"));
    struct Refused
    {
        const char* input;
        const char* message;
    };
    for (const Refused& r :
         {Refused{"row_major.dconn.nii", "The NIfTI file row_major.dconn.nii holds 10 x 10 values in each voxel along "
                                         "its dimensions 5 to 7 (dim [6, 1, 1, 1, 1, 10, 10, 1], intent code 3001: a "
                                         "CIFTI-2 file); only x, y, z and time are read, which would drop all but one "
                                         "of them, so it is not converted."},
          Refused{"vectors.nii", "The NIfTI file vectors.nii holds 3 values in each voxel along its dimensions 5 to 7 "
                                 "(dim [5, 4, 3, 2, 1, 3, 1, 1]); only x, y, z and time are read, which would drop all "
                                 "but one of them, so it is not converted."}})
    {
        SCOPED_TRACE(r.input);
        const std::string out = std::string("out-") + r.input;
        const HostRun run = Host(folder, {"convert", r.input, out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Has(run.error, r.message)) << run.error;
        EXPECT_FALSE(Has(run.error, "Data type is not yet supported")) << run.error;
        EXPECT_TRUE(ForeignFileRuns::ProjectIn(folder.Path() / out).empty());
    }
    const HostRun run = Host(folder, {"convert", "trailing.nii", "out-trailing"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    ExpectValues(ShownVoxels(folder.Path() / "out-trailing"), 0.0, NumpyValues(folder, "trailing.values"));
}

TEST(TessalyHostForeignFiles, APalettePNGKeepsItsTransparency)
{
    // Pillow's palette PNGs: with a tRNS chunk shorter than the palette (the later entries opaque) the project
    // holds four channels, Pillow's RGBA; without one, three, Pillow's RGB.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(from PIL import Image
picture = Image.new('P', (7, 5))
picture.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 9, i * 5 + 3)])
picture.putdata([(x * 3 + y * 5) % 16 for y in range(5) for x in range(7)])
picture.save('transparent.png', transparency=bytes([0, 40, 128, 255, 7]))
picture.save('opaque.png')
assert Image.open('transparent.png').info['transparency'] == bytes([0, 40, 128, 255, 7])
for name, mode in (('transparent', 'RGBA'), ('opaque', 'RGB')):
    pixels = np.array(Image.open(name + '.png').convert(mode)).astype('<i4')
    for c in range(len(mode)):
        pixels[np.newaxis, :, :, c].tofile('%s_c%d.values' % (name, c))
)"));
    for (const auto& [name, channels] : {std::pair<std::string, int>{"transparent", 4}, {"opaque", 3}})
    {
        SCOPED_TRACE(name);
        const HostRun run = Host(folder, {"convert", name + ".png", "out-" + name});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const HostRun info = Host(folder, {"info", "out-" + name});
        EXPECT_TRUE(Has(info.out, "\"size\": [7, 5, 1], \"frames\": 1, \"channels\": " + std::to_string(channels)))
            << info.out;
        for (int c = 0; c < channels; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            // Rows of a PNG run top down, as numpy's.
            ExpectValues(ProjectVoxels(folder.Path() / ("out-" + name), 0, c), 0.0,
                         NumpyValues(folder, name + "_c" + std::to_string(c) + ".values"));
        }
    }
}

TEST(TessalyHostForeignFiles, APlainHDF5VolumeIsRefusedAsNoImageTheEngineReads)
{
    // h5py's volume in a nested group, chunked and gzip-compressed: of HDF5, only the Imaris and TCF layouts are
    // read.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import h5py
with h5py.File('plain.h5', 'w') as f:
    f.create_group('scan/volumes').create_dataset('data', data=np.arange(4 * 5 * 6, dtype=np.uint16).reshape(4, 5, 6),
                                                   chunks=(2, 5, 3), compression='gzip')
)"));
    const HostRun run = Host(folder, {"convert", "plain.h5", "out"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.error, "plain.h5 is not an image this engine can read")) << run.error;
    EXPECT_TRUE(ForeignFileRuns::ProjectIn(folder.Path() / "out").empty());
}

} // namespace TessalyHostForeignFilesTestLocal
