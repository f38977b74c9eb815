"""Median and p90 prompt tokens per e-mail, as written and trimmed, from two JSON-lines
files with "file" and "prompt_tokens" (bench/prompt/run)."""
import json
import math
import os
import statistics
import sys


def tokens(path):
    with open(path, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    return {row["file"]: row["prompt_tokens"] for row in rows}


def p90(values):
    # Nearest rank: the smallest value with at least 90 % of the e-mails at or below it.
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.9 * len(ordered)) - 1)]


def main():
    before, after = tokens(sys.argv[1]), tokens(sys.argv[2])
    groups = {}
    for file in before:
        groups.setdefault(os.path.basename(os.path.dirname(file)), []).append(file)
    groups["all"] = list(before)
    print("%-8s %6s  %18s  %18s  %s" % ("set", "mails", "median before/after", "p90 before/after", "total saved"))
    for name, files in groups.items():
        b = [before[f] for f in files]
        a = [after[f] for f in files]
        saved = 1 - sum(a) / sum(b)
        print("%-8s %6d  %8g / %-8g  %8d / %-8d  %.1f %%" % (
            name, len(files), statistics.median(b), statistics.median(a), p90(b), p90(a), 100 * saved))
    changed = sorted(((before[f] - after[f], f) for f in before if before[f] != after[f]), reverse=True)
    print("\n%d of %d e-mails trimmed; most tokens saved:" % (len(changed), len(before)))
    for diff, f in changed[:5]:
        print("  %5d  %s (%d -> %d)" % (diff, os.path.relpath(f), before[f], after[f]))


if __name__ == "__main__":
    main()
