#!/usr/bin/env bash
# Builds lextumbler if needed and starts it in the current folder, where it
# keeps its bag of words ("thing3.txt") and writes its output files.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/ensure-packages.sh" cmake g++ libedit-dev pkg-config
# A folder already set up by the test command is reused as it is.
[ -e "$repo/build/CMakeCache.txt" ] ||
  cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$repo/build" -j "$(nproc)" --target lextumbler >/dev/null
exec "$repo/build/lextumbler"
