#!/usr/bin/python3
"""Writes mesh files for the import tests with tools other than the engine: OBJ and MTL text, PNG images by
Pillow, binary glTF assembled from its published layout (JSON chunk + binary chunk), and fragment meshes.

Usage: write_mesh_fixtures.py FOLDER
"""

import json
import math
import os
import struct
import sys

from PIL import Image

folder = sys.argv[1]


def path(name):
    return os.path.join(folder, name)


# OBJ with two materials: a textured one (a 4 x 2 red PNG) on the first two triangles, a plain orange one on
# the third; every vertex has a texture coordinate.
Image.new("RGB", (4, 2), (255, 0, 0)).save(path("red.png"))
with open(path("two_materials.mtl"), "w") as f:
    f.write("newmtl textured\nKd 1 1 1\nmap_Kd -s 1 1 1 red.png\n\nnewmtl plain\nKd 1.0 0.5 0.0\n")
with open(path("two_materials.obj"), "w") as f:
    f.write("mtllib two_materials.mtl\n")
    for v in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0), (2, 1, 0)]:
        f.write("v %g %g %g\n" % v)
    for t in [(0, 0), (1, 0), (1, 1), (0, 1), (0.5, 0), (0.5, 1)]:
        f.write("vt %g %g\n" % t)
    f.write("usemtl textured\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\nusemtl plain\nf 5/5 6/6 2/2\n")
# The same geometry saved under an upper-case extension, and a glTF text file (not read).
with open(path("two_materials.obj")) as src, open(path("SHOUTED.OBJ"), "w") as dst:
    dst.write(src.read().replace("mtllib two_materials.mtl\n", ""))
with open(path("scene.gltf"), "w") as f:
    f.write('{"asset": {"version": "2.0"}}')


