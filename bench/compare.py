#!/usr/bin/env python3
"""Times wordcount-cli against `wc -w` and a plain Python count on one English-like text.

    python3 bench/compare.py [--cli PATH] [--text FILE | --mb 40] [--runs 5]

Makes the ~40 MB text of make_text.py in a temporary directory (or takes FILE), checks once that
wordcount-cli and python_count.py find the same words with the same counts, then runs each command
once to warm up and RUNS times more, with its output sent to /dev/null. It prints the
best wall-clock time of each, its ratio to `wc -w`, and the child's peak resident memory
(ru_maxrss from wait4, so the figure is the child's own, not this script's) in MB and as a multiple
of the file's size, beside the targets. Every command runs in this process's locale, or in
--locale NAME when given. Nothing is asserted: the exit status is non-zero only when a command
fails.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_CLI = HERE.parent / "build-bench" / "src" / "cli" / "wordcount-cli"
MB = 1_000_000


def effective_locale(env):
    for name in ("LC_ALL", "LC_CTYPE", "LANG"):
        if env.get(name):
            return f"{env[name]} (from {name})"
    return "POSIX (no LC_ALL, LC_CTYPE or LANG set)"


class Runner:
    """Runs a command with its output to /dev/null and measures its time and peak memory.

    A process's peak resident size (ru_maxrss) counts the memory that it had before it started
    its program, and a child starts as a copy of this Python process, which holds tens of MB. So
    the command is started by GNU time, a small program, and its figure is read back; without
    GNU time, the child's ru_maxrss from wait4 is used, and no figure can then be below this
    script's own size.
    """

    GNU_TIME = "/usr/bin/time"

    def __init__(self, scratch):
        self.report = os.path.join(scratch, "peak.txt")
        self.exact = os.access(self.GNU_TIME, os.X_OK)

    def describe(self):
        if self.exact:
            return "peak RSS: each command's own ru_maxrss, measured by GNU time around it"
        return ("peak RSS: ru_maxrss of each child from wait4; GNU time is missing, so figures "
                f"below this script's own {own_peak() / MB:.0f} MB are that floor")

    def run(self, argv, env):
        """Returns (seconds, peak RSS in bytes)."""
        launcher = [self.GNU_TIME, "-f", "%M", "-o", self.report] if self.exact else []
        with open(os.devnull, "wb") as devnull:
            start = time.perf_counter()
            child = subprocess.Popen(launcher + argv, stdin=subprocess.DEVNULL, stdout=devnull,
                                     env=env)
            _, status, usage = os.wait4(child.pid, 0)
            seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        child.returncode = code  # reaped here already: Popen must not wait for it again
        if code != 0:
            raise SystemExit(f"compare.py: {' '.join(argv)} exited with {code}")
        if self.exact:
            with open(self.report, encoding="ascii") as f:
                return seconds, int(f.read().split()[-1]) * 1024  # kilobytes
        return seconds, usage.ru_maxrss * 1024  # Linux reports kilobytes


def own_peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def same_counts(cli, peer, text, flags, env):
    """True when both programs print the same rows, in whatever order."""
    def rows(argv):
        out = subprocess.run(argv, stdout=subprocess.PIPE, env=env, check=True).stdout
        return sorted(out.splitlines())
    return rows([cli, *flags, text]) == rows([sys.executable, peer, *flags, text])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=str(DEFAULT_CLI), help=f"wordcount-cli ({DEFAULT_CLI})")
    parser.add_argument("--text", help="use this file instead of making one")
    parser.add_argument("--mb", type=float, default=40, help="size of the text to make (40)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command (5)")
    parser.add_argument("--locale", help="run every command with LC_ALL set to this")
    parser.add_argument("--no-check", action="store_true", help="skip the check of the counts")
    args = parser.parse_args()

    cli = str(Path(args.cli).resolve())
    if not os.access(cli, os.X_OK):
        raise SystemExit(f"compare.py: no wordcount-cli at {cli}; build it or pass --cli PATH")
    env = dict(os.environ)
    if args.locale:
        env["LC_ALL"] = args.locale
    peer = str(HERE / "python_count.py")

    with tempfile.TemporaryDirectory(prefix="wordcount-bench.") as scratch:
        if args.text:
            text = str(Path(args.text).resolve())
        else:
            sys.path.insert(0, str(HERE))
            import make_text  # pylint: disable=import-outside-toplevel

            text = os.path.join(scratch, "text.txt")
            print(f"Making a {args.mb:g} MB text with make_text.py ...", flush=True)
            Path(text).write_bytes(make_text.make_text(int(args.mb * MB)))
        size = os.path.getsize(text)

        commands = [
            ("wordcount-cli", [cli, text]),
            ("wordcount-cli -i", [cli, "-i", text]),
            ("wc -w", ["wc", "-w", text]),
            ("python Counter", [sys.executable, peer, text]),
            ("python Counter -i", [sys.executable, peer, "-i", text]),
        ]
        c_env = dict(env, LC_ALL="C")

        print(f"file: {text}, {size} bytes ({size / MB:.1f} MB)")
        print(f"locale: {effective_locale(env)}, for every command but the last row")
        print(f"cpu: {cpu_model()}, {os.cpu_count()} cores; best of {args.runs} runs after one "
              "warm-up run")
        runner = Runner(scratch)
        print(runner.describe())
        if not args.no_check:
            for flags in ([], ["-i"]):
                verdict = "same" if same_counts(cli, peer, text, flags, env) else "DIFFERENT"
                option = "".join(" " + flag for flag in flags)
                print(f"check: wordcount-cli{option} and python_count.py{option}: {verdict} rows")

        timed = commands + [("wc -w, LC_ALL=C", ["wc", "-w", text])]
        envs = [env] * len(commands) + [c_env]
        times = [[] for _ in timed]
        peaks = [0] * len(timed)
        # Each command's runs follow one another, after a warm-up run of its own: run in turns
        # with the others, a count would start on memory just freed by a 600 MB Python process
        # and pay for the system's work on it.
        for i, ((_, argv), run_env) in enumerate(zip(timed, envs)):
            for round_ in range(args.runs + 1):
                seconds, peak = runner.run(argv, run_env)
                peaks[i] = max(peaks[i], peak)
                if round_ > 0:  # round 0 warms the page cache and the binaries
                    times[i].append(seconds)

    wc_best = min(times[2])
    targets = {"wordcount-cli": 1.0, "wordcount-cli -i": 1.2}
    print()
    print(f"{'command':<20} {'best s':>8} {'median s':>9} {'x wc -w':>8} {'peak MB':>8} "
          f"{'peak/file':>9}  targets (time; peak <= 3.0 x file)")
    for i, (name, _) in enumerate(timed):
        best = min(times[i])
        ratio = best / wc_best
        per_file = peaks[i] / size
        note = ""
        if name in targets:
            limit = targets[name]
            note = (f"<= {limit:.1f} x wc -w: {'met' if ratio <= limit else 'MISSED'}; "
                    f"peak: {'met' if per_file <= 3.0 else 'MISSED'}")
        print(f"{name:<20} {best:8.3f} {statistics.median(times[i]):9.3f} {ratio:8.2f} "
              f"{peaks[i] / MB:8.1f} {per_file:9.2f}  {note}")


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
