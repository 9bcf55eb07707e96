#!/usr/bin/env bash
# Times lextumbler on large bags against everyday tools that do the same
# amount of work, and prints one line per target with both times, the ratio
# and the target.
#
#   bash bench/run.sh [-n RUNS] [-t SECONDS] [PROGRAM]
#
# PROGRAM  the lextumbler to measure; default: build/lextumbler of this
#          repository, built if missing. Pass an older build to compare.
# RUNS     timed runs of each side of a scenario (default 5, or BENCH_RUNS).
# SECONDS  limit for one run (default 60, or BENCH_TIMEOUT). A side that runs
#          over it is measured no further, and its ratio becomes a bound.
#
# The sides of a scenario run in turn (ours, peer, ours, peer, ...) so that
# both see the same machine load; the lines report medians. Preparing a run
# (a fresh copy of the bag, an empty folder) is never timed.
#
# A benchmark, not a test: nothing runs it in CI and nothing asserts a time.
set -euo pipefail

bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$bench")"
corpus="$bench/.corpus"   # made once, kept between runs
work="$bench/.work"       # scratch folders, removed at the end
# Debian's wamerican: the list behind /usr/share/dict/words. Named directly
# so that another installed dictionary cannot change the corpora.
dictionary=/usr/share/dict/american-english
runs="${BENCH_RUNS:-5}"
limit="${BENCH_TIMEOUT:-60}"

