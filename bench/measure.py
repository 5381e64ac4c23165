#!/usr/bin/env python3
"""Runs every tool on every pair of the corpus and records what it measured.

    measure.py --corpus DIR --out DIR --module quorva.so --tools DIR
               [--runs N] [--sizes MIB...] [--mode NAME]

--tools names the folder of the benchmark programs (generate_pairs, stage_times).

For every pair, in rounds: each tool makes a patch and applies it, one process at
a time; the wall time and the peak resident memory of each process (the kernel's
accounting of the whole process, through GNU time) are recorded, and every rebuilt file
is compared with the new file byte for byte. The tools alternate within a round,
so that a change in the machine's load touches them all alike. Then the engine's
stages are timed on the same pair. Everything goes to OUT/results.json.
"""
import argparse
import datetime
import glob
import json
import math
import os
import platform
import shutil
import subprocess
import sys
import time

TIMEOUT_S = 3600
GNU_TIME = "/usr/bin/time"
QUORVA_DIFF = "quorva_diff($argv[1], $argv[2], $argv[3]);"
QUORVA_PATCH = "quorva_patch($argv[1], $argv[2], $argv[3]);"


class Tool:
    """A way to make and apply a patch; argv builders take (old, new, patch, out)."""

    def __init__(self, name, kind, diff, apply, diff_stdout=False, apply_stdout=False):
        self.name = name
        self.kind = kind  # "quorva", "delta" or "baseline"
        self.diff = diff
        self.apply = apply
        self.diff_stdout = diff_stdout  # the patch is the process's standard output
        self.apply_stdout = apply_stdout  # the rebuilt file is its standard output


def zstd_window_log(*paths):
    """--long's window log: large enough to hold the larger file whole."""
    largest = max(os.path.getsize(p) for p in paths)
    return min(31, max(10, math.ceil(math.log2(max(largest, 1)))))


def make_tools(module):
    php = ["php", "-n", "-d", f"extension={module}", "-d", "memory_limit=-1"]

    def zstd(level):
        def diff(old, new, patch, out):
            return ["zstd", "-q", "-f", "-T1", *level, f"--long={zstd_window_log(old, new)}",
                    f"--patch-from={old}", new, "-o", patch]

        def apply(old, new, patch, out):
            return ["zstd", "-q", "-f", "-d", f"--long={zstd_window_log(old, new)}",
                    f"--patch-from={old}", patch, "-o", out]

        return diff, apply

    xdelta_apply = lambda old, new, patch, out: ["xdelta3", "-d", "-f", "-s", old, patch, out]
    return [
        Tool("quorva", "quorva",
             lambda old, new, patch, out: php + ["-r", QUORVA_DIFF, old, new, patch],
             lambda old, new, patch, out: php + ["-r", QUORVA_PATCH, old, out, patch]),
        Tool("xdelta3 -9 -S djw", "delta",
             lambda old, new, patch, out: ["xdelta3", "-e", "-9", "-S", "djw", "-f", "-s", old, new, patch],
             xdelta_apply),
        Tool("xdelta3", "delta",
             lambda old, new, patch, out: ["xdelta3", "-e", "-f", "-s", old, new, patch],
             xdelta_apply),
        Tool("zstd -19", "delta", *zstd(["-19"])),
        Tool("zstd --ultra -22", "delta", *zstd(["--ultra", "-22"])),
        Tool("bzip2 -9", "baseline",
             lambda old, new, patch, out: ["bzip2", "-9", "-c", new],
             lambda old, new, patch, out: ["bzip2", "-d", "-c", patch],
             diff_stdout=True, apply_stdout=True),
    ]


def run_measured(argv, stdout_path, log_path):
    """Runs argv alone; returns (exit status, wall seconds, peak RSS in bytes).

    The peak comes from GNU time rather than from our own wait4: a child's peak
    counts the pages it shared with its parent before exec, so a child of this
    script would start at the script's size, while one of time starts at time's
    (about a megabyte)."""
    rss_path = log_path + ".rss"
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    with open(log_path, "wb") as stderr:
        start = time.perf_counter()
        try:
            child = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", rss_path] + argv,
                                     stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        except OSError as error:
            stderr.write(str(error).encode())
            return 127, 0.0, 0
        try:
            code = child.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            child.kill()
            code = child.wait()
        wall = time.perf_counter() - start
    if stdout_path:
        stdout.close()
    try:
        with open(rss_path) as f:
            rss = int(f.read().split()[-1]) * 1024
    except (OSError, ValueError, IndexError):
        rss = 0
    return code, wall, rss


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(1 << 20)
            if x != fb.read(1 << 20):
                return False
            if not x:
                return True


