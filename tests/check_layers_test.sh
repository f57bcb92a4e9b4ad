#!/usr/bin/env bash
# The layer check catches what it is for: on a copy of the product's code,
# each planted include (or folder) below must fail it, naming the file and
# the reason, and the copy without them must pass.
set -euo pipefail
src=${1:?usage: check_layers_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
  rm -rf "$work/tree" && mkdir -p "$work/tree/scripts"
  cp -r "$src"/{runtime,lzhcode,lzh,compress,payload,launcher,tools,kit,cmake} "$work/tree/"
  cp "$src/scripts/check-layers" "$work/tree/scripts/"
}

copy
bash "$work/tree/scripts/check-layers" "$work/tree" >/dev/null || {
  echo "FAIL: the unchanged code does not pass" >&2
  exit 1
}

status=0
# file | line planted | what the report must say
while IFS='|' read -r file line expected; do
  copy
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$line" >>"$work/tree/$file"
  if out=$(bash "$work/tree/scripts/check-layers" "$work/tree" 2>&1); then
    echo "FAIL: $file with '$line' passes" >&2
    status=1
  elif [[ $out != *"$file: "*"$expected"* ]]; then
    echo "FAIL: $file with '$line': expected '$expected' in: $out" >&2
    status=1
  fi
done <<'CASES'
tools/pe/pe_source.cpp|#include "lzh.h"|"lzh.h" (lzh/), which tools/pe/ may not include
tools/lzhpack/lzhpack.cpp|#include "lzh.h"|"lzh.h" (lzh/), which tools/lzhpack/ may not include
tools/lzhpack/lzhpack.cpp|#include "top_code_table.h"|which tools/lzhpack/ may not include
lzh/lzh.cpp|#include "compress.h"|"compress.h" (compress/), which lzh/ may not include
payload/kit_record.cpp|#include "lzh.h"|which payload/ may not include
compress/decompress_file.cpp|#include "symbol_tree.h"|"symbol_tree.h" (lzhcode/), which compress/ may not include
lzh/lzh.cpp|#include "symbol_tree.h"|"symbol_tree.h", which is not a public header of lzhcode/
tools/lzhpack/lzhpack.cpp|#include "offset_code.h"|"offset_code.h", which is not a public header of lzhcode/
lzhcode/symbol_tree.cpp|#include "exception.h"|"exception.h" (runtime/), which lzhcode/ may not include
launcher/launch_sequence.cpp|#include "buffered_io.h"|not a public header of compress/
tools/kitpack/main.cpp|#include "pe_format.h"|not a public header of tools/pe/
tools/newtool/tool.cpp|#include "runtime.h"|in no folder of cmake/layers.txt
CASES
[ "$status" -eq 0 ] && echo "Each planted include is caught."
exit "$status"
