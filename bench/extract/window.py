"""The whole window: the time from the first e-mail handed over to the last answer, for 20 and 100
e-mails, our extractor (its e-mails in flight at once) against llama-server with K slots and
continuous batching fed by K clients at once, for K = 1, 4, 8. Each slot of the server gets the
context of one of our sequences (4096 tokens). E-mails beyond the corpus are its e-mails again
with a numbered subject, so no prompt is read twice whole."""
import argparse
import concurrent.futures
import json
import os
import subprocess
import tempfile
import time

from compare import CONTEXT, MAX_NEW, THREADS, post, start_server


def variants(corpus, count):
    """`count` distinct e-mail texts: the corpus, then its e-mails with "(2)", "(3)"... added to
    the subject."""
    texts = []
    for i in range(count):
        with open(corpus[i % len(corpus)], encoding="utf-8") as f:
            text = f.read()
        round_ = i // len(corpus)
        if round_:
            text = text.replace("\nSubject: ", "\nSubject: (%d) " % (round_ + 1), 1)
        texts.append(text)
    return texts


def ours(cli, model, parallel, files):
    """Seconds from the first request to the last answer, as morvell_cli extract reports them, and
    the tokens decoded in all."""
    out = subprocess.run([cli, "extract", "--model", model, "--parallel", str(parallel), *files], check=True,
                         capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines() if line.strip()]
    assert len(rows) == len(files), "an e-mail has no answer"
    return max(r["done_at"] for r in rows), sum(r["predicted_tokens"] for r in rows)


def server_window(server, model, slots, prompts):
    proc, port = start_server(server, model, slots, "-cb")
    try:
        def one(prompt):
            return post(port, "/completion", {
                "prompt": prompt, "n_predict": MAX_NEW, "temperature": 0.0, "top_p": 1.0, "repeat_penalty": 1.1,
                "repeat_last_n": 64, "frequency_penalty": 0.0, "stop": ["<|im_end|>"], "cache_prompt": True})

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(slots) as clients:
            answers = list(clients.map(one, prompts))
        return time.monotonic() - start, sum(a["tokens_predicted"] for a in answers)
    finally:
        proc.terminate()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    for name in ("cli", "server", "model"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--corpus", nargs="+", required=True)
    ap.add_argument("--sizes", default="20 100")
    ap.add_argument("--slots", default="1 4 8")
    ap.add_argument("--ours", default="4", help="our sequences in flight (the program's is 4)")
    ap.add_argument("--no-server", action="store_true", help="our figures only")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split()]
    slots = [int(k) for k in a.slots.split()]
    our_k = [int(k) for k in a.ours.split()]

    print("window: %d threads, %d tokens of context per sequence, at most %d new tokens" % (THREADS, CONTEXT, MAX_NEW))
    header = ["e-mails"] + ["morvell K=%d" % k for k in our_k]
    if not a.no_server:
        header += ["server K=%d" % k for k in slots]
    print(" ".join("%14s" % h for h in header))
    with tempfile.TemporaryDirectory() as work:
        for size in sizes:
            texts = variants(a.corpus, size)
            files = []
            for i, text in enumerate(texts):
                path = os.path.join(work, "%03d.txt" % i)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                files.append(path)
            row = [ours(a.cli, a.model, k, files) for k in our_k]
            if not a.no_server:
                prompts = [subprocess.run([a.cli, "prompt"], input=t, check=True, capture_output=True,
                                          text=True).stdout for t in texts]
                row += [server_window(a.server, a.model, k, prompts) for k in slots]
            print(" ".join(["%14d" % size] + ["%13.1fs" % s for s, _ in row]), flush=True)
            # The same work on both sides: a window that decoded fewer tokens is not faster.
            print(" ".join(["%14s" % "tokens"] + ["%14d" % n for _, n in row]), flush=True)
    if not a.no_server:
        print("target: morvell's window no longer than the server's best K")


if __name__ == "__main__":
    main()
