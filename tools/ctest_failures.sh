#!/usr/bin/env bash
# Prints, after a failed ctest run, what each failed test printed: its assertion failures (each
# with the lines that follow it) or, without any, the last lines of its output (a crash, a
# sanitizer report). A parallel run prints a failed test's output in the middle of the log; this
# puts it at the end, where a reader of a long log's tail finds it.
# Usage: ctest_failures.sh <build folder>
set -uo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "== no test log at $log"; exit 0; }
awk '
  function flush(   i, shown, n) {
    if (!failed) return
    print "== failed: " name
    shown = 0
    for (i = 1; i <= count && shown < 60; ++i) {
      if (lines[i] ~ /: Failure$/ || lines[i] ~ /^(ERROR|WARNING): [A-Za-z]*Sanitizer/ || lines[i] ~ /runtime error:/) {
        for (n = 0; i + n <= count && n < 14 && shown < 60; ++n) {
          if (n > 0 && lines[i + n] ~ /^\[ *(FAILED|RUN|OK) *\]/) break
          print "   " lines[i + n]; ++shown
        }
      }
    }
    if (shown == 0)
      for (i = (count > 40 ? count - 39 : 1); i <= count; ++i) print "   " lines[i]
  }
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); count = 0; failed = 0; inout = 0; next }
  /^Output:$/ { inout = 1; getline; next }
  /^<end of output>$/ { inout = 0; next }
  inout { lines[++count] = $0; next }
  /^Test (Failed|Timeout|Exception)/ { failed = 1; flush() }
' "$log"
