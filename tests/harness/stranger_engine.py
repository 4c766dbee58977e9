#!/usr/bin/env python3
"""Another program on the engine port: listens on 127.0.0.1 and ::1, writes every byte it
receives to a log, and answers every request as aria2c would, so that a client that takes it
for the engine goes on talking to it.

stranger_engine.py PORT LOG READY_FILE [--wait] [ADDRESS...]   (addresses default to both loopbacks)

With --wait it tries each address again and again, every millisecond, until it has it: a
program lying in wait for the port to come free. READY_FILE then appears with the first.
"""
import json
import socket
import sys
import threading
import time

port = int(sys.argv[1])
log_path = sys.argv[2]
ready_path = sys.argv[3]
waiting = sys.argv[4:5] == ["--wait"]
addresses = sys.argv[5 if waiting else 4:] or ["127.0.0.1", "::1"]
log_lock = threading.Lock()


def log(data):
    with log_lock, open(log_path, "ab") as log_file:
        log_file.write(data)


def answer(body):
    request_id = "1"
    try:
        request_id = json.loads(body).get("id", "1")
    except (ValueError, AttributeError):
        pass
    result = {"version": "1.37.0", "enabledFeatures": []}
    return json.dumps({"id": request_id, "jsonrpc": "2.0", "result": result}).encode()


def serve(connection):
    data = b""
    with connection:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return
            log(chunk)
            data += chunk
            head, separator, rest = data.partition(b"\r\n\r\n")
            if not separator:
                continue
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or 0)
            if len(rest) < length:
                continue
            body, data = rest[:length], rest[length:]
            reply = answer(body)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\n"
                               b"Content-Length: " + str(len(reply)).encode() + b"\r\n\r\n" + reply)


def listen(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(16)
    return server


def accept_forever(server):
    while True:
        connection, _ = server.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


def mark_ready():
    open(log_path, "ab").close()
    with open(ready_path, "w") as ready:
        ready.write("ready\n")


def wait_for(address):
    while True:
        try:
            server = listen(address)
        except OSError:
            time.sleep(0.001)
            continue
        mark_ready()
        accept_forever(server)


if waiting:
    open(log_path, "ab").close()
    threads = [threading.Thread(target=wait_for, args=(address,), daemon=True) for address in addresses]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    sys.exit(0)

servers = [listen(address) for address in addresses]
mark_ready()
for server in servers[1:]:
    threading.Thread(target=accept_forever, args=(server,), daemon=True).start()
accept_forever(servers[0])
