// tessaly-host convert and info over what instruments and their pipelines write, in the layouts tifffile and
// nibabel give them: scaled and floating-point NIfTI, TIFF pages of several samples, ImageJ's calibrated
// signed images, numbered series with a file missing or of another size, and folders of multi-page files.
// Every voxel of the converted project, read back through the store, is compared with numpy's value for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/ForeignFileRuns.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostInstrumentFilesTestLocal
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

TEST(TessalyHostInstrumentFiles, ScaledNIfTIKeepsItsIntegersAndShowsTheScaledValues)
{
    // nibabel's files with the slope and intercept in the header: an MRI-style slope of 0.01 over 0..3000
    // (3,001 levels), a slope of 0.5 giving halves, and a slope of 2 taking values past the 16-bit range.
    // Each project stores the file's integers and records the scale: its values, shown, are nibabel's.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import nibabel as nib, struct
z, y, x = np.mgrid[0:8, 0:7, 0:61]
index = x + 61 * y + 427 * z
cases = {'mri': (index % 3001, np.uint16, 0.01, 0.0),
         'half': (index * 19 % 61440 - 20000, np.int16, 0.5, 0.0),
         'wide': (index * 7 % 21001 - 1000, np.int16, 2.0, 0.0),
         'ct': (index % 3000, np.uint16, 1.0, -1024.0)}
for name, (raw, dtype, slope, inter) in cases.items():
    nib.Nifti1Image(np.ascontiguousarray(raw.astype(dtype).transpose(2, 1, 0)), np.eye(4)).to_filename(name + '.nii')
    with open(name + '.nii', 'r+b') as f:
        f.seek(112)
        f.write(struct.pack('<ff', slope, inter))
    image = nib.load(name + '.nii')
    assert image.dataobj.slope == np.float32(slope)
    image.get_fdata().transpose(2, 1, 0).astype('<f8').tofile(name + '.values')
assert len(np.unique(nib.load('mri.nii').get_fdata())) == 3001
)"));
    struct Case
    {
        const char* name;
        const char* range;
        const char* note;
    };
    const Case cases[] = {
        {"mri", "[0, 655.3499854]", "times 0.00999999978 plus 0 (scl_slope, scl_inter)"},
        {"half", "[-16384, 16383.5]", "times 0.5 plus 0 (scl_slope, scl_inter)"},
        {"wide", "[-65536, 65534]", "times 2 plus 0 (scl_slope, scl_inter)"},
        {"ct", "[-1024, 64511]", "times 1 plus -1024 (scl_slope, scl_inter)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("out-") + c.name;
        const HostRun run = Host(folder, {"convert", std::string(c.name) + ".nii", out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, c.note)) << run.out;
        const HostRun info = Host(folder, {"info", out});
        ASSERT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, "\"dataType\": \"16-Bit\"")) << info.out;
        EXPECT_TRUE(Has(info.out, std::string("\"valueRange\": ") + c.range)) << info.out;
        EXPECT_TRUE(Has(info.out, c.note)) << info.out;
        ExpectValues(ShownVoxels(folder.Path() / out), 0.0, NumpyDoubles(folder, std::string(c.name) + ".values"),
                     1e-12);
    }
}

TEST(TessalyHostInstrumentFiles, FloatingPointNIfTIConvertsAsFloats)
{
    // nibabel's default for float arrays is float32; float64 is stored as float32, which is said.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import nibabel as nib
z, y, x = np.mgrid[0:6, 0:5, 0:9]
data = np.sin(x * 0.9) * 1e4 + y * 0.001 - z * 7.25
for name, dtype in (('f32', np.float32), ('f64', np.float64)):
    nib.Nifti1Image(np.ascontiguousarray(data.astype(dtype).transpose(2, 1, 0)), np.eye(4)).to_filename(name + '.nii')
    nib.load(name + '.nii').get_fdata().transpose(2, 1, 0).astype(np.float32).astype('<f8').tofile(name + '.values')
)"));
    for (const char* name : {"f32", "f64"})
    {
        SCOPED_TRACE(name);
        const std::string out = std::string("out-") + name;
        const HostRun run = Host(folder, {"convert", std::string(name) + ".nii", out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_FALSE(Has(run.out + run.error, "not yet supported")) << run.out << run.error;
        EXPECT_EQ(Has(run.out, "Note: the file holds 64-bit floating-point values; they were stored as 32-bit ones"),
                  std::string(name) == "f64")
            << run.out;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [9, 5, 6], \"frames\": 1, \"channels\": 1")) << info.out;
        EXPECT_TRUE(Has(info.out, "\"dataType\": \"Float\"")) << info.out;
        ExpectValues(ProjectVoxels(folder.Path() / out), 0.0, NumpyDoubles(folder, std::string(name) + ".values"));
    }
}

