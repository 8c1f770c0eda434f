#!/usr/bin/python3
"""Writes the DICOM test series of the reader tests into a folder, one sub-folder per case.

Stored values follow value(x, y, z, c) = (37 x + 101 y + 1009 z + 499 c) mod modulus + low, where z counts the
slices in position order; the C++ tests compute the same formula. Compressed cases are made from
uncompressed ones with DCMTK's dcmcjpeg and dcmcjpls, JPEG 2000 with opj_compress and pydicom's encapsulate.
Lossy cases also get a "reference" sub-folder decompressed by dcmdjpeg.

Enhanced multi-frame files (one file, its frames placed by their per-frame functional groups) come with a
classic twin: one file per frame, of the same positions, values and rescale, which the reader must read alike.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         JPEG2000Lossless, generate_uid)

W, H = 7, 5


def values(z, frames_shape, modulus, low, samples=1):
    y, x = np.mgrid[0:H, 0:W]
    planes = []
    for c in range(samples):
        planes.append((37 * x + 101 * y + 1009 * z + 499 * c) % modulus + low)
    return np.stack(planes, axis=-1) if samples > 1 else planes[0]


def base(study="7", series=3, instance=1, position=(0.0, 0.0, 0.0)):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = "1.2.3." + study
    ds.SeriesInstanceUID = "1.2.3.%s.%d" % (study, series)
    ds.Modality = "CT"
    ds.StudyID = study
    ds.SeriesNumber = series
    ds.SeriesDescription = "series %d" % series
    ds.InstanceNumber = instance
    ds.ImagePositionPatient = list(position)
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.7, 0.5]
    ds.SliceThickness = 2.0
    ds.Rows = H
    ds.Columns = W
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.SamplesPerPixel = 1
    return ds


def save(ds, path, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=False)


def grey_series(folder, count, allocated, stored, signed, modulus, low, syntax, garbage=0, frames=1,
                reverse_instances=True, window=(40.0, 400.0), rescale=(-1024.0, 1.0)):
    os.makedirs(folder, exist_ok=True)
    dtype = {(8, False): np.uint8, (8, True): np.int8, (16, False): np.uint16, (16, True): np.int16}[(allocated, signed)]
    for i in range(count):
        instance = count - i if reverse_instances else i + 1
        ds = base(instance=instance, position=(0.0, 0.0, 2.5 * i))
        ds.BitsAllocated = allocated
        ds.BitsStored = stored
        ds.HighBit = stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        ds.WindowCenter, ds.WindowWidth = window
        ds.RescaleIntercept, ds.RescaleSlope = rescale
        planes = [values(i * frames + f, None, modulus, low) for f in range(frames)]
        data = np.stack(planes) if frames > 1 else planes[0]
        if frames > 1:
            ds.NumberOfFrames = frames
        raw = data.astype(np.int64)
        if garbage:
            raw = raw | garbage
        ds.PixelData = (raw & ((1 << allocated) - 1)).astype(np.uint64).astype(dtype if not signed else
                                                                               {8: np.uint8, 16: np.uint16}[allocated]).tobytes() \
            if syntax != ExplicitVRBigEndian else \
            (raw & ((1 << allocated) - 1)).astype({8: ">u1", 16: ">u2"}[allocated]).tobytes()
        save(ds, os.path.join(folder, "slice%02d.dcm" % i), syntax)


def rgb_series(folder, planar):
    os.makedirs(folder, exist_ok=True)
    for i in range(2):
        ds = base(instance=i + 1, position=(0.0, 0.0, 1.0 * i))
        ds.PhotometricInterpretation = "RGB"
        ds.SamplesPerPixel = 3
        ds.PlanarConfiguration = planar
        ds.BitsAllocated = ds.BitsStored = 8
        ds.HighBit = 7
        ds.PixelRepresentation = 0
        data = values(i, None, 256, 0, samples=3).astype(np.uint8)
        ds.PixelData = (np.moveaxis(data, -1, 0) if planar else data).tobytes()
        save(ds, os.path.join(folder, "rgb%02d.dcm" % i), ExplicitVRLittleEndian)


def one_bit_series(folder, frames):
    """Segmentation-like 1-bit slices; a pixel is set where the value formula (modulus 256) is odd. The frames of
    a file are packed bit after bit, so with 7 x 5 pixels later frames begin inside a byte."""
    os.makedirs(folder, exist_ok=True)
    for i in range(2):
        ds = base(instance=i + 1, position=(0.0, 0.0, 1.0 * i))
        ds.BitsAllocated = ds.BitsStored = 1
        ds.HighBit = 0
        ds.PixelRepresentation = 0
        planes = [values(i * frames + f, None, 256, 0) & 1 for f in range(frames)]
        if frames > 1:
            ds.NumberOfFrames = frames
        ds.PixelData = pack_bits(np.stack(planes).astype(np.uint8).ravel())
        ds["PixelData"].VR = "OB"
        save(ds, os.path.join(folder, "mask%02d.dcm" % i), ExplicitVRLittleEndian)


def ybr_file(folder, out, photometric):
    """One 8-bit colour slice stored as YBR_FULL or YBR_FULL_422 (two luminance samples, then Cb and Cr, for
    each two pixels of a row), uncompressed; pydicom's decoding converted to RGB goes to out + ".rgb"."""
    from pydicom.pixel_data_handlers.util import convert_color_space
    os.makedirs(folder, exist_ok=True)
    width = 8
    ds = base()
    ds.Columns = width
    ds.PhotometricInterpretation = photometric
    ds.SamplesPerPixel = 3
    ds.PlanarConfiguration = 0
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    y, x = np.mgrid[0:H, 0:width]
    luma = (x * 29 + y * 41 + 16) % 240 + 8
    cb = (x // 2 * 53 + y * 17 + 40) % 256
    cr = (x // 2 * 31 + y * 67 + 200) % 256
    if photometric == "YBR_FULL_422":
        stored = np.stack([luma[:, 0::2], luma[:, 1::2], cb[:, 0::2], cr[:, 0::2]], axis=-1)
    else:
        stored = np.stack([luma, cb, cr], axis=-1)
    ds.PixelData = stored.astype(np.uint8).tobytes()
    path = os.path.join(folder, "colour.dcm")
    save(ds, path, ExplicitVRLittleEndian)
    decoded = pydicom.dcmread(path).pixel_array
    convert_color_space(decoded, "YBR_FULL", "RGB").astype(np.uint8).tofile(out + ".rgb")


def special_files(out):
    """Files the reader refuses or reads with an assumption: no pixel data (a plan), 32-bit samples (a dose
    grid), and a slice without Pixel Spacing."""
    os.makedirs(os.path.join(out, "no_image"), exist_ok=True)
    plan = Dataset()
    plan.SOPClassUID = "1.2.840.10008.5.1.4.1.1.481.5"
    plan.SOPInstanceUID = generate_uid()
    plan.StudyInstanceUID = "1.2.3.7"
    plan.SeriesInstanceUID = "1.2.3.7.9"
    plan.Modality = "RTPLAN"
    plan.StudyID = "7"
    plan.SeriesNumber = 9
    plan.InstanceNumber = 1
    plan.RTPlanLabel = "plan"
    save(plan, os.path.join(out, "no_image", "plan.dcm"), ExplicitVRLittleEndian)

    os.makedirs(os.path.join(out, "dose32"), exist_ok=True)
    dose = base()
    dose.Modality = "RTDOSE"
    dose.BitsAllocated = dose.BitsStored = 32
    dose.HighBit = 31
    dose.PixelRepresentation = 0
    dose.PixelData = np.arange(W * H, dtype="<u4").tobytes()
    save(dose, os.path.join(out, "dose32", "dose.dcm"), ExplicitVRLittleEndian)

    os.makedirs(os.path.join(out, "no_spacing"), exist_ok=True)
    capture = base()
    del capture.PixelSpacing
    del capture.SliceThickness
    capture.BitsAllocated = capture.BitsStored = 8
    capture.HighBit = 7
    capture.PixelRepresentation = 0
    capture.PixelData = values(0, None, 256, 0).astype(np.uint8).tobytes()
    save(capture, os.path.join(out, "no_spacing", "capture.dcm"), ExplicitVRLittleEndian)


ENHANCED_CT = "1.2.840.10008.5.1.4.1.1.2.1"
ENHANCED_SPACING = [0.7, 0.8]
ENHANCED_THICKNESS = 2.5


def item(**fields):
    ds = Dataset()
    for key, value in fields.items():
        setattr(ds, key, value)
    return ds


def rank_values(positions, modulus, low):
    """The values of each position's slice: the formula of its rank among the positions (ascending)."""
    ranks = {z: k for k, z in enumerate(sorted(positions))}
    return [values(ranks[z], None, modulus, low) for z in positions]


def signed16(ds):
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1


def enhanced_file(folder, positions, rescales=None, per_frame_measures=False, syntax=ExplicitVRLittleEndian,
                  undefined=False, orientations=None, stacks=None, frame_items=None, modulus=6000, low=-3000):
    """One Enhanced CT file whose frame i lies at z = positions[i]. Pixel measures, orientation and rescale are
    shared unless asked per frame (rescales: one (intercept, slope) a frame; orientations: one a frame)."""
    os.makedirs(folder, exist_ok=True)
    ds = base()
    ds.SOPClassUID = ENHANCED_CT
    for name in ("ImagePositionPatient", "ImageOrientationPatient", "PixelSpacing", "SliceThickness",
                 "InstanceNumber"):
        delattr(ds, name)
    ds.InstanceNumber = 1
    signed16(ds)
    ds.NumberOfFrames = len(positions)
    measures = item(PixelSpacing=ENHANCED_SPACING, SliceThickness=ENHANCED_THICKNESS)
    shared = item()
    if not per_frame_measures:
        shared.PixelMeasuresSequence = [measures]
    if orientations is None and not per_frame_measures:
        shared.PlaneOrientationSequence = [item(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])]
    if rescales is None:
        shared.PixelValueTransformationSequence = [item(RescaleIntercept=-1024.0, RescaleSlope=1.0, RescaleType="HU")]
    shared.FrameVOILUTSequence = [item(WindowCenter=40.0, WindowWidth=400.0)]
    frames = []
    for i, z in enumerate(positions[:frame_items]):
        frame = item(PlanePositionSequence=[item(ImagePositionPatient=[0.0, 0.0, z])],
                     FrameContentSequence=[item(StackID=stacks[i] if stacks else "1", InStackPositionNumber=i + 1)])
        if per_frame_measures:
            frame.PixelMeasuresSequence = [item(PixelSpacing=ENHANCED_SPACING, SliceThickness=ENHANCED_THICKNESS)]
        if per_frame_measures or orientations is not None:
            orientation = orientations[i] if orientations else [1, 0, 0, 0, 1, 0]
            frame.PlaneOrientationSequence = [item(ImageOrientationPatient=orientation)]
        if rescales is not None:
            frame.PixelValueTransformationSequence = [item(RescaleIntercept=rescales[i][0],
                                                           RescaleSlope=rescales[i][1], RescaleType="US")]
        frames.append(frame)
    ds.SharedFunctionalGroupsSequence = [shared]
    ds.PerFrameFunctionalGroupsSequence = frames
    if undefined:
        for name in ("SharedFunctionalGroupsSequence", "PerFrameFunctionalGroupsSequence"):
            ds[name].is_undefined_length = True
            for group in ds[name].value:
                group.is_undefined_length_sequence_item = True
    planes = rank_values(positions, modulus, low)
    ds.PixelData = np.stack(planes).astype("<i2").tobytes()
    save(ds, os.path.join(folder, "enhanced.dcm"), syntax)


def classic_twin(folder, positions, rescales=None, modulus=6000, low=-3000):
    """The classic series of an enhanced file: one file a frame, listed in the frames' order."""
    os.makedirs(folder, exist_ok=True)
    for i, (z, plane) in enumerate(zip(positions, rank_values(positions, modulus, low))):
        ds = base(instance=i + 1, position=(0.0, 0.0, z))
        ds.PixelSpacing = ENHANCED_SPACING
        ds.SliceThickness = ENHANCED_THICKNESS
        signed16(ds)
        ds.WindowCenter, ds.WindowWidth = 40.0, 400.0
        ds.RescaleIntercept, ds.RescaleSlope = rescales[i] if rescales else (-1024.0, 1.0)
        ds.PixelData = plane.astype("<i2").tobytes()
        save(ds, os.path.join(folder, "slice%02d.dcm" % i), ExplicitVRLittleEndian)


def enhanced_cases(out):
    descending = [12.5, 10.0, 7.5, 5.0, 2.5, 0.0]
    ascending = descending[::-1]
    gap = [0.0, 2.5, 5.0, 10.0, 12.5]
    enhanced_file(os.path.join(out, "enhanced_descending"), descending)
    enhanced_file(os.path.join(out, "enhanced_ascending"), ascending, per_frame_measures=True,
                  syntax=ImplicitVRLittleEndian, undefined=True)
    classic_twin(os.path.join(out, "enhanced_twin"), ascending)
    enhanced_file(os.path.join(out, "enhanced_gap"), gap)
    classic_twin(os.path.join(out, "enhanced_gap_twin"), gap)
    # Rescales of their own, frame by frame and slice by slice (as PET writes them).
    rescales = [(-1000.0, 0.5), (0.0, 1.25), (10.0, 2.0)]
    enhanced_file(os.path.join(out, "enhanced_slopes"), [5.0, 0.0, 2.5], rescales=rescales)
    classic_twin(os.path.join(out, "slopes"), [5.0, 0.0, 2.5], rescales=rescales)

    tilted = [1, 0, 0, 0, 0.8, 0.6]
    enhanced_file(os.path.join(out, "enhanced_tilted"), ascending,
                  orientations=[[1, 0, 0, 0, 1, 0]] * 3 + [tilted] * 3)
    enhanced_file(os.path.join(out, "enhanced_stacks"), ascending, stacks=["1"] * 3 + ["2"] * 3)
    enhanced_file(os.path.join(out, "enhanced_times"), [0.0, 2.5, 5.0, 0.0, 2.5, 5.0])
    enhanced_file(os.path.join(out, "enhanced_short"), ascending, frame_items=5)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def convert(source, folder, tool, *options, reference_tool=None):
    os.makedirs(folder, exist_ok=True)
    for name in sorted(os.listdir(source)):
        run(tool, *options, os.path.join(source, name), os.path.join(folder, name))
        if reference_tool:
            os.makedirs(folder + "-reference", exist_ok=True)
            run(reference_tool, os.path.join(folder, name), os.path.join(folder + "-reference", name))


def j2k_series(folder, scratch, count, stored, signed, modulus, low, frames=1):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        ds = base(instance=i + 1, position=(0.0, 0.0, 2.5 * i))
        ds.BitsAllocated = 16
        ds.BitsStored = stored
        ds.HighBit = stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        ds.WindowCenter, ds.WindowWidth = 2048.0, 4096.0
        ds.RescaleIntercept, ds.RescaleSlope = 0.0, 1.0
        streams = []
        for f in range(frames):
            data = values(i * frames + f, None, modulus, low).astype("<i2" if signed else "<u2")
            raw = os.path.join(scratch, "frame.rawl")
            out = os.path.join(scratch, "frame.j2k")
            data.tofile(raw)
            run("opj_compress", "-n", "2", "-i", raw, "-o", out, "-F", "%d,%d,1,%d,%s" % (W, H, stored, "s" if signed else "u"))
            with open(out, "rb") as handle:
                streams.append(handle.read())
        if frames > 1:
            ds.NumberOfFrames = frames
        ds.PixelData = encapsulate(streams, has_bot=frames > 1)
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
        save(ds, os.path.join(folder, "j2k%02d.dcm" % i), JPEG2000Lossless)


def main(out):
    grey_series(os.path.join(out, "implicit_u12"), 3, 16, 12, False, 4096, 0, ImplicitVRLittleEndian,
                garbage=0xA000, window=(2048.0, 4096.0), rescale=(0.0, 1.0))
    grey_series(os.path.join(out, "explicit_s16"), 4, 16, 16, True, 6000, -3000, ExplicitVRLittleEndian)
    grey_series(os.path.join(out, "big_u16"), 3, 16, 16, False, 65536, 0, ExplicitVRBigEndian)
    grey_series(os.path.join(out, "implicit_s10"), 2, 16, 10, True, 1024, -512, ImplicitVRLittleEndian)
    grey_series(os.path.join(out, "explicit_s12"), 2, 16, 12, True, 4096, -2048, ExplicitVRLittleEndian,
                rescale=(-1000.0, 0.5))
    grey_series(os.path.join(out, "explicit_u8"), 3, 8, 8, False, 256, 0, ExplicitVRLittleEndian,
                window=(128.0, 256.0), rescale=(0.0, 1.0))
    grey_series(os.path.join(out, "multiframe"), 1, 16, 16, False, 65536, 0, ExplicitVRLittleEndian, frames=4)
    grey_series(os.path.join(out, "two_multiframe"), 2, 16, 16, False, 65536, 0, ExplicitVRLittleEndian, frames=3)
    rgb_series(os.path.join(out, "rgb_interleaved"), 0)
    rgb_series(os.path.join(out, "rgb_planar"), 1)

    convert(os.path.join(out, "explicit_s16"), os.path.join(out, "jpeg_lossless_sv1"), "dcmcjpeg", "+e1")
    convert(os.path.join(out, "implicit_u12"), os.path.join(out, "jpeg_lossless"), "dcmcjpeg", "+el")
    convert(os.path.join(out, "explicit_u8"), os.path.join(out, "jpeg_baseline"), "dcmcjpeg", "+eb",
            reference_tool="dcmdjpeg")
    convert(os.path.join(out, "implicit_u12"), os.path.join(out, "jpeg_extended"), "dcmcjpeg", "+ee",
            reference_tool="dcmdjpeg")
    convert(os.path.join(out, "two_multiframe"), os.path.join(out, "jpeg_multiframe"), "dcmcjpeg", "+e1")
    convert(os.path.join(out, "explicit_s16"), os.path.join(out, "jpegls"), "dcmcjpls")
    convert(os.path.join(out, "explicit_u8"), os.path.join(out, "rle"), "dcmcrle")
    convert(os.path.join(out, "explicit_u8"), os.path.join(out, "deflated"), "dcmconv", "+td")
    one_bit_series(os.path.join(out, "one_bit"), 3)
    ybr_file(os.path.join(out, "ybr422"), os.path.join(out, "ybr422"), "YBR_FULL_422")
    ybr_file(os.path.join(out, "ybr_full"), os.path.join(out, "ybr_full"), "YBR_FULL")
    special_files(out)
    enhanced_cases(out)
    convert(os.path.join(out, "slopes"), os.path.join(out, "jpeg_slopes"), "dcmcjpeg", "+e1")

    scratch = os.path.join(out, "scratch")
    os.makedirs(scratch, exist_ok=True)
    j2k_series(os.path.join(out, "j2k_s16"), scratch, 3, 16, True, 6000, -3000)
    j2k_series(os.path.join(out, "j2k_u12"), scratch, 2, 12, False, 4096, 0)
    j2k_series(os.path.join(out, "j2k_multiframe"), scratch, 1, 16, False, 65536, 0, frames=3)


if __name__ == "__main__":
    main(sys.argv[1])
