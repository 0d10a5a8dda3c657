#!/usr/bin/env python3
"""Runs the worked example of a document as a new user would type it, and
checks that every command prints what the document shows.

    run_doc_example.py [--bin DIR] [--source DIR] [--keep] DOC.md

The document is read top to bottom, in one shell session of its own:

  ```console            a transcript: "$ COMMAND" lines (a line ending in a
  $ command             backslash goes on in the next), each followed by the
  what it prints        output the document shows for it (stdout and stderr
  ```                   together). A command ending in "&" runs in the
                        background: the lines shown under it are waited for
                        in what it prints (a start-up line such as "ready").

  <!-- file: NAME -->   the next fenced block is the file NAME, written in
                        the session's current folder before the commands
                        after it run.

  <!-- not run -->      the next fenced block is left out (something to read,
                        or a program a person works in by hand).

In a shown output a line "..." stands for any number of lines, "..." inside
a line for any text, and a last line "(exit status N)" for the command's
status (0 otherwise). Each command runs in bash with the session's
environment and folder, which "export" and "cd" change as they would in a
terminal; the session starts in the source folder, with the build's bin
folder first on PATH and a scratch folder as TMPDIR and ZIMO_HOME, so
nothing outside the scratch folder is touched. Background programs are
stopped at the end, and a server the example started in its home is given
its time to end by itself.

A home the session starts in, or a fresh one a command switches to, begins
with a registry that gives every serial card a character time-out of 10 s
(SerCharTimeout, the top of its range) in place of 2 s: on a machine busy
with other work the simulated card's process can wait longer than 2 s for a
processor, and the page would fail for that alone. Nothing else is set.

The servers the session starts keep their trace in the scratch folder
(ZIMO_SERVER_TRACE): under a command that did not print what is shown, the
runner prints the trace lines the servers wrote while it and the command
before it ran (what the server saw: a controller that could not be opened
yet, a close still under way, a card that did not answer), so a failure that
only a busy machine brings is not lost.

Exit status: 0 when every command printed what is shown; 1 otherwise (each
difference is printed); 2 for a document the runner cannot read.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A serial card's character time-out in the session's homes, in ms.
SERIAL_CHAR_TIMEOUT = 10000

# Only a hang reaches these limits.
COMMAND_LIMIT = 1500
START_LIMIT = 120
END_LIMIT = 60

FILE_MARK = re.compile(r"<!--\s*file:\s*(\S+)\s*-->")
SKIP_MARK = re.compile(r"<!--\s*not run\s*-->")
FENCE = re.compile(r"^(\s*)(```+)(.*)$")
EXIT_LINE = re.compile(r"^\(exit status (\d+)\)$")


class DocError(Exception):
    pass


def read_steps(path):
    """The document's steps, in order: ("file", name, text) and
    ("command", command, expected lines, line number)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    steps = []
    pending = None  # "skip" or ("file", name) for the next fenced block
    i = 0
    while i < len(lines):
        line = lines[i]
        m = FILE_MARK.search(line)
        if m:
            pending = ("file", m.group(1))
            i += 1
            continue
        if SKIP_MARK.search(line):
            pending = "skip"
            i += 1
            continue
        fence = FENCE.match(line)
        if not fence:
            i += 1
            continue
        indent, ticks, info = fence.group(1), fence.group(2), fence.group(3).strip()
        start = i + 1
        end = start
        while end < len(lines) and lines[end].strip() != ticks:
            end += 1
        if end >= len(lines):
            raise DocError("%s:%d: a fenced block without its end" % (path, i + 1))
        body = [b[len(indent):] if b.startswith(indent) else b.lstrip() for b in lines[start:end]]
        if pending == "skip":
            pass
        elif isinstance(pending, tuple):
            steps.append(("file", pending[1], "\n".join(body) + "\n"))
        elif info == "console":
            steps.extend(read_transcript(body, path, start + 1))
        pending = None
        i = end + 1
    return steps


