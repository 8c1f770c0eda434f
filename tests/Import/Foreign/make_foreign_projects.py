"""Writes the OME-Zarr stores and Imaris-layout files that the foreign project tests open.

usage: make_foreign_projects.py OUTPUT_FOLDER SOURCE_ROOT

Voxel (t, c, z, y, x) of level 0 is (x * 7 + y * 13 + z * 17 + c * 1000 + t * 3000) % 65521; level l holds every
2^l-th voxel of level 0 on every axis (sizes round up), as the C++ test repeats.
"""
import os
import sys

import numpy as np
import zarr
from numcodecs import Blosc, Zlib


def volume(frames, channels, size):
    t, c, z, y, x = np.meshgrid(np.arange(frames), np.arange(channels), np.arange(size[2]), np.arange(size[1]),
                                np.arange(size[0]), indexing="ij")
    return ((x * 7 + y * 13 + z * 17 + c * 1000 + t * 3000) % 65521).astype(np.uint16)


def write_zarr(path, frames, channels, size, levels):
    data = volume(frames, channels, size)
    group = zarr.open_group(path, mode="w")
    axes = [{"name": "t", "type": "time"}, {"name": "c", "type": "channel"}]
    axes += [{"name": a, "type": "space", "unit": "micrometer"} for a in "zyx"]
    datasets = []
    for level in range(levels):
        s = 2 ** level
        datasets.append({"path": str(level), "coordinateTransformations": [
            {"type": "scale", "scale": [1.0, 1.0, 2.0 * s, 0.5 * s, 0.5 * s]}]})
    group.attrs.put({"multiscales": [{"version": "0.4", "axes": axes, "datasets": datasets}]})
    for level in range(levels):
        s = 2 ** level
        stored = np.ascontiguousarray(data[:, :, ::s, ::s, ::s])
        compressor = Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE) if level % 2 == 0 else Zlib(level=5)
        array = zarr.open_array(os.path.join(path, str(level)), mode="w", shape=stored.shape,
                                chunks=(1, 1, 4, 8, 8), dtype="<u2", compressor=compressor, fill_value=0)
        array[...] = stored


def points(content):
    content.create_group("Points0").create_dataset(
        "CoordsXYZR", data=np.array([[1, 2, 3, 0.5], [4, 5, 6, 0.5]], dtype=np.float32))
    content.create_group("Points1").create_dataset(
        "CoordsXYZR", data=np.array([[7, 8, 9, 1.0]], dtype=np.float32))
    # Two filaments, each numbering its vertices from 0: a chain of three and a pair.
    for n, count in enumerate((3, 2)):
        graphs = content.create_group("Filaments%d" % n).create_group("Graphs")
        vertices = np.array([[10 * n + 2 * i, 4.0 + i, 6.0, 1.0 + n, 0.0] for i in range(count)], dtype=np.float32)
        graphs.create_dataset("Vertices", data=vertices)
        graphs.create_dataset("Segments", data=np.array([[i, i + 1] for i in range(count - 1)], dtype=np.int64))


def main():
    out, source = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.path.join(source, "tests", "Import", "Readers", "HDF5"))
    import make_ims_files
    os.makedirs(out, exist_ok=True)
    write_zarr(os.path.join(out, "cells.ome.zarr"), 2, 2, (45, 37, 13), 3)
    write_zarr(os.path.join(out, "five.zarr"), 1, 5, (20, 16, 8), 1)
    make_ims_files.write(os.path.join(out, "cells.ims"), size=(45, 37, 13), frames=2, channels=2, levels=3,
                         scene=points)
    with open(os.path.join(out, "broken.ims"), "wb") as f:
        f.write(b"\x89HDF\r\n\x1a\n" + b"\0" * 100)
    os.makedirs(os.path.join(out, "broken.zarr"))
    with open(os.path.join(out, "broken.zarr", ".zattrs"), "w") as f:
        f.write("{not json")


if __name__ == "__main__":
    main()
