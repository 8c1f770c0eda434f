"""Writes the format 3 OME-Zarr test stores by hand (json, numpy, numcodecs, crcmod), and their references.

usage: make_zarr3_stores.py OUTPUT_FOLDER
"""
import gzip
import itertools
import json
import os
import struct
import sys

import crcmod.predefined
import numpy as np
from numcodecs import Blosc, Zstd

from zarr_reference import (blank_first_chunk, level_data, make_data, multiscales, to_store_order,
                            write_reference)

CRC32C = crcmod.predefined.mkCrcFun("crc-32c")
TYPE_NAMES = {"u1": "uint8", "u2": "uint16", "u4": "uint32", "i2": "int16", "f4": "float32"}


def encode(array, codecs):
    """Runs a chunk through a "codecs" list in order; returns bytes."""
    data = array
    for codec in codecs:
        name = codec["name"]
        config = codec.get("configuration", {})
        if name == "transpose":
            data = np.ascontiguousarray(data.transpose(config["order"]))
        elif name == "bytes":
            order = ">" if config.get("endian") == "big" else "<"
            data = data.astype(data.dtype.newbyteorder(order)).tobytes()
        elif name == "sharding_indexed":
            data = encode_shard(data, config)
        elif name == "gzip":
            data = gzip.compress(data, compresslevel=config.get("level", 5))
        elif name == "zstd":
            data = Zstd(level=config.get("level", 3)).encode(data)
        elif name == "blosc":
            data = bytes(Blosc(cname=config["cname"], clevel=config["clevel"],
                               shuffle={"noshuffle": 0, "shuffle": 1, "bitshuffle": 2}[config["shuffle"]],
                               blocksize=0).encode(np.frombuffer(data, dtype=np.uint8)))
        elif name == "crc32c":
            data = data + struct.pack("<I", CRC32C(data))
        else:
            raise ValueError(name)
    return data


FILL = {}


