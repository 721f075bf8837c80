#!/usr/bin/env bash
# Power-cut soak: the power-cut tests with many cut points, each a writer child process
# cut off at a random change or sync through the fault-injecting Env, its files then
# checked as `talloway check` and start-up find them:
#   - the file manager's own operations, steps and bulk loads: CUTS points, and CUTS/5
#     more with the log copied into the files every few operations;
#   - a user's session (entry, schedule and equipment forms, `talloway import`,
#     Process Entries in steps): CUTS/2 points.
#   bash scripts/soak.sh [CUTS] [SEED]
# Needs a build in build/ (see the README); CI runs the same tests with a few dozen.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CUTS="${1:-1000}"
SEED="${2:-$RANDOM}"
echo "power-cut soak: $CUTS + $((CUTS / 5)) + $((CUTS / 2)) cut points, seed $SEED (TALLOWAY_POWER_SEED=$SEED repeats it)"
export TALLOWAY_POWER_CUTS="$CUTS" TALLOWAY_POWER_SEED="$SEED"
"$ROOT/build/tests/test_files" --gtest_filter='PowerCutTest.*'
"$ROOT/build/tests/test_robustness" --gtest_filter='PowerCutSession.*'
