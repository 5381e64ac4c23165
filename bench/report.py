#!/usr/bin/env python3
"""Turns a results folder of measure.py (and micro_bench's JSON) into the report.

    report.py RESULTS_DIR

Writes RESULTS_DIR/report.md (every table), summary.md (the short table that the
README quotes) and the PNG plots, drawn by gnuplot from data files in plots/.
Every comparison is a ratio to the best peer on the same pair in the same run;
a ratio below 1 means quorva is ahead.
"""
import json
import math
import os
import shutil
import subprocess
import sys

MEASURES = [
    # key, title, unit kind, lower is better
    ("patch_bytes", "Patch size", "bytes"),
    ("diff_s", "Diff wall time", "seconds"),
    ("apply_s", "Apply wall time", "seconds"),
    ("diff_rss", "Diff peak memory (whole process)", "bytes"),
    ("apply_rss", "Apply peak memory (whole process)", "bytes"),
]
STAGES = [("sort_s", "suffix sorting"), ("walk_s", "search walk"), ("bzip2_s", "bzip2 compression")]
PATHOLOGY_MARGIN = 0.25  # exponent above n log n's that noise cannot explain


# ---- numbers -----------------------------------------------------------------------

def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def spread(values):
    """Half the range of the runs, relative to their median."""
    m = median(values)
    return (max(values) - min(values)) / 2 / m if m > 0 else 0.0


