#!/usr/bin/env bash
# Installs what Korvel needs, builds it twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for preset in default asan; do
  echo "== build: $preset (at ${SECONDS}s)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== test: $preset (at ${SECONDS}s)"
  ctest --preset "$preset"
done
if [ -f tools/fuzz.sh ]; then
  echo "== fuzz, bounded (at ${SECONDS}s)"
  bash tools/fuzz.sh
fi
echo "== done in ${SECONDS}s"

