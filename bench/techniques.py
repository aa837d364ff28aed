#!/usr/bin/env python3
"""Times two builds of wordcount-cli against each other: what one speed technique buys.

"With" is a build of the code as it is, "without" the same code with the technique turned off
(a patch, or a tuning constant changed). Every case of compare.py runs, on the inputs that
make_inputs.py makes, the command that compare.py times for it, once with each build. Both builds
must print the same bytes; a difference is an error (exit 1).

One-off rounds alternate the builds (A B, A B, ...), each run after a rest; back-to-back runs
each build RUNS times in a row after one warm-up. The ratio is without / with in the same round
(one-off) or of the same run number (back to back): above 1, the technique buys time.

    python3 bench/techniques.py --with build-a --without build-b --cases kjv-x10,distinct-5m
    python3 bench/techniques.py --with build-a --without build-b --cases kjv-x10 --flags=-i
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import compare

CLI = Path("src") / "cli" / "wordcount-cli"


def argv_of(case, cli, files, scratch):
    """The command compare.py times for `case`, with `cli`, and the prefix it runs under."""
    if case in compare.CASES:
        key, prefix = compare.CASES[case]
        return [cli, compare.path(files, key)], prefix
    _, _, (_, timed) = compare.PAIRS[case]
    return timed(cli, files, scratch), []


def keys_of(case):
    if case in compare.CASES:
        return (compare.CASES[case][0],)
    return compare.PAIRS[case][0]


def with_flags(argv, flags):
    """`flags` go right after the program; a case that runs a shell line takes none."""
    if not flags:
        return argv
    if argv[0] == "sh":
        raise SystemExit("techniques.py: --flags applies to cases that run wordcount-cli itself")
    return [argv[0], *flags, *argv[1:]]


def output_of(argv, prefix, env, cwd):
    with tempfile.TemporaryFile() as out:
        subprocess.run([*prefix, *argv], stdout=out, env=env, cwd=cwd, check=True)
        out.seek(0)
        return out.read()


def ratios(results):
    pairs = zip(results["with"], results["without"])
    return [without / with_ for (with_, _), (without, _) in pairs]


def cell(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}–{max(values):.3f})"


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], epilog="\n".join(__doc__.splitlines()[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--with", dest="with_", required=True, help="build dir with it")
    parser.add_argument("--without", required=True, help="build dir without it")
    cases = [*compare.CASES, *compare.PAIRS]
    parser.add_argument("--cases", required=True, help=f"comma-separated ({','.join(cases)})")
    parser.add_argument("--flags", default="", help="options of every run, e.g. -i")
    parser.add_argument("--runs", type=int, default=7, help="runs of each build per mode (7)")
    parser.add_argument("--rest", type=float, default=3.0, help="seconds before a one-off run")
    parser.add_argument("--modes", default=",".join(compare.MODES))
    parser.add_argument("--out", default=str(compare.DEFAULT_OUT), help="make_inputs.py's dir")
    args = parser.parse_args()
    args.cases = [c for c in args.cases.split(",") if c]
    for case in args.cases:
        if case not in cases:
            parser.error(f"unknown case {case!r}")
    args.modes = [m for m in args.modes.split(",") if m]
    args.flags = args.flags.split()
    return args


def main():
    args = parse_args()
    clis = {name: str((Path(build) / CLI).resolve())
            for name, build in (("with", args.with_), ("without", args.without))}
    for cli in clis.values():
        if not os.access(cli, os.X_OK):
            raise SystemExit(f"techniques.py: no wordcount-cli at {cli}")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    files = compare.make_inputs(args.out, sorted({k for c in args.cases for k in keys_of(c)}))
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        runner = compare.Runner(scratch, args.out)
        print("| case | one-off: without / with | back to back | peak MB with / without |")
        print("| --- | --- | --- | --- |")
        for case in args.cases:
            commands, prefix = [], []
            for name, cli in clis.items():
                argv, prefix = argv_of(case, cli, files, scratch)
                commands.append((name, with_flags(argv, args.flags)))
            outputs = [output_of(argv, prefix, env, args.out) for _, argv in commands]
            if outputs[0] != outputs[1]:
                print(f"techniques.py: {case}: the builds print different rows", file=sys.stderr)
                failed = True
                continue
            cells, peaks = [], {}
            for mode in ("one-off", "back-to-back"):
                if mode not in args.modes:
                    cells.append("–")
                    continue
                results = compare.measure(runner, commands, env, prefix, mode, args.runs,
                                          args.rest)
                cells.append(cell(ratios(results)))
                for name, runs in results.items():
                    peaks[name] = max(peaks.get(name, 0), max(p for _, p in runs))
            peak = f"{peaks['with'] / compare.MB:.0f} / {peaks['without'] / compare.MB:.0f}"
            flags = " " + " ".join(args.flags) if args.flags else ""
            print(f"| {case}{flags} | {cells[0]} | {cells[1]} | {peak} |", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
