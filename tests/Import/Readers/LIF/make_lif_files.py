"""Writes the LIF test files into the folder given as the only argument, byte by byte from the container
layout, and beside the readable ones "<name>.raw": the volume a reader must deliver, as little-endian
samples ordered frame, plane, row, column, channel."""
import os
import struct
import sys

import numpy as np


def header(xml, test_value=112):
    text = xml.encode("utf-16-le")
    return struct.pack("<ii", test_value, 1 + 4 + len(text)) + b"\x2a" + struct.pack("<i", len(text) // 2) + text


def block(data, version, name="MemBlock_1", size=None):
    ident = name.encode("utf-16-le")
    size = len(data) if size is None else size
    out = struct.pack("<ii", 112, 0) + b"\x2a"
    out += struct.pack("<I" if version == 1 else "<Q", size)
    out += b"\x2a" + struct.pack("<i", len(ident) // 2) + ident
    return out + data


def xml(version, dims, channels, frames, with_increments=True):
    """dims: list of (elements, length, unit, bytesInc); channels: list of (resolution, bytesInc)."""
    parts = ['<LMSDataContainerHeader Version="%d"><Element Name="image"><Data><Image><ImageDescription>' % version]
    parts.append("<Channels>")
    for resolution, inc in channels:
        extra = ' BytesInc="%d"' % inc if with_increments else ""
        parts.append('<ChannelDescription DataType="0" Resolution="%d"%s/>' % (resolution, extra))
    parts.append("</Channels><Dimensions>")
    for i, (elements, length, unit, inc) in enumerate(dims):
        extra = ' BytesInc="%d"' % inc if with_increments else ""
        parts.append('<DimensionDescription DimID="%d" NumberOfElements="%d" Length="%s" Unit="%s"%s/>'
                     % (i + 1, elements, length, unit, extra))
    parts.append("</Dimensions></ImageDescription>")
    if frames is not None:
        parts.append("<TimeStampList>" + "".join("<TimeStamp/>" for _ in range(frames)) + "</TimeStampList>")
    parts.append("</Image></Data></Element></LMSDataContainerHeader>")
    return "".join(parts)


def values(shape, seed, dtype):
    v = (np.arange(np.prod(shape), dtype=np.uint64).reshape(shape) * 37 + seed * 1013) % (251 if dtype == np.uint8 else 65521)
    if dtype == np.uint32:
        v = v * 70001
    return v.astype(dtype)


def write(folder, name, content, volume=None):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)
    if volume is not None:
        volume.astype(volume.dtype.newbyteorder("<")).tofile(os.path.join(folder, name.replace(".lif", ".raw")))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    # One 8-bit channel 1001 wide, no increments, version 1; empty blocks around the frames.
    X, Y, Z = 1001, 3, 2
    frames = [values((Z, Y, X), t, np.uint8) for t in range(3)]
    content = header(xml(1, [(X, "1.5e-4", "m", 1), (Y, "-3e-6", "m", X), (Z, "abc", "m", X * Y)], [(8, 0)], 3,
                         with_increments=False))
    content += block(b"", 1) + block(frames[0].tobytes(), 1) + block(b"", 1) + block(frames[1].tobytes(), 1)
    content += block(b"", 1) + block(frames[2].tobytes(), 1)
    write(folder, "one-channel.lif", content, np.stack(frames)[..., None])

    # Two 12-bit channels, one after the other in each block, version 2.
    X, Y, Z = 9, 7, 3
    planar = [values((2, Z, Y, X), t, np.uint16) for t in range(2)]
    dims = [(X, "1e-5", "m", 2), (Y, "1e-5", "m", 2 * X), (Z, "2e-5", "m", 2 * X * Y)]
    content = header(xml(2, dims, [(12, 0), (12, 2 * X * Y * Z)], 2))
    content += b"".join(block(p.astype("<u2").tobytes(), 2) for p in planar)
    write(folder, "two-channels.lif", content, np.stack([np.moveaxis(p, 0, -1) for p in planar]))

    # Three 32-bit channels interleaved voxel by voxel; only x and y dimensions.
    X, Y = 5, 4
    inter = values((Y, X, 3), 1, np.uint32)
    dims = [(X, "5e-6", "m", 12), (Y, "4e-6", "m", 12 * X)]
    content = header(xml(2, dims, [(32, 0), (32, 4), (32, 8)], None)) + block(inter.astype("<u4").tobytes(), 2)
    write(folder, "interleaved.lif", content, inter[None, None])

    # Five channels interleaved: the first four are read. The test value is wrong, which is only logged.
    X, Y, Z = 4, 3, 2
    five = values((Z, Y, X, 5), 2, np.uint8)
    dims = [(X, "1", "um", 5), (Y, "1", "um", 5 * X), (Z, "1", "um", 5 * X * Y)]
    content = header(xml(1, dims, [(8, c) for c in range(5)], 1), test_value=111) + block(five.tobytes(), 1)
    write(folder, "five-channels.lif", content, five[None, ..., :4])

    # Refused files.
    one = values((2, 2), 0, np.uint8).tobytes()
    small = [(2, "1", "m", 1), (2, "1", "m", 2)]
    write(folder, "version-3.lif", header(xml(3, small, [(8, 0)], 1)) + block(one, 2))
    write(folder, "no-increments.lif",
          header(xml(2, small, [(8, 0), (8, 4)], 1, with_increments=False)) + block(one * 2, 2))
    write(folder, "all-ones-size.lif", header(xml(1, small, [(8, 0)], 1)) + block(one, 1, size=0xFFFFFFFF))
    write(folder, "cut-short.lif", (header(xml(2, small, [(8, 0)], 1)) + block(one, 2))[:-2])
    write(folder, "short-block.lif", header(xml(2, small, [(8, 0)], 1)) + block(one[:3], 2))
    write(folder, "missing-frame.lif", header(xml(2, small, [(8, 0)], 2)) + block(one, 2) + block(b"", 2))
    write(folder, "no-header.lif", struct.pack("<ii", 112, 100000) + b"\x2a")


if __name__ == "__main__":
    main()
