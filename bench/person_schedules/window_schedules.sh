#!/bin/sh
# The long run of the random schedules played through the program's windows (the suite plays a
# few; this plays as many as asked), both years, in parallel runs of the ui test binary, each
# from its own first seed. Prints the first schedule a run gets wrong, with the line that
# replays it.
#   bench/person_schedules/window_schedules.sh [schedules a run] [first seed] [steps] [runs a year]
# Run from the source folder after building korvel_ui_tests in build/default.
set -eu
count=${1:-100}
first=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
steps=${3:-14}
runs=${4:-2}
bin=build/default/bin/korvel_ui_tests
out=$(mktemp -d)
n=0
for year in 2008 2006; do
    r=0
    while [ "$r" -lt "$runs" ]; do
        seed=$((first + n * count))
        QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 KORVEL_WINDOW_SEED=$seed KORVEL_WINDOW_SCHEDULES=$count \
            KORVEL_WINDOW_STEPS=$steps "$bin" --gtest_filter="Years/PeopleSchedules.*/${year}_0" \
            >"$out/$year-$seed.txt" 2>&1 &
        echo "$year: seeds $seed..$((seed + count - 1)) at $steps steps"
        n=$((n + 1))
        r=$((r + 1))
    done
done
start=$(date +%s)
wait || true
echo "$(( $(date +%s) - start )) s"
status=0
for f in "$out"/*.txt; do
    if grep -q '^\[  PASSED  \] 1 test' "$f"; then
        echo "$(basename "$f" .txt): as the model and the saved sheets say"
    else
        status=1
        echo "$(basename "$f" .txt):"
        grep -v 'This plugin' "$f" | sed -n '/Failure/,/FAILED  \]/p'
    fi
done
rm -rf "$out"
exit $status