TEST(TessalyHostInstrumentFiles, EverySampleOfATIFFPixelIsAChannel)
{
    // tifffile's grey channels in the samples of a pixel: a Z, Y, X, C array written contiguous (ExtraSamples
    // unspecified), classic and BigTIFF, and a Z, C, Y, X array written in separate planes, each read without a
    // warning. Five samples are more channels than a conversion reads: refused, named.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile
cases = {'contig2': (2, 'contig', False, np.uint16), 'contig2-big': (2, 'contig', True, np.uint16),
         'contig3': (3, 'contig', False, np.uint16), 'contig4-u8': (4, 'contig', False, np.uint8),
         'separate2': (2, 'separate', False, np.uint16), 'separate4-big': (4, 'separate', True, np.uint16),
         'contig5': (5, 'contig', False, np.uint16)}
for name, (channels, planar, big, dtype) in cases.items():
    c, z, y, x = np.mgrid[0:channels, 0:7, 0:6, 0:9]
    data = ((c * 60 + z * 20 + y * 9 + x * 3 + 1) * (257 if dtype == np.uint16 else 1) % 65536).astype(dtype)
    layout = data.transpose(1, 2, 3, 0) if planar == 'contig' else data.transpose(1, 0, 2, 3)
    tifffile.imwrite(name + '.tif', layout, photometric='minisblack', planarconfig=planar, bigtiff=big)
    with tifffile.TiffFile(name + '.tif') as f:
        assert f.pages[0].samplesperpixel == channels and len(f.pages) == 7
    for ci in range(channels):
        data[ci].astype('<i4').tofile('%s_c%d.values' % (name, ci))
)"));
    struct Case
    {
        const char* name;
        int channels;
    };
    for (const Case& c : {Case{"contig2", 2}, Case{"contig2-big", 2}, Case{"contig3", 3}, Case{"contig4-u8", 4},
                          Case{"separate2", 2}, Case{"separate4-big", 4}})
    {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("out-") + c.name;
        const HostRun run = Host(folder, {"convert", std::string(c.name) + ".tif", out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        // A layout read whole draws no warning that it is not one.
        EXPECT_FALSE(Has(run.error, "black and white")) << run.error;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 7], \"frames\": 1, \"channels\": " + std::to_string(c.channels)))
            << info.out;
        for (int channel = 0; channel < c.channels; ++channel)
            ExpectValues(ProjectVoxels(folder.Path() / out, 0, channel), 0.0,
                         NumpyValues(folder, std::string(c.name) + "_c" + std::to_string(channel) + ".values"));
    }
    const HostRun five = Host(folder, {"convert", "contig5.tif", "out-contig5"});
    EXPECT_EQ(five.exitCode, 1);
    EXPECT_TRUE(Has(five.error, "5 channels")) << five.error;
}

