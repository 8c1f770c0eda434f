"""A DVID server on 127.0.0.1 for the slice view's tests, answering the requests of its HTTP API that the view's
client makes: a data instance's description ("info") and runs of its blocks ("blocks"). Node "a1b2" holds one
volume of 64^3 voxels in blocks of 16^3 under three instances of DVID's image block types:
  grey    uint8blk   value(x, y, z) = (x + 3y + 7z) mod 251
  grey16  uint16blk  value16(x, y, z) = (x + 3y + 7z) * 61 mod 65521, little-endian
  colour  rgba8blk   (value, 4x mod 256, 5y mod 256, 255)
Outside the volume (and in blocks outside it) every voxel is 0.

GET /api/node/<uuid>/<name>/info answers the instance's description as DVID gives it:
  {"Base": {"TypeName": ..., "Name": ...}, "Extended": {"BlockSize": [16, 16, 16], "MinPoint": [0, 0, 0],
   "MaxPoint": [63, 63, 63], ...}}
GET /api/node/<uuid>/<name>/blocks/<bx>_<by>_<bz>/<span> answers <span> blocks along x, uncompressed, one after the
other, each block's voxels x fastest, then y, then z.

Other instances misbehave on purpose:
  held     its blocks are answered (503) only once the test closes the server's standard input
  e500     500 for the description
  garbage  a description that is no JSON
  labels   a description of a type the view cannot show (labelblk)
  wrong    blocks one byte short
  huge     blocks with 4 MiB too much
An unknown node gets 404. Prints "PORT <n>" once it listens, "GET <path>?<query>" for every request of the API,
and "MARK" for a request of /mark (so that a test can count the requests made before it)."""
import struct
import sys
import threading

from flask import Flask, Response, abort, jsonify, request
from werkzeug.serving import make_server

SIDE = 64
BLOCK = 16
app = Flask(__name__)
released = threading.Event()
TYPES = {"grey": "uint8blk", "grey16": "uint16blk", "colour": "rgba8blk", "held": "uint8blk", "wrong": "uint8blk",
         "huge": "uint8blk", "labels": "labelblk"}


def value(x, y, z):
    return (x + 3 * y + 7 * z) % 251


def voxel_bytes(name, x, y, z):
    inside = 0 <= x < SIDE and 0 <= y < SIDE and 0 <= z < SIDE
    if name == "grey16":
        return struct.pack("<H", ((x + 3 * y + 7 * z) * 61) % 65521 if inside else 0)
    if name == "colour":
        return bytes([value(x, y, z), (4 * x) % 256, (5 * y) % 256, 255]) if inside else bytes(4)
    return bytes([value(x, y, z) if inside else 0])


def block(name, bx, by, bz):
    parts = []
    for z in range(bz * BLOCK, (bz + 1) * BLOCK):
        for y in range(by * BLOCK, (by + 1) * BLOCK):
            for x in range(bx * BLOCK, (bx + 1) * BLOCK):
                parts.append(voxel_bytes(name, x, y, z))
    return b"".join(parts)


@app.route("/mark")
def mark():
    print("MARK", flush=True)
    return "marked"


@app.route("/api/node/<uuid>/<name>/info")
def info(uuid, name):
    print("GET " + request.full_path, flush=True)
    if uuid != "a1b2":
        abort(404)
    if name == "e500":
        abort(500)
    if name == "garbage":
        return Response(b"{this is not JSON", mimetype="application/json")
    if name not in TYPES:
        abort(404)
    return jsonify({"Base": {"TypeName": TYPES[name], "Name": name, "DataUUID": "d" + uuid},
                    "Extended": {"BlockSize": [BLOCK, BLOCK, BLOCK], "VoxelSize": [8, 8, 8],
                                 "VoxelUnits": ["nanometers"] * 3, "MinPoint": [0, 0, 0],
                                 "MaxPoint": [SIDE - 1, SIDE - 1, SIDE - 1], "Background": 0}})


@app.route("/api/node/<uuid>/<name>/blocks/<coordinate>/<int:span>")
def blocks(uuid, name, coordinate, span):
    print("GET " + request.full_path, flush=True)
    if uuid != "a1b2" or name not in TYPES:
        abort(404)
    if name == "held":
        released.wait()
        return Response(b"", status=503)
    parts = coordinate.split("_")
    if len(parts) != 3 or span < 1:
        abort(400)
    bx, by, bz = (int(p) for p in parts)
    body = b"".join(block(name, bx + k, by, bz) for k in range(span))
    if name == "wrong":
        body = body[:-1]
    if name == "huge":
        body += b"\0" * (4 << 20)
    return Response(body, mimetype="application/octet-stream")


def release_on_end_of_input():
    sys.stdin.read()
    released.set()


server = make_server("127.0.0.1", 0, app, threaded=True)
threading.Thread(target=release_on_end_of_input, daemon=True).start()
print("PORT %d" % server.server_port, flush=True)
server.serve_forever()
