"""A DVID image server on 127.0.0.1 for the slice view's tests, serving one known 8-bit volume of 64^3 voxels,
value(x, y, z) = (x + 3y + 7z) mod 251, outside the volume 0, at node "a1b2" under the data instance "grey".

GET /api/node/<uuid>/<name>/arb/<top left>/<top right>/<bottom left>/<res>/<format> answers a grey PNG of
round(|tr - tl| / res) x round(|bl - tl| / res) pixels; pixel (i, j) holds the voxel nearest to
tl + i (tr - tl) / nx + j (bl - tl) / ny. Other data instances misbehave on purpose:
  held     answered (503) only once the test closes the server's standard input
  e500     500
  garbage  a body that is no PNG
  wrong    a PNG three pixels wider than asked for
  huge     a 4 MiB body
An unknown node gets 404. Prints "PORT <n>" once it listens and "GET <path>?<query>" for every request."""
import math
import struct
import sys
import threading
import zlib

from flask import Flask, Response, abort, request
from werkzeug.serving import make_server

SIDE = 64
app = Flask(__name__)
released = threading.Event()


def value(x, y, z):
    if 0 <= x < SIDE and 0 <= y < SIDE and 0 <= z < SIDE:
        return (x + 3 * y + 7 * z) % 251
    return 0


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def point(text):
    parts = [float(p) for p in text.split("_")]
    if len(parts) != 3:
        abort(400)
    return parts


@app.route("/api/node/<uuid>/<name>/arb/<tl>/<tr>/<bl>/<res>/<fmt>")
def arb(uuid, name, tl, tr, bl, res, fmt):
    print("GET " + request.full_path, flush=True)
    if uuid != "a1b2":
        abort(404)
    if name == "held":
        released.wait()
        return Response(b"", status=503)
    if name == "e500":
        abort(500)
    if name == "garbage":
        return Response(b"this is not a picture", mimetype="image/png")
    if name == "huge":
        return Response(b"\0" * (4 << 20), mimetype="image/png")
    if fmt != "png":
        abort(400)
    tl, tr, bl, res = point(tl), point(tr), point(bl), float(res)
    du = [tr[k] - tl[k] for k in range(3)]
    dv = [bl[k] - tl[k] for k in range(3)]
    nx = int(round(math.sqrt(sum(d * d for d in du)) / res))
    ny = int(round(math.sqrt(sum(d * d for d in dv)) / res))
    du = [d / nx for d in du]
    dv = [d / ny for d in dv]
    rows = []
    for j in range(ny):
        row = []
        for i in range(nx):
            p = [tl[k] + i * du[k] + j * dv[k] for k in range(3)]
            row.append(value(*[int(math.floor(c + 0.5)) for c in p]))
        rows.append(row)
    if name == "wrong":
        return Response(png(nx + 3, ny, [row + [0, 0, 0] for row in rows]), mimetype="image/png")
    if name != "grey":
        abort(404)
    return Response(png(nx, ny, rows), mimetype="image/png")


def release_on_end_of_input():
    sys.stdin.read()
    released.set()


server = make_server("127.0.0.1", 0, app, threaded=True)
threading.Thread(target=release_on_end_of_input, daemon=True).start()
print("PORT %d" % server.server_port, flush=True)
server.serve_forever()
