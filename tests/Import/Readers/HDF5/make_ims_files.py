"""Writes the Imaris-layout test files into the folder given as the only argument.

Voxel values follow Value() below, which the C++ test repeats; every level is level 0 sampled at every
2^level-th voxel, so a test can compute any level's voxels as well.
"""
import os
import sys

import h5py
import numpy as np


def text(value):
    # Text attributes of the layout: arrays of one-byte characters, no terminating NUL.
    return np.array([bytes([b]) for b in value.encode("latin-1")], dtype="S1")


def value(t, c, z, y, x, dtype):
    v = (x * 7 + y * 13 + z * 17 + c * 1000 + t * 3000)
    if dtype == np.uint8:
        return v % 251
    if dtype == np.float32:
        return v * 0.25
    return v % 65521


def volume(t, c, size, dtype):
    z, y, x = np.meshgrid(np.arange(size[2]), np.arange(size[1]), np.arange(size[0]), indexing="ij")
    return value(t, c, z, y, x, dtype).astype(dtype)


def write(path, size=(37, 29, 11), frames=3, channels=2, levels=3, dtype=np.uint16, unit="um",
          names=None, time_points=None, size_texts=None, level0_planes_only=None, chunks=True, scene=None,
          histograms=None, histogram_bins=256):
    with h5py.File(path, "w") as f:
        data_set = f.create_group("DataSet")
        for level in range(levels):
            step = 2 ** level
            level_group = data_set.create_group("ResolutionLevel %d" % level)
            for t in range(frames):
                tp = level_group.create_group("TimePoint %d" % t)
                for c in range(channels):
                    ch = tp.create_group("Channel %d" % c)
                    full = volume(t, c, size, dtype)
                    zs = step if level0_planes_only is None or level < level0_planes_only else 2 ** (level - 1)
                    data = full[::zs, ::step, ::step]
                    if level0_planes_only is not None and level >= level0_planes_only:
                        data = data[:2]
                    ch.create_dataset("Data", data=data, chunks=(min(8, data.shape[0]), min(16, data.shape[1]),
                                                                  min(16, data.shape[2])) if chunks else None,
                                      compression="gzip" if chunks else None)
                    if level == 0:
                        bins = np.zeros(histogram_bins if c == 0 else 256, dtype=np.uint64)
                        if histograms is not None:
                            bins[histograms[(t * channels + c) % len(histograms)] % len(bins)] = 5
                        else:
                            bins[10] = 1
                        ch.create_dataset("Histogram", data=bins)
        info = f.create_group("DataSetInfo")
        image = info.create_group("Image")
        sx, sy, sz = size_texts if size_texts else (str(size[0]), str(size[1]), str(size[2]))
        image.attrs["X"] = text(sx)
        image.attrs["Y"] = text(sy)
        image.attrs["Z"] = text(sz)
        ext_min = (-10.0, 2.5, 0.0)
        voxel = (0.5, 0.25, 2.0)
        for axis in range(3):
            image.attrs["ExtMin%d" % axis] = text("%g" % ext_min[axis])
            image.attrs["ExtMax%d" % axis] = text("%g" % (ext_min[axis] + voxel[axis] * size[axis]))
        if unit is not None:
            image.attrs["Unit"] = text(unit)
        time_info = info.create_group("TimeInfo")
        time_info.attrs["FileTimePoints"] = text(str(frames if time_points is None else time_points))
        for c in range(channels):
            group = info.create_group("Channel %d" % c)
            group.attrs["Name"] = text(names[c] if names else "Stain %d" % c)
        if scene:
            content = f.create_group("Scene").create_group("Content")
            scene(content)


