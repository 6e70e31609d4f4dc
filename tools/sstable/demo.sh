#!/usr/bin/env bash
# What ./build.sh run shows: the sstable tool makes a table from the sample
# input (the chemical elements, keyed by name, in atomic-number order, so not
# sorted) and looks into it, then splits it into a shard set, reads that
# back as one table and verifies every file.
#   tools/sstable/demo.sh PROGRAM [DIRECTORY]
set -euo pipefail

SSTABLE=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
DIR=${2:-/tmp/sstable_demo}
SAMPLE=$(cd "$(dirname "$0")" && pwd)/sample/elements.tsv

# Prints a command line as typed, then runs it.
show() {
  echo "\$ sstable $*"
  "$SSTABLE" "$@"
  echo
}

rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"
echo "== in $DIR, with $SAMPLE"
echo
show build --meta source=elements.tsv elements.sst "$SAMPLE"
show get elements.sst Iron Gold
show scan --prefix=C --limit=5 elements.sst
show stats elements.sst
show build --shards=3 --codec=zlib parts.sst "$SAMPLE"
show scan --reverse --limit=3 'parts.sst-*'
show get 'parts.sst-*' Oxygen
show dump parts.sst-00000-of-00003
show verify elements.sst 'parts.sst-*'
