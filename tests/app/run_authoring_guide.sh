#!/bin/bash
# Runs every ```sh block of docs/authoring.md, in order, in one shell, in an
# empty folder, with `quandelle` on the PATH and SRC naming the source tree.
# Exits non-zero, naming the block, when a command fails.
#   run_authoring_guide.sh SOURCE_TREE QUANDELLE_BINARY WORK_FOLDER
set -euo pipefail
src=$(cd "$1" && pwd)
bin=$2
work=$3
rm -rf "$work"
mkdir -p "$work/bin"
ln -s "$bin" "$work/bin/quandelle"
script="$work/guide.sh"
{
  echo "set -euo pipefail"
  echo "export SRC='$src'"
  echo "export PATH='$work/bin':\$PATH"
  awk '
    /^```sh$/ { inside = 1; n++; print "echo \"--- block " n " (line " NR ")\""; next }
    /^```/    { inside = 0; next }
    inside    { print }
  ' "$src/docs/authoring.md"
} > "$script"
cd "$work"
bash "$script"
