#!/usr/bin/env python3
"""Runs kabrun32-drive on a script in a scratch ZIMO_HOME and working
directory, and checks its output: the driver must end with status 0, and
every line of the script that starts with "#> " must appear in the output,
in that order. "@BIN@" in the script stands for the build's bin directory.
A script with "#card LINE" lines first gets a simulated card on a
pseudo-terminal, registered as device 0 and named in VoctoKS.INI of the
working directory; each such LINE is sent to it before the driver starts.
"#cardsim WORDS" lines give the simulated card more options (and a card
even without "#card" lines), e.g. "#cardsim --plant linear". "@LABPROG@"
stands for the lab program's source folder (its personality files and
examples). "#cardlog> LINE" lines must appear, in that order, among the
lines the card received (asked of the card after the driver has ended);
"#cardlog-file> NAME" stands for every line of the file NAME that the driver
left in its working directory, as a download sends them (cut at ";", without
line ends, empty lines left out). "#driver-configured" has the driver started once before (as a
first start of the lab program in a fresh home configures the port-I/O
driver and ends), so that the script's first "start" goes on.
"#file NAME [size N|nonempty] [starts HEX]" checks a file the driver wrote
into the working directory: its size in bytes (or that it has any) and its
first bytes.
"#status N": the driver must end with status N (0 when not given).
"#card-kill-at TEXT": the simulated card's process is killed as soon as a
line holding TEXT has reached it (its log is asked while the driver runs).

With --here the driver runs in the current directory with the caller's
ZIMO_HOME, card and VoctoKS.INI (the "#card", "#cardsim" and
"#driver-configured" lines say what they must be), and what it writes stays
there; the same lines are checked.

    run_script.py [--here] DRIVER BIN_DIR SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Each step waits for its process (or the card's line) at most this long: a
# limit only a hang reaches. A loaded machine has taken over 200 s for one run.
HANG_LIMIT = 900


def start_card(bin_dir, work, environment, lines, options, keep_stdin):
    """Starts the simulated card; returns its process."""
    subprocess.run([os.path.join(bin_dir, "zimoserver"), "-RegServer"], env=environment,
                   capture_output=True, check=True, timeout=HANG_LIMIT)
    out = open(os.path.join(work, "card.out"), "w")
    command = [os.path.join(bin_dir, "zimo-cardsim"), "--model", "older", "--pty", "--com", "1"]
    command += options if keep_stdin else options + ["--no-stdin"]
    card = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=environment,
                            stdin=subprocess.PIPE if keep_stdin else subprocess.DEVNULL,
                            text=True)
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        with open(os.path.join(work, "card.out")) as f:
            if "ready" in f.read().split("\n"):
                break
        if card.poll() is not None or time.monotonic() > deadline:
            card.kill()
            card.wait()
            raise RuntimeError("the simulated card did not get ready")
        time.sleep(0.05)
    # zimo-term registers the card as device 0 (with no lines it reads none
    # from its empty input). A card that cannot be registered is not left
    # running.
    try:
        subprocess.run([os.path.join(bin_dir, "zimo-term"), "-d", "0", "-s", "1"] + lines,
                       env=environment, input=b"", capture_output=True, check=True,
                       timeout=HANG_LIMIT)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        card.kill()
        card.wait()
        raise
    with open(os.path.join(work, "VoctoKS.INI"), "w", newline="") as f:
        f.write("[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n")
    return card


def card_log(card, work):
    """The lines the card received, asked on its standard input."""
    path = os.path.join(work, "card.out")
    with open(path) as f:
        start = len(f.read().split("\n")) - 1
    card.stdin.write("log\n")
    card.stdin.flush()
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        with open(path) as f:
            lines = f.read().split("\n")[start:]
        if "ok" in lines:
            return [line[4:] for line in lines[:lines.index("ok")] if line.startswith("log ")]
        if card.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("the simulated card did not answer log")
        time.sleep(0.05)


def sent_lines(path):
    """A file's lines as a download sends them."""
    lines = []
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            line = "".join(c for c in line.split(";")[0] if c >= " " and c != "\x7f")
            if line:
                lines.append(line)
    return lines


def in_order(wanted, lines, what):
    """The failures of finding `wanted` in `lines`, in order."""
    at = 0
    for line in wanted:
        while at < len(lines) and lines[at] != line:
            at += 1
        if at == len(lines):
            return [f"missing (in order) in {what}: {line}"]
        at += 1
    return []


def check_file(work, words):
    """The "#file" check of words [NAME, ...]; returns what is wrong, or None."""
    path = os.path.join(work, words[0])
    if not os.path.isfile(path):
        return f"{words[0]} was not written"
    with open(path, "rb") as f:
        content = f.read()
    rest = words[1:]
    while rest:
        if rest[0] == "nonempty":
            if not content:
                return f"{words[0]} is empty"
            rest = rest[1:]
        elif rest[0] == "size" and len(rest) >= 2:
            if len(content) != int(rest[1]):
                return f"{words[0]} holds {len(content)} bytes, not {rest[1]}"
            rest = rest[2:]
        elif rest[0] == "starts" and len(rest) >= 2:
            wanted = bytes.fromhex(rest[1])
            if not content.startswith(wanted):
                return (f"{words[0]} starts {content[:len(wanted)].hex()}, not {wanted.hex()}")
            rest = rest[2:]
        else:
            return "cannot read the check: #file " + " ".join(words)
    return None


