#!/usr/bin/env bash
# Builds TALLOWAY and starts it on the data files of DIR (default: ./data).
#   scripts/run.sh [DIR] [program options]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" --target talloway
DIR="${1:-$ROOT/data}"
shift || true
mkdir -p "$DIR"
cd "$DIR"
exec "$ROOT/build/talloway" "$@"
