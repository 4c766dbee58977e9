#!/usr/bin/env python3
"""A small HTTP/1.1 server for Plumo's tests, bound to 127.0.0.1 (or --host, another loopback
address such as 127.0.0.2, which stands for a second host).

Prints "PORT <n>" as its first line on standard output, then serves until killed.

Files come from --root. Routes are path prefixes and can be stacked, e.g.
/auth/slow/file.bin or /redirect/2/disposition/name.iso/generate/1M/x:

  /auth/<rest>                 Basic authentication with --user / --password
  /slow/<rest>                 body throttled to --slow-rate bytes per second
  /redirect/<n>/<rest>         a chain of n 302 hops ending at /<rest>
  /redirect-host/<host:port>/<rest>
                               a 302 to http://<host:port>/<rest>, another (loopback) server
  /redirect-get/<host:port>/<rest>
                               the same for GET only; HEAD goes on with /<rest> here, as a
                               server does that answers the two differently
  /disposition/<name>/<rest>   adds Content-Disposition: attachment; filename="<name>"
  /disposition-utf8/<name>/<rest>
                               adds Content-Disposition: attachment; filename*=UTF-8''<name>
                               (percent-encoded), as servers give names beyond ASCII
  /disposition-utf8-get/<name>/<rest>
                               the same for GET only; HEAD goes on with /<rest>
  /status/<code>               answers with that status and a short body
  /generate/<size>/<name>      <size> bytes (K, M, G suffixes: powers of 1024), byte i = i % 251

A query "?rate=<bytes per second>" throttles any route; other queries are ignored.
GET and HEAD take a single byte range ("bytes=a-b", "bytes=a-", "bytes=-n").
--request-log FILE appends one JSON object per request (method, path, headers); each server
(host and port) has its own.
"""

import argparse
import base64
import email.utils
import http.server
import ipaddress
import json
import mimetypes
import os
import re
import socket
import sys
import threading
import time
import urllib.parse

PATTERN_PERIOD = 251
# About 64 KiB of the generated pattern plus one period of slack, so that any offset can be
# served as a zero-copy slice starting at (offset % 251).
PATTERN_REPEATS = 261
PATTERN_BLOCK = bytes(range(PATTERN_PERIOD)) * (PATTERN_REPEATS + 1)
PATTERN_CHUNK = PATTERN_PERIOD * PATTERN_REPEATS

FILE_CHUNK = 64 * 1024
# Generated bodies have no file; a fixed date keeps their headers deterministic.
GENERATED_MTIME = 1735689600  # 2025-01-01 00:00:00 UTC

QUIET_ERRORS = (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, TimeoutError)


def parse_size(text):
    match = re.fullmatch(r"(\d+)([KMG]?)", text)
    if not match:
        return None
    factor = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}[match.group(2)]
    return int(match.group(1)) * factor


def parse_range(header, size):
    """Returns (start, end) inclusive, "unsatisfiable", or None to serve the whole body."""
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", header or "")
    if not match or (match.group(1) == "" and match.group(2) == ""):
        return None  # absent, malformed or several ranges: the whole body is a valid answer
    first, last = match.group(1), match.group(2)
    if first == "":
        suffix = int(last)
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    start = int(first)
    if last != "" and int(last) < start:
        return None
    if start >= size:
        return "unsatisfiable"
    end = int(last) if last != "" else size - 1
    return start, min(end, size - 1)


class Body:
    """Something to send: a length and a way to produce the bytes of a span of it."""

    def __init__(self, size, mtime, content_type, chunks):
        self.size = size
        self.mtime = mtime
        self.content_type = content_type
        self.chunks = chunks  # chunks(offset, length, max_chunk) -> iterable of bytes-like


def file_body(path):
    stat = os.stat(path)

    def chunks(offset, length, max_chunk):
        with open(path, "rb") as f:
            f.seek(offset)
            while length > 0:
                data = f.read(min(length, max_chunk))
                if not data:
                    return
                length -= len(data)
                yield data

    return Body(stat.st_size, stat.st_mtime, guess_type(path), chunks)


