#!/usr/bin/env bash
# Runs one test executable of the sanitized build. LeakSanitizer's own stop-the-world tracer
# now and then crashes at process exit ("Tracer caught signal 11"), after the test has run and
# without a leak report; the leak check then simply did not happen. Only then is the test run
# once more, so that its leak check is made after all. A leak, an ASan or UBSan report, or a
# failure without the tracer's crash stands as it is.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] &&
   grep -q "LeakSanitizer has encountered a fatal error" "$log" &&
   ! grep -q -e "ERROR: LeakSanitizer: detected memory leaks" -e "ERROR: AddressSanitizer" \
             -e "runtime error:" "$log"; then
  echo "== the leak checker crashed at exit, not the test; running it once more"
  "$@"
  rc=$?
fi
exit "$rc"
