#!/usr/bin/env bash
# Builds TALLOWAY twice (a normal build and an AddressSanitizer/UBSan build)
# and runs every test in both, then the Debian package test (install, use, remove:
# needs root, or sudo). The tests reach a throw-away PostgreSQL server
# (scripts/pg_cluster.sh) through TALLOWAY_TEST_PG; it is stopped and removed on every
# way out of this script.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
JOBS="$(nproc)"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWAY_WERROR=ON >/dev/null
cmake --build "$ROOT/build" -j "$JOBS"
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLOWAY_SANITIZE=ON -DTALLOWAY_BENCH=OFF -DTALLOWAY_WERROR=ON >/dev/null
cmake --build "$ROOT/build-asan" -j "$JOBS"
# Leak checking on; the suppressions (each with its reason) are libraries' own memory.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The server for the PostgreSQL tests, stopped however this script ends.
TALLOWAY_TEST_PG=""
stop_cluster() { [ -z "$TALLOWAY_TEST_PG" ] || bash "$ROOT/scripts/pg_cluster.sh" stop "$TALLOWAY_TEST_PG"; }
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
TALLOWAY_TEST_PG="$(bash "$ROOT/scripts/pg_cluster.sh" start)"
export TALLOWAY_TEST_PG
echo "== tests (normal build) =="
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure --timeout 600
echo "== tests (sanitizer build) =="
TALLOWAY_SANITIZED=1 ctest --test-dir "$ROOT/build-asan" -j "$JOBS" --output-on-failure --timeout 900
echo "== package test =="
bash "$ROOT/scripts/package_test.sh" "$ROOT/build"