def read_transcript(body, path, first_line):
    steps = []
    k = 0
    while k < len(body):
        if not body[k].startswith("$ "):
            raise DocError("%s:%d: output before any command" % (path, first_line + k))
        number = first_line + k
        command = body[k][2:]
        while command.endswith("\\") and k + 1 < len(body):
            k += 1
            command = command + "\n" + body[k]
        k += 1
        expected = []
        while k < len(body) and not body[k].startswith("$ "):
            expected.append(body[k])
            k += 1
        steps.append(("command", command, expected, number))
    return steps


def pattern_of(expected):
    """The regular expression a whole output must match."""
    parts = []
    for line in expected:
        line = line.rstrip()
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append("[^\\n]*".join(re.escape(p) for p in line.split("...")) + r"\n")
    return re.compile("".join(parts))


def normalise(text):
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    # As a terminal shows them: tabs to the next stop of eight columns.
    lines = [l.expandtabs(8).rstrip() for l in text.split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return "".join(l + "\n" for l in lines)


def shown_status(expected):
    if expected and EXIT_LINE.match(expected[-1].strip()):
        return int(EXIT_LINE.match(expected[-1].strip()).group(1)), expected[:-1]
    return 0, expected


class Session:
    def __init__(self, bin_dir, source, scratch):
        self.bin_dir = bin_dir
        self.scratch = scratch
        self.cwd = source
        self.env = dict(os.environ)
        self.env["TMPDIR"] = scratch
        self.env["ZIMO_HOME"] = os.path.join(scratch, "home")
        self.env["HOME"] = os.path.join(scratch, "user")
        os.makedirs(self.env["HOME"], exist_ok=True)
        # A shell without a login session's runtime folder, as in a container:
        # a page whose programs need one sets it up as its reader would.
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.trace = os.path.join(scratch, "server-trace.log")
        self.env["ZIMO_SERVER_TRACE"] = self.trace
        self.fix_path()
        self.prepare_home()
        self.background = []
        self.homes = set()
        self.counter = 0

    def prepare_home(self):
        """Gives a new home of the scratch folder the serial character
        time-out of a busy machine (see the top of this file)."""
        home = self.env.get("ZIMO_HOME", "")
        if not home.startswith(self.scratch + os.sep):
            return
        os.makedirs(home, exist_ok=True)
        registry = os.path.join(home, "registry.reg")
        if os.path.exists(registry):
            return
        keys = "".join(
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoSER%d]\n"
            "\"SerCharTimeout\"=dword:%08x\n\n" % (n, SERIAL_CHAR_TIMEOUT) for n in range(1, 9))
        with open(registry, "w") as f:
            f.write("REGEDIT4\n\n" + keys)

    def fix_path(self):
        parts = [p for p in self.env.get("PATH", "").split(":") if p and p != self.bin_dir]
        self.env["PATH"] = ":".join([self.bin_dir] + parts)

    def run(self, command):
        """Runs a command; its status and output (stdout and stderr)."""
        self.counter += 1
        state = os.path.join(self.scratch, "state%d" % self.counter)
        script = ("%s\n__status=$?\nenv -0 > %s.env\npwd > %s.pwd\nexit $__status\n" %
                  (command, state, state))
        self.homes.add(self.env.get("ZIMO_HOME", ""))
        run = subprocess.run(["bash", "-c", script], cwd=self.cwd, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=COMMAND_LIMIT)
        if os.path.exists(state + ".env"):
            with open(state + ".env", "rb") as f:
                pairs = [p.split(b"=", 1) for p in f.read().split(b"\0") if b"=" in p]
            self.env = {k.decode(): v.decode(errors="replace") for k, v in pairs}
            self.env.pop("__status", None)
            self.env.setdefault("ZIMO_SERVER_TRACE", self.trace)
            self.fix_path()
            self.prepare_home()
            with open(state + ".pwd") as f:
                self.cwd = f.read().strip()
        self.homes.add(self.env.get("ZIMO_HOME", ""))
        return run.returncode, run.stdout.decode("utf-8", errors="replace")

    def trace_size(self):
        try:
            return os.path.getsize(self.trace)
        except OSError:
            return 0

    def trace_since(self, offset):
        """The servers' trace lines written after `offset` bytes."""
        try:
            with open(self.trace, "rb") as f:
                f.seek(offset)
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def start(self, command, expected):
        """Starts a background command and waits until it printed what is
        shown (or ended); the output so far."""
        self.counter += 1
        out_path = os.path.join(self.scratch, "background%d.out" % self.counter)
        out = open(out_path, "wb")
        process = subprocess.Popen(["bash", "-c", command], cwd=self.cwd,
                                   env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self.background.append(process)
        self.homes.add(self.env.get("ZIMO_HOME", ""))
        pattern = pattern_of(expected)
        deadline = time.monotonic() + START_LIMIT
        while True:
            with open(out_path, "rb") as f:
                text = normalise(f.read().decode("utf-8", errors="replace"))
            if pattern.fullmatch(text) or process.poll() is not None:
                return text
            if time.monotonic() > deadline:
                return text
            time.sleep(0.05)

    def end(self):
        for process in self.background:
            if process.poll() is None:
                try:  # the group the runner made for it
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in self.background:
            try:
                process.wait(timeout=END_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # A server ends by itself a few seconds after its last client.
        server = os.path.realpath(os.path.join(self.bin_dir, "zimoserver"))
        for home in self.homes:
            if not home.startswith(self.scratch):
                continue
            deadline = time.monotonic() + END_LIMIT
            while servers_of(server, home) and time.monotonic() < deadline:
                time.sleep(0.1)
            for pid in servers_of(server, home):
                print("a server of %s did not end by itself: stopped" % home)
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass


def servers_of(server, home):
    """The server processes of this build that run with `home`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != server:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if ("ZIMO_HOME=" + home).encode() in environ:
            found.append(int(entry))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), help="the source folder (default: this script's)")
    parser.add_argument("--keep", action="store_true", help="keeps the scratch folder")
    parser.add_argument("doc")
    args = parser.parse_args()
    try:
        steps = read_steps(args.doc)
    except (OSError, DocError) as error:
        print("run_doc_example: %s" % error, file=sys.stderr)
        return 2
    if not any(s[0] == "command" for s in steps):
        print("run_doc_example: %s shows no command" % args.doc, file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="doc-example-")
    session = Session(os.path.abspath(args.bin), os.path.abspath(args.source), scratch)
    failures = 0
    started = time.monotonic()
    traced_now = 0
    try:
        for step in steps:
            if step[0] == "file":
                with open(os.path.join(session.cwd, step[1]), "w", encoding="utf-8") as f:
                    f.write(step[2])
                print("file %s" % step[1])
                continue
            _, command, expected, number = step
            status_shown, lines = shown_status(expected)
            t0 = time.monotonic()
            # (From the command before: a close it left running shows there.)
            traced, traced_now = traced_now, session.trace_size()
            background = command.rstrip().endswith("&") and not command.rstrip().endswith("&&")
            if background:
                text = session.start(command.rstrip()[:-1].rstrip(), lines)
                status = 0
            else:
                status, text = session.run(command)
                text = normalise(text)
            took = time.monotonic() - t0
            print("$ %s   [%.1f s%s]" % (command.replace("\n", "\n  "), took,
                                         ", background" if background else ""))
            sys.stdout.write(text)
            if not pattern_of(lines).fullmatch(text) or status != status_shown:
                failures += 1
                print("--- %s:%d: the document shows (exit status %d):" %
                      (args.doc, number, status_shown))
                sys.stdout.write("".join(l.rstrip() + "\n" for l in lines))
                print("--- but the command printed the above, exit status %d" % status)
                trace = session.trace_since(traced)
                if trace:
                    print("--- the server's trace while it and the command before it ran:")
                    sys.stdout.write(trace if trace.endswith("\n") else trace + "\n")
            sys.stdout.flush()
    except subprocess.TimeoutExpired as error:
        failures += 1
        print("--- a command did not end within %d s: %s" % (COMMAND_LIMIT, error.cmd))
        # What it printed before it was stopped shows where it stood.
        if error.output:
            print("--- it printed:")
            sys.stdout.write(error.output.decode("utf-8", errors="replace"))
    finally:
        session.end()
        if args.keep:
            print("scratch folder kept: %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    print("%s: %s after %.1f s" % (args.doc, "as shown" if failures == 0 else
                                   "%d command(s) differ" % failures, time.monotonic() - started))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
