"""Median and p90 prompt tokens per e-mail, as written and trimmed, from two JSON-lines
files with "file" and "prompt_tokens" (bench/prompt/run). With --timed FILE (lines of
`morvell_cli extract`), also the seconds per e-mail those counts lead to at the prompt speed and
answer time measured there."""
import argparse
import json
import math
import os
import statistics


def tokens(path):
    with open(path, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    return {row["file"]: row["prompt_tokens"] for row in rows}


def p90(values):
    # Nearest rank: the smallest value with at least 90 % of the e-mails at or below it.
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.9 * len(ordered)) - 1)]


def timing(path):
    """Prompt tokens per second (over all evaluated prompts) and the median answer's seconds."""
    with open(path, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    rate = sum(r["prompt_tokens_evaluated"] for r in rows) / sum(r["prompt_seconds"] for r in rows)
    return rate, statistics.median(r["decode_seconds"] for r in rows), statistics.median(
        r["predicted_tokens"] for r in rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--timed")
    a = ap.parse_args()
    before, after = tokens(a.before), tokens(a.after)
    speed = timing(a.timed) if a.timed else None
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
    if speed:
        rate, answer, answer_tokens = speed
        print("\nseconds per e-mail that follow: prompt at %.1f tokens/s, answer %.2f s (%d tokens), measured" % (
            rate, answer, answer_tokens))
        print("%-8s %22s  %22s" % ("set", "median before/after", "p90 before/after"))
        for name, files in groups.items():
            b = [before[f] / rate + answer for f in files]
            a_ = [after[f] / rate + answer for f in files]
            print("%-8s %10.2f / %-10.2f  %10.2f / %-10.2f" % (
                name, statistics.median(b), statistics.median(a_), p90(b), p90(a_)))
    changed = sorted(((before[f] - after[f], f) for f in before if before[f] != after[f]), reverse=True)
    print("\n%d of %d e-mails trimmed; most tokens saved:" % (len(changed), len(before)))
    for diff, f in changed[:5]:
        print("  %5d  %s (%d -> %d)" % (diff, os.path.relpath(f), before[f], after[f]))


if __name__ == "__main__":
    main()