def generated_body(size, name):
    view = memoryview(PATTERN_BLOCK)

    def chunks(offset, length, max_chunk):
        step = min(max_chunk, PATTERN_CHUNK)
        while length > 0:
            n = min(length, step)
            start = offset % PATTERN_PERIOD
            yield view[start:start + n]
            offset += n
            length -= n

    return Body(size, GENERATED_MTIME, guess_type(name), chunks)


def is_loopback_authority(authority):
    """Whether "<host>:<port>" names a loopback address: tests never leave the machine."""
    host, _, port = authority.rpartition(":")
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback and 0 < int(port) < 65536
    except ValueError:
        return False


def guess_type(name):
    return mimetypes.guess_type(name)[0] or "application/octet-stream"


class RequestLog:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, entry):
        if not self.file:
            return
        line = json.dumps(entry, ensure_ascii=False)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PlumoTestServer/1"
    # Ends threads of clients that went away without closing, e.g. a paused download.
    timeout = 120

    # -- plumbing -----------------------------------------------------------------------

    def log_message(self, format, *args):
        if self.server.options.verbose:
            sys.stderr.write("http-test-server: %s\n" % (format % args))

    def handle(self):
        try:
            super().handle()
        except QUIET_ERRORS:
            self.close_connection = True

    def do_GET(self):
        self.dispatch(head=False)

    def do_HEAD(self):
        self.dispatch(head=True)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body.decode("utf-8", "replace"))
        self.send_simple(405, "Method Not Allowed\n", head=False, extra={"Allow": "GET, HEAD"})

    do_PUT = do_POST
    do_DELETE = do_POST

    def record(self, body=None):
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ", " + value if name in headers else value
        entry = {"method": self.command, "path": self.path, "headers": headers}
        if body is not None:
            entry["body"] = body
        self.server.request_log.write(entry)

    def send_simple(self, code, text, head, extra=None):
        data = text.encode("utf-8")
        self.send_response(code)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head and code not in (204, 304):
            self.wfile.write(data)

    # -- routing ------------------------------------------------------------------------

    def dispatch(self, head):
        self.record()
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(target.query)
        segments = [urllib.parse.unquote(s) for s in target.path.split("/") if s != ""]
        consumed = []
        rate = None
        if "rate" in query:
            try:
                rate = max(1, int(query["rate"][0]))
            except ValueError:
                return self.send_simple(400, "Bad rate\n", head)
        extra = {}

        while segments:
            route = segments[0]
            if route == "auth":
                if not self.authorized():
                    return self.send_simple(
                        401, "Unauthorized\n", head,
                        {"WWW-Authenticate": 'Basic realm="plumo-test"'})
                consumed.append(segments.pop(0))
            elif route == "slow":
                if rate is None:
                    rate = self.server.options.slow_rate
                consumed.append(segments.pop(0))
            elif route == "redirect" and len(segments) >= 2 and segments[1].isdigit():
                hops = int(segments[1])
                rest = segments[2:]
                if hops <= 0:
                    consumed += segments[:2]
                    segments = rest
                    continue
                following = consumed + (["redirect", str(hops - 1)] if hops > 1 else []) + rest
                location = "/" + "/".join(urllib.parse.quote(s) for s in following)
                if target.query:
                    location += "?" + target.query
                return self.send_simple(302, "Found\n", head, {"Location": location})
            elif route in ("redirect-host", "redirect-get") and len(segments) >= 2:
                authority = segments[1]
                if not is_loopback_authority(authority):
                    return self.send_simple(400, "Only loopback hosts\n", head)
                rest = segments[2:]
                if route == "redirect-get" and head:
                    consumed += segments[:2]
                    segments = rest
                    continue
                location = "http://%s/%s" % (authority, "/".join(urllib.parse.quote(s) for s in rest))
                if target.query:
                    location += "?" + target.query
                return self.send_simple(302, "Found\n", head, {"Location": location})
            elif route == "disposition" and len(segments) >= 2:
                extra["Content-Disposition"] = 'attachment; filename="%s"' % segments[1]
                consumed += segments[:2]
                segments = segments[2:]
            elif route in ("disposition-utf8", "disposition-utf8-get") and len(segments) >= 2:
                if not (route == "disposition-utf8-get" and head):
                    extra["Content-Disposition"] = "attachment; filename*=UTF-8''%s" % urllib.parse.quote(
                        segments[1], safe="")
                consumed += segments[:2]
                segments = segments[2:]
            elif route == "status" and len(segments) == 2 and segments[1].isdigit():
                code = int(segments[1])
                if not 200 <= code <= 599:
                    return self.send_simple(400, "Unsupported status\n", head)
                phrase = http.server.BaseHTTPRequestHandler.responses.get(code, ("",))[0]
                return self.send_simple(code, ("%d %s" % (code, phrase)).strip() + "\n", head,
                                        extra)
            elif route == "generate" and len(segments) == 3:
                size = parse_size(segments[1])
                if size is None:
                    return self.send_simple(400, "Bad size\n", head)
                return self.send_body(generated_body(size, segments[2]), head, rate, extra)
            else:
                break

        path = self.file_path(segments)
        if path is None:
            return self.send_simple(404, "Not Found\n", head, extra)
        return self.send_body(file_body(path), head, rate, extra)

    def authorized(self):
        options = self.server.options
        expected = base64.b64encode(
            ("%s:%s" % (options.user, options.password)).encode("utf-8")).decode("ascii")
        scheme, _, credentials = (self.headers.get("Authorization") or "").partition(" ")
        return scheme.lower() == "basic" and credentials.strip() == expected

    def file_path(self, segments):
        if not segments or any(s in ("..", ".") or "/" in s or "\0" in s for s in segments):
            return None
        root = self.server.root
        path = os.path.realpath(os.path.join(root, *segments))
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            return None
        return path

    # -- bodies -------------------------------------------------------------------------

    def send_body(self, body, head, rate, extra):
        span = parse_range(self.headers.get("Range"), body.size)
        if span == "unsatisfiable":
            return self.send_simple(416, "Range Not Satisfiable\n", head,
                                    {"Content-Range": "bytes */%d" % body.size})
        if span is None:
            code, start, length = 200, 0, body.size
        else:
            code, start, length = 206, span[0], span[1] - span[0] + 1

        self.send_response(code)
        self.send_header("Content-Type", body.content_type)
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Last-Modified", email.utils.formatdate(body.mtime, usegmt=True))
        if code == 206:
            self.send_header("Content-Range",
                             "bytes %d-%d/%d" % (start, start + length - 1, body.size))
        for name, value in extra.items():
            self.send_header(name, value)
        self.end_headers()
        if head or length == 0:
            return

        if rate is None:
            for chunk in body.chunks(start, length, 1 << 20):
                self.wfile.write(chunk)
            return

        # Throttled: small chunks, each sent no earlier than the rate allows.
        chunk_size = max(1, min(16 * 1024, rate // 10))
        began = time.monotonic()
        sent = 0
        for chunk in body.chunks(start, length, chunk_size):
            wait = began + sent / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.wfile.write(chunk)
            sent += len(chunk)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # A thousand downloads ask at once while as many stream: with a short queue the accept
    # loop falls behind, connections are refused and clients time out.
    request_queue_size = 2048

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], QUIET_ERRORS):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="HTTP server for Plumo's tests")
    parser.add_argument("--root", default=".", help="folder to serve files from")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port on the host (0: any free one)")
    parser.add_argument("--user", default="user", help="user name for /auth/")
    parser.add_argument("--password", default="pass", help="password for /auth/")
    parser.add_argument("--slow-rate", type=int, default=64 * 1024,
                        help="bytes per second for /slow/")
    parser.add_argument("--request-log", help="append one JSON line per request to this file")
    parser.add_argument("--verbose", action="store_true", help="log requests on standard error")
    options = parser.parse_args()
    if not ipaddress.ip_address(options.host).is_loopback:
        parser.error("--host must be a loopback address")
    if ":" in options.host:
        Server.address_family = socket.AF_INET6

    server = Server((options.host, options.port), Handler)
    server.options = options
    server.root = os.path.realpath(options.root)
    server.request_log = RequestLog(options.request_log)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
