#!/usr/bin/env python3
"""Runs every tool on every pair of the corpus and records what it measured.

    measure.py --corpus DIR --out DIR --module quorva.so --tools DIR
               [--runs N] [--real NAME...] [--sizes MIB...] [--mode NAME]
               [--budget SECONDS_PER_MIB] [--leave-out PEER...]
               [--leave-out-large PEER...] [--lock FILE] [--resume]

--tools names the folder of the benchmark programs (generate_pairs, stage_times).

For every pair, in rounds: each tool makes a patch and applies it, one process at
a time; the wall time and the peak resident memory of each process (the kernel's
accounting of the whole process, through GNU time) are recorded, and every rebuilt file
is compared with the new file byte for byte; quorva also reports the time of
the call itself, measured inside the PHP process. On pairs of 1 MiB or more,
quorva and xdelta3 -9 -S djw, the peer the scaling is set against, run again in the
same rounds, each pinned alike to the same 1 and 2 cores (taskset). The
tools alternate within a round, so that a change in the machine's load touches
them all alike. Then the engine's stages are timed on the same pair, on the
default path and on the reference path, and the sha256 of the patches of both
paths and of quorva_diff are compared. Everything goes to OUT/results.json.

Large pairs (100 MiB or more) take minutes per run of each tool: on them the
1-core runs are left out (the 2-core and all-core runs stay), --leave-out-large
names peers not to run on them alone, and --lock names a file that is held
locked (flock) while each one is measured, so that two such runs on a shared
machine never overlap. With --resume, the pairs already measured in
OUT/results.json are kept and only the others are measured, so a long run that
was stopped can be carried on.
"""
import fcntl
import hashlib
import argparse
import datetime
import glob
import json
import math
import os
import platform
import re
import shutil
import signal
import threading
import subprocess
import sys
import time

GNU_TIME = "/usr/bin/time"
SLOW_DIFF_S = 2  # above this, the engine stages are timed once instead of every run
# The call's own time goes to the file named by the fourth argument.
QUORVA_DIFF = ("$t = hrtime(true); quorva_diff($argv[1], $argv[2], $argv[3]); "
               "file_put_contents($argv[4], (hrtime(true) - $t) / 1e9);")
QUORVA_PATCH = ("$t = hrtime(true); quorva_patch($argv[1], $argv[2], $argv[3]); "
                "file_put_contents($argv[4], (hrtime(true) - $t) / 1e9);")
SCALING_MIN_BYTES = 1 << 20  # pairs from this size on get the thread-scaling runs
LARGE_BYTES = 100 << 20  # pairs from this size on are large (see above)


class Tool:
    """A way to make and apply a patch; argv builders take (old, new, patch, out)."""

    def __init__(self, name, kind, diff, apply, diff_stdout=False, apply_stdout=False,
                 in_call=False):
        self.name = name
        self.in_call = in_call  # writes the call's own time to PATCH.diff-s / PATCH.apply-s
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
             lambda old, new, patch, out: php + ["-r", QUORVA_DIFF, old, new, patch, patch + ".diff-s"],
             lambda old, new, patch, out: php + ["-r", QUORVA_PATCH, old, out, patch, patch + ".apply-s"],
             in_call=True),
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


