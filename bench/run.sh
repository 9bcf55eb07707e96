#!/usr/bin/env bash
# Times lextumbler on large bags against everyday tools that do the same
# amount of work, and prints one line per target with both times, the ratio
# and the target.
#
#   bash bench/run.sh [-n RUNS] [-t SECONDS] [-s TARGETS] [PROGRAM]    (-h tells more)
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
targets=""   # empty: all

# Prints the usage, to standard error when it answers a wrong call, and
# ends with the given status.
usage() {
  local status="${1:-0}"
  local text='usage: bash bench/run.sh [-n RUNS] [-t SECONDS] [-s TARGETS] [PROGRAM]
Times lextumbler on large bags against shuf, wc -w, cat and cp, one line a target.

PROGRAM     the lextumbler to measure; default: build/lextumbler of this
            repository, built if missing. Pass an older build to compare.
-n RUNS     timed runs of each side of a scenario (default 5, or BENCH_RUNS)
-t SECONDS  limit for one run (default 60, or BENCH_TIMEOUT); a side that runs
            over it is measured no further, and its ratio becomes a bound
-s TARGETS  only these targets, by name, separated by commas (T6,T7,T9 say);
            default: all
-h          this text'
  if [ "$status" -eq 0 ]; then echo "$text"; else echo "$text" >&2; fi
  exit "$status"
}

# Installs the Debian packages that the measurements rely on: /usr/bin/time
# for peak memory, wamerican for the words of the corpora, and perl.
installMissing() {
  bash "$repo/scripts/ensure-packages.sh" bench
}

