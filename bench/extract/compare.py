"""Runs llama-server (prompt cache on) and llama-bench with the extractor's settings and prints
the figures next to the extractor's own (from `morvell_cli extract` JSON lines)."""
import argparse
import json
import os
import socket
import statistics
import subprocess
import time
import urllib.request

THREADS = 2
CONTEXT = 4096
MAX_NEW = 256


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(port, path, body):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=3600) as r:
        return json.load(r)


def run_server(server, model, prompts):
    port = free_port()
    proc = subprocess.Popen([server, "-m", model, "-c", str(CONTEXT), "-t", str(THREADS), "-tb", str(THREADS),
                             "-np", "1", "--host", "127.0.0.1", "--port", str(port), "-ngl", "0"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=2) as r:
                    if r.status == 200:
                        break
            except OSError:
                time.sleep(0.5)
        rows = []
        for prompt in prompts:
            start = time.monotonic()
            answer = post(port, "/completion", {
                "prompt": prompt, "n_predict": MAX_NEW, "temperature": 0.0, "top_p": 1.0,
                "repeat_penalty": 1.1, "repeat_last_n": 64, "frequency_penalty": 0.0,
                "stop": ["<|im_end|>"], "cache_prompt": True})
            t = answer["timings"]
            rows.append({"seconds": time.monotonic() - start, "prompt_per_second": t["prompt_per_second"],
                         "predicted_per_second": t["predicted_per_second"]})
        return rows
    finally:
        proc.terminate()
        proc.wait()


def run_bench(bench, model, prompt_tokens):
    out = subprocess.run([bench, "-m", model, "-t", str(THREADS), "-p", str(prompt_tokens), "-n", str(MAX_NEW),
                          "-r", "2", "-o", "json"], check=True, capture_output=True, text=True).stdout
    rows = json.loads(out)
    pp = next(r["avg_ts"] for r in rows if r["n_prompt"] > 0)
    tg = next(r["avg_ts"] for r in rows if r["n_gen"] > 0)
    return pp, tg


def main():
    ap = argparse.ArgumentParser()
    for name in ("server", "bench", "model", "ours", "prompts"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()
    ours = [json.loads(line) for line in open(a.ours, encoding="utf-8")]
    prompts = [open(os.path.join(a.prompts, f), encoding="utf-8").read() for f in sorted(os.listdir(a.prompts))]

    our_seconds = statistics.median(r["seconds"] for r in ours)
    our_pp = statistics.median(r["prompt_tokens_evaluated"] / r["prompt_seconds"] for r in ours if r["prompt_seconds"] > 0)
    our_tg = statistics.median(r["tokens_per_second"] for r in ours if r["tokens_per_second"])
    server = run_server(a.server, a.model, prompts)
    srv_seconds = statistics.median(r["seconds"] for r in server)
    srv_pp = statistics.median(r["prompt_per_second"] for r in server)
    srv_tg = statistics.median(r["predicted_per_second"] for r in server)
    bench_pp, bench_tg = run_bench(a.bench, a.model, int(statistics.median(r["prompt_tokens"] for r in ours)))

    print("%d e-mails, %d threads, context %d, at most %d new tokens" % (len(ours), THREADS, CONTEXT, MAX_NEW))
    print("%-14s %18s %16s %16s" % ("", "median s/e-mail", "prompt tok/s", "decode tok/s"))
    print("%-14s %18.3f %16.1f %16.1f" % ("morvell", our_seconds, our_pp, our_tg))
    print("%-14s %18.3f %16.1f %16.1f" % ("llama-server", srv_seconds, srv_pp, srv_tg))
    print("%-14s %18s %16.1f %16.1f" % ("llama-bench", "-", bench_pp, bench_tg))
    print("seconds per e-mail, morvell / llama-server: %.3f (target <= 0.8)" % (our_seconds / srv_seconds))
    print("decode speed, morvell / llama-bench: %.3f (target >= 0.95)" % (our_tg / bench_tg))


if __name__ == "__main__":
    main()
