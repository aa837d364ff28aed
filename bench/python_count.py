#!/usr/bin/env python3
"""The count of wordcount-cli written the plain Python way, as a yardstick for compare.py.

    python3 python_count.py [-i] FILE

Same words as the counting core: the same 60 delimiters, the text ends at its first NUL, and an
empty first word when the text starts with a delimiter. A byte-order mark picks UTF-8 (strict:
any ill-formed byte gives an empty text) or UTF-16; without one the bytes are read as UTF-8 with
U+FFFD for ill-formed bytes. The counts are exact; the order of the rows is Python's own caseless
order (casefold, then code points), close to but not the ICU collation of the core. Prints
"word<TAB>count" lines like wordcount-cli.

With -i words count as one when they differ only in the case of ASCII letters, and a row shows
the form seen first.
"""

import collections
import re
import sys

DELIMITERS = bytes([*range(0x00, 0x31), 0x3A, 0x3B, 0x3F, 0x40, *range(0x5B, 0x62)]).decode("latin-1")
WORDS = re.compile("[^" + re.escape(DELIMITERS) + "]+")
ASCII_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def decode(data):
    if data.startswith(b"\xef\xbb\xbf"):
        try:
            return data[3:].decode("utf-8")
        except UnicodeDecodeError:
            return ""
    if data.startswith(b"\xff\xfe"):
        return data[2:len(data) - len(data) % 2].decode("utf-16-le", "surrogatepass")
    if data.startswith(b"\xfe\xff"):
        return data[2:len(data) - len(data) % 2].decode("utf-16-be", "surrogatepass")
    return data.decode("utf-8", "replace")


def count(text, ignore_case):
    text = text.split("\0", 1)[0]
    counts = collections.Counter(WORDS.findall(text))
    if text and text[0] in DELIMITERS:
        counts[""] += 1  # the text starts with a delimiter: an empty first word
    if not ignore_case:
        return counts
    # Folding the distinct words only; the Counter keeps first-seen order, so the first word of
    # each group is the form seen first.
    folded = {}
    for word, n in counts.items():
        key = word.translate(ASCII_UPPER)
        if key in folded:
            folded[key][1] += n
        else:
            folded[key] = [word, n]
    return dict(folded.values())


def main():
    args = sys.argv[1:]
    ignore_case = bool(args) and args[0] in ("-i", "--ignore-case")
    if ignore_case:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: python_count.py [-i] FILE")
    with open(args[0], "rb") as f:
        counts = count(decode(f.read()), ignore_case)
    rows = sorted(counts, key=lambda word: (word.casefold(), word))
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    sys.stdout.writelines(f"{word}\t{counts[word]}\n" for word in rows)


if __name__ == "__main__":
    main()