def read_through(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def error_text(log_path):
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace").strip()
    return text.splitlines()[-1][:300] if text else "no message"


def measure_pair(pair, tools, runs, work):
    """Rounds of every tool on one pair; returns {tool: [run, ...]}."""
    old, new = pair["old"], pair["new"]
    read_through(old)
    read_through(new)
    results = {tool.name: [] for tool in tools}
    for _ in range(runs):
        for index, tool in enumerate(tools):
            patch = os.path.join(work, f"{index}.patch")
            out = os.path.join(work, f"{index}.out")
            log = os.path.join(work, f"{index}.log")
            for path in (patch, out):
                if os.path.exists(path):
                    os.remove(path)
            record = {}
            code, record["diff_s"], record["diff_rss"] = run_measured(
                tool.diff(old, new, patch, out), patch if tool.diff_stdout else None, log)
            if code != 0 or not os.path.exists(patch):
                record["error"] = f"diff exited {code}: {error_text(log)}"
                results[tool.name].append(record)
                continue
            record["patch_bytes"] = os.path.getsize(patch)
            code, record["apply_s"], record["apply_rss"] = run_measured(
                tool.apply(old, new, patch, out), out if tool.apply_stdout else None, log)
            if code != 0 or not os.path.exists(out):
                record["error"] = f"apply exited {code}: {error_text(log)}"
            record["verified"] = code == 0 and os.path.exists(out) and same_bytes(out, new)
            if "error" not in record and not record["verified"]:
                record["error"] = "the rebuilt file differs from the new file"
            results[tool.name].append(record)
    for path in glob.glob(os.path.join(work, "*")):
        os.remove(path)
    return results


def stage_times(program, pair, runs):
    try:
        result = subprocess.run([program, pair["old"], pair["new"], str(runs)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as error:
        return {"error": str(error)}
    if result.returncode != 0 or not result.stdout.strip():
        return {"error": (result.stderr.strip() or f"exited {result.returncode}")[:300]}
    return json.loads(result.stdout)


def find_pairs(corpus, sizes, families):
    pairs = []
    for meta_path in sorted(glob.glob(os.path.join(corpus, "real", "*.json"))):
        with open(meta_path) as f:
            meta = json.load(f)
        stem = meta_path[:-len(".json")]
        if os.path.exists(stem + ".old") and os.path.exists(stem + ".new"):
            pairs.append(dict(meta, kind="real", old=stem + ".old", new=stem + ".new"))
    pairs.sort(key=lambda p: os.path.getsize(p["new"]))
    for family in families:
        for mib in sizes:
            stem = os.path.join(corpus, "generated", f"{family}-{mib}m")
            if os.path.exists(stem + ".old") and os.path.exists(stem + ".new"):
                pairs.append({"name": f"{family}-{mib}m", "kind": "generated", "family": family,
                              "mib": mib, "old": stem + ".old", "new": stem + ".new"})
    for pair in pairs:
        pair["old_bytes"] = os.path.getsize(pair["old"])
        pair["new_bytes"] = os.path.getsize(pair["new"])
    return pairs


def first_line(argv):
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=30)
        return result.stdout.strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def machine_description():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    memory = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                memory = int(line.split()[1]) * 1024
    system = platform.platform()
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"') + ", Linux " + platform.release()
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_bytes": memory, "system": system}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", type=int, nargs="*", default=[1, 4])
    parser.add_argument("--mode", default="quick")
    args = parser.parse_args()

    module = os.path.abspath(args.module)
    tools = make_tools(module)
    listing = subprocess.run([os.path.join(args.tools, "generate_pairs"), "--families"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    families = dict(line.split("\t", 1) for line in listing.splitlines() if "\t" in line)
    pairs = find_pairs(args.corpus, args.sizes, list(families))
    program = os.path.join(args.tools, "stage_times")
    work = os.path.join(args.out, "work")
    os.makedirs(work, exist_ok=True)

    php = ["php", "-n", "-d", f"extension={module}"]
    baseline = []
    for _ in range(max(3, args.runs)):
        _, _, rss = run_measured(php + ["-r", ""], None, os.path.join(work, "baseline.log"))
        baseline.append(rss)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = first_line(["git", "-C", root, "describe", "--always", "--dirty"])
    results = {
        "started": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "mode": args.mode,
        "runs": args.runs,
        "sizes": args.sizes,
        "family_descriptions": families,
        "commit": commit,
        "machine": machine_description(),
        "load_before": os.getloadavg(),
        "versions": {
            "php": first_line(["php", "-n", "-v"]),
            "quorva": first_line(php + ["-r", "echo phpversion('quorva');"]),
            "xdelta3": first_line(["xdelta3", "-V"]),
            "zstd": first_line(["zstd", "-V"]),
            "bzip2": first_line(["bzip2", "--version"]),
        },
        "tools": [{"name": t.name, "kind": t.kind} for t in tools],
        "php_baseline_rss": sorted(baseline)[len(baseline) // 2],
        "pairs": [],
    }
    for number, pair in enumerate(pairs, 1):
        began = time.perf_counter()
        print(f"bench: [{number}/{len(pairs)}] {pair['name']} "
              f"({pair['old_bytes']} -> {pair['new_bytes']} bytes)", flush=True)
        pair["tools"] = measure_pair(pair, tools, args.runs, work)
        pair["stages"] = stage_times(program, pair, args.runs)
        for name, records in pair["tools"].items():
            errors = {r["error"] for r in records if "error" in r}
            for error in errors:
                print(f"bench:   {name}: {error}", flush=True)
        print(f"bench:   done in {time.perf_counter() - began:.1f} s", flush=True)
        results["pairs"].append(pair)
    results["load_after"] = os.getloadavg()
    results["finished"] = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
