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
echo "  scripts/test.sh                                 every test"
for what in "bench/stream_parse|the stream reader against bare expat" \
            "bench/viewer_append/viewer_append|appending to the HTML viewer" \
            "ui/demo/palavero_window_demo|a window with the command bar and two panes"; do
  path=build/${what%%|*}
  [ -x "$path" ] && printf '  %-47s %s\n' "$path" "${what#*|}"
done
exit 0
