#!/usr/bin/env bash
# Checks that the program's folders stay stacked: a file includes only from
# its own folder and the folders below it, never from one above. Names the
# includes that run back up, and fails on any.
#
# The folders, from the top down: main.cpp; src/front (the user's side);
# src/bag (the actions on the bag); src and include (the classes the program
# is built on); src/words (words in memory and in files); src/terminal (the
# progress line); src/files (files).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# A folder's floor: the higher, the more it may include. src and include
# share one.
floorOf() {
  case "$1" in
    .) echo 6 ;;
    src/front) echo 5 ;;
    src/bag) echo 4 ;;
    src | include) echo 3 ;;
    src/words) echo 2 ;;
    src/terminal) echo 1 ;;
    src/files) echo 0 ;;
    *) echo "" ;;
  esac
}

# Where an include of a bare name is found: the includer's own folder first,
# then the include folders in the build's order.
whereIs() {
  local from="$1" name="$2"
  if [ -f "$from/$name" ]; then
    echo "$from/$name"
    return
  fi
  local folder
  for folder in include src/front src/bag src src/words src/terminal src/files; do
    if [ -f "$folder/$name" ]; then
      echo "$folder/$name"
      return
    fi
  done
}

upward=()
mapfile -t sources < <(find main.cpp include src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[ ${#sources[@]} -gt 1 ] || {
  echo "check-includes: no sources found in $repo" >&2
  exit 1
}
for source in "${sources[@]}"; do
  from="$(dirname "$source")"
  fromFloor="$(floorOf "$from")"
  if [ -z "$fromFloor" ]; then
    upward+=("$source: in no folder of the stack")
    continue
  fi
  while read -r name; do
    target="$(whereIs "$from" "$name")"
    [ -n "$target" ] || continue
    targetFloor="$(floorOf "$(dirname "$target")")"
    [ "$targetFloor" -gt "$fromFloor" ] || continue
    upward+=("$source includes $target")
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$source")
done

if [ ${#upward[@]} -gt 0 ]; then
  echo "includes that run back up, from a folder to one above it:" >&2
  printf '  %s\n' "${upward[@]}" >&2
  exit 1
fi
echo "check-includes: ${#sources[@]} sources include only from their folder and those below it"