def encode_shard(shard, config):
    inner = config["chunk_shape"]
    grid = [s // i for s, i in zip(shard.shape, inner)]
    pieces = []
    entries = np.zeros(grid + [2], dtype=np.uint64)
    offset = 0
    for index in itertools.product(*[range(g) for g in grid]):
        block = shard[tuple(slice(i * n, (i + 1) * n) for i, n in zip(index, inner))]
        fill = FILL["value"]
        if np.all(block == fill) or (isinstance(fill, float) and np.isnan(fill) and np.all(np.isnan(block))):
            entries[index] = (2 ** 64 - 1, 2 ** 64 - 1)
            continue
        encoded = encode(block, config["codecs"])
        entries[index] = (offset, len(encoded))
        pieces.append(encoded)
        offset += len(encoded)
    index_bytes = encode(entries.astype("<u8").view("<u4").reshape(grid + [4]), config["index_codecs"])
    if config.get("index_location") == "start":
        written = entries[..., 0] != 2 ** 64 - 1
        entries[..., 0][written] += len(index_bytes)
        index_bytes = encode(entries.astype("<u8").view("<u4").reshape(grid + [4]), config["index_codecs"])
        return index_bytes + b"".join(pieces)
    return b"".join(pieces) + index_bytes


def write_array(path, stored, dtype, chunks, codecs, fill, encoding, separator):
    os.makedirs(path, exist_ok=True)
    fill_json = "NaN" if isinstance(fill, float) and np.isnan(fill) else fill
    FILL["value"] = fill
    meta = {
        "zarr_format": 3, "node_type": "array", "shape": list(stored.shape), "data_type": TYPE_NAMES[dtype],
        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": list(chunks)}},
        "chunk_key_encoding": {"name": encoding, "configuration": {"separator": separator}},
        "fill_value": fill_json, "codecs": codecs,
    }
    with open(os.path.join(path, "zarr.json"), "w") as out:
        json.dump(meta, out)
    grid = [-(-s // c) for s, c in zip(stored.shape, chunks)]
    for index in itertools.product(*[range(g) for g in grid]):
        block = np.full(chunks, fill, dtype=stored.dtype)
        source = stored[tuple(slice(i * c, (i + 1) * c) for i, c in zip(index, chunks))]
        block[tuple(slice(0, s) for s in source.shape)] = source
        if np.all(block == fill) or (isinstance(fill, float) and np.isnan(fill) and np.all(np.isnan(block))):
            continue
        key = separator.join(str(i) for i in index)
        if encoding == "default":
            key = "c" + separator + key
        target = os.path.join(path, *key.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(encode(block, codecs))


BYTES_LE = {"name": "bytes", "configuration": {"endian": "little"}}
BYTES_BE = {"name": "bytes", "configuration": {"endian": "big"}}


def sharding(inner, codecs, index_codecs, location):
    config = {"chunk_shape": inner, "codecs": codecs, "index_codecs": index_codecs}
    if location:
        config["index_location"] = location
    return {"name": "sharding_indexed", "configuration": config}


# name, dtype, axes, canonical shape, chunks (store order), codecs, fill, key encoding, separator, levels,
# halve z, blank the first chunk
STORES = [
    ("bytes_le", "u2", "tczyx", (2, 3, 9, 21, 27), (1, 1, 4, 8, 8), [BYTES_LE], 0, "default", "/", 2, True, False),
    ("gzip_be_signed", "i2", "zyx", (1, 1, 7, 22, 19), (4, 8, 8), [BYTES_BE, {"name": "gzip", "configuration": {"level": 5}}],
     -3, "default", ".", 2, False, True),
    ("zstd_crc", "u4", "czyx", (1, 2, 5, 20, 17), (1, 2, 8, 8),
     [BYTES_LE, {"name": "zstd", "configuration": {"level": 3}}, {"name": "crc32c"}], 0, "v2", ".", 1, False, False),
    ("blosc_float", "f4", "zyx", (1, 1, 6, 30, 26), (3, 16, 16),
     [BYTES_LE, {"name": "blosc", "configuration": {"cname": "lz4", "clevel": 5, "shuffle": "shuffle",
                                                     "typesize": 4, "blocksize": 0}}],
     float("nan"), "v2", "/", 2, False, True),
    ("transpose_210", "u1", "zyx", (1, 1, 6, 13, 11), (4, 8, 4),
     [{"name": "transpose", "configuration": {"order": [2, 1, 0]}}, BYTES_LE], 0, "default", "/", 1, False, False),
    ("transpose_120", "u2", "zyx", (1, 1, 6, 13, 11), (4, 8, 4),
     [{"name": "transpose", "configuration": {"order": [1, 2, 0]}}, BYTES_LE,
      {"name": "gzip", "configuration": {"level": 1}}], 0, "default", "/", 1, False, False),
    ("shard_end", "u2", "zyx", (1, 1, 12, 40, 36), (8, 16, 16),
     [sharding([4, 8, 8], [BYTES_LE, {"name": "gzip", "configuration": {"level": 5}}],
               [BYTES_LE, {"name": "crc32c"}], None)], 7, "default", "/", 2, False, True),
    ("shard_start", "u1", "czyx", (1, 2, 8, 24, 20), (1, 4, 16, 16),
     [sharding([1, 2, 8, 8], [BYTES_LE], [BYTES_LE], "start")], 0, "default", "/", 2, False, False),
]


def write_store(out, entry):
    name, dtype, axes, shape, chunks, codecs, fill, encoding, separator, levels, halve_z, blank = entry
    path = os.path.join(out, name)
    canonical = make_data(shape, np.dtype(dtype), seed=len(name))
    if blank:
        # An inner chunk (or chunk) holding nothing but the fill value is left unwritten.
        inner = chunks
        for codec in codecs:
            if codec["name"] == "sharding_indexed":
                inner = codec["configuration"]["chunk_shape"]
        blank_first_chunk(canonical, axes, inner, fill)
    os.makedirs(path, exist_ok=True)
    group = {"zarr_format": 3, "node_type": "group",
             "attributes": {"ome": {"version": "0.5", "multiscales": multiscales(axes, levels, halve_z, "0.5")}}}
    with open(os.path.join(path, "zarr.json"), "w") as out_file:
        json.dump(group, out_file)
    references = []
    for level in range(levels):
        data = level_data(canonical, level, halve_z)
        references.append(data)
        write_array(os.path.join(path, str(level)), to_store_order(data, axes), dtype, chunks, codecs, fill,
                    encoding, separator)
    write_reference(path, references)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for entry in STORES:
        write_store(out, entry)


if __name__ == "__main__":
    main()
