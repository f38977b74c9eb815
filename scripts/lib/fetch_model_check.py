"""Checks that a file is a GGUF of the qwen2 architecture with 24 blocks.

usage: fetch_model_check.py FILE     exit 0 when it is, 1 (with the reason) when not
"""
import sys

import gguf


def main():
    try:
        reader = gguf.GGUFReader(sys.argv[1])
        arch = reader.fields["general.architecture"].contents()
        blocks = reader.fields[arch + ".block_count"].contents()
    except Exception as e:  # noqa: BLE001 - any unreadable file is simply not the model
        sys.exit("not a readable GGUF: %s" % e)
    if arch != "qwen2" or blocks != 24:
        sys.exit("architecture %s with %d blocks, expected qwen2 with 24" % (arch, blocks))


if __name__ == "__main__":
    main()
