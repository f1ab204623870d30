#!/usr/bin/env bash
# Sets up, builds and runs every test: the layout check of the sources, the
# unit and integration tests (real servers started on loopback by the tests),
# the protocol tests and the event dispatcher's test again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the stream fuzzer for a
# minute, and the fuzzers of message bodies, contact cards, SRV answers and version
# replies for half a minute each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
# Ninja for a build folder made here, as scripts/setup.sh does.
generator_for() {
  [ -f "$1/CMakeCache.txt" ] || ! command -v ninja >/dev/null || echo "-GNinja"
}

scripts/setup.sh

echo "== layout"
scripts/check_format.sh

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== protocol and event dispatcher tests under ASan and UBSan"
cmake -S . -B build-asan $(generator_for build-asan) -DCMAKE_BUILD_TYPE=Debug -DPALAVERO_SANITIZE=ON -DPALAVERO_PROTOCOL_ONLY=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'protocol|asan'

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzzing the stream reader for 60 s; message bodies, contact cards, version replies and SRV answers for 30 s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz $(generator_for build-fuzz) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPALAVERO_FUZZ=ON -DPALAVERO_PROTOCOL_ONLY=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_stream fuzz_markup fuzz_vcard fuzz_version_reply fuzz_srv_answer
  scripts/fuzz.sh build-fuzz 60
  scripts/fuzz.sh build-fuzz 30 fuzz_markup
  scripts/fuzz.sh build-fuzz 30 fuzz_vcard
  scripts/fuzz.sh build-fuzz 30 fuzz_version_reply
  scripts/fuzz.sh build-fuzz 30 fuzz_srv_answer
fi
echo "== all tests passed"
