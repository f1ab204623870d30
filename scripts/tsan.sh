#!/usr/bin/env bash
# Builds the session and program tests with ThreadSanitizer into build-tsan
# and runs them: the threads that share the session, the settings and the
# roster (reader, keep-alive, keep-connected, user interface) must not race.
# Not part of scripts/test.sh: the instrumented tree takes long to build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
tests=(session_login_test session_dispatch_test session_peer_test session_queue_test
  session_secure_test app_test app_panes_test app_reconnect_test)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALAVERO_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target palavero ombrel vardel pexil tessim dovrik sulvan "${tests[@]}"
regex=$(IFS='|'; echo "^(${tests[*]})\$")
TSAN_OPTIONS="suppressions=$top/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$regex" "$@"
