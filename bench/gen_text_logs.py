#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a corpus of realistic text logs for the compression benchmark.

usage: gen_text_logs.py DIR [--total-mib N] [--min-kib A] [--max-mib B] [--seed S]
File sizes are spread log-uniformly from A KiB to B MiB (the largest and the
smallest are always present) until the corpus holds N MiB. Lines look like
service logs: increasing time stamps, levels, components, request ids,
addresses, paths, durations, and now and then a multi-line stack trace.
The output is the same for the same arguments.
"""
import argparse
import math
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("dir")
parser.add_argument("--total-mib", type=int, default=256)
parser.add_argument("--min-kib", type=int, default=1)
parser.add_argument("--max-mib", type=int, default=64)
parser.add_argument("--seed", type=int, default=20260202)
args = parser.parse_args()

rng = random.Random(args.seed)
LEVELS = ["INFO"] * 70 + ["DEBUG"] * 18 + ["WARN"] * 9 + ["ERROR"] * 3
COMPONENTS = ["http.server", "auth", "db.pool", "cache", "scheduler", "mailer", "billing", "search.indexer",
              "api.gateway", "storage"]
METHODS = ["GET"] * 6 + ["POST"] * 3 + ["PUT", "DELETE"]
PATHS = ["/api/v1/users/{}", "/api/v1/orders/{}/items", "/static/js/app.{}.js", "/health", "/api/v2/search?q={}",
         "/login", "/api/v1/invoices/{}/pdf", "/metrics"]
WORDS = ["customer", "order", "session", "token", "record", "batch", "invoice", "index", "replica", "queue"]
USERS = [f"user{n:05d}" for n in range(400)]
MESSAGES = [
    lambda: f'{rng.choice(METHODS)} {rng.choice(PATHS).format(rng.randrange(100000))} -> {rng.choice([200]*20 + [201, 204, 301, 400, 404, 500])} in {rng.randrange(1, 3000)} ms from 10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(256)}',
    lambda: f"user={rng.choice(USERS)} action=login result={rng.choice(['ok']*9 + ['denied'])} ip=192.168.{rng.randrange(256)}.{rng.randrange(256)}",
    lambda: f"pool stats active={rng.randrange(64)} idle={rng.randrange(64)} waiting={rng.randrange(8)} max=64",
    lambda: f"cache {rng.choice(['hit', 'hit', 'hit', 'miss'])} key={rng.choice(WORDS)}:{rng.randrange(10**6)} ttl={rng.randrange(3600)}s",
    lambda: f"job {rng.choice(WORDS)}-sync finished: {rng.randrange(10000)} {rng.choice(WORDS)}s processed, {rng.randrange(20)} skipped",
    lambda: f"slow query ({rng.randrange(500, 9000)} ms): SELECT * FROM {rng.choice(WORDS)}s WHERE id = {rng.randrange(10**7)}",
    lambda: f"request_id={rng.getrandbits(64):016x} trace_id={rng.getrandbits(128):032x} span={rng.getrandbits(32):08x}",
]
TRACE = ["Traceback (most recent call last):",
         '  File "/srv/app/handlers.py", line {}, in handle',
         '  File "/srv/app/services/{}.py", line {}, in process',
         "{}Error: {} {} not found"]


def day_time(seconds):
    days, seconds = divmod(int(seconds), 86400)
    hours, seconds = divmod(seconds, 3600)
    minutes, seconds = divmod(seconds, 60)
    return f"2026-01-{1 + days % 28:02d} {hours:02d}:{minutes:02d}:{seconds:02d}"


def write_log(path, size):
    clock = rng.uniform(0, 86400 * 20)
    parts = []
    written = 0
    while written < size:
        clock += rng.expovariate(20)
        millis = int((clock % 1) * 1000)
        line = (f"{day_time(clock)}.{millis:03d} {rng.choice(LEVELS):5s} [{rng.choice(COMPONENTS)}] "
                f"pid={1000 + rng.randrange(8)} {rng.choice(MESSAGES)()}\n")
        if line[24:29] == "ERROR" and rng.random() < 0.3:
            word = rng.choice(WORDS)
            line += "\n".join([TRACE[0], TRACE[1].format(rng.randrange(900)),
                               TRACE[2].format(word, rng.randrange(900)),
                               TRACE[3].format(word.capitalize(), word, rng.randrange(10**6))]) + "\n"
        parts.append(line)
        written += len(line)
    data = "".join(parts).encode()[:size]
    with open(path, "wb") as out:
        out.write(data)


os.makedirs(args.dir, exist_ok=True)
low, high = math.log(args.min_kib * 1024), math.log(args.max_mib * 1024 * 1024)
budget = args.total_mib * 1024 * 1024
sizes = [int(math.exp(high)), int(math.exp(low))]
while sum(sizes) < budget:
    sizes.append(int(math.exp(rng.uniform(low, high))))
# The last file fills the budget exactly, within the size range.
sizes[-1] = max(int(math.exp(low)), sizes[-1] - (sum(sizes) - budget))
for index, size in enumerate(sizes):
    write_log(os.path.join(args.dir, f"service-{index:03d}.log"), size)
print(f"{len(sizes)} files, {sum(sizes)} bytes in {args.dir}")
