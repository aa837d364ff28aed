#!/bin/sh
# Shards counted by GNU parallel on four jobs and merged, as the README shows, print what one
# count of all the shards prints: for both comparers, with --totals, --sort count and --json.
#
#   parallel_merge_test.sh WORDCOUNT_CLI PARALLEL
set -eu
cli=$1
parallel=$2
export LC_ALL=C.UTF-8

if ! "$parallel" --version 2>/dev/null | grep -q '^GNU parallel'; then
  echo "FAIL: $parallel is not GNU parallel: install Debian's parallel package"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir shards
# Twelve shards whose spellings of "the" come in a different order each, so that the spelling
# kept with -i depends on the order the tables come in; some words are in one shard only.
i=1
for first in The the THE tHe The the THE tHe The the THE tHe; do
  printf '%s the The THE shard%s\r\nw%s  common\n' "$first" "$i" "$i" >"shards/s$(printf %02d "$i").txt"
  i=$((i + 1))
done

failures=0
for flags in "" "-i" "--totals" "-i --totals" "--sort count" "-i --sort=count --json" "--json"; do
  comparer=""
  case " $flags " in *" -i "*) comparer=-i ;; esac
  # shellcheck disable=SC2086  # $flags and $comparer are lists of options
  "$cli" $flags shards/* >one.txt
  # --will-cite: parallel's citation notice would otherwise go to standard error.
  # shellcheck disable=SC2086
  "$parallel" --will-cite -j4 --keep-order "$cli" $comparer ::: shards/* |
    "$cli" $flags --merge - >merged.txt
  if ! cmp -s one.txt merged.txt; then
    echo "FAIL: wordcount-cli $flags: the merged tables differ from one count:"
    diff one.txt merged.txt || true
    failures=$((failures + 1))
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "PASS"
