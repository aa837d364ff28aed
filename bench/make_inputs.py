#!/usr/bin/env python3
"""Makes the benchmark inputs in bench/out/ (git-ignored), or reuses the ones made before.

    python3 bench/make_inputs.py [--out DIR] [--force] [NAME...]

Makes the inputs NAME (all of them when none is named) and those they are made from:

  kjv              the King James Bible as plain text, kjv.txt (about 4.3 MB), from Debian's
                   packages bible-kjv-text (the text, in that package's own compressed format) and
                   bible-kjv (the `bible` program, the only reader of that format): both are
                   fetched with `apt-get download`, unpacked with `dpkg-deb -x`, and
                   `bible Gen1:1-Rev22:21` writes the whole book, pretty-printed (book and
                   chapter headings, numbered verses, lines of at most 79 bytes, LF)
  kjv-x10          kjv-x10.txt, that book 10 times over (about 43 MB)
  kjv-x100         kjv-x100.txt, 100 times over (about 430 MB)
  distinct-5m      distinct-5m.txt, 5 000 000 distinct random words of 5 to 12 characters from
                   b-z and 1-9 (none of them delimits a word), ten to a line, separated by spaces
                   (about 47 MB)
  zipf-40mb        zipf-40mb.txt, make_text.py's English-like text of 40 MB (Zipf word
                   frequencies)
  kjv-x100-gz      kjv-x100.txt.gz, kjv-x100.txt compressed by `gzip -6 -n` (about 130 MB), for -z
  kjv-shards       kjv-shards/kjv-000.txt to kjv-099.txt, each a copy of kjv.txt: kjv-x100.txt as
                   100 shards, for --merge
  kjv-shards-gz    kjv-shards-gz/kjv-000.txt.gz to kjv-099.txt.gz, each shard as `gzip -6 -n`
                   compresses it (the shards are the same bytes: one is compressed, then copied)
  files-10k-4k     files-10k-4k/00000.txt to 09999.txt, kjv-x10.txt cut at line ends into
                   10 000 files of about 4.3 KB: their concatenation is kjv-x10.txt. Each cut is
                   at the first line end past the file's share that a word follows, so that no
                   file but the first starts with a delimiter and the files count as kjv-x10.txt
                   does (a file that starts with one counts an empty word of its own)
  files-2k-215k    files-2k-215k/0000.txt to 1999.txt, kjv-x100.txt cut the same way into 2 000
                   files of about 215 KB, like a shelf of books: their concatenation is kjv-x100.txt
  few-words-x40k   few-words-x40k.txt, the line "bee cee wekkkkk" 40 000 times (640 KB)
  few-words-40k    few-words-40k/00000.txt to 39999.txt, that line once in each: 40 000 files of
                   three distinct words, whose concatenation is few-words-x40k.txt

A directory's record names its files by a pattern relative to the output directory ("pattern",
a str.format of the file's number, and "count", the number of files). An input is made again
only when it is missing, when its size is not the one recorded in inputs.json at the time it was
made (for a directory, the sum of its files' sizes), with --force, or when an input it is made
from was made again. The last line of the output is the record of every input made so far as
JSON: {"name": {"path": ..., "bytes": ...}, ...}. Every input is the same bytes on every machine:
the Debian package is pinned by its version in the record, the rest come from fixed seeds.
Nothing here may be committed.
"""

import argparse
import glob
import json
import mmap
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
FEW_WORDS = b"bee cee wekkkkk\n"  # three distinct words; the LF keeps them apart when joined
FEW_WORDS_FILES = 40_000
DISTINCT_WORDS = 5_000_000
DISTINCT_SEED = 47
ZIPF_BYTES = 40_000_000
# Letters and digits that never delimit a word: the small letter a and the digit 0 do.
ALPHABET = b"bcdefghijklmnopqrstuvwxyz123456789"
DELIMITERS = frozenset(bytes(range(0x20)) + b" !\"#$%&'()*+,-./0:;?@[\\]^_`a")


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
    return {"copies": times}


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
    return {"words": DISTINCT_WORDS}


