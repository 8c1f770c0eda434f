"""Writes the seed corpora of the fuzz targets listed in TARGETS into fuzz/corpus/<Name>/, from files made by
the tools that write them in the world: h5py for HDF5 (the HDF5 targets take a recipe of the file, which
this script reads back from the file h5py wrote), Pillow for PNG, cjpeg for JPEG, Python's json, csv,
zipfile and sqlite3 modules for the texts, archives and databases. Formats no other tool writes (the
engine's manifests and key files, stored structure records) are laid out byte by byte from their tables;
only the enciphered signing key file (SigningKeyFiles/signing-key, passphrase "fuzz passphrase") was
written once by the engine's own SigningKey::Save, since its Argon2id and XSalsa20-Poly1305 layers have no
writer here.

Run with Debian's interpreter, whose modules these are:  /usr/bin/python3 fuzz/make_seeds.py [Name ...]
Seeds found by fuzzing (inputs that once failed) are kept by hand beside these and never rewritten here.
"""
import base64
import csv
import importlib.util
import io
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

import h5py
import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(ROOT)


def load(name, relative):
    spec = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, relative))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def put(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# [SECTION] HDF5 recipes (fuzz/HDF5Recipe.h)

def text(value):
    value = value.encode() if isinstance(value, str) else value
    assert len(value) < 256
    return bytes([len(value)]) + value


def recipe_type(tid):
    cls = tid.get_class()
    if cls == h5py.h5t.INTEGER:
        size = {1: 0, 2: 1, 4: 2, 8: 3}[tid.get_size()]
        signed = 4 if tid.get_sign() == h5py.h5t.SGN_2 else 0
        big = 8 if tid.get_order() == h5py.h5t.ORDER_BE else 0
        return bytes([0, size | signed | big]), "fixed"
    if cls == h5py.h5t.FLOAT:
        return bytes([1, (1 if tid.get_size() == 8 else 0) | (2 if tid.get_order() == h5py.h5t.ORDER_BE else 0)]), "fixed"
    if cls == h5py.h5t.STRING:
        utf8 = tid.get_cset() == h5py.h5t.CSET_UTF8
        if tid.is_variable_str():
            return bytes([3, 1 if utf8 else 0]), "variable"
        return bytes([2]) + struct.pack("<H", tid.get_size()) + bytes([tid.get_strpad() | (4 if utf8 else 0)]), "fixed"
    raise ValueError("no recipe for type class %d" % cls)


def recipe_space(sid, wide=False):
    kind = sid.get_simple_extent_type()
    if kind == h5py.h5s.SCALAR:
        return bytes([0])
    if kind == h5py.h5s.NULL:
        return bytes([4])
    return bytes([len(sid.shape)]) + b"".join(struct.pack("<I" if wide else "<H", d) for d in sid.shape)


def recipe_values(kind, raw, python_values):
    if kind == "variable":
        values = np.asarray(python_values, dtype=object).ravel()
        return b"".join(text(v) for v in values)
    return raw


def recipe_attributes(path, obj):
    out = b""
    for name in obj.attrs:
        aid = h5py.h5a.open(obj.id, name.encode())
        type_bytes, kind = recipe_type(aid.get_type())
        space = aid.get_space()
        raw = b""
        if kind == "fixed" and space.get_simple_extent_type() != h5py.h5s.NULL:
            values = np.empty(aid.shape, dtype=aid.dtype)
            aid.read(values)
            raw = values.tobytes()
        python_values = obj.attrs[name] if kind == "variable" else None
        out += b"\x01" + text(path) + text(name) + type_bytes + recipe_space(space) + \
            recipe_values(kind, raw, python_values)
    return out


def recipe_dataset(path, dataset):
    type_bytes, kind = recipe_type(dataset.id.get_type())
    layout = dataset.id.get_create_plist().get_layout()
    storage = 2 if layout == h5py.h5d.COMPACT else (3 if dataset.compression == "gzip" else 1) if dataset.chunks else 0
    unwritten = dataset.id.get_storage_size() == 0 and dataset.size > 0
    out = b"\x02" + text(path) + type_bytes + bytes([storage | (0x80 if unwritten else 0)]) + \
        recipe_space(dataset.id.get_space(), unwritten)
    if not unwritten and dataset.size > 0:
        values = np.empty(dataset.shape, dtype=dataset.dtype)
        dataset.id.read(h5py.h5s.ALL, h5py.h5s.ALL, values)
        out += recipe_values(kind, values.tobytes(), values if kind == "variable" else None)
    return out


def recipe_of(path):
    """The recipe of the HDF5 file h5py wrote at `path`: its groups without content and its datasets (the
    harness creates the groups on the way), then every attribute, once every object exists."""
    with h5py.File(path, "r") as f:
        items = []
        f.visititems(lambda name, obj: items.append((name, obj)))
        objects = attributes = b""
        for name, obj in items:
            if isinstance(obj, h5py.Dataset):
                objects += recipe_dataset(name, obj)
            elif len(obj) == 0:
                objects += b"\x00" + text(name)
            attributes += recipe_attributes(name, obj)
        return objects + recipe_attributes("", f) + attributes


def hdf5_seeds():
    ims = load("make_ims_files", "tests/Import/Readers/HDF5/make_ims_files.py")
    tcf = load("make_tcf_files", "tests/Import/Readers/TCF/make_tcf_files.py")
    work = tempfile.mkdtemp()
    try:
        p = lambda name: os.path.join(work, name)
        small = dict(size=(8, 6, 4), frames=2, channels=2, levels=2)
        ims.write(p("main.ims"), names=["DAPI", "GFP"], scene=ims.filaments_and_points, histograms=[255, 3], **small)
        ims.write(p("float.ims"), size=(5, 4, 3), frames=1, channels=1, levels=1, dtype=np.float32, chunks=False)
        ims.write(p("z-repeat.ims"), size=(8, 8, 4), frames=1, channels=1, levels=3, dtype=np.uint8,
                  level0_planes_only=2)
        ims.write(p("odd-texts.ims"), size=(4, 4, 2), frames=1, channels=1, levels=1, dtype=np.uint8,
                  unit="um and more", size_texts=(" 4", "+4", "2 voxels"), time_points="none")
        for name in ("main.ims", "float.ims", "z-repeat.ims", "odd-texts.ims"):
            put("ImarisFile", name, recipe_of(p(name)))

        tcf.SIZE = (6, 4, 3)
        arguments, sys.argv = sys.argv, [sys.argv[0], work]
        tcf.main()
        sys.argv = arguments
        for name in ("ri-only.tcf", "both.tcf", "float.tcf", "bad-scalar.tcf"):
            put("TCFFile", name, recipe_of(p(name)))

        with h5py.File(p("attributes.h5"), "w") as f:
            g = f.create_group("things")
            for dtype in ("<u1", "<i2", ">u4", "<i8", ">i8", "<f4", ">f8"):
                g.attrs.create("n" + dtype.replace("<", "le").replace(">", "be"), [3, 250], dtype=dtype)
            g.attrs["chars"] = ims.text("12.5 um")
            g.attrs["fixed"] = np.bytes_(b"fixed\0tail")
            g.attrs.create("padded", np.array([b"ab", b"cd"], dtype="S4"))
            g.attrs["variable"] = "variable text"
            g.attrs["variables"] = ["first", "second"]
            g.attrs["empty"] = h5py.Empty("f4")
            g.attrs.create("scalar", 7, dtype="<i4")
            f.create_dataset("things/points", data=np.arange(12, dtype=np.float32).reshape(3, 4))
            f.create_dataset("things/links", data=np.array([[0, 1], [1, 2]], dtype=">i8"), chunks=(1, 2),
                             compression="gzip")
            f.create_dataset("things/declared", shape=(100000, 4), dtype=np.float32, chunks=(16, 4))
        put("HDF5Attribute", "attributes.h5", recipe_of(p("attributes.h5")))
        put("HDF5Attribute", "main.ims", recipe_of(p("main.ims")))
    finally:
        shutil.rmtree(work)


# [SECTION] PNG and JPEG stacks

def png_interlaced_grey(width, height):
    """An 8-bit grey PNG with Adam7 interlacing (Pillow writes none)."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            row = bytes((x * 16 + y * 3) % 256 for x in range(x0, width, dx))
            if row:
                raw += b"\x00" + row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 1)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_seeds():
    def save(name, image, **options):
        out = io.BytesIO()
        image.save(out, "PNG", **options)
        put("PNGStack", name, out.getvalue())

    gradient = Image.linear_gradient("L").resize((7, 5))
    save("grey8.png", gradient)
    save("grey1.png", gradient.convert("1"))
    save("grey16.png", Image.fromarray((np.arange(35, dtype=np.uint16).reshape(5, 7) * 1800)))
    save("grey-alpha.png", Image.merge("LA", (gradient, gradient.transpose(Image.Transpose.FLIP_LEFT_RIGHT))))
    save("rgb.png", Image.merge("RGB", (gradient,) * 3))
    save("rgba.png", Image.merge("RGBA", (gradient,) * 4))
    for bits in (2, 4, 8):
        save("palette%d.png" % bits, gradient.convert("P", palette=Image.Palette.ADAPTIVE, colors=2 ** bits // 2),
             bits=bits)
    put("PNGStack", "interlaced.png", png_interlaced_grey(9, 6))
    # A palette whose first entries are transparent (a tRNS chunk shorter than the palette): RGBA planes.
    save("palette-transparent.png", gradient.convert("P", palette=Image.Palette.ADAPTIVE, colors=16),
         transparency=bytes([0, 64, 128]))


def jpeg_seeds():
    work = tempfile.mkdtemp()
    try:
        grey = os.path.join(work, "grey.pgm")
        colour = os.path.join(work, "colour.ppm")
        Image.linear_gradient("L").resize((16, 8)).save(grey)
        Image.merge("RGB", (Image.linear_gradient("L").resize((17, 9)),) * 2 +
                    (Image.radial_gradient("L").resize((17, 9)),)).save(colour)
        cases = [("grey.jpg", [], grey), ("colour.jpg", [], colour), ("progressive.jpg", ["-progressive"], colour),
                 ("arithmetic.jpg", ["-arithmetic"], colour), ("restarts.jpg", ["-restart", "1B"], grey),
                 ("full-chroma.jpg", ["-sample", "1x1"], colour)]
        for name, options, source in cases:
            data = subprocess.run(["cjpeg", "-quality", "80"] + options + [source], check=True,
                                  stdout=subprocess.PIPE).stdout
            put("JPEGStack", name, data)
        out = io.BytesIO()
        Image.new("CMYK", (8, 8), (10, 20, 30, 40)).save(out, "JPEG")
        put("JPEGStack", "cmyk.jpg", out.getvalue())
    finally:
        shutil.rmtree(work)


# [SECTION] LIF and CZI metadata

def lif_seeds():
    lif = load("make_lif_files", "tests/Import/Readers/LIF/make_lif_files.py")
    # layout: blocks (bits 0-1), 64 << n bytes each (bits 2-4), 64-bit block sizes (bit 5)
    X, Y, Z = 9, 7, 3
    dims = [(X, "1e-5", "m", 2), (Y, "1e-5", "m", 2 * X), (Z, "2e-5", "m", 2 * X * Y)]
    cases = [
        ("two-channels-v2", 2 | (4 << 2) | 0x20, lif.xml(2, dims, [(12, 0), (12, 2 * X * Y * Z)], 2), "utf-16-le"),
        ("one-channel-v1", 1 | (2 << 2), lif.xml(1, [(8, "1.5e-4", "m", 1), (4, "3e-6", "m", 8)], [(8, 0)], 1,
                                                  with_increments=False), "utf-16-le"),
        ("interleaved-utf8", 1 | (2 << 2) | 0x20, lif.xml(2, [(5, "5e-6", "m", 12), (4, "4e-6", "m", 60)],
                                                         [(32, 0), (32, 4), (32, 8)], None), "utf-8"),
        ("version-3", 1 | 0x20, lif.xml(3, [(2, "1", "m", 1), (2, "1", "m", 2)], [(8, 0)], 1), "utf-16-le"),
    ]
    for name, layout, xml, encoding in cases:
        put("LIFMetadata", name, bytes([layout]) + xml.encode(encoding))


def czi_seeds():
    czi = load("make_czi_files", "tests/Import/Readers/CZI/make_czi_files.py")
    # layout: 2 channels (bit 0), 2 planes (bit 1), 2 frames (bit 2), second tile (bit 3), compression (bits 4-5)
    cases = [
        ("gray8", 0, czi.metadata((8, 6, 1), 1, 1, "Gray8")),
        ("gray16-mosaic", 1 | 2 | 8 | 0x10, czi.metadata((13, 9, 2), 2, None, "Gray16", names={1: "GFP"})),
        ("gray32-frames", 4 | 0x20, czi.metadata((8, 6, 1), 1, 2, "Gray32", distances=("X", "Y"))),
        ("colour", 0, czi.metadata((8, 6, 1), 1, 1, "Bgr24")),
        ("six-channels-empty", 1 | 0x30, czi.metadata((8, 6, 1), 6, 1, None)),
    ]
    for name, layout, xml in cases:
        put("CZIMetadata", name, bytes([layout]) + xml.encode())


# [SECTION] BossDB replies

def bossdb_seeds():
    # flags: finished (bit 0), content type (bits 1-2), header spelling (bits 3-4), status (bits 5-7)
    def reply(body, flags=1):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        return bytes([flags]) + struct.pack("<H", len(data)) + data

    coord = {"x_start": 0, "x_stop": 40, "y_start": 2, "y_stop": 32, "z_start": 0, "z_stop": 20,
             "voxel_unit": "micrometers", "x_voxel_size": 4.7, "y_voxel_size": 2, "z_voxel_size": 0.9}
    listing = [reply({"collections": ["my coll/x", "other"]}), reply({"experiments": ["exp1"]}),
               reply({"channels": ["em"]}, 1 | (1 << 1)), reply({"datatype": "uint16", "base_resolution": 0})]
    opening = [reply({"coord_frame": "frame one"}), reply(coord),
               reply({"channels": ["em", "labels", "em two"]}, 1 | (2 << 3)),
               reply({"datatype": "uint8", "base_resolution": 0}), reply({"datatype": "uint64"}),
               reply({"datatype": "uint16", "base_resolution": 1})]
    too_large = reply({"code": 2000, "message": "cutout too large"}, 0 | (1 << 5))
    put("BossDBReply", "listing-and-opening", b"".join(listing + opening))
    put("BossDBReply", "split-cutout", b"".join(listing + opening + [too_large] + [reply(b"\x02\x01\x13\x01", 1)] * 3))
    put("BossDBReply", "failures", b"".join([reply({"message": "bad token"}, 0 | (2 << 5)), reply(b"not json"),
                                            reply({"collections": "x"}, 1 | (3 << 1)), reply([1, 2, 3])]))
    wide = dict(coord, x_start=-1999999999, x_stop=1999999999, voxel_unit="nanometers", y_voxel_size=1e300)
    put("BossDBReply", "wide-frame", b"".join(listing + [reply({"coord_frame": "wide"}), reply(wide)]))


# [SECTION] Signing

def signing_seeds():
    # mode: sign (1), header digest (2), index digest (4), record list (8), file digests (16), trust (32),
    # mesh archive (64)
    manifest = struct.pack("<I", 1) + bytes(64) + struct.pack("<Q", 2) + struct.pack("<Q", 128) + bytes(32) + \
        struct.pack("<Q", 512) + bytes(32) + bytes(32 * 3 + 64)
    put("SignedProject", "all-repaired", bytes([1 | 2 | 4 | 8 | 16 | 32]) + manifest)
    put("SignedProject", "untrusted-with-meshes", bytes([1 | 2 | 4 | 8 | 16 | 64]) + manifest)
    put("SignedProject", "as-given", bytes([0]) + manifest)
    put("SignedProject", "short", bytes([1 | 32]) + manifest[:100])

    keys = [bytes(range(i, i + 32)) for i in (0, 100)]
    put("SigningKeyFiles", "trusted-two", b"\x00" + b"TSPK" + struct.pack("<II", 1, 2) + b"".join(keys))
    put("SigningKeyFiles", "trusted-none", b"\x00" + b"TSPK" + struct.pack("<II", 1, 0))
    put("SigningKeyFiles", "trusted-count-too-large", b"\x00" + b"TSPK" + struct.pack("<II", 1, 3) + keys[0])


# [SECTION] Snapshots

def snapshot_seeds():
    def archive(entries, compression=zipfile.ZIP_DEFLATED):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", compression) as z:
            for name, data in entries:
                z.writestr(name, data)
        return out.getvalue()

    store = [("CURRENT", b"MANIFEST-000004\n"), ("000003.log", bytes(range(256)) * 4), ("LOCK", b"")]
    put("SnapshotRestore", "store.tsm", archive(store))
    put("SnapshotRestore", "stored.tsm", archive(store, zipfile.ZIP_STORED))
    put("SnapshotRestore", "subfolder.tsm", archive([("sub/CURRENT", b"x")]))
    put("SnapshotRestore", "parent.tsm", archive([("../CURRENT", b"x")]))
    put("SnapshotRestore", "empty.tsm", archive([]))


# [SECTION] Metadata imports

def metadata_seeds():
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["Mask ID", "Name", "Red", "Green", "Blue"])
    for row in ([1, "liver", 255, 0, 0], [2, "kidney, left", 0, 255, 0], [65537, "wrapped", 1, 2, 3],
                ["7", "", 300, 4, 5]):
        writer.writerow(row)
    put("MaskSettingsCsv", "masks.csv", out.getvalue().encode())
    put("MaskSettingsCsv", "crlf.csv", out.getvalue().replace("\n", "\r\n").encode())
    put("MaskSettingsCsv", "not-a-number.csv", b"Mask ID,Name,Red,Green,Blue\n1,a,x,0,0\n")

    review = {"meshReview": [{"name": "a", "grade": "Good"}, {"name": "b", "grade": "Bad"}, {"grade": 3}]}
    put("MeshReviewJson", "review.json", json.dumps(review).encode())
    put("MeshReviewJson", "object.json", json.dumps({"meshReview": {"a": {"grade": "Good"}}}, indent=2).encode())
    put("MeshReviewJson", "nested.json", b"[" * 40 + b"]" * 40)

    def atom(serial):
        return struct.pack("<I", 1) + b"CA  " + b"GLY" + struct.pack("<qqfff", serial, 12, 1.5, -2.0, 3.25) + b"A " + \
            struct.pack("<I", 1) + b"C " + struct.pack("<IIIf", 255, 128, 0, 1.7)

    def counted(items):
        return struct.pack("<i", len(items)) + b"".join(items)

    bond = struct.pack("<I", 1) + atom(1) + atom(2)
    residue = struct.pack("<I", 1) + b"GLY" + struct.pack("<q", 12) + counted([bond]) + counted([atom(1)])
    chain = struct.pack("<I", 1) + b"A " + counted([atom(1)]) + counted([residue])
    structure = struct.pack("<I", 1) + struct.pack("<i", 4) + b"test" + counted([chain]) + counted([bond])
    put("StructureRecord", "one-atom", structure)
    put("StructureRecord", "empty", struct.pack("<I", 1) + struct.pack("<iii", 0, 0, 0))
    put("StructureRecord", "huge-count", struct.pack("<I", 1) + struct.pack("<ii", 0, 0x7FFFFFFF))

    description = {"voxelsize_used_um": [0.25, 0.25, 1.0], "origin_um": [100.5, -3, 0], "swc_offset_um": [0, 0, 0],
                   "levels": 3, "block_filename": "default.0.tif"}
    put("TileTreeDescription", "description.json", json.dumps(description).encode())
    put("TileTreeDescription", "too-deep.json", json.dumps(dict(description, levels=10)).encode())
    put("TileTreeDescription", "escaping-name.json", json.dumps(dict(description, block_filename="../x.tif")).encode())
    put("TileTreeDescription", "wrong-types.json", json.dumps(dict(description, levels=3.5, origin_um=[1, 2])).encode())


# [SECTION] The legacy database

def legacy_seeds():
    out = io.BytesIO()
    Image.new("RGBA", (16, 8), (10, 200, 30, 255)).save(out, "PNG")
    scene = json.dumps({"position": {"X": 1, "Y": 2, "Z": 3}, "scale": {"X": 2, "Y": 2, "Z": 2}})
    fields = ["T1", "p1.png", "D1", json.dumps({"position": {"X": 4, "Y": 5, "Z": 6}}), "id1", "Brain", "c", scene,
              ",opt1,opt2", "5", "intensityR", "0.5", "1"]
    put("LegacyDatabase", "card-with-picture", b"\x1f".join(f.encode() for f in fields) + b"\x1f" + out.getvalue())
    other = ["T2", "gone.png", "D2", "nonsense", "id2", "Heart", "s", "not json", "a,b", "99999999999", "gamma",
             "abc", "2"]
    put("LegacyDatabase", "no-picture", b"\x1f".join(f.encode() for f in other) + b"\x1f")


# [SECTION] JSON nested deeper than any reader goes

def deep_arrays(depth=2000):
    return b"[" * depth + b"]" * depth


def deep_objects(depth=2000):
    return b'{"a":' * depth + b"1" + b"}" * depth


def deep_seeds():
    """2000 levels of arrays or objects in each place a JSON text goes: the library behind every JSON reader
    throws past its stack limit, and a reader that let it through ended the process."""
    arrays, objects = deep_arrays(), deep_objects()
    for target in ("CardJson", "MeasurementFiles", "MeshReviewJson", "RenderSettings", "StartupFiles",
                   "TracedNeuronJson", "LibraryFile", "TileTreeDescription", "TransferFunctionPresets",
                   "SkeletonProofreading", "ZarrCacheInfo", "ExerciseLibrary", "QuestionLibrary"):
        put(target, "deep-arrays-2000", arrays)
        put(target, "deep-objects-2000", objects)
    # The first byte picks the kind of import: 1 JSON for the counting points, odd JSON for the point traces.
    put("CountingFiles", "json-deep-arrays-2000", b"\x01" + arrays)
    put("PointTraceFiles", "json-deep-objects-2000", b"\x01" + b'{"traceList": ' + objects + b"}")
    # A group document alone ("[": low bit 1, the format 3 names), and a format 2 group (a leading space: low bit
    # 0) over the deep array document of its one dataset.
    put("ZarrMetadata", "deep-group-2000", arrays)
    group = b' {"multiscales":[{"version":"0.4","datasets":[{"path":"0"}],"axes":[{"name":"z"},{"name":"y"},' \
            b'{"name":"x"}]}]}'
    put("ZarrMetadata", "deep-array-2000", group + b"\x00" + objects)
    # The uniforms text follows, all zero here: seven int32 fields, four counts, the raster's type, size and
    # buffer length, and the palette id's length.
    put("SharedProjectSettings", "deep-uniforms-2000", bytes(7 * 4 + 4 + 1 + 3 * 2 + 2 + 1) + b'{"u": ' + arrays + b"}")
    # One finished JSON reply, as the first answer the reader gets.
    body = b'{"collections": ' + arrays + b"}"
    put("BossDBReply", "deep-reply-2000", bytes([0x01]) + struct.pack("<H", len(body)) + body)
    # Finished replies of the sign-in server, the backend's version check and the upload service.
    put("LoginReply", "deep-reply-2000", bytes([0x41]) + b'{"user_token": "t", "first_name": ' + arrays + b"}")
    put("VersionReplies", "deep-reply-2000", bytes([0x01, 5]) + b'{"BUILD": ' + objects + b"}")
    put("UploadAddressReply", "deep-reply-2000", bytes([0x01]) + b'{"url": ' + arrays + b"}")
    # A model whose extras nest 50,000 arrays deep: the glTF library reads nested values by recursion.
    model = b'{"asset":{"version":"2.0"},"extras":' + deep_arrays(50000) + b"}"
    model += b" " * (-len(model) % 4)
    put("GLB", "deep-extras-50000", struct.pack("<IIIII", 0x46546C67, 2, 20 + len(model), len(model), 0x4E4F534A) + model)
    # The pose JSON field of a saved view.
    fields = [b"T", b"p.png", b"D", objects, b"id", b"Brain", b"c", arrays, b"", b"1", b"s", b"0.5", b"1"]
    put("LegacyDatabase", "deep-poses-2000", b"\x1f".join(fields) + b"\x1f")


# [SECTION] Slide replies, blended uniforms, table records, label names

def slide_seeds():
    picture = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
    reply = json.dumps({"data": base64.b64encode(picture).decode(), "fileName": "slide 1.png"}).encode()
    # Flags: bit 0 finished, bits 1-2 the status (0: 200, 2: 404), bit 3 JSON.
    put("SlideReply", "stored", bytes([0x09]) + reply)
    put("SlideReply", "escaping-name", bytes([0x09]) + json.dumps({"data": "AAEC", "fileName": "../../x/..//y"}).encode())
    put("SlideReply", "not-found", bytes([0x0D]) + reply)
    put("SlideReply", "html", bytes([0x01]) + b"<html>busy</html>")
    put("SlideReply", "deep-2000", bytes([0x09]) + b'{"data": ' + deep_arrays() + b', "fileName": "a"}')


def uniform_seeds():
    times = struct.pack("<iii", 1000, 2000, 1500)
    start = json.dumps({"u_colour": "0 0 1", "u_five": "1 2 3 4 5", "u_only": "3"}).encode()
    end = json.dumps({"u_colour": "1 0 0", "u_five": "5 4 3 2 1", "u_new": "1"}).encode()
    put("UniformInterpolation", "halfway", times + b"\x00" + start + b"\x00" + end)
    put("UniformInterpolation", "attached-same-times", struct.pack("<iii", 5, 5, 5) + b"\x01" + start + b"\x00" + end)
    put("UniformInterpolation", "not-json", times + b"\x00" + b"not json\x00[1, 2]")
    put("UniformInterpolation", "odd-numbers", times + b"\x01" + json.dumps({"a": "1e39 nan -inf", "b": 7}).encode()
        + b"\x00" + json.dumps({"a": "x"}).encode())
    put("UniformInterpolation", "deep-2000", times + b"\x01" + b'{"a": ' + deep_arrays() + b"}\x00" + deep_objects())


def table_record(name, columns):
    """columns: (type, name, values, max, min, categories); type 0 float, 1 int, 2 text."""
    def text(value):
        value = value.encode() if isinstance(value, str) else value
        return struct.pack("<i", len(value)) + value
    out = struct.pack("<i", len(columns)) + text(name) + struct.pack("<i", len(columns))
    out += b"".join(struct.pack("<i", c[0]) for c in columns)
    for kind, column, values, high, low, categories in columns:
        out += text(column) + struct.pack("<i", len(values))
        for value in values:
            out += struct.pack("<f", value) if kind == 0 else struct.pack("<i", value) if kind == 1 else text(value)
        out += struct.pack("<ff", high, low) + struct.pack("<i", len(categories))
        out += b"".join(text(key) + struct.pack("<i", count) for key, count in categories)
    return out


def table_seeds():
    rows = list(range(12))
    put("DataTableRecord", "three-columns", table_record("cells", [
        (0, "area", [float(r) * 1.5 for r in rows], 16.5, 0.0, []),
        (1, "count", rows, 11.0, 0.0, []),
        (2, "kind", ["a" if r % 2 else "b" for r in rows], 0.0, 0.0, [("a", 6), ("b", 6)])]))
    put("DataTableRecord", "unknown-type", table_record("t", [(7, "x", ["1"], 0.0, 0.0, [])]))
    put("DataTableRecord", "empty", table_record("", []))
    put("DataTableRecord", "count-past-the-end", table_record("t", [(1, "n", [1, 2], 2.0, 1.0, [])])[:-6])


def label_seeds():
    out = io.StringIO()
    csv.writer(out, lineterminator="\r\n").writerows([["Zeta", " Cytoplasm ", "", "Nucleus"], [" \t", "nucleus"],
                                                       ['quoted "name"', "a,b"]])
    put("LabelNamesCsv", "cells", out.getvalue().encode())
    put("LabelNamesCsv", "one-per-line", b"Nucleus,\nMembrane,\nAxon,\n")
    put("LabelNamesCsv", "open-quote", b'"never closed,\nnext')
    put("LabelNamesCsv", "bytes", bytes(range(256)))
    # Names longer than their store key allows beside short ones: the long ones are refused, the others stored.
    put("LabelNamesCsv", "long-cells", ("Alpha," + "m" * 257 + "\n" + "t" * 1000 + ",Beta\n\"" + "q" * 1200 +
                                        "\"\n").encode())


def module_seeds():
    """Learning-module files laid out from their record table (the first byte 0 chooses the module reader), and
    exercise library texts (first byte 1)."""
    def i32(*values):
        return b"".join(struct.pack("<i", v) for v in values)

    def text(value):
        value = value.encode()
        return i32(len(value)) + value

    def texts(*values):
        return i32(len(values)) + b"".join(text(v) for v in values)

    def vec3s(*points):
        return i32(len(points)) + b"".join(struct.pack("<fff", *p) for p in points)

    def module(name, *records):
        return b"\x00" + i32(1) + text(name) + i32(len(records)) + b"".join(i32(1, t) + body for t, body in records)

    bodies = [
        (0, i32(1) + text("p") + text("e") + i32(1, 1) + text("open") + text("") + text("true") + text("") + text("step")),
        (1, i32(2) + text("Which?") + text("e") + texts("a", "b") + i32(3) + text("b")),
        (2, i32(1) + text("Press") + i32(100) + text("e") + i32(2) + i32(1, 0) + b"\x00" + i32(1, 4) + b"\x01"),
        (3, i32(1) + text("Hi") + text("") + i32(0)),
        (4, i32(2) + text("Select") + text("e") + i32(1) + text("liver") + text("Body")),
        (5, i32(1) + text("Tools") + text("CutplaneTool") + text("")),
        (6, i32(2) + text("Place") + text("e") + i32(1) + texts("a", "extra") + vec3s((1, 2, 3)) + i32(1)
         + struct.pack("<f", 1.0) + text("Brain")),
        (7, i32(1) + text("Say") + text("e") + i32(1)),
        (8, i32(1) + text("How?") + text("e") + texts("good", "bad") + i32(0)),
    ]
    put("LearningModuleFiles", "empty", module(""))
    put("LearningModuleFiles", "abc-prompt", module("abc", bodies[3]))
    put("LearningModuleFiles", "every-type", module("All", *bodies))
    put("LearningModuleFiles", "choice-version-1", module("M", (1, i32(1) + text("p") + text("e") + texts("x") + text("x"))))
    put("LearningModuleFiles", "unknown-type", module("M", (9, i32(1))))
    put("LearningModuleFiles", "huge-count", b"\x00" + i32(1) + text("M") + i32(0x7FFFFFFF) + i32(1, 3))
    put("LearningModuleFiles", "cut-short", module("All", *bodies)[:-7])
    library = exercise_library()
    put("LearningModuleFiles", "library", b"\x01" + json.dumps(library, indent=3).encode())
    put("LearningModuleFiles", "library-deep-2000", b"\x01" + b'{"Version": "1.0", "Prompt": ' + deep_arrays() + b"}")


# [SECTION] Exercise and question libraries, sign-in and service replies, NumPy arrays

def exercise_library():
    """An exercise library file with one exercise of each of the nine types, as its members lay them out."""
    return {
        "Version": "1.0",
        "Menu": {"m": {"version": 1, "events": [{"action": "a", "argument": "", "checked": "true", "pressed": "",
                                                 "prompt": "p"}]}},
        "Multiple Choice": {"mc": {"version": 2, "prompt": "Q", "type": 1, "options": ["a", "b"], "answer": "a"}},
        "Controller": {"c": {"version": 1, "prompt": "p", "buttons": [0, 4]}},
        "Prompt": {"p": {"version": 1, "prompt": "p"}},
        "Surface Selection": {"s": {"version": 2, "prompt": "p", "project": "Body", "mesh": "liver"}},
        "Tool Selection": {"t": {"version": 1, "prompt": "p", "tool1": "CutplaneTool", "tool2": ""}},
        "Label Dragging": {"l": {"version": 4, "prompt": "p", "project": "Brain", "worldState": "AAAA", "labels": [
            {"label": "a", "pos": {"x": 1, "y": 2, "z": 3}, "size": 1.0, "pos2": {"x": 1, "y": 2, "z": 4}},
            {"label": "b", "pos": None, "size": None, "pos2": None}]}},
        "Voice": {"v": {"version": 1, "prompt": "say"}},
        "Survey": {"u": {"version": 1, "prompt": "q", "options": ["yes", "no"]}},
    }


def library_seeds():
    library = exercise_library()
    put("ExerciseLibrary", "library", json.dumps(library, indent=3).encode())
    put("ExerciseLibrary", "empty", b'{\n   "Version" : "1.0"\n}\n')
    put("ExerciseLibrary", "newer-version", json.dumps(dict(library, Version="2.0"), indent=3).encode())
    # A group of the wrong kind, one of a type no version has, and an exercise that does not load.
    mixed = {"Version": "1.0", "Prompt": library["Prompt"], "Voice": "not a group", "Sorting": {"s": {"version": 1}},
             "Menu": {"broken": {"version": 1}, "m": library["Menu"]["m"]}}
    put("ExerciseLibrary", "mixed", b"// hand edited\n" + json.dumps(mixed, indent=2).encode())
    questions = {"Questions": [
        {"CorrectAnswers": ["green", "blue"], "PossibleAnswers": ["red", "green", "blue"],
         "Question": "Which colour is the nucleus?", "QuestionType": 1, "Title": "Q1"},
        {"CorrectAnswers": [], "PossibleAnswers": [], "Question": "Anything?", "QuestionType": 0, "Title": "Q2"}],
        "Version": "1.0"}
    put("QuestionLibrary", "two-questions", (json.dumps(questions, indent=3, sort_keys=True) + "\n").encode())
    put("QuestionLibrary", "none", b'{\n   "Questions" : null,\n   "Version" : "1.0"\n}\n')
    put("QuestionLibrary", "hand-written",
        b'{"Version":"1.0","Extra":true,"Questions":[\n'
        b' {"Title":"Q1","Question":"first","QuestionType":2,"PossibleAnswers":["a"],"CorrectAnswers":["a"],'
        b'"Note":1},\n'
        b' {"Title":"Q1","Question":"second"},\n {"Title":"Q3","Question":"third"}]}')
    put("QuestionLibrary", "bad-type", json.dumps({"Version": "1.0", "Questions": [
        {"Title": "a", "Question": "q"}, {"Title": "b", "QuestionType": "x"}]}).encode())


def reply_seeds():
    # The sign-in reply: flags bit 0 finished, bits 1-2 the content type (0 JSON, 1 JSON:API, 2 HTML), bits 3-5
    # the status (0: 200, 5: 401, 6: 500), bit 6 a login that takes the user's fields.
    login = json.dumps({
        "user_token": "eyJhbGciOi.sig", "user_token_expiration": "2031-05-04T10:20:30.000Z", "first_name": "Ada",
        "last_name": "Byron", "user_role": "teacher", "user_email": "ada@example.invalid",
        "aws_key_id": "AKIDEXAMPLE", "aws_key_secret": "wJalrXUtnFEMI/K7MDENG",
        "aws_key_expiration": "2031-05-04T11:20:30Z", "aws_session_token": "FQoGZXIvYXdz", "aws_role_id": "role-1",
        "aws_key_id_dydb_s3": "AKIDEXAMPLE2", "aws_key_secret_dydb_s3": "secret2",
        "aws_key_expiration_dydb_s3": "2031-05-04T11:20:30Z", "aws_session_token_dydb_s3": "token2",
        "aws_role_id_dydb_s3": "role-2", "admin_id": 42}, indent=1).encode()
    put("LoginReply", "accepted", bytes([0x41]) + login)
    put("LoginReply", "renewed-by-token", bytes([0x03]) + login)
    put("LoginReply", "refused", bytes([0x69]) + json.dumps({"error": "wrong password", "user_token": ""}).encode())
    put("LoginReply", "server-error", bytes([0x71]) + b'{"user_token": "t", "message": "Internal error"}')
    put("LoginReply", "html-page", bytes([0x45]) + b"<html><body>Sign in</body></html>")
    put("LoginReply", "cut-short", bytes([0x40]) + login[:120])
    # The version replies: flags (bit 0 finished, bits 3-4 the status, 3: 500; bit 5 the patcher's), then this
    # build's number in thousands or whether the installed patcher is the announced one.
    put("VersionReplies", "build-text", bytes([0x01, 5]) + b'{"BUILD": "5123"}')
    put("VersionReplies", "build-number", bytes([0x01, 5]) + b'{\n   "BUILD" : 4999,\n   "DATE" : "2026-01-01"\n}\n')
    put("VersionReplies", "build-error", bytes([0x19, 5]) + b'{"BUILD": "9999"}')
    put("VersionReplies", "patcher", bytes([0x21, 0]) + b'{"PATCHER_HASH": "1A2B3C4D"}')
    put("VersionReplies", "patcher-same", bytes([0x23, 1]) + b'{"PATCHER_HASH": "1A2B3C4D"} // installed')
    # The upload service's answer: flags bit 0 finished, bits 3-4 the status (2: 403).
    address = "https://storage.example.invalid/presentations/Heart.tsp?X-Signature=ab%2Fcd&Expires=1700000000"
    put("UploadAddressReply", "address", bytes([0x01]) + json.dumps({"url": address}).encode())
    put("UploadAddressReply", "refused", bytes([0x11]) + b'{"message": "Forbidden"}')
    put("UploadAddressReply", "no-address", bytes([0x01]) + b'{"url": null, "error": "size too large"}')


def numpy_seeds():
    """NumpyArraysFuzz.cpp: the element type, the number of dimensions, the views, one byte per dimension, then
    the elements' bytes."""
    elements = bytes(range(64))
    for name, head in (
            ("uint8-volume", [0, 3, 0, 2, 3, 4]),
            ("uint16-channels", [1, 4, 0, 2, 2, 2, 3]),
            ("big-endian-float-transposed", [6, 4, 1, 2, 3, 2, 1]),
            ("half-reversed-strided-misaligned", [7, 3, 2 | 4 | 8, 3, 2, 4]),
            ("fortran-broadcast-subclass", [3, 4, 16 | 32 | 64, 3, 2, 2, 4]),
            ("signed-refused", [9, 3, 0, 2, 2, 2]),
            ("empty-beside-huge", [0, 3, 0, 0xF9, 0xF9, 0]),
            ("five-channels-refused", [0, 4, 0, 1, 2, 2, 0xFD]),
            ("five-dimensions", [0, 5, 0, 1, 2, 2, 2, 2]),
            ("no-array", [20, 3, 0])):
        put("NumpyArrays", name, bytes(head) + elements)


TARGETS = {
    "deep": deep_seeds,
    "new": lambda: (slide_seeds(), uniform_seeds(), table_seeds(), label_seeds()),
    "hdf5": hdf5_seeds, "png": png_seeds, "jpeg": jpeg_seeds, "lif": lif_seeds, "czi": czi_seeds,
    "bossdb": bossdb_seeds, "signing": signing_seeds, "snapshot": snapshot_seeds, "metadata": metadata_seeds,
    "legacy": legacy_seeds, "modules": module_seeds, "libraries": library_seeds, "replies": reply_seeds,
    "numpy": numpy_seeds,
}

if __name__ == "__main__":
    for key in sys.argv[1:] or TARGETS:
        TARGETS[key]()
