#!/usr/bin/env python3
"""Measures quorva's apply against xdelta3 -d and zstd -d --long --patch-from on the
real updates, every tool as a whole process pinned alike (taskset) to 1 core, 2
cores and every usable core, in alternation within each round, every rebuilt file
checked byte for byte, and says for each goal whether it is met:

- apply within 1.0 times xdelta3 -d's time on 1 core, 0.7 on 2 cores, 0.5 on every
  core, on every pair;
- apply within 1.0 times zstd -d --long --patch-from's on every core, on the pairs
  of 20 MB and more;
- apply's peak memory (the whole process, PHP's own included) within the old
  file's size and 48 MiB on 2 cores, on every pair; on every core the peak is given
  beside that bound, with what each decoding worker adds.

Each ratio is the median of quorva's apply times over the median of the peer's. The
patches are made once for each pair (quorva's, xdelta3 -9 -S djw's, zstd -19's),
unpinned, before the rounds.

  apply_goals.py --corpus DIR --out DIR --module quorva.so
                 [--pairs NAME...] [--runs N] [--lock FILE]
"""
import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import diff_goals  # noqa: E402  (the core lists and the lock)
import measure  # noqa: E402  (the tools, the measured runs and the byte checks)

PEERS = {"xdelta3": measure.SCALING_PEER, "zstd": "zstd -19"}
GOALS = [  # (cores, peer, the most quorva may take against it, the least pair size)
    ("1", "xdelta3", 1.0, 0),
    ("2", "xdelta3", 0.7, 0),
    ("all", "xdelta3", 0.5, 0),
    ("all", "zstd", 1.0, 20_000_000),
]
MEMORY_ROOM = 48 << 20  # beside the old file's size, on 2 cores
# What one decoding worker's memory in the parallel reader comes to, as stated in
# bzip2_parallel_reader.h: a stretch, its decoded bytes and the block decoder.
WORKER_SHARE = 18 << 20
DEFAULT_PAIRS = ["php8.2-cli", "libjvm", "libnode108"]


def make_patch(tool, old, new, work, name):
    """The tool's patch of the pair, made once, unpinned; its path or an error."""
    patch = os.path.join(work, f"{name}.patch")
    log = os.path.join(work, f"{name}.diff.log")
    code, _, _ = measure.run_measured(tool.diff(old, new, patch, patch + ".unused"),
                                      patch if tool.diff_stdout else None, log, 3600)
    if code != 0 or not os.path.exists(patch):
        return None, f"diff exited {code}: {measure.error_text(log)}"
    return patch, None


def apply_once(tool, old, new, patch, work, index, prefix):
    """One pinned apply; its seconds and peak RSS, or an error."""
    out = os.path.join(work, f"{index}.out")
    log = os.path.join(work, f"{index}.log")
    if os.path.exists(out):
        os.remove(out)
    code, seconds, rss = measure.run_measured(list(prefix) + tool.apply(old, new, patch, out),
                                              out if tool.apply_stdout else None, log, 3600)
    if code != 0 or not os.path.exists(out):
        return {"error": f"apply exited {code}: {measure.error_text(log)}"}
    if not measure.same_bytes(out, new):
        return {"error": "the rebuilt file differs from the new file"}
    os.remove(out)
    return {"s": seconds, "rss": rss}


