#!/usr/bin/env python3
"""Times wordcount-cli, default and -i, against `wc -w` on a real text and on made ones.

    python3 bench/compare.py                    # the whole table: every input, both modes
    python3 bench/compare.py --cases kjv-x10,distinct-5m --modes one-off --runs 9
    python3 bench/compare.py --text FILE        # a file of yours instead, both modes
    python3 bench/compare.py --cases kjv-x100-gz,merge-100 --no-app   # -z and --merge only

Inputs, made by make_inputs.py into bench/out/ (git-ignored) the first time and reused after:
  kjv-x100         the King James Bible (Debian's bible-kjv-text) 100 times over, ~430 MB
  kjv-x10          the same 10 times over, ~43 MB
  distinct-5m      5 000 000 distinct random words, ~47 MB
  kjv-x10-pinned   kjv-x10 with every command, wc -w too, under `taskset -c 2` (one core)
  kjv-x10-pinned2  the same under `taskset -c 2,3` (two cores)
  zipf-40mb        make_text.py's English-like text with Zipf word frequencies, 40 MB

Pairs, timed against another way of the same count instead of wc -w (the ratio is the
command's time over the other's in the same round; min-max beside the median):
  kjv-x100-gz      wordcount-cli -z kjv-x100.txt.gz against zcat kjv-x100.txt.gz | wordcount-cli -
  kjv-x100-z-plain wordcount-cli -z kjv-x100.txt against wordcount-cli kjv-x100.txt (a file that
                   is not compressed takes the usual path)
  merge-100        wordcount-cli --merge of the 100 tables of kjv-shards/ (made once, at the
                   start, by the same wordcount-cli) against wordcount-cli kjv-shards/*
Their outputs are checked to be the same bytes first (unless --no-check).

Modes:
  one-off        REST seconds (--rest, 3) of sleep before every timed run. This machine hands
                 memory that a process freed back to the host after about 2 s, so a run after a
                 pause pays for fresh memory, as a count started once from a shell does. The
                 runs go in rounds: wc -w, wordcount-cli, wordcount-cli -i. The targets apply
                 to this mode.
  back-to-back   each command's runs follow one another, after one warm-up run of its own.
Both modes run every command once untimed first, to warm the page cache.

The window: when app_bench is built (--app), the whole "Default Count" click, from the click to
the filled and repainted list, is timed on the book (--book, pg1661.txt) and on kjv-x100 (or on
--text), beside wc -w on the same file: one-off, a new app_bench process after the rest for each
click (so the first click of a new window); back-to-back, one process with RUNS repetitions.

Per input and mode it prints the median wall-clock time of each command, the median over the
rounds of its time divided by the time of wc -w in the same round (in back-to-back mode the
k-th run of each series makes round k), and its peak resident memory in MB (10^6 bytes) and as
a multiple of the file's size; then one summary table of both modes beside the targets
(TARGETS and CLICK_TARGETS below; a target is met or missed in the one-off mode; GOALS and
CLICK_GOALS, those of the present work, in the modes they name). Every command runs
with LC_ALL=C.UTF-8 unless --locale says otherwise. wordcount-cli and app_bench are copied
once at the start, so a build that replaces them meanwhile does not change the runs; the header
names the git HEAD, the copies' checksums, and the time. Inputs of at most 50 MB are first
checked against python_count.py (the same rows, in any order). Nothing is asserted: the exit
status is non-zero only when a command fails.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
DEFAULT_CLI = ROOT / "build" / "src" / "cli" / "wordcount-cli"
DEFAULT_OUT = HERE / "out"
DEFAULT_APP = ROOT / "build" / "bench" / "app" / "app_bench"
DEFAULT_BOOK = ROOT.parent / "shared" / "corpus" / "pg1661.txt"
MB = 1_000_000
CHECK_LIMIT = 50 * MB  # python_count.py on more than this takes long and gigabytes
BIG = 200 * MB  # files above this get --big-runs timed runs
# The targets, per input: (default x wc -w, -i x wc -w, peak / file size), None where there is
# none; and the window's click to filled list, in seconds, per input.
TARGETS = {
    "kjv-x100": (0.25, 0.30, 0.25),
    "kjv-x10": (0.35, 0.40, 0.5),
    "distinct-5m": (4.0, 4.0, None),
    "kjv-x10-pinned": (0.8, 0.9, None),
    "zipf-40mb": (1.0, 1.2, 3.0),
}
CLICK_TARGETS = {"pg1661.txt": 0.005, "kjv-x100": 0.6}
# The goals of the present speed work, in the same form (the targets above must hold meanwhile);
# the window's per mode: the first click of a new window, and clicks back to back.
GOALS = {
    "kjv-x100": (0.05, 0.06, 0.25),
    "kjv-x10": (0.12, 0.13, 0.5),
    "distinct-5m": (1.2, 1.4, 6.0),
    "kjv-x10-pinned": (0.40, 0.45, 0.5),
    "kjv-x10-pinned2": (0.22, 0.25, 0.5),
}
CLICK_GOALS = {"pg1661.txt": {"one-off": 0.008, "back-to-back": 0.005}}
PIN = ["taskset", "-c", "2"]
PIN2 = ["taskset", "-c", "2,3"]

# name: (input made by make_inputs.py, command prefix)
CASES = {
    "kjv-x100": ("kjv-x100", []),
    "kjv-x10": ("kjv-x10", []),
    "distinct-5m": ("distinct-5m", []),
    "kjv-x10-pinned": ("kjv-x10", PIN),
    "kjv-x10-pinned2": ("kjv-x10", PIN2),
    "zipf-40mb": ("zipf-40mb", []),
}
MODES = ("one-off", "back-to-back")

# name: (input made by make_inputs.py, (label, argv) of the other way, (label, argv) of the
# command timed); argv is a function of the CLI, the input's record and the scratch directory.
PAIRS = {
    "kjv-x100-gz": (
        "kjv-x100-gz",
        ("zcat FILE | wordcount-cli -",
         lambda cli, entry, _: ["sh", "-c", 'zcat "$0" | "$1" -', entry["path"], cli]),
        ("wordcount-cli -z FILE", lambda cli, entry, _: [cli, "-z", entry["path"]])),
    "kjv-x100-z-plain": (
        "kjv-x100",
        ("wordcount-cli FILE", lambda cli, entry, _: [cli, entry["path"]]),
        ("wordcount-cli -z FILE", lambda cli, entry, _: [cli, "-z", entry["path"]])),
    "merge-100": (
        "kjv-shards",
        ("wordcount-cli SHARD...", lambda cli, entry, _: [cli, *entry["files"]]),
        ("wordcount-cli --merge TABLE...",
         lambda cli, entry, scratch: [cli, "--merge", *tables_of(cli, entry, scratch)])),
}


def tables_of(cli, entry, scratch):
    """The count tables of the shards of `entry`, written once into scratch/tables/."""
    directory = Path(scratch) / "tables"
    tables = [directory / Path(shard).name for shard in entry["files"]]
    if not directory.is_dir():
        directory.mkdir()
        for shard, table in zip(entry["files"], tables):
            with open(table, "wb") as out:
                subprocess.run([cli, shard], stdout=out, check=True)
    return [str(table) for table in tables]


def same_output(argvs, env):
    """True when every command of `argvs` prints the same bytes."""
    digests = set()
    for argv in argvs:
        h = hashlib.sha256()
        with subprocess.Popen(argv, stdout=subprocess.PIPE, env=env) as child:
            for chunk in iter(lambda: child.stdout.read(1 << 20), b""):
                h.update(chunk)
        if child.returncode != 0:
            raise SystemExit(f"compare.py: {' '.join(argv[:3])} ... exited with {child.returncode}")
        digests.add(h.hexdigest())
    return len(digests) == 1


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


class Runner:
    """Runs a command with its output to /dev/null and measures its time and peak memory.

    A process's peak resident size (ru_maxrss) counts the memory that it had before it started
    its program, and a child starts as a copy of this Python process (or, with vfork, in its
    memory). So the command is started by GNU time, a small program, and its figure is read
    back; without GNU time, the child's ru_maxrss from wait4 is used, and no figure can then be
    below this script's own peak.
    """

    GNU_TIME = "/usr/bin/time"

    def __init__(self, scratch):
        self.report = os.path.join(scratch, "peak.txt")
        self.exact = os.access(self.GNU_TIME, os.X_OK)

    def describe(self):
        if self.exact:
            return "each command's own ru_maxrss, from GNU time around it"
        return ("ru_maxrss of each child from wait4; GNU time (Debian package time) is missing, "
                f"so figures below this script's own {own_peak() / MB:.0f} MB are that floor")

    def run(self, argv, env, prefix=(), stderr=None):
        """Returns (seconds, peak RSS in bytes). stderr: a file for the command's, if not ours."""
        launcher = [self.GNU_TIME, "-f", "%M", "-o", self.report] if self.exact else []
        full = [*prefix, *launcher, *argv]
        with open(os.devnull, "wb") as devnull:
            start = time.perf_counter()
            child = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=devnull,
                                     stderr=stderr, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        child.returncode = code  # reaped here already: Popen must not wait for it again
        if code != 0:
            where = f" (its messages: {stderr.name})" if stderr is not None else ""
            raise SystemExit(f"compare.py: {' '.join(full)} exited with {code}{where}")
        if self.exact:
            with open(self.report, encoding="ascii") as f:
                return seconds, int(f.read().split()[-1]) * 1024  # kilobytes
        return seconds, usage.ru_maxrss * 1024  # Linux reports kilobytes


