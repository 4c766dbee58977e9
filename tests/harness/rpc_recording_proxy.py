#!/usr/bin/env python3
"""Stands between Plumo and an engine: forwards every HTTP POST to --upstream unchanged and
appends its body to --log, one JSON line per request ({"path": ..., "body": ...}).
With --answer-only N, requests after the first N are recorded and their connection is closed
without an answer, as an engine that has gone away. With --refuse METHOD:N, the first N calls
of METHOD are answered with a JSON-RPC error of the proxy's own instead of being forwarded, as
an engine that refuses them; inside a system.multicall, those calls get the proxy's fault in
their place of the answer, and the others go on to the engine.

Writes "PORT <n>" to --port-file once it listens on 127.0.0.1, then serves until killed.
"""

import argparse
import os
import http.client
import http.server
import json
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def upstream(self):
        # One kept-alive connection per client connection, like the client's own.
        if getattr(self, "connection_upstream", None) is None:
            target = self.server.upstream
            self.connection_upstream = http.client.HTTPConnection(target.hostname, target.port,
                                                                  timeout=60)
        return self.connection_upstream

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if not self.server.record({"path": self.path, "body": body.decode("utf-8", "replace")}):
            self.close_connection = True
            return
        refusal = self.server.refusal(body)
        if refusal is not None:
            self.answer(400, "application/json", json.dumps(refusal).encode())
            return
        body, faults, request_id = self.server.multicall_refusals(body)
        if faults and body is None:
            merged = [faults[i] for i in sorted(faults)]
            self.answer(200, "application/json",
                        json.dumps({"id": request_id, "jsonrpc": "2.0", "result": merged}).encode())
            return
        headers = {"Content-Type": self.headers.get("Content-Type", "application/json")}
        try:
            connection = self.upstream()
            try:
                connection.request("POST", self.path, body, headers)
                answer = connection.getresponse()
            except (http.client.HTTPException, OSError):
                # The engine closed a kept-alive connection: once more on a fresh one.
                connection.close()
                connection.request("POST", self.path, body, headers)
                answer = connection.getresponse()
            data = answer.read()
            status = answer.status
            content_type = answer.getheader("Content-Type", "application/json")
        except OSError as error:
            self.connection_upstream = None
            data = ("upstream failed: %s\n" % error).encode()
            status = 502
            content_type = "text/plain"
        if faults and status == 200:
            data = self.with_faults(data, faults)
        self.answer(status, content_type, data)

    @staticmethod
    def with_faults(data, faults):
        """The engine's multicall answer with the proxy's faults put back in their places."""
        try:
            answer = json.loads(data)
            results = list(answer["result"])
        except (ValueError, KeyError, TypeError):
            return data
        for index in sorted(faults):
            results.insert(index, faults[index])
        answer["result"] = results
        return json.dumps(answer).encode()

    def answer(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256

    def __init__(self, address, upstream, log_path, answer_only, refusals):
        super().__init__(address, Handler)
        self.refusals = refusals
        self.upstream = urllib.parse.urlsplit(upstream)
        self.lock = threading.Lock()
        self.log = open(log_path, "a", encoding="utf-8")
        self.answer_only = answer_only
        self.count = 0

    def refusal(self, body):
        """The error answer for a call that is to be refused, else None."""
        try:
            request = json.loads(body)
        except ValueError:
            return None
        if not isinstance(request, dict):
            return None
        method = request.get("method")
        with self.lock:
            if self.refusals.get(method, 0) <= 0:
                return None
            self.refusals[method] -= 1
        return {"id": request.get("id"), "jsonrpc": "2.0",
                "error": {"code": 1, "message": "The test proxy refuses %s." % method}}

    def multicall_refusals(self, body):
        """For a system.multicall with calls to be refused: the body to forward without them
        (None when none is left), their faults by place, and the request's id."""
        try:
            request = json.loads(body)
            calls = request["params"][0]
        except (ValueError, KeyError, IndexError, TypeError):
            return body, {}, None
        if not isinstance(request, dict) or request.get("method") != "system.multicall":
            return body, {}, None
        faults = {}
        kept = []
        with self.lock:
            for index, call in enumerate(calls):
                method = call.get("methodName") if isinstance(call, dict) else None
                if self.refusals.get(method, 0) > 0:
                    self.refusals[method] -= 1
                    faults[index] = {"code": 1, "message": "The test proxy refuses %s." % method}
                else:
                    kept.append(call)
        if not faults:
            return body, {}, None
        if not kept:
            return None, faults, request.get("id")
        request["params"][0] = kept
        return json.dumps(request).encode(), faults, request.get("id")

    def record(self, entry):
        """Logs the request; False when it is to go unanswered."""
        line = json.dumps(entry, ensure_ascii=False)
        with self.lock:
            self.log.write(line + "\n")
            self.log.flush()
            self.count += 1
            return self.answer_only is None or self.count <= self.answer_only


def main():
    parser = argparse.ArgumentParser(description="recording JSON-RPC proxy for Plumo's tests")
    parser.add_argument("--upstream", required=True, help="engine base address, http://host:port")
    parser.add_argument("--log", required=True, help="file that gets one JSON line per request")
    parser.add_argument("--port-file", required=True, help="file that gets \"PORT <n>\"")
    parser.add_argument("--answer-only", type=int, help="leave requests after the first N unanswered")
    parser.add_argument("--refuse", action="append", default=[],
                        help="METHOD:N, refuse the first N calls of METHOD")
    options = parser.parse_args()

    refusals = {}
    for item in options.refuse:
        method, _, count = item.rpartition(":")
        refusals[method] = int(count)
    server = Server(("127.0.0.1", 0), options.upstream, options.log, options.answer_only, refusals)
    with open(options.port_file + ".partial", "w") as f:
        f.write("PORT %d\n" % server.server_address[1])

    os.rename(options.port_file + ".partial", options.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
