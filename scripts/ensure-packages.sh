#!/usr/bin/env bash
# Installs the Debian packages of the purposes named (build, test, package...;
# see packages.txt beside this script) that are not installed yet, in one
# apt-get run, as root or through sudo. Installs nothing, and needs no
# network, when all are there. An unknown purpose is an error.
#
#   bash scripts/ensure-packages.sh PURPOSE...
#   bash scripts/ensure-packages.sh --list PURPOSE...   prints their packages
set -euo pipefail
list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
onlyList=0
if [ "${1:-}" = --list ]; then
  onlyList=1
  shift
fi

wanted=()
for purpose in "$@"; do
  line="$(awk -F: -v purpose="$purpose" '$1 == purpose { print $2; found = 1 } END { exit !found }' "$list")" || {
    echo "ensure-packages: no purpose '$purpose' in $list" >&2
    exit 2
  }
  read -ra packages <<<"$line"
  wanted+=("${packages[@]}")
done
if [ "$onlyList" -eq 1 ]; then
  [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Another package manager at work (an unattended upgrade, another script's
# install) holds apt's locks for a while. apt-get waits for dpkg's lock when
# given DPkg::Lock::Timeout, but says nothing while quiet, and update does
# not wait for the package lists' lock at all. So a call refused for a lock
# alone is made again every few seconds, for up to five minutes, and the
# wait is said once, with the holder that apt names.
aptGet() {
  local log said=0 deadline=$((SECONDS + 300)) status held
  log="$(mktemp)"
  while :; do
    status=0
    # Through env, since sudo clears the environment; the C locale for apt's
    # words about the lock.
    $sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" >/dev/null 2>"$log" ||
      status=$?
    held="$(grep -m 1 -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log")" || true
    if [ "$status" -eq 0 ] || [ -z "$held" ] || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    if [ "$said" -eq 0 ]; then
      echo "ensure-packages: waiting up to 5 minutes for the package manager: ${held#E: }" >&2
      said=1
    fi
    sleep 3
  done
  cat "$log" >&2
  rm -f "$log"
  [ "$said" -eq 0 ] || [ "$status" -ne 0 ] || echo "ensure-packages: the package manager is free again" >&2
  return "$status"
}

aptGet update
aptGet install -y "${missing[@]}"
