#!/usr/bin/env python3
"""Generates a tree of small files with set ages for the scan benchmarks.

usage: gen_tree.py DIR [--files N] [--dirs D] [--age-days A] [--size BYTES]
Every file gets the same age, so a run with thresholds above it leaves all
of them alone and a run with thresholds below it acts on all of them.
"""
import argparse
import os
import time

parser = argparse.ArgumentParser()
parser.add_argument("dir")
parser.add_argument("--files", type=int, default=100_000)
parser.add_argument("--dirs", type=int, default=1_000)
parser.add_argument("--age-days", type=float, default=1.0)
parser.add_argument("--size", type=int, default=64)
parser.add_argument("--ext", default=".log")
args = parser.parse_args()

line = b"2025-01-01T00:00:00Z INFO request handled in 12 ms\n"
payload = (line * (args.size // len(line) + 1))[: args.size]
mtime = time.time() - args.age_days * 86400
per_dir = max(1, args.files // args.dirs)
made = 0
for d in range(args.dirs):
    sub = os.path.join(args.dir, f"d{d:04d}")
    os.makedirs(sub, exist_ok=True)
    for f in range(per_dir):
        if made == args.files:
            break
        path = os.path.join(sub, f"f{f:04d}{args.ext}")
        with open(path, "wb") as out:
            out.write(payload)
        os.utime(path, (mtime, mtime))
        made += 1
print(f"{made} files in {args.dirs} directories under {args.dir}")
