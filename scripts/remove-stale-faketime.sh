#!/usr/bin/env bash
# The faketime command keeps shared memory named after its process id and
# removes it when it ends. A faketime killed before it could (a test's time
# limit, an interrupted test run) leaves it behind, and a later faketime that
# gets the same process id then fails to start. The tests start thousands of
# them, so before they run, those of processes that have ended are removed.
set -euo pipefail
for leftover in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
  [ -e "$leftover" ] || continue
  pid="${leftover##*_}"
  [ -d "/proc/$pid" ] || rm -f "$leftover"
done