usage() {
  sed -n '6,13s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that the measurements rely on.
install_missing() {
  local wanted=()
  [ -x /usr/bin/time ] || wanted+=(time)          # peak memory of a run
  [ -r "$dictionary" ] || wanted+=(wamerican)     # the words of the corpora
  command -v perl >/dev/null || wanted+=(perl-base)
  if [ "${#wanted[@]}" -gt 0 ]; then
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${wanted[@]}" >/dev/null
  fi
}

build_program() {
  if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq cmake g++ >/dev/null
  fi
  # A build folder already set up (say with the tests) is reused as it is.
  [ -e "$repo/build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$repo/build" -j "$(nproc)" --target lextumbler >/dev/null
}

# Sets program to an absolute path: every run starts in a scratch folder.
choose_program() {
  if [ "$#" -gt 0 ]; then
    program="$(realpath "$1")"
  else
    program="$repo/build/lextumbler"
    [ -x "$program" ] || build_program
  fi
  [ -x "$program" ] || { echo "not an executable program: $program" >&2; exit 2; }
}

# Writes COUNT words drawn at random from the dictionary with a fixed seed,
# each followed by one blank and no line end: the layout of the bag's file.
# (shuf's --random-source with a repeated short text yields only a few
# dozen distinct words, hence Perl's seeded generator.)
make_words() {
  local count="$1" file="$2"
  [ -s "$file" ] && return
  perl -e 'srand(2013); chomp(my @w = <STDIN>); print $w[rand @w], " " for 1 .. $ARGV[0]' \
    "$count" <"$dictionary" >"$file.part"
  mv "$file.part" "$file"
}

make_corpora() {
  mkdir -p "$corpus"
  make_words 100000 "$corpus/words100k.txt"
  make_words 1000000 "$corpus/words1M.txt"
  make_words 10000000 "$corpus/words10M.txt"
  if [ ! -s "$corpus/words1M.lines" ]; then   # shuf takes one word a line
    tr ' ' '\n' <"$corpus/words1M.txt" >"$corpus/words1M.lines.part"
    mv "$corpus/words1M.lines.part" "$corpus/words1M.lines"
  fi
  if [ ! -s "$corpus/words11M.txt" ]; then    # the bag after scenario T4
    cat "$corpus/words10M.txt" "$corpus/words1M.txt" >"$corpus/words11M.txt.part"
    mv "$corpus/words11M.txt.part" "$corpus/words11M.txt"
  fi
}

# The answers that each scenario types into the dialogue.
write_answers() {
  mkdir -p "$work/answers"
  printf 'N\n1000000\nn\nn\n' >"$work/answers/draw1M"
  printf 'N\n100000\nn\nn\n' >"$work/answers/draw100k"
  printf 'x\nn\n' >"$work/answers/startQuit"
  printf 'A\nadd1M.txt\nn\n' >"$work/answers/append1M"   # short: the name buffer is small
  printf 'N\n10\nn\nn\n' >"$work/answers/draw10"
}

# --- The sides of the scenarios -------------------------------------------
# A prepare function readies one run, untimed, and sets run_dir, run_input,
# run_output and run_cmd. A check function looks at what the first run of
# ours left behind and prints what is wrong, if anything, so that a build
# that skips the work cannot look fast.

fresh_folder() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Ours, in a folder of its own with a fresh copy of the bag.
prepare_ours() {  # BAG ANSWERS
  fresh_folder "$work/ours"
  cp "$1" "$work/ours/thing3.txt"
  run_dir="$work/ours"
  run_input="$work/answers/$2"
  run_output=/dev/null
  run_cmd=("$program")
}

prepare_draw1M() { prepare_ours "$corpus/words1M.txt" draw1M; sync; }
prepare_draw100k() { prepare_ours "$corpus/words100k.txt" draw100k; sync; }

prepare_startQuit() {
  prepare_ours "$corpus/words10M.txt" startQuit
  run_output="$work/ours/dialogue.txt"   # a dozen lines: no cost to keep
  sync
}

prepare_append1M() {
  prepare_ours "$corpus/words10M.txt" append1M
  cp "$corpus/words1M.txt" "$work/ours/add1M.txt"
  sync   # the copies' write-back must not land in the timed fsync
}

prepare_draw10of10M() { prepare_ours "$corpus/words10M.txt" draw10; sync; }

# The peers read the corpora where they are.
prepare_peer() {
  fresh_folder "$work/peer"
  run_dir="$work/peer"
  run_input=/dev/null
  run_output=/dev/null
  run_cmd=("$@")
}

prepare_shuf1M() { prepare_peer shuf -n 1000000 "$corpus/words1M.lines"; }
prepare_wc10M() { prepare_peer env LC_ALL=C.UTF-8 wc -w "$corpus/words10M.txt"; }
prepare_wc11M() { prepare_peer env LC_ALL=C.UTF-8 wc -w "$corpus/words11M.txt"; }
# One read of the bag and one durable write of it: the least that a draw
# with a write-back can cost.
prepare_readCopySync10M() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  prepare_peer sh -c 'LC_ALL=C.UTF-8 wc -w "$1" >/dev/null && cp "$1" copy.txt && sync copy.txt' \
    sh "$corpus/words10M.txt"
}

# A full draw leaves an empty bag and one output file with every word.
check_draw() {  # COUNT
  local outputs=("$work"/ours/*LT*.txt)
  if [ -s "$work/ours/thing3.txt" ]; then echo "the bag is not empty after the draw"
  elif [ "${#outputs[@]}" -ne 1 ] || [ ! -e "${outputs[0]}" ]; then echo "not exactly one output file"
  elif [ "$(wc -w <"${outputs[0]}")" -ne "$1" ]; then echo "the output file does not hold $1 words"
  fi
}
check_draw1M() { check_draw 1000000; }
check_draw100k() { check_draw 100000; }

check_startQuit() {
  grep -q 'contains: 10000000 words' "$work/ours/dialogue.txt" ||
    echo "the dialogue does not show a bag of 10000000 words"
}

check_append1M() {
  cmp -s "$work/ours/thing3.txt" "$corpus/words11M.txt" ||
    echo "the bag's file is not the 10M bag followed by the 1M words"
}

check_draw10of10M() {
  local outputs=("$work"/ours/*LT*.txt)
  if [ "$(wc -w <"$work/ours/thing3.txt")" -ne 9999990 ]; then echo "the bag does not hold 9999990 words"
  elif [ "${#outputs[@]}" -ne 1 ] || [ "$(wc -w <"${outputs[0]}")" -ne 10 ]; then
    echo "not exactly one output file of 10 words"
  fi
}

check_nothing() { :; }

# --- Timing ----------------------------------------------------------------

# Runs the prepared command once, bounded by the limit. Sets run_us (wall
# clock in microseconds, from bash's clock around the run), run_kb (peak
# resident memory from /usr/bin/time), run_faults (page faults, minor and
# major, from /usr/bin/time) and run_status (124: timed out).
# /usr/bin/time sits outside timeout, so that a run that is cut off is
# reaped and its memory still counted.
timed_run() {
  local before after minor major
  cd "$run_dir"
  before="$EPOCHREALTIME"
  /usr/bin/time -f '%M %R %F' -o "$work/peak" timeout -k 5 "$limit" "${run_cmd[@]}" \
    <"$run_input" >"$run_output" 2>>"$work/stderr.txt" && run_status=0 || run_status=$?
  after="$EPOCHREALTIME"
  cd "$work"
  run_us=$((10#${after//[.,]/} - 10#${before//[.,]/}))
  read -r run_kb minor major < <(tail -n 1 "$work/peak")
  run_faults=$((minor + major))
}

median_us() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Runs one side once unless it is already out, and records the result in the
# arrays and state named after the side (a or b).
run_side() {  # SIDE PREPARE CHECK
  local side="$1" state_var="${1}_state"
  [ -z "${!state_var}" ] || return 0
  "$2"
  timed_run
  if [ "$run_status" -eq 124 ] || [ "$run_status" -eq 137 ]; then
    printf -v "$state_var" 'timed out after %s s' "$limit"
    return 0
  elif [ "$run_status" -ne 0 ]; then
    printf -v "$state_var" 'failed (exit %s)' "$run_status"
    return 0
  fi
  local -n times="${side}_us" peaks="${side}_kb" faults="${side}_faults"
  if [ "${#times[@]}" -eq 0 ]; then
    local wrong
    wrong="$("$3")"
    if [ -n "$wrong" ]; then
      printf -v "$state_var" 'did the wrong thing: %s' "$wrong"
      return 0
    fi
  fi
  times+=("$run_us")
  peaks+=("$run_kb")
  faults+=("$run_faults")
}

# Runs side a (ours) and side b in turn, RUNS times each (a side that is out
# no longer runs), and prints the
# target's line. Leaves a_kb (peak memory of each run of a) for T3.
compare() {  # ID TITLE TARGET A_NAME A_PREPARE A_CHECK B_NAME B_PREPARE B_CHECK
  local id="$1" title="$2" target="$3" a_name="$4" b_name="$7" i
  # shellcheck disable=SC2034  # b_kb is filled through a nameref in run_side
  a_us=() b_us=() a_kb=() b_kb=() a_faults=() b_faults=() a_state="" b_state=""
  echo "$id: $runs runs a side ..." >&2
  for ((i = 1; i <= runs; i++)); do
    run_side a "$5" "$6"
    run_side b "$8" "$9"
    if [ -n "$a_state" ] && [ -n "$b_state" ]; then break; fi
  done
  rm -rf "$work/ours" "$work/peer"   # output files and copies of the bag
  report "$id $title" "$target" "$a_name" "$b_name"
}

# Prints one target's line. A side that timed out turns the ratio into a
# bound, which decides the target only when it is on the far side of it.
report() {  # TITLE TARGET A_NAME B_NAME
  local a_text b_text a_med="" b_med=""
  if [ "${#a_us[@]}" -gt 0 ]; then a_med="$(median_us "${a_us[@]}")"; fi
  if [ "${#b_us[@]}" -gt 0 ]; then b_med="$(median_us "${b_us[@]}")"; fi
  a_text="$(describe_side "$a_med" "$a_state")"
  b_text="$(describe_side "$b_med" "$b_state")"
  awk -v title="$1" -v target="$2" -v an="$3" -v bn="$4" -v at="$a_text" -v bt="$b_text" \
      -v a="$a_med" -v b="$b_med" -v as="$a_state" -v bs="$b_state" -v limit="$limit" '
    function floor2(x) { return int(x * 100) / 100 }
    function ceil2(x) { return -int(-x * 100) / 100 }
    BEGIN {
      if (a != "" && b != "") {
        r = a / b; ratio = sprintf("%.2f", r); verdict = (r <= target) ? "PASS" : "MISSED"
      } else if (as ~ /^timed out/ && b != "") {
        r = limit * 1e6 / b; ratio = sprintf(">%.2f", floor2(r)); verdict = (r > target) ? "MISSED" : "UNKNOWN"
      } else if (bs ~ /^timed out/ && a != "") {
        r = a / (limit * 1e6); ratio = sprintf("<%.2f", ceil2(r)); verdict = (r <= target) ? "PASS" : "UNKNOWN"
      } else {
        ratio = "?"; verdict = (as != "" && as !~ /^timed out/) ? "FAILED" : "UNKNOWN"
      }
      printf "%s: %s %s, %s %s, ratio %s, target <= %s : %s\n", title, an, at, bn, bt, ratio, target, verdict
    }'
}

describe_side() {  # MEDIAN_US STATE
  if [ -n "$1" ] && [ -z "$2" ]; then
    awk -v us="$1" 'BEGIN { printf "%.3f s", us / 1e6 }'
  elif [ -n "$1" ]; then   # measured, then cut off or failed later
    awk -v us="$1" -v s="$2" 'BEGIN { printf "%.3f s (then %s)", us / 1e6, s }'
  else
    printf '%s' "${2:-not run}"
  fi
}

# Median page faults of both sides of the last scenario: where the kernel
# is slow to give out pages, they weigh more than the times show.
report_faults() {  # TITLE
  local a_med b_med
  [ "${#a_faults[@]}" -gt 0 ] && [ "${#b_faults[@]}" -gt 0 ] || return 0
  a_med="$(median_us "${a_faults[@]}")"
  b_med="$(median_us "${b_faults[@]}")"
  awk -v title="$1" -v a="$a_med" -v b="$b_med" 'BEGIN {
    printf "%s page faults: ours %d, peer %d, ratio %.2f\n", title, a, b, (b > 0) ? a / b : 0
  }'
}

# Peak memory of ours on the 10M bag against the size of its file.
report_memory() {
  local bytes peak_kb
  bytes="$(stat -c %s "$corpus/words10M.txt")"
  if [ "${#a_kb[@]}" -eq 0 ]; then
    echo "T3 memory 10M start and quit: ours ${a_state:-not run}, target <= 4 x file : UNKNOWN"
    return
  fi
  peak_kb="$(printf '%s\n' "${a_kb[@]}" | sort -n | tail -n 1)"
  awk -v kb="$peak_kb" -v bytes="$bytes" 'BEGIN {
    r = kb * 1024 / bytes
    printf "T3 memory 10M start and quit: ours peak %.1f MiB, file %.1f MiB, ratio %.2f, target <= 4 : %s\n",
      kb / 1024, bytes / 1048576, r, (r <= 4) ? "PASS" : "MISSED"
  }'
}

# --- Main ------------------------------------------------------------------

while getopts 'n:t:h' option; do
  case "$option" in
    n) runs="$OPTARG" ;;
    t) limit="$OPTARG" ;;
    h) usage ;;
    *) usage 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$#" -le 1 ] || usage 2
[[ "$runs" =~ ^[1-9][0-9]*$ && "$limit" =~ ^[1-9][0-9]*$ ]] || usage 2

install_missing
choose_program "$@"
echo "making the corpora in $corpus (once) ..." >&2
make_corpora
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
write_answers
cd "$work"
# Read every corpus once so that no side pays for the disk on its first run.
cat "$corpus"/* >/dev/null

echo "program: $program (built $(date -r "$program" '+%F %T'), sha256 $(sha256sum "$program" | cut -c 1-12))"
echo "runs: $runs a side, alternating; limit: $limit s a run; medians"
compare T1 "draw 1M vs shuf" 0.5 \
  ours prepare_draw1M check_draw1M peer prepare_shuf1M check_nothing
compare T2 "scaling draw 1M vs draw 100k" 12 \
  1M prepare_draw1M check_draw1M 100k prepare_draw100k check_draw100k
compare T3 "start and quit 10M vs wc -w" 0.8 \
  ours prepare_startQuit check_startQuit peer prepare_wc10M check_nothing
report_memory
compare T4 "append 1M to 10M vs wc -w 11M" 3 \
  ours prepare_append1M check_append1M peer prepare_wc11M check_nothing
report_faults T4
compare T5 "draw 10 from 10M vs wc -w + cp + sync" 1.2 \
  ours prepare_draw10of10M check_draw10of10M peer prepare_readCopySync10M check_nothing
report_faults T5
if [ -s "$work/stderr.txt" ]; then
  echo "standard error of the runs (first lines):"
  head -n 5 "$work/stderr.txt"
fi
