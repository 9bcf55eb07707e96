#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for a bounded time, FUZZ_SECONDS (default 30), side by side. Each
# starts from its seed corpus in fuzz/corpus/<target>/, copied to a scratch
# corpus so that the repository stays as it is. A crash, a sanitizer report,
# a broken property, a leak or a hang fails the run; the input that did it is
# kept in build-fuzz/findings/ and its path printed.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-fuzz"
seconds="${FUZZ_SECONDS:-30}"
targets=(wordReadingFuzz dialogueFuzz streamedBagFuzz)

bash "$repo/scripts/ensure-packages.sh" build fuzz

cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DLEXTUMBLER_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

findings="$build/findings"
mkdir -p "$findings"
# In memory where the machine allows: every write-back syncs its files.
if [ -w /dev/shm ]; then work="$(mktemp -d -p /dev/shm)"; else work="$(mktemp -d)"; fi
trap 'rm -rf "$work"' EXIT
[ -x /usr/bin/llvm-symbolizer-14 ] && export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for target in "${targets[@]}"; do
  cp -r "$repo/fuzz/corpus/$target" "$work/$target"
  mkdir "$work/$target-scratch"
  # -timeout: one input that runs longer than this counts as a hang.
  TMPDIR="$work/$target-scratch" "$build/fuzz/$target" "$work/$target" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" >"$work/$target.log" 2>&1 &
  echo "$!" >"$work/$target.pid"
done

status=0
for target in "${targets[@]}"; do
  if wait "$(cat "$work/$target.pid")"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')"
    echo "$target: ${runs:-?} inputs in ${seconds} s, every property held"
  else
    status=1
    echo "$target FAILED:" >&2
    tail -n 60 "$work/$target.log" >&2
  fi
done
exit "$status"