TEST(TessalyHostInstrumentFiles, ImageJsSignedSixteenBitFormIsReadAsSigned)
{
    // ImageJ stores a signed 16-bit image as unsigned samples with the calibration "cf=0 c0=-32768 c1=1".
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile
z, y, x = np.mgrid[0:5, 0:6, 0:7]
signed = ((x * 977 + y * 3011 + z * 7919) % 60000 - 30000).astype(np.int32)
signed[0, 0, 0] = -32768
tifffile.imwrite('signed-ij.tif', (signed + 32768).astype(np.uint16), imagej=True,
                 metadata={'axes': 'ZYX', 'cf': 0, 'c0': -32768.0, 'c1': 1.0, 'vunit': 'Gray Value'})
assert 'c0=-32768' in tifffile.TiffFile('signed-ij.tif').pages[0].description
signed.astype('<i4').tofile('signed.values')
)"));
    const HostRun run = Host(folder, {"convert", "signed-ij.tif", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_TRUE(Has(run.out, "Signed samples are stored with 32768 added")) << run.out;
    const HostRun info = Host(folder, {"info", "out"});
    EXPECT_TRUE(Has(info.out, "\"valueShift\": -32768, \"valueRange\": [-32768, 32767]")) << info.out;
    ExpectValues(ShownVoxels(folder.Path() / "out"), 0.0, NumpyValues(folder, "signed.values"));
}

TEST(TessalyHostInstrumentFiles, NumberedFilesKeepTheirPlacesAndTheGapsAreSaid)
{
    // img_000..009 without img_005, and the same with img_005 of another size: every plane stays at its
    // number and plane 5 is empty; stacks t0..t3 without t2: time point 2 is empty. What is missing or left
    // out is said, in the output and in info's readingNotes.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile, os
z, y, x = np.mgrid[0:10, 0:6, 0:9]
data = (z * 1000 + y * 9 + x + 1).astype(np.uint16)
for name in ('missing', 'other', 'stacks'):
    os.mkdir(name)
for zi in range(10):
    if zi != 5:
        tifffile.imwrite('missing/img_%03d.tif' % zi, data[zi])
    tifffile.imwrite('other/img_%03d.tif' % zi, data[zi] if zi != 5 else np.zeros((7, 9), np.uint16))
expected = data.copy()
expected[5] = 0
expected.astype('<i4').tofile('planes.values')
for t in range(4):
    if t != 2:
        tifffile.imwrite('stacks/cell_t%d.tif' % t, data[:5] + t * 100)
    (data[:5] + t * 100 if t != 2 else np.zeros_like(data[:5])).astype('<i4').tofile('t%d.values' % t)
)"));
    struct Case
    {
        const char* input;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"missing", {"the files img_000.tif to img_009.tif lack img_005.tif: plane 5 is left empty"}},
        {"other",
         {"img_005.tif is left out of the series of img_000.tif: it holds 9 x 7 x 1 voxels, 16-bit, 1 channel, "
          "img_000.tif holds 9 x 6 x 1 voxels, 16-bit, 1 channel",
          "plane 5, the place of img_005.tif, is left empty"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 10], \"frames\": 1")) << info.out;
        for (const std::string& note : c.notes)
        {
            EXPECT_TRUE(Has(run.out, "Note: " + note)) << run.out;
            EXPECT_TRUE(Has(info.out, "\"" + note + "\"")) << info.out;
        }
        ExpectValues(ProjectVoxels(folder.Path() / out), 0.0, NumpyValues(folder, "planes.values"));
    }

    const HostRun run = Host(folder, {"convert", "stacks", "out-stacks"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_TRUE(Has(run.out, "Note: the files cell_t0.tif to cell_t3.tif lack cell_t2.tif: time point 2 is left "
                             "empty"))
        << run.out;
    const HostRun info = Host(folder, {"info", "out-stacks"});
    EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 5], \"frames\": 4, \"channels\": 1")) << info.out;
    for (int t = 0; t < 4; ++t)
        ExpectValues(ProjectVoxels(folder.Path() / "out-stacks", t), 0.0,
                     NumpyValues(folder, "t" + std::to_string(t) + ".values"));
}

