#!/usr/bin/env python3
"""Times the quorva command beside xdelta3 and zstd on the same pairs.

    command_vs_peers.py QUORVA-COMMAND WORK-DIR [--runs N] [--sizes "8 32"]

The command has no PHP start-up, so it shows the engine's own figures. Each pair is
a kind of update that a client applies: a program and its next build (PHP's own
binary, edited), random data with scattered edits and moved blocks, and text with
changed lines, these two at each size in MiB. Every tool makes a patch and applies it, the
rebuilt file is compared with the new one, and the runs of the tools alternate, so
that the machine's noise falls on all of them alike. Printed: the median wall time
of each step and its ratio to quorva's (above 1: slower than quorva), and the
patch's size. Quote the ratios, not the times: the machine is shared."""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def window_log(*paths):
    largest = max(os.path.getsize(p) for p in paths)
    return min(31, max(10, (max(largest, 1) - 1).bit_length()))


def tools(command):
    def zstd(level):
        return (lambda o, n, p, r: ["zstd", "-q", "-f", "-T0", *level, f"--long={window_log(o, n)}",
                                    f"--patch-from={o}", n, "-o", p],
                lambda o, n, p, r: ["zstd", "-q", "-f", "-d", f"--long={window_log(o, n)}",
                                    f"--patch-from={o}", p, "-o", r])
    xdelta_apply = lambda o, n, p, r: ["xdelta3", "-d", "-f", "-s", o, p, r]
    return [
        ("quorva", lambda o, n, p, r: [command, "diff", "--quiet", o, n, p],
         lambda o, n, p, r: [command, "patch", "--quiet", o, r, p]),
        ("quorva --threads 1", lambda o, n, p, r: [command, "diff", "--quiet", "--threads", "1", o, n, p],
         lambda o, n, p, r: [command, "patch", "--quiet", "--threads", "1", o, r, p]),
        ("xdelta3 -9 -S djw", lambda o, n, p, r: ["xdelta3", "-e", "-9", "-S", "djw", "-f", "-s", o, n, p],
         xdelta_apply),
        ("xdelta3", lambda o, n, p, r: ["xdelta3", "-e", "-f", "-s", o, n, p], xdelta_apply),
        ("zstd -19", *zstd(["-19"])),
    ]


def pairs(work, sizes):
    rng = random.Random(25)
    program = open(os.path.realpath(shutil.which("php") or sys.executable), "rb").read()
    # A program and its next build, at the program's own size: sections rewritten,
    # moved and shifted.
    third = len(program) // 3
    new = bytearray(program[:third])
    for _ in range(len(program) // 20000):
        new[rng.randrange(len(new))] = rng.randrange(256)
    new = bytes(new) + rng.randbytes(len(program) // 100) + program[2 * third:] + program[third:2 * third - len(program) // 50]
    for name, (old, new) in {"program": (program, new)}.items():
        stem = os.path.join(work, name)
        open(stem + ".old", "wb").write(old)
        open(stem + ".new", "wb").write(new)
        yield f"{name} ({len(old) >> 20} MiB)", stem + ".old", stem + ".new"
    for mib in sizes:
        size = mib << 20
        made = {}
        # Random data, scattered edits and moved blocks.
        old = rng.randbytes(size)
        blocks = [old[i:i + 65536] for i in range(0, size, 65536)]
        rng.shuffle(blocks)
        new = bytearray(b"".join(blocks))
        for _ in range(size // 10000):
            new[rng.randrange(len(new))] = rng.randrange(256)
        made["moved blocks"] = (old, bytes(new))
        # Text with changed lines.
        lines = [f"record {i}: {chr(97 + i % 26) * (i % 60)}\n".encode() for i in range(size // 40)]
        old = b"".join(lines)[:size]
        for i in range(0, len(lines), 97):
            lines[i] = lines[i].upper()
        made["text"] = (old, b"".join(lines)[:size])
        for name, (old, new) in made.items():
            stem = os.path.join(work, f"{name.replace(' ', '-')}-{mib}")
            open(stem + ".old", "wb").write(old)
            open(stem + ".new", "wb").write(new)
            yield f"{name}, {mib} MiB", stem + ".old", stem + ".new"


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="8 32")
    arguments = parser.parse_args()
    os.makedirs(arguments.work, exist_ok=True)
    for peer in ("xdelta3", "zstd"):
        if not shutil.which(peer):
            sys.exit(f"command_vs_peers: {peer} is missing (bench/install-deps.sh installs it)")
    every = tools(os.path.abspath(arguments.command))
    print(f"| pair | tool | diff s | × quorva | apply s | × quorva | patch bytes |")
    print(f"| --- | --- | --- | --- | --- | --- | --- |")
    for name, old, new in pairs(arguments.work, [int(s) for s in arguments.sizes.split()]):
        times = {tool: ([], []) for tool, _, _ in every}
        sizes = {}
        for _ in range(arguments.runs):
            for tool, diff, apply in every:
                patch = os.path.join(arguments.work, "patch")
                rebuilt = os.path.join(arguments.work, "rebuilt")
                times[tool][0].append(timed(diff(old, new, patch, rebuilt)))
                times[tool][1].append(timed(apply(old, new, patch, rebuilt)))
                if open(rebuilt, "rb").read() != open(new, "rb").read():
                    sys.exit(f"command_vs_peers: {tool} did not rebuild {new}")
                sizes[tool] = os.path.getsize(patch)
        base = [statistics.median(t) for t in times["quorva"]]
        for tool, _, _ in every:
            d, a = (statistics.median(t) for t in times[tool])
            print(f"| {name} | {tool} | {d:.2f} | {d / base[0]:.2f} | {a:.3f} | {a / base[1]:.2f} | {sizes[tool]} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
