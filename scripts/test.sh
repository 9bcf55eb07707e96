#!/usr/bin/env bash
# Builds lextumbler and runs every test. Installs the Debian packages the
# build and the tests need when they are missing (as root, or through sudo).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$repo/scripts/ensure-packages.sh" build test

cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$repo/build" -j "$(nproc)"
bash "$repo/scripts/remove-stale-faketime.sh"
ctest --test-dir "$repo/build" --output-on-failure -j "$(nproc)"
