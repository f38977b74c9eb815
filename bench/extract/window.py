"""The whole window: the time from the first e-mail handed over to the last answer, for 20 and 100
e-mails, our extractor (its e-mails in flight at once) against llama-server with K slots and
continuous batching fed by K clients at once, for K = 1, 4, 8; each side by the answer schema
(the server given it as `json_schema`) and free. Each slot of the server gets the context of one
of our sequences (4096 tokens). E-mails beyond the corpus are its e-mails again with a numbered
subject, so no prompt is read twice whole."""
import argparse
import concurrent.futures
import json
import os
import subprocess
import tempfile
import time

from compare import CONTEXT, MAX_NEW, THREADS, completion_body, load_schema, post, start_server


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


def ours(cli, model, parallel, files, decoding):
    """Seconds from the first request to the last answer, as morvell_cli extract reports them, and
    the tokens decoded and written in all."""
    out = subprocess.run([cli, "extract", "--model", model, "--parallel", str(parallel), "--decoding", decoding,
                          *files], check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines() if line.strip()]
    assert len(rows) == len(files), "an e-mail has no answer"
    return (max(r["done_at"] for r in rows), sum(r["predicted_tokens"] for r in rows),
            sum(r.get("written_tokens", 0) for r in rows))


def server_window(server, model, slots, prompts, schema):
    proc, port = start_server(server, model, slots, "-cb")
    try:
        def one(prompt):
            return post(port, "/completion", completion_body(prompt, schema))

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(slots) as clients:
            answers = list(clients.map(one, prompts))
        return time.monotonic() - start, sum(a["tokens_predicted"] for a in answers), 0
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
    ap.add_argument("--schema", required=True, help="the answer schema file")
    ap.add_argument("--decodings", default="schema free", help="schema and/or free, for both sides")
    a = ap.parse_args()
    schema = load_schema(a.schema)
    decodings = a.decodings.split()
    sizes = [int(s) for s in a.sizes.split()]
    slots = [int(k) for k in a.slots.split()]
    our_k = [int(k) for k in a.ours.split()]

    print("window: %d threads, %d tokens of context per sequence, at most %d new tokens" % (THREADS, CONTEXT, MAX_NEW))
    header = ["e-mails"]
    for d in decodings:
        header += ["morvell K=%d %s" % (k, d) for k in our_k]
        if not a.no_server:
            header += ["server K=%d %s" % (k, d) for k in slots]
    print(" ".join("%20s" % h for h in header))
    with tempfile.TemporaryDirectory() as work:
        for size in sizes:
            texts = variants(a.corpus, size)
            files = []
            for i, text in enumerate(texts):
                path = os.path.join(work, "%03d.txt" % i)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                files.append(path)
            prompts = [subprocess.run([a.cli, "prompt"], input=t, check=True, capture_output=True,
                                      text=True).stdout for t in texts]
            row = []
            for d in decodings:
                row += [ours(a.cli, a.model, k, files, d) for k in our_k]
                if not a.no_server:
                    row += [server_window(a.server, a.model, k, prompts, schema if d == "schema" else None)
                            for k in slots]
            print(" ".join(["%20d" % size] + ["%19.1fs" % s for s, _, _ in row]), flush=True)
            # The same answers on both sides; what differs is how many tokens took a step each.
            print(" ".join(["%20s" % "tokens decoded"] + ["%20d" % n for _, n, _ in row]), flush=True)
            print(" ".join(["%20s" % "tokens written"] + ["%20d" % w for _, _, w in row]), flush=True)
    if not a.no_server:
        print("targets: morvell's window by the schema <= 0.8 x the server's best K by the schema; "
              "free, no longer than the server's best K")


if __name__ == "__main__":
    main()
