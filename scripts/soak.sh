#!/usr/bin/env bash
# Power-cut soak: the power-cut test of the file manager with many cut points (1000
# unless given), each a writer child process cut off at a random change or sync
# through the fault-injecting Env, its files then checked as `talloway check` does
# and as start-up opens them.
#   bash scripts/soak.sh [CUTS] [SEED]
# Needs a build in build/ (see the README); CI runs the same test with a few dozen.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CUTS="${1:-1000}"
SEED="${2:-$RANDOM}"
echo "power-cut soak: $CUTS cut points, seed $SEED (TALLOWAY_POWER_SEED=$SEED repeats it)"
TALLOWAY_POWER_CUTS="$CUTS" TALLOWAY_POWER_SEED="$SEED" \
  "$ROOT/build/tests/test_files" --gtest_filter='PowerCutTest.*'
