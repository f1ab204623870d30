#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh: the Debian packages, then the build
# into build/), then starts the program with any arguments given here, for
# example: scripts/run.sh -cw "alice@example.org"
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh
if [ ! -x build/app/palavero ]; then
  echo "run.sh: build/app/palavero was not built; see the build output above" >&2
  exit 1
fi
exec build/app/palavero "$@"
