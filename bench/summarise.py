#!/usr/bin/env python3
"""Tables of medians from tevalon_bench's JSON output.

    tevalon_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
                  --benchmark_out=run.json --benchmark_out_format=json
    bench/summarise.py run.json
    bench/summarise.py --layouts offset-0.json offset-16.json ...   (bench/layout-sweep.sh)

Render: CPU ns per block for the engine and both hand loops, and the engine's
ratio to each. Rebuild: CPU microseconds per rebuild and the fitted growth.
Medians, because the machine is shared and single runs jitter.
"""

import json
import re
import statistics
import sys
from collections import defaultdict


def load_runs(path):
    with open(path) as f:
        data = json.load(f)
    samples = defaultdict(list)
    complexity = {}
    for b in data["benchmarks"]:
        name = re.sub(r"/iterations:\d+", "", b["name"] if b.get("aggregate_name") == "BigO" else b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            print(f"error: {name}: {b.get('error_message')}", file=sys.stderr)
            continue
        if b.get("aggregate_name") == "BigO":
            complexity[name] = (b.get("big_o"), b.get("cpu_coefficient"))
        elif b.get("run_type") == "iteration":
            samples[name].append(b["cpu_time"])
    return {k: statistics.median(v) for k, v in samples.items()}, {k: len(v) for k, v in samples.items()}, complexity


def render_table(medians, counts):
    print("Render, CPU ns per block (median of %s runs)" % max(counts.values(), default=0))
    print(f"{'shape':8} {'frames':>6} {'engine':>9} {'hand':>9} {'plain':>9} {'eng/hand':>9} {'eng/plain':>9}")
    for shape in ("chain", "lattice"):
        for frames in (32, 64, 256):
            engine = medians.get(f"engineRender/{shape}/{frames}")
            hand = medians.get(f"handRender/{shape}_callsProcessors/{frames}")
            plain = medians.get(f"handRender/{shape}_plainLoops/{frames}")
            if None in (engine, hand, plain):
                continue
            print(f"{shape:8} {frames:>6} {engine:>9.0f} {hand:>9.0f} {plain:>9.0f} "
                  f"{engine / hand:>9.2f} {engine / plain:>9.2f}")


def rebuild_table(medians, complexity):
    for family in ("rebuild", "buildFloatSequence"):
        rows = [(k, v) for k, v in medians.items() if k.startswith(family + "/")]
        if not rows:
            continue
        print(f"\n{family}, CPU us (median)")
        for shape in ("chain", "lattice"):
            sizes = sorted(int(k.split("/")[2]) for k, _ in rows if k.split("/")[1] == shape)
            cells = "  ".join(f"{n}: {medians[f'{family}/{shape}/{n}']:.0f}" for n in sizes)
            fit = complexity.get(f"{family}/{shape}_BigO")
            fitted = f"  fit {fit[0]}" if fit else ""
            print(f"  {shape:8} {cells}{fitted}")


def layout_table(paths):
    """One row per layout (a run of bench/layout-sweep.sh): engine / hand ratios."""
    columns = [(shape, frames) for shape in ("chain", "lattice") for frames in (32, 64, 256)]
    print("Engine / hand loop (callsProcessors), CPU time, per code layout")
    print(f"{'layout':>14} " + " ".join(f"{s[:5] + '/' + str(f):>11}" for s, f in columns))
    ratios = defaultdict(list)
    for path in paths:
        medians = load_runs(path)[0]
        cells = []
        for shape, frames in columns:
            engine = medians.get(f"engineRender/{shape}/{frames}")
            hand = medians.get(f"handRender/{shape}_callsProcessors/{frames}")
            if None in (engine, hand):
                cells.append(f"{'-':>11}")
                continue
            ratios[(shape, frames)].append(engine / hand)
            cells.append(f"{engine / hand:>11.3f}")
        label = re.sub(r"^.*offset-(\d+)\.json$", r"+\1 bytes", path)
        print(f"{label:>14} " + " ".join(cells))
    print(f"{'median':>14} " + " ".join(
        f"{statistics.median(ratios[c]):>11.3f}" if ratios[c] else f"{'-':>11}" for c in columns))
    print(f"{'worst':>14} " + " ".join(f"{max(ratios[c]):>11.3f}" if ratios[c] else f"{'-':>11}" for c in columns))


def main():
    if sys.argv[1] == "--layouts":
        layout_table(sys.argv[2:])
        return
    medians, counts, complexity = load_runs(sys.argv[1])
    render_table(medians, counts)
    rebuild_table(medians, complexity)


if __name__ == "__main__":
    main()