def median_of(runs, key):
    values = [r[key] for r in runs if "error" not in r]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--pairs", nargs="*", default=DEFAULT_PAIRS)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lock")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    work = os.path.join(args.out, "work")
    os.makedirs(work, exist_ok=True)
    tools = {t.name: t for t in measure.make_tools(args.module)}
    chosen = {"quorva": tools["quorva"], **{k: tools[v] for k, v in PEERS.items()}}
    cpus = diff_goals.core_lists()
    results = {}
    for name in args.pairs:
        old = os.path.join(args.corpus, "real", f"{name}.old")
        new = os.path.join(args.corpus, "real", f"{name}.new")
        if not (os.path.exists(old) and os.path.exists(new)):
            print(f"apply_goals: {name}: not in the corpus, left out", file=sys.stderr)
            continue
        pair = {"old": old, "new": new, "old_bytes": os.path.getsize(old),
                "new_bytes": os.path.getsize(new)}
        record = {"old_bytes": pair["old_bytes"], "new_bytes": pair["new_bytes"], "cores": {},
                  "errors": []}
        with diff_goals.Lock(args.lock, measure.is_large(pair)):
            patches = {}
            for tool_name, tool in chosen.items():
                patch, error = make_patch(tool, old, new, work, f"{name}-{tool_name.split()[0]}")
                if error:
                    record["errors"].append(f"{tool_name}: {error}")
                patches[tool_name] = patch
            measure.read_through(old)
            measure.read_through(new)
            runs = {cores: {t: [] for t in chosen} for cores in cpus}
            for round_index in range(args.runs):
                for cores, listed in cpus.items():
                    for tool_name, tool in chosen.items():
                        if patches[tool_name] is None:
                            continue
                        runs[cores][tool_name].append(apply_once(
                            tool, old, new, patches[tool_name], work,
                            f"{tool_name.split()[0]}-{cores}-{round_index}", ["taskset", "-c", listed]))
        for cores in cpus:
            cell = {}
            for tool_name in chosen:
                cell[f"{tool_name}_s"] = median_of(runs[cores][tool_name], "s")
                cell[f"{tool_name}_rss"] = median_of(runs[cores][tool_name], "rss")
                record["errors"] += [f"{tool_name} on {cores}: {r['error']}"
                                     for r in runs[cores][tool_name] if "error" in r]
            for peer in PEERS:
                q, p = cell["quorva_s"], cell[f"{peer}_s"]
                cell[f"ratio_{peer}"] = q / p if q and p else None
            record["cores"][cores] = cell
        results[name] = record
        with open(os.path.join(args.out, "apply_goals.json"), "w") as f:
            json.dump({"cores": cpus, "pairs": results}, f, indent=1)
    text = report(results, cpus)
    print(text)
    with open(os.path.join(args.out, "apply_goals.md"), "w") as f:
        f.write(text + "\n")
    return 0 if all(not r["errors"] for r in results.values()) else 1


def mb(n):
    return "-" if n is None else f"{n / (1 << 20):.0f}"


def report(results, cpus):
    lines = [f"Apply, whole processes pinned with taskset; all cores = {len(cpus['all'].split(','))}.", "",
             "| pair | MB | cores | apply / xdelta3 -d | apply / zstd -d | peak MiB quorva / xdelta3 / zstd |",
             "|---|---|---|---|---|---|"]
    met = {i: True for i in range(len(GOALS))}
    memory_met = True
    for name, r in results.items():
        size = max(r["old_bytes"], r["new_bytes"])
        for cores, cell in r["cores"].items():
            marks = {}
            for i, (goal_cores, peer, most, least) in enumerate(GOALS):
                if goal_cores != cores or size < least:
                    continue
                ratio = cell[f"ratio_{peer}"]
                ok = ratio is not None and ratio <= most
                met[i] = met[i] and ok
                marks[peer] = " met" if ok else " NOT met"
            ratios = [("-" if cell[f"ratio_{p}"] is None else f"{cell[f'ratio_{p}']:.2f}") + marks.get(p, "")
                      for p in PEERS]
            peak = cell["quorva_rss"]
            note = ""
            if cores == "2":
                ok = peak is not None and peak <= r["old_bytes"] + MEMORY_ROOM
                memory_met = memory_met and ok
                note = f" (bound {mb(r['old_bytes'] + MEMORY_ROOM)}:{' met' if ok else ' NOT met'})"
            elif cores == "all":
                workers = len(cpus["all"].split(","))
                note = f" (bound with {workers} workers' share: {mb(r['old_bytes'] + MEMORY_ROOM + workers * WORKER_SHARE)})"
            lines.append(f"| {name} | {size / 1e6:.0f} | {cores} | {ratios[0]} | {ratios[1]} | "
                         f"{mb(peak)} / {mb(cell['xdelta3_rss'])} / {mb(cell['zstd_rss'])}{note} |")
    lines.append("")
    for i, (cores, peer, most, least) in enumerate(GOALS):
        scope = "every pair" if least == 0 else f"the pairs of {least // 1_000_000} MB and more"
        lines.append(f"- apply <= {most} x {peer} -d on {cores} core(s), {scope}: {'met' if met[i] else 'NOT met'}")
    lines.append(f"- apply peak <= old size + 48 MiB on 2 cores, every pair: {'met' if memory_met else 'NOT met'}")
    lines.append(f"- on every core: each decoding worker adds at most {WORKER_SHARE >> 20} MiB (see the bounds above)")
    errors = [f"{name}: {e}" for name, r in results.items() for e in r["errors"]]
    if errors:
        lines += ["", "Errors:"] + [f"- {e}" for e in errors]
    return "\n".join(lines)


if __name__ == "__main__":
    sys.exit(main())