def run_measured(argv, stdout_path, log_path, budget):
    """Runs argv alone; returns (exit status, wall seconds, peak RSS in bytes), or
    None for the status when it ran longer than budget seconds and was stopped.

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
                                     stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                     start_new_session=True)
        except OSError as error:
            stderr.write(str(error).encode())
            return 127, 0.0, 0
        # A blocking wait, so that the wall time is exact (a wait with a timeout
        # polls); a watchdog stops the session, time and the tool under it alike.
        stopped = threading.Event()

        def stop():
            stopped.set()
            os.killpg(child.pid, signal.SIGKILL)

        watchdog = threading.Timer(budget, stop)
        watchdog.start()
        try:
            code = child.wait()
        except BaseException:
            # Interrupted or terminated: take the tool down with us.
            watchdog.cancel()
            os.killpg(child.pid, signal.SIGKILL)
            raise
        wall = time.perf_counter() - start
        watchdog.cancel()
        if stopped.is_set():
            code = None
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


def pair_budget(pair, per_mib):
    """Seconds one diff or apply may take on the pair: per_mib for each MiB of the
    larger file, counting at least 4 MiB so small pairs are not cut short by noise."""
    return per_mib * max(4.0, max(pair["old_bytes"], pair["new_bytes"]) / (1 << 20))


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 22), b""):
            digest.update(block)
    return digest.hexdigest()


# The trailer that quorva_diff appends behind the bzip2 stream: its magic and its
# size in version 1. stage_times writes the header and the stream only.
TRAILER_MAGIC = b"QUORVATR"
TRAILER_SIZE = 76


def sha256_before_trailer(path):
    """sha256 of the patch file up to its trailer (all of it when it has none), so
    that quorva_diff's patch compares with the ones stage_times writes."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        if size >= TRAILER_SIZE:
            f.seek(size - TRAILER_SIZE)
            if f.read(len(TRAILER_MAGIC)) == TRAILER_MAGIC:
                size -= TRAILER_SIZE
        f.seek(0)
        digest = hashlib.sha256()
        left = size
        while left > 0:
            block = f.read(min(left, 1 << 22))
            if not block:
                break
            digest.update(block)
            left -= len(block)
    return digest.hexdigest()


def read_in_call(path):
    """The call's own time that the PHP code wrote, or None."""
    try:
        with open(path) as f:
            return float(f.read())
    except (OSError, ValueError):
        return None


def run_tool(tool, old, new, work, index, budget, prefix=()):
    """One diff and apply of tool on the pair (under the prefix command, such as
    taskset); returns the record of the run."""
    patch = os.path.join(work, f"{index}.patch")
    out = os.path.join(work, f"{index}.out")
    log = os.path.join(work, f"{index}.log")
    for path in (patch, out, patch + ".diff-s", patch + ".apply-s"):
        if os.path.exists(path):
            os.remove(path)
    record = {}

    def stage(name, command, stdout_to, product):
        """Runs one stage into record (its time, memory and any error); its exit code."""
        code, record[f"{name}_s"], record[f"{name}_rss"] = run_measured(
            list(prefix) + command, stdout_to, log, budget)
        if code is None:
            record.update(error=f"over budget: {name} ran past {budget:.0f} s", over_budget=True)
        elif code != 0 or not os.path.exists(product):
            record["error"] = f"{name} exited {code}: {error_text(log)}"
        return code

    stage("diff", tool.diff(old, new, patch, out), patch if tool.diff_stdout else None, patch)
    if "error" in record:
        return record
    record["patch_bytes"] = os.path.getsize(patch)
    if tool.in_call:
        record["diff_in_call_s"] = read_in_call(patch + ".diff-s")
        record["patch_sha256"] = sha256_before_trailer(patch)
    code = stage("apply", tool.apply(old, new, patch, out), out if tool.apply_stdout else None, out)
    if tool.in_call:
        record["apply_in_call_s"] = read_in_call(patch + ".apply-s")
    record["verified"] = code == 0 and os.path.exists(out) and same_bytes(out, new)
    if "error" not in record and not record["verified"]:
        record["error"] = "the rebuilt file differs from the new file"
    return record


# The peer that the thread scaling is set against, pinned as quorva is.
SCALING_PEER = "xdelta3 -9 -S djw"


def core_sets():
    """{core count: taskset list} for 1 and 2 cores, from the cores this process may use."""
    usable = sorted(os.sched_getaffinity(0))
    return {n: ",".join(str(c) for c in usable[:n]) for n in (1, 2) if n < len(usable)}


def is_large(pair):
    return max(pair["old_bytes"], pair["new_bytes"]) >= LARGE_BYTES


