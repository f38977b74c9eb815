#!/usr/bin/env python3
"""Runs a command and prints its wall time and peak resident memory.

usage: measure.py LABEL OUTPUT_FILE COMMAND...   (the command's stdout goes to OUTPUT_FILE)
With MEASURE_WALL_FILE set, the wall time is also written there (seconds).
"""
import os
import resource
import subprocess
import sys
import time

label, output = sys.argv[1], sys.argv[2]
start = time.monotonic()
with open(output, "wb") as out:
    code = subprocess.run(sys.argv[3:], stdout=out).returncode
wall = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{label}: wall {wall:.2f} s, peak memory {peak_mb:.1f} MB, exit {code}")
if os.environ.get("MEASURE_WALL_FILE"):
    with open(os.environ["MEASURE_WALL_FILE"], "w") as f:
        f.write(f"{wall}\n")
sys.exit(code)
