#!/usr/bin/env bash
# Build and run the main job against the simulated card: a simulated card on
# a pseudo-terminal, registered as device 0 on a serial port, and a client
# program that talks to it through libcorvan32.so (which starts ZimoServer,
# opens the port, identifies the card and exchanges the command lines).
# Then the lab: the simulated card again, now with the linear plant and its
# personality, and one unattended run of the lab program (`kabrun32
# linear-step.cfg out.txt`): the example PID implemented, the closed-loop
# step run, the samples uploaded and exported to a text table. Then the
# same experiment through the lab program's windows, driven by
# kabrun32-drive from labprog/windows/tests/drive/demo.txt (the ctest
# labprog_drive_demo runs that script too): the PID implemented, the run,
# the upload, a plot set up and drawn, printed to a PDF, saved as a plot
# file, and the plot window saved as a PNG. The places of the export, the
# plot file, the PDF and the PNG are printed at the end (they stay under
# build/<preset>/lab-demo). The windows are drawn offscreen when there is a
# display (so that none pops up), and on a virtual X display (xvfb-run)
# when there is none and xvfb-run is installed.
#
# All state goes into ZIMO_HOME: a temporary one, removed at the end, unless
# ZIMO_HOME is set. ZIMO_PRESET chooses the build (default: "default").
# Each step is checked: a failure says which and ends the script with a
# non-zero status; the simulated card and ZimoServer are stopped whatever
# happens.
set -Eeuo pipefail
trap 'echo "demo.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$(pwd)

preset=${ZIMO_PRESET:-default}
com_port=1
lines=(VERSION TYPE DATE CPU I10 P1=5 P1)

cmake --preset "$preset" >/dev/null
# Every program and library (not the tests), so that build/<preset>/bin holds
# what docs/configuration.md uses.
cmake --build --preset "$preset" -j "$(nproc)" --target zimo-cardsim zimoserver zimo-term \
  zimo-drvhost zimo-plcc zimo-jux zimo-ctlhost corvan32 vmemgr jux170 qeldll32 vocto voctoks \
  kabrun32 kabrun32-drive
bin="$root/build/$preset/bin"

temporary_home=""
if [[ -z "${ZIMO_HOME:-}" ]]; then
  temporary_home=$(mktemp -d "${TMPDIR:-/tmp}/zimo-demo-XXXXXX")
  export ZIMO_HOME="$temporary_home"
fi
echo "ZIMO_HOME=$ZIMO_HOME"

card_pid=""
card_out="$ZIMO_HOME/zimo-cardsim.out"

