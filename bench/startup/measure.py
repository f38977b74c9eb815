"""Fills the database once, then starts the program several times and prints the time from
the start of the process to the first frame with the views (the program's MORVELL_LOG_FIRST_FRAME
line carries the steady clock, the same clock as time.monotonic here)."""
import argparse
import os
import statistics
import subprocess
import time


def one_start(program):
    env = dict(os.environ, MORVELL_LOG_FIRST_FRAME="1")
    start = time.monotonic() * 1000.0
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if line.startswith("first frame: "):
                return float(line.split(": ", 1)[1]) - start
        raise SystemExit("the program ended without showing a frame")
    finally:
        proc.terminate()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db-maker", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--starts", type=int, default=7)
    ap.add_argument("--emails", type=int, default=2000)
    ap.add_argument("--tasks", type=int, default=500)
    a = ap.parse_args()
    subprocess.run([a.db_maker, "--emails", str(a.emails), "--tasks", str(a.tasks)], check=True)
    one_start(a.program)  # warms the file cache, as on a machine that ran the program before
    times = [one_start(a.program) for _ in range(a.starts)]
    print("starts (ms): " + " ".join("%.0f" % t for t in times))
    print("time to first frame over %d e-mails and %d tasks, median of %d starts: %.0f ms (target < 1000)"
          % (a.emails, a.tasks, len(times), statistics.median(times)))
    print("reproduce: SIZES=%d:%d bench/startup/run" % (a.emails, a.tasks))


if __name__ == "__main__":
    main()