def geomean(values):
    values = [v for v in values if v and v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def exponent(n1, t1, n2, t2):
    if min(n1, t1, n2, t2) <= 0 or n1 == n2:
        return None
    return math.log(t2 / t1) / math.log(n2 / n1)


def n_log_n_exponent(n1, n2):
    return exponent(n1, n1 * math.log(n1), n2, n2 * math.log(n2))


# ---- formatting --------------------------------------------------------------------

def fmt_bytes(n):
    if n is None:
        return "-"
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= size:
            return f"{n / size:.3g} {unit}"
    return f"{n:.0f} B"


def fmt_seconds(s):
    if s is None:
        return "-"
    if s < 0:
        return "−" + fmt_seconds(-s)
    if s < 1:
        return f"{s * 1000:.3g} ms"
    return f"{s:.3g} s"


def fmt_value(kind, value):
    return fmt_bytes(value) if kind == "bytes" else fmt_seconds(value)


def fmt_ratio(r):
    return "-" if r is None else f"{r:.2f}"


def fmt_spread(s):
    return f"±{s * 100:.0f}%" if s >= 0.005 else "±0%"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# ---- summaries of the raw runs ----------------------------------------------------

def summarise(results):
    """Adds per pair: summary[tool] = {ok, error, measure: (median, spread)} and best peers."""
    kinds = {t["name"]: t["kind"] for t in results["tools"]}
    for pair in results["pairs"]:
        summary = {}
        for name, runs in pair["tools"].items():
            errors = [r["error"] for r in runs if "error" in r]
            entry = {"ok": not errors and all(r.get("verified") for r in runs),
                     "error": errors[0] if errors else None, "runs": len(runs)}
            if entry["ok"]:
                for key, _, _ in MEASURES:
                    values = [r[key] for r in runs]
                    entry[key] = (median(values), spread(values))
            summary[name] = entry
        pair["summary"] = summary
        best = {}
        for key, _, _ in MEASURES:
            peers = [(s[key][0], name) for name, s in summary.items()
                     if kinds[name] != "quorva" and s["ok"]]
            best[key] = min(peers) if peers else (None, None)
        pair["best"] = best


def ratio(pair, tool, key):
    entry = pair["summary"].get(tool, {})
    best, _ = pair["best"][key]
    if not entry.get("ok") or not best:
        return None
    return entry[key][0] / best


def failure_word(entry):
    error = entry["error"] or ""
    if error.startswith("left out"):
        return "left out"
    return "over budget" if error.startswith("over budget") else "failed"


def pair_label(pair):
    return pair["name"]


def pair_source(pair, families):
    if pair["kind"] == "real" and "old_package" in pair:
        # Two packages, one release line each.
        source = (f"{pair['old_package']} {pair['old_version']}, `{pair['old_file']}` → "
                  f"{pair['new_package']} {pair['new_version']}, `{pair['new_file']}`")
        return "; ".join([source] + pair.get("notes", []))
    if pair["kind"] == "real":
        source = f"{pair['package']} {pair['old_version']} → {pair['new_version']}, `{pair['file']}`"
        # Versions that replaced ones the archive no longer serves.
        return "; ".join([source] + pair.get("notes", []))
    return families.get(pair["family"], pair["family"])


# ---- the report's sections ----------------------------------------------------------

def section_corpus(results, families):
    rows = [[pair_label(p), p["kind"], pair_source(p, families), fmt_bytes(p["old_bytes"]),
             fmt_bytes(p["new_bytes"])] for p in results["pairs"]]
    return "## Corpus\n\n" + table(["Pair", "Kind", "Source", "Old", "New"], rows)


def section_measure(results, key, title, kind):
    tools = [t["name"] for t in results["tools"]]
    rows = []
    for pair in results["pairs"]:
        best_value, best_name = pair["best"][key]
        row = [pair_label(pair), best_name or "-"]
        for tool in tools:
            entry = pair["summary"][tool]
            if not entry["ok"]:
                row.append(failure_word(entry))
                continue
            value, spread_ = entry[key]
            cell = f"{fmt_ratio(ratio(pair, tool, key))} ({fmt_value(kind, value)}"
            cell += ")" if key == "patch_bytes" and spread_ == 0 else f" {fmt_spread(spread_)})"
            row.append(f"**{cell}**" if tool == "quorva" else cell)
        rows.append(row)
    note = ("Each cell: ratio to the best peer on the same pair (below 1: better than every "
            "peer), then the median of the runs with ±half their range.")
    return f"## {title}\n\n{note}\n\n" + table(["Pair", "Best peer"] + tools, rows)


def quorva_verdicts(results):
    """Sentences naming where quorva is ahead and behind, per measure and kind of pair."""
    lines = []
    for key, title, _ in MEASURES:
        for kind, label in (("real", "real updates"), ("generated", "generated pairs")):
            pairs = [p for p in results["pairs"] if p["kind"] == kind]
            points = [(ratio(p, "quorva", key), p["name"]) for p in pairs
                      if ratio(p, "quorva", key) is not None]
            missing = len(pairs) - len(points)
            if not points:
                continue
            ahead = [n for r, n in points if r < 1]
            mean = geomean([r for r, _ in points])
            low, high = min(points), max(points)
            side = (f"ahead: {(1 - mean) * 100:.0f}% below" if mean < 1
                    else f"behind: {mean:.2f}×")
            line = (f"- **{title}, {label}:** quorva is {side} the best peer (geometric mean "
                    f"over {len(points)}); ahead on {len(ahead)} of {len(points)}; from "
                    f"{low[0]:.2f} ({low[1]}) to {high[0]:.2f} ({high[1]}).")
            if missing:
                line += f" Not comparable on {missing} (quorva failed or ran over budget)."
            lines.append(line)
    return lines


def stage_split(pair):
    stages = pair.get("stages", {})
    if "error" in stages or "sort_s" not in stages:
        return None
    return {key: median(stages[key]) for key in
            ("sort_s", "walk_s", "bzip2_s", "bunzip2_s", "apply_s")} | {
        "spreads": {key: spread(stages[key]) for key in ("sort_s", "walk_s", "bzip2_s")},
        "runs": len(stages["sort_s"]),
        # The module's apply of the body, and the threads bzip2 ran on (older
        # results lack them).
        "body_apply_s": median(stages["body_apply_s"]) if stages.get("body_apply_s") else None,
        "bzip2_threads": stages.get("bzip2_threads"), "bunzip2_workers": stages.get("bunzip2_workers")}


def stage_verdict(results):
    totals = {key: 0.0 for key, _ in STAGES}
    dominant = {}
    pairs = 0
    for pair in results["pairs"]:
        split = stage_split(pair)
        if not split or pair["kind"] != "real":
            continue
        pairs += 1
        for key, _ in STAGES:
            totals[key] += split[key]
        top = max(STAGES, key=lambda s: split[s[0]])[1]
        dominant[top] = dominant.get(top, 0) + 1
    whole = sum(totals.values())
    if not whole:
        return "- The engine's stages could not be timed."
    shares = ", ".join(f"{label} {totals[key] / whole * 100:.0f}%" for key, label in STAGES)
    most = max(dominant.items(), key=lambda kv: kv[1])
    return (f"- **Where quorva's diff time goes** (engine stages summed over the {pairs} real "
            f"updates): {shares}. {most[0].capitalize()} dominates on {most[1]} of {pairs}.")


def section_stages(results):
    rows = []
    for pair in results["pairs"]:
        split = stage_split(pair)
        entry = pair["summary"].get("quorva", {})
        if not split:
            rows.append([pair_label(pair)] + ["-"] * 9 + [pair.get("stages", {}).get("error", "")])
            continue
        engine = sum(split[key] for key, _ in STAGES)
        cli = entry[ "diff_s"][0] if entry.get("ok") else None
        spreads = {key: fmt_spread(split["spreads"][key]) if split["runs"] > 1 else "(1 run)"
                   for key, _ in STAGES}
        cells = [f"{fmt_seconds(split[key])} {spreads[key]} "
                 f"({split[key] / engine * 100:.0f}%)" for key, _ in STAGES]
        if split["bzip2_threads"]:
            cells[-1] += f", {split['bzip2_threads']} thr."
        reading = {None: "", 0: "", 1: ", read ahead"}.get(split["bunzip2_workers"],
                                                          f", {split['bunzip2_workers']} workers")
        top = max(STAGES, key=lambda s: split[s[0]])[1]
        other = fmt_seconds(cli - engine) if cli is not None else "-"
        apply_cli = entry["apply_s"][0] if entry.get("ok") else None
        rows.append([pair_label(pair)] + cells + [top, fmt_seconds(cli), other,
                    f"{fmt_seconds(split['bunzip2_s'])}{reading} / {fmt_seconds(split['apply_s'])}",
                    fmt_seconds(split["body_apply_s"]), fmt_seconds(apply_cli)])
    note = ("Engine stages timed by `stage_times` in one process on the same files (median "
            "of the runs, share of the three stages; timed once where quorva's diff takes "
            "more than a few seconds). *Rest* is the PHP CLI's diff time less the three "
            "stages: process start, reading the inputs, writing the file; the two are measured "
            "at different moments, so on a noisy machine it can come out below zero. bzip2 "
            "runs the module's own compressor and reader on the threads the module gives them "
            "(*thr.*: the compressor's threads; the reader's block workers, or one worker "
            "reading ahead, or none). Apply: bzip2 decompression of the patch file and "
            "`delta_apply` from memory, each alone; *module apply*: the two at once from the "
            "patch file as `quorva_patch` runs them, less the writing of the new file; against "
            "the CLI's apply time.")
    return "## Quorva's diff time by stage\n\n" + note + "\n\n" + table(
        ["Pair", "Sorting", "Walk", "bzip2", "Dominant", "CLI diff", "Rest",
         "Apply: bunzip2 / replay", "Module apply", "CLI apply"], rows)


def memory_bound(old, new):
    """The working memory a diff may peak at on ordinary input, inputs included."""
    return 5 * old + 2 * new


def section_memory(results):
    baseline = results["php_baseline_rss"]
    rows = []
    for pair in results["pairs"]:
        old, new = pair["old_bytes"], pair["new_bytes"]
        bound = memory_bound(old, new)
        engine_peak = pair.get("stages", {}).get("peak_work_bytes")
        reference_peak = pair.get("reference", {}).get("peak_work_bytes")
        entry = pair["summary"].get("quorva", {})
        if entry.get("ok"):
            diff_extra = entry["diff_rss"][0] - baseline
            apply_extra = entry["apply_rss"][0] - baseline
            diff_cells = [fmt_bytes(diff_extra), fmt_ratio(diff_extra / bound)]
            apply_cells = [fmt_bytes(apply_extra), fmt_ratio(apply_extra / (old + new))]
        else:
            diff_cells = apply_cells = ["-", "-"]
        with_inputs = None if engine_peak is None else engine_peak + old + new
        rows.append([pair_label(pair), fmt_bytes(bound), fmt_bytes(engine_peak),
                     fmt_bytes(with_inputs), fmt_ratio(quotient(with_inputs, bound)),
                     fmt_bytes(reference_peak)] + diff_cells + [fmt_bytes(old + new)] + apply_cells)
    note = (f"*Bound*: 5 × old + 2 × new bytes, what a diff may hold at its peak on ordinary "
            f"input, both inputs included. *Engine peak*: the most that `delta_create` held at "
            f"once through its allocator on the default path (the reference path's beside it); "
            f"*with inputs* adds both files. *Measured*: peak resident memory of the PHP "
            f"process less that of a PHP process that only loads the module "
            f"({fmt_bytes(baseline)}). Outside the engine, bzip2's own state (about 7.6 MiB "
            f"compressing, 3.7 MiB decompressing, from the process heap) and the body "
            f"compressor's queue (1.5 MiB of request memory when it works on a thread of its "
            f"own) are part of the measured figure.")
    return "## Quorva's memory against the bound\n\n" + note + "\n\n" + table(
        ["Pair", "Bound", "Engine peak", "With inputs", "÷ bound", "Reference path's peak",
         "Diff measured", "÷ bound", "Old + new", "Apply measured", "÷ old + new"], rows)


def scaling_data(results):
    """family -> list of (old_bytes, pair) sorted by size."""
    families = {}
    for pair in results["pairs"]:
        if pair["kind"] == "generated":
            families.setdefault(pair["family"], []).append((pair["old_bytes"], pair))
    return {f: sorted(v, key=lambda x: x[0]) for f, v in families.items()}


def quorva_figure(pair, key, less=0):
    """Quorva's median for key on the pair (less is subtracted from memory figures)."""
    entry = pair["summary"].get("quorva", {})
    if key in ("sort_s", "walk_s"):
        split = stage_split(pair)
        return split[key] if split else None
    if not entry.get("ok"):
        return None
    return entry[key][0] - less if "rss" in key else entry[key][0]


def section_scaling(results):
    out = ["## Scaling of quorva on the generated families",
           "Growth exponent k between consecutive sizes: time ∝ size^k. For n log n, k is "
           "slightly above 1 (the *n log n* column). A family whose diff time, sorting or "
           f"walk grows more than {PATHOLOGY_MARGIN} above that at the largest step measured, "
           "or whose diff runs past the budget where n log n growth would not, is named a "
           "pathology. Where the working set outgrows the processor's caches between two "
           "sizes, memory latency alone raises k, which is why an excess at a smaller step "
           "alone is shown but not named. The last row of each table gives k over the whole "
           "span of sizes measured. "
           "Memory exponents are of the peak less that of a PHP process that only loads the "
           "module."]
    baseline = results["php_baseline_rss"]
    pathologies = []
    keys = [("diff_s", "diff"), ("apply_s", "apply"), ("diff_rss", "diff memory"),
            ("apply_rss", "apply memory"), ("sort_s", "sorting"), ("walk_s", "walk")]
    for family, points in scaling_data(results).items():
        rows = []
        smallest = points[0][1]["summary"]["quorva"]
        if (smallest["error"] or "").startswith("over budget"):
            pathologies.append(f"{family}: diff ran past the {points[0][1].get('budget_s', 0):.0f} s "
                               f"budget already at {fmt_bytes(points[0][0])}")
        for size, pair in points:
            entry = pair["summary"]["quorva"]
            if not entry.get("ok"):
                rows.append([fmt_bytes(size), failure_word(entry)] + [""] * len(keys))
                continue
            rows.append([fmt_bytes(size)] + [
                fmt_value("bytes" if "rss" in k else "seconds", quorva_figure(pair, k))
                for k, _ in keys] + [""])
        # Growth that still exceeds n log n's at the largest step measured; an
        # excess at a smaller step alone is most often the caches being outgrown.
        excess = {}
        for (n1, p1), (n2, p2) in zip(points, points[1:]):
            reference = n_log_n_exponent(n1, n2)
            before, after = p1["summary"]["quorva"], p2["summary"]["quorva"]
            if before.get("ok") and not after.get("ok") and \
                    (after["error"] or "").startswith("over budget") and \
                    "smaller" not in after["error"]:
                # Stopped at the budget: the growth is at least what reaching it means.
                budget = p2.get("budget_s", 0)
                k = exponent(n1, before["diff_s"][0], n2, budget)
                if k is not None and k > reference + PATHOLOGY_MARGIN:
                    predicted = before["diff_s"][0] * (n2 * math.log(n2)) / (n1 * math.log(n1))
                    pathologies.append(
                        f"{family}: diff ran past the {budget:.0f} s budget at {fmt_bytes(n2)}, "
                        f"where n log n growth from {fmt_bytes(n1)} predicts "
                        f"{fmt_seconds(predicted)}: it grows as size^{k:.2f} or faster")
            cells = []
            for k, label in keys:
                a, b = quorva_figure(p1, k, baseline), quorva_figure(p2, k, baseline)
                e = exponent(n1, a, n2, b) if a and b else None
                cells.append("-" if e is None else f"k = {e:.2f}")
                if e is not None and k in ("diff_s", "sort_s", "walk_s") and \
                        e > reference + PATHOLOGY_MARGIN:
                    excess[label] = (f"{family}: {label} grows as size^{e:.2f} from "
                                     f"{fmt_bytes(n1)} to {fmt_bytes(n2)}")
                elif e is not None:
                    excess.pop(label, None)
            rows.append([f"{fmt_bytes(n1)} → {fmt_bytes(n2)}"] + cells + [f"{reference:.2f}"])
        if len(points) > 2:
            # The whole span at once, beside the steps: the growth a user sees.
            (n1, p1), (n2, p2) = points[0], points[-1]
            cells = []
            for k, _ in keys:
                a, b = quorva_figure(p1, k, baseline), quorva_figure(p2, k, baseline)
                e = exponent(n1, a, n2, b) if a and b else None
                cells.append("-" if e is None else f"k = {e:.2f}")
            rows.append([f"whole span, {fmt_bytes(n1)} → {fmt_bytes(n2)}"] + cells +
                        [f"{n_log_n_exponent(n1, n2):.2f}"])
        pathologies += excess.values()
        out.append(f"### {family}\n\n![{family}](scaling-{family}.png)\n\n" + table(
            ["Size"] + [label.capitalize() for _, label in keys] + ["n log n"], rows))
    out.insert(2, "**Pathologies:** " + ("; ".join(pathologies) if pathologies else
                                        "none: every family grows within n log n's rate."))
    return "\n\n".join(out), pathologies


def section_peers(results):
    tools = [t["name"] for t in results["tools"] if t["kind"] != "quorva"]
    rows = []
    for key, title, _ in MEASURES:
        row = [title]
        for tool in tools:
            ratios = []
            for pair in results["pairs"]:
                q, t = pair["summary"].get("quorva", {}), pair["summary"].get(tool, {})
                if pair["kind"] == "real" and q.get("ok") and t.get("ok") and t[key][0] > 0:
                    ratios.append(q[key][0] / t[key][0])
            mean = geomean(ratios)
            row.append("-" if mean is None else f"{mean:.2f}")
        rows.append(row)
    return ("## Quorva against each peer\n\nGeometric mean over the real updates of quorva's "
            "figure divided by the peer's (below 1: quorva ahead).\n\n" +
            table(["Measure"] + tools, rows))


def section_micro(path):
    if not os.path.exists(path):
        return "## Microbenchmarks\n\nNot run."
    with open(path) as f:
        data = json.load(f)
    groups = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        groups.setdefault(name, {})[b.get("aggregate_name", "single")] = b
    rows = []
    for name, aggregates in groups.items():
        m = aggregates.get("median") or aggregates.get("single")
        if not m:
            continue
        cv = aggregates.get("cv")
        throughput = m.get("bytes_per_second")
        # The walk's own time, where the benchmark gives it beside its whole time.
        if "walk_ms" in m:
            rows.append([f"`{name}`", f"{m['walk_ms']:.3g} ms (whole call {m['real_time']:.3g} {m['time_unit']})",
                         f"±{cv['walk_ms'] * 100:.1f}%" if cv and "walk_ms" in cv else "-", "-"])
            continue
        rows.append([f"`{name}`", f"{m['real_time']:.3g} {m['time_unit']}",
                     f"±{cv['real_time'] * 100:.1f}%" if cv else "-",
                     f"{throughput / (1 << 20):.0f} MiB/s" if throughput else "-"])
    context = data.get("context", {})
    note = (f"Google Benchmark, {context.get('num_cpus', '?')} CPUs at "
            f"{context.get('mhz_per_cpu', '?')} MHz; median of the repetitions and their "
            "coefficient of variation. `search_walk` gives the walk alone: each call less a "
            "sort of the same old data timed just before it.")
    return "## Microbenchmarks\n\n" + note + "\n\n" + table(
        ["Benchmark", "Time", "CV", "Throughput"], rows)


def section_verification(results):
    total = ok = stopped = 0
    failures = []
    for pair in results["pairs"]:
        for tool, runs in pair["tools"].items():
            for run in runs:
                if run.get("left_out"):
                    continue
                if run.get("over_budget"):
                    stopped += 1
                    continue
                total += 1
                if run.get("verified") and "error" not in run:
                    ok += 1
            entry = pair["summary"][tool]
            if not entry["ok"] and failure_word(entry) == "failed":
                failures.append(f"{tool} on {pair['name']}: {entry['error'] or 'not verified'}")
        for label, what in (("stages", "stage timing"), ("reference", "reference path")):
            stages = pair.get(label, {})
            error = stages.get("error")
            if error and not error.startswith(("over budget", "not timed", "not run")):
                failures.append(f"{what} on {pair['name']}: {error}")
            elif stages and not error and not stages.get("verified"):
                failures.append(f"{what} on {pair['name']}: delta_apply did not rebuild the new file")
        for n, runs in (pair.get("cores") or {}).items():
            for run in runs:
                if run.get("over_budget"):
                    continue
                total += 1
                if run.get("verified") and "error" not in run:
                    ok += 1
                else:
                    failures.append(f"quorva on {n} cores on {pair['name']}: "
                                    f"{run.get('error') or 'not verified'}")
    text = f"- **Verification:** {ok} of {total} completed runs rebuilt the new file byte for byte."
    if stopped:
        text += f" {stopped} runs were stopped at the budget or skipped after one was."
    if failures:
        text += " Failed: " + "; ".join(failures[:20]) + (" …" if len(failures) > 20 else "")
    return text, not failures


# ---- in-call times, thread scaling, the two paths ----------------------------------------

XDELTA = "xdelta3 -9 -S djw"


def median_of(records, key):
    """Median of key over the records that completed without error, or None."""
    values = [r[key] for r in records if "error" not in r and r.get(key) is not None]
    return median(values) if values else None


def peer_median(pair, tool, key):
    entry = pair["summary"].get(tool, {})
    return entry[key][0] if entry.get("ok") else None


def pinned_peer_median(pair, cores, key):
    """The scaling peer's median on the pair when pinned to that many cores, as
    quorva was; unpinned where it was not run so (all cores, or older results)."""
    records = (pair.get("peer_cores") or {}).get(cores)
    pinned = median_of(records, key) if records else None
    return pinned if pinned is not None else peer_median(pair, XDELTA, key)


def quotient(a, b):
    return a / b if a is not None and b else None


def cores_used(results):
    machine = results["machine"]
    return machine.get("usable_cores", machine["cores"])


def in_call_row(pair):
    runs = pair["tools"].get("quorva", [])
    split = stage_split(pair)
    bunzip2 = split["bunzip2_s"] if split else None
    diff_in, apply_in = median_of(runs, "diff_in_call_s"), median_of(runs, "apply_in_call_s")
    return {"diff": median_of(runs, "diff_s"), "diff_in": diff_in,
            "apply": median_of(runs, "apply_s"), "apply_in": apply_in, "bunzip2": bunzip2,
            "diff_vs_xdelta": quotient(diff_in, peer_median(pair, XDELTA, "diff_s")),
            "apply_vs_bunzip2": quotient(apply_in, bunzip2)}


def section_in_call(results):
    rows = []
    for pair in results["pairs"]:
        r = in_call_row(pair)
        rows.append([pair_label(pair), fmt_seconds(r["diff"]), fmt_seconds(r["diff_in"]),
                     fmt_ratio(r["diff_vs_xdelta"]), fmt_seconds(r["apply"]),
                     fmt_seconds(r["apply_in"]), fmt_seconds(r["bunzip2"]),
                     fmt_ratio(r["apply_vs_bunzip2"])])
    note = ("A PHP application calls the functions in a process that is already running, so "
            "the time of the call itself (`hrtime` around it, inside the PHP process) is given "
            "beside the whole process's. *÷ " + XDELTA + "*: the in-call diff over that peer's "
            "whole process. *bunzip2*: bzip2 decompression of the same patch body in one "
            "process (`stage_times`), the floor of an apply; the in-call apply includes "
            "writing the new file and flushing it to disk.")
    return "## Quorva's in-call times\n\n" + note + "\n\n" + table(
        ["Pair", "Diff, process", "Diff, in-call", "÷ " + XDELTA, "Apply, process",
         "Apply, in-call", "bunzip2 of the body", "Apply in-call ÷ bunzip2"], rows)


def scaling_rows(results):
    """Per pair with thread-scaling runs: in-call diff and apply medians by core count."""
    every = str(cores_used(results))
    out = []
    for pair in results["pairs"]:
        cores = pair.get("cores") or {}
        if not cores:
            continue
        by = {n: records for n, records in cores.items()}
        by[every] = pair["tools"].get("quorva", [])
        out.append((pair, {n: {"diff": median_of(rs, "diff_in_call_s"),
                               "apply": median_of(rs, "apply_in_call_s"),
                               "hashes": {r["patch_sha256"] for r in rs if "patch_sha256" in r}}
                           for n, rs in by.items()}))
    return out, every


def section_threads(results):
    rows_data, every = scaling_rows(results)
    if not rows_data:
        return "## Thread scaling\n\nNo pair of 1 MiB or more, or a single usable core."
    counts = sorted({int(n) for _, by in rows_data for n in by})
    rows = []
    for pair, by in rows_data:
        one = by.get("1", {}).get("diff")
        cells = []
        for n in counts:
            d = by.get(str(n), {}).get("diff")
            speed = f", {one / d:.2f}×" if one and d and n > 1 else ""
            xdelta = pinned_peer_median(pair, str(n), "diff_s")
            cells.append(f"{fmt_seconds(d)}{speed} ({fmt_ratio(quotient(d, xdelta))})")
        applies = " / ".join(fmt_seconds(by.get(str(n), {}).get("apply")) for n in counts)
        hashes = set().union(*(v["hashes"] for v in by.values()))
        rows.append([pair_label(pair)] + cells + [applies, "yes" if len(hashes) == 1 else
                                                  ("-" if not hashes else "**no**")])
    note = (f"Quorva's in-call diff restricted to 1 and 2 cores with `taskset`, and on all "
            f"{every} usable cores, in the same rounds as the other tools; after each time its "
            f"speed-up over one core, and in brackets its ratio to `{XDELTA}` (one thread, "
            f"whole process) pinned to the same cores in the same rounds. *Same bytes*: the "
            f"patches of every core count are identical.")
    return "## Thread scaling\n\n" + note + "\n\n" + table(
        ["Pair"] + [f"Diff, {n} core{'s' if n > 1 else ''}" for n in counts] +
        ["Apply in-call (" + " / ".join(str(n) for n in counts) + " cores)", "Same bytes"], rows)


def path_row(pair):
    default, reference = pair.get("stages", {}), pair.get("reference", {})
    runs = pair["tools"].get("quorva", [])
    created = lambda stages: (median(stages["sort_s"]) + median(stages["walk_s"])
                              if "sort_s" in stages else None)
    module = {r["patch_sha256"] for r in runs if "patch_sha256" in r}
    hashes = {"default": default.get("patch_sha256"), "reference": reference.get("patch_sha256"),
              "quorva_diff": next(iter(module)) if len(module) == 1 else None}
    known = [h for h in hashes.values() if h]
    same = None
    if len(module) > 1 or len(set(known)) > 1:
        same = False
    elif hashes["default"] and hashes["reference"]:
        same = True
    return {"default_s": created(default), "reference_s": created(reference),
            "reference_error": reference.get("error"), "hashes": hashes, "same": same}


def section_paths(results):
    rows = []
    for pair in results["pairs"]:
        r = path_row(pair)
        reference = (fmt_seconds(r["reference_s"]) if r["reference_s"] is not None else
                     ("over budget" if (r["reference_error"] or "").startswith("over budget")
                      else "-"))
        same = {True: "yes", False: "**no**", None: "-"}[r["same"]]
        rows.append([pair_label(pair), reference, fmt_seconds(r["default_s"]),
                     fmt_ratio(quotient(r["reference_s"], r["default_s"]))] +
                    [f"`{h[:12]}`" if h else "-" for h in r["hashes"].values()] + [same])
    note = ("Patch creation (sorting and walk) on the engine's reference path, the plain "
            "suffix sort and search that the default path must match byte for byte, and on "
            "its default path, each in one process "
            "(`stage_times`; the reference path once, within the budget), with the first "
            "digits of the sha256 of the patch file each makes and of the one `quorva_diff` "
            "wrote, up to the trailer that only `quorva_diff` appends. *Same*: every one of "
            "them is identical.")
    return "## Reference path and default path\n\n" + note + "\n\n" + table(
        ["Pair", "Reference", "Default", "Reference ÷ default", "sha256 default",
         "sha256 reference", "sha256 quorva_diff", "Same"], rows)


def new_verdicts(results):
    lines = []
    paths = [path_row(p) for p in results["pairs"]]
    equal = sum(1 for r in paths if r["same"])
    differ = [p["name"] for p, r in zip(results["pairs"], paths) if r["same"] is False]
    unchecked = len(paths) - equal - len(differ)
    line = (f"- **Byte-identical paths:** the default path's patch equals the reference "
            f"path's and `quorva_diff`'s on {equal} of {len(paths)} pairs")
    line += f"; they differ on {', '.join(differ)}" if differ else ""
    line += f"; {unchecked} not compared (the reference path over budget)." if unchecked else "."
    speedups = [quotient(r["reference_s"], r["default_s"]) for r in paths]
    speedups = [v for v in speedups if v]
    if speedups:
        line += (f" The default path is {geomean(speedups):.2f}× as fast as the reference path "
                 f"(geometric mean; from {min(speedups):.2f}× to {max(speedups):.2f}×).")
    lines.append(line)
    rows_data, every = scaling_rows(results)
    real = [(p, by) for p, by in rows_data if p["kind"] == "real"]
    if real:
        parts = []
        for n in sorted({int(n) for _, by in real for n in by}):
            ratios = [quotient(by.get(str(n), {}).get("diff"), peer_median(p, XDELTA, "diff_s"))
                      for p, by in real]
            ratios = [v for v in ratios if v]
            if ratios:
                parts.append(f"{n} core{'s' if n > 1 else ''}: at most {max(ratios):.2f}× "
                             f"(geometric mean {geomean(ratios):.2f}×)")
        lines.append(f"- **Diff in-call against `{XDELTA}`** on the {len(real)} real updates of "
                     f"1 MiB or more: " + "; ".join(parts) + ".")
    applies = [in_call_row(p)["apply_vs_bunzip2"] for p in results["pairs"] if p["kind"] == "real"]
    applies = [v for v in applies if v]
    if applies:
        lines.append(f"- **Apply in-call against bzip2 decompression of the body** on the real "
                     f"updates: at most {max(applies):.2f}× (geometric mean {geomean(applies):.2f}×).")
    return lines, not differ


# ---- the goals --------------------------------------------------------------------------

GOAL_MIN_BYTES = 1 << 20  # the time goals hold on real pairs from this size on
MEMORY_SLACK = 8 << 20  # beside 5 x old + 2 x new: bzip2's state, queues, the runtime
RUN_HEAVY = ["long-runs", "pattern-shift", "near-duplicate", "padded-image", "thue-morse",
             "fibonacci"]
GROWTH_LIMIT = 1.25  # the in-call diff grows at most as size^this from 1 to 16 MiB
RUN_HEAVY_4M_S = 1.0  # and 4 MiB of each family diffs in-call in less than this


def full_corpus_names():
    """The real pairs of the full corpus, as fetch_debian.py lists them."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    try:
        import fetch_debian
        return [pair.name for pair in fetch_debian.PAIRS]
    except (ImportError, AttributeError):
        return []
    finally:
        sys.path.pop(0)


def goal_pairs(results):
    """Per real pair: the figures that the goals are judged on (None: not measured)."""
    baseline = results["php_baseline_rss"]
    every = str(cores_used(results))
    rows = []
    for pair in results["pairs"]:
        if pair["kind"] != "real":
            continue
        old, new = pair["old_bytes"], pair["new_bytes"]
        runs = pair["tools"].get("quorva", [])
        ok = pair["summary"].get("quorva", {}).get("ok", False)
        two = (pair.get("cores") or {}).get("2")
        peer_two = (pair.get("peer_cores") or {}).get("2")
        row = {"pair": pair, "large_enough": max(old, new) >= GOAL_MIN_BYTES, "quorva_ok": ok,
               "bound": memory_bound(old, new) + MEMORY_SLACK}
        row["apply_all"] = quotient(median_of(runs, "apply_in_call_s"),
                                    peer_median(pair, XDELTA, "apply_s"))
        row["diff_all"] = quotient(median_of(runs, "diff_s"), peer_median(pair, XDELTA, "diff_s"))
        # On 2 cores, both pinned alike: nothing else counts.
        row["apply_two"] = quotient(median_of(two or [], "apply_in_call_s"),
                                    median_of(peer_two or [], "apply_s"))
        row["diff_two"] = quotient(median_of(two or [], "diff_s"), median_of(peer_two or [], "diff_s"))
        peak = median_of(runs, "diff_rss")
        row["process_peak"] = peak
        row["process_memory"] = None if peak is None else peak - baseline
        engine = pair.get("stages", {}).get("peak_work_bytes")
        row["engine_memory"] = None if engine is None else engine + old + new
        row["same"] = path_row(pair)["same"]
        row["cores"] = every
        rows.append(row)
    return rows


def goal_families(results):
    """Per run-heavy family: in-call diff at 1, 4 and 16 MiB and the growth from 1 to 16."""
    out = []
    points = scaling_data(results)
    for family in RUN_HEAVY:
        by_size = {size: pair for size, pair in points.get(family, [])}
        figure = {}
        for mib in (1, 4, 16):
            pair = by_size.get(mib << 20)
            if pair is None:
                figure[mib] = ("absent", None)
            elif not pair["summary"]["quorva"].get("ok"):
                figure[mib] = (failure_word(pair["summary"]["quorva"]), None)
            else:
                figure[mib] = ("ok", median_of(pair["tools"]["quorva"], "diff_in_call_s"))
        k = None
        if figure[1][1] and figure[16][1]:
            k = exponent(1, figure[1][1], 16, figure[16][1])
        out.append({"family": family, "figure": figure, "k": k})
    return out


def verdict(measured, failing, missing):
    """The status of one goal: measured is a list of (value, name), failing the
    names beyond the limit, missing what the run lacks for it."""
    if failing:
        return "**not met**"
    if not measured:
        return "not measured in this mode"
    if missing:
        return f"met where measured; not measured in this mode: {', '.join(missing)}"
    return "met"


def section_goals(results):
    rows_data = goal_pairs(results)
    families = goal_families(results)
    present = {p["name"] for p in results["pairs"] if p["kind"] == "real"}
    absent = [n for n in full_corpus_names() if n not in present]
    every = str(cores_used(results))
    goals = []

    def ratio_goal(title, key, limit, rows):
        points = [(r[key], r["pair"]["name"]) for r in rows if r[key] is not None]
        # A pair that quorva failed on, or ran over budget on, fails a goal of time.
        failed = [r["pair"]["name"] for r in rows if not r["quorva_ok"]]
        unmeasured = [r["pair"]["name"] for r in rows if r[key] is None and r["quorva_ok"]]
        failing = [n for v, n in points if v > limit] + failed
        missing = absent + unmeasured
        status = verdict(points, failing, missing)
        worst = max(points) if points else None
        cell = "-" if worst is None else f"{worst[0]:.2f}× ({worst[1]})"
        if failed:
            cell += "; quorva failed on " + ", ".join(failed)
        goals.append([title, f"≤ {limit:.1f}×", cell, f"{len(points)}", status])

    big = [r for r in rows_data if r["large_enough"]]
    ratio_goal(f"Apply in-call ÷ `xdelta3 -d`, all {every} cores", "apply_all", 1.0, big)
    ratio_goal("Apply in-call ÷ `xdelta3 -d`, 2 cores (both pinned)", "apply_two", 2.0, big)
    ratio_goal(f"Diff (whole process) ÷ `{XDELTA}`, all {every} cores", "diff_all", 0.3, big)
    ratio_goal(f"Diff (whole process) ÷ `{XDELTA}`, 2 cores (both pinned)", "diff_two", 0.7, big)

    for title, key in (("Diff peak memory, PHP process less PHP's own ÷ bound", "process_memory"),
                       ("Diff peak memory, engine's peak + inputs ÷ bound", "engine_memory")):
        points = [(r[key] / r["bound"], r["pair"]["name"]) for r in rows_data if r[key] is not None]
        failing = [n for v, n in points if v > 1.0]
        missing = absent + [r["pair"]["name"] for r in rows_data if r[key] is None]
        worst = max(points) if points else None
        goals.append([title, "≤ 1.000", "-" if worst is None else f"{worst[0]:.3f} ({worst[1]})",
                      f"{len(points)}", verdict(points, failing, missing)])

    grown = [(f["k"], f["family"]) for f in families if f["k"] is not None]
    missing = [f["family"] for f in families if f["k"] is None and
               all(f["figure"][m][0] in ("ok", "absent") for m in (1, 16))]
    failing = [n for v, n in grown if v > GROWTH_LIMIT]
    failing += [f"{f['family']} ({f['figure'][m][0]} at {m} MiB)" for f in families
                for m in (1, 16) if f["figure"][m][0] not in ("ok", "absent")]
    worst = max(grown) if grown else None
    goals.append(["Run-heavy families: growth of the in-call diff, 1 → 16 MiB", f"≤ size^{GROWTH_LIMIT:g}",
                  "-" if worst is None else f"size^{worst[0]:.2f} ({worst[1]})", f"{len(grown)}",
                  verdict(grown, failing, missing)])

    fast = [(f["figure"][4][1], f["family"]) for f in families if f["figure"][4][1] is not None]
    failing = [n for v, n in fast if v >= RUN_HEAVY_4M_S]
    failing += [f"{f['family']} ({f['figure'][4][0]})" for f in families
                if f["figure"][4][0] not in ("ok", "absent")]
    missing = [f["family"] for f in families if f["figure"][4][0] == "absent"]
    worst = max(fast) if fast else None
    goals.append(["Run-heavy families: in-call diff of 4 MiB", f"< {fmt_seconds(RUN_HEAVY_4M_S)}",
                  "-" if worst is None else f"{fmt_seconds(worst[0])} ({worst[1]}-4m)", f"{len(fast)}",
                  verdict(fast, failing, missing)])

    paths = [(path_row(p)["same"], p["name"]) for p in results["pairs"]]
    threads = {p["name"]: len(set().union(*(v["hashes"] for v in by.values())))
               for p, by in scaling_rows(results)[0]}
    differ = [n for same, n in paths if same is False] + [n for n, k in threads.items() if k > 1]
    compared = [n for same, n in paths if same]
    unchecked = [n for same, n in paths if same is None]
    cell = (f"{len(compared)} of {len(paths)} pairs compared with the reference path"
            + (f"; differ: {', '.join(differ)}" if differ else ""))
    status = "**not met**" if differ else ("not measured in this mode" if not compared else "met")
    if unchecked and not differ:
        status += f" (reference path over budget on {len(unchecked)})"
    goals.append(["Patches byte-identical: default path, reference path, `quorva_diff`, every "
                  "core count", "equal", cell, f"{len(paths)}", status])

    note = (f"Each goal judged on this run's own figures (medians of the runs), its worst case "
            f"and the pair it comes from, over the pairs counted. The time goals count the real "
            f"pairs of {fmt_bytes(GOAL_MIN_BYTES)} or more; `xdelta3 -d` applies the patch of "
            f"`{XDELTA}`; on 2 cores both tools run under the same `taskset`, on all cores "
            f"neither does. Apply in-call: `quorva_patch` timed with `hrtime` inside PHP, against "
            f"the whole `xdelta3 -d` process. The bound of memory is 5 × old + 2 × new + "
            f"{fmt_bytes(MEMORY_SLACK)}, on every real pair; the PHP process's peak (GNU time) "
            f"is taken less that of a PHP process that only loads the module "
            f"({fmt_bytes(results['php_baseline_rss'])}). Growth: k in time ∝ size^k of the "
            f"in-call diff between the 1 and 16 MiB pairs of each run-heavy family.")
    out = ["## Goals", note, table(["Goal", "Limit", "Worst case (pair)", "Pairs", "Status"], goals)]

    rows = []
    for r in rows_data:
        pair = r["pair"]
        mem = lambda v: "-" if v is None else f"{fmt_bytes(v)} ({v / r['bound']:.3f})"
        rows.append([pair_label(pair), fmt_bytes(max(pair["old_bytes"], pair["new_bytes"]))] +
                    ([fmt_ratio(r[k]) for k in ("apply_all", "apply_two", "diff_all", "diff_two")]
                     if r["large_enough"] else ["(under 1 MiB)"] * 4) +
                    [fmt_bytes(r["bound"]), fmt_bytes(r["process_peak"]), mem(r["process_memory"]),
                     mem(r["engine_memory"]), {True: "yes", False: "**no**", None: "-"}[r["same"]]])
    out.append("Per real pair: apply and diff against `xdelta3` as above (all cores / 2 cores), "
               "the memory bound, the PHP process's whole peak, that peak less PHP's own and the "
               "engine's peak with both inputs (each with its ratio to the bound), and whether "
               "the patches of both paths and `quorva_diff` are the same.")
    out.append(table(["Pair", "Larger file", f"Apply ÷ xdelta3 -d, {every} cores",
                      "Apply, 2 cores", f"Diff ÷ {XDELTA}, {every} cores", "Diff, 2 cores",
                      "Memory bound", "PHP process peak", "Less PHP's own", "Engine + inputs",
                      "Same bytes"], rows))
    rows = []
    for f in families:
        cells = [fmt_seconds(f["figure"][m][1]) if f["figure"][m][0] == "ok" else
                 ("-" if f["figure"][m][0] == "absent" else f["figure"][m][0]) for m in (1, 4, 16)]
        rows.append([f["family"]] + cells + ["-" if f["k"] is None else f"{f['k']:.2f}"])
    out.append("Per run-heavy family: quorva's in-call diff (median) and its growth exponent "
               "from 1 to 16 MiB.")
    out.append(table(["Family", "1 MiB", "4 MiB", "16 MiB", "k, 1 → 16 MiB"], rows))
    return "\n\n".join(out)


# ---- plots ----------------------------------------------------------------------------

def gnuplot(out_dir, name, script):
    plots = os.path.join(out_dir, "plots")
    path = os.path.join(plots, name + ".gp")
    with open(path, "w") as f:
        f.write(script)
    if shutil.which("gnuplot"):
        result = subprocess.run(["gnuplot", path], cwd=plots, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            print(f"report: gnuplot {name}: {result.stderr.strip()}", file=sys.stderr)


def quoted(name):
    return '"' + name.replace('"', "'") + '"'


PNG = 'set terminal pngcairo size {w},{h} font "sans,10"\nset output "../{name}.png"\n'


def plot_scaling(results, out_dir):
    tools = [t["name"] for t in results["tools"]]
    for family, points in scaling_data(results).items():
        with open(os.path.join(out_dir, "plots", f"scaling-{family}.dat"), "w") as f:
            f.write("MiB " + " ".join(quoted(t) + " " + quoted(t) for t in tools) + "\n")
            for size, pair in points:
                cells = []
                for tool in tools:
                    entry = pair["summary"][tool]
                    for key in ("diff_s", "apply_s"):
                        cells.append(f"{entry[key][0]:.6f}" if entry["ok"] else "NaN")
                f.write(f"{size / (1 << 20):.3f} " + " ".join(cells) + "\n")
        columns = len(tools)
        script = PNG.format(w=1100, h=480, name=f"scaling-{family}") + f"""
set datafile missing "NaN"
set multiplot layout 1,2 title "{family}: wall time against size (log-log)"
set logscale xy
set xlabel "old file size (MiB)"
set ylabel "seconds"
set grid
set key outside below center horizontal maxrows 2
set bmargin 8
set title "diff"
plot for [i=0:{columns - 1}] "scaling-{family}.dat" using 1:(column(2+2*i)) with linespoints lw 2 title columnheader(2+2*i)
set title "apply"
plot for [i=0:{columns - 1}] "scaling-{family}.dat" using 1:(column(3+2*i)) with linespoints lw 2 title columnheader(3+2*i)
unset multiplot
"""
        gnuplot(out_dir, f"scaling-{family}", script)


def plot_patch_sizes(results, out_dir):
    tools = [t["name"] for t in results["tools"]]
    real = [p for p in results["pairs"] if p["kind"] == "real"]
    if not real:
        return False
    with open(os.path.join(out_dir, "plots", "patch-sizes.dat"), "w") as f:
        f.write("pair " + " ".join(quoted(t) for t in tools) + "\n")
        for pair in real:
            cells = []
            for tool in tools:
                entry = pair["summary"][tool]
                cells.append(f"{entry['patch_bytes'][0] / pair['new_bytes'] * 100:.5f}"
                             if entry["ok"] else "NaN")
            f.write(quoted(pair["name"]) + " " + " ".join(cells) + "\n")
    script = PNG.format(w=1100, h=480, name="patch-sizes") + f"""
set datafile missing "NaN"
set title "Patch size per tool on the real updates (percent of the new file, log scale)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel "patch size, % of new file"
set grid ytics
set key outside right top
set xtics rotate by -20
plot for [i=2:{len(tools) + 1}] "patch-sizes.dat" using i:xtic(1) title columnheader(i)
"""
    gnuplot(out_dir, "patch-sizes", script)
    return True


def plot_ratios(results, out_dir):
    real = [p for p in results["pairs"] if p["kind"] == "real"]
    if not real:
        return False
    with open(os.path.join(out_dir, "plots", "ratios.dat"), "w") as f:
        f.write("pair " + " ".join(quoted(title) for _, title, _ in MEASURES) + "\n")
        for pair in real:
            cells = [ratio(pair, "quorva", key) for key, _, _ in MEASURES]
            f.write(quoted(pair["name"]) + " " +
                    " ".join("NaN" if c is None else f"{c:.5f}" for c in cells) + "\n")
    script = PNG.format(w=1100, h=480, name="ratios") + f"""
set datafile missing "NaN"
set title "Quorva divided by the best peer on each real update (below 1: quorva ahead; log scale)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel "ratio to best peer"
set grid ytics
set key outside right top
set xtics rotate by -20
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 dt 2
plot for [i=2:{len(MEASURES) + 1}] "ratios.dat" using i:xtic(1) title columnheader(i)
"""
    gnuplot(out_dir, "ratios", script)
    return True


def plot_stages(results, out_dir):
    rows = []
    for pair in results["pairs"]:
        split = stage_split(pair)
        if split:
            engine = sum(split[key] for key, _ in STAGES)
            rows.append((pair["name"], [split[key] / engine * 100 for key, _ in STAGES]))
    if not rows:
        return False
    with open(os.path.join(out_dir, "plots", "stages.dat"), "w") as f:
        f.write("pair " + " ".join(quoted(label) for _, label in STAGES) + "\n")
        for name, shares in rows:
            f.write(quoted(name) + " " + " ".join(f"{s:.3f}" for s in shares) + "\n")
    script = PNG.format(w=1100, h=480, name="stages") + f"""
set title "Quorva's diff time by engine stage (percent)"
set style data histograms
set style histogram rowstacked
set style fill solid 0.85 border -1
set boxwidth 0.7
set yrange [0:100]
set ylabel "% of sorting + walk + bzip2"
set key outside right top
set xtics rotate by -35
plot for [i=2:{len(STAGES) + 1}] "stages.dat" using i:xtic(1) title columnheader(i)
"""
    gnuplot(out_dir, "stages", script)
    return True


# ---- assembly ---------------------------------------------------------------------------

def tree_line(results):
    """The tree measured: one, or, in a run resumed on another, each with its pairs."""
    trees = {}
    for pair in results["pairs"]:
        trees.setdefault(pair.get("commit", results["commit"]), []).append(pair["name"])
    if len(trees) <= 1:
        return f"tree {results['commit']}"
    return "trees " + "; ".join(f"{tree} ({len(names)} pairs: {', '.join(names[:3])}"
                                f"{', …' if len(names) > 3 else ''})" for tree, names in trees.items())


def runs_line(results):
    """The runs per tool and pair: the run's own count, and where a resumed run
    measured some pairs with another, which."""
    counts = {}
    for pair in results["pairs"]:
        records = [r for r in pair["tools"].get("quorva", []) if not r.get("over_budget")]
        counts.setdefault(len(records) or results["runs"], []).append(pair["name"])
    main = max(counts, key=lambda n: len(counts[n])) if counts else results["runs"]
    others = [f"{n} on {', '.join(names)}" for n, names in sorted(counts.items()) if n != main]
    return f"{main} runs per tool and pair" + (f" ({'; '.join(others)})" if others else "")


def budget_line(results):
    """The budget per MiB that most pairs had, and the pairs that a resumed run
    gave another, as a phrase."""
    per_pair = {}
    for pair in results["pairs"]:
        mib = max(4.0, max(pair["old_bytes"], pair["new_bytes"]) / (1 << 20))
        per_mib = round(pair["budget_s"] / mib, 3) if "budget_s" in pair else None
        per_pair.setdefault(per_mib, []).append(pair["name"])
    per_pair.pop(None, None)
    if not per_pair:
        return results.get("budget_s_per_mib", 0), ""
    main = max(per_pair, key=lambda b: len(per_pair[b]))
    others = [f"{b:g} s per MiB on {', '.join(names)}" for b, names in per_pair.items() if b != main]
    return main, f" ({'; '.join(others)})" if others else ""


def machine_line(results):
    m = results["machine"]
    return (f"{m['cpu']}, {m['cores']} cores, {fmt_bytes(m['memory_bytes'])}; {m['system']}; "
            f"load {results['load_before'][0]:.1f} before, {results['load_after'][0]:.1f} after")


def summary_table(results):
    scaled = {p["name"]: by for p, by in scaling_rows(results)[0]}
    every = str(cores_used(results))
    rows = []
    for pair in results["pairs"]:
        if pair["kind"] != "real":
            continue
        q = pair["summary"]["quorva"]
        best_size, best_name = pair["best"]["patch_bytes"]
        xdelta = peer_median(pair, XDELTA, "diff_s")
        by = scaled.get(pair["name"])
        if by:
            in_call = " / ".join(fmt_ratio(quotient(by.get(n, {}).get("diff"),
                                                    pinned_peer_median(pair, n, "diff_s")))
                                 for n in ("1", "2", every))
        else:
            in_call = fmt_ratio(quotient(in_call_row(pair)["diff_in"], xdelta))
        rows.append([pair["name"], f"{fmt_bytes(pair['old_bytes'])} → {fmt_bytes(pair['new_bytes'])}",
                     fmt_bytes(q["patch_bytes"][0]) if q["ok"] else "failed",
                     f"{fmt_bytes(best_size)} ({best_name})" if best_name else "-"] +
                    [fmt_ratio(ratio(pair, "quorva", key)) for key, _, _ in MEASURES] + [in_call])
    return table(["Real update", "Old → new", "quorva patch", "Best peer's patch", "Size ratio",
                  "Diff time", "Apply time", "Diff memory", "Apply memory",
                  f"Diff in-call ÷ {XDELTA} (1 / 2 / {every} cores)"], rows)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = os.path.abspath(sys.argv[1])
    with open(os.path.join(out_dir, "results.json")) as f:
        results = json.load(f)
    os.makedirs(os.path.join(out_dir, "plots"), exist_ok=True)
    summarise(results)
    families = results.get("family_descriptions", {})

    verification, all_ok = section_verification(results)
    verdicts, paths_ok = new_verdicts(results)
    all_ok = all_ok and paths_ok
    scaling, pathologies = section_scaling(results)
    date = results["started"][:10]
    budget, other_budgets = budget_line(results)
    header = [
        "# Quorva benchmark report",
        f"{results['started']} to {results['finished']}, {results['mode']} mode"
        f"{'' if results.get('complete', True) else ' (stopped early: the pairs measured so far)'}, "
        f"{runs_line(results)}, {tree_line(results)}"
        f"{', resumed ' + ', '.join(results['resumed']) if results.get('resumed') else ''}.  \n"
        f"Machine: {machine_line(results)}.  \n"
        "Tools: " + ", ".join(f"{k} {v}" for k, v in results["versions"].items()) + ". "
        f"Budget: a diff or apply may take {budget:g} s per MiB of "
        f"the larger file (at least {4 * budget:g} s){other_budgets}; past that it "
        "is stopped, and that tool is not run on the larger pairs of the same family.",
        "Quorva runs through the PHP CLI (`php -n -d extension=quorva.so -d memory_limit=-1`; "
        "the default limit of 128 MiB is too small for a diff of the larger inputs). Peers: xdelta3 at `-9 -S djw` and at its defaults, zstd `--patch-from` at `-19` "
        "and `--ultra -22` with `--long` sized to the larger file and one thread, and "
        "`bzip2 -9` of the new file as the no-delta baseline. xdelta3 keeps its default source "
        "window (`-B`, 64 MiB), so on a larger old file it sees only part of it at a time. "
        + (f"This run left out {', '.join(f'`{n}`' for n in results['left_out'])}. "
           if results.get("left_out") else "") +
        (f"On the pairs of 100 MiB or more it left out "
         f"{', '.join(f'`{n}`' for n in results['left_out_large'])} and the 1-core runs. "
         if results.get("left_out_large") else "") +
        "The best peer of a pair is the "
        "best of the peers run on that pair, measure by measure. Every quorva run starts a PHP "
        f"process first: {fmt_seconds(results.get('php_baseline_s'))} and "
        f"{fmt_bytes(results.get('php_baseline_rss'))} for one that only loads the module, "
        "which dominates quorva's figures on small files.",
        section_goals(results),
        "## Summary",
        "\n".join([verification] + verdicts + quorva_verdicts(results) + [stage_verdict(results)] +
                  [f"- **Scaling:** pathologies: " + ("; ".join(pathologies) if pathologies
                                                      else "none.")]),
        summary_table(results),
    ]
    body = [section_corpus(results, families)]
    if plot_patch_sizes(results, out_dir):
        body.append("![Patch sizes](patch-sizes.png)")
    if plot_ratios(results, out_dir):
        body.append("![Ratios to the best peer](ratios.png)")
    body += [section_measure(results, key, title, kind) for key, title, kind in MEASURES]
    body.append(section_peers(results))
    body.append(section_in_call(results))
    body.append(section_threads(results))
    body.append(section_paths(results))
    body.append(section_stages(results))
    if plot_stages(results, out_dir):
        body.append("![Stages](stages.png)")
    body.append(section_memory(results))
    plot_scaling(results, out_dir)
    body.append(scaling)
    body.append(section_micro(os.path.join(out_dir, "micro.json")))
    with open(os.path.join(out_dir, "report.md"), "w") as f:
        f.write("\n\n".join(header + body) + "\n")
    with open(os.path.join(out_dir, "summary.md"), "w") as f:
        f.write(f"Measured {date} on {machine_line(results)}; {results['mode']} mode, medians, "
                f"{runs_line(results)}. Ratios are quorva's figure divided by the best peer's "
                f"on the same pair in the same run (below 1: quorva ahead).\n\n")
        f.write(summary_table(results) + "\n")
    print(f"report: {os.path.join(out_dir, 'report.md')}")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
