#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh
if [ -x build/app/palavero ]; then
  exec build/app/palavero "$@"
fi
echo "The program itself is not built yet. What there is to run:"
echo "  scripts/test.sh                       every test"
echo "  build/bench/stream_parse              the stream reader benchmark"
find build -maxdepth 3 -type f -perm -u+x -path '*demo*' 2>/dev/null | sed 's/^/  /'
