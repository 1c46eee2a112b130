#!/usr/bin/env bash
# scripts/check-layers passes on the tree as it is and fails on an include that
# runs up a layer, across to a sibling, or on a layer list with a circle.
# Usage: check_layers_test.sh CHECKOUT
set -euo pipefail
checkout=$1
check="$checkout/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$checkout/src" >/dev/null || { echo "the tree as it is fails"; exit 1; }

# expect_failure NAME FILE TEXT: appends TEXT to FILE in a fresh copy of src/;
# check-layers must then fail and name the file.
expect_failure() {
  local name=$1 file=$2 text=$3
  rm -rf "$work/src" && cp -r "$checkout/src" "$work/src"
  printf '%s\n' "$text" >> "$work/src/$file"
  if output=$("$check" "$work/src" 2>&1); then
    echo "$name: check-layers passed"; exit 1
  fi
  grep -qF "${file##*/}" <<< "$output" || grep -qF layers.txt <<< "$output" ||
    { echo "$name: the failure does not name the file: $output"; exit 1; }
  echo "$name: refused"
}

expect_failure "the decoder includes the command line" lzss/lzss.cpp '#include "app/command_line.h"'
expect_failure "the host layer includes a disc header" host/console.h '#include "disc/disc.h"'
expect_failure "a format folder includes the reader above it" disc/rip/rip.h '#include "disc/open_disc.h"'
expect_failure "a sibling format folder" disc/iso9660/iso9660.h '#include "disc/rip/rip.h"'
expect_failure "a path that climbs out" output/bmp.h '#include "../app/messages.h"'
expect_failure "the decoder includes an archive fact in angle brackets" lzss/lzss.cpp '#include <extract/archive_format.h>'
expect_failure "the host layer includes a disc header in angle brackets" host/console.h '  #  include <disc/disc.h>'
expect_failure "the ground floor includes a layer" failure.h '#include "host/console.h"'
expect_failure "a circle in the list" layers.txt 'lzss: app'
