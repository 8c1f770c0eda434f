"""Writes the CZI test files into the folder given as the only argument, byte by byte from the layout of
the format's segments, and beside the readable ones "<name>.raw": the volume a reader must deliver, as
little-endian samples ordered frame, plane, row, column, channel (channels in the order 0, 1, ...)."""
import os
import struct
import sys

import numpy as np
import zstandard


def segment_header(identifier, size):
    return identifier.encode().ljust(16, b"\0") + struct.pack("<qq", size, size)


def entry_head(position, compression, dims, pixel_type=1):
    head = b"DV" + struct.pack("<i", pixel_type) + struct.pack("<q", position) + struct.pack("<i", 0)
    head += struct.pack("<i", compression) + b"\0" * 6 + struct.pack("<i", len(dims))
    assert len(head) == 32
    return head


def dimension_bytes(dims):
    out = b""
    for name, start, size, stored in dims:
        out += name.encode().ljust(4, b"\0") + struct.pack("<iifi", start, size, 0.0, stored)
    return out


def varint(value):
    out = bytearray()
    out.append((value & 0x7F) | (0x80 if value >= 0x80 else 0))
    if value >= 0x80:
        out.append(((value >> 7) & 0x7F) | (0x80 if value >= 0x4000 else 0))
        if value >= 0x4000:
            out.append(value >> 14)
    return bytes(out)


def compress(pixels, compression):
    if compression == 5:
        return zstandard.ZstdCompressor(level=3).compress(pixels)
    if compression == 6:
        # Header of three bytes: its size, then chunk 1 with its one byte.
        return varint(3) + varint(1) + b"\x01" + zstandard.ZstdCompressor(level=3).compress(pixels)
    return pixels


def write_czi(path, xml, blocks, magic="ZISRAWFILE", directory_ok=True, metadata_ok=True, truncate=0):
    """blocks: list of (dims, compression, pixel bytes[, metadata bytes])."""
    out = bytearray(segment_header(magic, 80) + b"\0" * 80)
    xml_bytes = xml.encode("utf-8")
    metadata_position = len(out)
    out += segment_header("ZISRAWMETADATA", 256 + len(xml_bytes)) + struct.pack("<i", len(xml_bytes))
    out += b"\0" * 252 + xml_bytes
    entries = []
    for block in blocks:
        dims, compression, pixels = block[:3]
        metadata = block[3] if len(block) > 3 else b""
        data = compress(pixels, compression)
        position = len(out)
        head = entry_head(position, compression, dims)
        fixed = max(256, 48 + 20 * len(dims))
        body = struct.pack("<iiq", len(metadata), 0, len(data)) + head + dimension_bytes(dims)
        body = body.ljust(fixed, b"\0") + metadata + data
        out += segment_header("ZISRAWSUBBLOCK", len(body)) + body
        entries.append(head + dimension_bytes(dims))
    directory_position = len(out)
    out += segment_header("ZISRAWDIRECTORY", 128 + sum(map(len, entries))) + struct.pack("<i", len(entries))
    out += b"\0" * 124 + b"".join(entries)
    struct.pack_into("<q", out, 32 + 52, directory_position if directory_ok else 0)
    struct.pack_into("<q", out, 32 + 60, metadata_position if metadata_ok else 0)
    with open(path, "wb") as f:
        f.write(out[:len(out) - truncate] if truncate else out)


def metadata(size, channels, frames, pixel_type, distances=("X", "Y", "Z"), names=None):
    parts = ["<ImageDocument><Metadata><Information><Image>"]
    parts.append("<SizeX>%d</SizeX><SizeY>%d</SizeY><SizeZ>%d</SizeZ>" % size)
    parts.append("<SizeC>%d</SizeC>" % channels)
    if frames is not None:
        parts.append("<SizeT>%d</SizeT>" % frames)
    if pixel_type is not None:
        parts.append("<PixelType>%s</PixelType>" % pixel_type)
    parts.append("<Dimensions><Channels>")
    for c in range(channels):
        parts.append('<Channel Id="Channel:%d" Name="%s"/>' % (c, (names or {}).get(c, "Stain %d" % c)))
    parts.append("</Channels></Dimensions></Image></Information><Scaling><Items>")
    values = {"X": 2.0e-7, "Y": 3.0e-7, "Z": 1.5e-6}
    for axis in distances:
        parts.append('<Distance Id="%s"><Value>%g</Value></Distance>' % (axis, values[axis]))
    parts.append("</Items></Scaling></Metadata></ImageDocument>")
    return "".join(parts)


def value(t, c, z, y, x, tile):
    return (x * 3 + y * 5 + z * 11 + c * 97 + t * 301 + tile * 1009) % 65000


def tile_pixels(t, c, z0, planes, width, height, tile, dtype):
    z, y, x = np.meshgrid(np.arange(planes), np.arange(height), np.arange(width), indexing="ij")
    v = value(t, c, z + z0, y, x, tile)
    if dtype == np.uint8:
        v = v % 251
    return v.astype(dtype)


