#!/usr/bin/python3
"""Writes the studies of the PACS tests into a folder, one sub-folder per study, and prints nothing.

  head   patient P1 "Doe^Jane", 20240102, "Head": a CT series of 4 slices and an MR series of 1 slice
  knee   patient P1 "Doe^Jane", 20240305, "Knee": a CT series of 3 slices
  chest  patient P2 "Roe^Richard", 20230101, "Chest": an MR series of 2 slices
  spine  patient P3 "Poe^Edgar", 20220202, "Spine": a CT series of 2 slices, stored JPEG lossless (DCMTK's
         dcmcjpeg, first-order prediction)

Slices are 7 x 5, 16-bit, value (37 x + 101 y + 1009 z + 499 s) mod 4000 with z the slice and s the study
number, so that the studies differ in every voxel. Study Instance UIDs are 1.2.826.0.1.3680043.10.543.<n>.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.10.543"
W, H = 7, 5
CT = "1.2.840.10008.5.1.4.1.1.2"
MR = "1.2.840.10008.5.1.4.1.1.4"

STUDIES = [
    ("head", 1, "P1", "Doe^Jane", "20240102", "Head", [("CT", 4), ("MR", 1)]),
    ("knee", 2, "P1", "Doe^Jane", "20240305", "Knee", [("CT", 3)]),
    ("chest", 3, "P2", "Roe^Richard", "20230101", "Chest", [("MR", 2)]),
    ("spine", 4, "P3", "Poe^Edgar", "20220202", "Spine", [("CT", 2)]),
]
COMPRESSED = {"spine"}


def write_slice(folder, study, number, patient_id, patient, date, description, series, modality, z):
    ds = Dataset()
    ds.SOPClassUID = CT if modality == "CT" else MR
    ds.SOPInstanceUID = "%s.%d.%d.%d" % (ROOT, number, series, z + 1)
    ds.StudyInstanceUID = "%s.%d" % (ROOT, number)
    ds.SeriesInstanceUID = "%s.%d.%d" % (ROOT, number, series)
    ds.PatientID = patient_id
    ds.PatientName = patient
    ds.StudyDate = date
    ds.StudyDescription = description
    ds.StudyID = str(number)
    ds.Modality = modality
    ds.SeriesNumber = series
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [0.0, 0.0, 2.0 * z]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.7, 0.5]
    ds.SliceThickness = 2.0
    ds.Rows, ds.Columns = H, W
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.SamplesPerPixel = 1
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    ds.PixelRepresentation = 0
    y, x = np.mgrid[0:H, 0:W]
    ds.PixelData = ((37 * x + 101 * y + 1009 * z + 499 * number) % 4000).astype("<u2").tobytes()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.preamble = b"\0" * 128
    ds.save_as(os.path.join(folder, "%s-%d-%d.dcm" % (study, series, z + 1)), write_like_original=False)


def main(out):
    for study, number, patient_id, patient, date, description, series_list in STUDIES:
        folder = os.path.join(out, study)
        os.makedirs(folder, exist_ok=True)
        for series, (modality, slices) in enumerate(series_list, start=1):
            for z in range(slices):
                write_slice(folder, study, number, patient_id, patient, date, description, series, modality, z)
        if study in COMPRESSED:
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                subprocess.run(["dcmcjpeg", "+e1", path, path + ".jpeg"], check=True)
                os.replace(path + ".jpeg", path)


if __name__ == "__main__":
    main(sys.argv[1])
