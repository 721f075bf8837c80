#!/usr/bin/env bash
# The Debian package, tried as a user would: builds it with CPack from a build
# directory (default build/), checks it with lintian, installs it with dpkg -i (its
# copyright file and changelog with it), runs the installed program, reads its
# manual page with man, completes a command line with its bash completion,
# then removes it and checks that none of its files is left. Needs root (sudo is
# used otherwise); refuses to run while a talloway package is already installed.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
passed=0
failed=0
check() {  # check NAME COMMAND...: one result line
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

if dpkg-query -W -f='${Status}' talloway 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: a talloway package is installed already; remove it first (dpkg -r talloway)" >&2
  exit 1
fi

OUT="$(mktemp -d)"
WORK="$(mktemp -d)"
trap 'rm -rf "$OUT" "$WORK"; $SUDO dpkg -P talloway >/dev/null 2>&1 || true' EXIT
(cd "$BUILD" && cpack -G DEB -B "$OUT" >/dev/null)
DEB="$(ls "$OUT"/talloway_*.deb)"
VERSION="$(dpkg-deb -f "$DEB" Version)"
echo "== $(basename "$DEB") =="
dpkg-deb -f "$DEB" Package Version Section Maintainer Depends Recommends
dpkg-deb -c "$DEB"
mapfile -t FILES < <(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

lintian --fail-on error,warning "$DEB" >"$WORK/lintian.txt" 2>&1 && lintian_rc=0 || lintian_rc=$?
grep -E '^[EW]: ' "$WORK/lintian.txt" || true
check "lintian finds no error or warning in the package" test "$lintian_rc" = 0
check "the package installs" $SUDO dpkg -i "$DEB"
check "the copyright file is installed, in the machine-readable form" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  /usr/share/doc/talloway/copyright
check "the changelog's last entry is the package's version" \
  sh -c "zcat /usr/share/doc/talloway/changelog.gz | head -n 1 | grep -q '^talloway ($VERSION) '"
check "the program is /usr/bin/talloway" test "$(command -v talloway)" = /usr/bin/talloway
check "talloway --version names the package's version" \
  test "$(talloway --version | head -n 1)" = "talloway $VERSION"
check "man finds the installed page" test "$(man -w talloway)" = /usr/share/man/man1/talloway.1.gz
MANWIDTH=80 man talloway >"$WORK/man.txt" 2>"$WORK/man.err" || true
check "man talloway shows the page" grep -q '^TALLOWAY(1)' "$WORK/man.txt"
for section in SYNOPSIS KEYS COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  check "the page has $section" grep -q "^$section" "$WORK/man.txt"
done
check "the page shows the version" grep -q "talloway $VERSION" "$WORK/man.txt"
check "man talloway says nothing on standard error" test ! -s "$WORK/man.err"
check "groff -wall finds nothing to warn of" \
  test -z "$(zcat /usr/share/man/man1/talloway.1.gz | groff -wall -man -Tutf8 2>&1 >/dev/null)"
complete_line() {  # the completions of the words given, the last one being completed
  bash -c 'source /usr/share/bash-completion/bash_completion
           source /usr/share/bash-completion/completions/talloway
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _talloway; echo "${COMPREPLY[*]}"' _ "$@"
}
check "completion: the commands" test "$(complete_line talloway re)" = "report"
check "completion: the report names" test "$(complete_line talloway report s)" = "summary summarybytype schedules"
check "completion: after --data-dir DIR" test "$(complete_line talloway --data-dir /tmp ex)" = "export"
check "completion: import's options" test "$(complete_line talloway import /tmp --c)" = "--create"
mkdir -p "$WORK/csv" "$WORK/shop"
printf 'LOCATE\r\n"Main"\r\n' >"$WORK/csv/LOCATES.csv"
check "the installed program imports into a new data directory" \
  talloway --data-dir "$WORK/shop" import --create "$WORK/csv"
check "the installed program writes a report as PDF" \
  sh -c "talloway --data-dir '$WORK/shop' report locations --pdf '$WORK/l.pdf' && head -c 5 '$WORK/l.pdf' | grep -q '%PDF-'"

check "the package removes" $SUDO dpkg -r talloway
left=0
for f in "${FILES[@]}"; do
  if [ -e "$f" ]; then
    echo "left behind: $f"
    left=1
  fi
done
check "none of the package's ${#FILES[@]} files is left" test "$left" = 0
check "dpkg no longer has it installed" \
  sh -c "! dpkg-query -W -f='\${Status}' talloway 2>/dev/null | grep -q 'install ok installed'"
check "man no longer finds it" sh -c '! man -w talloway >/dev/null 2>&1'

echo "package test: $passed passed, $failed failed"
[ "$failed" = 0 ]
