#!/usr/bin/env bash
# The include check on small trees: an include the table allows passes; one that runs
# against it, written from the root or relative to the file, fails naming file and line.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-includes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A tree with the table's shape: low/ depends on nothing, high/ on low/.
make_tree() {
  local tree=$work/$1
  mkdir -p "$tree/low" "$tree/high" "$tree/tests"
  cat >"$tree/ARCHITECTURE.md" <<'TABLE'
| folder | subsystem | may depend on |
|---|---|---|
| `low/` | the bottom | JUCE only |
| `high/` | the top | `low/`, JUCE |
TABLE
  printf '#pragma once\n' >"$tree/low/Low.h"
  printf '#pragma once\n#include "Low.h"\n#include <vector>\n' >"$tree/low/Other.h"
  printf '#include "low/Low.h"\n#include "High.h"\n#include "Generated.h"\n' >"$tree/high/High.cpp"
  printf '#pragma once\n' >"$tree/high/High.h"
  # Folders outside the table are not checked.
  printf '#include "high/High.h"\n' >"$tree/tests/T.cpp"
}

expect_pass() {
  local name=$1 tree=$work/$1
  if ! out=$("$check" "$tree" 2>&1); then
    fail "$name: refused a tree the table allows: $out"
  fi
}

expect_refusal() {
  local name=$1 where=$2 tree=$work/$1
  if out=$("$check" "$tree" 2>&1); then
    fail "$name: passed; expected a refusal at $where"
  elif [[ $out != *"$where: "* ]]; then
    fail "$name: the refusal does not name $where: $out"
  fi
}

make_tree allowed
expect_pass allowed

make_tree upward
printf '#pragma once\n\n#include "high/High.h"\n' >"$work/upward/low/Low.h"
expect_refusal upward "low/Low.h:3"

make_tree relative
printf '#pragma once\n#include "../high/High.h"\n' >"$work/relative/low/Other.h"
expect_refusal relative "low/Other.h:2"

make_tree unlisted
mkdir -p "$work/unlisted/tests/support"
printf '#pragma once\n' >"$work/unlisted/tests/support/Helper.h"
printf '  #  include "tests/support/Helper.h"\n' >"$work/unlisted/high/High.cpp"
expect_refusal unlisted "high/High.cpp:1"

if [[ $failed -ne 0 ]]; then
  exit 1
fi
echo "include check: 4 trees as expected"