def write_gzip(source, target):
    # gzip itself (Debian's gzip is essential): Python's gzip module takes several times longer.
    # -n leaves out the name and time, so that the same text always gives the same bytes.
    with open(target, "wb") as f:
        subprocess.run(["gzip", "-6", "-n", "-c", str(source)], stdout=f, check=True)
    return {"of": source.stem}


def write_zipf(target):
    sys.path.insert(0, str(HERE))
    import make_text  # pylint: disable=import-outside-toplevel

    target.write_bytes(make_text.make_text(ZIPF_BYTES))
    return {}


def members(out, entry):
    """The files of a directory input, in order, from its record."""
    return [out / entry["pattern"].format(n) for n in range(entry["count"])]


def new_directory(out, pattern):
    """Empties (or makes) the directory of `pattern`, so that no file of an older set is left."""
    directory = (out / pattern.format(0)).parent
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)


def write_copies(source, out, pattern, count):
    new_directory(out, pattern)
    for n in range(count):
        shutil.copyfile(source, out / pattern.format(n))
    return {"pattern": pattern, "count": count}


def piece_end(text, at):
    """Where a piece that should end near `at` ends: after the first LF at or after it that is
    followed by a word. A file that starts with a delimiter counts one empty word of its own, so
    the pieces count just as their concatenation does."""
    end = at
    while 0 < end < len(text) and (text[end - 1] != ord("\n") or text[end] in DELIMITERS):
        end = text.find(b"\n", end) + 1
    return end