def without_leak_check(environment):
    """Objects the hosted control keeps until the process ends are not this
    check's concern (see labprog/NOTES.md)."""
    environment["ASAN_OPTIONS"] = (environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return environment


def kill_card_at(card, work, text, stop):
    """Kills the card once a line holding `text` has reached it (or when
    `stop` is set)."""
    while not stop.is_set() and card.poll() is None:
        try:
            heard = card_log(card, work)
        except (RuntimeError, OSError):
            return  # the card has gone by itself
        if any(text in line for line in heard):
            card.kill()
            card.wait()
            return
        stop.wait(0.2)


def run_driver(driver, script, work, environment, card=None, kill_at=None):
    """Runs the driver on the script in work; returns (status, stdout,
    stderr), or None when it did not end in time (what it printed is
    written out). With `kill_at`, the card is killed once a line holding
    that text has reached it."""
    stop = threading.Event()
    killer = None
    if card is not None and kill_at:
        killer = threading.Thread(target=kill_card_at, args=(card, work, kill_at, stop))
        killer.start()
    try:
        run = subprocess.run([driver], input=script, capture_output=True, text=True,
                             encoding="latin-1", cwd=work, env=environment,
                             timeout=HANG_LIMIT)
    except subprocess.TimeoutExpired as stuck:
        # What the driver printed shows the step it hangs in.
        printed = stuck.stdout or b""
        sys.stdout.write(printed.decode("latin-1") if isinstance(printed, bytes) else printed)
        print("FAILED: kabrun32-drive did not end within %d s" % HANG_LIMIT)
        return None
    finally:
        stop.set()
        if killer is not None:
            killer.join()
    return run.returncode, run.stdout, run.stderr


def main():
    arguments = sys.argv[1:]
    here = arguments[:1] == ["--here"]
    if here:
        arguments = arguments[1:]
    if len(arguments) != 3:
        print("usage: run_script.py [--here] DRIVER BIN_DIR SCRIPT", file=sys.stderr)
        return 2
    driver, bin_dir, script_path = arguments
    with open(script_path, encoding="latin-1") as f:
        script = f.read().replace("@BIN@", bin_dir)
    # "@DATA@": the helper library's sample files.
    data_dir = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(script_path)),
                                             "..", "..", "..", "..", "labhelper", "tests", "data"))
    script = script.replace("@DATA@", data_dir)
    labprog_dir = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(script_path)),
                                                "..", "..", ".."))
    script = script.replace("@LABPROG@", labprog_dir)
    wanted = [line[3:] for line in script.splitlines() if line.startswith("#> ")]
    files = [line[6:].split() for line in script.splitlines() if line.startswith("#file ")]
    wanted_status = ([int(line[8:]) for line in script.splitlines() if line.startswith("#status ")]
                     or [0])[-1]
    received = None
    expected = []
    if here:
        # The caller's display or platform choice stands.
        ran = run_driver(driver, script, os.getcwd(), without_leak_check(dict(os.environ)))
        if ran is None:
            return 1
        status, out, err = ran
        file_failures = [f for f in (check_file(os.getcwd(), words) for words in files) if f]
    else:
        work = tempfile.mkdtemp(prefix="kabrun32-drive-")
        try:
            environment = without_leak_check(dict(os.environ, ZIMO_HOME=os.path.join(work, "home")))
            environment.setdefault("QT_QPA_PLATFORM", "offscreen")
            os.makedirs(environment["ZIMO_HOME"])
            card_lines = [line[6:] for line in script.splitlines() if line.startswith("#card ")]
            card_options = [word for line in script.splitlines() if line.startswith("#cardsim ")
                            for word in line[9:].split()]
            log_wanted = [line for line in script.splitlines()
                          if line.startswith("#cardlog> ") or line.startswith("#cardlog-file> ")]
            kill_at = ([line[14:] for line in script.splitlines()
                        if line.startswith("#card-kill-at ")] or [None])[-1]
            card = (start_card(bin_dir, work, environment, card_lines, card_options,
                               bool(log_wanted) or kill_at is not None)
                    if card_lines or card_options else None)
            try:
                if "#driver-configured" in script.splitlines():
                    first = run_driver(driver, "start\n", work, environment)
                    if first is None:
                        return 1
                    if "start: ended at the driver check" not in first[1].splitlines():
                        sys.stdout.write(first[1])
                        print("FAILED: the first start did not configure the driver")
                        return 1
                ran = run_driver(driver, script, work, environment, card, kill_at)
                if ran is not None and card is not None and log_wanted:
                    received = card_log(card, work)
                    for line in log_wanted:
                        if line.startswith("#cardlog> "):
                            expected.append(line[10:])
                        else:
                            expected += sent_lines(os.path.join(work, line[15:]))
            finally:
                if card is not None:
                    card.kill()
                    card.wait()
            if ran is None:
                return 1
            status, out, err = ran
            file_failures = [f for f in (check_file(work, words) for words in files) if f]
        finally:
            shutil.rmtree(work, ignore_errors=True)
    sys.stdout.write(out)
    sys.stderr.write(err)
    failures = []
    if status != wanted_status:
        failures.append(f"kabrun32-drive ended with status {status}, not {wanted_status}")
    failures += in_order(wanted, out.splitlines(), "the output")
    if received is not None:
        failures += in_order(expected, received, "the card's log")
    failures += file_failures
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