def own_peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def same_counts(cli, text, flags, env):
    """True when wordcount-cli and python_count.py print the same rows, in whatever order.

    Both run as children that write to files, so that this process stays small: its own peak is
    the floor of every figure from wait4.
    """
    def digest(argv):
        with tempfile.TemporaryFile() as out:
            subprocess.run(argv, stdout=out, env=env, check=True)
            out.seek(0)
            with subprocess.Popen(["sort"], stdin=out, stdout=subprocess.PIPE,
                                  env=dict(env, LC_ALL="C")) as sort:
                h = hashlib.sha256()
                for chunk in iter(lambda: sort.stdout.read(1 << 20), b""):
                    h.update(chunk)
            if sort.returncode != 0:
                raise SystemExit(f"compare.py: sort exited with {sort.returncode}")
        return h.hexdigest()
    return digest([cli, *flags, text]) == digest(
        [sys.executable, str(HERE / "python_count.py"), *flags, text])


def measure(runner, commands, env, prefix, mode, runs, rest):
    """Returns {command name: [(seconds, peak bytes)] of the timed runs}."""
    results = {name: [] for name, _ in commands}
    if mode == "one-off":
        for _, argv in commands:  # warms the page cache and the binaries
            runner.run(argv, env, prefix)
        for _ in range(runs):
            for name, argv in commands:
                time.sleep(rest)
                results[name].append(runner.run(argv, env, prefix))
    else:
        for name, argv in commands:
            runner.run(argv, env, prefix)  # warms the page cache, the binary, the memory
            for _ in range(runs):
                results[name].append(runner.run(argv, env, prefix))
    return results


