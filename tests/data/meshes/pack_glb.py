#!/usr/bin/python3
"""Packs a glTF text file and the buffers and images it names (files beside it or data URIs) into one binary
glTF file, as glTF tools convert them: one JSON chunk, one binary chunk holding every buffer in turn, each
image moved into a buffer view of its own.

Usage: pack_glb.py INPUT.gltf OUTPUT.glb
"""

import base64
import json
import os
import struct
import sys
import urllib.parse

source, target = sys.argv[1], sys.argv[2]
folder = os.path.dirname(source)
with open(source, "rb") as f:
    document = json.load(f)


def load(uri):
    if uri.startswith("data:"):
        return base64.b64decode(uri.split(",", 1)[1])
    with open(os.path.join(folder, urllib.parse.unquote(uri)), "rb") as f:
        return f.read()


binary = bytearray()
starts = []
for buffer in document.get("buffers", []):
    while len(binary) % 4:
        binary.append(0)
    starts.append(len(binary))
    data = load(buffer["uri"]) if "uri" in buffer else b""
    binary.extend(data[: buffer.get("byteLength", len(data))])
for view in document.get("bufferViews", []):
    view["byteOffset"] = view.get("byteOffset", 0) + starts[view.get("buffer", 0)]
    view["buffer"] = 0
for image in document.get("images", []):
    if "uri" in image:
        data = load(image.pop("uri"))
        while len(binary) % 4:
            binary.append(0)
        document.setdefault("bufferViews", []).append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)})
        binary.extend(data)
        image["bufferView"] = len(document["bufferViews"]) - 1
        image.setdefault("mimeType", "image/jpeg" if data[:2] == b"\xff\xd8" else "image/png")
while len(binary) % 4:
    binary.append(0)
document["buffers"] = [{"byteLength": len(binary)}] if binary else []
text = json.dumps(document).encode()
text += b" " * (-len(text) % 4)
body = struct.pack("<II", len(text), 0x4E4F534A) + text
if binary:
    body += struct.pack("<II", len(binary), 0x004E4942) + bytes(binary)
with open(target, "wb") as f:
    f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)