TEST(TessalyHostInstrumentFiles, AFolderOfMultiPageFilesSaysHowItWasLaidOut)
{
    // The wavelength naming of acquisition programs (w1, w2) marks channels, of stacks and of planes alike;
    // stacks numbered otherwise are time points. Either way the output and info say which.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import tifffile, os
w, z, y, x = np.mgrid[0:2, 0:5, 0:6, 0:9]
data = (w * 1000 + z * 50 + y * 7 + x).astype(np.uint16)
for name in ('wstacks', 'wplanes', 'times'):
    os.mkdir(name)
for wi in range(2):
    data[wi].astype('<i4').tofile('w%d.values' % wi)
    tifffile.imwrite('wstacks/img_w%d.tif' % (wi + 1), data[wi])
    tifffile.imwrite('times/img_t%d.tif' % (wi + 1), data[wi])
    for zi in range(5):
        tifffile.imwrite('wplanes/img_w%d_z%03d.tif' % (wi + 1, zi), data[wi, zi])
)"));
    struct Case
    {
        const char* input;
        const char* note;
    };
    const Case cases[] = {
        {"wstacks", "the file names (img_w<0>.tif) give the channel at <0>: read as 2 channels of 1 file(s) each, "
                    "each file a stack of 5 planes"},
        {"wplanes", "the file names (img_w<0>_z<1>.tif) give the channel at <0>: read as 2 channels of 5 file(s) each"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.out, std::string("Note: ") + c.note)) << run.out;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 5], \"frames\": 1, \"channels\": 2")) << info.out;
        EXPECT_TRUE(Has(info.out, c.note)) << info.out;
        for (int w = 0; w < 2; ++w)
            ExpectValues(ProjectVoxels(folder.Path() / out, 0, w), 0.0,
                         NumpyValues(folder, "w" + std::to_string(w) + ".values"));
    }

    const HostRun run = Host(folder, {"convert", "times", "out-times"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const std::string note =
        "the 2 files img_t<0>.tif hold 5 planes each: read as 2 time points, one file after another";
    EXPECT_TRUE(Has(run.out, "Note: " + note)) << run.out;
    const HostRun info = Host(folder, {"info", "out-times"});
    EXPECT_TRUE(Has(info.out, "\"size\": [9, 6, 5], \"frames\": 2, \"channels\": 1")) << info.out;
    EXPECT_TRUE(Has(info.out, note)) << info.out;
    for (int t = 0; t < 2; ++t)
        ExpectValues(ProjectVoxels(folder.Path() / "out-times", t), 0.0,
                     NumpyValues(folder, "w" + std::to_string(t) + ".values"));
}

TEST(TessalyHostInstrumentFiles, OMEZarrSizesAreReadInEachAxissOwnUnit)
{
    // python3-zarr's stores of OME-NGFF 0.4 metadata: z in nanometres beside y and x in micrometres, a custom
    // first axis (read as z, said), and a scale shorter than the axes (refused).
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import zarr
z, y, x = np.mgrid[0:4, 0:6, 0:8]
data = (z * 100 + y * 10 + x).astype(np.uint16)
data.astype('<i4').tofile('data.values')
def store(name, axes, scale):
    root = zarr.open_group(name, mode='w')
    root.create_dataset('0', data=data, chunks=(2, 3, 4), dimension_separator='/')
    root.attrs['multiscales'] = [{'version': '0.4', 'axes': axes, 'datasets': [{'path': '0',
        'coordinateTransformations': [{'type': 'scale', 'scale': scale}]}]}]
space = lambda name, unit: {'name': name, 'type': 'space', 'unit': unit}
store('mixed.zarr', [space('z', 'nanometer'), space('y', 'micrometer'), space('x', 'micrometer')], [500, 0.5, 0.25])
store('angle.zarr', [{'name': 'angle', 'type': 'angle'}, space('y', 'inch'), space('x', 'inch')], [1, 1, 1])
store('short.zarr', [space('z', 'micrometer'), space('y', 'micrometer'), space('x', 'micrometer')], [0.5, 0.5])
)"));
    const HostRun mixed = Host(folder, {"convert", "mixed.zarr", "out-mixed"});
    ASSERT_EQ(mixed.exitCode, 0) << mixed.error;
    const HostRun mixedInfo = Host(folder, {"info", "out-mixed"});
    EXPECT_TRUE(Has(mixedInfo.out, "\"voxelSize\": [0.25, 0.5, 0.5], \"voxelUnit\": \"\xCE\xBCm\"")) << mixedInfo.out;
    ExpectValues(ProjectVoxels(folder.Path() / "out-mixed"), 0.0, NumpyValues(folder, "data.values"));

    const HostRun angle = Host(folder, {"convert", "angle.zarr", "out-angle"});
    ASSERT_EQ(angle.exitCode, 0) << angle.error;
    EXPECT_TRUE(Has(angle.out, "Note: the OME-Zarr axis \"angle\" of type \"angle\" is neither space, time nor "
                               "channel; it was read as z"))
        << angle.out;
    const HostRun angleInfo = Host(folder, {"info", "out-angle"});
    EXPECT_TRUE(Has(angleInfo.out, "\"size\": [8, 6, 4], \"frames\": 1, \"channels\": 1")) << angleInfo.out;
    EXPECT_TRUE(Has(angleInfo.out, "\"voxelSize\": [2.54, 2.54, 2.54], \"voxelUnit\": \"cm\"")) << angleInfo.out;
    ExpectValues(ProjectVoxels(folder.Path() / "out-angle"), 0.0, NumpyValues(folder, "data.values"));

    const HostRun shortScale = Host(folder, {"convert", "short.zarr", "out-short"});
    EXPECT_EQ(shortScale.exitCode, 1);
    EXPECT_TRUE(Has(shortScale.out + shortScale.error, "The OME-Zarr scale [0.5,0.5] of dataset \"0\" must give one "
                                                       "number for each of its 3 axes."))
        << shortScale.out << shortScale.error;
}

