#!/usr/bin/env bash
# Runs every benchmark program of a build, each pinned to one core, and
# prints one table of the ratio lines they print after their own tables
# ("<run>: library / floor = R (target <= T)"): the program, the run, the
# ratio of each pass, the target, and OVER where a pass is over it. A
# program that prints no ratio line times throughput alone ("no floor"); one
# that fails or skips a run says so. The machine's load (uptime) is printed
# before and after: figures taken under load compare only with each other.
#
#   scripts/bench_all.sh [--runs N] [--core C] [--build DIR] [--min-time S]
#                        [--filter REGEX] [--keep DIR]
#
# --runs N      passes over all programs (default 1); each row shows N ratios
# --core C      the core every program is pinned to (default 6)
# --build DIR   the build whose bench/ folder is run (default build/default,
#               the optimised build; bin/ beside it holds the libraries the
#               lab benchmarks load)
# --min-time S  seconds each benchmark without its own iteration count runs
#               (default 0.2; the paired ones fix their own iterations)
# --filter RE   only the programs whose name matches RE (grep -E)
# --keep DIR    keeps each program's whole output in DIR
#
# One pass over the 33 programs takes about two and a half minutes (the NC
# runtime benchmark 30 s of it, though once past five minutes with the
# machine's load above 20; --filter leaves programs out). Exit status: 0 the
# table was printed (whatever the ratios), 2 bad arguments or no programs.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=1
core=6
build=build/default
min_time=0.2
filter=
keep=

usage() {
  sed -n '2,/^set -uo/{/^#/p}' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --runs | --core | --build | --min-time | --filter | --keep)
      [ $# -ge 2 ] || { echo "bench_all.sh: $1 takes a value" >&2; exit 2; }
      case "$1" in
        --runs) runs=$2 ;;
        --core) core=$2 ;;
        --build) build=$2 ;;
        --min-time) min_time=$2 ;;
        --filter) filter=$2 ;;
        --keep) keep=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    *)
      echo "bench_all.sh: unknown argument '$1'" >&2
      exit 2
      ;;
  esac
done

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "bench_all.sh: --runs takes a number of at least 1" >&2; exit 2; }
[[ "$core" =~ ^[0-9]+$ ]] || { echo "bench_all.sh: --core takes a core number" >&2; exit 2; }
[[ "$min_time" =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "bench_all.sh: --min-time takes seconds" >&2; exit 2; }
if [ ! -d "$build/bench" ]; then
  echo "bench_all.sh: no $build/bench (build the benchmarks first)" >&2
  exit 2
fi
bench_dir=$(cd "$build/bench" && pwd)

programs=()
for program in "$bench_dir"/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  if [ -n "$filter" ] && ! grep -Eq -- "$filter" <<<"$name"; then continue; fi
  programs+=("$program")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "bench_all.sh: no benchmark programs in $bench_dir${filter:+ matching $filter}" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ -n "$keep" ]; then mkdir -p "$keep" || exit 2; fi
# The lab benchmarks load the control and the library from the build's bin/.
export ZIMO_BIN_DIR
ZIMO_BIN_DIR=$(cd "$build" && pwd)/bin

echo "load before: $(uptime)"
echo "build: $build, core $core, $runs pass(es), --benchmark_min_time=$min_time"
started=$(date +%s)
rows="$out/rows"
# <run>: library / floor = R[ (target <= T[, separate runs])][ OVER]
ratio_line='^([^[:space:]]+): library / floor = ([0-9.]+)( \((target <= ([0-9.]+))?(, )?(separate runs)?\))?( OVER)?$'
: >"$rows"
for ((pass = 1; pass <= runs; pass++)); do
  for program in "${programs[@]}"; do
    name=$(basename "$program")
    log="$out/$name.$pass.log"
    # Work in a scratch folder: some programs write beside themselves.
    scratch=$(mktemp -d)
    (cd "$scratch" && timeout 900 taskset -c "$core" "$program" \
      --benchmark_min_time="$min_time") >"$log" 2>&1
    status=$?
    rm -rf "$scratch"
    [ -n "$keep" ] && cp "$log" "$keep/$name.$pass.log"
    found=0
    while IFS= read -r line; do
      if [[ "$line" =~ $ratio_line ]]; then
        run=${BASH_REMATCH[1]}
        [ -n "${BASH_REMATCH[7]}" ] && run="$run (separate)"
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$run" "$pass" "${BASH_REMATCH[2]}" \
          "${BASH_REMATCH[5]:--}" "${BASH_REMATCH[8]:+OVER}" >>"$rows"
        found=1
      fi
    done <"$log"
    errors=$(grep -c 'ERROR OCCURRED' "$log")
    if [ "$status" -ne 0 ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "failed (status $status)" "$pass" "-" "-" "" >>"$rows"
    elif [ "$errors" -gt 0 ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$errors run(s) skipped with an error" "$pass" "-" "-" "" >>"$rows"
    elif [ "$found" -eq 0 ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "no floor" "$pass" "-" "-" "" >>"$rows"
    fi
  done
done
elapsed=$(($(date +%s) - started))

# One row per program and run: the ratios of the passes in order.
awk -F'\t' -v runs="$runs" '
  {
    key = $1 SUBSEP $2
    if (!(key in seen)) { seen[key] = 1; order[++n] = key; prog[key] = $1; run[key] = $2 }
    ratio[key] = ratio[key] (ratio[key] == "" ? "" : " ") $4
    if ($5 != "-") target[key] = $5
    if ($6 == "OVER") over[key]++
  }
  END {
    printf "%-42s %-64s %-*s %-6s %s\n", "benchmark", "run", 5 * runs + 1, "ratio", "target", ""
    for (i = 1; i <= n; i++) {
      k = order[i]
      mark = ""
      if (over[k] > 0) mark = over[k] == runs ? "OVER" : "OVER " over[k] "/" runs
      printf "%-42s %-64s %-*s %-6s %s\n", prog[k], run[k], 5 * runs + 1,
             (ratio[k] == "-" || ratio[k] ~ /^(- )*-$/) ? "-" : ratio[k],
             (k in target) ? target[k] : "-", mark
    }
  }' "$rows"
echo "load after: $(uptime)"
echo "took ${elapsed} s for ${#programs[@]} programs, $runs pass(es)"
