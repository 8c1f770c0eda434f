"""Writes the format 2 OME-Zarr test stores with zarr 2 (Debian's python3-zarr), and their references.

usage: make_zarr2_stores.py OUTPUT_FOLDER
"""
import json
import os
import sys

import numpy as np
import zarr
from numcodecs import GZip, Zlib, Zstd, Blosc

from zarr_reference import (blank_first_chunk, level_data, make_data, multiscales, to_store_order,
                            write_reference)

# name, dtype, axes, canonical shape (t, c, z, y, x), chunks (store order), compressor, separator, order,
# fill value, levels, halve z, blank the first chunk, omero channel labels
STORES = [
    ("blosc_lz4_shuffle", "<u2", "tczyx", (2, 3, 10, 21, 27), (1, 1, 4, 8, 8),
     Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE), ".", "C", 0, 3, True, False, None),
    ("blosc_zstd_noshuffle", ">u2", "czyx", (1, 2, 9, 33, 30), (1, 3, 16, 16),
     Blosc(cname="zstd", clevel=3, shuffle=Blosc.NOSHUFFLE), "/", "C", 0, 2, False, False, ["DAPI", "GFP"]),
    ("blosc_bitshuffle_five", "<u2", "tczyx", (2, 5, 6, 17, 19), (1, 2, 3, 8, 8),
     Blosc(cname="lz4", clevel=5, shuffle=Blosc.BITSHUFFLE), "/", "C", 0, 2, True, False, None),
    ("gzip_signed_fortran", "<i2", "zyx", (1, 1, 7, 23, 29), (4, 8, 8),
     GZip(level=5), ".", "F", -5, 2, False, True, None),
    ("zlib_2d", "|u1", "yx", (1, 1, 1, 37, 41), (16, 16),
     Zlib(level=5), "/", "C", 0, 2, False, False, None),
    ("zstd_frames", "<u4", "tzyx", (2, 1, 5, 18, 20), (1, 2, 8, 8),
     Zstd(level=3), ".", "F", 0, 1, False, False, None),
    ("none_float_nan", "<f4", "zyx", (1, 1, 6, 64, 48), (3, 16, 16),
     None, "/", "C", "NaN", 4, False, True, None),
    ("xyz_order", "<u2", "xyz", (1, 1, 5, 12, 14), (8, 8, 2),
     Zlib(level=1), ".", "C", 0, 1, False, False, None),
]


def write_store(out, entry):
    (name, dtype, axes, shape, chunks, compressor, separator, order, fill, levels, halve_z, blank,
     labels) = entry
    path = os.path.join(out, name)
    canonical = make_data(shape, np.dtype(dtype).newbyteorder("="), seed=len(name))
    fill_number = float("nan") if fill == "NaN" else fill
    if blank:
        blank_first_chunk(canonical, axes, chunks, fill_number)
    group = zarr.open_group(path, mode="w")
    attributes = {"multiscales": multiscales(axes, levels, halve_z, "0.4")}
    if labels:
        attributes["omero"] = {"channels": [{"label": label} for label in labels]}
    group.attrs.put(attributes)
    references = []
    for level in range(levels):
        data = level_data(canonical, level, halve_z)
        references.append(data)
        stored = to_store_order(data, axes)
        array = zarr.open_array(os.path.join(path, str(level)), mode="w", shape=stored.shape, chunks=chunks,
                                dtype=dtype, compressor=compressor, fill_value=fill_number, order=order,
                                dimension_separator=separator)
        array[...] = stored
    if blank:
        os.remove(os.path.join(path, "0", separator.join(["0"] * len(axes))))
    write_reference(path, references)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for entry in STORES:
        write_store(out, entry)


if __name__ == "__main__":
    main()
