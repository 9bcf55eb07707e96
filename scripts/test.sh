#!/usr/bin/env bash
# Builds lextumbler and runs every test. Installs the Debian packages the
# build and the tests need when they are missing (as root, or through sudo).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

needed=()
command -v cmake >/dev/null || needed+=(cmake)
command -v g++ >/dev/null || needed+=(g++)
command -v faketime >/dev/null || needed+=(faketime)
command -v setpriv >/dev/null || needed+=(util-linux)
command -v strace >/dev/null || needed+=(strace)
[ -e /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
if [ ${#needed[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${needed[@]}"
fi

cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$repo/build" -j "$(nproc)"
ctest --test-dir "$repo/build" --output-on-failure -j "$(nproc)"