# Ends the ZimoServer of this build that runs with this ZIMO_HOME: it has a
# few seconds to end by itself, then it is stopped.
stop_server() {
  local server proc pid
  server=$(readlink -f "$bin/zimoserver")
  for proc in /proc/[0-9]*; do
    [[ "$(readlink -f "$proc/exe" 2>/dev/null)" == "$server" ]] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "ZIMO_HOME=$ZIMO_HOME" || continue
    pid=${proc#/proc/}
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "stopping ZimoServer (process $pid), which did not end by itself" >&2
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  done
}

cleanup() {
  if [[ -n "$card_pid" ]] && kill -0 "$card_pid" 2>/dev/null; then
    kill -TERM "$card_pid" 2>/dev/null || true
    wait "$card_pid" 2>/dev/null || true
  fi
  # ZimoServer ends by itself a few seconds after its last client; its home
  # must stay until then.
  for _ in $(seq 1 100); do
    [[ -e "$ZIMO_HOME/run/ZimoServer.sock" ]] || break
    sleep 0.2
  done
  # One that still runs (a client that hung) is this home's: stopped.
  stop_server
  if [[ -n "$temporary_home" ]]; then
    rm -rf "$temporary_home"
  fi
}
trap cleanup EXIT
# An interrupt still runs the clean-up.
trap 'exit 130' INT
trap 'exit 143' TERM

# ZimoServer's classes, so that the library can start it.
"$bin/zimoserver" -RegServer

# The card: its pseudo-terminal is registered as COM<n> in ZIMO_HOME.
start_card() {
  "$bin/zimo-cardsim" --model older --pty --com "$com_port" --no-stdin "$@" >"$card_out" 2>&1 &
  card_pid=$!
  for _ in $(seq 1 300); do
    grep -qx ready "$card_out" 2>/dev/null && break
    if ! kill -0 "$card_pid" 2>/dev/null; then
      echo "zimo-cardsim ended early:" >&2
      cat "$card_out" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -qx ready "$card_out"; then
    echo "zimo-cardsim did not get ready" >&2
    exit 1
  fi
  echo "Simulated card on $(sed -n 's/^pty //p' "$card_out") as COM$com_port"
}
start_card

# Device 0 is registered as that serial card, opened, identified and asked.
"$bin/zimo-term" --device 0 --serial "$com_port" "${lines[@]}"

# The lab: the card with the linear plant and its personality, in place of
# the first one.
kill -TERM "$card_pid" && wait "$card_pid" 2>/dev/null || true
examples=labprog/examples
# In a sanitizer build the lab programs end with the leak reports that
# labprog/NOTES.md describes (objects the hosted control keeps); their tests
# run without the leak check, and so does the demonstration.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
start_card --plant linear --personality labprog/personality/linear.zko
"$bin/zimo-term" --device 0 --serial "$com_port" P1000 >/dev/null
# The lab program reaches the card through the VoctoKS control: registered
# once, it finds its card (device 0) in VoctoKS.INI of its folder.
printf 'register %s\n' "$bin/libvoctoks.so" | "$bin/zimo-ctlhost" >/dev/null || true
lab_dir="$root/build/$preset/lab-demo"
rm -rf "$lab_dir"
mkdir -p "$lab_dir"
cp "$examples/linear_step.cfg" "$lab_dir/linear-step.cfg"
cp "$examples/linear_pid.alg" "$examples/linear_wave.trj" "$lab_dir/"
printf '[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n' \
  >"$lab_dir/VoctoKS.INI"
cd "$lab_dir"
# A first start in a fresh ZIMO_HOME installs the port-I/O driver and ends.
"$bin/kabrun32" linear-step.cfg out.txt 2>/dev/null || true
echo "kabrun32 linear-step.cfg out.txt (the example PID on the linear plant, a 2000-count step)"
if ! "$bin/kabrun32" linear-step.cfg out.txt 2>"$lab_dir/kabrun32.err"; then
  echo "the batch run failed:" >&2
  grep -v '^QStandardPaths\|propagateSizeHints' "$lab_dir/kabrun32.err" >&2 || true
  exit 1
fi
echo "Export ($(($(wc -l <out.txt) - 2)) rows) in $lab_dir/out.txt:"
head -n 4 out.txt | tr -d '\r'
echo "  ..."

# The same experiment through the windows. The script's own checks (each
# step, the texts it expects, the files it writes) decide; its output goes
# to drive.out.
drive_script="$root/labprog/windows/tests/drive/demo.txt"
drive=(python3 "$root/labprog/windows/tests/drive/run_script.py" --here "$bin/kabrun32-drive" "$bin"
       "$drive_script")
if [[ -n "${QT_QPA_PLATFORM:-}" ]]; then
  screen="the platform $QT_QPA_PLATFORM"
elif [[ -n "${DISPLAY:-}" ]]; then
  screen="offscreen"
  drive=(env QT_QPA_PLATFORM=offscreen "${drive[@]}")
elif command -v xvfb-run >/dev/null; then
  screen="a virtual X display (xvfb-run)"
  drive=(xvfb-run -a -s "-screen 0 1280x1024x24" "${drive[@]}")
else
  screen="offscreen (no xvfb-run)"
  drive=(env QT_QPA_PLATFORM=offscreen "${drive[@]}")
fi
echo "kabrun32-drive ${drive_script#"$root/"} (the same experiment through the windows, on $screen)"
rm -f print.pdf demo.plt plot.png
if ! "${drive[@]}" >drive.out 2>drive.err; then
  echo "the run through the windows failed (all it printed: $lab_dir/drive.out):" >&2
  grep '^error: \|^FAILED: \|^box ' drive.out >&2 || tail -n 20 drive.out >&2
  exit 1
fi
grep '^text UploadForm/UploadLabel: \|^expect Plot2Form: \|^expect LegendPanel' drive.out | sed 's/^/  /'
echo "Plot file ($(wc -c <demo.plt) bytes): $lab_dir/demo.plt"
echo "Printed plot (PDF): $lab_dir/print.pdf"
echo "Plot window (PNG): $lab_dir/plot.png"
echo "Export: $lab_dir/out.txt"
cd - >/dev/null
