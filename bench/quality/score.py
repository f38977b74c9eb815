"""Scores `morvell_cli extract` lines against bench/quality/expected.jsonl and prints the figures.

usage: score.py --cli MORVELL_CLI --emails DIR --expected FILE --results FILE [--model-name TEXT]
                [--reproduce TEXT] [--misses N]

The model's due_date words are resolved with `morvell_cli due --sent DAY`, counted from each
e-mail's own Date line, exactly as the program would read them.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

# Answers that name nobody in particular: the task is the recipient's.
NOBODY = {"", "null", "none", "n/a", "na", "unknown", "unspecified", "not specified", "not mentioned",
          "you", "me", "recipient", "the recipient", "everyone", "all"}


def load_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def sent_day(path):
    """The YYYY-MM-DD of the e-mail text's "Date: Weekday, YYYY-MM-DD" line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"Date: \w+, (\d{4}-\d{2}-\d{2})\s*$", line)
            if m:
                return m.group(1)
            if not line.strip():
                break
    sys.exit("%s: no 'Date: Weekday, YYYY-MM-DD' line in the header" % path)


def resolve_all(cli, phrases_by_day):
    """{day: [phrase, ...]} -> {(day, phrase): date or None}, one `due` run per day."""
    resolved = {}
    for day, phrases in phrases_by_day.items():
        # One phrase a line: line breaks inside the model's text must not split it.
        lines = [re.sub(r"[\r\n]+", " ", p) for p in phrases]
        out = subprocess.run([cli, "due", "--sent", day], input="\n".join(lines) + "\n", capture_output=True,
                             text=True, check=True).stdout.split("\n")
        if len(out) < len(lines):
            sys.exit("morvell_cli due answered %d lines for %d phrases" % (len(out), len(lines)))
        for phrase, date in zip(phrases, out):
            resolved[(day, phrase)] = date.strip() or None
    return resolved


def name_words(text):
    return set(re.findall(r"\w+", text.lower()))


def is_nobody(text):
    return text is None or text.strip().lower().strip(".") in NOBODY


def same_assignee(expected, got):
    """Case-insensitive; a first name matches the full name ("Kenji" ~ "Kenji Watanabe")."""
    if expected is None or is_nobody(expected):
        return is_nobody(got)
    if is_nobody(got):
        return False
    a, b = name_words(expected), name_words(got)
    return bool(a) and bool(b) and (a <= b or b <= a)


def percent(n, d):
    return "%5.1f%%" % (100.0 * n / d) if d else "    -"