buildProgram() {
  bash "$repo/scripts/ensure-packages.sh" build
  # A build folder already set up (say with the tests) is reused as it is.
  [ -e "$repo/build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$repo/build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$repo/build" -j "$(nproc)" --target lextumbler >/dev/null
}

# Sets program to an absolute path: every run starts in a scratch folder.
chooseProgram() {
  if [ "$#" -gt 0 ]; then
    program="$(realpath "$1")"
  else
    program="$repo/build/lextumbler"
    [ -x "$program" ] || buildProgram
  fi
  [ -x "$program" ] || { echo "not an executable program: $program" >&2; exit 2; }
}

# Writes COUNT words drawn at random from the dictionary with a fixed seed,
# each followed by one blank and no line end: the layout of the bag's file.
# (shuf's --random-source with a repeated short text yields only a few
# dozen distinct words, hence Perl's seeded generator.)
makeWords() {
  local count="$1" file="$2"
  [ -s "$file" ] && return
  perl -e 'srand(2013); chomp(my @w = <STDIN>); print $w[rand @w], " " for 1 .. $ARGV[0]' \
    "$count" <"$dictionary" >"$file.part"
  mv "$file.part" "$file"
}

makeCorpora() {
  mkdir -p "$corpus"
  makeWords 100000 "$corpus/words100k.txt"
  makeWords 1000000 "$corpus/words1M.txt"
  makeWords 10000000 "$corpus/words10M.txt"
  if [ ! -s "$corpus/words1M.lines" ]; then   # shuf takes one word a line
    tr ' ' '\n' <"$corpus/words1M.txt" >"$corpus/words1M.lines.part"
    mv "$corpus/words1M.lines.part" "$corpus/words1M.lines"
  fi
  makeWords 50000000 "$corpus/words50M.txt"   # about 450 MB: beyond what memory should hold
  if [ ! -s "$corpus/words11M.txt" ]; then    # the bag after scenario T4
    cat "$corpus/words10M.txt" "$corpus/words1M.txt" >"$corpus/words11M.txt.part"
    mv "$corpus/words11M.txt.part" "$corpus/words11M.txt"
  fi
}

# The answers that each scenario types into the dialogue.
writeAnswers() {
  mkdir -p "$work/answers"
  printf 'N\n1000000\nn\nn\n' >"$work/answers/draw1M"
  printf 'N\n100000\nn\nn\n' >"$work/answers/draw100k"
  printf 'x\nn\n' >"$work/answers/startQuit"
  printf 'A\nadd1M.txt\nn\n' >"$work/answers/append1M"   # short: the name buffer is small
  printf 'N\n10\nn\nn\n' >"$work/answers/draw10"
}

# --- The sides of the scenarios -------------------------------------------
# A prepare function readies one run, untimed, and sets runDir, runInput,
# runOutput and runCmd. A check function looks at what the first run of
# ours left behind and prints what is wrong, if anything, so that a build
# that skips the work cannot look fast.

freshFolder() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Ours, in a folder of its own with a fresh copy of the bag.
prepareOurs() {  # BAG ANSWERS
  freshFolder "$work/ours"
  cp "$1" "$work/ours/thing3.txt"
  runDir="$work/ours"
  runInput="$work/answers/$2"
  runOutput=/dev/null
  runCmd=("$program")
}

prepareDraw1M() { prepareOurs "$corpus/words1M.txt" draw1M; sync; }
prepareDraw100k() { prepareOurs "$corpus/words100k.txt" draw100k; sync; }

prepareStartQuit() {
  prepareOurs "$corpus/words10M.txt" startQuit
  runOutput="$work/ours/dialogue.txt"   # a dozen lines: no cost to keep
  sync
}

prepareAppend1M() {
  prepareOurs "$corpus/words10M.txt" append1M
  cp "$corpus/words1M.txt" "$work/ours/add1M.txt"
  sync   # the copies' write-back must not land in the timed fsync
}

prepareDraw10of10M() { prepareOurs "$corpus/words10M.txt" draw10; sync; }

# The commands on the 50M bag: ours with arguments, no answers.
prepareCommand() {  # BAG ARGUMENTS...
  prepareOurs "$1" startQuit
  shift
  runInput=/dev/null
  runCmd=("$program" "$@")
}
prepareCount50M() {
  prepareCommand "$corpus/words50M.txt" count
  runOutput="$work/ours/count.txt"
  sync
}
prepareDrawCommand10of50M() { prepareCommand "$corpus/words50M.txt" draw 10; sync; }
prepareAddCommand3to50M() {
  prepareCommand "$corpus/words50M.txt" add add3.txt
  printf 'alpha beta\ngamma' >"$work/ours/add3.txt"
  sync   # the bag's copy must not land in the add's fsync
}
# The same add written as a whole copy of the bag, as before the add in place.
prepareAddByCopyCommand3to50M() {
  prepareAddCommand3to50M
  runCmd=(env LEXTUMBLER_ADD_BY_COPY=1 "$program" add add3.txt)
}

# The peers read the corpora where they are.
preparePeer() {
  freshFolder "$work/peer"
  runDir="$work/peer"
  runInput=/dev/null
  runOutput=/dev/null
  runCmd=("$@")
}

prepareShuf1M() { preparePeer shuf -n 1000000 "$corpus/words1M.lines"; }
prepareWc10M() { preparePeer env LC_ALL=C.UTF-8 wc -w "$corpus/words10M.txt"; }
prepareWc11M() { preparePeer env LC_ALL=C.UTF-8 wc -w "$corpus/words11M.txt"; }
# One read of the bag and one durable write of it: the least that a draw
# with a write-back can cost.
prepareReadCopySync10M() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  preparePeer sh -c 'LC_ALL=C.UTF-8 wc -w "$1" >/dev/null && cp "$1" copy.txt && sync copy.txt' \
    sh "$corpus/words10M.txt"
}

prepareWc50M() { preparePeer env LC_ALL=C.UTF-8 wc -w "$corpus/words50M.txt"; }
prepareReadCopySync50M() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  preparePeer sh -c 'LC_ALL=C.UTF-8 wc -w "$1" >/dev/null && cp "$1" copy.txt && sync copy.txt' \
    sh "$corpus/words50M.txt"
}
# Reading the bag and nothing more: the least that a count can cost.
prepareCat50M() { preparePeer cat "$corpus/words50M.txt"; }
# The added bytes written after the bag's end and synced once: the least
# that an add can cost (the bag's copy made and synced untimed).
prepareAppendSync50M() {
  preparePeer sh -c 'printf "alpha beta gamma " >>bag.txt && sync bag.txt'
  cp "$corpus/words50M.txt" "$work/peer/bag.txt"
  sync
}
prepareCopySync50M() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  preparePeer sh -c 'cp "$1" copy.txt && sync copy.txt' sh "$corpus/words50M.txt"
}

