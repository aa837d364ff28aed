#!/usr/bin/env python3
"""Makes the benchmark inputs in bench/out/ (git-ignored), or reuses the ones made before.

    python3 bench/make_inputs.py [--out DIR] [--force]

  kjv.txt          the King James Bible as plain text (about 4.3 MB), from Debian's packages
                   bible-kjv-text (the text, in that package's own compressed format) and
                   bible-kjv (the `bible` program, the only reader of that format): both are
                   fetched with `apt-get download`, unpacked with `dpkg-deb -x`, and
                   `bible Gen1:1-Rev22:21` writes the whole book, pretty-printed (book and
                   chapter headings, numbered verses, lines of at most 79 bytes, LF)
  kjv-x10.txt      that book 10 times over (about 43 MB)
  kjv-x100.txt     100 times over (about 430 MB)
  distinct-5m.txt  5 000 000 distinct random words of 5 to 12 characters from b-z and 1-9 (none
                   of them delimits a word), ten to a line, separated by spaces (about 47 MB)
  zipf-40mb.txt    make_text.py's English-like text of 40 MB (Zipf word frequencies)
  kjv-x100.txt.gz  kjv-x100.txt compressed by `gzip -6 -n` (about 130 MB), for -z
  kjv-shards/      kjv-000.txt to kjv-099.txt, each a copy of kjv.txt: kjv-x100.txt as 100
                   shards, for --merge

A file is made again only when it is missing, when its size is not the one recorded in
inputs.json at the time it was made (for kjv-shards, the size of each shard), or with --force. The last line of the output is that record
as JSON: {"name": {"path": ..., "bytes": ...}, ...}. Every input is the same bytes on every
machine: the Debian package is pinned by its version in the record, the rest come from fixed seeds.
Nothing here may be committed.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # make_text.py is imported from the source tree: leave no cache
DEFAULT_OUT = HERE / "out"
MANIFEST = "inputs.json"
SHARDS = 100
DISTINCT_WORDS = 5_000_000
DISTINCT_SEED = 47
ZIPF_BYTES = 40_000_000
# Letters and digits that never delimit a word: the small letter a and the digit 0 do.
ALPHABET = b"bcdefghijklmnopqrstuvwxyz123456789"


def log(message):
    print(message, file=sys.stderr, flush=True)


def fetch_kjv(out):
    """Writes out/kjv.txt from the Debian packages; returns the version of bible-kjv-text."""
    debs = out / "debs"
    unpacked = out / "kjv-unpacked"
    debs.mkdir(parents=True, exist_ok=True)
    for package in ("bible-kjv-text", "bible-kjv"):
        if not glob.glob(str(debs / f"{package}_*.deb")):
            log(f"apt-get download {package} (into {debs})")
            subprocess.run(["apt-get", "download", package], cwd=debs, check=True,
                           stdout=subprocess.DEVNULL)
    shutil.rmtree(unpacked, ignore_errors=True)
    for deb in sorted(debs.glob("*.deb")):
        subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked)], check=True)
    data = unpacked / "usr" / "lib" / "bible.data"
    program = unpacked / "usr" / "bin" / "bible"
    if not data.is_file() or not os.access(program, os.X_OK):
        raise SystemExit(f"make_inputs.py: no {data} or {program} in the unpacked packages")
    # bible.data starts "EC02Compressed Data File": neither plain text nor gzip, so the package's
    # own program has to decompress it.
    log(f"{data}: {data.stat().st_size} bytes, compressed; decompressing with {program.name}")
    env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}  # lines of 79, as by default
    env["LC_ALL"] = "C"
    with open(out / "kjv.txt", "wb") as text:
        subprocess.run([str(program), "-p", str(data.parent), "Gen1:1-Rev22:21"], stdout=text,
                       stdin=subprocess.DEVNULL, env=env, check=True)
    version = subprocess.run(["dpkg-deb", "-f", str(next(debs.glob("bible-kjv-text_*.deb"))),
                              "Version"], stdout=subprocess.PIPE, check=True, text=True)
    return version.stdout.strip()


def repeat(source, target, times):
    book = source.read_bytes()
    with open(target, "wb") as f:
        for _ in range(times):
            f.write(book)


def write_distinct(target):
    sys.path.insert(0, str(HERE))
    from make_text import SplitMix64  # pylint: disable=import-outside-toplevel

    rng = SplitMix64(DISTINCT_SEED)
    pairs = [bytes((a, b)) for b in ALPHABET for a in ALPHABET]  # two base-34 digits at a time
    base = len(ALPHABET)
    seen = set()
    with open(target, "wb") as f:
        line = []
        while len(seen) < DISTINCT_WORDS:
            # One draw gives the length (3 bits) and up to 12 base-34 digits (34^12 < 2^61).
            x = rng.next()
            length = 5 + (x & 7)
            v = x >> 3
            chars = []
            for _ in range((length + 1) // 2):
                v, d = divmod(v, base * base)
                chars.append(pairs[d])
            word = b"".join(chars)[:length]
            if word in seen:
                continue
            seen.add(word)
            line.append(word)
            if len(line) == 10:
                f.write(b" ".join(line) + b"\n")
                line = []
        if line:
            f.write(b" ".join(line) + b"\n")


def write_gzip(source, target):
    # gzip itself (Debian's gzip is essential): Python's gzip module takes several times longer.
    # -n leaves out the name and time, so that the same text always gives the same bytes.
    with open(target, "wb") as f:
        subprocess.run(["gzip", "-6", "-n", "-c", str(source)], stdout=f, check=True)


def shard_paths(directory):
    return [directory / f"kjv-{n:03d}.txt" for n in range(SHARDS)]


def write_shards(source, directory):
    directory.mkdir(exist_ok=True)
    for path in shard_paths(directory):
        shutil.copyfile(source, path)


def write_zipf(target):
    sys.path.insert(0, str(HERE))
    import make_text  # pylint: disable=import-outside-toplevel

    target.write_bytes(make_text.make_text(ZIPF_BYTES))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[3:]))
    parser.add_argument("--out", default=str(DEFAULT_OUT), help=f"directory ({DEFAULT_OUT})")
    parser.add_argument("--force", action="store_true", help="make every file again")
    args = parser.parse_args()
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    manifest_path = out / MANIFEST
    try:
        manifest = {} if args.force else json.loads(manifest_path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        manifest = {}

    def fresh(name, file=None):
        entry = manifest.get(name)
        path = out / (file or f"{name}.txt")
        return entry is not None and path.is_file() and path.stat().st_size == entry["bytes"]

    def record(name, file=None, **extra):
        path = out / (file or f"{name}.txt")
        manifest[name] = {"path": str(path), "bytes": path.stat().st_size, **extra}
        manifest_path.write_text(json.dumps(manifest, indent=1) + "\n", encoding="utf-8")
        log(f"{path}: {manifest[name]['bytes']} bytes")

    if not fresh("kjv"):
        version = fetch_kjv(out)
        record("kjv", package=f"bible-kjv-text {version}")
        for name in ("kjv-x10", "kjv-x100", "kjv-x100-gz", "kjv-shards"):
            manifest.pop(name, None)  # the book changed: so do its repeats
    for name, times in (("kjv-x10", 10), ("kjv-x100", 100)):
        if not fresh(name):
            log(f"writing {name}.txt: kjv.txt {times} times")
            repeat(out / "kjv.txt", out / f"{name}.txt", times)
            record(name, copies=times)
            if name == "kjv-x100":
                manifest.pop("kjv-x100-gz", None)  # compressed from it
    if not fresh("kjv-x100-gz", "kjv-x100.txt.gz"):
        log("writing kjv-x100.txt.gz: gzip -6 -n kjv-x100.txt (about 20 s)")
        write_gzip(out / "kjv-x100.txt", out / "kjv-x100.txt.gz")
        record("kjv-x100-gz", "kjv-x100.txt.gz", of="kjv-x100")
    shards = out / "kjv-shards"
    book_bytes = manifest["kjv"]["bytes"]
    entry = manifest.get("kjv-shards")
    if entry is None or not all(p.is_file() and p.stat().st_size == book_bytes
                                for p in shard_paths(shards)):
        log(f"writing kjv-shards/: {SHARDS} copies of kjv.txt")
        write_shards(out / "kjv.txt", shards)
        manifest["kjv-shards"] = {"path": str(shards), "bytes": SHARDS * book_bytes,
                                  "files": [str(p) for p in shard_paths(shards)]}
        manifest_path.write_text(json.dumps(manifest, indent=1) + "\n", encoding="utf-8")
        log(f"{shards}: {SHARDS} files, {SHARDS * book_bytes} bytes")
    if not fresh("distinct-5m"):
        log(f"writing distinct-5m.txt: {DISTINCT_WORDS} distinct words (about 30 s)")
        write_distinct(out / "distinct-5m.txt")
        record("distinct-5m", words=DISTINCT_WORDS)
    if not fresh("zipf-40mb"):
        log("writing zipf-40mb.txt with make_text.py (about a minute)")
        write_zipf(out / "zipf-40mb.txt")
        record("zipf-40mb")
    print(json.dumps(manifest))


if __name__ == "__main__":
    main()
