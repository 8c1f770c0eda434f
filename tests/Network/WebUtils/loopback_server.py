#!/usr/bin/python3
"""Loopback HTTP(S) servers for the request-service, remote-store and BossDB tests.

Binds 127.0.0.1 on a port the system picks and prints "PORT <n>" on its first line. Modes:
  service   fixed routes exercising the request service (echo, redirects, stalls, error bodies)
  files     serves --root read-only, counts downloads, injects faults set through /__fault
  s3        path-style S3 over --root (bucket = first folder); checks every signature with botocore
  bossdb    the REST volume service over a synthetic experiment (cutouts Blosc-compressed by numcodecs)
Control routes of every mode: /__counts (JSON of GET counts by path), /__log (JSON list of requests seen:
method, path, whether Authorization and X-Amz-Security-Token were present), /__posts (JSON list of the path and
body of every request to a /serverApp/ route, faulted or not), /__reset, and
/__fault?path=P&mode=M[&times=N][&to=BASE], which answers the next N requests for P (every one without
times; "*" for every path) with the fault M instead:
  500, 403    that status (any three digits: that status)
  close       the connection closed before any answer
  cut         the headers and half the body, then the connection closed
  stall       a few bytes of the body, then nothing for --stall seconds
  hold        a few bytes of the body, then nothing until /__release (/__held: how many wait so)
  oversize    a 64 MiB body
  endless     a 200 without a length, 1 MiB after 1 MiB until the client lets go (/__streamed: bytes sent so far)
  slow        the normal answer after 0.3 s
  redirect    307 to BASE followed by the requested path and query (another port, another scheme)
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOCK = threading.Lock()
COUNTS = {}
LOG = []
FAULTS = {}  # path -> [mode, remaining uses (-1 forever), redirect base]
POSTS = []   # {'path', 'body'} of the requests to the service endpoints (/serverApp/...)
STREAMED = [0]  # bytes of the endless answers sent
HELD = [0]  # answers of the hold fault now waiting for /__release
RELEASE = threading.Event()


def take_fault(path):
    with LOCK:
        fault = FAULTS.get(path) or FAULTS.get('*')
        if not fault:
            return None
        if fault[1] > 0:
            fault[1] -= 1
            if fault[1] == 0:
                FAULTS.pop(path if path in FAULTS else '*')
        return (fault[0], fault[2])


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', content_type='application/octet-stream', headers=(), head=False):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def send_json(self, status, value, headers=()):
        self.send(status, json.dumps(value).encode(), 'application/json', headers)

    def record(self):
        path = urllib.parse.urlsplit(self.path).path
        with LOCK:
            LOG.append({'method': self.command, 'path': path,
                        'authorization': 'Authorization' in self.headers,
                        'token': 'X-Amz-Security-Token' in self.headers,
                        'userAgent': self.headers.get_all('User-Agent') or []})
            if self.command == 'GET':
                COUNTS[path] = COUNTS.get(path, 0) + 1
        return path

    def control(self, path, query):
        if path == '/__counts':
            with LOCK:
                self.send_json(200, COUNTS)
            return True
        if path == '/__log':
            with LOCK:
                self.send_json(200, LOG)
            return True
        if path == '/__streamed':
            with LOCK:
                self.send_json(200, {'bytes': STREAMED[0]})
            return True
        if path == '/__held':
            with LOCK:
                self.send_json(200, {'held': HELD[0]})
            return True
        if path == '/__release':
            RELEASE.set()
            self.send_json(200, {})
            return True
        if path == '/__posts':
            with LOCK:
                self.send_json(200, POSTS)
            return True
        if path == '/__fault':
            with LOCK:
                FAULTS[query['path'][0]] = [query['mode'][0], int(query.get('times', ['-1'])[0]),
                                            query.get('to', [''])[0]]
            self.send_json(200, {})
            return True
        if path == '/__reset':
            with LOCK:
                COUNTS.clear()
                LOG.clear()
                FAULTS.clear()
                POSTS.clear()
            self.send_json(200, {})
            return True
        return False

    def do_GET(self):
        self.dispatch(head=False)

    def do_HEAD(self):
        self.dispatch(head=True)

    def do_POST(self):
        self.dispatch(head=False)

    def do_PATCH(self):
        self.dispatch(head=False)

    def do_DELETE(self):
        self.dispatch(head=False)

    def dispatch(self, head):
        split = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(split.query)
        if split.path.startswith('/__'):
            if not self.control(split.path, query):
                self.send(404)
            return
        path = self.record()
        if path.startswith('/serverApp/'):
            # The service endpoints' bodies are kept (and read before a fault answers, so the connection stays
            # in step).
            length = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(length).decode('latin-1') if length else ''
            with LOCK:
                POSTS.append({'path': path, 'body': body})
        fault = take_fault(path)
        if fault and fault[0] != 'slow' and not path.startswith('/serverApp/'):
            # A faulted answer leaves no unread body on a kept-alive connection.
            length = int(self.headers.get('Content-Length') or 0)
            if length:
                self.rfile.read(length)
        if fault and self.apply_fault(fault, head):
            return
        {'service': self.service, 'files': self.files, 's3': self.s3, 'bossdb': self.bossdb}[ARGS.mode](
            path, query, head)

    # Returns True when the fault answered the request.
    def apply_fault(self, taken, head):
        fault, target = taken
        if fault.isdigit() and len(fault) == 3:
            self.send(int(fault), b'fault', head=head)
            return True
        if fault == 'redirect':
            self.send(307, b'', headers=[('Location', target + self.path)], head=head)
            return True
        if fault == 'cut':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            if not head:
                self.wfile.write(b'x' * 500)
                self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return True
        if fault == 'close':
            self.close_connection = True
            self.connection.shutdown(2)
            return True
        if fault == 'stall':
            self.send_response(200)
            self.send_header('Content-Length', '1000000')
            self.end_headers()
            self.wfile.write(b'x' * 10)
            self.wfile.flush()
            time.sleep(ARGS.stall)
            self.close_connection = True
            return True
        if fault == 'hold':
            self.send_response(200)
            self.send_header('Content-Length', '1000000')
            self.end_headers()
            self.wfile.write(b'x' * 10)
            self.wfile.flush()
            with LOCK:
                HELD[0] += 1
            RELEASE.wait()
            with LOCK:
                HELD[0] -= 1
            self.close_connection = True
            return True
        if fault == 'oversize':
            body = b'\0' * (64 << 20)
            self.send(200, body, head=head)
            return True
        if fault == 'slow':
            time.sleep(0.3)
            return False
        if fault == 'endless':
            self.send_response(200)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Connection', 'close')
            self.end_headers()
            self.close_connection = True
            chunk = b'7' * (1 << 20)
            try:
                while True:
                    self.wfile.write(chunk)
                    with LOCK:
                        STREAMED[0] += len(chunk)
            except OSError:
                pass
            return True
        return False

    # [SECTION] service routes
    def service(self, path, query, head):
        if path.startswith('/serverApp/'):
            self.send_json(200, {})
        elif path == '/echo':
            length = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(length).decode('latin-1') if length else ''
            self.send_json(200, {'method': self.command, 'path': self.path, 'body': body,
                                 'headers': {k: v for k, v in self.headers.items()}})
        elif path == '/json404':
            self.send_json(404, {'message': 'no such thing'})
        elif path == '/jsoncharset':
            self.send(200, b'{"a": 1}', 'application/json; charset=utf-8')
        elif path == '/deep':
            self.send(200, b'[' * 5000, 'application/json')
        elif path == '/html':
            self.send(200, b'<html></html>', 'text/html')
        elif path.startswith('/redirect/'):
            hops = int(path.split('/')[2])
            if hops == 0:
                self.send(200, b'end', headers=[('X-Final', 'yes')])
            else:
                self.send(302, b'', headers=[('Location', '/redirect/%d' % (hops - 1)), ('X-Hop', str(hops))])
        elif path == '/redirect-to':
            self.send(302, b'', headers=[('Location', query['to'][0])])
        elif path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '20')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.wfile.flush()
            time.sleep(float(query.get('seconds', ['3'])[0]))
            try:
                self.wfile.write(b'0123456789')
            except OSError:
                pass
        elif path == '/big':
            self.send(200, b'b' * int(query['n'][0]))
        elif path == '/headers':
            self.send_response(200)
            self.send_header('Content-Length', '0')
            self.send_header('X-Spaced', '   padded value')
            self.send_header('X-Colons', ':: after colons')
            self.send_header('X-Empty', '')
            self.send_header('X-Twice', 'first')
            self.send_header('X-Twice', 'second')
            self.send_header('Authorization', 'Bearer server-secret')
            self.end_headers()
        else:
            self.send(404)

    # [SECTION] files
    def local_file(self, relative):
        root = os.path.realpath(ARGS.root)
        full = os.path.realpath(os.path.join(root, urllib.parse.unquote(relative).lstrip('/')))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def files(self, path, query, head):
        full = self.local_file(path)
        if full is None:
            self.send(404, b'missing', head=head)
            return
        with open(full, 'rb') as f:
            self.send(200, f.read(), head=head)

    # [SECTION] s3
    def check_signature(self):
        auth = self.headers.get('Authorization')
        if auth is None:
            return not ARGS.require_auth
        from botocore.auth import S3SigV4Auth
        from botocore.awsrequest import AWSRequest
        from botocore.credentials import Credentials
        try:
            kind, rest = auth.split(' ', 1)
            fields = dict(part.strip().split('=', 1) for part in rest.split(','))
            access, date, region, service, _ = fields['Credential'].split('/')
            signed = fields['SignedHeaders'].split(';')
        except (ValueError, KeyError):
            return False
        if kind != 'AWS4-HMAC-SHA256' or service != 's3' or access != ARGS.key:
            return False
        token = self.headers.get('X-Amz-Security-Token')
        if (ARGS.token or None) != token:
            return False
        if token is not None and 'x-amz-security-token' not in signed:
            return False
        headers = {}
        for name in signed:
            value = self.headers.get(name)
            if value is None:
                return False
            headers[name] = value
        request = AWSRequest(method=self.command, url='http://%s%s' % (self.headers['Host'], self.path),
                             headers=headers)
        request.context['timestamp'] = self.headers.get('X-Amz-Date', '')
        signer = S3SigV4Auth(Credentials(ARGS.key, ARGS.secret, token), 's3', region)
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        return expected == fields.get('Signature') and date == request.context['timestamp'][0:8]

    def s3(self, path, query, head):
        parts = path.lstrip('/').split('/', 1)
        if not self.check_signature():
            # Like S3, a refused request for the bucket itself still names the bucket's region.
            region = [('x-amz-bucket-region', ARGS.region)] if len(parts) == 1 or parts[1] == '' else []
            self.send(403, b'<Error><Code>SignatureDoesNotMatch</Code></Error>', 'application/xml',
                      headers=region, head=head)
            return
        bucket_dir = os.path.join(ARGS.root, urllib.parse.unquote(parts[0]))
        if not os.path.isdir(bucket_dir):
            self.send(404, b'<Error><Code>NoSuchBucket</Code></Error>', 'application/xml', head=head)
            return
        if len(parts) == 1 or parts[1] == '':
            self.send(200, b'', headers=[('x-amz-bucket-region', ARGS.region)], head=head)
            return
        full = self.local_file(path)
        if full is None:
            self.send(404, b'<Error><Code>NoSuchKey</Code></Error>', 'application/xml', head=head)
            return
        with open(full, 'rb') as f:
            self.send(200, f.read(), head=head)

    # [SECTION] bossdb
    def bossdb(self, path, query, head):
        if self.headers.get('Authorization') != 'Token ' + ARGS.token:
            self.send_json(403, {'message': 'bad token'})
            return
        meta = BOSS['meta']
        parts = [urllib.parse.unquote(p) for p in path.split('/') if p]
        if parts[:1] != ['v1']:
            self.send(404)
            return
        parts = parts[1:]
        if parts == ['collection']:
            self.send_json(200, {'collections': meta['collections']})
        elif len(parts) == 3 and parts[0] == 'collection' and parts[2] == 'experiment':
            self.send_json(200, {'experiments': meta['experiments'].get(parts[1], [])})
        elif len(parts) == 4 and parts[0] == 'collection' and parts[2] == 'experiment':
            exp = meta['experiment'].get(parts[3])
            if exp is None:
                self.send_json(404, {'message': 'no experiment'})
            else:
                self.send_json(200, exp)
        elif len(parts) == 5 and parts[4] == 'channel':
            names = meta.get('experiment_channels', {}).get(parts[3], list(meta['channels'].keys()))
            self.send_json(200, {'channels': names})
        elif len(parts) == 6 and parts[4] == 'channel':
            channel = meta['channels'].get(parts[5])
            if channel is None:
                self.send_json(404, {'message': 'no channel'})
            else:
                self.send_json(200, channel)
        elif len(parts) == 2 and parts[0] == 'coord':
            self.send_json(200, meta.get('coords', {}).get(parts[1], meta['coord']))
        elif len(parts) == 9 and parts[0] == 'cutout':
            self.cutout(parts)
        else:
            self.send_json(404, {'message': 'unknown route'})

    def cutout(self, parts):
        import numcodecs
        import numpy
        _, collection, experiment, channel, resolution, xr, yr, zr, tr = parts
        (x0, x1), (y0, y1), (z0, z1) = [map(int, r.split(':')) for r in (xr, yr, zr)]
        voxels = (x1 - x0) * (y1 - y0) * (z1 - z0)
        if voxels > BOSS['maxVoxels']:
            self.send_json(400, {'code': 2000, 'message': 'cutout too large'})
            return
        with LOCK:
            BOSS['cutouts'].append([channel, x0, x1, y0, y1, z0, z1])
        dtype = {'uint8': numpy.uint8, 'uint16': numpy.uint16}[BOSS['meta']['channels'][channel]['datatype']]
        z, y, x = numpy.meshgrid(numpy.arange(z0, z1), numpy.arange(y0, y1), numpy.arange(x0, x1), indexing='ij')
        base = BOSS['meta']['channels'][channel].get('base', 0)
        values = ((x + 3 * y + 7 * z + base) % 251).astype(dtype)
        body = numcodecs.Blosc(cname='lz4', clevel=1).encode(values.tobytes())
        if BOSS.get('corrupt'):
            body = body[:16] + b'\xff' * 8
        self.send(200, bytes(body), 'application/blosc')


BOSS = {'maxVoxels': 1 << 30, 'cutouts': []}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('mode', choices=['service', 'files', 's3', 'bossdb'])
    parser.add_argument('--root', default='.')
    parser.add_argument('--tls', nargs=2, metavar=('CERT', 'KEY'))
    parser.add_argument('--key', default='')
    parser.add_argument('--secret', default='')
    parser.add_argument('--token', default='')
    parser.add_argument('--region', default='eu-test-1')
    parser.add_argument('--require-auth', action='store_true')
    parser.add_argument('--stall', type=float, default=5.0)
    parser.add_argument('--boss', default='')
    ARGS = parser.parse_args()
    if ARGS.boss:
        with open(ARGS.boss) as f:
            BOSS.update(json.load(f))
    # Many clients connect at once (a remote store opens a few connections per core); the default backlog of 5
    # drops their SYNs, and each dropped one costs the client a second or more before it tries again.
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    server.handle_error = lambda *args: None  # faults cut connections on purpose
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write('PORT %d\n' % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == '__main__':
    main()
