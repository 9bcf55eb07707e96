#!/usr/bin/env bash
# Measures how much of lextumbler the test suite runs: builds every target
# with gcc's coverage instrumentation into build-coverage/, runs the whole
# suite there, and prints the line and the branch coverage of each source
# file of the program (branches that only throw, or that the compiler knows
# cannot be taken, left out). A tool for whoever changes the code; CI does
# not run it, and a figure is to be read, not aimed at.
#
#   bash scripts/coverage.sh            # build, run every test, report
#   bash scripts/coverage.sh -R Fault   # only the tests ctest -R selects
#
# Every process writes its profile into a folder of its own
# (build-coverage/profiles/p<process id>), and the folders are merged at the
# end: the tests run the program as the user nobody and under file size
# limits, and processes sharing one profile file would cut it short or
# overwrite each other's counts. A process under a file size limit cannot
# write its profile at all, so what it ran counts as not run; the run
# support drops the profiling library's complaint about it from such runs'
# standard error (LEXTUMBLER_COVERAGE).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-coverage"
profiles="$build/profiles"

bash "$repo/scripts/ensure-packages.sh" build test coverage

# -O0 keeps each line and branch where the source has it.
coverageFlags="--coverage -fprofile-dir=$profiles/p%p -fprofile-update=atomic"
cmake -S "$repo" -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O0 -DLEXTUMBLER_COVERAGE $coverageFlags" \
  -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Writable for every user the tests run the program as; the folders of
# earlier runs go.
rm -rf "$profiles"
mkdir -p "$profiles"
chmod 1777 "$profiles"

bash "$repo/scripts/remove-stale-faketime.sh"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?

# Merges the per-process folders, then puts each profile beside the notes
# file the compiler left with its object: gcc names a profile written into
# -fprofile-dir after the object's absolute path, with '#' for '/'.
merged="$build/mergedProfile"
rm -rf "$merged" "$merged.next"
processes=0
unreadable=0
for folder in "$profiles"/p*/; do
  [ -d "$folder" ] || continue
  if [ ! -d "$merged" ]; then
    cp -r "$folder" "$merged"
  elif gcov-tool merge "$folder" "$merged" -o "$merged.next" >/dev/null 2>&1; then
    rm -rf "$merged"
    mv "$merged.next" "$merged"
  else
    # A process killed while it wrote its profile leaves it cut short.
    rm -rf "$merged.next"
    unreadable=$((unreadable + 1))
    continue
  fi
  processes=$((processes + 1))
done
find "$build" -name '*.gcda' -not -path "$profiles/*" -not -path "$merged/*" -delete
for profile in "$merged"/*.gcda; do
  [ -e "$profile" ] || continue
  name="$(basename "$profile")"
  cp "$profile" "${name//#//}"
done

echo
echo "Coverage of the program's sources: $processes processes measured, $unreadable profiles cut short"
# The figures of one gcov run, printed twice: lines, then branches.
report="$build/coverage.json"
gcovr --root "$repo" --object-directory "$build" \
  --filter "$repo/src/" --filter "$repo/include/" --filter "$repo/main.cpp" \
  --exclude-directories '.*/CMakeFiles/[0-9][0-9.]*/.*' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --json "$report" "$build"
gcovr --add-tracefile "$report" --root "$repo"
gcovr --add-tracefile "$report" --root "$repo" --branches
exit "$status"
