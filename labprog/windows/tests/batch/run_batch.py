#!/usr/bin/env python3
"""Runs the real kabrun32 as a batch run (`kabrun32 CFG OUT`) against
zimo-cardsim with the linear plant and its personality, in a scratch
ZIMO_HOME and working directory, and checks one case:

    run_batch.py BIN_DIR SOURCE_DIR CASE

CASE is one of
  linear-step    exit 0; OUT is the text export of the upload
  muted          the card goes silent at the program start: after three polls
                 without an answer (long before the run's time-out) exit
                 status 2, the box and one stderr line naming the silent
                 card, no OUT
  killed         the card's process is killed once the program start has
                 reached it: the same
  upload-muted   the card goes silent at the upload's listing: a non-zero
                 exit, one stderr line, no OUT
  offline        no card answers: a non-zero exit at once, no OUT
  compile-error  the algorithm has an error on line 7: a non-zero exit,
                 the compiler's message on stderr, nothing run, no OUT
  whole-words    OUT is one argument of 300 characters with blanks in a
                 folder with a blank: exit 0, the export under that very
                 name, nothing else written
  long-name      OUT's name is 300 characters, more than a folder entry
                 takes: exit status 2 at once, one stderr line, nothing
                 written, nothing sent
  control-ini    OUT is the control's own VoctoKS.INI: exit status 2, one
                 stderr line, the file as it was, nothing run
  control-ini-case  the control's settings are in "voctoks.ini" (it reads
                 them in any letter case) and OUT names that file: exit
                 status 2, one stderr line, the file as it was, nothing run
  empty-output   OUT is given empty (""): exit status 2 at once, one stderr
                 line, nothing written, nothing sent
  empty-settings the settings file is given empty: the same
  binary-points  the settings play the user-defined trajectory from a point
                 file that holds binary bytes, so no point (its count is no
                 number): exit status 2, no OUT, and the one stderr line
                 names the point file
  levitation-step  the levitation example's settings on the maglev plant of
                 a card that has not had the sensor calibration: the run
                 sends it first, exit 0, the lower magnet steps 300 counts
                 from its hold at 500 and settles within 2 %
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HEADER = b" Sample   Time     Commanded Pos   Encoder 1 Pos   Control Effort\r\n\n"
FAILURES = []
# Each step waits for its process (or the card's line) at most this long: a
# limit only a hang reaches. A loaded machine has taken over 240 s for one run.
HANG_LIMIT = 900


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def start_card(bin_dir, source_dir, env, extra, plant="linear"):
    """The lab card with the plant; returns the process (stdin open)."""
    card = subprocess.Popen(
        [os.path.join(bin_dir, "zimo-cardsim"), "--model", "older", "--plant", plant,
         "--personality", os.path.join(source_dir, "labprog", "personality", plant + ".zko"),
         "--pty", "--com", "1"] + extra,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
        text=True, encoding="latin-1")
    deadline = time.monotonic() + HANG_LIMIT
    while time.monotonic() < deadline:
        line = card.stdout.readline()
        if not line:
            break
        if line.strip() == "ready":
            return card
    raise RuntimeError("the simulated card did not get ready")


def card_log(card):
    """The lines the card received, in order (ends the card)."""
    out, _ = card.communicate("log\nquit\n", timeout=HANG_LIMIT)
    return [line[4:] for line in out.splitlines() if line.startswith("log ")]


def kill_when_heard(card, text, stop):
    """Kills the card once a line holding `text` has reached it (asking its
    log on its standard input), or when `stop` is set."""
    while not stop.is_set() and card.poll() is None:
        card.stdin.write("log\n")
        card.stdin.flush()
        heard = False
        for line in card.stdout:
            if line.strip() == "ok":
                break
            heard = heard or (line.startswith("log ") and text in line)
        if heard:
            card.kill()
            card.wait()
            return
        stop.wait(0.2)


def prepare(bin_dir, source_dir, work, env, card_present, example="linear"):
    subprocess.run([os.path.join(bin_dir, "zimoserver"), "-RegServer"], env=env,
                   capture_output=True, check=True, timeout=HANG_LIMIT)
    subprocess.run([os.path.join(bin_dir, "zimo-ctlhost")], env=env, capture_output=True,
                   input="register %s\n" % os.path.join(bin_dir, "libvoctoks.so"), text=True,
                   timeout=HANG_LIMIT)
    if card_present:
        subprocess.run([os.path.join(bin_dir, "zimo-term"), "-d", "0", "-s", "1", "P1000"],
                       env=env, capture_output=True, check=True, timeout=HANG_LIMIT)
    with open(os.path.join(work, "VoctoKS.INI"), "w", newline="") as f:
        f.write("[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n")
    examples = os.path.join(source_dir, "labprog", "examples")
    for name in (example + "_pid.alg", example + "_wave.trj"):
        shutil.copy(os.path.join(examples, name), work)
    # The settings as shipped, gathering the commanded position, encoder 1
    # and the control effort.
    with open(os.path.join(examples, example + "_step.cfg"), encoding="latin-1") as f:
        text = f.read().replace("WhatToGather=1039", "WhatToGather=1027")
    with open(os.path.join(work, "linear-step.cfg"), "w", encoding="latin-1", newline="") as f:
        f.write(text)


def kabrun32(bin_dir, work, env, output="out.txt", settings="linear-step.cfg"):
    started = time.monotonic()
    try:
        run = subprocess.run([os.path.join(bin_dir, "kabrun32"), settings, output],
                             cwd=work, env=env, capture_output=True, text=True,
                             encoding="latin-1", timeout=HANG_LIMIT)
    except subprocess.TimeoutExpired as stuck:
        # What it printed shows the step it hangs in.
        printed = stuck.stderr or b""
        sys.stdout.write("--- stderr so far\n%s---\n" % (
            printed.decode("latin-1") if isinstance(printed, bytes) else printed))
        raise
    sys.stdout.write("exit %d after %.1f s\n--- stderr\n%s---\n" %
                     (run.returncode, time.monotonic() - started, run.stderr))
    return run


def batch_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("kabrun32: ")]


def apps_running(home):
    for path in glob.glob(os.path.join(home, "**", "DOVIZE32.INI"), recursive=True):
        with open(path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                if line.startswith("AppsRunning="):
                    return line.split("=", 1)[1].strip()
    return None


def check_export(path, log):
    with open(path, "rb") as f:
        data = f.read()
    check(data.startswith(HEADER), "the export's header: %r" % data[:len(HEADER)])
    rows = data[len(HEADER):].split(b"\r\n")
    check(rows[-1] == b"", "the export ends with CR LF")
    rows = rows[:-1]
    check(len(rows) > 1000, "%d rows" % len(rows))
    check(rows[0].startswith(b"[") and rows[-1].endswith(b"]"), "the table's brackets")
    check(all(r.endswith(b";") for r in rows[:-1]), "every row but the last ends with ';'")
    values = [r.strip(b"[];").split() for r in rows]
    check(all(len(v) == 5 for v in values), "five columns a row")
    commanded = [float(v[2]) for v in values]
    encoder = [float(v[3]) for v in values]
    time_ms = [float(v[1]) * 1000 for v in values]
    # The step of 2000 counts from the first sample, held for 1500 ms, then
    # back to 0; the cart starts at rest at 0.
    check(commanded[0] == 2000 and max(commanded) == 2000 and commanded[-1] == 0,
          "the commanded step: %s %s %s" % (commanded[0], max(commanded), commanded[-1]))
    check(abs(encoder[0]) < 100, "the cart starts at 0: %s" % encoder[0])
    held = [e for t, c, e in zip(time_ms, commanded, encoder) if c == 2000 and t > 1000]
    check(held and all(abs(e - 2000) <= 40 for e in held[-50:]),
          "the PID holds encoder 1 at the step: %s" % held[-3:])
    # The card received the algorithm and ran the closed-loop step.
    for line in ("enaplcc0", "P1002=0 P7=0", "P2= 2000", "&1#4->0", "B1R", "&2Q&1"):
        check(line in log, "the card's log holds %r" % line)


def check_levitation_export(path):
    """The levitation step: the lower magnet held 500 counts (5 mm) above its
    stop, stepped 300 counts up for 1500 ms and back; settled within 2 % of
    the step at the end of each half, and an effort that is not stuck at a
    rail."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.startswith(HEADER), "the export's header: %r" % data[:len(HEADER)])
    rows = [r.strip(b"[];").split() for r in data[len(HEADER):].split(b"\r\n")[:-1]]
    check(len(rows) > 1000 and all(len(v) == 5 for v in rows), "%d rows of five" % len(rows))
    if not rows or any(len(v) != 5 for v in rows):
        return
    time_ms = [float(v[1]) * 1000 for v in rows]
    commanded = [float(v[2]) for v in rows]
    sensor = [float(v[3]) for v in rows]
    effort = [float(v[4]) for v in rows]
    check(max(commanded) == 300 and commanded[-1] == 0, "the commanded step of 300 counts")
    out_end = [e for t, c, e in zip(time_ms, commanded, sensor) if c == 300 and t > 1000]
    check(out_end and abs(out_end[-1] - 800) <= 6,
          "settled at 800 (hold 500 + step 300): %s" % out_end[-3:])
    check(abs(sensor[-1] - 500) <= 6, "back at the hold of 500: %s" % sensor[-1])
    # Uncalibrated, the effort sat at -10 V the whole run; calibrated it
    # reaches a rail only in the step's first moments.
    railed = sum(1 for e in effort if abs(e) >= 9.99)
    check(railed < len(effort) // 10, "%d of %d samples on a rail" % (railed, len(effort)))


def main():
    bin_dir, source_dir, case = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kabrun32-batch-")
    card = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, ZIMO_HOME=home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)  # the program picks offscreen itself
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        card_present = case != "offline"
        if card_present:
            extra = {"muted": ["--silence-at", "B1R"],
                     "upload-muted": ["--silence-at", "list gat"]}.get(case, [])
            card = start_card(bin_dir, source_dir, env, extra,
                              "maglev" if case == "levitation-step" else "linear")
        prepare(bin_dir, source_dir, work, env, card_present,
                "maglev" if case == "levitation-step" else "linear")
        if case == "compile-error":
            with open(os.path.join(work, "linear_pid.alg"), "w", newline="") as f:
                f.write("; a PID with a slip on line 7\n#define KP 0.3\n#define ERR P110\n"
                        "BEGIN\nERR = CMD_POS - ENC1_POS\nCONTROL_EFFORT = KP*ERR\n"
                        "CONTROL_EFFORT = = KP\nEND\n")
        if case == "binary-points":
            cfg = os.path.join(work, "linear-step.cfg")
            with open(cfg, encoding="latin-1") as f:
                text = f.read()
            check("TrajectoryType=1\n" in text.replace("\r", ""), "the shipped step")
            with open(cfg, "w", encoding="latin-1", newline="") as f:
                f.write(text.replace("TrajectoryType=1", "TrajectoryType=7", 1))
            with open(os.path.join(work, "linear_wave.trj"), "wb") as f:
                f.write(b"\x7fELF\x02\x01\x01\x00" + bytes(range(256)) * 4)
        if case in ("muted", "killed"):
            # A time-out the silent card must not need: the run ends long
            # before it.
            env["KABRUN32_RUN_TIMEOUT"] = "600"
        # The first start installs the port-I/O driver and asks for a reboot.
        first = kabrun32(bin_dir, work, env)
        check(first.returncode == 1, "the first start ends at the driver check")
        output = "out.txt"
        if case == "whole-words":
            folder = os.path.join("run results", "linear plant " + "x" * 137)
            os.makedirs(os.path.join(work, folder))
            output = os.path.join(folder, "step of the cart.txt")
            output = output[:-4] + "y" * (300 - len(output)) + ".txt"
            check(len(output) == 300, "a 300-character name")
        elif case == "long-name":
            output = "o" * 296 + ".txt"
        elif case == "control-ini":
            output = "VoctoKS.INI"
        elif case == "control-ini-case":
            os.rename(os.path.join(work, "VoctoKS.INI"), os.path.join(work, "voctoks.ini"))
            output = "voctoks.ini"
        elif case == "empty-output":
            output = ""
        settings = "" if case == "empty-settings" else "linear-step.cfg"
        before = sorted(os.listdir(work))
        apps_before = apps_running(home)
        stop = threading.Event()
        killer = None
        if case == "killed":
            killer = threading.Thread(target=kill_when_heard, args=(card, "B1R", stop))
            killer.start()
        try:
            run = kabrun32(bin_dir, work, env, output=output, settings=settings)
        finally:
            stop.set()
            if killer is not None:
                killer.join()
        out = os.path.join(work, output)
        log = card_log(card) if card is not None and card.poll() is None else []
        if case == "killed":
            check(card.poll() is not None, "the card was killed during the run")
        card = None
        if case == "linear-step":
            check(run.returncode == 0, "exit status 0")
            check(batch_lines(run.stderr) == [], "no failure line")
            check(os.path.exists(out), "out.txt written")
            if os.path.exists(out):
                check_export(out, log)
            check(apps_running(home) == "0", "AppsRunning back to 0: %s" % apps_running(home))
            return
        if case == "levitation-step":
            check(run.returncode == 0, "exit status 0")
            check(batch_lines(run.stderr) == [], "no failure line")
            calibration = ["M906=1", "P750=10760400", "P751=130370.2", "P752=-935.04",
                           "P753=-.0114009", "P754=-10760400", "P755=-130370.2",
                           "P756=4935.04", "P757=.0114009", "M777=1"]
            first = log.index("M906=1") if "M906=1" in log else -1
            check(first >= 0 and log[first:first + 10] == calibration,
                  "the calibration as the sensor dialog sends it: %s" % log[first:first + 10])
            check("enaplcc0" in log and first < log.index("enaplcc0"),
                  "the calibration before the algorithm starts")
            if os.path.exists(out):
                check_levitation_export(out)
            return
        if case == "whole-words":
            check(run.returncode == 0, "exit status 0")
            check(batch_lines(run.stderr) == [], "no failure line")
            written = os.listdir(os.path.dirname(out))
            check(written == [os.path.basename(output)],
                  "the export under its whole name and nothing else: %s" % written)
            if os.path.exists(out):
                check_export(out, log)
            check(not os.path.exists(os.path.join(work, "run")), "no file 'run'")
            return
        if case in ("empty-output", "empty-settings"):
            check(run.returncode == 2, "exit status 2")
            what = "output" if case == "empty-output" else "settings file"
            check(batch_lines(run.stderr) ==
                  ["kabrun32: no batch run: the %s '' cannot be used: the name is empty" % what],
                  "the line names the empty argument")
            check(sorted(os.listdir(work)) == before, "nothing written: %s" % os.listdir(work))
            check(apps_running(home) == apps_before,
                  "AppsRunning untouched: %s, %s" % (apps_before, apps_running(home)))
            for line in ("P1001", "enaplcc0", "B1R"):
                check(line not in log, "%r did not reach the card" % line)
            return
        if case in ("control-ini", "control-ini-case"):
            check(run.returncode == 2, "exit status 2")
            check(len(batch_lines(run.stderr)) == 1, "one failure line on stderr")
            check("is the input" in run.stderr, "the line says the output is an input")
            # The control keeps its own settings in it (it saves them at
            # start); the export never reached it.
            with open(os.path.join(work, output), "rb") as f:
                kept = f.read()
            check(kept.startswith(b"[Communication]") and b"Sample" not in kept,
                  "VoctoKS.INI still the control's settings: %r" % kept[:80])
            for line in ("enaplcc0", "B1R"):
                check(line not in log, "%r did not reach the card" % line)
            return
        if case == "long-name":
            check(run.returncode == 2, "exit status 2")
            check(batch_lines(run.stderr) ==
                  ["kabrun32: no batch run: the output '%s' cannot be used: a part of the name "
                   "is too long" % output], "the line names the output and why")
            check(sorted(os.listdir(work)) == before, "nothing written: %s" % os.listdir(work))
            check(apps_running(home) == apps_before,
                  "AppsRunning untouched: %s, %s" % (apps_before, apps_running(home)))
            for line in ("P1001", "enaplcc0", "B1R"):
                check(line not in log, "%r did not reach the card" % line)
            return
        check(run.returncode not in (0, None), "a non-zero exit status")
        check(len(batch_lines(run.stderr)) == 1, "one failure line on stderr")
        check(not os.path.exists(out), "no out.txt")
        if case == "offline":
            check("does not answer" in run.stderr, "the line says the card does not answer")
        elif case in ("muted", "killed"):
            check(run.returncode == 2, "exit status 2")
            check(batch_lines(run.stderr) ==
                  ["kabrun32: batch run stopped: the card stopped answering during the run"],
                  "the line names the silent card")
            check("[message box] QEL DX-24 Labrunner (32 bit) 5.5: The controller stopped "
                  "answering. -> OK" in run.stderr.splitlines(), "the box says why")
            if case == "muted":
                check("B1R" in log, "the program start reached the card")
        elif case == "upload-muted":
            check("no samples" in run.stderr, "the line says no samples came back")
            check("B1R" in log, "the run started")
        elif case == "binary-points":
            check(run.returncode == 2, "exit status 2")
            check(batch_lines(run.stderr) ==
                  ["kabrun32: batch run stopped: no samples came back from the card (the point "
                   "file 'linear_wave.trj' holds no point to run)"],
                  "the line names the point file: %s" % batch_lines(run.stderr))
            check([line.replace(" ", "") for line in log if line.startswith("P202=")] == ["P202=0"],
                  "the count sent is the points sent, none")
        elif case == "compile-error":
            check("[message box] PLCC Compiler Error: Error on line 7" in run.stderr,
                  "the compiler's box names line 7")
            check("was not implemented" in run.stderr, "the line says why")
            for line in ("enaplcc0", "enaplc0", "B1R", "defgat"):
                check(line not in log, "%r did not reach the card" % line)
    finally:
        if card is not None:
            card.kill()
            card.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a broken set-up fails the test, with its reason
        FAILURES.append("%s: %s" % (type(error).__name__, error))
    for failure in FAILURES:
        print("FAILED: " + failure)
    sys.exit(1 if FAILURES else 0)
