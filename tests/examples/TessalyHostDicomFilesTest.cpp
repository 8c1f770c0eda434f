// tessaly-host convert and info over DICOM files as pydicom writes them (and DCMTK's dcmcjpeg compresses them):
// a folder of several series, 12-bit JPEG, files without Pixel Spacing, 1-bit segmentations, uncompressed
// YBR 4:2:2 colour, files that hold no image and 32-bit samples, series that lack slices. Values of the converted
// project are compared with pydicom's reading of the same files, in the data's own terms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/ForeignFileRuns.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostDicomFilesTestLocal
{

// Declared by name: the other files of the folder have names of their own for some of them.
using ForeignFileRuns::ExpectValues;
using ForeignFileRuns::Has;
using ForeignFileRuns::Host;
using ForeignFileRuns::HostRun;
using ForeignFileRuns::NumpyDoubles;
using ForeignFileRuns::ProjectVoxels;
using ForeignFileRuns::Python;
using ForeignFileRuns::ShownVoxels;
using ForeignFileRuns::TempFolder;

// pydicom's datasets of one slice; `make(folder, name, series, modality, z, **fields)` writes one file.
const char* const k_writer = R"(import os, subprocess, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

def make(path, series, modality, z, rows=6, columns=8, pixels=None, **fields):
    ds = Dataset()
    ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.2'
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = '1.2.3.7'
    ds.SeriesInstanceUID = '1.2.3.7.%d' % series
    ds.StudyID = '7'
    ds.SeriesNumber = series
    ds.SeriesDescription = '%s series' % modality
    ds.Modality = modality
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [0.0, 0.0, 2.0 * z]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.5, 0.5]
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    for key, value in fields.items():
        setattr(ds, key, value)
    if pixels is not None:
        ds.PixelData = pixels
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)

def ramp(z, rows=6, columns=8, modulus=4096):
    y, x = np.mgrid[0:rows, 0:columns]
    return ((x * 37 + y * 101 + z * 1009) % modulus).astype('<u2')
)";