def glb(name, meshes, images=(), corrupt=None, extras=None):
    """meshes: list of dicts with positions [(x,y,z)], indices [i], optional uvs [(u,v)], colours [(r,g,b) 0-255],
    texture (index) and index_type ('H' or 'I'); images: list of PIL images embedded as PNG; extras: the JSON
    text of the document's "extras" member, written as it is (json cannot write values nested past its
    recursion limit)."""
    binary = bytearray()
    views, accessors, gl_meshes, materials, textures, gl_images = [], [], [], [], [], []

    def add_view(data, target=None):
        while len(binary) % 4:
            binary.append(0)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)})
        if target:
            views[-1]["target"] = target
        binary.extend(data)
        return len(views) - 1

    def add_accessor(view, component, count, kind, byte_offset=0, normalized=False, **extra):
        accessor = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        if byte_offset:
            accessor["byteOffset"] = byte_offset
        if normalized:
            accessor["normalized"] = True
        accessor.update(extra)
        accessors.append(accessor)
        return len(accessors) - 1

    for image in images:
        import io

        stream = io.BytesIO()
        image.save(stream, format="PNG")
        gl_images.append({"bufferView": add_view(stream.getvalue()), "mimeType": "image/png"})
        textures.append({"source": len(gl_images) - 1})

    for mesh in meshes:
        attributes = {}
        positions = mesh["positions"]
        flat = [c for p in positions for c in p]
        view = add_view(struct.pack("<%df" % len(flat), *flat), 34962)
        lo = [min(p[i] for p in positions) for i in range(3)]
        hi = [max(p[i] for p in positions) for i in range(3)]
        lo = [0.0 if math.isnan(x) else x for x in lo]
        hi = [0.0 if math.isnan(x) else x for x in hi]
        attributes["POSITION"] = add_accessor(view, 5126, mesh.get("count", len(positions)), "VEC3", min=lo, max=hi)
        if "uvs" in mesh:
            flat = [c for t in mesh["uvs"] for c in t]
            attributes["TEXCOORD_0"] = add_accessor(add_view(struct.pack("<%df" % len(flat), *flat)), 5126, len(mesh["uvs"]), "VEC2")
        if "colours" in mesh:
            flat = bytes(c for t in mesh["colours"] for c in t)
            attributes["COLOR_0"] = add_accessor(add_view(flat), 5121, len(mesh["colours"]), "VEC3", normalized=True)
        if mesh.get("sparse"):
            # The first vertex moved by a sparse substitution.
            accessors[attributes["POSITION"]]["sparse"] = {
                "count": 1, "indices": {"bufferView": add_view(struct.pack("<H", 0)), "componentType": 5123},
                "values": {"bufferView": add_view(struct.pack("<3f", 5, 5, 5))}}
        primitive = {"attributes": attributes}
        if mesh["indices"] is not None:
            kind = mesh.get("index_type", "H")
            # Two leading padding indices: the accessor starts after them (its own byte offset).
            pad = [7, 7]
            data = struct.pack("<%d%s" % (len(pad) + len(mesh["indices"]), kind), *(pad + mesh["indices"]))
            size = 2 if kind == "H" else 4
            index_view = add_view(data, 34963)
            primitive["indices"] = add_accessor(index_view, 5123 if kind == "H" else 5125, len(mesh["indices"]),
                                                "SCALAR", byte_offset=size * len(pad))
        if "mode" in mesh:
            primitive["mode"] = mesh["mode"]
        if "extensions" in mesh:
            primitive["extensions"] = mesh["extensions"]
        if "texture" in mesh:
            materials.append({"pbrMetallicRoughness": {"baseColorTexture": {"index": mesh["texture"]}}})
            primitive["material"] = len(materials) - 1
        gl_meshes.append({"primitives": [primitive]})

    document = {
        "asset": {"version": "2.0", "generator": "write_mesh_fixtures.py"},
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": views,
        "accessors": accessors,
        "meshes": gl_meshes,
        "nodes": [{"mesh": i} for i in range(len(gl_meshes))],
        "scenes": [{"nodes": list(range(len(gl_meshes)))}],
        "scene": 0,
    }
    for key, value in (("materials", materials), ("textures", textures), ("images", gl_images)):
        if value:
            document[key] = value
    if corrupt:
        corrupt(document)
    text = json.dumps(document).encode()
    if extras is not None:
        text = text[:-1] + b', "extras": ' + extras + b"}"
    text += b" " * (-len(text) % 4)
    while len(binary) % 4:
        binary.append(0)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + bytes(binary)
    whole = struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body
    with open(path(name), "wb") as f:
        f.write(whole)
    return whole


triangle = {"positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "indices": [0, 1, 2], "uvs": [(0, 0), (1, 0), (0, 0.25)],
            "colours": [(255, 0, 0), (0, 255, 0), (0, 0, 255)], "texture": 0}
quad = {"positions": [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)], "indices": [0, 1, 2, 0, 2, 3],
        "uvs": [(0, 0), (1, 0), (1, 1), (0, 1)], "colours": [(10, 20, 30)] * 4, "texture": 1, "index_type": "I"}
good = glb("two_meshes.glb", [triangle, quad],
           [Image.new("RGB", (4, 4), (0, 255, 0)), Image.new("RGB", (6, 2), (0, 0, 255))])
glb("plain.glb", [{"positions": [(0, 0, 0), (2, 0, 0), (0, 2, 0)], "indices": [0, 1, 2]}])

