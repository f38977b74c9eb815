#!/usr/bin/env python3
# Drives `morvell_cli watch` for bench/live/run: delivers DELIVERIES messages one after another,
# timing each to its e-mail line and to its stored extraction (the row marked extracted: the tiny
# model rarely finds a task, so a task line cannot be the mark), then reads the process's CPU time
# over IDLE_SECONDS of idling.
#   watch_latency.py CLI PORT WORK_DIR MODEL DELIVERIES IDLE_SECONDS
import json
import math
import os
import selectors
import signal
import sqlite3
import subprocess
import sys
import time

cli, port, work, model, deliveries, idle = sys.argv[1:7]
deliveries, idle = int(deliveries), float(idle)
user = "bench@example.com"
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def percentile(values, p):
    ranked = sorted(values)
    return ranked[min(len(ranked), max(1, math.ceil(p * len(ranked)))) - 1]


def mail(i):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    return (f"From: Dana <dana@example.com>\r\nTo: {user}\r\nSubject: Report {i}\r\nDate: {date}\r\n"
            "Content-Type: text/plain\r\n\r\nCould you send me the quarterly report by Friday? Thanks, Dana\r\n").encode()


watch = subprocess.Popen(
    [cli, "watch", "--db", f"{work}/live.db", "--provider", "zoho", "--email", user, "--password-file",
     f"{work}/password", "--server", f"127.0.0.1:{port}", "--ca-file", f"{work}/ca.pem", "--window", "30",
     "--model", model],
    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
lines = selectors.DefaultSelector()
lines.register(watch.stdout, selectors.EVENT_READ, "out")
lines.register(watch.stderr, selectors.EVENT_READ, "err")
buffers = {"out": b"", "err": b""}


def next_line(deadline):
    """The next line of either stream as (stream, text); None at the deadline."""
    while True:
        for stream in ("out", "err"):
            if b"\n" in buffers[stream]:
                line, buffers[stream] = buffers[stream].split(b"\n", 1)
                return stream, line.decode(errors="replace")
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        for key, _ in lines.select(left):
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                raise SystemExit(f"watch ended early (exit {watch.wait()})")
            buffers[key.data] += chunk


def wait_for(match, timeout=300):
    deadline = time.monotonic() + timeout
    while True:
        got = next_line(deadline)
        if got is None:
            raise SystemExit("timed out waiting for watch")
        if match(*got):
            return time.monotonic()


wait_for(lambda stream, text: stream == "err" and text.startswith("[watch]"))
time.sleep(1)  # the live connection logs in and enters IDLE

stored, extracted = [], []
for i in range(deliveries):
    start = time.monotonic()
    subprocess.run(["doveadm", "-c", f"{work}/dovecot.conf", "save", "-u", user], input=mail(i), check=True)

    def seen(stream, text):
        if stream != "out":
            return False
        line = json.loads(text)
        if line.get("type") == "email" and line.get("subject") == f"Report {i}":
            seen.id = line["id"]
            return True
        return False

    at_row = wait_for(seen)
    # The extraction is stored by the same process: read it from the file, as another reader would.
    db = sqlite3.connect(f"file:{work}/live.db?mode=ro", uri=True)
    while not db.execute("SELECT extracted FROM emails WHERE id = ?", (seen.id,)).fetchone()[0]:
        time.sleep(0.005)
    done = time.monotonic()
    db.close()
    stored.append(at_row - start)
    extracted.append(done - start)
    print(f"delivery {i + 1}: stored {1000 * stored[-1]:.0f} ms, extracted {1000 * extracted[-1]:.0f} ms", flush=True)

print(f"delivery -> stored row: p50 {1000 * percentile(stored, 0.5):.0f} ms, p95 {1000 * percentile(stored, 0.95):.0f} ms")
print(f"delivery -> extracted:  p50 {1000 * percentile(extracted, 0.5):.0f} ms, p95 {1000 * percentile(extracted, 0.95):.0f} ms")

time.sleep(1)
before = cpu_seconds(watch.pid)
time.sleep(idle)
spent = cpu_seconds(watch.pid) - before
print(f"CPU time while idling in IDLE for {idle:.0f} s: {spent:.3f} s (target < 0.1 s)")

watch.send_signal(signal.SIGTERM)
code = watch.wait(timeout=30)
print(f"watch ended with exit code {code} after SIGTERM")
