"""Shared by the Zarr store scripts: test data and the raw reference of every level.

A store's reference lives beside it in "<store>.ref/": "info.json" lists each level's canonical shape
[t, c, z, y, x] and sample type, and "level<N>.raw" holds its samples as the reader delivers them:
unsigned (signed samples shifted by half their range), little-endian, in t, c, z, y, x order.
"""
import json
import os

import numpy as np

CANONICAL = "tczyx"


def make_data(shape, dtype, seed=0):
    """Deterministic samples over the type's range, canonical order t, c, z, y, x."""
    n = int(np.prod(shape))
    v = np.arange(n, dtype=np.int64) * 7919 + seed * 104729
    dt = np.dtype(dtype)
    if dt.kind == "f":
        data = ((v % 2003) - 1000) / 8.0
    elif dt.kind == "i":
        info = np.iinfo(dt)
        span = int(info.max) - int(info.min) + 1
        data = (v * 37) % span + int(info.min)
    else:
        info = np.iinfo(dt)
        data = (v * 2654435761) % (int(info.max) + 1)
    return data.reshape(shape).astype(dt.newbyteorder("="))


def to_store_order(canonical, axes):
    """The canonical 5-D array as the store's array: absent axes dropped, present ones in `axes` order."""
    squeezed_axes = [a for a in CANONICAL if a in axes]
    array = canonical.reshape([canonical.shape[CANONICAL.index(a)] for a in squeezed_axes])
    return np.ascontiguousarray(array.transpose([squeezed_axes.index(a) for a in axes]))


def level_data(canonical, level, halve_z):
    step = 2 ** level
    z = slice(None, None, step) if halve_z else slice(None)
    return np.ascontiguousarray(canonical[:, :, z, ::step, ::step])


def reference_bytes(canonical):
    dt = canonical.dtype
    if dt.kind == "i":
        unsigned = np.dtype("u%d" % dt.itemsize)
        shifted = (canonical.astype(np.int64) - int(np.iinfo(dt).min)).astype(unsigned)
        return shifted.astype(unsigned.newbyteorder("<")).tobytes()
    if dt.kind == "b":
        return canonical.astype(np.uint8).tobytes()
    return canonical.astype(dt.newbyteorder("<")).tobytes()


def write_reference(store_path, levels):
    """levels: canonical 5-D arrays, level 0 first."""
    folder = store_path + ".ref"
    os.makedirs(folder, exist_ok=True)
    info = {"levels": []}
    for number, data in enumerate(levels):
        kind = {"f": "f", "i": "u", "u": "u", "b": "u"}[data.dtype.kind]
        info["levels"].append({"shape": list(data.shape), "type": "%s%d" % (kind, data.dtype.itemsize)})
        with open(os.path.join(folder, "level%d.raw" % number), "wb") as raw:
            raw.write(reference_bytes(data))
    with open(os.path.join(folder, "info.json"), "w") as out:
        json.dump(info, out)


def axes_metadata(axes, unit="micrometer"):
    kinds = {"t": "time", "c": "channel", "z": "space", "y": "space", "x": "space"}
    result = []
    for a in axes:
        entry = {"name": a, "type": kinds[a]}
        if kinds[a] == "space":
            entry["unit"] = unit
        result.append(entry)
    return result


def multiscales(axes, level_count, halve_z, version):
    datasets = []
    for level in range(level_count):
        scale = []
        for a in axes:
            if a in "xy" or (a == "z" and halve_z):
                scale.append(0.5 * 2 ** level)
            elif a == "z":
                scale.append(2.0)
            else:
                scale.append(1.0)
        datasets.append({"path": str(level), "coordinateTransformations": [{"type": "scale", "scale": scale}]})
    return [{"version": version, "axes": axes_metadata(axes), "datasets": datasets}]


def blank_first_chunk(canonical, axes, chunks, fill):
    """Sets the first chunk's samples of a canonical array to the fill value; the chunk is then deleted."""
    region = [slice(None)] * 5
    for a, extent in zip(axes, chunks):
        region[CANONICAL.index(a)] = slice(0, extent)
    canonical[tuple(region)] = fill
