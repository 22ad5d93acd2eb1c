#!/usr/bin/env bash
# Keeps the includes to the dependency table of ARCHITECTURE.md: every
# #include "..." in a folder of the table must name a file of that folder or of a
# folder its row lists (in backticks) under "may depend on". Prints each one that
# does not, as FILE:LINE, and fails.
#   check-includes.sh [ROOT]     ROOT: the tree to check (default: this project)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
table="$root/ARCHITECTURE.md"

# folder -> the folders it may include, space-separated
declare -A allowed
while IFS=$'\t' read -r folder deps; do
  allowed[$folder]=$deps
done < <(awk -F'|' '$2 ~ /^ *`[A-Za-z0-9_-]+\/` *$/ {
    folder = $2; gsub(/[ `\/]/, "", folder)
    deps = ""; rest = $4
    while (match(rest, /`[A-Za-z0-9_-]+\/`/)) {
      name = substr(rest, RSTART + 1, RLENGTH - 3); deps = deps " " name
      rest = substr(rest, RSTART + RLENGTH)
    }
    print folder "\t" deps
  }' "$table")

if [[ ${#allowed[@]} -eq 0 ]]; then
  echo "check-includes: no folder rows in $table" >&2
  exit 2
fi

# The top folder of the file an include names: beside the including file first, as
# the compiler looks, then from the root; nothing for a file of neither (the
# framework's, a generated header).
top_folder_of() {
  local including_dir=$1 name=$2 path
  if [[ -e "$including_dir/$name" ]]; then
    path=$(realpath -m "$including_dir/$name")
  elif [[ $name == */* && -d "$root/${name%%/*}" ]]; then
    path=$(realpath -m "$root/$name")
  else
    return 0
  fi
  path=${path#"$root"/}
  [[ $path == */* ]] && echo "${path%%/*}"
  return 0
}

failures=0
for folder in "${!allowed[@]}"; do
  [[ -d "$root/$folder" ]] || continue
  while IFS=: read -r file line text; do
    name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    target=$(top_folder_of "$(dirname "$file")" "$name")
    [[ -z $target || $target == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "${file#"$root"/}:$line: includes \"$name\", but $folder/ may not depend on $target/"
      failures=$((failures + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
             --include='*.hpp' --include='*.cc' "$root/$folder" || true)
done

if [[ $failures -gt 0 ]]; then
  echo "$failures include(s) against the table in ARCHITECTURE.md" >&2
  exit 1
fi
echo "includes follow the table of ARCHITECTURE.md (${!allowed[*]})"
