#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for a bounded time,
# starting from a corpus of small seeds: the test fixtures, and small files in the shapes of
# hostile workbooks, archives and packages (written by large_fuzz_seeds and package_fuzz_seeds),
# so that every run is quick. The same shapes at full size, which unpack to far more than they
# weigh, are then run once each, apart. About three minutes in all: the targets share one time
# budget, so that a target added takes its time from the others. The targets that read
# workbooks, archives and packages have a dictionary and room for larger inputs; every target
# runs under a memory limit, so a blow-up fails the run.
#   KORVEL_FUZZ_BUILD    build folder (default build/fuzz)
#   KORVEL_FUZZ_TOTAL    seconds of fuzzing shared by all targets (default 144)
#   KORVEL_FUZZ_SECONDS  seconds per target (default: the total shared equally)
#   KORVEL_FUZZ_SEED     libFuzzer seed (default 1, so a run can be repeated; 0 picks one)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KORVEL_FUZZ_BUILD:-build/fuzz}"
total="${KORVEL_FUZZ_TOTAL:-144}"
seed="${KORVEL_FUZZ_SEED:-1}"
data=crypto/tests/data
seeds=crypto/tests/fuzz/seeds
xl_seeds=platform/xl/tests/fuzz/seeds

cmake --preset fuzz -B "$build" >/dev/null
targets=(fuzz_sealed_reader fuzz_certificate fuzz_private_key fuzz_armour
         fuzz_xl_workbook fuzz_xl_calc fuzz_xl_lock_file
         fuzz_zip_extract fuzz_settings fuzz_registry fuzz_db_prefix fuzz_jet_sql fuzz_free_text
         fuzz_backup_archive)
platform_seeds=platform/fuzz/seeds
lifecycle_seeds=lifecycle/tests/fuzz/seeds
# The package's readers; package_fuzz_seeds writes their first corpus with the package's writers.
package_targets=(fuzz_flat_table fuzz_package_frame fuzz_signer_records fuzz_credential fuzz_first_signature
                 fuzz_flat_loader)
cmake --build "$build" --target "${targets[@]}" "${package_targets[@]}" package_fuzz_seeds large_fuzz_seeds

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/package_fuzz_seeds" "$work"
"$build/bin/large_fuzz_seeds" "$work"
cp "$data"/*.cer "$work/fuzz_signer_records"/
targets+=("${package_targets[@]}")
seconds="${KORVEL_FUZZ_SECONDS:-$(( total / ${#targets[@]} ))}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"  # the package targets' corpus is already seeded
  case "$target" in
    fuzz_sealed_reader) cp "$seeds"/*.p7 "$corpus"/ ;;
    fuzz_certificate)   cp "$data"/*.cer "$corpus"/ ;;
    fuzz_private_key)   cp "$data"/*.p8 "$corpus"/ ;;
    fuzz_armour)        cp "$seeds"/*_armoured.p7 "$corpus"/ ;;
    fuzz_xl_workbook)   cp "$xl_seeds"/*.xlsx "$corpus"/ ;;
    fuzz_xl_calc)       cp "$xl_seeds"/calc_*.txt "$corpus"/ ;;
    fuzz_xl_lock_file)  cp "$xl_seeds"/lock_*.txt "$corpus"/ ;;
    fuzz_backup_archive) cp "$lifecycle_seeds"/*.kor "$corpus"/ ;;
    fuzz_credential)    cp "$data"/*.cer "$data"/*.p8 "$corpus"/ ;;
    fuzz_flat_table|fuzz_package_frame|fuzz_signer_records|fuzz_first_signature|fuzz_flat_loader) ;;
    fuzz_*)             cp "$platform_seeds/${target#fuzz_}"/* "$corpus"/ ;;
  esac
  # Inputs that unpack: larger inputs and a dictionary of their tokens.
  options=(-max_len=8192)
  case "$target" in
    fuzz_xl_workbook)   options=(-max_len=262144 -dict=platform/xl/tests/fuzz/workbook.dict) ;;
    fuzz_zip_extract|fuzz_backup_archive) options=(-max_len=262144 -dict=platform/fuzz/archive.dict) ;;
    fuzz_flat_loader)   options=(-max_len=262144 -dict=package/tests/fuzz/package.dict) ;;
  esac
  echo "== fuzz: $target (${seconds}s)"
  if ! "$build/bin/$target" -max_total_time="$seconds" -seed="$seed" "${options[@]}" -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -print_final_stats=1 "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target failed" >&2
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added|average_exec_per_sec)" "$work/$target.log" || true
  large="$work/large/$target"
  if [ -d "$large" ]; then
    echo "== large seeds: $target"
    if ! "$build/bin/$target" -rss_limit_mb=2048 -malloc_limit_mb=1024 "$large"/* >"$work/$target.large.log" 2>&1; then
      tail -n 60 "$work/$target.large.log"
      echo "fuzz: $target failed on its large seeds" >&2
      exit 1
    fi
  fi
done
