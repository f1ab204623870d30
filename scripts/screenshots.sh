#!/usr/bin/env bash
# Renews the pictures of docs/USER_GUIDE.md: the tests that take them run the
# built program on a real X server against a real server and keep what they
# see in docs/images. Build first (scripts/test.sh or scripts/run.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PALAVERO_BUILD_DIR:-$top/build}
cmake --build "$build" -j "$(nproc)" --target palavero palavero-echo palavero-account \
  screen_grab user_guide_shots_test run_script_test >/dev/null
PALAVERO_SHOT_DIR=$top/docs/images ctest --test-dir "$build" --output-on-failure \
  -R '^(user_guide_shots_test|run_script_test)$'
echo "screenshots.sh: the pictures are in docs/images"
