#!/usr/bin/env bash
# Makes the Debian package from a Release build without tests (build-package/),
# checks it with lintian, installs it on this machine, runs the installed
# program as a user would and checks its manual page and its bash completion,
# then removes the package and checks that none of its files is left. Needs
# root, or sudo: a lextumbler package installed before is replaced, and
# removed at the end.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-package"

bash "$repo/scripts/ensure-packages.sh" build package lintian
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

fail() {
  echo "package-test: $*" >&2
  exit 1
}

# Private, as a clone in /root or in a folder made by mktemp -d is: only its
# owner may enter it.
work="$(mktemp -d)"
chmod 700 "$work"
# Where apt and lintian, which read a local package as an unprivileged user,
# find their copy of it: a folder everyone may enter, in /tmp, since the clone
# and TMPDIR may lie in private folders.
reachable="$(mktemp -d /tmp/lextumbler-package.XXXXXX)"
installed=0
cleanUp() {
  [ "$installed" -eq 0 ] || $sudo apt-get purge -y -qq lextumbler >/dev/null 2>&1 || true
  rm -rf "$work" "$reachable"
}
trap cleanUp EXIT

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  "$@" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "failed: $*"
  }
}

# ---- the package ----
# The package installs under /usr, where the manual page must name its files.
quietly cmake -S "$repo" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DLEXTUMBLER_WARNINGS_AS_ERRORS="${LEXTUMBLER_WARNINGS_AS_ERRORS:-OFF}"
cmake --build "$build" -j "$(nproc)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
package="lextumbler_${version}_$(dpkg --print-architecture).deb"
rm -f "$build"/lextumbler_*.deb
# The package's folders get the permissions that the umask leaves them.
(cd "$build" && umask 022 && quietly cpack -G DEB)
[ -f "$build/$package" ] || fail "cpack made no $package"
dpkg-deb -I "$build/$package"
dpkg-deb -c "$build/$package" | tee "$work/contents"
echo "$package: $(stat -c %s "$build/$package") bytes"
dpkg-deb -f "$build/$package" Depends | grep -q 'libc6' || fail "Depends does not name libc6"
# Everything belongs to root, and everyone may read it.
! grep -Ev '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) root/root ' "$work/contents" ||
  fail "entries of other owners or permissions"

cp "$build/$package" "$reachable/"
chmod 755 "$reachable"
chmod 644 "$reachable/$package"
# From here on the test works in the private folder, as from a private clone;
# what it hands to other users lies in the reachable one.
cd "$work"

# ---- lintian ----
# Any error fails, and so does any hardening tag, which lintian only gives as
# information. The placeholder maintainer's address is the one error let
# through: only whoever publishes the package can give a real one.
maintainer="$(sed -n 's/^LEXTUMBLER_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")"
lintianOptions=(--info --pedantic)
case "$maintainer" in
*@localhost\>) lintianOptions+=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog) ;;
esac
# lintian advises against running as root. It starts in the folder of its
# copy, since it gives up in a working folder that it may not enter.
asUser=()
[ "$(id -u)" -ne 0 ] || asUser=(runuser -u nobody --)
"${asUser[@]}" test -r "$reachable/$package" || fail "$reachable/$package is out of lintian's reach"
(cd "$reachable" && "${asUser[@]}" lintian "${lintianOptions[@]}" "$package") >"$work/lintian" 2>&1 || {
  cat "$work/lintian" >&2
  fail "lintian finds errors in $package"
}
cat "$work/lintian"
! grep -q 'hardening-' "$work/lintian" || fail "lintian finds the program not hardened"
echo "lintian: $package: no error$([ ${#lintianOptions[@]} -eq 2 ] || echo ' but the placeholder maintainer address')"

# ---- installed ----
installed=1
quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "$reachable/$package"
doc=/usr/share/doc/lextumbler
for file in /usr/bin/lextumbler /usr/share/man/man1/lextumbler.1.gz \
  /usr/share/bash-completion/completions/lextumbler \
  "$doc/README.md" "$doc/sample.txt" "$doc/copyright" "$doc/changelog.gz"; do
  [ -f "$file" ] || fail "$file is not installed"
done
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^lextumbler ($version) " ||
  fail "the changelog has no entry for $version"
bash --norc -c 'source /usr/share/bash-completion/completions/lextumbler && complete -p lextumbler' \
  >/dev/null || fail "the installed bash completion does not complete lextumbler"