class AppClick:
    """Times the window's whole "Default Count" click on a file with app_bench's BM_Click.

    app_bench clicks on the file that WORDCOUNT_BENCH_BOOK names and reports the time from the
    click to the filled, repainted list. One-off: a new process after the rest, one click (the
    first click of a new window). Back-to-back: one process, RUNS repetitions of Google
    Benchmark's usual loop (as many clicks as fill half a second, at least one).
    """

    def __init__(self, app, scratch):
        self.app = app
        self.out = os.path.join(scratch, "app.json")
        self.messages = os.path.join(scratch, "app.stderr")

    def argv(self, *extra):
        return [self.app, "--benchmark_filter=^BM_Click/million:0$", f"--benchmark_out={self.out}",
                "--benchmark_out_format=json", *extra]

    def clicks(self):
        """The seconds of each repetition in the last run."""
        with open(self.out, encoding="utf-8") as f:
            rows = json.load(f)["benchmarks"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
        return [row["real_time"] * scale[row["time_unit"]] for row in rows
                if row.get("run_type", "iteration") == "iteration"]

    def measure(self, runner, path, env, mode, runs, rest):
        """Like measure(): {"wc -w": [...], "window click": [...]}, each [(seconds, peak)]."""
        env = dict(env, WORDCOUNT_BENCH_BOOK=path)
        wc = ["wc", "-w", path]
        results = {"wc -w": [], "window click": []}
        with open(self.messages, "wb") as messages:
            runner.run(wc, env)
            runner.run(self.argv("--benchmark_min_time=0"), env, stderr=messages)
            if mode == "one-off":
                for _ in range(runs):
                    time.sleep(rest)
                    results["wc -w"].append(runner.run(wc, env))
                    time.sleep(rest)
                    _, peak = runner.run(self.argv("--benchmark_min_time=0"), env,
                                         stderr=messages)
                    results["window click"].append((self.clicks()[0], peak))
            else:
                for _ in range(runs):
                    results["wc -w"].append(runner.run(wc, env))
                _, peak = runner.run(self.argv(f"--benchmark_repetitions={runs}"), env,
                                     stderr=messages)
                results["window click"] = [(seconds, peak) for seconds in self.clicks()]
        return results


def summarise_pair(results, baseline, timed):
    """Returns (median s of each, median ratio of timed to baseline, min ratio, max ratio)."""
    ratios = [t / b for (t, _), (b, _) in zip(results[timed], results[baseline])]
    return (statistics.median(s for s, _ in results[baseline]),
            statistics.median(s for s, _ in results[timed]),
            statistics.median(ratios), min(ratios), max(ratios))


def summarise(results, size):
    """Returns {command name: (median s, median ratio to wc -w, peak MB, peak / file,
    (fastest s, slowest s), (least ratio, greatest ratio))}."""
    wc = [seconds for seconds, _ in results["wc -w"]]
    out = {}
    for name, runs in results.items():
        ratios = [seconds / wc_seconds for (seconds, _), wc_seconds in zip(runs, wc)]
        times = [s for s, _ in runs]
        peak = max(p for _, p in runs)
        out[name] = (statistics.median(times), statistics.median(ratios), peak / MB, peak / size,
                     (min(times), max(times)), (min(ratios), max(ratios)))
    return out


def git_state():
    def git(*argv):
        try:
            return subprocess.run(["git", "-C", str(ROOT), *argv], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            return ""
    head = git("log", "-1", "--format=%h %s")
    if not head:
        return "not a git checkout"
    changed = [line for line in git("status", "--porcelain", "--", "src").splitlines() if line]
    return head + (f" (+ {len(changed)} uncommitted change(s) under src/)" if changed else "")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def machine():
    model = "unknown CPU"
    memory = "? GiB"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            model = next(line.split(":", 1)[1].strip() for line in f
                         if line.startswith("model name"))
        with open("/proc/meminfo", encoding="utf-8") as f:
            kb = next(int(line.split()[1]) for line in f if line.startswith("MemTotal"))
            memory = f"{kb / 2**20:.1f} GiB"
    except (OSError, StopIteration):
        pass
    return f"{model}, nproc {os.cpu_count()}, {memory}, Linux {platform.release()}"


def load():
    try:
        with open("/proc/loadavg", encoding="ascii") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def make_inputs(out):
    made = subprocess.run([sys.executable, str(HERE / "make_inputs.py"), "--out", str(out)],
                          stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(made.stdout.strip().splitlines()[-1])


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], epilog="\n".join(__doc__.splitlines()[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=str(DEFAULT_CLI), help=f"wordcount-cli ({DEFAULT_CLI})")
    parser.add_argument("--cases", default=",".join([*CASES, *PAIRS]),
                        help=f"comma-separated inputs to time ({','.join([*CASES, *PAIRS])})")
    parser.add_argument("--text", help="time this file instead of the --cases")
    parser.add_argument("--modes", default=",".join(MODES),
                        help=f"comma-separated modes ({','.join(MODES)})")
    parser.add_argument("--runs", type=int, default=7,
                        help="timed runs of each command per mode (7)")
    parser.add_argument("--big-runs", type=int, default=5,
                        help=f"the same for files above {BIG // MB} MB (5)")
    parser.add_argument("--rest", type=float, default=3.0,
                        help="seconds of sleep before each one-off run (3)")
    parser.add_argument("--locale", default="C.UTF-8", help="LC_ALL of every command (C.UTF-8)")
    parser.add_argument("--out", default=str(DEFAULT_OUT),
                        help=f"where make_inputs.py keeps the inputs ({DEFAULT_OUT})")
    parser.add_argument("--no-check", action="store_true",
                        help="skip the check of the rows against python_count.py")
    parser.add_argument("--app", default=str(DEFAULT_APP),
                        help=f"app_bench, for the window's click ({DEFAULT_APP}); skipped when "
                        "missing")
    parser.add_argument("--book", default=str(DEFAULT_BOOK),
                        help=f"the book for the window's click ({DEFAULT_BOOK}); skipped when "
                        "missing")
    parser.add_argument("--no-app", action="store_true", help="skip the window's click")
    args = parser.parse_args()
    args.cases = [c for c in args.cases.split(",") if c]
    args.modes = [m for m in args.modes.split(",") if m]
    for case in args.cases:
        if case not in CASES and case not in PAIRS:
            parser.error(f"unknown case {case!r}; known: {', '.join([*CASES, *PAIRS])}")
    for mode in args.modes:
        if mode not in MODES:
            parser.error(f"unknown mode {mode!r}; known: {', '.join(MODES)}")
    return args


def main():
    args = parse_args()
    built = Path(args.cli).resolve()
    if not os.access(built, os.X_OK):
        raise SystemExit(f"compare.py: no wordcount-cli at {built}; build it (sh tools/build.sh) "
                         "or pass --cli PATH")
    env = dict(os.environ, LC_ALL=args.locale)

    if args.text:
        text = Path(args.text).resolve()
        files = {"text": {"path": str(text), "bytes": text.stat().st_size}}
        cases = {text.name: ("text", [])}
        pairs = {}
        clicked = {text.name: "text"}
    else:
        files = make_inputs(Path(args.out))
        cases = {name: CASES[name] for name in args.cases if name in CASES}
        pairs = {name: PAIRS[name] for name in args.cases if name in PAIRS}
        clicked = {"kjv-x100": "kjv-x100"}
    book = Path(args.book)
    if book.is_file():
        files["book"] = {"path": str(book.resolve()), "bytes": book.stat().st_size}
        clicked = {book.name: "book", **clicked}
    app = Path(args.app).resolve()
    if args.no_app or not os.access(app, os.X_OK):
        clicked = {}

    with tempfile.TemporaryDirectory(prefix="wordcount-bench.") as scratch:
        cli = os.path.join(scratch, "wordcount-cli")
        shutil.copy2(built, cli)
        app_copy = os.path.join(scratch, "app_bench")
        if clicked:
            shutil.copy2(app, app_copy)
        runner = Runner(scratch)
        print(f"started: {now()}")
        print(f"git HEAD: {git_state()}")
        print(f"wordcount-cli: {built}, built {built_at(built)}, sha256 {sha256(cli)[:16]} "
              "(run from a copy)")
        if clicked:
            print(f"app_bench: {app}, built {built_at(app)}, sha256 {sha256(app_copy)[:16]} "
                  "(run from a copy)")
        else:
            print(f"app_bench: skipped ({'--no-app' if args.no_app else f'no {app}'})")
        print(f"machine: {machine()}")
        print(f"locale: LC_ALL={args.locale} for every command; peak RSS: {runner.describe()}")
        print(f"runs: {args.runs} per command and mode ({args.big_runs} above {BIG // MB} MB), "
              f"after one untimed run; one-off rest {args.rest:g} s")
        used = ([key for key, _ in cases.values()] + [key for key, _, _ in pairs.values()] +
                list(clicked.values()))
        for key in dict.fromkeys(used):
            entry = files[key]
            print(f"input {key}: {entry['path']}, {entry['bytes']} bytes")
            if args.no_check or entry["bytes"] > CHECK_LIMIT or key not in dict(cases.values()):
                continue
            for flags in ([], ["-i"]):
                verdict = "same" if same_counts(cli, entry["path"], flags, env) else "DIFFERENT"
                option = "".join(" " + flag for flag in flags)
                print(f"  check: wordcount-cli{option} and python_count.py{option}: {verdict} rows",
                      flush=True)

        table = {}  # (case, mode) -> (file size, summary)
        jobs = [(case, key, prefix, None) for case, (key, prefix) in cases.items()]
        jobs += [(f"{name}, window", key, [], AppClick(app_copy, scratch))
                 for name, key in clicked.items()]
        for case, key, prefix, click in jobs:
            path, size = files[key]["path"], files[key]["bytes"]
            runs = args.big_runs if size > BIG else args.runs
            for mode in args.modes:
                print(f"[{now()}] {case} {mode}, {runs} runs, load average {load()} ...",
                      flush=True)
                if click is None:
                    commands = [("wc -w", ["wc", "-w", path]), ("wordcount-cli", [cli, path]),
                                ("wordcount-cli -i", [cli, "-i", path])]
                    results = measure(runner, commands, env, prefix, mode, runs, args.rest)
                else:
                    results = click.measure(runner, path, env, mode, runs, args.rest)
                for name, timed in results.items():
                    print(f"  {name:<17} " + " ".join(f"{s:.4f}" for s, _ in timed) + " s")
                table[case, mode] = (size, summarise(results, size))

        pair_table = {}  # (case, mode) -> summarise_pair()
        for case, (key, (base_name, base_argv), (timed_name, timed_argv)) in pairs.items():
            entry = files[key]
            commands = [(base_name, base_argv(cli, entry, scratch)),
                        (timed_name, timed_argv(cli, entry, scratch))]
            if not args.no_check:
                verdict = ("same" if same_output([argv for _, argv in commands], env)
                           else "DIFFERENT")
                print(f"  check: {timed_name} and {base_name}: {verdict} output", flush=True)
            runs = args.big_runs if entry["bytes"] > BIG else args.runs
            for mode in args.modes:
                print(f"[{now()}] {case} {mode}, {runs} runs, load average {load()} ...",
                      flush=True)
                results = measure(runner, commands, env, [], mode, runs, args.rest)
                for name, timed in results.items():
                    print(f"  {name:<31} " + " ".join(f"{s:.4f}" for s, _ in timed) + " s")
                pair_table[case, mode] = (base_name, timed_name,
                                          summarise_pair(results, base_name, timed_name))
        print(f"finished: {now()}, git HEAD now: {git_state()}")
        for original, copy in ((built, cli), (app, app_copy)):
            if os.path.exists(copy) and sha256(original) != sha256(copy):
                print(f"note: {original} changed during the runs; the figures are of the copy "
                      "above")

    if table:
        print_details(table, args)
        print_summary(table, args.modes)
    if pair_table:
        print_pairs(pair_table, args.modes)


def print_pairs(pair_table, modes):
    print("\npairs: median time of each command; the ratio of the second to the first in the "
          "same round, median (min-max)\n")
    print("| case | mode | first | median s | second | median s | ratio (min-max) |")
    print("| --- | --- | --- | ---: | --- | ---: | ---: |")
    for (case, mode), (base, timed, (base_s, timed_s, ratio, low, high)) in pair_table.items():
        base, timed = (name.replace("|", "\\|") for name in (base, timed))  # a table's cell
        print(f"| {case} | {mode} | `{base}` | {seconds_cell(base_s)} | `{timed}` | "
              f"{seconds_cell(timed_s)} | {ratio:.2f} ({low:.2f}-{high:.2f}) |")


def built_at(path):
    stamp = datetime.datetime.fromtimestamp(path.stat().st_mtime, datetime.timezone.utc)
    return f"{stamp:%Y-%m-%d %H:%M:%S UTC}"


def seconds_cell(value):
    return f"{value:.3f}" if value >= 0.1 else f"{value:.4f}"


def print_details(table, args):
    for mode in args.modes:
        what = (f"rest {args.rest:g} s before each run" if mode == "one-off"
                else "each command's runs one after another")
        print(f"\n{mode} ({what}); medians; x wc -w is the median of the ratios in one round\n")
        print("| input | command | median s | x `wc -w` | peak MB | peak / file |")
        print("| --- | --- | ---: | ---: | ---: | ---: |")
        for (case, m), (_, rows) in table.items():
            if m != mode:
                continue
            for name, (median, ratio, peak_mb, per_file, _, _) in rows.items():
                print(f"| {case} | `{name}` | {seconds_cell(median)} | {ratio:.2f} | "
                      f"{peak_mb:.1f} | {per_file:.2f} |")


def print_summary(table, modes):
    print("\nsummary: median ratio to wc -w in the same round (least to greatest), and peak RSS /"
          " file size\n")
    print("| input | figure | " + " | ".join(modes) + " | target | goal |")
    print("| --- | --- | " + " | ".join("---:" for _ in modes) + " | --- | --- |")
    cases = dict.fromkeys(case for case, _ in table)
    for case in cases:
        rows = next(summary for (c, _), (_, summary) in table.items() if c == case)
        if "window click" in rows:
            click = next((limit for name, limit in CLICK_TARGETS.items() if case.startswith(name)),
                         None)
            goal = next((limits for name, limits in CLICK_GOALS.items() if case.startswith(name)),
                        {})
            lines = [("click to filled list, s", "window click", 0, click, goal),
                     ("click, x `wc -w`", "window click", 1, None, {}),
                     ("peak MB of the window", "window click", 2, None, {})]
        else:
            default, ignore_case, peak = TARGETS.get(case, (None, None, None))
            goals = [{} if g is None else {"one-off": g} for g in GOALS.get(case, (None,) * 3)]
            lines = [("`wordcount-cli`, x `wc -w`", "wordcount-cli", 1, default, goals[0]),
                     ("`wordcount-cli -i`, x `wc -w`", "wordcount-cli -i", 1, ignore_case, goals[1]),
                     ("peak / file, default", "wordcount-cli", 3, peak, goals[2]),
                     ("peak / file, `-i`", "wordcount-cli -i", 3, peak, goals[2])]
        for label, name, column, limit, goal in lines:
            cells = []
            for mode in modes:
                figures = table[case, mode][1][name] if (case, mode) in table else None
                if figures is None:
                    cells.append("")
                elif column == 0:
                    low, high = figures[4]
                    cells.append(f"{seconds_cell(figures[0])} "
                                 f"({seconds_cell(low)}-{seconds_cell(high)})")
                elif column == 1:
                    low, high = figures[5]
                    cells.append(f"{figures[1]:.2f} ({low:.2f}-{high:.2f})")
                elif column == 2:
                    cells.append(f"{figures[2]:.0f}")
                else:
                    cells.append(f"{figures[3]:.2f}")
            target = ""
            if limit is not None:
                target = f"<= {limit:g}"
                if (case, "one-off") in table:
                    met = table[case, "one-off"][1][name][column] <= limit
                    target += ": met" if met else ": MISSED"
            goal_cells = []
            for mode, bound in goal.items():
                cell = f"{mode} <= {bound:g}"
                if (case, mode) in table:
                    met = table[case, mode][1][name][column] <= bound
                    cell += ": met" if met else ": MISSED"
                goal_cells.append(cell)
            print(f"| {case} | {label} | " + " | ".join(cells) + f" | {target} | "
                  + "; ".join(goal_cells) + " |")


if __name__ == "__main__":
    main()