TEST(TessalyHostDicomFiles, OfAFolderOfSeveralSeriesTheLargestIsConvertedAndTheOthersNamed)
{
    // img_001 is a one-slice MR series, img_002..004 a three-slice CT series: the folder converts the CT
    // series; naming img_001 converts the MR one. Either way the note names both.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + R"(
os.mkdir('mixed')
make('mixed/img_001.dcm', 1, 'MR', 0, pixels=ramp(9).tobytes())
for z in range(3):
    make('mixed/img_%03d.dcm' % (z + 2), 3, 'CT', z, pixels=ramp(z).tobytes())
np.stack([ramp(z) for z in range(3)]).astype('<f8').tofile('ct.values')
)"));
    const HostRun run = Host(folder, {"convert", "mixed", "out-folder"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const std::string note = "Note: the folder holds 2 DICOM series; series 3 of study 7 (CT, \"CT series\", 3 files), "
                             "the largest, was converted; left out: series 1 of study 7 (MR, \"MR series\", 1 file)";
    EXPECT_TRUE(Has(run.out, note)) << run.out;
    const HostRun info = Host(folder, {"info", "out-folder"});
    EXPECT_TRUE(Has(info.out, "\"size\": [8, 6, 3]")) << info.out;
    EXPECT_TRUE(Has(info.out, "left out: series 1 of study 7")) << info.out;
    ExpectValues(ShownVoxels(folder.Path() / "out-folder"), 0.0, NumpyDoubles(folder, "ct.values"));

    const HostRun named = Host(folder, {"convert", "mixed/img_001.dcm", "out-named"});
    ASSERT_EQ(named.exitCode, 0) << named.error;
    EXPECT_TRUE(Has(named.out, "series 1 of study 7 (MR, \"MR series\", 1 file), the named file's, was converted; "
                               "left out: series 3 of study 7 (CT, \"CT series\", 3 files)"))
        << named.out;
    const HostRun namedInfo = Host(folder, {"info", "out-named"});
    EXPECT_TRUE(Has(namedInfo.out, "\"size\": [8, 6, 1]")) << namedInfo.out;
}

TEST(TessalyHostDicomFiles, ValuesAreShownAsTheFilesHoldThem)
{
    // A 12-bit series compressed with 12-bit JPEG (dcmcjpeg +ee +sr) against DCMTK's decompression of it read by
    // pydicom, rescaled; a 1-bit segmentation, whose set pixels are 1; a secondary capture without Pixel
    // Spacing, taken as 1 mm and said.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + R"(
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.pixel_data_handlers.util import apply_modality_lut
for name in ('plain12', 'jpeg12', 'decoded12', 'seg', 'capture'):
    os.mkdir(name)
for z in range(3):
    make('plain12/s%d.dcm' % z, 4, 'CT', z, pixels=ramp(z).tobytes(), BitsStored=12, HighBit=11,
         RescaleIntercept=-1024.0, RescaleSlope=0.5)
    # +sr: one pixel scaling for every slice (by default each lossy slice gets a rescale of its own).
    subprocess.run(['dcmcjpeg', '+ee', '+sr', 'plain12/s%d.dcm' % z, 'jpeg12/s%d.dcm' % z], check=True)
    subprocess.run(['dcmdjpeg', 'jpeg12/s%d.dcm' % z, 'decoded12/s%d.dcm' % z], check=True)
def read(folder, count):
    slices = [pydicom.dcmread('%s/s%d.dcm' % (folder, z)) for z in range(count)]
    return np.stack([apply_modality_lut(s.pixel_array, s) for s in slices]).astype('<f8')
read('plain12', 3).tofile('plain12.values')
read('decoded12', 3).tofile('jpeg12.values')
assert read('decoded12', 3).max() > 244 * 0.5 - 1024

mask = (ramp(0) % 3 == 0).astype(np.uint8)
make('seg/mask.dcm', 5, 'SEG', 0, pixels=pack_bits(mask.ravel()), BitsAllocated=1, BitsStored=1, HighBit=0)
pydicom.dcmread('seg/mask.dcm').pixel_array.astype('<f8').tofile('seg.values')

make('capture/c.dcm', 6, 'OT', 0, pixels=ramp(0).tobytes())
ds = pydicom.dcmread('capture/c.dcm')
del ds.PixelSpacing
ds.save_as('capture/c.dcm')
)"));
    struct Case
    {
        const char* input;
        const char* values;
    };
    for (const Case& c : {Case{"plain12", "plain12.values"}, Case{"jpeg12", "jpeg12.values"}, Case{"seg", "seg.values"}})
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        // The record holds the rescale as 32-bit floats; DCMTK's lossy compression rewrote it with more digits.
        ExpectValues(ShownVoxels(folder.Path() / out), 0.0, NumpyDoubles(folder, c.values), 1e-7);
    }
    const HostRun capture = Host(folder, {"convert", "capture", "out-capture"});
    ASSERT_EQ(capture.exitCode, 0) << capture.error;
    const std::string note = "the DICOM files give no pixel spacing; the step between pixels was taken to be 1 mm";
    EXPECT_TRUE(Has(capture.out, "Note: " + note)) << capture.out;
    const HostRun info = Host(folder, {"info", "out-capture"});
    EXPECT_TRUE(Has(info.out, "\"voxelSize\": [1, 1, ")) << info.out;
    EXPECT_TRUE(Has(info.out, note)) << info.out;
}

