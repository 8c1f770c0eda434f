"""A structure archive on 127.0.0.1 for the download tests: GET /download/<name> answers the file of that name
from the folder given, 404 when there is none. Names starting with HELD are answered (503) only once the test
closes the server's standard input; names starting with E500 get 500. Prints "PORT <n>" once it listens and
"GET <name>" for every request as it arrives."""
import os
import sys
import threading

from flask import Flask, Response, abort
from werkzeug.serving import make_server

root = sys.argv[1]
app = Flask(__name__)
released = threading.Event()


@app.route("/download/<name>")
def download(name):
    print("GET " + name, flush=True)
    if name.startswith("HELD"):
        released.wait()
        return Response(b"", status=503)
    if name.startswith("E500"):
        abort(500)
    path = os.path.join(root, name)
    if os.path.basename(name) != name or not os.path.isfile(path):
        abort(404)
    with open(path, "rb") as f:
        return Response(f.read(), mimetype="text/plain")


def release_on_end_of_input():
    sys.stdin.read()
    released.set()


server = make_server("127.0.0.1", 0, app, threaded=True)
threading.Thread(target=release_on_end_of_input, daemon=True).start()
print("PORT %d" % server.server_port, flush=True)
server.serve_forever()
