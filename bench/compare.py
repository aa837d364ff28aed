#!/usr/bin/env python3
"""Times wordcount-cli, default and -i, against `wc -w` on a real text and on made ones.

    python3 bench/compare.py                    # the whole table: every input, both modes
    python3 bench/compare.py --cases kjv-x10,distinct-5m --modes one-off --runs 9
    python3 bench/compare.py --text FILE        # a file of yours instead, both modes
    python3 bench/compare.py --cases kjv-x100-gz,merge-100 --no-app   # -z and --merge only

Inputs, made by make_inputs.py into bench/out/ (git-ignored) the first time a case asks for them
and reused after (only those of the cases asked for are made):
  kjv-x100         the King James Bible (Debian's bible-kjv-text) 100 times over, ~430 MB
  kjv-x10          the same 10 times over, ~43 MB
  distinct-5m      5 000 000 distinct random words, ~47 MB
  kjv-x10-pinned   kjv-x10 with every command, wc -w too, under `taskset -c 2` (one core)
  kjv-x10-pinned2  the same under `taskset -c 2,3` (two cores)
  zipf-40mb        make_text.py's English-like text with Zipf word frequencies, 40 MB

Pairs, a command timed against one or more peers, other ways of the same count or of the same
work, instead of wc -w (each peer and the command run in every round; the ratio is the command's
time over the peer's in the same round, min-max beside the median, and the peak ratio is the
command's greatest peak RSS over the peer's):
  kjv-x100-gz      wordcount-cli -z kjv-x100.txt.gz against zcat kjv-x100.txt.gz | wordcount-cli -
  kjv-x100-z-plain wordcount-cli -z kjv-x100.txt against wordcount-cli kjv-x100.txt (a file that
                   is not compressed takes the usual path)
  merge-100        wordcount-cli --merge of the 100 tables of kjv-shards/ (made once, at the
                   start, by the same wordcount-cli) against wordcount-cli kjv-shards/*
  files-10k-4k     wordcount-cli on the 10 000 files of about 4.3 KB of files-10k-4k/ (kjv-x10.txt
                   cut at line ends) against wc -w on the same files, the same argument list, and
                   against wordcount-cli kjv-x10.txt, their concatenation
  files-2k-215k    wordcount-cli on the 2 000 files of about 215 KB of files-2k-215k/ (kjv-x100.txt
                   cut at line ends, like a shelf of books) against wordcount-cli kjv-x100.txt
  shards-100       wordcount-cli kjv-shards/* (100 copies of the book) against wordcount-cli
                   kjv-x100.txt, their concatenation
  pipe-kjv-x100    the pipeline cat kjv-x100.txt | wordcount-cli - against cat kjv-x100.txt | cat
                   > /dev/null, each timed whole (sh -c)
  shards-100-gz    wordcount-cli -z kjv-shards-gz/* (the shards, each gzip -6) against
                   zcat kjv-shards-gz/* | wordcount-cli -
  few-words-40k    wordcount-cli on the 40 000 files of few-words-40k/, each the line "bee cee
                   wekkkkk", against wordcount-cli few-words-x40k.txt, their concatenation: the
                   figure is the peak RSS over so many files
A command and a peer that print the same rows are checked to print the same bytes first (unless
--no-check); wc -w and cat are not. Every shard of kjv-shards starts with a delimiter (the book's
first LF), and so counts an empty word of its own where the concatenation counts one: there the
rows are checked but the empty word's. The files of a directory are given on the command line
relative to bench/out/, where every command runs, so that 40 000 of them fit in one argument
list (no shell glob and no xargs, which could split them over several runs).

Thread starts:
  threads-10k      the threads that one run of wordcount-cli on the 10 000 files of files-10k-4k/
                   starts (the clone and clone3 calls with CLONE_THREAD that succeeded, traced by
                   strace -f -qq -e trace=clone,clone3), beside the cores that this process may
                   use (os.sched_getaffinity), which its children inherit; one run per mode, after
                   the rest in one-off mode. Skipped, with a note, when strace is missing.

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
CLICK_GOALS, those of the present work, in the modes they name); then the pairs, and their
summary beside PAIR_TARGETS; then the thread starts beside THREAD_TARGETS. Every command runs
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
# The targets of the pairs, per case: for each peer, in the order of PAIRS, (the command's time /
# the peer's, its peak / the peer's peak), and the command's own peak in MB; None where there is
# none.
PAIR_TARGETS = {
    "files-10k-4k": (((0.25, None), (5.0, 1.5)), None),
    "files-2k-215k": (((1.5, 1.5),), None),
    "shards-100": (((1.3, None),), None),
    "pipe-kjv-x100": (((1.3, None),), None),
    "kjv-x100-gz": (((0.40, None),), None),
    "shards-100-gz": (((0.12, None),), None),
    "few-words-40k": (((None, None),), 20.0),
}
# The thread starts of one run, at most the cores that the process may use plus this many.
THREAD_TARGETS = {"threads-10k": 2}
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

# What is checked of a peer's output against the command's: the same bytes; the same bytes but
# the empty word's row (each file that starts with a delimiter counts one empty word, and every
# shard of kjv-shards does, where their concatenation counts one); nothing (another program).
SAME = "the same bytes"
SAME_BUT_EMPTY = "the same bytes but the empty word's row"
UNCHECKED = None
# name: (the inputs made by make_inputs.py that its commands read, the peers: (label, argv, what
# is checked) each, and (label, argv) of the command timed); argv is a function of the CLI, the
# inputs' records and the scratch directory.
PAIRS = {
    "kjv-x100-gz": (
        ("kjv-x100-gz",),
        [("zcat FILE | wordcount-cli -",
          lambda cli, files, _: ["sh", "-c", 'zcat "$0" | "$1" -', path(files, "kjv-x100-gz"),
                                 cli], SAME)],
        ("wordcount-cli -z FILE", lambda cli, files, _: [cli, "-z", path(files, "kjv-x100-gz")])),
    "kjv-x100-z-plain": (
        ("kjv-x100",),
        [("wordcount-cli FILE", lambda cli, files, _: [cli, path(files, "kjv-x100")], SAME)],
        ("wordcount-cli -z FILE", lambda cli, files, _: [cli, "-z", path(files, "kjv-x100")])),
    "merge-100": (
        ("kjv-shards",),
        [("wordcount-cli SHARD...",
          lambda cli, files, _: [cli, *members(files["kjv-shards"])], SAME)],
        ("wordcount-cli --merge TABLE...",
         lambda cli, files, scratch: [cli, "--merge",
                                      *tables_of(cli, files["kjv-shards"], scratch)])),
    "files-10k-4k": (
        ("files-10k-4k", "kjv-x10"),
        [("wc -w FILE...", lambda cli, files, _: ["wc", "-w", *members(files["files-10k-4k"])],
          UNCHECKED),
         ("wordcount-cli CONCATENATION",
          lambda cli, files, _: [cli, path(files, "kjv-x10")], SAME)],
        ("wordcount-cli FILE...", lambda cli, files, _: [cli, *members(files["files-10k-4k"])])),
    "files-2k-215k": (
        ("files-2k-215k", "kjv-x100"),
        [("wordcount-cli CONCATENATION",
          lambda cli, files, _: [cli, path(files, "kjv-x100")], SAME)],
        ("wordcount-cli FILE...", lambda cli, files, _: [cli, *members(files["files-2k-215k"])])),
    "shards-100": (
        ("kjv-shards", "kjv-x100"),
        [("wordcount-cli CONCATENATION",
          lambda cli, files, _: [cli, path(files, "kjv-x100")], SAME_BUT_EMPTY)],
        ("wordcount-cli SHARD...", lambda cli, files, _: [cli, *members(files["kjv-shards"])])),
    "pipe-kjv-x100": (
        ("kjv-x100",),
        [("cat FILE | cat > /dev/null",
          lambda cli, files, _: ["sh", "-c", 'cat "$0" | cat > /dev/null',
                                 path(files, "kjv-x100")], UNCHECKED)],
        ("cat FILE | wordcount-cli -",
         lambda cli, files, _: ["sh", "-c", 'cat "$0" | "$1" -', path(files, "kjv-x100"), cli])),
    "shards-100-gz": (
        ("kjv-shards-gz",),
        [("zcat SHARD.gz... | wordcount-cli -",
          lambda cli, files, _: ["sh", "-c", 'cli=$1; shift; zcat -- "$@" | "$cli" -', "sh", cli,
                                 *members(files["kjv-shards-gz"])], SAME_BUT_EMPTY)],
        ("wordcount-cli -z SHARD.gz...",
         lambda cli, files, _: [cli, "-z", *members(files["kjv-shards-gz"])])),
    "few-words-40k": (
        ("few-words-40k", "few-words-x40k"),
        [("wordcount-cli CONCATENATION",
          lambda cli, files, _: [cli, path(files, "few-words-x40k")], SAME)],
        ("wordcount-cli FILE...", lambda cli, files, _: [cli, *members(files["few-words-40k"])])),
}
# name: the input made by make_inputs.py, a directory, on whose files one run's threads are counted.
THREADS = {"threads-10k": "files-10k-4k"}
ALL_CASES = [*CASES, *PAIRS, *THREADS]


def path(files, key):
    return files[key]["path"]


def members(entry):
    """The files of a directory input, in order, relative to bench/out/ (where commands run)."""
    return [entry["pattern"].format(n) for n in range(entry["count"])]


def tables_of(cli, entry, scratch):
    """The count tables of the shards of `entry`, written once into scratch/tables/."""
    directory = Path(scratch) / "tables"
    shards = members(entry)
    tables = [directory / Path(shard).name for shard in shards]
    if not directory.is_dir():
        directory.mkdir()
        for shard, table in zip(shards, tables):
            with open(table, "wb") as out:
                subprocess.run([cli, shard], stdout=out, cwd=Path(entry["path"]).parent,
                               check=True)
    return [str(table) for table in tables]


def thread_starts(cli, files, env, cwd, trace):
    """The threads that one run of wordcount-cli on `files` starts, as strace sees them."""
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace, cli, *files],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env, cwd=cwd,
                   check=True)
    starts = 0
    unfinished = {}  # pid: whether the call that it has not returned from yet starts a thread
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            pid, _, call = line.partition(" ")
            call = call.lstrip()  # strace pads a pid of fewer than five digits with spaces
            if call.startswith("<... clone"):  # the end of a call that another one interrupted
                thread = unfinished.pop(pid, False)
            elif call.startswith(("clone(", "clone3(")):
                thread = "CLONE_THREAD" in call
                if call.rstrip().endswith("<unfinished ...>"):
                    unfinished[pid] = thread
                    continue
            else:
                continue
            result = call.rsplit(") = ", 1)[1:]
            # The caller sees the new thread's id; a call that failed returns -1 (or ?).
            if thread and result and result[0].split()[0].isdigit() and int(result[0].split()[0]):
                starts += 1
    return starts


def same_output(argvs, env, cwd, but_empty=False):
    """True when every command of `argvs` prints the same bytes (with but_empty, once the empty
    word's row, the one line that starts with a TAB, is left out)."""
    digests = set()
    for argv in argvs:
        h = hashlib.sha256()
        with subprocess.Popen(argv, stdout=subprocess.PIPE, env=env, cwd=cwd) as child:
            for line in child.stdout:
                if not (but_empty and line.startswith(b"\t")):
                    h.update(line)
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

    def __init__(self, scratch, cwd):
        self.report = os.path.join(scratch, "peak.txt")
        self.exact = os.access(self.GNU_TIME, os.X_OK)
        self.cwd = cwd  # where every command runs: bench/out/, which relative names start from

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
                                     stderr=stderr, env=env, cwd=self.cwd)
            _, status, usage = os.wait4(child.pid, 0)
            seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        child.returncode = code  # reaped here already: Popen must not wait for it again
        if code != 0:
            where = f" (its messages: {stderr.name})" if stderr is not None else ""
            shown = " ".join(full if len(full) <= 12 else [*full[:12], f"... ({len(full)} words)"])
            raise SystemExit(f"compare.py: {shown} exited with {code}{where}")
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


