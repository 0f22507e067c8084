#!/bin/sh
# The figures of the user's path through the program under a QApplication, with the progress
# window showing the package's run, to be taken on a quiet machine: at each size of added rows
# per annex, the whole job and its floors with each step started in each state in turn (cold,
# as the user starts it: after the program's hand-back of its freed memory and a pause; warm:
# at once on what the step before left), each with the ways the rows of a closed workbook are
# freed (in place, the program's way, and on the freeing thread), each run a process of its own
# (each round's runs share the machine's state). Each table gives min/median/max of every step,
# its floor in the same state, their ratio and the resident peaks; then the first package after
# a start, through the program's own road (the program started again in a process of its own,
# menu 5, the report, Ejecutar), beside the run's package step, a later one, and the captured
# workbook's open in a process of its own, after the hand-back and warm;
# the last tables of each size give each variant against the first, round by round. Then
# several whole jobs in one process (a user who prepares the package again after each
# correction) at the jobs' size, in the first state: each job's time, peak and the resident
# size it leaves, beside the first job's.
# Usage: bench/end_to_end/user_path.sh [bench build folder, default build/bench] [runs, default 7]
#                                      [sizes, default "0 10000 20000 27000"] [ways, default "inplace,thread"]
#                                      [jobs in one process, default 6] [their size, default 20000]
#                                      [states, default "cold,warm"]
# Every figure of a measurement at 20,000 added rows, 7 runs each:
#   bench/end_to_end/user_path.sh build/bench 7 20000 inplace 6 20000
# Without a display the program's windows are drawn offscreen.
# Build first: cmake --preset bench && cmake --build --preset bench -j 3
set -eu
bin=${1:-build/bench}/bin/bench_end_to_end
runs=${2:-7}
sizes=${3:-"0 10000 20000 27000"}
ways=${4:-"inplace,thread"}
jobs=${5:-6}
jobs_size=${6:-20000}
states=${7:-"cold,warm"}
[ -x "$bin" ] || { echo "no $bin: build the bench preset first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
for n in $sizes; do
  echo "== $n added rows per annex: KORVEL_BENCH_STATE=$states KORVEL_BENCH_FREEING=$ways $bin $runs $n"
  sync
  sleep 2
  KORVEL_BENCH_STATE=$states KORVEL_BENCH_FREEING=$ways "$bin" "$runs" "$n"
done
if [ "$jobs" -gt 1 ]; then
  state=${states%%,*}
  echo "== $jobs jobs in one process, $jobs_size added rows per annex: KORVEL_BENCH_STATE=$state $bin --jobs $jobs $runs $jobs_size"
  sync
  sleep 2
  KORVEL_BENCH_STATE=$state "$bin" --jobs "$jobs" "$runs" "$jobs_size"
fi
