#!/usr/bin/env python3
"""Writes a deterministic English-like text for the benchmarks, laid out like a Project Gutenberg
file: a UTF-8 byte-order mark, CRLF lines of at most 70 bytes, paragraphs and chapter headings.

The words follow a Zipf distribution over a vocabulary of common English words and made-up ones;
sentences start with a capital, a few words are in capitals, and there are digits, punctuation,
dashes, quotes and a few non-ASCII words (café, École, naïve). The same size always gives the same
bytes: everything comes from one fixed-seed splitmix64 generator and integer arithmetic.
core_bench runs this script to make its text.

    python3 make_text.py OUT [--mb 40]
"""

import argparse
import bisect
import sys

MASK = (1 << 64) - 1
SEED = 1661
VOCABULARY_SIZE = 30000
LINE_WIDTH = 70

COMMON = (
    "the of and to a in that it was he I his you with as had for her is not at be on my but him "
    "she by which have all this from so said were me they or one an there we what would when no "
    "if been are them could your more upon very then their into out up man little now do who "
    "some know any than only time its well like did must see should down has before never about "
    "us over again such good may come our can made much how think go shall after first here way "
    "say nothing through other two eyes where yet house might own most long face these Holmes "
    "Watson Mr Mrs Sir don't it's I'm can't won't that's Baker Street London"
).encode().split()
NON_ASCII = [w.encode() for w in ("café", "École", "école", "naïve", "fiancée", "Zürich",
                                  "résumé", "façade", "señor", "déjà", "Noël", "über")]
ONSETS = [b""] + b"b c d f g h j k l m n p r s t v w y z br ch cl dr fl gr pl sh st th tr wh".split()
VOWELS = b"a e i o u ea ee ie oo ou ai".split()
CODAS = [b""] * 4 + b"n r s t l d m ng nd st ck rd".split()
BOM = b"\xef\xbb\xbf"
EM_DASH = "\u2014".encode()
CURLY_QUOTES = ("\u201c".encode(), "\u201d".encode())
HEADER = (
    b"The Project Gutenberg eBook of Benchmark Stories\r\n\r\n"
    b"This eBook is for the use of anyone anywhere at no cost.\r\n\r\n"
    b"Title: Benchmark Stories\r\n\r\nRelease Date: March, 1999 [eBook #1661]\r\n\r\n"
)
ROMAN = ((1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
         (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I"))


class SplitMix64:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return ((self.next() >> 32) * n) >> 32


def capitalise(word):
    return word[:1].upper() + word[1:]  # bytes.upper() changes only ASCII letters


def roman(n):
    out = ""
    for value, letters in ROMAN:
        while n >= value:
            out += letters
            n -= value
    return out.encode()


def make_vocabulary(rng):
    words = list(COMMON)
    seen = set(words)
    while len(words) < VOCABULARY_SIZE:
        # A few non-ASCII words are spread over the middle ranks.
        if len(words) >= 200 and (len(words) - 200) % 150 == 0 and (len(words) - 200) // 150 < len(
                NON_ASCII):
            words.append(NON_ASCII[(len(words) - 200) // 150])
            continue
        syllables = 1 + rng.below(2) + (1 if rng.below(6) == 0 else 0)
        word = b"".join(ONSETS[rng.below(len(ONSETS))] + VOWELS[rng.below(len(VOWELS))] +
                        CODAS[rng.below(len(CODAS))] for _ in range(syllables))
        if rng.below(25) == 0:
            word = capitalise(word)  # a proper name, always written with its capital
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def make_text(target_bytes):
    rng = SplitMix64(SEED)
    words = make_vocabulary(rng)
    cumulative = []
    total = 0
    for rank in range(len(words)):
        total += 10**12 // (rank + 1)
        cumulative.append(total)

    out = bytearray(BOM + HEADER)
    line = bytearray()

    def put(token):
        nonlocal line
        if line and len(line) + 1 + len(token) > LINE_WIDTH:
            out.extend(line + b"\r\n")
            line = bytearray(token)
        else:
            if line:
                line.extend(b" ")
            line.extend(token)

    def end_paragraph():
        nonlocal line
        if line:
            out.extend(line + b"\r\n")
            line = bytearray()
        out.extend(b"\r\n")

    chapter = 0
    while len(out) < target_bytes:
        if chapter == 0 or rng.below(60) == 0:
            chapter += 1
            out.extend(b"CHAPTER " + roman(chapter) + b".\r\n\r\n")
        for _ in range(1 + rng.below(6)):
            length = 3 + rng.below(20)
            quote = rng.below(10)
            pending = b""  # a word joined to the next one by a dash
            for i in range(length):
                x = rng.next()
                word = words[bisect.bisect_right(cumulative, ((x >> 32) * total) >> 32)]
                form = ((x & 0xFFFF) * 1000) >> 16
                mark = (((x >> 16) & 0xFFFF) * 100) >> 16
                if form < 4:
                    word = word.upper()
                elif form < 9:
                    word = str(1 + (x >> 40) % 2000).encode()
                if i == 0:
                    word = capitalise(word)
                    if quote == 0:
                        word = b'"' + word
                    elif quote == 1:
                        word = CURLY_QUOTES[0] + word
                word = pending + word
                pending = b""
                if i + 1 < length:
                    if mark < 8:
                        word += b","
                    elif mark < 9:
                        word += b";"
                    elif mark == 9:
                        pending = word + (EM_DASH if form & 1 else b"--")
                        continue
                else:
                    word += b"?" if mark < 7 else b"!" if mark < 11 else b"."
                    if quote == 0:
                        word += b'"'
                    elif quote == 1:
                        word += CURLY_QUOTES[1]
                put(word)
        end_paragraph()
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="file to write ('-' for standard output)")
    parser.add_argument("--mb", type=float, default=40, help="size in MB of 10^6 bytes (40)")
    args = parser.parse_args()
    text = make_text(int(args.mb * 1_000_000))
    if args.out == "-":
        sys.stdout.buffer.write(text)
    else:
        with open(args.out, "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