TEST(TessalyHostInstrumentFiles, OMEZarrAxesArePlacedByTypeOrNameAndOtherwiseRefusedByName)
{
    // python3-zarr's 0.4 stores and a 0.5 store written by hand (zarr.json, one uncompressed chunk): an untyped
    // custom axis before y and x, or before z, y and x, is neither read as z nor as channels but refused by
    // its name, as is an "X" beside "x"; axes that have their types but other names are placed by the types,
    // and the volume's values are numpy's.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, R"(import zarr, os
t, c, z, y, x = np.mgrid[0:2, 0:3, 0:4, 0:5, 0:6]
data = (t * 1000 + c * 200 + z * 40 + y * 7 + x).astype(np.uint16)
for ti in range(2):
    for ci in range(3):
        data[ti, ci].astype('<i4').tofile('t%d_c%d.values' % (ti, ci))
def store(name, axes, array):
    root = zarr.open_group(name, mode='w')
    root.create_dataset('0', data=array, chunks=array.shape, dimension_separator='/')
    root.attrs['multiscales'] = [{'version': '0.4', 'axes': axes, 'datasets': [{'path': '0',
        'coordinateTransformations': [{'type': 'scale', 'scale': [1] * array.ndim}]}]}]
space = lambda name: {'name': name, 'type': 'space'}
store('angle-yx.zarr', [{'name': 'angle'}, space('y'), space('x')], data[0, :, 0])
store('angle-zyx.zarr', [{'name': 'angle'}, space('z'), space('y'), space('x')], data[0])
store('X-zyx.zarr', [space('X'), space('z'), space('y'), space('x')], data[0])
store('typed.zarr', [{'name': 'frame', 'type': 'time'}, {'name': 'wavelength', 'type': 'channel'},
                     space('depth'), space('row'), space('column')], data)

os.makedirs('angle-v05.zarr/0/c/0/0/0')
axes = [{'name': 'angle'}, space('z'), space('y'), space('x')]
json.dump({'zarr_format': 3, 'node_type': 'group', 'attributes': {'ome': {'version': '0.5', 'multiscales': [
    {'axes': axes, 'datasets': [{'path': '0', 'coordinateTransformations': [{'type': 'scale', 'scale': [1] * 4}]}]}]}}},
    open('angle-v05.zarr/zarr.json', 'w'))
json.dump({'zarr_format': 3, 'node_type': 'array', 'shape': list(data[0].shape), 'data_type': 'uint16',
           'chunk_grid': {'name': 'regular', 'configuration': {'chunk_shape': list(data[0].shape)}},
           'chunk_key_encoding': {'name': 'default'}, 'fill_value': 0,
           'codecs': [{'name': 'bytes', 'configuration': {'endian': 'little'}}]},
          open('angle-v05.zarr/0/zarr.json', 'w'))
open('angle-v05.zarr/0/c/0/0/0/0', 'wb').write(data[0].astype('<u2').tobytes())
)"));
    struct Refused
    {
        const char* store;
        const char* message;
    };
    const std::string untyped = "The OME-Zarr axis \"angle\" has no type, and its name is none of x, y, z, c and t, so "
                                "the engine cannot tell what it is; such an image is not read.";
    for (const Refused& r : {Refused{"angle-yx.zarr", untyped.c_str()}, Refused{"angle-zyx.zarr", untyped.c_str()},
                             Refused{"angle-v05.zarr", untyped.c_str()},
                             Refused{"X-zyx.zarr", "The OME-Zarr axes \"X\" and \"x\" both stand for x; such an image "
                                                   "is not read."}})
    {
        SCOPED_TRACE(r.store);
        const HostRun run = Host(folder, {"convert", r.store, std::string("out-") + r.store});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Has(run.out + run.error, r.message)) << run.out << run.error;
        EXPECT_TRUE(ForeignFileRuns::ProjectIn(folder.Path() / (std::string("out-") + r.store)).empty());
    }

    const HostRun typed = Host(folder, {"convert", "typed.zarr", "out-typed"});
    ASSERT_EQ(typed.exitCode, 0) << typed.error;
    const HostRun info = Host(folder, {"info", "out-typed"});
    EXPECT_TRUE(Has(info.out, "\"size\": [6, 5, 4], \"frames\": 2, \"channels\": 3")) << info.out;
    EXPECT_TRUE(Has(info.out, "\"readingNotes\": []")) << info.out;
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c)
        {
            SCOPED_TRACE("time point " + std::to_string(t) + ", channel " + std::to_string(c));
            ExpectValues(ProjectVoxels(folder.Path() / "out-typed", t, c), 0.0,
                         NumpyValues(folder, "t" + std::to_string(t) + "_c" + std::to_string(c) + ".values"));
        }
}

} // namespace TessalyHostInstrumentFilesTestLocal
