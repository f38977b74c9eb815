#!/usr/bin/env python3
"""Writes a Maildir of generated messages for the IMAP benchmark.

usage: make_mailbox.py MAILDIR COUNT ATTACHMENT_EVERY ATTACHMENT_MB
Messages are dated over the last 80 days (Date header and file time alike); every
ATTACHMENT_EVERY-th one carries an ATTACHMENT_MB megabyte base64 attachment.
"""
import base64
import os
import random
import sys
import time
from email.utils import formatdate

maildir, count, every, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for sub in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(maildir, sub), exist_ok=True)

rng = random.Random(7)
words = ("report budget meeting deadline review draft invoice project schedule client "
         "please send confirm update friday monday agenda notes slides contract").split()
blob = base64.encodebytes(rng.randbytes(megabytes * 1024 * 1024)).replace(b"\n", b"\r\n")
now = time.time()

for i in range(count):
    when = now - 3600 - (i * 80 * 86400 / count)
    body = "\r\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randint(5, 40)))
    headers = (f"From: Sender {i} <sender{i}@example.com>\r\n"
               f"To: bench@example.com\r\n"
               f"Subject: Benchmark message {i}\r\n"
               f"Date: {formatdate(when)}\r\n"
               f"Message-ID: <bench{i}@example.com>\r\n"
               f"MIME-Version: 1.0\r\n")
    if every and i % every == 0:
        content = (headers.encode() +
                   b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
                   b'--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' + body.encode() + b"\r\n"
                   b'--b\r\nContent-Type: application/octet-stream; name="data.bin"\r\n'
                   b'Content-Disposition: attachment; filename="data.bin"\r\n'
                   b'Content-Transfer-Encoding: base64\r\n\r\n' + blob + b"--b--\r\n")
    else:
        content = (headers + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n").encode()
    path = os.path.join(maildir, "cur", f"{int(when)}.M{i}P1.bench:2,S")
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path, (when, when))
