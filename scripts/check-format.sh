#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format
# says, and names those that are not. With --fix, lays them out instead.
#
#   bash scripts/check-format.sh          fails, listing the files, when one differs
#   bash scripts/check-format.sh --fix    rewrites them in place
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/ensure-packages.sh" format
cd "$repo"
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not laid out as .clang-format says (bash scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} sources laid out as .clang-format says"
