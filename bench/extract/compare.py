"""Runs llama-server (prompt cache on) and llama-bench with the extractor's settings and prints
the figures next to the extractor's own (from `morvell_cli extract` JSON lines), and how close
decoding comes to the machine's memory bandwidth. The server answers once given the answer
schema the extractor decodes by (`json_schema`), once free."""
import argparse
import concurrent.futures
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


def start_server(server, model, slots=1, *extra):
    """llama-server with `slots` slots of CONTEXT tokens each, once it answers; (process, port)."""
    port = free_port()
    proc = subprocess.Popen([server, "-m", model, "-c", str(CONTEXT * slots), "-t", str(THREADS), "-tb",
                             str(THREADS), "-np", str(slots), *extra, "--host", "127.0.0.1", "--port", str(port),
                             "-ngl", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=2) as r:
                if r.status == 200:
                    break
        except OSError:
            time.sleep(0.5)
    return proc, port


def completion_body(prompt, schema=None):
    """Our settings: greedy, llama.cpp's repeat penalty, the stop text; the answer schema if given."""
    body = {"prompt": prompt, "n_predict": MAX_NEW, "temperature": 0.0, "top_p": 1.0, "repeat_penalty": 1.1,
            "repeat_last_n": 64, "frequency_penalty": 0.0, "stop": ["<|im_end|>"], "cache_prompt": True}
    if schema is not None:
        body["json_schema"] = schema
    return body


def load_schema(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def run_server(server, model, prompts, schema=None):
    proc, port = start_server(server, model)
    try:
        rows = []
        for prompt in prompts:
            start = time.monotonic()
            answer = post(port, "/completion", completion_body(prompt, schema))
            t = answer["timings"]
            rows.append({"seconds": time.monotonic() - start, "prompt_per_second": t["prompt_per_second"],
                         "predicted_per_second": t["predicted_per_second"], "decoded": answer["tokens_predicted"]})
        return rows
    finally:
        proc.terminate()
        proc.wait()


def bench_json(bench, model, *args):
    out = subprocess.run([bench, "-m", model, "-t", str(THREADS), "-r", "2", "-o", "json", *args], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)[0]["avg_ts"]


def run_bench(bench, model, prompt_tokens, depth):
    """Prompt speed at our evaluated prompt length, and decoding of our answer length starting
    at the depth of our whole prompt, as our decoding starts there."""
    pp = bench_json(bench, model, "-p", str(prompt_tokens), "-n", "0")
    tg = bench_json(bench, model, "-p", "0", "-n", str(MAX_NEW), "-d", str(depth))
    return pp, tg


def attention_variants(bench, model, depth):
    """Decoding at our depth with the runtime's attention settings changed, to see whether
    flash attention (on by default on the CPU) or a quantised KV cache would pay."""
    decode = ("-p", "0", "-n", str(MAX_NEW), "-d", str(depth))
    variants = {
        "flash attention off": ("-fa", "off"),
        "flash attention on, q8_0 KV cache": ("-fa", "on", "-ctk", "q8_0", "-ctv", "q8_0"),
    }
    figures = {}
    for name, args in variants.items():
        try:
            figures[name] = "%.1f tok/s" % bench_json(bench, model, *decode, *args)
        except subprocess.CalledProcessError:
            figures[name] = "not possible with this model"
    return figures


def plain_read_bytes_per_second(path):
    """The best of a few plain passes over the model's bytes in memory, one half per thread,
    as decoding reads every weight once per token on the same threads."""
    import numpy
    words = numpy.fromfile(path, dtype=numpy.uint8)
    words = words[: len(words) // 8 * 8].view(numpy.uint64)
    halves = numpy.array_split(words, THREADS)
    best = 0.0
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        for _ in range(5):
            start = time.perf_counter()
            list(pool.map(numpy.bitwise_xor.reduce, halves))
            best = max(best, words.nbytes / (time.perf_counter() - start))
    return best


def main():
    ap = argparse.ArgumentParser()
    for name in ("model", "ours", "prompts", "schema"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--server")
    ap.add_argument("--bench")
    ap.add_argument("--no-free", action="store_true", help="no run of the server without the schema")
    a = ap.parse_args()
    ours = [json.loads(line) for line in open(a.ours, encoding="utf-8")]
    prompts = [open(os.path.join(a.prompts, f), encoding="utf-8").read() for f in sorted(os.listdir(a.prompts))]

    our_seconds = statistics.median(r["seconds"] for r in ours)
    our_pp = statistics.median(r["prompt_tokens_evaluated"] / r["prompt_seconds"] for r in ours if r["prompt_seconds"] > 0)
    our_tg = statistics.median(r["tokens_per_second"] for r in ours if r["tokens_per_second"])
    our_decoded = statistics.median(r["predicted_tokens"] for r in ours)
    our_written = statistics.median(r.get("written_tokens", 0) for r in ours)
    if not a.server:
        # Our figures alone, e.g. to compare two builds of ours.
        print("%d e-mails, %d threads, context %d, at most %d new tokens" % (len(ours), THREADS, CONTEXT, MAX_NEW))
        print("%-14s %18s %16s %16s" % ("", "median s/e-mail", "prompt tok/s", "decode tok/s"))
        print("%-14s %18.3f %16.1f %16.1f" % ("morvell", our_seconds, our_pp, our_tg))
        return
    schema = load_schema(a.schema)
    shaped = run_server(a.server, a.model, prompts, schema)
    shaped_seconds = statistics.median(r["seconds"] for r in shaped)
    shaped_decoded = statistics.median(r["decoded"] for r in shaped)
    server = shaped if a.no_free else run_server(a.server, a.model, prompts)
    srv_seconds = statistics.median(r["seconds"] for r in server)
    srv_pp = statistics.median(r["prompt_per_second"] for r in server)
    srv_tg = statistics.median(r["predicted_per_second"] for r in server)
    depth = int(statistics.median(r["prompt_tokens"] for r in ours))
    evaluated = int(statistics.median(r["prompt_tokens_evaluated"] for r in ours))
    bench_pp, bench_tg = run_bench(a.bench, a.model, evaluated, depth)
    variants = attention_variants(a.bench, a.model, depth)
    model_bytes = os.path.getsize(a.model)
    read_bps = plain_read_bytes_per_second(a.model)

    print("%d e-mails, %d threads, context %d, at most %d new tokens" % (len(ours), THREADS, CONTEXT, MAX_NEW))
    print("median prompt %d tokens, %d of them evaluated (the rest reused from the previous e-mail)"
          % (depth, evaluated))
    print("%-22s %16s %13s %13s %15s %15s" % ("", "median s/e-mail", "prompt tok/s", "decode tok/s",
                                                "tokens decoded", "tokens written"))
    print("%-22s %16.3f %13.1f %13.1f %15d %15d" % ("morvell (schema)", our_seconds, our_pp, our_tg, our_decoded,
                                                      our_written))
    print("%-22s %16.3f %13s %13s %15d %15d" % ("llama-server (schema)", shaped_seconds, "-", "-", shaped_decoded, 0))
    if not a.no_free:
        print("%-22s %16.3f %13.1f %13.1f %15d %15d" % ("llama-server (free)", srv_seconds, srv_pp, srv_tg,
                                                          statistics.median(r["decoded"] for r in server), 0))
    print("%-22s %16s %13.1f %13.1f   (-p %d; -n %d -d %d)" % ("llama-bench", "-", bench_pp, bench_tg, evaluated,
                                                              MAX_NEW, depth))
    print("(medians per e-mail; the server's tokens are all decoded, one a step)")
    print("seconds per e-mail, morvell / llama-server, both by the schema: %.3f (target <= 0.80)"
          % (our_seconds / shaped_seconds))
    print("decode speed at depth %d, morvell / llama-bench: %.3f (target >= 0.95)" % (depth, our_tg / bench_tg))
    print("prompt speed at %d tokens, morvell / llama-bench: %.3f (target >= 0.95)" % (evaluated, our_pp / bench_pp))
    print("llama-bench decoding at depth %d: default (flash attention on, f16 KV cache) %.1f tok/s; %s"
          % (depth, bench_tg, "; ".join("%s %s" % kv for kv in variants.items())))
    print("memory bandwidth ceiling: model %.0f MB, plain read %.1f GB/s (%d threads) = %.1f tok/s at most"
          % (model_bytes / 1e6, read_bps / 1e9, THREADS, read_bps / model_bytes))
    print("  morvell decoding reads %.1f GB/s = %.2f of the plain read; llama-bench %.1f GB/s = %.2f"
          % (model_bytes * our_tg / 1e9, model_bytes * our_tg / read_bps, model_bytes * bench_tg / 1e9,
             model_bytes * bench_tg / read_bps))


if __name__ == "__main__":
    main()
