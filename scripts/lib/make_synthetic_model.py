"""Writes a GGUF of the Qwen2 architecture with random weights and the real Qwen2 tokenizer.

usage: make_synthetic_model.py full|tiny VOCAB_GGUF OUT_GGUF

`full` has Qwen2.5-0.5B's shape and is written as F16 (quantise it afterwards); `tiny` is a few
MB for tests. The final norm weights are zero, so every logit is equal and greedy decoding
repeats one ASCII token: the answers are meaningless, the cost per token is the real one.
"""
import sys

import numpy as np
import gguf

SHAPES = {
    # layers, width, heads, KV heads, feed-forward
    "full": (24, 896, 14, 2, 4864),
    "tiny": (2, 64, 4, 2, 128),
}


def copy_tokenizer(vocab_path, writer):
    reader = gguf.GGUFReader(vocab_path)
    for name, field in reader.fields.items():
        if not name.startswith("tokenizer."):
            continue
        kind = field.types[0]
        value = field.contents()
        if kind == gguf.GGUFValueType.ARRAY:
            writer.add_key_value(name, value, kind, sub_type=field.types[-1])
        else:
            writer.add_key_value(name, value, kind)
    return len(reader.fields["tokenizer.ggml.tokens"].data)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in SHAPES:
        sys.exit(__doc__)
    size, vocab_path, out_path = sys.argv[1:]
    layers, width, heads, kv_heads, ff = SHAPES[size]
    kv_width = width // heads * kv_heads
    rng = np.random.default_rng(20250305)

    writer = gguf.GGUFWriter(out_path, "qwen2")
    writer.add_name("qwen2.5-0.5b synthetic stand-in (" + size + ")")
    writer.add_context_length(32768)
    writer.add_embedding_length(width)
    writer.add_block_count(layers)
    writer.add_feed_forward_length(ff)
    writer.add_head_count(heads)
    writer.add_head_count_kv(kv_heads)
    writer.add_rope_freq_base(1000000.0)
    writer.add_layer_norm_rms_eps(1e-6)
    weight_type = gguf.GGMLQuantizationType.F16 if size == "full" else gguf.GGMLQuantizationType.Q4_0
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_F16 if size == "full" else gguf.LlamaFileType.MOSTLY_Q4_0)
    n_vocab = copy_tokenizer(vocab_path, writer)

    def matrix(name, rows, cols):
        data = (rng.standard_normal((rows, cols), dtype=np.float32) * 0.02)
        if weight_type == gguf.GGMLQuantizationType.F16:
            writer.add_tensor(name, data.astype(np.float16))
        else:
            writer.add_tensor(name, gguf.quants.quantize(data, weight_type), raw_dtype=weight_type)

    def vector(name, n, value=None):
        data = np.full(n, value, dtype=np.float32) if value is not None else rng.standard_normal(n, dtype=np.float32) * 0.02
        writer.add_tensor(name, data)

    matrix("token_embd.weight", n_vocab, width)
    vector("output_norm.weight", width, 0.0)
    for i in range(layers):
        p = "blk.%d." % i
        vector(p + "attn_norm.weight", width, 1.0)
        matrix(p + "attn_q.weight", width, width)
        vector(p + "attn_q.bias", width)
        matrix(p + "attn_k.weight", kv_width, width)
        vector(p + "attn_k.bias", kv_width)
        matrix(p + "attn_v.weight", kv_width, width)
        vector(p + "attn_v.bias", kv_width)
        matrix(p + "attn_output.weight", width, width)
        vector(p + "ffn_norm.weight", width, 1.0)
        matrix(p + "ffn_gate.weight", ff, width)
        matrix(p + "ffn_up.weight", ff, width)
        matrix(p + "ffn_down.weight", width, ff)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    main()
