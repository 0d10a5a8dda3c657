#!/usr/bin/env bash
# Times zimo-nc-dryrun beside the open interpreter rs274 on three generated
# mill programs of server_nc_dryrun_bench: the mix of BM_NcDryRunMillMix (60 %
# G1 with N words, 20 % G2 by R, 15 % G3 by I and J, 5 % G81 then G80; metric;
# F500), the 3D surfacing raster of BM_NcDryRunSurface3D and the 5-axis
# spiral of BM_NcDryRunFiveAxis (nc_surface_programs.h). Per program the two
# run in turns, and the script prints the median CPU time (user + system) and
# wall time of each, their blocks per second by CPU time and the ratio of
# ours to the peer's. The whole run of each program counts, start-up
# included. When rs274 is not installed its side is skipped and said so. A
# benchmark, not a test: nothing here decides a pass.
#
#   server/bench/nc_dryrun_peer.sh [BUILD_DIR] [RUNS] [LINES]
#
# BUILD_DIR: a build with the benchmarks (default build/default, an
# optimised one; configure it with -DZIMO_BUILD_BENCHMARKS=ON and build
# zimo-nc-dryrun and server_nc_dryrun_bench). RUNS: runs of each (default 5).
# LINES: lines of each program (default 104970). Pin it for steadier figures:
# taskset -c 4 server/bench/nc_dryrun_peer.sh
set -euo pipefail

build=${1:-build/default}
runs=${2:-5}
lines=${3:-104970}
dryrun=$build/bin/zimo-nc-dryrun
bench=$build/bench/server_nc_dryrun_bench
for program in "$dryrun" "$bench"; do
  if [[ ! -x $program ]]; then
    echo "nc_dryrun_peer: $program is missing (build zimo-nc-dryrun and server_nc_dryrun_bench)" >&2
    exit 2
  fi
done
if [[ ! -x /usr/bin/time ]]; then
  echo "nc_dryrun_peer: /usr/bin/time is needed (Debian package time)" >&2
  exit 2
fi

work=$(mktemp -d -t nc-dryrun-peer.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" --write_mill_mix="$work" --mix_lines="$lines" --all_programs >"$work/programs"
# The peer reads the same texts under its own file name extension.
while read -r name blocks; do cp "$work/$name.nc" "$work/$name.ngc"; done <"$work/programs"

peer=$(command -v rs274 || true)
if [[ -z $peer ]]; then
  echo "rs274 is not installed (Debian package linuxcnc-uspace): its side is skipped"
fi

# One timed run: "user system wall max_rss_kb" appended to $1, the program's
# status checked (a run that fails would time nothing worth comparing).
timed() {
  local out=$1
  shift
  if ! /usr/bin/time -f '%U %S %e %M' -a -o "$out" "$@" </dev/null >/dev/null 2>"$work/stderr"; then
    echo "nc_dryrun_peer: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
}

# Median of column $2 of file $1 (with user + system as column "cpu").
median() {
  awk -v col="$2" '{ v = (col == "cpu") ? $1 + $2 : $col; print v }' "$1" | sort -g |
    awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

report() {
  local name=$1 file=$2 cpu wall rss
  cpu=$(median "$file" cpu)
  wall=$(median "$file" 3)
  rss=$(median "$file" 4)
  awk -v n="$name" -v c="$cpu" -v w="$wall" -v r="$rss" -v b="$blocks" 'BEGIN {
    printf "  %-15s cpu %6.3f s  wall %6.3f s  peak %7d KB  %9.0f blocks/s (cpu)\n",
           n, c, w, r, (c > 0 ? b / c : 0) }'
}

while read -r name blocks; do
  settings=$work/mill.reg
  [[ $name == five_axis ]] && settings=$work/five_axis.reg
  : >"$work/ours" && : >"$work/peer"
  for ((i = 0; i < runs; ++i)); do
    timed "$work/ours" "$dryrun" --settings "$settings" --steps 0 "$work/$name.nc"
    # rs274 keeps files in the temporary folder and the home, where another
    # rs274 at the same time could meet them: its own, in the scratch folder.
    if [[ -n $peer ]]; then
      timed "$work/peer" env TMPDIR="$work" HOME="$work" "$peer" -g "$work/$name.ngc" /dev/null
    fi
  done
  echo "$name: $lines lines, $blocks blocks; medians of $runs runs in turns"
  report zimo-nc-dryrun "$work/ours"
  if [[ -n $peer ]]; then
    report rs274 "$work/peer"
    awk -v o="$(median "$work/ours" cpu)" -v p="$(median "$work/peer" cpu)" 'BEGIN {
      if (o > 0) printf "  zimo-nc-dryrun / rs274 blocks per second = %.2f (target >= 2.00)\n", p / o }'
  fi
done <"$work/programs"
