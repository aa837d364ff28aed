#!/bin/bash
# Drives the bash completion of wordcount-cli as bash would (COMP_WORDS, COMP_CWORD) over a
# table of command lines, in a scratch directory with known files.
#
#   bash_completion_test.sh COMPLETION_FILE
set -u
# shellcheck source=/dev/null
source "$1" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch alpha.txt beta.txt -- -dash.txt
mkdir books

failures=0
# check EXPECTED WORD...: completes the last WORD (the one under the cursor) of the command line
# wordcount-cli WORD... and compares the sorted candidates, joined by spaces, with EXPECTED.
check() {
    local expected=$1
    shift
    COMP_WORDS=(wordcount-cli "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _wordcount_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: wordcount-cli $*<TAB>: got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

options="- -- --decompress --help --ignore-case --json --merge --no-progress --progress --sort"
options="$options --totals --version -h -i -z"
check "$options" -
check "--ignore-case" --ig
check "--totals" -i --t
check "--no-progress" --n
check "--merge" -i --m
check "--sort" --so
# The value of --sort, as a word of its own, split at '=' (bash's default) and joined to it.
check "count word" --sort ""
check "word" --sort w
check "count word" --sort =
check "count" --sort = c
check "--sort=count --sort=word" --sort=
check "--sort=word" --sort=w
check "" --sort x
# Files, after options and after a value of --sort.
check "-dash.txt alpha.txt beta.txt books" ""
check "alpha.txt" al
check "beta.txt books" --json --sort count b
# After "--" a leading '-' names a file.
check "-dash.txt" -- -d
check "" -i -d

if [[ $(complete -p wordcount-cli) != "complete -F _wordcount_cli wordcount-cli" ]]; then
    echo "FAIL: wordcount-cli is not bound to _wordcount_cli"
    failures=$((failures + 1))
fi
if ((failures)); then
    echo "$failures case(s) failed"
    exit 1
fi
echo "PASS"
