#!/usr/bin/env python3
"""Runs the real kabrun32 as a batch run (`kabrun32 CFG OUT`) against
zimo-cardsim with the linear plant and its personality, in a scratch
ZIMO_HOME and working directory, and checks one case:

    run_batch.py BIN_DIR SOURCE_DIR CASE

CASE is one of
  linear-step    exit 0; OUT is the text export of the upload
  muted          the card goes silent at the program start: a non-zero exit
                 after the run's time-out, one stderr line, no OUT
  upload-muted   the card goes silent at the upload's listing: a non-zero
                 exit, one stderr line, no OUT
  offline        no card answers: a non-zero exit at once, no OUT
  compile-error  the algorithm has an error on line 7: a non-zero exit,
                 the compiler's message on stderr, nothing run, no OUT
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HEADER = b" Sample   Time     Commanded Pos   Encoder 1 Pos   Control Effort\r\n\n"
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def start_card(bin_dir, source_dir, env, extra):
    """The lab card with the linear plant; returns the process (stdin open)."""
    card = subprocess.Popen(
        [os.path.join(bin_dir, "zimo-cardsim"), "--model", "older", "--plant", "linear",
         "--personality", os.path.join(source_dir, "labprog", "personality", "linear.zko"),
         "--pty", "--com", "1"] + extra,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
        text=True, encoding="latin-1")
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        line = card.stdout.readline()
        if not line:
            break
        if line.strip() == "ready":
            return card
    raise RuntimeError("the simulated card did not get ready")


def card_log(card):
    """The lines the card received, in order (ends the card)."""
    out, _ = card.communicate("log\nquit\n", timeout=120)
    return [line[4:] for line in out.splitlines() if line.startswith("log ")]


def prepare(bin_dir, source_dir, work, env, card_present):
    subprocess.run([os.path.join(bin_dir, "zimoserver"), "-RegServer"], env=env,
                   capture_output=True, check=True, timeout=60)
    subprocess.run([os.path.join(bin_dir, "zimo-ctlhost")], env=env, capture_output=True,
                   input="register %s\n" % os.path.join(bin_dir, "libvoctoks.so"), text=True,
                   timeout=60)
    if card_present:
        subprocess.run([os.path.join(bin_dir, "zimo-term"), "-d", "0", "-s", "1", "P1000"],
                       env=env, capture_output=True, check=True, timeout=120)
    with open(os.path.join(work, "VoctoKS.INI"), "w", newline="") as f:
        f.write("[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n")
    examples = os.path.join(source_dir, "labprog", "examples")
    for name in ("linear_pid.alg", "linear_wave.trj"):
        shutil.copy(os.path.join(examples, name), work)
    # The settings as shipped, gathering the commanded position, encoder 1
    # and the control effort.
    with open(os.path.join(examples, "linear_step.cfg"), encoding="latin-1") as f:
        text = f.read().replace("WhatToGather=1039", "WhatToGather=1027")
    with open(os.path.join(work, "linear-step.cfg"), "w", encoding="latin-1", newline="") as f:
        f.write(text)


def kabrun32(bin_dir, work, env, timeout=240):
    started = time.monotonic()
    run = subprocess.run([os.path.join(bin_dir, "kabrun32"), "linear-step.cfg", "out.txt"],
                         cwd=work, env=env, capture_output=True, text=True, encoding="latin-1",
                         timeout=timeout)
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
            card = start_card(bin_dir, source_dir, env, extra)
        prepare(bin_dir, source_dir, work, env, card_present)
        if case == "compile-error":
            with open(os.path.join(work, "linear_pid.alg"), "w", newline="") as f:
                f.write("; a PID with a slip on line 7\n#define KP 0.3\n#define ERR P110\n"
                        "BEGIN\nERR = CMD_POS - ENC1_POS\nCONTROL_EFFORT = KP*ERR\n"
                        "CONTROL_EFFORT = = KP\nEND\n")
        if case == "muted":
            env["KABRUN32_RUN_TIMEOUT"] = "5"
        # The first start installs the port-I/O driver and asks for a reboot.
        first = kabrun32(bin_dir, work, env, timeout=120)
        check(first.returncode == 1, "the first start ends at the driver check")
        run = kabrun32(bin_dir, work, env)
        out = os.path.join(work, "out.txt")
        log = card_log(card) if card is not None else []
        card = None
        if case == "linear-step":
            check(run.returncode == 0, "exit status 0")
            check(batch_lines(run.stderr) == [], "no failure line")
            check(os.path.exists(out), "out.txt written")
            if os.path.exists(out):
                check_export(out, log)
            check(apps_running(home) == "0", "AppsRunning back to 0: %s" % apps_running(home))
            return
        check(run.returncode not in (0, None), "a non-zero exit status")
        check(len(batch_lines(run.stderr)) == 1, "one failure line on stderr")
        check(not os.path.exists(out), "no out.txt")
        if case == "offline":
            check("does not answer" in run.stderr, "the line says the card does not answer")
        elif case == "muted":
            check("did not finish" in run.stderr, "the line says the run did not finish")
            check("B1R" in log, "the program start reached the card")
        elif case == "upload-muted":
            check("no samples" in run.stderr, "the line says no samples came back")
            check("B1R" in log, "the run started")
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
