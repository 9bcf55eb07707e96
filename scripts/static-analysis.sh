#!/usr/bin/env bash
# Runs cppcheck and clang-tidy on the program's sources (src/, include/ and
# main.cpp) and fails on any finding. A finding that is intended is marked
# where it is, with the reason on the same line:
#   // cppcheck-suppress ID ; reason
#   // NOLINTNEXTLINE(check): reason
# clang-tidy's checks are in .clang-tidy; it reads the compiler's commands
# from a configured build in build-analysis/, which nothing is built in.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-analysis"
bash "$repo/scripts/ensure-packages.sh" build analysis
cd "$repo"

# readdirCalled: it advises readdir_r, which glibc deprecates; readdir is
#   safe for one stream per thread, as here.
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --library=posix \
  --enable=warning,performance,portability --suppress=readdirCalled \
  -j "$(nproc)" -I include -I src -I src/front -I src/bag -I src/words -I src/terminal -I src/files src main.cpp
echo "cppcheck: no finding"

cmake -S "$repo" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(git ls-files -- 'src/*.cpp' main.cpp)
# Each finding in a header shows once for every source that includes it:
# shown once.
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p "$build" >"$build/clang-tidy.log" 2>/dev/null || {
  awk '/^[^ ].*: (warning|error): / { shown = !seen[$0]++ } shown' "$build/clang-tidy.log" >&2
  echo "clang-tidy: the findings above" >&2
  exit 1
}
echo "clang-tidy: no finding in ${#sources[@]} sources"