TEST(TessalyHostDicomFiles, ColourInYBRIsReadAndFilesWithoutAnImageOrOfWideSamplesAreNamed)
{
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + R"(
from pydicom.pixel_data_handlers.util import convert_color_space
for name in ('ybr', 'plan', 'dose'):
    os.mkdir(name)
y, x = np.mgrid[0:6, 0:8]
luma, cb, cr = (x * 29 + y * 41 + 16) % 240, (x // 2 * 53 + y * 17) % 256, (x // 2 * 31 + y * 67 + 90) % 256
stored = np.stack([luma[:, 0::2], luma[:, 1::2], cb[:, 0::2], cr[:, 0::2]], axis=-1).astype(np.uint8)
make('ybr/colour.dcm', 2, 'XC', 0, pixels=stored.tobytes(), SamplesPerPixel=3,
     PhotometricInterpretation='YBR_FULL_422', PlanarConfiguration=0, BitsAllocated=8, BitsStored=8, HighBit=7)
rgb = convert_color_space(pydicom.dcmread('ybr/colour.dcm').pixel_array, 'YBR_FULL', 'RGB')
for c in range(3):
    rgb[..., c].astype('<f8').tofile('ybr_c%d.values' % c)

make('plan/plan.dcm', 8, 'RTPLAN', 0)
make('dose/dose.dcm', 9, 'RTDOSE', 0, pixels=np.arange(48, dtype='<u4').tobytes(), BitsAllocated=32,
     BitsStored=32, HighBit=31)
)"));
    const HostRun run = Host(folder, {"convert", "ybr", "out-ybr"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const HostRun info = Host(folder, {"info", "out-ybr"});
    EXPECT_TRUE(Has(info.out, "\"size\": [8, 6, 1], \"frames\": 1, \"channels\": 3")) << info.out;
    // The colour conversion's rounding may differ by one from numpy's.
    for (int c = 0; c < 3; ++c)
        ExpectValues(ProjectVoxels(folder.Path() / "out-ybr", 0, c), 0.0,
                     NumpyDoubles(folder, "ybr_c" + std::to_string(c) + ".values"), 0.0, 1.0);

    const HostRun plan = Host(folder, {"convert", "plan", "out-plan"});
    EXPECT_EQ(plan.exitCode, 1);
    EXPECT_TRUE(Has(plan.error, "plan.dcm holds no image: it is a DICOM file of modality RTPLAN without pixel data"))
        << plan.error;
    EXPECT_FALSE(Has(plan.error, "malformed")) << plan.error;
    const HostRun dose = Host(folder, {"convert", "dose", "out-dose"});
    EXPECT_EQ(dose.exitCode, 1);
    EXPECT_TRUE(Has(dose.error, "dose.dcm holds 32-bit samples (Bits Allocated 32")) << dose.error;
}

TEST(TessalyHostDicomFiles, SlicesAfterAMissingOneKeepTheirPlacesAndTheGapIsSaid)
{
    // Eight slices 2 mm apart (their file names numbered too), each of its own pixels: a slice missing in the
    // middle, or two next to each other, leaves its plane empty and the later slices at their places; without the
    // first and the last the volume is just shorter; a spacing of one and a half steps keeps the slices one after
    // another, as do two stacks far apart. What was filled or assumed is said in the output and in info's
    // readingNotes.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + R"(
def write(name, slices, positions=None):
    os.mkdir(name)
    for i in slices:
        position = positions[i] if positions else 2.0 * i
        make('%s/s%02d.dcm' % (name, i), 3, 'CT', i, pixels=ramp(i).tobytes(), ImagePositionPatient=[0.0, 0.0, position])
    planes = [ramp(k) if k in slices else np.zeros_like(ramp(0)) for k in range(min(slices), max(slices) + 1)]
    np.stack(planes).astype('<f8').tofile(name + '.values')
write('whole', range(8))
write('middle', [0, 1, 2, 4, 5, 6, 7])
write('adjacent', [0, 1, 2, 5, 6, 7])
write('ends', range(1, 7))
write('uneven', range(8), [0.0, 2.0, 4.0, 7.0, 9.0, 11.0, 13.0, 15.0])
write('apart', range(8), [0.0, 2.0, 4.0, 6.0, 100.0, 102.0, 104.0, 106.0])
)"));
    struct Case
    {
        const char* input;
        int planes;
        const char* note;
    };
    const Case cases[] = {
        {"whole", 8, nullptr},
        {"middle", 8, "the DICOM slices from 0 to 14 mm, 2 mm apart, lack the slice at 6 mm: plane 3 is left empty"},
        {"adjacent", 8,
         "the DICOM slices from 0 to 14 mm, 2 mm apart, lack 2 slices, at 6 and 8 mm: planes 3 and 4 are left empty"},
        {"ends", 6, nullptr},
        {"uneven", 8,
         "the DICOM slices are not evenly spaced: the spacing from 4 to 7 mm is no whole number of the 2 mm step; "
         "the slices were placed one step apart all the same"},
        // Two stacks far apart: filling between them would make a volume mostly empty.
        {"apart", 8,
         "the DICOM slices from 0 to 106 mm, 2 mm apart, lie too far apart in places: filling the gaps would leave "
         "more planes empty than the 8 slices fill; they were placed one step apart, with no empty plane"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const std::string out = std::string("out-") + c.input;
        const HostRun run = Host(folder, {"convert", c.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"size\": [8, 6, " + std::to_string(c.planes) + "]")) << info.out;
        EXPECT_TRUE(Has(info.out, "\"voxelSize\": [0.5, 0.5, 2]")) << info.out;
        if (c.note)
        {
            EXPECT_TRUE(Has(run.out, std::string("Note: ") + c.note)) << run.out;
            EXPECT_TRUE(Has(info.out, std::string("\"") + c.note + "\"")) << info.out;
        }
        else
            EXPECT_FALSE(Has(info.out, "DICOM slices")) << info.out;
        ExpectValues(ProjectVoxels(folder.Path() / out), 0.0, NumpyDoubles(folder, std::string(c.input) + ".values"));
    }
}

// An enhanced multi-frame file as scanners write it: `enhanced(path, positions, per_frame=..., **shared)` writes
// one Enhanced CT file whose frame i lies at z = positions[i] and holds ramp(i) - 1000 as signed samples.
const char* const k_enhancedWriter = R"(
def group(**fields):
    ds = Dataset()
    for key, value in fields.items():
        setattr(ds, key, value)
    return ds

def enhanced(path, positions, orientations=None, rescale=(-1024.0, 1.0)):
    frames = [(ramp(i).astype(np.int32) - 1000).astype('<i2') for i in range(len(positions))]
    make(path, 20, 'CT', 0, pixels=np.stack(frames).tobytes(), NumberOfFrames=len(positions),
         SOPClassUID='1.2.840.10008.5.1.4.1.1.2.1', BitsStored=16, PixelRepresentation=1)
    ds = pydicom.dcmread(path)
    for name in ('ImagePositionPatient', 'ImageOrientationPatient', 'PixelSpacing'):
        delattr(ds, name)
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.SharedFunctionalGroupsSequence = [group(
        PixelMeasuresSequence=[group(PixelSpacing=[0.7, 0.8], SliceThickness=2.5)],
        PixelValueTransformationSequence=[group(RescaleIntercept=rescale[0], RescaleSlope=rescale[1],
                                                RescaleType='HU')])]
    ds.PerFrameFunctionalGroupsSequence = [group(
        PlanePositionSequence=[group(ImagePositionPatient=[0.0, 0.0, z])],
        PlaneOrientationSequence=[group(ImageOrientationPatient=orientations[i] if orientations else [1, 0, 0, 0, 1, 0])],
        FrameContentSequence=[group(InStackPositionNumber=i + 1)]) for i, z in enumerate(positions)]
    ds.save_as(path)
)";

TEST(TessalyHostDicomFiles, EnhancedMultiFrameFilesConvertAsTheirClassicSeries)
{
    // Six frames in descending z (15 to 2.5 mm), pixel measures 0.7 x 0.8 mm, slice thickness 2.5 and the intercept
    // -1024 in the shared groups; beside it the classic series of the same positions and values, one file a frame.
    // Both convert alike: 0.8 x 0.7 x 2.5 mm voxels, the planes in ascending z, the values in HU as pydicom reads
    // them from the classic files.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + k_enhancedWriter + R"(
from pydicom.pixel_data_handlers.util import apply_modality_lut
os.mkdir('enhanced')
os.mkdir('classic')
positions = [15.0, 12.5, 10.0, 7.5, 5.0, 2.5]
enhanced('enhanced/ct.dcm', positions)
for i, z in enumerate(positions):
    make('classic/s%d.dcm' % i, 21, 'CT', i, pixels=(ramp(i).astype(np.int32) - 1000).astype('<i2').tobytes(), BitsStored=16,
         PixelRepresentation=1, ImagePositionPatient=[0.0, 0.0, z], PixelSpacing=[0.7, 0.8], SliceThickness=2.5,
         RescaleIntercept=-1024.0, RescaleSlope=1.0)
slices = sorted((pydicom.dcmread('classic/s%d.dcm' % i) for i in range(6)), key=lambda s: s.ImagePositionPatient[2])
np.stack([apply_modality_lut(s.pixel_array, s) for s in slices]).astype('<f8').tofile('hu.values')
)"));
    const std::vector<double> hu = NumpyDoubles(folder, "hu.values");
    std::string infos[2];
    for (int i = 0; i < 2; ++i)
    {
        const std::string input = i == 0 ? "enhanced" : "classic";
        SCOPED_TRACE(input);
        const HostRun run = Host(folder, {"convert", input, "out-" + input});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        infos[i] = Host(folder, {"info", "out-" + input}).out;
        EXPECT_TRUE(Has(infos[i], "\"size\": [8, 6, 6]")) << infos[i];
        EXPECT_TRUE(Has(infos[i], "\"voxelSize\": [0.8, 0.7, 2.5]")) << infos[i];
        ExpectValues(ShownVoxels(folder.Path() / ("out-" + input)), 0.0, hu);
    }
    EXPECT_EQ(infos[0], infos[1]);
}