# A full draw leaves an empty bag and one output file with every word.
checkDraw() {  # COUNT
  local outputs=("$work"/ours/*LT*.txt)
  if [ -s "$work/ours/thing3.txt" ]; then echo "the bag is not empty after the draw"
  elif [ "${#outputs[@]}" -ne 1 ] || [ ! -e "${outputs[0]}" ]; then echo "not exactly one output file"
  elif [ "$(wc -w <"${outputs[0]}")" -ne "$1" ]; then echo "the output file does not hold $1 words"
  fi
}
checkDraw1M() { checkDraw 1000000; }
checkDraw100k() { checkDraw 100000; }

checkStartQuit() {
  grep -q 'contains: 10000000 words' "$work/ours/dialogue.txt" ||
    echo "the dialogue does not show a bag of 10000000 words"
}

checkAppend1M() {
  cmp -s "$work/ours/thing3.txt" "$corpus/words11M.txt" ||
    echo "the bag's file is not the 10M bag followed by the 1M words"
}

checkDraw10of10M() {
  local outputs=("$work"/ours/*LT*.txt)
  if [ "$(wc -w <"$work/ours/thing3.txt")" -ne 9999990 ]; then echo "the bag does not hold 9999990 words"
  elif [ "${#outputs[@]}" -ne 1 ] || [ "$(wc -w <"${outputs[0]}")" -ne 10 ]; then
    echo "not exactly one output file of 10 words"
  fi
}

checkCount50M() {
  [ "$(cat "$work/ours/count.txt")" = 50000000 ] || echo "count did not print 50000000"
}

checkDrawCommand10of50M() {
  local outputs=("$work"/ours/*LT*.txt)
  if [ "$(LC_ALL=C.UTF-8 wc -w <"$work/ours/thing3.txt")" -ne 49999990 ]; then
    echo "the bag does not hold 49999990 words"
  elif [ "${#outputs[@]}" -ne 1 ] || [ "$(wc -w <"${outputs[0]}")" -ne 10 ]; then
    echo "not exactly one output file of 10 words"
  fi
}

checkAddCommand3to50M() {
  local size
  size="$(stat -c %s "$corpus/words50M.txt")"
  if [ "$(stat -c %s "$work/ours/thing3.txt")" -ne "$((size + 17))" ] ||
    [ "$(tail -c 17 "$work/ours/thing3.txt")" != "alpha beta gamma " ] ||
    ! cmp -s -n "$size" "$work/ours/thing3.txt" "$corpus/words50M.txt"; then
    echo "the bag's file is not the 50M bag followed by alpha beta gamma"
  fi
}

checkNothing() { :; }

# --- Timing ----------------------------------------------------------------

# Runs the prepared command once, bounded by the limit. Sets runUs (wall
# clock in microseconds, from bash's clock around the run), runKb (peak
# resident memory from /usr/bin/time), runFaults (page faults, minor and
# major, from /usr/bin/time) and runStatus (124: timed out).
# /usr/bin/time sits outside timeout, so that a run that is cut off is
# reaped and its memory still counted.
timedRun() {
  local before after minor major
  cd "$runDir"
  before="$EPOCHREALTIME"
  /usr/bin/time -f '%M %R %F' -o "$work/peak" timeout -k 5 "$limit" "${runCmd[@]}" \
    <"$runInput" >"$runOutput" 2>>"$work/stderr.txt" && runStatus=0 || runStatus=$?
  after="$EPOCHREALTIME"
  cd "$work"
  runUs=$((10#${after//[.,]/} - 10#${before//[.,]/}))
  read -r runKb minor major < <(tail -n 1 "$work/peak")
  runFaults=$((minor + major))
}

# What the timing itself costs, in every time below: the median of RUNS
# timed runs of /bin/true (the fork and exec of /usr/bin/time and timeout).
# It weighs on the targets whose runs take milliseconds, T8 and T11.
reportHarness() {
  local i harnessUs=()
  runDir="$work" runInput=/dev/null runOutput=/dev/null runCmd=(/bin/true)
  for ((i = 1; i <= runs; i++)); do
    timedRun
    harnessUs+=("$runUs")
  done
  awk -v us="$(medianUs "${harnessUs[@]}")" 'BEGIN {
    printf "harness: a timed run of /bin/true takes %.4f s, within every time below\n", us / 1e6
  }'
}

medianUs() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Runs one side once unless it is already out, and records the result in the
# arrays and state named after the side (a or b).
runSide() {  # SIDE PREPARE CHECK
  local side="$1" stateVar="${1}State"
  [ -z "${!stateVar}" ] || return 0
  "$2"
  timedRun
  if [ "$runStatus" -eq 124 ] || [ "$runStatus" -eq 137 ]; then
    printf -v "$stateVar" 'timed out after %s s' "$limit"
    return 0
  elif [ "$runStatus" -ne 0 ]; then
    printf -v "$stateVar" 'failed (exit %s)' "$runStatus"
    return 0
  fi
  local -n times="${side}Us" peaks="${side}Kb" faults="${side}Faults"
  if [ "${#times[@]}" -eq 0 ]; then
    local wrong
    wrong="$("$3")"
    if [ -n "$wrong" ]; then
      printf -v "$stateVar" 'did the wrong thing: %s' "$wrong"
      return 0
    fi
  fi
  times+=("$runUs")
  peaks+=("$runKb")
  faults+=("$runFaults")
}

# Runs side a (ours) and side b in turn, RUNS times each (a side that is out
# no longer runs), and prints the
# target's line. Leaves aKb (peak memory of each run of a) for T3.
compare() {  # ID TITLE TARGET A_NAME A_PREPARE A_CHECK B_NAME B_PREPARE B_CHECK
  local id="$1" title="$2" target="$3" aName="$4" bName="$7" i
  if [ -n "$targets" ] && [[ ",$targets," != *",$id,"* ]]; then
    aUs=() aKb=() aFaults=() bFaults=() aState="skipped"
    return
  fi
  # shellcheck disable=SC2034  # bKb is filled through a nameref in runSide
  aUs=() bUs=() aKb=() bKb=() aFaults=() bFaults=() aState="" bState=""
  echo "$id: $runs runs a side ..." >&2
  for ((i = 1; i <= runs; i++)); do
    runSide a "$5" "$6"
    runSide b "$8" "$9"
    if [ -n "$aState" ] && [ -n "$bState" ]; then break; fi
  done
  rm -rf "$work/ours" "$work/peer"   # output files and copies of the bag
  report "$id $title" "$target" "$aName" "$bName"
}

# Prints one target's line. A side that timed out turns the ratio into a
# bound, which decides the target only when it is on the far side of it.
report() {  # TITLE TARGET A_NAME B_NAME
  local aText bText aMed="" bMed=""
  if [ "${#aUs[@]}" -gt 0 ]; then aMed="$(medianUs "${aUs[@]}")"; fi
  if [ "${#bUs[@]}" -gt 0 ]; then bMed="$(medianUs "${bUs[@]}")"; fi
  aText="$(describeSide "$aMed" "$aState")"
  bText="$(describeSide "$bMed" "$bState")"
  awk -v title="$1" -v target="$2" -v an="$3" -v bn="$4" -v at="$aText" -v bt="$bText" \
      -v a="$aMed" -v b="$bMed" -v as="$aState" -v bs="$bState" -v limit="$limit" '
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

describeSide() {  # MEDIAN_US STATE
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
reportFaults() {  # TITLE
  local aMed bMed
  [ "${#aFaults[@]}" -gt 0 ] && [ "${#bFaults[@]}" -gt 0 ] || return 0
  aMed="$(medianUs "${aFaults[@]}")"
  bMed="$(medianUs "${bFaults[@]}")"
  awk -v title="$1" -v a="$aMed" -v b="$bMed" 'BEGIN {
    printf "%s page faults: ours %d, peer %d, ratio %.2f\n", title, a, b, (b > 0) ? a / b : 0
  }'
}

# Peak memory of ours on the 10M bag against the size of its file.
reportMemory() {
  local bytes peakKb
  [ "$aState" != skipped ] || return 0
  bytes="$(stat -c %s "$corpus/words10M.txt")"
  if [ "${#aKb[@]}" -eq 0 ]; then
    echo "T3 memory 10M start and quit: ours ${aState:-not run}, target <= 4 x file : UNKNOWN"
    return
  fi
  peakKb="$(printf '%s\n' "${aKb[@]}" | sort -n | tail -n 1)"
  awk -v kb="$peakKb" -v bytes="$bytes" 'BEGIN {
    r = kb * 1024 / bytes
    printf "T3 memory 10M start and quit: ours peak %.1f MiB, file %.1f MiB, ratio %.2f, target <= 4 : %s\n",
      kb / 1024, bytes / 1048576, r, (r <= 4) ? "PASS" : "MISSED"
  }'
}

# The highest peak memory of ours in the last scenario against a bound.
reportPeak() {  # TITLE LIMIT_MIB
  [ "$aState" != skipped ] || return 0
  if [ "${#aKb[@]}" -eq 0 ]; then
    echo "$1 peak memory: ours ${aState:-not run}, target <= $2 MiB : UNKNOWN"
    return
  fi
  printf '%s\n' "${aKb[@]}" | sort -n | tail -n 1 | awk -v title="$1" -v limit="$2" '{
    printf "%s peak memory: ours %.1f MiB, target <= %d MiB : %s\n",
      title, $1 / 1024, limit, ($1 <= limit * 1024) ? "PASS" : "MISSED"
  }'
}

# --- Main ------------------------------------------------------------------

while getopts 'n:t:s:h' option; do
  case "$option" in
    n) runs="$OPTARG" ;;
    t) limit="$OPTARG" ;;
    s) targets="$OPTARG" ;;
    h) usage ;;
    *) usage 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$#" -le 1 ] || usage 2
[[ "$runs" =~ ^[1-9][0-9]*$ && "$limit" =~ ^[1-9][0-9]*$ ]] || usage 2

installMissing
chooseProgram "$@"
echo "making the corpora in $corpus (once) ..." >&2
makeCorpora
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
writeAnswers
cd "$work"
# Read every corpus once so that no side pays for the disk on its first run.
cat "$corpus"/* >/dev/null

echo "program: $program (built $(date -r "$program" '+%F %T'), sha256 $(sha256sum "$program" | cut -c 1-12))"
echo "runs: $runs a side, alternating; limit: $limit s a run; medians"
reportHarness
compare T1 "draw 1M vs shuf" 0.5 \
  ours prepareDraw1M checkDraw1M peer prepareShuf1M checkNothing
compare T2 "scaling draw 1M vs draw 100k" 12 \
  1M prepareDraw1M checkDraw1M 100k prepareDraw100k checkDraw100k
compare T3 "start and quit 10M vs wc -w" 0.8 \
  ours prepareStartQuit checkStartQuit peer prepareWc10M checkNothing
reportMemory
compare T4 "append 1M to 10M vs wc -w 11M" 3 \
  ours prepareAppend1M checkAppend1M peer prepareWc11M checkNothing
reportFaults T4
compare T5 "draw 10 from 10M vs wc -w + cp + sync" 1.2 \
  ours prepareDraw10of10M checkDraw10of10M peer prepareReadCopySync10M checkNothing
reportFaults T5
compare T6 "count 50M vs wc -w" 0.25 \
  ours prepareCount50M checkCount50M peer prepareWc50M checkNothing
reportPeak T6 16
compare T7 "draw 10 from 50M vs wc -w + cp + sync" 0.5 \
  ours prepareDrawCommand10of50M checkDrawCommand10of50M peer prepareReadCopySync50M checkNothing
reportPeak T7 64
compare T8 "add 3 words to 50M vs cp + sync" 0.05 \
  ours prepareAddCommand3to50M checkAddCommand3to50M peer prepareCopySync50M checkNothing
reportPeak T8 16
compare T10 "add 3 words to 50M by copy vs cp + sync" 1.2 \
  ours prepareAddByCopyCommand3to50M checkAddCommand3to50M peer prepareCopySync50M checkNothing
reportPeak T10 16
compare T11 "add 3 words to 50M vs printf >> + sync" 3 \
  ours prepareAddCommand3to50M checkAddCommand3to50M peer prepareAppendSync50M checkNothing
compare T9 "count 50M vs cat" 1.5 \
  ours prepareCount50M checkCount50M peer prepareCat50M checkNothing
reportPeak T9 16
if [ -s "$work/stderr.txt" ]; then
  echo "standard error of the runs (first lines):"
  head -n 5 "$work/stderr.txt"
fi
