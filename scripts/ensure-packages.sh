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
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
