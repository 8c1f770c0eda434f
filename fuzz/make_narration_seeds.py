"""Writes the seed corpus of NarrationFilesFuzz into fuzz/corpus/NarrationFiles/: narration and presentation files
of several versions laid out byte by byte from their tables (no other tool writes them). The first byte of each
seed selects the reader: 0 a narration file, 1 a presentation file. Snapshots reuse the stored world state of
the WorldState corpus ("fresh").

Run: python3 fuzz/make_narration_seeds.py
"""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(ROOT, "corpus", "NarrationFiles")


def i32(v):
    return struct.pack("<i", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def f32(v):
    return struct.pack("<f", v)


def f64(v):
    return struct.pack("<d", v)


def string(s):
    b = s.encode()
    return i32(len(b)) + b


def strings(items):
    return i32(len(items)) + b"".join(string(s) for s in items)


def embedded(b):
    return u64(len(b)) + b


def vec3(x, y, z):
    return f32(x) + f32(y) + f32(z)


def recording():
    packets = [
        (0.0, i32(500) + string("Brain") + i32(218) + i32(0) + i32(0x112233)),
        (0.5, i32(525) + i32(0) + string("avatar.glb") + i32(253) + i32(0) + bytes([2])),
        (1.0, i32(527) + i32(1) + vec3(1, 2, 3) + string("Cortex") + f32(1.0)),
        (1.5, i32(530) + i32(1) + i32(1) + vec3(0, 0, 1) + string("Aorta") + f32(1.0) + vec3(0, 1, 0)),
        (2.0, i32(531) + string("liver") + i32(532) + string("liver") + f32(0.5)),
        (2.5, i32(700) + string("slide.png") + embedded(b"\x89PNG")),
    ]
    return b"".join(f64(t) + u32(len(r)) + r for t, r in packets)


def raster():
    return i32(0) + i32(2) + i32(1) + i32(1) + bytes([1, 2, 0, 0])


def node():
    return vec3(1, 2, 3) + vec3(0, 0, 1) + vec3(255, 0, 0) + f32(0.5) + u16(7) + i32(1) + i32(2)


WORLD = open(os.path.join(ROOT, "corpus", "WorldState", "fresh"), "rb").read()


def index(with_strokes):
    entry = f64(1.0) + WORLD + u64(28)
    if with_strokes:
        entry += i32(1) + i32(1) + node()
    return i32(1) + entry


def narration(version):
    b = u16(version) + u32(77) + strings(["Brain"]) + strings(["slide.png"]) + i32(3)
    b += embedded(recording()) + embedded(raster())
    if version >= 2:
        b += embedded(b"RIFF....WAVE")
    if version >= 3:
        b += index(version >= 5)
    if version >= 4:
        b += i32(1) + f64(1.0) + raster()
    return b


def exercises():
    records = [
        (0, i32(1) + string("p") + string("e") + i32(1) + i32(1) + b"".join(string(s) for s in "abcde")),
        (1, i32(1) + string("p") + string("e") + strings(["x", "y"]) + string("x")),
        (2, i32(1) + string("p") + i32(2) + string("e") + i32(1) + i32(1) + i32(3) + b"\x01"),
        (3, i32(1) + string("p") + string("e") + i32(1)),
        (4, i32(2) + string("p") + string("e") + i32(1) + string("liver") + string("Brain")),
        (5, i32(1) + string("p") + string("grab") + string("cut")),
        (6, i32(2) + string("p") + string("e") + i32(1) + strings(["A"]) + i32(1) + vec3(1, 2, 3) + i32(1)
            + f32(0) + string("Brain")),
        (7, i32(1) + string("p") + string("e") + i32(1)),
        (8, i32(1) + string("p") + string("e") + strings(["yes", "no"]) + i32(1)),
    ]
    body = i32(len(records)) + b"".join(i32(1) + i32(t) + r for t, r in records)
    return body


def presentation(version):
    b = u16(version) + u32(1) + string("Title") + string("Author") + string("2024-03-05T14:07:09Z") + string("d")
    b += strings(["tag"]) + embedded(raster())
    b += i32(1) + string("Brain") + string("hash") + string("")
    b += i32(1) + string("slide.png") + i32(0) + embedded(b"\x89PNG")
    b += i32(1) + string("Scene") + i32(3) + embedded(recording())
    if version >= 2:
        b += embedded(raster())
    if version >= 4:
        b += embedded(b"ID3") + index(version >= 5) + u16(5) + i32(1) + f64(1.0) + raster()
    if version >= 3:
        b += i32(1) + i32(1) + string("Module") + exercises()
        b += i32(2) + i32(0) + i32(1)
    return b


def main():
    os.makedirs(OUT, exist_ok=True)
    for v in (1, 2, 3, 4, 5):
        with open(os.path.join(OUT, "narration-v%d" % v), "wb") as f:
            f.write(b"\x00" + narration(v))
    for v in (1, 2, 3, 4, 5):
        with open(os.path.join(OUT, "presentation-v%d" % v), "wb") as f:
            f.write(b"\x01" + presentation(v))


if __name__ == "__main__":
    main()