def measure_pair(pair, tools, runs, work, budget, over_budget, left_out_large=()):
    """Rounds of every tool on one pair; returns ({tool: [run, ...]}, {cores: [run, ...]},
    {cores: [run, ...]}).

    A tool that runs past the budget on a pair is not run again on it, nor on the
    larger pairs of the same family (over_budget holds (tool, family) pairs). The
    second result holds quorva's runs restricted to fewer cores, on large pairs, and
    the third those of the scaling peer pinned to the same cores. On a large pair
    the peers in left_out_large are not run, and neither are the 1-core runs."""
    old, new = pair["old"], pair["new"]
    read_through(old)
    read_through(new)
    results = {tool.name: [] for tool in tools}
    if is_large(pair):
        for name in left_out_large:
            if name in results:
                results[name].append({"error": "left out on pairs of 100 MiB or more",
                                      "left_out": True})
        tools = [t for t in tools if t.name not in left_out_large]
    quorva = next(t for t in tools if t.kind == "quorva")
    peer = next((t for t in tools if t.name == SCALING_PEER), None)
    scaled = core_sets() if max(pair["old_bytes"], pair["new_bytes"]) >= SCALING_MIN_BYTES else {}
    if is_large(pair):
        scaled.pop(1, None)
    cores = {str(n): [] for n in scaled}
    peer_cores = {str(n): [] for n in scaled} if peer else {}
    family = pair.get("family")
    for round_ in range(runs):
        for index, tool in enumerate(tools):
            if family and (tool.name, family) in over_budget:
                if round_ == 0:
                    results[tool.name].append(
                        {"error": f"over budget on a smaller {family} pair",
                         "over_budget": True})
                continue
            if any(r.get("over_budget") for r in results[tool.name]):
                continue
            record = run_tool(tool, old, new, work, index, budget)
            if family and record.get("over_budget"):
                over_budget.add((tool.name, family))
            results[tool.name].append(record)
        for n, cpus in scaled.items():
            if any(r.get("over_budget") for r in cores[str(n)] + results[quorva.name]):
                continue
            cores[str(n)].append(run_tool(quorva, old, new, work, f"cores{n}", budget,
                                          ["taskset", "-c", cpus]))
            if peer and not any(r.get("over_budget") for r in peer_cores[str(n)] + results[peer.name]):
                peer_cores[str(n)].append(run_tool(peer, old, new, work, f"peer-cores{n}", budget,
                                                   ["taskset", "-c", cpus]))
    for path in glob.glob(os.path.join(work, "*")):
        os.remove(path)
    return results, cores, peer_cores


def stage_times(program, pair, runs, timeout, work, reference=False):
    """The engine's stages on the pair, timed by the stage_times program on the
    default or the reference path, with the sha256 of the patch it makes; stopped
    after timeout seconds."""
    patch = os.path.join(work, "stages.patch")
    extra = ["--reference"] if reference else []
    try:
        result = subprocess.run([program, pair["old"], pair["new"], str(runs), "--patch", patch] + extra,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"over budget: ran past {timeout:.0f} s"}
    except OSError as error:
        return {"error": str(error)}
    if result.returncode != 0 or not result.stdout.strip():
        return {"error": (result.stderr.strip() or f"exited {result.returncode}")[:300]}
    stages = json.loads(result.stdout)
    stages["patch_sha256"] = sha256_of(patch)
    os.remove(patch)
    return stages


def find_pairs(corpus, real_names, sizes, families):
    pairs = []
    for name in real_names:
        meta_path = os.path.join(corpus, "real", name + ".json")
        if not os.path.exists(meta_path):
            continue
        with open(meta_path) as f:
            meta = json.load(f)
        stem = meta_path[:-len(".json")]
        if os.path.exists(stem + ".old") and os.path.exists(stem + ".new"):
            pairs.append(dict(meta, kind="real", old=stem + ".old", new=stem + ".new"))
    pairs.sort(key=lambda p: os.path.getsize(p["new"]))
    for family in families:
        for size in sizes:
            # The generator's names: "4" and "4m" are 4 MiB ("4m"), "256k" is 256 KiB.
            label = size if size.endswith(("k", "m")) else size + "m"
            stem = os.path.join(corpus, "generated", f"{family}-{label}")
            if os.path.exists(stem + ".old") and os.path.exists(stem + ".new"):
                pairs.append({"name": f"{family}-{label}", "kind": "generated", "family": family,
                              "old": stem + ".old", "new": stem + ".new"})
    for pair in pairs:
        pair["old_bytes"] = os.path.getsize(pair["old"])
        pair["new_bytes"] = os.path.getsize(pair["new"])
    return pairs


def version_of(argv):
    """The first version number that a tool prints about itself."""
    match = re.search(r"\d+\.\d+(\.\d+)?", first_line(argv))
    return match.group(0) if match else "unknown"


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
    return {"cpu": cpu, "cores": os.cpu_count(), "usable_cores": len(os.sched_getaffinity(0)),
            "memory_bytes": memory, "system": system}


