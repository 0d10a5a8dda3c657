#!/usr/bin/env bash
# Build and run the main job against the simulated card: a simulated card on
# a pseudo-terminal, registered as device 0 on a serial port, and a client
# program that talks to it through libcorvan32.so (which starts ZimoServer,
# opens the port, identifies the card and exchanges the command lines).
# Then the lab: the simulated card again, now with the linear plant and its
# personality, and one unattended run of the lab program (`kabrun32
# linear-step.cfg out.txt`): the example PID implemented, the closed-loop
# step run, the samples uploaded and exported to a text table, whose place
# is printed at the end (it stays under build/<preset>/lab-demo).
#
# All state goes into ZIMO_HOME: a temporary one, removed at the end, unless
# ZIMO_HOME is set. ZIMO_PRESET chooses the build (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${ZIMO_PRESET:-default}
com_port=1
lines=(VERSION TYPE DATE CPU I10 P1=5 P1)

cmake --preset "$preset" >/dev/null
# Every program and library (not the tests), so that build/<preset>/bin holds
# what docs/configuration.md uses.
cmake --build --preset "$preset" -j "$(nproc)" --target zimo-cardsim zimoserver zimo-term \
  zimo-drvhost zimo-plcc zimo-jux zimo-ctlhost corvan32 vmemgr jux170 qeldll32 vocto voctoks \
  kabrun32
bin="$(pwd)/build/$preset/bin"

temporary_home=""
if [[ -z "${ZIMO_HOME:-}" ]]; then
  temporary_home=$(mktemp -d "${TMPDIR:-/tmp}/zimo-demo-XXXXXX")
  export ZIMO_HOME="$temporary_home"
fi
echo "ZIMO_HOME=$ZIMO_HOME"

card_pid=""
card_out="$ZIMO_HOME/zimo-cardsim.out"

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
  if [[ -n "$temporary_home" ]]; then
    rm -rf "$temporary_home"
  fi
}
trap cleanup EXIT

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
start_card --plant linear --personality labprog/personality/linear.zko
"$bin/zimo-term" --device 0 --serial "$com_port" P1000 >/dev/null
# The lab program reaches the card through the VoctoKS control: registered
# once, it finds its card (device 0) in VoctoKS.INI of its folder.
printf 'register %s\n' "$bin/libvoctoks.so" | "$bin/zimo-ctlhost" >/dev/null || true
lab_dir="$(pwd)/build/$preset/lab-demo"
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
  grep -v '^QStandardPaths\|propagateSizeHints' "$lab_dir/kabrun32.err" >&2
  exit 1
fi
echo "Export ($(($(wc -l <out.txt) - 2)) rows) in $lab_dir/out.txt:"
head -n 4 out.txt | tr -d '\r'
echo "  ..."
cd - >/dev/null
