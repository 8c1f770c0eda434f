#!/usr/bin/python3
"""Checks the signature of every storage request with botocore's signer and hands the request, unchanged, to the
storage server at 127.0.0.1:--upstream (s3rver, which checks only that the access key id is one of its own).
A request whose signature is not the one --key/--secret give gets S3's SignatureDoesNotMatch.

Binds 127.0.0.1 on a port the system picks and prints "PORT <n>"; nothing else is printed. GET /__requests
answers the requests relayed so far, one "METHOD PATH?QUERY" line each, with the query's values left out
("uploadId=" for "uploadId=abc").
"""
import argparse
import http.client
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import signature_check

ARGS = None
LOCK = threading.Lock()
SEEN = []
HOP = {'connection', 'keep-alive', 'transfer-encoding', 'proxy-connection', 'upgrade', 'te', 'trailer'}


def signature_matches(handler):
    access, ok = signature_check.check(handler.command, 'http://%s%s' % (handler.headers['Host'], handler.path),
                                       handler.headers, b'', [(ARGS.key, ARGS.secret,
                                                               handler.headers.get('X-Amz-Security-Token'))],
                                       ('s3',), ('us-east-1',))
    # Another key id is for the server to refuse.
    return ok or (access is not None and access != ARGS.key)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def relay(self):
        if self.path == '/__requests':
            with LOCK:
                reply = ''.join(line + '\n' for line in SEEN).encode()
            self.send_response(200)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Content-Length', str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            return
        path, _, query = self.path.partition('?')
        names = [part.split('=', 1)[0] + ('=' if part.split('=', 1)[0] in ('uploadId', 'continuation-token') else
                                          '=' + urllib.parse.unquote(part.split('=', 1)[1]) if '=' in part else '')
                 for part in query.split('&') if part]
        with LOCK:
            SEEN.append('%s %s%s' % (self.command, urllib.parse.unquote(path), '?' + '&'.join(names) if names else ''))
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length) if length else b''
        if not signature_matches(self):
            reply = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>'
                     b'The request signature we calculated does not match the signature you provided. Check your '
                     b'key and signing method.</Message></Error>')
            self.send_response(403)
            self.send_header('Content-Type', 'application/xml')
            self.send_header('Content-Length', str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            return
        upstream = http.client.HTTPConnection('127.0.0.1', ARGS.upstream, timeout=120)
        headers = {name: value for name, value in self.headers.items() if name.lower() not in HOP}
        upstream.request(self.command, self.path, body=body, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in HOP and name.lower() != 'content-length':
                self.send_header(name, value)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(data)
        upstream.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = relay


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--upstream', type=int, required=True)
    parser.add_argument('--key', required=True)
    parser.add_argument('--secret', required=True)
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