def mosaic(folder):
    # Two tiles side by side from x 500, a third over their seam (later in the directory, so on top),
    # three planes from z start 3 (two sub-blocks: one of two planes, one of one), two channels, two frames.
    width, height = 40, 30
    tiles = [(500, 0, 0), (540, 0, 1), (520, 10, 2)]
    volume = np.zeros((2, 3, height + 10, 80, 2), dtype=np.uint16)
    blocks = []
    compressions = [0, 5, 6]
    k = 0
    for t in range(2):
        for c in range(2):
            for x0, y0, tile in tiles:
                w = 20 if tile == 2 else width
                for z0, planes in ((3, 2), (5, 1)):
                    pixels = tile_pixels(t, c, z0, planes, w, height, tile, np.uint16)
                    dims = [("X", x0, w, w), ("Y", y0, height, height), ("C", c, 1, 1), ("Z", z0, planes, planes),
                            ("T", t, 1, 1)]
                    blocks.append((dims, compressions[k % 3], pixels.tobytes(), b"<meta/>"))
                    k += 1
                    volume[t, z0 - 3:z0 - 3 + planes, y0:y0 + height, x0 - 500:x0 - 500 + w, c] = pixels
            # A pyramid sub-block (stored at half size) that must not be drawn over the tiles.
            dims = [("X", 500, 80, 40), ("Y", 0, 40, 20), ("C", c, 1, 1), ("Z", 3, 1, 1), ("T", t, 1, 1)]
            blocks.append((dims, 0, np.full((20, 40), 65535, dtype=np.uint16).tobytes()))
    # An entry without dimensions is skipped.
    blocks.append(([], 0, b""))
    write_czi(os.path.join(folder, "mosaic.czi"), metadata((80, 40, 3), 2, 2, "Gray16"), blocks)
    volume.astype("<u2").tofile(os.path.join(folder, "mosaic.raw"))


def many_dimensions(folder):
    # Twelve dimension entries push the pixel data past the usual 256 bytes; no C and no T entry.
    width, height = 7, 5
    pixels = tile_pixels(0, 0, 0, 1, width, height, 0, np.uint8)
    dims = [("X", 0, width, width), ("Y", 0, height, height), ("Z", 0, 1, 1)]
    dims += [(name, 0, 1, 1) for name in ("S", "M", "B", "H", "R", "I", "V", "A", "Q")]
    write_czi(os.path.join(folder, "many-dimensions.czi"),
              metadata((width, height, 0), 1, None, "Gray8", distances=("Y",)), [(dims, 5, pixels.tobytes())])
    pixels.reshape(1, 1, height, width, 1).tofile(os.path.join(folder, "many-dimensions.raw"))


def six_channels(folder):
    width, height = 6, 4
    blocks = []
    volume = np.zeros((1, 2, height, width, 6), dtype=np.uint8)
    for c in range(6):
        for z in range(2):
            pixels = tile_pixels(0, c, z, 1, width, height, 0, np.uint8)
            blocks.append(([("X", 0, width, width), ("Y", 0, height, height), ("C", c, 1, 1), ("Z", z, 1, 1)], 0,
                           pixels.tobytes()))
            volume[0, z, :, :, c] = pixels[0]
    write_czi(os.path.join(folder, "six-channels.czi"), metadata((width, height, 2), 6, 1, "Gray8",
                                                                 names={0: "DAPI", 2: "GFP"}), blocks)
    volume.tofile(os.path.join(folder, "six-channels.raw"))


def refused(folder):
    p = lambda name: os.path.join(folder, name)
    one = [([("X", 0, 4, 4), ("Y", 0, 2, 2)], 0, bytes(8))]
    write_czi(p("colour.czi"), metadata((4, 2, 1), 1, 1, "Bgr24"), one)
    write_czi(p("jpeg-xr.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), [([("X", 0, 4, 4), ("Y", 0, 2, 2)], 4, bytes(8))])
    write_czi(p("not-czi.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), one, magic="ZISRAWFILX")
    write_czi(p("no-directory.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), one, directory_ok=False)
    write_czi(p("no-metadata.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), one, metadata_ok=False)
    write_czi(p("cut-short.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), [([("X", 0, 400, 400), ("Y", 0, 2, 2)], 0,
                                                                         bytes(800))], truncate=0)
    # The stored data holds fewer bytes than the sub-block's size.
    write_czi(p("short-data.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), [([("X", 0, 4, 4), ("Y", 0, 2, 2)], 0, bytes(5))])
    # A Zstandard frame that decodes to another size than the sub-block's.
    write_czi(p("wrong-frame.czi"), metadata((4, 2, 1), 1, 1, "Gray8"), [([("X", 0, 4, 4), ("Y", 0, 2, 2)], 5, bytes(7))])
    with open(p("cut-short.czi"), "r+b") as f:
        f.truncate(os.path.getsize(p("cut-short.czi")) - 900)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    mosaic(folder)
    many_dimensions(folder)
    six_channels(folder)
    refused(folder)


if __name__ == "__main__":
    main()
