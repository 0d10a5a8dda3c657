#!/usr/bin/env bash
# The fault sweep: builds the sweep program if needed (check preset, under
# the shared build lock) and runs it over the named operations (all when
# none is named), printing one row per operation and the failing cases.
#
#   scripts/fault_sweep.sh [--fast] [--jobs N] [--verbose] [--injection KIND]...
#                          [--at K[,K...]] [OPERATION...]
#   scripts/fault_sweep.sh --proof [BROKEN-OPERATION...]
#   scripts/fault_sweep.sh --list
#
# --fast injects at the first, the first opening, the next and the last exchange.
# --injection silent|silent-long|killed|stuck|late|twice|split|garbled|lost|abort|
#   broken-off|server-killed|dpr-cut|dpr-cut-long
# (repeatable) picks the faults (default all).
# --proof sweeps the broken operations, each of which must fail.
# --at K,... injects at those exchanges only.
# --jobs N sweeps N operations at once (default 3; each waits on its card
# most of the time). When the program is built and not older than the
# catalogue, --list and the operation names are answered by it before any
# build, so a mistyped name does not wait for the build lock.
# Exit status: 0 every case passed, 1 a case failed, 2 an unknown operation
# or bad arguments, 3 the build failed.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${ZIMO_PRESET:-check}
build="build/$preset"
program="$build/bin/fault_sweep"
lock=${ZIMO_BUILD_LOCK:-/tmp/zimo-build.lock}

jobs=3
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
        echo "fault_sweep.sh: --jobs takes a number of at least 1" >&2
        exit 2
      fi
      jobs=$2
      shift 2
      ;;
    -h|--help)
      sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      args+=("$1")
      shift
      ;;
  esac
done

# The built program answers for the catalogue it was built from: only
# when no catalogue change is newer than it.
if [ -x "$program" ] && [ "$program" -nt faultsweep/catalogue.cc ]; then
  names=()
  listed=0
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
      --list) listed=1 ;;
      --injection|--at) i=$((i + 1)) ;;
      -*) ;;
      *) names+=("${args[i]}") ;;
    esac
  done
  if [ "$listed" = 1 ]; then
    exec "$program" --list
  fi
  # A program that cannot list (it does not run here) leaves the check to
  # the one the build makes.
  if known=$("$program" --list 2>/dev/null) && [ -n "$known" ]; then
    known_names=$(printf '%s\n' "$known" | cut -d' ' -f1)
    unknown=0
    for name in "${names[@]}"; do
      if ! grep -qxF -- "$name" <<<"$known_names"; then
        echo "fault_sweep: unknown operation '$name'" >&2
        unknown=1
      fi
    done
    if [ "$unknown" = 1 ]; then
      echo "known operations:" >&2
      printf '%s\n' "$known" >&2
      exit 2
    fi
  fi
fi

if [ ! -d "$build" ]; then
  flock "$lock" cmake --preset "$preset" >/dev/null
fi
if ! flock "$lock" cmake --build --preset "$preset" --target fault_sweep >/tmp/fault_sweep_build.$$ 2>&1; then
  cat /tmp/fault_sweep_build.$$ >&2
  rm -f /tmp/fault_sweep_build.$$
  echo "fault_sweep.sh: the sweep program did not build" >&2
  exit 3
fi
rm -f /tmp/fault_sweep_build.$$

export ZIMO_BIN_DIR="$PWD/$build/bin"
exec "$program" --jobs "$jobs" "${args[@]}"
