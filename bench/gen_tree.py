#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Generates a tree of small files with set ages for the scan benchmarks.

usage: gen_tree.py DIR [--files N] [--dirs D] [--age-days A] [--size BYTES]
Every file gets the same age, so a run with thresholds above it leaves all
of them alone and a run with thresholds below it acts on all of them.
"""
import argparse
import os
import random
import time

parser = argparse.ArgumentParser()
parser.add_argument("dir")
parser.add_argument("--files", type=int, default=100_000)
parser.add_argument("--dirs", type=int, default=1_000)
parser.add_argument("--age-days", type=float, default=1.0)
parser.add_argument("--size", type=int, default=64)
parser.add_argument("--ext", default=".log")
args = parser.parse_args()

# Varied log lines, so compression does real work; each file takes its own
# slice of them.
rng = random.Random(20260202)
levels = ["INFO"] * 7 + ["DEBUG", "WARN", "ERROR"]
lines = []
for n in range(40_000):
    lines.append(
        f"2025-01-{n % 28 + 1:02d}T{n % 24:02d}:{n % 60:02d}:{(n * 7) % 60:02d}Z {rng.choice(levels)} "
        f"worker-{rng.randrange(16)} request {rng.getrandbits(48):012x} GET /api/v1/items/{rng.randrange(10**6)} "
        f"-> {rng.choice([200] * 9 + [404, 500])} in {rng.randrange(1, 900)} ms\n")
corpus = "".join(lines).encode()
while len(corpus) < 2 * args.size + 1:
    corpus += corpus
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
        start = (made * 7919) % (len(corpus) - args.size)
        with open(path, "wb") as out:
            out.write(corpus[start : start + args.size])
        os.utime(path, (mtime, mtime))
        made += 1
print(f"{made} files in {args.dirs} directories under {args.dir}")
