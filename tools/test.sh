#!/usr/bin/env bash
# Installs what Korvel needs, builds it twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unsteady=""
for preset in default asan; do
  echo "== build: $preset (at ${SECONDS}s)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== test: $preset (at ${SECONDS}s)"
  if ! ctest --preset "$preset"; then
    # What failed is shown at the log's end. A few failed tests are run once more, two at a
    # time: one that fails again fails the run; one that then passes is named at the end of
    # the log as unsteady.
    bash tools/ctest_failures.sh "build/$preset"
    failed="build/$preset/Testing/Temporary/LastTestsFailed.log"
    [ "$(wc -l < "$failed")" -le 3 ] || exit 8
    cp "$failed" "build/$preset/first_failures.log"
    echo "== running the failed tests of $preset once more (at ${SECONDS}s)"
    if ! ctest --preset "$preset" --rerun-failed -j 2; then
      bash tools/ctest_failures.sh "build/$preset"
      exit 8
    fi
    unsteady+="$(sed "s/^/   $preset: /" "build/$preset/first_failures.log")"$'\n'
  fi
done
if [ -f tools/fuzz.sh ]; then
  echo "== fuzz, bounded (at ${SECONDS}s)"
  bash tools/fuzz.sh
fi
if [ -n "$unsteady" ]; then
  echo "== UNSTEADY: these tests failed once and passed when run again:"
  printf '%s' "$unsteady"
fi
echo "== done in ${SECONDS}s"

