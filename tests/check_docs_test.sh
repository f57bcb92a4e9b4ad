#!/usr/bin/env bash
# The docs check catches a README whose table of the layers drifts from
# cmake/layers.txt: on a copy of the README, the manual and the layer list,
# each planted change below must fail it, naming the folder and what
# differs, and the copy without them must pass.
set -euo pipefail
src=${1:?usage: check_docs_test.sh SOURCE_DIR}
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
  rm -rf "$work/tree" && mkdir -p "$work/tree/scripts" "$work/tree/cmake"
  cp -r "$src"/{README.md,doc} "$work/tree/"
  cp "$src/scripts/check-docs" "$work/tree/scripts/"
  cp "$src/cmake/layers.txt" "$work/tree/cmake/"
}

# The copy's links to files it lacks (scripts, sources) are not what this
# looks at: only the table's lines count.
table_problems() {
  "$python" "$work/tree/scripts/check-docs" 2>&1 | grep -v ': no such file$' || true
}

copy
if [ -n "$(table_problems)" ]; then
  echo "FAIL: the unchanged README does not pass: $(table_problems)" >&2
  exit 1
fi

status=0
# file ~ sed expression planted ~ what the report must say
while IFS='~' read -r file edit expected; do
  copy
  sed -i -e "$edit" "$work/tree/$file"
  out=$(table_problems)
  if [[ $out != *"$expected"* ]]; then
    echo "FAIL: $file with '$edit': expected '$expected' in: $out" >&2
    status=1
  fi
done <<'CASES'
cmake/layers.txt~s/^\(tools\/pe *| peimage *| pe_image.h\)/\1 pe_format.h/~tools/pe/ public headers
cmake/layers.txt~s/^\(compress *|.*| \)lzh runtime$/\1lzh payload runtime/~compress/ may include
cmake/layers.txt~s/^\(payload *| payload\)/\1 extra/~payload/ libraries
README.md~/^| `kit\/` |/d~no row for kit/
README.md~s/^\(| `lzh\/` |.*| \)`lzhcode\/`, \(`runtime\/` |\)$/\1\2/~lzh/ may include
CASES
[ "$status" -eq 0 ] && echo "Each planted drift is caught."
exit "$status"