def show(value):
    return "none" if value is None else json.dumps(value, ensure_ascii=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--emails", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--decoding", default="schema")
    ap.add_argument("--model-name", default="")
    ap.add_argument("--reproduce", default="")
    ap.add_argument("--misses", type=int, default=12)
    a = ap.parse_args()

    expected = load_jsonl(a.expected)
    results = {os.path.basename(r["file"]): r for r in load_jsonl(a.results)}
    days = {e["file"]: sent_day(os.path.join(a.emails, e["file"])) for e in expected}

    phrases = {}
    for e in expected:
        r = results.get(e["file"])
        words = r["extraction"].get("due_date") if r else None
        if words is not None:
            phrases.setdefault(days[e["file"]], []).append(words)
    resolved = resolve_all(a.cli, phrases)

    rows = []
    for e in expected:
        r = results.get(e["file"])
        x = r["extraction"] if r else {}
        words = x.get("due_date")
        row = {
            "file": e["file"], "answered": r is not None, "expected": e,
            "is_task": x.get("is_task") is True, "due_words": words,
            "due": resolved.get((days[e["file"]], words)) if words is not None else None,
            "assignee": x.get("assignee"), "seconds": r["seconds"] if r else None,
        }
        row["is_task_ok"] = row["is_task"] == e["is_task"]
        row["due_ok"] = row["due"] == e["due"]
        row["assignee_ok"] = same_assignee(e["assignee"], row["assignee"]) if e["is_task"] else None
        rows.append(row)

    n = len(rows)
    missing = [r["file"] for r in rows if not r["answered"]]
    tp = sum(r["expected"]["is_task"] and r["is_task"] for r in rows)
    fn = sum(r["expected"]["is_task"] and not r["is_task"] for r in rows)
    fp = sum(not r["expected"]["is_task"] and r["is_task"] for r in rows)
    tn = n - tp - fn - fp
    dated = [r for r in rows if r["expected"]["due"]]
    undated = [r for r in rows if not r["expected"]["due"]]
    dated_ok = sum(r["due_ok"] for r in dated)
    false_dates = sum(r["due"] is not None for r in undated)
    unresolved = sum(bool((r["due_words"] or "").strip()) and r["due"] is None for r in rows)
    tasks = [r for r in rows if r["expected"]["is_task"]]
    assignee_ok = sum(r["assignee_ok"] for r in tasks)
    named = [r for r in tasks if r["expected"]["assignee"]]
    named_ok = sum(r["assignee_ok"] for r in named)
    seconds = [r["seconds"] for r in rows if r["seconds"] is not None]

    print("model: %s" % (a.model_name or "?"))
    valid = sum(1 for r in results.values() if r.get("valid_answer"))
    print("decoding: %s; valid answers (one JSON object of the six keys): %d/%d %s"
          % (a.decoding, valid, len(results), percent(valid, len(results))))
    print("e-mails: %d (%d expected tasks, %d with a due date, %d assigned to a named person)"
          % (n, len(tasks), len(dated), len(named)))
    if missing:
        print("no answer for %d e-mails: %s (scored as not a task, no date, nobody)"
              % (len(missing), " ".join(missing)))
    print()
    print("per-field accuracy")
    print("  is_task   %3d/%-3d %s" % (tp + tn, n, percent(tp + tn, n)))
    both = dated_ok + len(undated) - false_dates
    print("  due date  %3d/%-3d %s  the right day where one is expected"
          % (dated_ok, len(dated), percent(dated_ok, len(dated))))
    print("            %3d/%-3d         false dates where none is expected" % (false_dates, len(undated)))
    print("            %3d/%-3d %s  both together; %d answers' due_date named no day the resolver knows"
          % (both, n, percent(both, n), unresolved))
    print("  assignee  %3d/%-3d %s  over the expected tasks; %d/%d where a named person is expected"
          % (assignee_ok, len(tasks), percent(assignee_ok, len(tasks)), named_ok, len(named)))
    print()
    print("is_task confusion     got true  got false")
    print("  expected true       %8d  %9d" % (tp, fn))
    print("  expected false      %8d  %9d" % (fp, tn))
    print()

    def wrongness(r):
        return (not r["is_task_ok"]) * 2 + (not r["due_ok"]) + (r["assignee_ok"] is False)

    misses = sorted((r for r in rows if wrongness(r)), key=lambda r: (-wrongness(r), r["file"]))
    print("worst misses (%d of %d e-mails have a wrong field)" % (len(misses), n))
    for r in misses[:a.misses]:
        e = r["expected"]
        parts = []
        if not r["is_task_ok"]:
            parts.append("is_task expected %s, got %s" % (show(e["is_task"]), show(r["is_task"])))
        if not r["due_ok"]:
            got = show(r["due"])
            if r["due_words"] is not None:
                got = "%s (%s)" % (show(r["due_words"]), r["due"] or "no day")
            parts.append("due expected %s, got %s" % (show(e["due"]), got))
        if r["assignee_ok"] is False:
            parts.append("assignee expected %s, got %s" % (show(e["assignee"]), show(r["assignee"])))
        print("  %s  %s" % (r["file"], "; ".join(parts)))
    if len(misses) > a.misses:
        print("  and %d more" % (len(misses) - a.misses))
    print()
    if seconds:
        print("seconds per e-mail: median %.2f, mean %.2f, slowest %.2f (total %.1f s over %d e-mails)"
              % (statistics.median(seconds), statistics.mean(seconds), max(seconds), sum(seconds), len(seconds)))
    if a.reproduce:
        print("reproduce: %s" % a.reproduce)


if __name__ == "__main__":
    main()
