#!/usr/bin/env bash
# Builds lextumbler and runs every test. Installs the Debian packages the
# build and the tests need when they are missing (as root, or through sudo).
# With LEXTUMBLER_WARNINGS_AS_ERRORS=ON in the environment, as CI has it, a
# compiler warning fails the build; otherwise it is shown and the build goes
# on, since a newer compiler may warn where CI's does not.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$repo/scripts/ensure-packages.sh" build test

cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=ON \
  -DLEXTUMBLER_WARNINGS_AS_ERRORS="${LEXTUMBLER_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$repo/build" -j "$(nproc)"
bash "$repo/scripts/remove-stale-faketime.sh"
ctest --test-dir "$repo/build" --output-on-failure -j "$(nproc)"