def write_pieces(source, out, pattern, count):
    """Cuts `source` at line ends into `count` files of about the same size, in order."""
    new_directory(out, pattern)
    with open(source, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as text:
        start = 0
        for n in range(count):
            end = len(text) if n == count - 1 else piece_end(text, (n + 1) * len(text) // count)
            if not start < end < len(text) and n < count - 1:
                raise SystemExit(f"make_inputs.py: {source} has too few lines for {count} files")
            (out / pattern.format(n)).write_bytes(text[start:end])
            start = end
    return {"pattern": pattern, "count": count}


def write_gzipped_shards(out):
    """Each shard as gzip -6 -n compresses it: the shards are copies, so one is compressed."""
    shards = members(out, {"pattern": "kjv-shards/kjv-{:03d}.txt", "count": SHARDS})
    if len({shard.stat().st_size for shard in shards}) != 1:
        raise SystemExit("make_inputs.py: the shards of kjv-shards/ are not all the same size")
    pattern = "kjv-shards-gz/kjv-{:03d}.txt.gz"
    new_directory(out, pattern)
    first = out / pattern.format(0)
    write_gzip(shards[0], first)
    for n in range(1, SHARDS):
        shutil.copyfile(first, out / pattern.format(n))
    return {"pattern": pattern, "count": SHARDS}


def write_few_words(out, count):
    pattern = "few-words-40k/{:05d}.txt"
    new_directory(out, pattern)
    for n in range(count):
        (out / pattern.format(n)).write_bytes(FEW_WORDS)
    return {"pattern": pattern, "count": count}


def write_few_words_joined(target, count):
    target.write_bytes(FEW_WORDS * count)
    return {"lines": count}


# name: (its file or directory in the output directory, the inputs it is made from (made first),
# what making it takes, and what makes it: a function of the output directory that writes it and
# returns its record's fields beyond the path and size). Listed so that an input follows those it
# is made from.
INPUTS = {
    "kjv": ("kjv.txt", (), "apt-get download, unpack, `bible` writes the text",
            lambda out: {"package": f"bible-kjv-text {fetch_kjv(out)}"}),
    "kjv-x10": ("kjv-x10.txt", ("kjv",), "kjv.txt 10 times",
                lambda out: repeat(out / "kjv.txt", out / "kjv-x10.txt", 10)),
    "kjv-x100": ("kjv-x100.txt", ("kjv",), "kjv.txt 100 times",
                 lambda out: repeat(out / "kjv.txt", out / "kjv-x100.txt", 100)),
    "kjv-x100-gz": ("kjv-x100.txt.gz", ("kjv-x100",), "gzip -6 -n kjv-x100.txt (about 20 s)",
                    lambda out: write_gzip(out / "kjv-x100.txt", out / "kjv-x100.txt.gz")),
    "kjv-shards": ("kjv-shards", ("kjv",), f"{SHARDS} copies of kjv.txt",
                   lambda out: write_copies(out / "kjv.txt", out, "kjv-shards/kjv-{:03d}.txt",
                                            SHARDS)),
    "kjv-shards-gz": ("kjv-shards-gz", ("kjv-shards",), "gzip -6 -n of the shards",
                      write_gzipped_shards),
    "files-10k-4k": ("files-10k-4k", ("kjv-x10",), "kjv-x10.txt cut into 10 000 files",
                     lambda out: write_pieces(out / "kjv-x10.txt", out, "files-10k-4k/{:05d}.txt",
                                              10_000)),
    "files-2k-215k": ("files-2k-215k", ("kjv-x100",), "kjv-x100.txt cut into 2 000 files",
                      lambda out: write_pieces(out / "kjv-x100.txt", out,
                                               "files-2k-215k/{:04d}.txt", 2_000)),
    "few-words-x40k": ("few-words-x40k.txt", (), f"{FEW_WORDS_FILES} lines of three words",
                       lambda out: write_few_words_joined(out / "few-words-x40k.txt",
                                                          FEW_WORDS_FILES)),
    "few-words-40k": ("few-words-40k", (), f"{FEW_WORDS_FILES} files of three words",
                      lambda out: write_few_words(out, FEW_WORDS_FILES)),
    "distinct-5m": ("distinct-5m.txt", (), f"{DISTINCT_WORDS} distinct words (about 30 s)",
                    lambda out: write_distinct(out / "distinct-5m.txt")),
    "zipf-40mb": ("zipf-40mb.txt", (), "make_text.py's text (about a minute)",
                  lambda out: write_zipf(out / "zipf-40mb.txt")),
}


def with_sources(names):
    """`names` and every input they are made from, in the order of INPUTS."""
    needed = set()

    def add(name):
        needed.add(name)
        for source in INPUTS[name][1]:
            add(source)
    for name in names:
        add(name)
    return [name for name in INPUTS if name in needed]


def made_from(name):
    """The inputs made from `name`, directly or through others."""
    direct = [other for other, (_, sources, _, _) in INPUTS.items() if name in sources]
    return direct + [further for other in direct for further in made_from(other)]


def recorded_size(out, path, entry):
    """The size that `entry` would record now: a file's, or the sum of a directory's files'."""
    if "pattern" not in entry:
        return path.stat().st_size
    return sum(member.stat().st_size for member in members(out, entry))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[3:]))
    parser.add_argument("--out", default=str(DEFAULT_OUT), help=f"directory ({DEFAULT_OUT})")
    parser.add_argument("--force", action="store_true", help="make every input named again")
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help=f"the inputs to make (all): {', '.join(INPUTS)}")
    args = parser.parse_args()
    for name in args.names:
        if name not in INPUTS:
            parser.error(f"unknown input {name!r}; known: {', '.join(INPUTS)}")
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    manifest_path = out / MANIFEST
    try:
        manifest = {} if args.force else json.loads(manifest_path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        manifest = {}

    def fresh(name):
        entry = manifest.get(name)
        path = out / INPUTS[name][0]
        if entry is None or path.is_dir() != ("pattern" in entry):
            return False
        try:
            return recorded_size(out, path, entry) == entry["bytes"]
        except OSError:  # a file is missing
            return False

    for name in with_sources(args.names or list(INPUTS)):
        if fresh(name):
            continue
        file, _, what, make = INPUTS[name]
        log(f"making {name} ({file}): {what}")
        fields = make(out)
        for other in made_from(name):
            manifest.pop(other, None)  # made from the old bytes: made again when next asked for
        path = out / file
        manifest[name] = {"path": str(path), "bytes": recorded_size(out, path, fields), **fields}
        manifest_path.write_text(json.dumps(manifest, indent=1) + "\n", encoding="utf-8")
        log(f"{path}: {manifest[name]['bytes']} bytes")
    print(json.dumps(manifest))


if __name__ == "__main__":
    main()
