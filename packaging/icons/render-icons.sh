#!/bin/sh
# Regenerates the committed icon renders and the Windows icon from wordcount.svg.
# Needs rsvg-convert (librsvg2-bin) and python3; the build itself uses only the committed files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/wordcount.svg"

render() { # size [stylesheet]
  if [ $# -gt 1 ]; then
    rsvg-convert --stylesheet="$here/$2" -w "$1" -h "$1" -o "$here/wordcount-$1.png" "$svg"
  else
    rsvg-convert -w "$1" -h "$1" -o "$here/wordcount-$1.png" "$svg"
  fi
}

# 16 and 24 pixels have drawings of their own on their pixel grid; the rest scale the large one.
render 16 small.css
render 24 medium.css
render 32
render 48
render 256

python3 "$here/make_ico.py" "$here/../windows/wordcount.ico" \
  "$here/wordcount-256.png" "$here/wordcount-48.png" "$here/wordcount-32.png" \
  "$here/wordcount-24.png" "$here/wordcount-16.png"
