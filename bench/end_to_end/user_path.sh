#!/bin/sh
# The figures of the user's path through the program under a QApplication, with the progress
# window showing the package's run, to be taken on a quiet machine: the whole job and its floors
# at 0, 10,000, 20,000 and 27,000 added rows per annex, with the rows of a closed workbook freed
# in place (the program's way) and on the freeing thread, in turn (each pair of runs shares the
# machine's state), each run a process of its own. Each table gives min/median/max of every
# step, its floor, their ratio and the resident peaks; the last table of each size gives the
# ratio of the two ways, round by round. Then several whole jobs in one process (a user who
# prepares the package again after each correction) at the jobs' size: each job's time, peak
# and the resident size it leaves, beside the first job's.
# Usage: bench/end_to_end/user_path.sh [bench build folder, default build/bench] [pairs, default 7]
#                                      [sizes, default "0 10000 20000 27000"] [ways, default "inplace,thread"]
#                                      [jobs in one process, default 6] [their size, default 20000]
# Without a display the program's windows are drawn offscreen.
# Build first: cmake --preset bench && cmake --build --preset bench -j 3
set -eu
bin=${1:-build/bench}/bin/bench_end_to_end
pairs=${2:-7}
sizes=${3:-"0 10000 20000 27000"}
ways=${4:-"inplace,thread"}
jobs=${5:-6}
jobs_size=${6:-20000}
[ -x "$bin" ] || { echo "no $bin: build the bench preset first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
for n in $sizes; do
  echo "== $n added rows per annex: KORVEL_BENCH_FREEING=$ways $bin $pairs $n"
  sync
  sleep 2
  KORVEL_BENCH_FREEING=$ways "$bin" "$pairs" "$n"
done
if [ "$jobs" -gt 1 ]; then
  echo "== $jobs jobs in one process, $jobs_size added rows per annex: $bin --jobs $jobs $pairs $jobs_size"
  sync
  sleep 2
  "$bin" --jobs "$jobs" "$pairs" "$jobs_size"
fi
