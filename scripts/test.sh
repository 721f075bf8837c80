#!/usr/bin/env bash
# Builds TALLOWAY twice (a normal build and an AddressSanitizer/UBSan build)
# and runs every test in both, then the Debian package test (install, use, remove:
# needs root, or sudo). The tests reach a throw-away PostgreSQL server
# (scripts/pg_cluster.sh) through TALLOWAY_TEST_PG; it, and the sanitizer build while
# it compiles in the background, are stopped (and the server removed) on every way out
# of this script.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
JOBS="$(nproc)"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWAY_WERROR=ON >/dev/null
# The sanitizer build at -O1 with line tables (-g1: a report still names each frame's
# file and line): its tests run a good deal faster than at -O0, for a little more
# compiling.
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
  -DTALLOWAY_SANITIZE=ON -DTALLOWAY_BENCH=OFF -DTALLOWAY_WERROR=ON >/dev/null
# Everything started in the background is stopped however this script ends.
ASAN_BUILD=""
TALLOWAY_TEST_PG=""
cleanup() {
  [ -z "$ASAN_BUILD" ] || { kill -- "-$ASAN_BUILD" 2>/dev/null || true; wait "$ASAN_BUILD" 2>/dev/null || true; }
  [ -z "$TALLOWAY_TEST_PG" ] || bash "$ROOT/scripts/pg_cluster.sh" stop "$TALLOWAY_TEST_PG"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# The sanitizer build compiles in the background, at the lowest priority, while the
# normal build is made and its tests run: it takes the processor time those leave
# (the tests wait on terminals, on the server and on the disk) and gives it back the
# moment they want it. Its own process group, so that it can be stopped whole; its
# output is shown when it ends.
set -m
nice -n 19 cmake --build "$ROOT/build-asan" -j "$JOBS" >"$ROOT/build-asan/build.log" 2>&1 &
ASAN_BUILD=$!
set +m
cmake --build "$ROOT/build" -j "$JOBS"
# Leak checking on; the suppressions (each with its reason) are libraries' own memory.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The server for the PostgreSQL tests.
TALLOWAY_TEST_PG="$(bash "$ROOT/scripts/pg_cluster.sh" start)"
export TALLOWAY_TEST_PG
echo "== tests (normal build) =="
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure --timeout 600
echo "== sanitizer build =="
status=0
wait "$ASAN_BUILD" || status=$?
ASAN_BUILD=""
if [ "$status" != 0 ]; then
  cat "$ROOT/build-asan/build.log"
  exit "$status"
fi
tail -n 1 "$ROOT/build-asan/build.log"
echo "== tests (sanitizer build) =="
# One test more than processors: a fifth of the time these tests wait (on terminals, on
# the server, on the disk), and nothing else is left to fill it.
TALLOWAY_SANITIZED=1 ctest --test-dir "$ROOT/build-asan" -j "$((JOBS + 1))" --output-on-failure --timeout 900
echo "== package test =="
bash "$ROOT/scripts/package_test.sh" "$ROOT/build"