def filaments_and_points(content):
    for n in range(2):
        graphs = content.create_group("Filaments%d" % n).create_group("Graphs")
        vertices = np.array([[n * 10 + i, 1.0 + i, 2.0, 0.5 + i, 99.0] for i in range(3)], dtype=np.float32)
        graphs.create_dataset("Vertices", data=vertices)
        graphs.create_dataset("Segments", data=np.array([[0, 1], [1, 2]], dtype=np.int64))
    content.create_group("Points0").create_dataset(
        "CoordsXYZR", data=np.array([[1, 2, 3, 0.5], [4, 5, 6, 0.5]], dtype=np.float32))
    # Group 1 holds no readable point list: its coordinates have three columns only.
    content.create_group("Points1").create_dataset("CoordsXYZR", data=np.zeros((2, 3), dtype=np.float32))
    content.create_group("Points2").create_dataset(
        "CoordsXYZR", data=np.array([[7, 8, 9, 1.0]], dtype=np.float32))
    # A filament with too few vertex columns adds no vertex.
    bad = content.create_group("Filaments2").create_group("Graphs")
    bad.create_dataset("Vertices", data=np.zeros((2, 3), dtype=np.float32))


def declared_points(content):
    # Lists that declare millions of rows and store none (each reads as fill values), beside real ones:
    # two rows, and 70000 rows (over a megabyte) that deflate packs into far fewer bytes.
    content.create_group("Points0").create_dataset("CoordsXYZR", shape=(1 << 24, 4), dtype=np.float32,
                                                   chunks=(4096, 4))
    content.create_group("Points1").create_dataset(
        "CoordsXYZR", data=np.array([[1, 2, 3, 0.5], [4, 5, 6, 0.5]], dtype=np.float32))
    many = (np.arange(70000 * 4) % 97).astype(np.float32).reshape(70000, 4)
    content.create_group("Points2").create_dataset("CoordsXYZR", data=many, chunks=(8192, 4), compression="gzip")
    graphs = content.create_group("Filaments0").create_group("Graphs")
    graphs.create_dataset("Vertices", shape=(1 << 22, 5), dtype=np.float32, chunks=(4096, 5))
    graphs.create_dataset("Segments", shape=(1 << 23, 2), dtype=np.int64, chunks=(4096, 2))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    write(p("main.ims"), names=["DAPI", "GFP"], scene=filaments_and_points, histograms=[255, 3])
    write(p("declared-points.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8,
          scene=declared_points)
    write(p("float.ims"), size=(9, 7, 5), frames=1, channels=1, levels=1, dtype=np.float32, chunks=False)
    write(p("ten-levels.ims"), size=(64, 64, 64), frames=1, channels=1, levels=10, dtype=np.uint8)
    write(p("z-repeat.ims"), size=(16, 16, 8), frames=1, channels=1, levels=3, dtype=np.uint8,
          level0_planes_only=2)
    write(p("five-channels.ims"), size=(8, 6, 4), frames=2, channels=5, levels=1, dtype=np.uint8,
          histograms=[127, 3, 0])
    # Channel 0's histogram has 300 bins (bin 280 filled) and is skipped; channel 1's peaks at 40.
    write(p("odd-histogram.ims"), size=(4, 4, 2), frames=1, channels=2, levels=1, dtype=np.uint8,
          histograms=[280, 40], histogram_bins=300)
    write(p("unit-nm.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8, unit="nm")
    write(p("unit-words.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8, unit="um and more")
    write(p("no-unit.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8, unit=None)
    write(p("bad-size.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8,
          size_texts=("4", "four", "2"))
    write(p("no-channels.ims"), size=(4, 4, 2), frames=1, channels=0, levels=1, dtype=np.uint8)
    # The description declares ten times the width its data hold; and, as writers pad data to whole chunks,
    # less than they hold.
    write(p("larger-than-data.ims"), size=(50, 20, 4), frames=1, channels=1, levels=1, dtype=np.uint8,
          size_texts=("500", "20", "4"))
    write(p("padded-data.ims"), size=(50, 20, 4), frames=1, channels=1, levels=1, dtype=np.uint8,
          size_texts=("45", "20", "3"))
    write(p("no-time-points.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8,
          time_points="none")
    with open(p("not-hdf5.ims"), "wb") as f:
        f.write(b"\x89HDF but not really" * 10)


if __name__ == "__main__":
    main()
