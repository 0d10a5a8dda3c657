#!/usr/bin/env bash
# Runs the differential test of the NC dry run against the open interpreter
# rs274 (scripts/nc_differential.py): generated programs, seeded, through
# zimo-nc-dryrun and rs274, every move's end point, arc centre and feed
# compared. rs274 comes with Debian's package linuxcnc-uspace; without it the
# run is skipped (exit status 77).
#
#   scripts/nc_differential.sh [BUILD_DIR] [OPTION...]
#
# BUILD_DIR: the build holding bin/zimo-nc-dryrun (default build/check).
# OPTIONs go to nc_differential.py: --programs N (default 2000), --seed S,
# --length N, --batch N, --jobs N, --keep DIR (the program file of a batch
# that disagrees), --print N (print program N of the seed and end).
# Example: scripts/nc_differential.sh build/check --programs 10000 --seed 7
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=build/check
if [[ $# -gt 0 && $1 != -* ]]; then
  build=$1
  shift
fi
dryrun=$build/bin/zimo-nc-dryrun
if [[ ! -x $dryrun ]]; then
  echo "nc_differential: $dryrun is missing (build zimo-nc-dryrun)" >&2
  exit 2
fi
exec python3 "$here/nc_differential.py" --dryrun "$dryrun" "$@"