TEST(TessalyHostDicomFiles, OfAFolderOfAnEnhancedFileAndAShortSeriesThatOfMorePlanesIsConverted)
{
    // A scanner's export: the enhanced CT of six frames in one file beside a localizer series of two files.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + k_enhancedWriter + R"(
os.mkdir('study')
enhanced('study/ct.dcm', [0.0, 2.5, 5.0, 7.5, 10.0, 12.5])
for z in range(2):
    make('study/scout%d.dcm' % z, 1, 'CT', z, pixels=ramp(z).tobytes(), SeriesDescription='scout')
)"));
    const HostRun run = Host(folder, {"convert", "study", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_TRUE(Has(run.out, "Note: the folder holds 2 DICOM series; series 20 of study 7 (CT, \"CT series\", 1 file of 6 "
                             "planes), the largest, was converted; left out: series 1 of study 7 (CT, \"scout\", 2 "
                             "files)"))
        << run.out;
    const HostRun info = Host(folder, {"info", "out"});
    EXPECT_TRUE(Has(info.out, "\"size\": [8, 6, 6]")) << info.out;
}

TEST(TessalyHostDicomFiles, SlicesWithRescalesOfTheirOwnAreShownEachThroughItsOwn)
{
    // A PET-like series: every slice scaled to its own slope (and intercept), as pydicom reads each slice; and an
    // enhanced file of the same slopes in its per-frame groups.
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + k_enhancedWriter + R"(
from pydicom.pixel_data_handlers.util import apply_modality_lut
os.mkdir('pet')
os.mkdir('enhanced')
rescales = [(0.0, 0.0123), (-10.0, 0.5), (2.25, 3.7)]
for z, (intercept, slope) in enumerate(rescales):
    make('pet/s%d.dcm' % z, 22, 'PT', z, pixels=ramp(z, modulus=65536).tobytes(), RescaleIntercept=intercept,
         RescaleSlope=slope)
slices = [pydicom.dcmread('pet/s%d.dcm' % z) for z in range(3)]
np.stack([apply_modality_lut(s.pixel_array, s) for s in slices]).astype('<f8').tofile('pet.values')

enhanced('enhanced/ct.dcm', [0.0, 2.0, 4.0])
ds = pydicom.dcmread('enhanced/ct.dcm')
del ds.SharedFunctionalGroupsSequence[0].PixelValueTransformationSequence
for frame, (intercept, slope) in zip(ds.PerFrameFunctionalGroupsSequence, rescales):
    frame.PixelValueTransformationSequence = [group(RescaleIntercept=intercept, RescaleSlope=slope, RescaleType='US')]
ds.save_as('enhanced/ct.dcm')
np.stack([(ramp(i).astype(np.int32) - 1000) * slope + intercept for i, (intercept, slope) in enumerate(rescales)]).astype('<f8').tofile(
    'enhanced.values')
)"));
    for (const char* input : {"pet", "enhanced"})
    {
        SCOPED_TRACE(input);
        const std::string out = std::string("out-") + input;
        const HostRun run = Host(folder, {"convert", input, out});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const std::string note = "the DICOM slices carry rescales of their own (slopes 0.0123 to 3.7, intercepts -10 "
                                 "to 2.25): each slice's values were stored through its own rescale, as 32-bit "
                                 "floating-point values";
        EXPECT_TRUE(Has(run.out, "Note: " + note)) << run.out;
        const HostRun info = Host(folder, {"info", out});
        EXPECT_TRUE(Has(info.out, "\"dataType\": \"Float\"")) << info.out;
        EXPECT_TRUE(Has(info.out, note)) << info.out;
        // 32-bit floats of the double values, and the record's slopes as 32-bit floats.
        ExpectValues(ShownVoxels(folder.Path() / out), 0.0, NumpyDoubles(folder, std::string(input) + ".values"), 1e-6);
    }
}

TEST(TessalyHostDicomFiles, EnhancedFramesInDifferentOrientationsAreRefusedByName)
{
    TempFolder folder;
    ASSERT_TRUE(Python(folder, std::string(k_writer) + k_enhancedWriter + R"(
os.mkdir('tilted')
enhanced('tilted/ct.dcm', [0.0, 2.0, 4.0], orientations=[[1, 0, 0, 0, 1, 0]] * 2 + [[1, 0, 0, 0, 0.8, 0.6]])
)"));
    const HostRun run = Host(folder, {"convert", "tilted", "out-tilted"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.error, "ct.dcm cannot be read as one volume: its frames lie in different orientations (frame 3 "
                               "is turned against the first frame)"))
        << run.error;
}

} // namespace TessalyHostDicomFilesTestLocal
