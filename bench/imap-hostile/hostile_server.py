#!/usr/bin/env python3
"""One IMAP server over TLS that misbehaves in a chosen way, and a client run against it: prints
the client's exit status, its error line, wall seconds and peak memory, and what it printed.

usage: hostile_server.py CASE CERT KEY COMMAND...    ("{port}" in COMMAND becomes the server's port)
CASE: literals  one FETCH answer of about 60 MiB made of a million empty literals
      flood     an endless flood of "* 1 EXISTS" lines in the answer to SEARCH
      trickle   the answer to SEARCH, one byte every 5 seconds
"""
import os
import resource
import socket
import ssl
import subprocess
import sys
import threading
import time

case, cert, key = sys.argv[1:4]
command = sys.argv[4:]


def answer(conn, tag, verb):
    """Writes the answer to one command; returns False once the connection should end."""
    if verb == "LOGIN":
        conn.sendall(tag + b" OK LOGIN done\r\n")
    elif verb == "SELECT":
        conn.sendall(b"* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 4] ok\r\n" + tag +
                     b" OK [READ-WRITE] SELECT done\r\n")
    elif verb == "SEARCH" and case == "flood":
        chunk = b"* 1 EXISTS\r\n" * 65536
        while True:
            conn.sendall(chunk)
    elif verb == "SEARCH" and case == "trickle":
        for byte in b"* SEARCH 1 2 3\r\n" + tag + b" OK SEARCH done\r\n":
            conn.sendall(bytes([byte]))
            time.sleep(5)
    elif verb == "SEARCH":
        conn.sendall(b"* SEARCH 1 2 3\r\n" + tag + b" OK SEARCH done\r\n")
    elif verb == "FETCH" and case == "literals":
        # About 60 bytes per literal: a padding atom and an empty literal, a million times.
        piece = b" X-" + b"p" * 50 + b" {0}\r\n"
        conn.sendall(b"* 1 FETCH (UID 1 BODY[HEADER.FIELDS (DATE)] {0}\r\n")
        batch = piece * 16384
        for _ in range(1000000 // 16384):
            conn.sendall(batch)
        conn.sendall(b")\r\n" + tag + b" OK FETCH done\r\n")
    elif verb == "LOGOUT":
        conn.sendall(b"* BYE\r\n" + tag + b" OK LOGOUT done\r\n")
        return False
    else:
        conn.sendall(tag + b" OK done\r\n")
    return True


def serve(listener, context):
    while True:
        raw, _ = listener.accept()
        try:
            with context.wrap_socket(raw, server_side=True) as conn:
                conn.sendall(b"* OK hostile IMAP ready\r\n")
                pending = b""
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    pending += data
                    while b"\r\n" in pending:
                        line, pending = pending.split(b"\r\n", 1)
                        words = line.split(b" ")
                        verb = words[1].upper().decode() if len(words) > 1 else ""
                        if verb == "UID" and len(words) > 2:
                            verb = words[2].upper().decode()
                        if not answer(conn, words[0], verb):
                            break
        except (OSError, ssl.SSLError):
            pass  # the client went away, as it should


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
port = listener.getsockname()[1]
threading.Thread(target=serve, args=(listener, context), daemon=True).start()

start = time.monotonic()
run = subprocess.run([arg.replace("{port}", str(port)) for arg in command], stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, timeout=600)
wall = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
lines = [line for line in run.stderr.decode(errors="replace").splitlines() if line.strip()]
print(f"{case}, {os.path.basename(command[0])}: exit {run.returncode}, wall {wall:.1f} s, peak memory {peak_mb:.0f} MB")
print(f"  error: {lines[-1] if lines else '(none)'}")
for line in run.stdout.decode(errors="replace").splitlines():
    if line.startswith("longest"):
        print(f"  {line}")