def main():
    # A plain SIGTERM would end the script without unwinding; make it unwind, so
    # that the tool being measured is stopped as well.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", nargs="*", default=["1", "4"],
                        help='generated sizes: MiB ("4") or KiB ("256k")')
    parser.add_argument("--real", nargs="*", default=[], help="names of the Debian pairs")
    parser.add_argument("--leave-out", nargs="*", default=[],
                        help="names of peers not to run, such as \"zstd -19\"")
    parser.add_argument("--leave-out-large", nargs="*", default=[],
                        help="names of peers not to run on pairs of 100 MiB or more")
    parser.add_argument("--lock", help="file to hold locked while a pair of 100 MiB or more "
                                       "is measured")
    parser.add_argument("--resume", action="store_true",
                        help="keep the pairs already measured in OUT/results.json")
    parser.add_argument("--mode", default="quick")
    parser.add_argument("--budget", type=float, default=20,
                        help="seconds per MiB of the larger file (at least 4 MiB counted) "
                             "that one diff or apply may take before it is stopped")
    args = parser.parse_args()

    module = os.path.abspath(args.module)
    tools = make_tools(module)
    unknown = set(args.leave_out + args.leave_out_large) - {t.name for t in tools
                                                            if t.kind != "quorva"}
    if unknown:
        parser.error(f"no such peer: {', '.join(sorted(unknown))}")
    tools = [t for t in tools if t.name not in args.leave_out]
    listing = subprocess.run([os.path.join(args.tools, "generate_pairs"), "--families"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    families = dict(line.split("\t", 1) for line in listing.splitlines() if "\t" in line)
    pairs = find_pairs(args.corpus, args.real, args.sizes, list(families))
    program = os.path.join(args.tools, "stage_times")
    work = os.path.join(args.out, "work")
    os.makedirs(work, exist_ok=True)

    php = ["php", "-n", "-d", f"extension={module}"]
    # A PHP process that only loads the module: what every quorva run pays first.
    baseline = []
    for _ in range(max(5, args.runs)):
        baseline.append(run_measured(php + ["-r", ""], None, os.path.join(work, "baseline.log"), 60))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = first_line(["git", "-C", root, "describe", "--always", "--dirty"])
    results = {
        "started": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "mode": args.mode,
        "runs": args.runs,
        "budget_s_per_mib": args.budget,
        "sizes": args.sizes,
        "family_descriptions": families,
        "commit": commit,
        "machine": machine_description(),
        "load_before": os.getloadavg(),
        "versions": {
            "PHP": version_of(["php", "-n", "-v"]),
            "quorva": version_of(php + ["-r", "echo phpversion('quorva');"]),
            "xdelta3": version_of(["xdelta3", "-V"]),
            "zstd": version_of(["zstd", "-V"]),
            "bzip2": version_of(["bzip2", "--version"]),
        },
        "tools": [{"name": t.name, "kind": t.kind} for t in tools],
        "left_out": args.leave_out,
        "left_out_large": args.leave_out_large,
        "php_baseline_rss": sorted(b[2] for b in baseline)[len(baseline) // 2],
        "php_baseline_s": sorted(b[1] for b in baseline)[len(baseline) // 2],
        "pairs": [],
    }
    over_budget = set()
    done = {}
    if args.resume:
        done = resumed(results, args.out, pairs, over_budget)
    measured = dict(done)
    names = [p["name"] for p in pairs]

    def in_order():
        # Every pair measured so far, the earlier run's included wherever they stand
        # in the order, and those it measured that this run does not name last.
        return ([measured[n] for n in names if n in measured] +
                [p for n, p in measured.items() if n not in names])

    for number, pair in enumerate(pairs, 1):
        if pair["name"] in done:
            continue
        began = time.perf_counter()
        print(f"bench: [{number}/{len(pairs)}] {pair['name']} "
              f"({pair['old_bytes']} -> {pair['new_bytes']} bytes)", flush=True)
        pair["budget_s"] = pair_budget(pair, args.budget)
        pair["commit"] = commit  # a resumed run may measure another tree than it began with
        lock = None
        if args.lock and is_large(pair):
            lock = open(args.lock, "a")
            print(f"bench:   waiting for {args.lock}", flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            measure_whole_pair(pair, tools, args, work, program, over_budget)
        finally:
            if lock:
                lock.close()
        print(f"bench:   done in {time.perf_counter() - began:.1f} s", flush=True)
        measured[pair["name"]] = pair
        results["pairs"] = in_order()
        # Written after every pair, so that a long run stopped early still reports
        # what it measured.
        save(results, args.out, complete=False)
    results["pairs"] = in_order()
    save(results, args.out, complete=True)
    shutil.rmtree(work, ignore_errors=True)
    return 0


def resumed(results, out, pairs, over_budget):
    """The pairs that an earlier run in out measured, by name, with what its tools
    ran past the budget on; its start, load and tree are kept (each pair records
    the tree it was measured on)."""
    path = os.path.join(out, "results.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        earlier = json.load(f)
    for key in ("started", "load_before", "php_baseline_rss", "php_baseline_s", "commit"):
        results[key] = earlier[key]
    results["resumed"] = earlier.get("resumed", []) + [
        datetime.datetime.now().astimezone().isoformat(timespec="seconds")]
    wanted = {p["name"] for p in pairs}
    done = {p["name"]: p for p in earlier["pairs"]}
    for pair in done.values():
        pair.setdefault("commit", earlier["commit"])
        family = pair.get("family")
        for tool, records in pair["tools"].items():
            if family and any(r.get("over_budget") for r in records):
                over_budget.add((tool, family))
        if family and pair.get("reference", {}).get("error", "").startswith("over budget"):
            over_budget.add(("reference path", family))
    print(f"bench: resuming: {len(wanted & set(done))} of {len(pairs)} pairs already measured",
          flush=True)
    return done


def measure_whole_pair(pair, tools, args, work, program, over_budget):
    """Every tool, the engine's stages and the reference path on one pair, into pair."""
    pair["tools"], pair["cores"], pair["peer_cores"] = measure_pair(
        pair, tools, args.runs, work, pair["budget_s"], over_budget, args.leave_out_large)
    quorva = [r for r in pair["tools"]["quorva"] if "error" not in r]
    if not quorva:
        pair["stages"] = {"error": "not timed: quorva failed on this pair"}
    else:
        slow = max(r["diff_s"] for r in quorva) > SLOW_DIFF_S
        runs = 1 if slow else args.runs
        pair["stages"] = stage_times(program, pair, runs, pair["budget_s"] * (runs + 1), work)
    # The reference path once, within the budget of one diff: it is the slow one,
    # and only its bytes and its time matter.
    family = pair.get("family")
    if not quorva:
        pair["reference"] = {"error": "not run: quorva failed on this pair"}
    elif family and ("reference path", family) in over_budget:
        pair["reference"] = {"error": f"over budget on a smaller {family} pair"}
    else:
        pair["reference"] = stage_times(program, pair, 1, pair["budget_s"], work, reference=True)
        if family and pair["reference"].get("error", "").startswith("over budget"):
            over_budget.add(("reference path", family))
    for name, records in list(pair["tools"].items()) + [
            (f"quorva on {n} cores", r) for n, r in pair["cores"].items()] + [
            (f"{SCALING_PEER} on {n} cores", r) for n, r in pair["peer_cores"].items()]:
        errors = {r["error"] for r in records if "error" in r}
        for error in errors:
            print(f"bench:   {name}: {error}", flush=True)
    for label in ("stages", "reference"):
        if "error" in pair[label]:
            print(f"bench:   {label}: {pair[label]['error']}", flush=True)
    hashes = {r["patch_sha256"] for r in quorva + [r for rs in pair["cores"].values() for r in rs]
              if "patch_sha256" in r}
    hashes |= {pair[label]["patch_sha256"] for label in ("stages", "reference")
               if "patch_sha256" in pair[label]}
    if len(hashes) > 1:
        print(f"bench:   the patches differ between paths or runs: {sorted(hashes)}", flush=True)


def save(results, out, complete):
    results["load_after"] = os.getloadavg()
    results["finished"] = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    results["complete"] = complete
    path = os.path.join(out, "results.json")
    with open(path + ".part", "w") as f:
        json.dump(results, f, indent=1)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    sys.exit(main())