/usr/bin/lextumbler --version >"$work/version"
[ "$(head -n 1 "$work/version")" = "lextumbler $version" ] ||
  fail "lextumbler --version does not say lextumbler $version"
grep -q '^License MIT' "$work/version" || fail "lextumbler --version does not name its licence"

# A first run as the README shows it, from a scratch folder: fill the bag from
# the installed sample, then draw twelve words ten to a line.
sample=/usr/share/doc/lextumbler/sample.txt
sampleWords="$(wc -w <"$sample")"
mkdir "$work/run"
(cd "$work/run" && printf '%s\n' A "$sample" Y N 12 Y n |
  /usr/bin/lextumbler >"$work/dialogue" 2>"$work/messages") ||
  fail "the dialogue did not end with exit status 0"
# The one message of a first run: there is no bag yet.
[ "$(wc -l <"$work/messages")" -eq 1 ] && grep -q 'thing3.txt cannot be opened for loading' "$work/messages" ||
  fail "unexpected messages: $(cat "$work/messages")"
grep -qx "The bag of words now contains: $((sampleWords - 12)) words." "$work/dialogue" ||
  fail "the dialogue did not draw 12 of the sample's $sampleWords words"
grep -qx 'Goodbye :-)' "$work/dialogue" || fail "the dialogue did not say goodbye"
shopt -s nullglob
outputs=("$work"/run/[A-Z][a-z][a-z][A-Z][a-z][a-z][0-3][0-9][0-2][0-9][0-5][0-9][0-6][0-9][0-9][0-9][0-9][0-9]LT.txt)
shopt -u nullglob
[ ${#outputs[@]} -eq 1 ] || fail "no single time-named output file in $(ls -A "$work/run")"
# Beside them, what the draw keeps for undo, and nothing else.
shopt -s nullglob
keptForUndo=("$work"/run/.thing3.txt.lextumbler-undo-????????)
shopt -u nullglob
[ ${#keptForUndo[@]} -eq 1 ] && [ "$(ls -A "$work/run" | wc -l)" -eq 3 ] ||
  fail "not the bag, the output and what undo keeps alone: $(ls -A "$work/run")"
output="${outputs[0]}"
[ "$(wc -w <"$output")" -eq 12 ] && [ "$(wc -l <"$output")" -eq 1 ] ||
  fail "the output is not twelve words ten to a line"
[ "$(wc -w <"$work/run/thing3.txt")" -eq $((sampleWords - 12)) ] ||
  fail "the bag does not hold the sample less the twelve words"
# Every word of the sample is either in the bag or in the output, once.
wordsOf() { tr -s '[:space:]' '\n' | sed '/^$/d' | LC_ALL=C sort; }
cmp -s <(wordsOf <"$sample") <(cat "$work/run/thing3.txt" "$output" | wordsOf) ||
  fail "the bag and the output together are not the sample's words"
# undo puts the twelve words back and takes the output away.
(cd "$work/run" && /usr/bin/lextumbler undo) || fail "lextumbler undo did not undo the draw"
[ ! -e "$output" ] || fail "lextumbler undo left the output"
cmp -s <(wordsOf <"$sample") <(wordsOf <"$work/run/thing3.txt") ||
  fail "after lextumbler undo the bag does not hold the sample's words"

[ "$(man -w lextumbler)" = /usr/share/man/man1/lextumbler.1.gz ] ||
  fail "man does not find the installed page"
MANWIDTH=80 man --warnings -l /usr/share/man/man1/lextumbler.1.gz 2>"$work/warnings" >/dev/null
[ ! -s "$work/warnings" ] || fail "the installed page gives warnings: $(cat "$work/warnings")"
zcat /usr/share/man/man1/lextumbler.1.gz | grep -qF "$sample" ||
  fail "the installed page does not name $sample"

# ---- removed ----
quietly $sudo apt-get purge -y lextumbler
installed=0
! dpkg-query -W lextumbler >/dev/null 2>&1 || fail "dpkg still knows the package"
# A file of the package must be gone; a folder may stay only for another package.
while read -r _ _ _ _ _ path _; do
  path="${path#.}"
  if [ "${path%/}" != "$path" ]; then
    [ ! -e "$path" ] || dpkg -S "${path%/}" >/dev/null 2>&1 ||
      fail "$path is left behind"
  else
    [ ! -e "$path" ] || fail "$path is left behind"
  fi
done <"$work/contents"
echo "package-test: $package built, installed, run, and removed without a trace"
