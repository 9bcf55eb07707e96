#!/usr/bin/env bash
# Builds lextumbler if needed and starts it in the current folder, where it
# keeps its bag of words ("thing3.txt") and writes its output files. The
# build's progress goes to standard error, so that standard output carries
# the dialogue alone; a start with nothing to build shows nothing of it.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/ensure-packages.sh" build
# A folder already set up by the test command is reused as it is.
if [ ! -e "$repo/build/CMakeCache.txt" ]; then
  echo "start.sh: setting up the build in $repo/build (first run only)" >&2
  cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=OFF >/dev/null
fi
# make names every target that is up to date; only the work done is shown.
cmake --build "$repo/build" -j "$(nproc)" --target lextumbler 2>&1 |
  { grep -v '^\[ *[0-9]*%\] Built target ' || true; } >&2
exec "$repo/build/lextumbler"
