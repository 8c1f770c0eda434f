"""Writes the TCF test files into the folder given as the only argument. Voxel values follow value(),
which the C++ test repeats; "t" is the index of the dataset's name ("000002" is 2)."""
import os
import sys

import h5py
import numpy as np

SIZE = (11, 7, 5)  # x, y, z


def value(t, c, z, y, x):
    return (x * 3 + y * 7 + z * 11 + t * 13 + c * 17) % 251


def volume(t, c, dtype):
    z, y, x = np.meshgrid(np.arange(SIZE[2]), np.arange(SIZE[1]), np.arange(SIZE[0]), indexing="ij")
    return value(t, c, z, y, x).astype(dtype)


def describe(group, frames, channels=None):
    for axis, n in zip("XYZ", SIZE):
        group.attrs.create("Size" + axis, n, dtype=np.int32)
    for axis, r in zip("XYZ", (0.1, 0.2, 0.4)):
        group.attrs.create("Resolution" + axis, r, dtype=np.float32)
    group.attrs.create("DataCount", frames, dtype=np.int32)
    if channels is not None:
        group.attrs.create("Channels", channels, dtype=np.int32)


def dataset(group, t, c, dtype, scalar_type=None, chunks=True):
    d = group.create_dataset("%06d" % t, data=volume(t, c, dtype), chunks=(2, 4, 4) if chunks else None)
    if scalar_type is not None:
        d.attrs.create("ScalarType", scalar_type, dtype=np.int32)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)

    # Refractive index only; frame "000001" is missing among four declared.
    with h5py.File(p("ri-only.tcf"), "w") as f:
        ri = f.create_group("Data").create_group("3D")
        describe(ri, 4)
        for t in (0, 2, 3):
            dataset(ri, t, 0, np.uint16)

    # Both kinds; FL is 8-bit data that "ScalarType" 0 declares 16-bit; "CH1" is missing among three.
    with h5py.File(p("both.tcf"), "w") as f:
        data = f.create_group("Data")
        ri = data.create_group("3D")
        describe(ri, 1)
        dataset(ri, 0, 0, np.uint8, scalar_type=1)
        fl = data.create_group("3DFL")
        describe(fl, 2, channels=3)
        for c in (0, 2):
            ch = fl.create_group("CH%d" % c)
            for t in range(2):
                dataset(ch, t, c, np.uint8, scalar_type=0 if (c, t) == (0, 0) else None)

    with h5py.File(p("float.tcf"), "w") as f:
        ri = f.create_group("Data").create_group("3D")
        describe(ri, 1)
        dataset(ri, 0, 0, np.float32)

    with h5py.File(p("bad-scalar.tcf"), "w") as f:
        ri = f.create_group("Data").create_group("3D")
        describe(ri, 1)
        dataset(ri, 0, 0, np.uint8, scalar_type=7)

    with h5py.File(p("no-3d.tcf"), "w") as f:
        f.create_group("Data").create_group("2D")

    # Counts at the int32 limit over two frames and two channels ("CH0", "CH3"), and names that only look like
    # frames or channels ("2", "0000001", "CH01").
    with h5py.File(p("huge-counts-ri.tcf"), "w") as f:
        ri = f.create_group("Data").create_group("3D")
        describe(ri, 2 ** 31 - 1)
        for t in (0, 1):
            dataset(ri, t, 0, np.uint16)
        ri.create_dataset("2", data=np.zeros(1, dtype=np.uint16))
        ri.create_dataset("0000001", data=np.zeros(1, dtype=np.uint16))
    with h5py.File(p("huge-counts-fl.tcf"), "w") as f:
        fl = f.create_group("Data").create_group("3DFL")
        describe(fl, 2 ** 31 - 1, channels=2 ** 31 - 1)
        for c in (0, 3):
            ch = fl.create_group("CH%d" % c)
            for t in range(2):
                dataset(ch, t, c, np.uint8)
        fl.create_group("CH01")

    with open(p("not-hdf5.tcf"), "wb") as f:
        f.write(b"not an HDF5 file")


if __name__ == "__main__":
    main()