# Damaged files.
glb("index_out_of_range.glb", [{"positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "indices": [0, 1, 9]}])
glb("nan_vertex.glb", [{"positions": [(0, 0, 0), (float("nan"), 0, 0), (0, 1, 0)], "indices": [0, 1, 2]}])
glb("billion_vertices.glb", [{"positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "indices": [0, 1, 2], "count": 10**9}])
with open(path("truncated.glb"), "wb") as f:
    f.write(good[: len(good) // 2])
# Extras nested 50,000 arrays deep (100 KB): the glTF library reads nested values by recursion.
glb("deep_extras.glb", [{"positions": [(0, 0, 0), (2, 0, 0), (0, 2, 0)], "indices": [0, 1, 2]}],
    extras=b"[" * 50000 + b"]" * 50000)

# Every primitive kind in one file: indexed triangles, triangles drawn as arrays (seven vertices: two
# triangles and one left over), lines, a strip, points, a sparse position accessor and a compressed mesh.
def at_height(z, count):
    return [(i % 2, i // 2, z) for i in range(count)]


glb("primitive_kinds.glb", [
    {"positions": at_height(0, 3), "indices": [0, 1, 2]},
    {"positions": at_height(1, 7), "indices": None},
    {"positions": at_height(2, 2), "indices": [0, 1], "mode": 1},
    {"positions": at_height(3, 4), "indices": None, "mode": 5},
    {"positions": at_height(4, 3), "indices": None, "mode": 0},
    {"positions": at_height(5, 3), "indices": [0, 1, 2], "sparse": True},
    {"positions": at_height(6, 3), "indices": [0, 1, 2], "mode": 4,
     "extensions": {"KHR_draco_mesh_compression": {"bufferView": 0, "attributes": {"POSITION": 0}}}},
])
glb("lines_only.glb", [{"positions": at_height(0, 4), "indices": None, "mode": 1},
                       {"positions": at_height(1, 4), "indices": None, "mode": 1}])


def ngmesh(name, positions, indices, tail=b""):
    with open(path(name), "wb") as f:
        f.write(struct.pack("<I", len(positions)))
        for p in positions:
            f.write(struct.pack("<3f", *p))
        f.write(struct.pack("<%dI" % len(indices), *indices) + tail)


ngmesh("tetra.ng", [(0, 0, 0), (8, 0, 0), (0, 16, 0), (0, 0, 24)], [0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3], b"\x01\x02")
ngmesh("nan_vertex.ng", [(0, 0, 0), (float("nan"), 0, 0), (0, 8, 0)], [0, 1, 2])


# Binary FBX assembled from its published layout: node records with their end offsets (32-bit before version
# 7500, 64-bit from it), typed properties, arrays (zlib-compressed when asked), and Objects + Connections.
def fbx_property(p):
    import zlib

    kind, value = p[0], p[1]
    if kind in "SR":
        data = value.encode() if isinstance(value, str) else value
        return kind.encode() + struct.pack("<I", len(data)) + data
    if kind in "ILD":
        return kind.encode() + struct.pack({"I": "<i", "L": "<q", "D": "<d"}[kind], value)
    if kind in "difc":
        fmt = {"d": "d", "i": "i", "f": "f", "c": "B"}[kind]
        raw = struct.pack("<%d%s" % (len(value), fmt), *value)
        compressed = len(p) > 2 and p[2]
        stored = zlib.compress(raw) if compressed else raw
        count = p[3] if len(p) > 3 else len(value)
        return kind.encode() + struct.pack("<III", count, 1 if compressed else 0, len(stored)) + stored
    raise ValueError(kind)


def fbx_node(name, props, children, offset, wide):
    props_bytes = b"".join(fbx_property(p) for p in props)
    head = 25 if wide else 13
    start = offset + head + len(name) + len(props_bytes)
    body = b""
    for child in children:
        body += fbx_node(*child, start + len(body), wide)
    if children:
        body += b"\0" * head
    end = start + len(body)
    fields = struct.pack("<QQQ" if wide else "<III", end, len(props), len(props_bytes))
    return fields + struct.pack("<B", len(name)) + name.encode() + props_bytes + body


def fbx(name, version, objects, connections, cut=None, before=()):
    wide = version >= 7500
    data = b"Kaydara FBX Binary  \x00\x1a\x00" + struct.pack("<I", version)
    for top in list(before) + [("Objects", [], objects), ("Connections", [], [("C", c, []) for c in connections])]:
        data += fbx_node(*top, len(data), wide)
    data += b"\0" * (25 if wide else 13) + b"footer bytes that readers skip"
    with open(path(name), "wb") as f:
        f.write(data[:cut] if cut else data)


def png_bytes(size, colour):
    import io

    stream = io.BytesIO()
    Image.new("RGB", size, colour).save(stream, format="PNG")
    return stream.getvalue()


# A quad and a triangle over five control points; every corner has a texture coordinate (indexed).
fbx_points = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, -1, 0]
fbx_polygons = [0, 1, 2, -4, 0, 4, -2]


def fbx_geometry(uv=True, compressed=False, polygons=fbx_polygons):
    children = [("Vertices", [("d", fbx_points, compressed)], []),
                ("PolygonVertexIndex", [("i", polygons, compressed)], [])]
    if uv:
        children.append(("LayerElementUV", [("I", 0)], [
            ("MappingInformationType", [("S", "ByPolygonVertex")], []),
            ("ReferenceInformationType", [("S", "IndexToDirect")], []),
            ("UV", [("d", [0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5], compressed)], []),
            ("UVIndex", [("i", [0, 1, 2, 3, 0, 4, 1], compressed)], []),
        ]))
    return ("Geometry", [("L", 100), ("S", "sheet\x00\x01Geometry"), ("S", "Mesh")], children)


def fbx_textured(name, materials, version=7400):
    objects = [fbx_geometry(), ("Model", [("L", 200), ("S", "sheet\x00\x01Model"), ("S", "Mesh")], [])]
    connections = [[("S", "OO"), ("L", 100), ("L", 200)], [("S", "OO"), ("L", 200), ("L", 0)]]
    colours = [(255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 255, 0), (0, 255, 255)]
    for k in range(materials):
        objects.append(("Material", [("L", 300 + k), ("S", "m%d\x00\x01Material" % k), ("S", "")], []))
        objects.append(("Texture", [("L", 400 + k), ("S", "t%d\x00\x01Texture" % k), ("S", "")], [
            ("RelativeFilename", [("S", "..\\pictures\\layer%d.png" % k)], [])]))
        objects.append(("Video", [("L", 500 + k), ("S", "v%d\x00\x01Video" % k), ("S", "Clip")], [
            ("Content", [("R", struct.pack("<I", 0) + png_bytes((4 + 2 * k, 2), colours[k]))], [])]))
        connections += [[("S", "OO"), ("L", 300 + k), ("L", 200)],
                        [("S", "OP"), ("L", 400 + k), ("L", 300 + k), ("S", "DiffuseColor")],
                        [("S", "OO"), ("L", 500 + k), ("L", 400 + k)]]
    fbx(name, version, objects, connections)


fbx_textured("two_textures.fbx", 2)
fbx_textured("five_textures.fbx", 5, 7500)
fbx("untextured.fbx", 7500, [fbx_geometry(uv=False, compressed=True),
                             ("Model", [("L", 200), ("S", "sheet\x00\x01Model"), ("S", "Mesh")], [])],
    [[("S", "OO"), ("L", 100), ("L", 200)]])
# Damaged: a polygon naming a sixth point, an array claiming a billion elements, a cut file.
fbx("polygon_out_of_range.fbx", 7400, [fbx_geometry(polygons=[0, 1, -6]),
                                       ("Model", [("L", 200), ("S", "m\x00\x01Model"), ("S", "Mesh")], [])],
    [[("S", "OO"), ("L", 100), ("L", 200)]])
fbx("billion_points.fbx", 7400, [("Geometry", [("L", 100), ("S", "g"), ("S", "Mesh")], [
    ("Vertices", [("d", fbx_points, False, 10**9)], []), ("PolygonVertexIndex", [("i", fbx_polygons)], [])]),
    ("Model", [("L", 200), ("S", "m\x00\x01Model"), ("S", "Mesh")], [])], [[("S", "OO"), ("L", 100), ("L", 200)]])
with open(path("two_textures.fbx"), "rb") as f:
    whole = f.read()
with open(path("truncated.fbx"), "wb") as f:
    f.write(whole[: len(whole) * 2 // 3])

# Placed models over one triangle's geometry (FBX's own transform rules): a rotated model under a moved parent
# whose scale comes from the file's template; a model with a geometric transform; a mirrored one turned about
# a pivot; one rotated in the order Z, X, Y. A thumbnail of c-typed bytes rides along.
def fbx_p(name, *values, kind="Vector3D"):
    props = [("S", name), ("S", kind), ("S", ""), ("S", "A")]
    return ("P", props + [("I", v) if kind == "enum" else ("D", float(v)) for v in values], [])


def fbx_model(model_id, name, kind, properties):
    return ("Model", [("L", model_id), ("S", name + "\x00\x01Model"), ("S", kind)],
            [("Properties70", [], properties)])


template = ("Definitions", [], [("ObjectType", [("S", "Model")], [
    ("PropertyTemplate", [("S", "FbxNode")], [("Properties70", [], [fbx_p("Lcl Scaling", 2, 2, 2)])])])])
triangle_geometry = ("Geometry", [("L", 100), ("S", "tri\x00\x01Geometry"), ("S", "Mesh")], [
    ("Vertices", [("d", [0, 0, 0, 1, 0, 0, 0, 1, 0])], []), ("PolygonVertexIndex", [("i", [0, 1, -3])], [])])
fbx("placed.fbx", 7400, [
    triangle_geometry,
    ("Thumbnail", [], [("ImageData", [("c", [255] * 48, True)], [])]),
    fbx_model(300, "parent", "Null", [fbx_p("Lcl Translation", 10, 0, 0)]),
    fbx_model(200, "rotated", "Mesh", [fbx_p("Lcl Rotation", 0, 0, 90), fbx_p("Lcl Scaling", 1, 1, 1)]),
    fbx_model(201, "geometric", "Mesh", [fbx_p("Lcl Scaling", 1, 1, 1), fbx_p("Lcl Translation", 0, 0, 1),
                                         fbx_p("GeometricTranslation", 0, 0, 5), fbx_p("GeometricRotation", 90, 0, 0),
                                         fbx_p("GeometricScaling", 3, 3, 3)]),
    fbx_model(202, "mirrored", "Mesh", [fbx_p("Lcl Translation", 0, 0, 20), fbx_p("Lcl Rotation", 0, 0, 180),
                                        fbx_p("RotationPivot", 1, 0, 0), fbx_p("Lcl Scaling", -1, 1, 1)]),
    fbx_model(203, "ordered", "Mesh", [fbx_p("Lcl Translation", 0, 0, -10), fbx_p("Lcl Rotation", 90, 0, 90),
                                       fbx_p("RotationOrder", 4, kind="enum"), fbx_p("Lcl Scaling", 1, 1, 1)]),
], [[("S", "OO"), ("L", 300), ("L", 0)], [("S", "OO"), ("L", 200), ("L", 300)]] +
    [[("S", "OO"), ("L", 100), ("L", m)] for m in (200, 201, 202, 203)] +
    [[("S", "OO"), ("L", m), ("L", 0)] for m in (201, 202, 203)], before=[template])

# Counts that claim far more than the file holds: an FBX array of 10^8 doubles in a few compressed bytes, and
# a binary glTF file whose JSON chunk claims nearly 4 GiB.
fbx("lying_array.fbx", 7400, [("Geometry", [("L", 100), ("S", "g"), ("S", "Mesh")], [
    ("Vertices", [("d", fbx_points, True, 10**8)], []), ("PolygonVertexIndex", [("i", fbx_polygons)], [])]),
    ("Model", [("L", 200), ("S", "m\x00\x01Model"), ("S", "Mesh")], [])], [[("S", "OO"), ("L", 100), ("L", 200)]])
with open(path("plain.glb"), "rb") as f:
    plain = bytearray(f.read())
plain[12:16] = struct.pack("<I", 0xFFFFFF00)
with open(path("lying_json.glb"), "wb") as f:
    f.write(plain)

# Triangles near the float range: one whose normal's length overflows (facing (1, 1, 0)), one whose cross
# product itself overflows.
glb("large.glb", [{"positions": [(0, 0, 0), (0, 0, 1.6e19), (1.6e19, -1.6e19, 0)], "indices": [0, 1, 2]}])
glb("huge.glb", [{"positions": [(0, 0, 0), (3e38, 0, 0), (0, 3e38, 0)], "indices": [0, 1, 2]}])
