#!/bin/sh
# The figures of the user's path, to be taken on a quiet machine: the whole job and its floors
# at 0, 10,000, 20,000 and 27,000 added rows per annex, with the rows of a closed workbook freed
# in place (the program's way) and on the freeing thread, in turn (each pair of runs shares the
# machine's state), each run a process of its own. Each table gives min/median/max of every
# step, its floor, their ratio and the resident peaks; the last table of each size gives the
# ratio of the two ways, round by round.
# Usage: bench/end_to_end/user_path.sh [bench build folder, default build/bench] [pairs, default 7]
#                                      [sizes, default "0 10000 20000 27000"] [ways, default "inplace,thread"]
# Build first: cmake --preset bench && cmake --build --preset bench -j 3
set -eu
bin=${1:-build/bench}/bin/bench_end_to_end
pairs=${2:-7}
sizes=${3:-"0 10000 20000 27000"}
ways=${4:-"inplace,thread"}
[ -x "$bin" ] || { echo "no $bin: build the bench preset first" >&2; exit 1; }
for n in $sizes; do
  echo "== $n added rows per annex: KORVEL_BENCH_FREEING=$ways $bin $pairs $n"
  sync
  sleep 2
  KORVEL_BENCH_FREEING=$ways "$bin" "$pairs" "$n"
done
