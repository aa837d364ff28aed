#!/bin/sh
# Lists the sources of src/ over 400 lines and the functions over 60 lines (clang-tidy's
# readability-function-size), so that a file keeps to one concept and a function to one job.
# Usage: tools/sizes.sh BUILD_DIR [FILE...]; BUILD_DIR holds compile_commands.json (CMake makes
# it). Without files it checks every .cc of src/; a header is checked through the .cc files that
# include it. Exit status 1 when anything is listed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
found=0
cd "$root"
for file in $(git ls-files 'src/*.cc' 'src/*.h'); do
  lines=$(wc -l <"$file")
  if [ "$lines" -gt 400 ]; then
    echo "$file: $lines lines"
    found=1
  fi
done
[ $# -gt 0 ] || set -- $(git ls-files 'src/*.cc')
config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 60}]}'
report=$(clang-tidy -p "$build" --quiet -checks='-*,readability-function-size' \
  -header-filter="$root/src/.*" -config="$config" "$@" 2>/dev/null |
  awk -v root="$root/" '
    / warning: function .* exceeds recommended size/ {
      split($0, at, ": warning: "); name = $0; sub(/.*function /, "", name); sub(/ exceeds.*/, "", name)
      where = at[1]; sub(root, "", where)
    }
    / note: [0-9]+ lines including/ && where != "" {
      lines = $0; sub(/.* note: /, "", lines); sub(/ lines.*/, "", lines)
      print where " " name " " lines " lines"; where = ""
    }' | sort -u) || true
if [ -n "$report" ]; then
  echo "$report"
  found=1
fi
exit $found
