#!/usr/bin/env python3
"""Measures quorva's diff against xdelta3 -9 -S djw on the real updates, both tools
as whole processes pinned alike (taskset) to 1 core, 2 cores and every usable core,
in alternation within each round, and says for each goal whether it is met:

- on 2 cores, diff within 0.7 times xdelta3's time on every pair;
- on 1 core, within 1.0 times on every pair;
- on every core, within 0.25 times on the pairs of 20 MB and more.

Each ratio is the median of quorva's diff times over the median of xdelta3's. It
also gives where quorva's time goes on 2 cores (stage_times: suffix sort, walk,
bzip2 compression) and checks that quorva_diff's patch, its body and bzip2 stream,
is the one stage_times writes on 1, 2 and every core.

  diff_goals.py --corpus DIR --out DIR --module quorva.so --tools DIR
                [--pairs NAME...] [--runs N] [--lock FILE]
"""
import argparse
import fcntl
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (the tools, their runs and the patch checks)

GOALS = [  # (cores, the most quorva may take against xdelta3, the least pair size)
    ("1", 1.0, 0),
    ("2", 0.7, 0),
    ("all", 0.25, 20_000_000),
]
DEFAULT_PAIRS = ["php8.2-cli", "libjvm", "libnode108", "libxul", "libllvm"]


def core_lists():
    usable = sorted(os.sched_getaffinity(0))
    lists = {"1": usable[:1], "2": usable[:2], "all": usable}
    return {name: ",".join(str(c) for c in cores) for name, cores in lists.items()}


class Lock:
    """Holds FILE locked while a large pair is measured, when one is given."""

    def __init__(self, path, wanted):
        self.path = path if wanted else None

    def __enter__(self):
        if self.path:
            self.file = open(self.path, "a")
            fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self.path:
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()


def stage_split(program, pair, cpus, work):
    """stage_times on 2 cores: the seconds of the sort, the walk and bzip2."""
    patch = os.path.join(work, "stages.patch")
    result = subprocess.run(["taskset", "-c", cpus, program, pair["old"], pair["new"], "1",
                             "--threads", "2", "--patch", patch],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return {"error": result.stderr.strip()[:300]}
    stages = json.loads(result.stdout)
    split = {name: stages[f"{name}_s"][0] for name in ("sort", "walk", "bzip2")}
    split["patch_sha256"] = measure.sha256_of(patch)
    os.remove(patch)
    return split


def median_of(runs, key):
    values = [r[key] for r in runs if "error" not in r and r.get(key) is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--pairs", nargs="*", default=DEFAULT_PAIRS)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lock")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    work = os.path.join(args.out, "work")
    os.makedirs(work, exist_ok=True)
    tools = {t.name: t for t in measure.make_tools(args.module)}
    quorva, peer = tools["quorva"], tools[measure.SCALING_PEER]
    cpus = core_lists()
    results = {}
    for name in args.pairs:
        old = os.path.join(args.corpus, "real", f"{name}.old")
        new = os.path.join(args.corpus, "real", f"{name}.new")
        if not (os.path.exists(old) and os.path.exists(new)):
            print(f"diff_goals: {name}: not in the corpus, left out", file=sys.stderr)
            continue
        pair = {"old": old, "new": new, "old_bytes": os.path.getsize(old),
                "new_bytes": os.path.getsize(new)}
        measure.read_through(old)
        measure.read_through(new)
        runs = {cores: {"quorva": [], "peer": []} for cores in cpus}
        with Lock(args.lock, measure.is_large(pair)):
            for _ in range(args.runs):
                for cores, listed in cpus.items():
                    prefix = ["taskset", "-c", listed]
                    runs[cores]["quorva"].append(
                        measure.run_tool(quorva, old, new, work, f"q{cores}", 3600, prefix))
                    runs[cores]["peer"].append(
                        measure.run_tool(peer, old, new, work, f"x{cores}", 3600, prefix))
            split = stage_split(os.path.join(args.tools, "stage_times"), pair, cpus["2"], work)
        record = {"bytes": max(pair["old_bytes"], pair["new_bytes"]), "stages_2_cores": split,
                  "cores": {}}
        shas = {split.get("patch_sha256")}
        for cores in cpus:
            q = median_of(runs[cores]["quorva"], "diff_s")
            x = median_of(runs[cores]["peer"], "diff_s")
            errors = [r["error"] for r in runs[cores]["quorva"] + runs[cores]["peer"] if "error" in r]
            shas.update(r.get("patch_sha256") for r in runs[cores]["quorva"] if "error" not in r)
            record["cores"][cores] = {"quorva_s": q, "xdelta3_s": x,
                                      "ratio": q / x if q and x else None, "errors": errors}
        record["same_patch"] = len(shas) == 1 and None not in shas
        results[name] = record
        with open(os.path.join(args.out, "diff_goals.json"), "w") as f:
            json.dump(results, f, indent=1)
    print(report(results))
    with open(os.path.join(args.out, "diff_goals.md"), "w") as f:
        f.write(report(results) + "\n")
    return 0 if all(r["same_patch"] for r in results.values()) else 1


def report(results):
    lines = ["| pair | MB | 1 core | 2 cores | all cores | sort / walk / bzip2 on 2 cores (s) | same patch |",
             "|---|---|---|---|---|---|---|"]
    met = {cores: True for cores, _, _ in GOALS}
    for name, r in results.items():
        cells = []
        for cores, most, least in GOALS:
            ratio = r["cores"][cores]["ratio"]
            counts = r["bytes"] >= least
            ok = ratio is not None and ratio <= most
            if counts and not ok:
                met[cores] = False
            mark = "" if not counts else (" met" if ok else " NOT met")
            cells.append(("-" if ratio is None else f"{ratio:.2f}") + mark)
        s = r["stages_2_cores"]
        stages = (f"{s['sort']:.2f} / {s['walk']:.2f} / {s['bzip2']:.2f}"
                  if "error" not in s else s["error"])
        lines.append(f"| {name} | {r['bytes'] / 1e6:.0f} | " + " | ".join(cells) +
                     f" | {stages} | {'yes' if r['same_patch'] else 'NO'} |")
    lines.append("")
    for cores, most, least in GOALS:
        scope = "every pair" if least == 0 else f"the pairs of {least // 1_000_000} MB and more"
        lines.append(f"- diff <= {most} x xdelta3 -9 -S djw on {cores} core(s), {scope}: "
                     f"{'met' if met[cores] else 'NOT met'}")
    return "\n".join(lines)


if __name__ == "__main__":
    sys.exit(main())