def summarise_pair(results, peer, timed):
    """Returns (median s of each, median ratio of timed to peer, min ratio, max ratio, peak MB of
    each, the ratio of the peaks)."""
    ratios = [t / b for (t, _), (b, _) in zip(results[timed], results[peer])]
    peer_peak, timed_peak = (max(p for _, p in results[name]) for name in (peer, timed))
    return (statistics.median(s for s, _ in results[peer]),
            statistics.median(s for s, _ in results[timed]),
            statistics.median(ratios), min(ratios), max(ratios),
            peer_peak / MB, timed_peak / MB, timed_peak / peer_peak)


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


def make_inputs(out, names):
    """Makes the inputs `names` (and what they are made from); returns every input's record."""
    made = subprocess.run([sys.executable, str(HERE / "make_inputs.py"), "--out", str(out),
                           *names], stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(made.stdout.strip().splitlines()[-1])


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], epilog="\n".join(__doc__.splitlines()[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=str(DEFAULT_CLI), help=f"wordcount-cli ({DEFAULT_CLI})")
    parser.add_argument("--cases", default=",".join(ALL_CASES),
                        help=f"comma-separated inputs to time ({','.join(ALL_CASES)})")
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
        if case not in ALL_CASES:
            parser.error(f"unknown case {case!r}; known: {', '.join(ALL_CASES)}")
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

    app = Path(args.app).resolve()
    clicking = not args.no_app and os.access(app, os.X_OK)
    if args.text:
        text = Path(args.text).resolve()
        files = {"text": {"path": str(text), "bytes": text.stat().st_size}}
        cases = {text.name: ("text", [])}
        pairs = {}
        threads = {}
        clicked = {text.name: "text"}
        cwd = None
    else:
        cases = {name: CASES[name] for name in args.cases if name in CASES}
        pairs = {name: PAIRS[name] for name in args.cases if name in PAIRS}
        threads = {name: THREADS[name] for name in args.cases if name in THREADS}
        clicked = {"kjv-x100": "kjv-x100"} if clicking else {}
        wanted = ([key for key, _ in cases.values()] +
                  [key for keys, _, _ in pairs.values() for key in keys] +
                  list(threads.values()) + list(clicked.values()))
        cwd = Path(args.out).resolve()
        files = make_inputs(cwd, list(dict.fromkeys(wanted))) if wanted else {}
    book = Path(args.book)
    if book.is_file():
        files["book"] = {"path": str(book.resolve()), "bytes": book.stat().st_size}
        clicked = {book.name: "book", **clicked}
    if not clicking:
        clicked = {}

    with tempfile.TemporaryDirectory(prefix="wordcount-bench.") as scratch:
        cli = os.path.join(scratch, "wordcount-cli")
        shutil.copy2(built, cli)
        app_copy = os.path.join(scratch, "app_bench")
        if clicked:
            shutil.copy2(app, app_copy)
        runner = Runner(scratch, cwd)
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
        used = ([key for key, _ in cases.values()] +
                [key for keys, _, _ in pairs.values() for key in keys] +
                list(threads.values()) + list(clicked.values()))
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

        pair_table = run_pairs(pairs, runner, cli, files, scratch, env, args)
        thread_table = run_threads(threads, runner, cli, files, env, args, scratch)
        print(f"finished: {now()}, git HEAD now: {git_state()}")
        for original, copy in ((built, cli), (app, app_copy)):
            if os.path.exists(copy) and sha256(original) != sha256(copy):
                print(f"note: {original} changed during the runs; the figures are of the copy "
                      "above")

    if table:
        print_details(table, args)
        print_summary(table, args.modes)
    if pair_table:
        print_pairs(pair_table)
        print_pair_summary(pair_table, args.modes)
    if thread_table:
        print_threads(thread_table, args.modes)


def run_pairs(pairs, runner, cli, files, scratch, env, args):
    """Times each pair; returns {(case, mode): [(peer, command, summarise_pair()) per peer]}."""
    table = {}
    for case, (keys, peers, (timed_name, timed_argv)) in pairs.items():
        commands = [(name, argv(cli, files, scratch)) for name, argv, _ in peers]
        commands.append((timed_name, timed_argv(cli, files, scratch)))
        if not args.no_check:
            for (name, _, checked), (_, argv) in zip(peers, commands):
                if checked is UNCHECKED:
                    continue
                same = same_output([argv, commands[-1][1]], env, runner.cwd,
                                   but_empty=checked == SAME_BUT_EMPTY)
                left_out = "" if checked == SAME else " (the empty word's row left out)"
                print(f"  check: {timed_name} and {name}: {'same' if same else 'DIFFERENT'} "
                      f"output{left_out}", flush=True)
        runs = args.big_runs if max(files[key]["bytes"] for key in keys) > BIG else args.runs
        for mode in args.modes:
            print(f"[{now()}] {case} {mode}, {runs} runs, load average {load()} ...", flush=True)
            results = measure(runner, commands, env, [], mode, runs, args.rest)
            for name, timed in results.items():
                print(f"  {name:<35} " + " ".join(f"{s:.4f}" for s, _ in timed) + " s")
            table[case, mode] = [(name, timed_name, summarise_pair(results, name, timed_name))
                                 for name, _, _ in peers]
    return table


def run_threads(threads, runner, cli, files, env, args, scratch):
    """Counts the thread starts of one run per case and mode; returns {(case, mode): starts}."""
    table = {}
    if threads and shutil.which("strace") is None:
        print(f"thread starts: skipped ({', '.join(threads)}): no strace (Debian package strace)")
        return table
    for case, key in threads.items():
        names = members(files[key])
        for mode in args.modes:
            print(f"[{now()}] {case} {mode}, load average {load()} ...", flush=True)
            runner.run([cli, *names], env)  # warms the page cache, and the memory back to back
            if mode == "one-off":
                time.sleep(args.rest)
            starts = thread_starts(cli, names, env, runner.cwd, os.path.join(scratch, "trace"))
            print(f"  thread starts: {starts}, cores this process may use: {cores()}")
            table[case, mode] = starts
    return table


def cores():
    return len(os.sched_getaffinity(0))


def print_pairs(pair_table):
    print("\npairs: median time of each command; the ratio of the command's time to the peer's "
          "in the same round, median (min-max); the greatest peak RSS of each, and their ratio\n")
    print("| case | mode | peer | median s | command | median s | ratio (min-max) | peer's peak MB "
          "| peak MB | peak ratio |")
    print("| --- | --- | --- | ---: | --- | ---: | ---: | ---: | ---: | ---: |")
    for (case, mode), rows in pair_table.items():
        for peer, timed, (peer_s, timed_s, ratio, low, high, peer_mb, timed_mb, peaks) in rows:
            peer, timed = (name.replace("|", "\\|") for name in (peer, timed))  # a table's cell
            print(f"| {case} | {mode} | `{peer}` | {seconds_cell(peer_s)} | `{timed}` | "
                  f"{seconds_cell(timed_s)} | {ratio:.2f} ({low:.2f}-{high:.2f}) | {peer_mb:.1f} | "
                  f"{timed_mb:.1f} | {peaks:.2f} |")


def print_pair_summary(pair_table, modes):
    print("\npairs summary: the command's time / the peer's in the same round, median (least to "
          "greatest), its peak / the peer's, and its own peak MB\n")
    print_head(["case", "figure"], modes, ["target"])
    for case in dict.fromkeys(case for case, _ in pair_table):
        peer_limits, peak_limit = PAIR_TARGETS.get(case, ((), None))
        rows = next(rows for (c, _), rows in pair_table.items() if c == case)
        # (label, peer, column of summarise_pair(), its cell, target)
        lines = []
        for n, (peer, _, _) in enumerate(rows):
            time_limit, peak_ratio_limit = peer_limits[n] if n < len(peer_limits) else (None, None)
            lines.append((f"x `{peer}`", n, 2, lambda f: f"{f[2]:.2f} ({f[3]:.2f}-{f[4]:.2f})",
                          time_limit))
            lines.append((f"peak, x `{peer}`", n, 7, lambda f: f"{f[7]:.2f}", peak_ratio_limit))
        lines.append(("peak MB", 0, 6, lambda f: f"{f[6]:.1f}", peak_limit))
        for label, n, column, cell, limit in lines:
            cells = [cell(pair_table[case, mode][n][2]) if (case, mode) in pair_table else ""
                     for mode in modes]
            one_off = pair_table.get((case, "one-off"))
            target = target_cell(limit, None if one_off is None else one_off[n][2][column])
            label = label.replace("|", "\\|")
            print(f"| {case} | {label} | " + " | ".join(cells) + f" | {target} |")


def print_head(before, modes, after):
    """The head of a Markdown table: the columns `before`, one of figures per mode, `after`."""
    print("| " + " | ".join([*before, *modes, *after]) + " |")
    print("| " + " | ".join(["---"] * len(before) + ["---:"] * len(modes) + ["---"] * len(after))
          + " |")


def target_cell(limit, figure, prefix=""):
    """A target's cell: "<= limit", and whether the figure of the one-off mode (None when that
    mode was not run) meets it; empty when there is no target."""
    if limit is None:
        return ""
    cell = f"<= {prefix}{limit:g}"
    if figure is not None:
        cell += ": met" if figure <= limit else ": MISSED"
    return cell


def print_threads(thread_table, modes):
    print(f"\nthread starts of one run, beside the {cores()} cores this process may use\n")
    print_head(["case"], modes, ["target"])
    for case in dict.fromkeys(case for case, _ in thread_table):
        cells = [str(thread_table.get((case, mode), "")) for mode in modes]
        target = ""
        if case in THREAD_TARGETS:
            target = target_cell(cores() + THREAD_TARGETS[case],
                                 thread_table.get((case, "one-off")),
                                 f"cores + {THREAD_TARGETS[case]} = ")
        print(f"| {case} | " + " | ".join(cells) + f" | {target} |")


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
    print_head(["input", "figure"], modes, ["target", "goal"])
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
            one_off = table.get((case, "one-off"))
            target = target_cell(limit, None if one_off is None else one_off[1][name][column])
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
