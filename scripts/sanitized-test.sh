#!/usr/bin/env bash
# Builds every target, the tests included, with AddressSanitizer (leak
# detection on) and UndefinedBehaviorSanitizer into build-sanitize/, and runs
# the whole test suite there. Any sanitizer report fails the run: also one
# from a program that a test runs in a child process and whose end the test
# does not look at.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-sanitize"

bash "$repo/scripts/ensure-packages.sh" build test sanitize

# Optimised, but with line numbers for the reports.
cmake -S "$repo" -B "$build" -DBUILD_TESTING=ON -DLEXTUMBLER_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

# Every process that a sanitizer reports on leaves a note here (see
# sanitize/sanitizerHooks.cpp); the report itself is in its test's output.
# Writable for everyone: some tests run the program as the user nobody.
reports="$(mktemp -d)"
chmod 1777 "$reports"
trap 'rm -rf "$reports"' EXIT
export LEXTUMBLER_SANITIZER_REPORTS="$reports"

# abort_on_error: a report ends its process with SIGABRT, which no test takes
#   for a normal end.
# verify_asan_link_order=0: the end-to-end tests start the program under
#   faketime, whose clock library is preloaded ahead of the sanitizer's
#   runtime; the sanitizer works all the same.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
# faketime's stat wrappers and the leak checker's stop-the-world thread do
# not mix: under faketime a leak report dies half-written ("The futex facility
# returned an unexpected error code"). The tests never look at file times,
# which is all this switch leaves real.
export NO_FAKE_STAT=1

status=0
bash "$repo/scripts/remove-stale-faketime.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitizer reports, each in the output of the test that ran the process:" >&2
  cat "${found[@]}" >&2
  status=1
fi
exit "$status"
