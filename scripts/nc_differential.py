#!/usr/bin/env python3
"""Differential test of the NC dry run against the open interpreter rs274.

Generates random (seeded) mill programs in the part of the language both
interpreters read -- G0, G1, G2 and G3 by centre (I, J, K) or radius (R) in
the three planes, helical arcs, absolute and incremental distances, absolute
and incremental arc centres, inches and millimetres, feeds per minute, and
the rotary axes A, B, C, spelled in the ways writers differ in (G01 or G1,
signs, case, blanks, sequence numbers, comments) -- runs each through zimo-nc-dryrun and rs274, and
compares every move: its kind, its end point on all six axes, an arc's
centre and turning direction, and the feed it cuts at.

Our side is read from the card lines the dry run queues, as the card would
follow them (absolute or incremental words, the arc centre's mode, the plane,
the modal motion and the last F word). rs274's side is read from the
canonical calls it prints; its lengths are in the units in force
(USE_LENGTH_UNITS) and its feed, too, is read in the units in force at the
move. Both sides are compared in millimetres (and degrees).

To keep the start-up of the two programs from dominating, programs are run
in batches: one file holds several programs one after the other, each
beginning with a preamble that sets every mode the generator varies and
moves back to the origin. Every generated motion line is one move on each
side, so a disagreement is reported with its program, line and text.

Exit status: 0 every move agrees; 1 a disagreement (or a run that failed);
2 a wrong command line; 77 rs274 is not installed (the test is skipped).
"""

import argparse
import concurrent.futures
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading

SKIP = 77
PEER_LOCK = threading.Lock()
LINEAR = "XYZ"
ROTARY = "ABC"
AXES = LINEAR + ROTARY
# The plane's two axes in right-handed order and its third axis.
PLANES = {17: ("X", "Y", "Z"), 18: ("Z", "X", "Y"), 19: ("Y", "Z", "X")}
CENTRE_LETTER = {"X": "I", "Y": "J", "Z": "K"}
# Pythagorean triples: radius vectors of whole lengths on the grid.
TRIPLES = [(3, 4, 5), (5, 12, 13), (8, 15, 17), (7, 24, 25), (20, 21, 29), (1, 0, 1)]

# A metric mill with X, Y, Z and A, B, C (degrees), one coordinate system.
SETTINGS_KEY = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0"


def settings_text():
    lines = ["REGEDIT4", "", SETTINGS_KEY + "\\System]", '"machineType"=dword:00000001',
             '"numOfCoordSys"=dword:00000001', '"numOfTools"=dword:0000000a', "",
             SETTINGS_KEY + "\\CoordSys0]", '"metricUnits"=dword:00000001', "",
             SETTINGS_KEY + "\\Code\\Group6]", '"defaultVal"=dword:00000015', ""]
    for motor, letter in enumerate(AXES):
        lines += [SETTINGS_KEY + "\\Axis%s0]" % letter, '"Enabled"=dword:00000001',
                  '"Motor"=dword:%08x' % motor, '"metricUnits"=dword:00000001', ""]
    return "\n".join(lines) + "\n"


class Generator:
    """One program: a list of (line text, is a move) and its moves' texts."""

    def __init__(self, rng, five_axis):
        self.rng = rng
        self.five_axis = five_axis
        self.lines = []

    def grid(self):
        # The step of the number grid in the units in force.
        return 0.001 if self.metric else 0.0001

    def fmt(self, v):
        digits = 3 if self.metric else 4
        text = "%.*f" % (digits, v)
        if text.startswith("-") and float(text) == 0.0:
            text = text[1:]
        return text

    def span(self):
        return 100.0 if self.metric else 4.0

    def rand_len(self, low, high):
        step = self.grid()
        return round(self.rng.randint(int(round(low / step)), int(round(high / step))) * step,
                     6)

    def emit(self, text, move):
        self.lines.append((self.spell(text), move))

    def spell(self, text):
        # The same line as different writers spell it: G codes with a
        # leading zero, a plus sign, lower case, no blanks, a sequence
        # number, a comment.
        rng = self.rng
        if rng.random() < 0.25:
            text = re.sub(r"\bG([0-9])(?![0-9.])", r"G0\1", text)
        if rng.random() < 0.05:
            text = re.sub(r"([XYZ])([0-9])", r"\1+\2", text)
        if rng.random() < 0.1:
            text = text.lower()
        if rng.random() < 0.15:
            text = text.replace(" ", "")
        if rng.random() < 0.1:
            text = "N%d %s" % (rng.randint(1, 9999), text)
        if rng.random() < 0.05:
            text += " (pass %d)" % rng.randint(1, 99)
        return text

    def words_for(self, targets):
        # targets: letter -> absolute value in program units (degrees for rotary).
        words = []
        for letter in AXES:
            if letter not in targets:
                continue
            value = targets[letter]
            if self.incremental:
                value = value - self.pos[letter]
            words.append(letter + (("%.3f" % value) if letter in ROTARY else self.fmt(value)))
        return words

    def move_to(self, targets):
        for letter, value in targets.items():
            self.pos[letter] = value

    def prefix(self):
        # Words a motion line may carry besides its axes: now and then a new
        # feed.
        words = []
        if self.rng.random() < 0.15:
            words.append("F" + self.fmt(self.rand_len(1, self.span() * 20)))
        return words

    def straight(self, code):
        letters = [l for l in LINEAR if self.rng.random() < 0.6] or [self.rng.choice(LINEAR)]
        if self.five_axis:
            letters += [l for l in ROTARY if self.rng.random() < 0.5]
        targets = {}
        for letter in letters:
            if letter in ROTARY:
                targets[letter] = round(self.rng.randint(-360000, 360000) / 1000.0, 3)
            else:
                targets[letter] = self.rand_len(-self.span(), self.span())
        words = self.prefix()
        self.emit(" ".join(["G%d" % code] + words + self.words_for(targets)), True)
        self.move_to(targets)
        # An absolute move lands on the grid again (an incremental one keeps
        # the start's offset from it).
        if not self.incremental:
            self.exact = True

    def arc_by_centre(self):
        first, second, third = PLANES[self.plane]
        a, b, c = self.rng.choice(TRIPLES)
        # At least 0.1 mm (0.005 in): rs274 refuses an arc of a radius near 0.
        scale = self.rng.randint(100 if self.metric else 50, 4000 if self.metric else 400) * \
            self.grid()
        # The start's radius vector r0 and the end's r1, both of length c * scale.
        variants = [(a, b), (b, a), (-a, b), (a, -b), (-a, -b), (-b, a), (b, -a), (-b, -a),
                    (c, 0), (0, c), (-c, 0), (0, -c)]
        r0 = self.rng.choice(variants)
        r1 = self.rng.choice([v for v in variants if v != r0])
        start = (self.pos[first], self.pos[second])
        centre = (start[0] - r0[0] * scale, start[1] - r0[1] * scale)
        end = (centre[0] + r1[0] * scale, centre[1] + r1[1] * scale)
        targets = {first: round(end[0], 6), second: round(end[1], 6)}
        if self.rng.random() < 0.25:
            targets[third] = self.rand_len(-self.span() / 4, self.span() / 4)
        if self.five_axis and self.rng.random() < 0.2:
            targets[self.rng.choice(ROTARY)] = round(self.rng.randint(-90000, 90000) / 1000.0, 3)
        code = self.rng.choice((2, 3))
        words = ["G%d" % code] + self.prefix() + self.words_for(targets)
        if self.centre_absolute:
            ij = (centre[0], centre[1])
        else:
            ij = (-r0[0] * scale, -r0[1] * scale)
        words += [CENTRE_LETTER[first] + self.fmt(ij[0]), CENTRE_LETTER[second] + self.fmt(ij[1])]
        self.emit(" ".join(words), True)
        self.move_to(targets)

    def arc_by_radius(self):
        first, second, _ = PLANES[self.plane]
        d = (self.rand_len(-self.span() / 2, self.span() / 2),
             self.rand_len(-self.span() / 2, self.span() / 2))
        if abs(d[0]) < 10 * self.grid() and abs(d[1]) < 10 * self.grid():
            d = (d[0] + 100 * self.grid(), d[1])
        half = math.hypot(d[0], d[1]) / 2
        r = math.ceil((half + self.rand_len(0.02 * self.span(), 0.1 * self.span())) /
                      self.grid()) * self.grid()
        if self.rng.random() < 0.3:
            r = -r
        targets = {first: round(self.pos[first] + d[0], 6),
                   second: round(self.pos[second] + d[1], 6)}
        code = self.rng.choice((2, 3))
        words = ["G%d" % code] + self.prefix() + self.words_for(targets) + ["R" + self.fmt(r)]
        self.emit(" ".join(words), True)
        self.move_to(targets)

    def program(self, length):
        rng = self.rng
        self.metric = rng.random() < 0.6
        self.incremental = False
        self.centre_absolute = rng.random() < 0.3
        self.plane = 17
        self.pos = {l: 0.0 for l in AXES}
        self.exact = True
        feed = self.rand_len(1, self.span() * 20)
        self.emit("G17 %s G90 %s G94 F%s" % ("G21" if self.metric else "G20",
                                            "G90.1" if self.centre_absolute else "G91.1",
                                            self.fmt(feed)), False)
        self.emit("G0 X0 Y0 Z0 A0 B0 C0", True)
        for _ in range(length):
            draw = rng.random()
            if draw < 0.07:
                # A change of units, alone or with a new feed; positions are
                # re-read in the new units.
                self.metric = not self.metric
                factor = 25.4 if self.metric else 1 / 25.4
                for letter in LINEAR:
                    self.pos[letter] *= factor
                self.exact = False
                code = "G21" if self.metric else "G20"
                if rng.random() < 0.3:
                    self.emit("%s F%s" % (code, self.fmt(self.rand_len(1, self.span() * 20))),
                              False)
                else:
                    self.emit(code, False)
            elif draw < 0.11:
                self.incremental = not self.incremental
                self.emit("G91" if self.incremental else "G90", False)
            elif draw < 0.15:
                self.plane = rng.choice([p for p in PLANES if p != self.plane])
                self.emit("G%d" % self.plane, False)
            elif draw < 0.18:
                self.emit("F" + self.fmt(self.rand_len(1, self.span() * 20)), False)
            elif draw < 0.25:
                self.straight(0)
            elif draw < 0.55 or not self.exact and (not self.incremental or
                                                      self.centre_absolute):
                # After a change of units an arc's start is off the grid: where
                # the arc's words are absolute, a straight move to a grid
                # point comes first.
                self.straight(1)
            elif draw < 0.82:
                self.arc_by_centre()
            else:
                self.arc_by_radius()
        return self.lines


# ---------------------------------------------------------------- our side

# The card's commands of a line; an M variable set (the sequence handshake,
# "M78==10") moves nothing.
TOKEN = re.compile(r"NRM ([IJK])-1 |(ABS|INC)\(R\) |(ABS|INC) |G(\d+)\.(\d+)|M\d+==?-?\d+|"
                   r"([A-Z])(-?(?:\d+\.?\d*|\.\d+)) ?")
NORMAL_PLANE = {"K": 17, "J": 18, "I": 19}
FRAME = re.compile(r"^BSTART\S* *(.*)$")


def arc_centre_from_radius(start, end, r, ccw):
    # The centre of the arc of radius |r| from start to end in a plane's
    # (first, second) coordinates: to the left of the chord for a turn
    # counter-clockwise by less than half a circle; r < 0 the long way round.
    dx, dy = end[0] - start[0], end[1] - start[1]
    chord = math.hypot(dx, dy)
    half = chord / 2
    rad = abs(r)
    dist = math.sqrt(max(rad * rad - half * half, 0.0))
    mx, my = (start[0] + end[0]) / 2, (start[1] + end[1]) / 2
    lx, ly = -dy / chord, dx / chord  # left of the chord
    side = 1 if ccw else -1
    if r < 0:
        side = -side
    return (mx + side * lx * dist, my + side * ly * dist)


def our_moves(text):
    """The moves of the dry run's printed card lines."""
    moves = []
    pos = {l: 0.0 for l in AXES}
    absolute, centre_absolute, plane, motion, feed = True, True, 17, 0, None
    for raw in text.splitlines():
        if not raw.startswith("BSTART"):
            continue
        # The frame's keyword and its handshake field (a text without blanks,
        # padded with blanks) go before the line's commands.
        body = FRAME.match(raw).group(1)
        if body.endswith("BSTOP"):
            body = body[:-5]
        if "M2.000" in body or "M30.000" in body or "STOP" in body:
            break
        words = {}
        at = 0
        while at < len(body):
            m = TOKEN.match(body, at)
            if m is None:
                raise ValueError("unknown card text at %r in %r" % (body[at:], raw))
            at = m.end()
            if m.group(1):
                plane = NORMAL_PLANE[m.group(1)]
            elif m.group(2):
                centre_absolute = m.group(2) == "ABS"
            elif m.group(3):
                absolute = m.group(3) == "ABS"
            elif m.group(4):
                code, sub = int(m.group(4)), int(m.group(5))
                if sub == 0 and code in (0, 1, 2, 3):
                    motion = code
                elif sub == 0 and code in PLANES:
                    plane = code
            elif m.group(6):
                letter, value = m.group(6), float(m.group(7))
                if letter == "F":
                    feed = value
                else:
                    words[letter] = value
        if not any(l in words for l in AXES):
            continue
        start = dict(pos)
        for letter in AXES:
            if letter in words:
                pos[letter] = words[letter] if absolute else pos[letter] + words[letter]
        move = {"kind": motion, "end": dict(pos)}
        if motion in (1, 2, 3):
            move["feed"] = feed
        if motion in (2, 3):
            first, second, third = PLANES[plane]
            if "R" in words:
                c = arc_centre_from_radius((start[first], start[second]),
                                           (pos[first], pos[second]), words["R"], motion == 3)
            else:
                i = words.get(CENTRE_LETTER[first], 0.0)
                j = words.get(CENTRE_LETTER[second], 0.0)
                c = (i, j) if centre_absolute else (start[first] + i, start[second] + j)
            move["centre"] = {first: c[0], second: c[1]}
            move["turn"] = 1 if motion == 3 else -1
        moves.append(move)
    return moves


# ----------------------------------------------------------- rs274's side

CANON = re.compile(r"^\s*\d+ N[.0-9]+\s+(\w+)\((.*)\)\s*$")


def peer_moves(text):
    moves = []
    scale, feed, plane = 1.0, None, 17
    plane_names = {"CANON_PLANE_XY": 17, "CANON_PLANE_XZ": 18, "CANON_PLANE_YZ": 19}
    for raw in text.splitlines():
        m = CANON.match(raw)
        if m is None:
            continue
        name, args = m.group(1), m.group(2)
        if name == "USE_LENGTH_UNITS":
            scale = 25.4 if "INCHES" in args else 1.0
        elif name == "SET_FEED_RATE":
            feed = float(args)
        elif name == "SELECT_PLANE":
            plane = plane_names[args.strip()]
        elif name in ("STRAIGHT_TRAVERSE", "STRAIGHT_FEED"):
            v = [float(x) for x in args.split(",")]
            end = {l: v[k] * (scale if l in LINEAR else 1.0) for k, l in enumerate(AXES)}
            move = {"kind": 0 if name == "STRAIGHT_TRAVERSE" else 1, "end": end}
            if name == "STRAIGHT_FEED":
                move["feed"] = feed * scale
            moves.append(move)
        elif name == "ARC_FEED":
            v = [float(x) for x in args.split(",")]
            first, second, third = PLANES[plane]
            end = {first: v[0] * scale, second: v[1] * scale, third: v[5] * scale,
                   "A": v[6], "B": v[7], "C": v[8]}
            turn = int(v[4])
            moves.append({"kind": 3 if turn > 0 else 2, "end": end,
                          "centre": {first: v[2] * scale, second: v[3] * scale},
                          "turn": 1 if turn > 0 else -1, "feed": feed * scale})
    return moves


# ------------------------------------------------------------- comparison

def differences(ours, peer):
    """The ways two moves differ (empty when they agree)."""
    found = []
    if ours["kind"] != peer["kind"]:
        found.append("kind G%d against G%d" % (ours["kind"], peer["kind"]))
        return found
    for letter in AXES:
        a, b = ours["end"][letter], peer["end"][letter]
        tol = 0.003 if letter in LINEAR else 0.002
        if abs(a - b) > tol + 1e-7 * abs(b):
            found.append("end %s %.5f against %.5f" % (letter, a, b))
    if "centre" in peer:
        for letter, b in peer["centre"].items():
            a = ours["centre"].get(letter, float("nan"))
            if not abs(a - b) <= 0.005 + 1e-6 * abs(b):
                found.append("centre %s %.5f against %.5f" % (letter, a, b))
        if ours.get("turn") != peer["turn"]:
            found.append("direction %s against %s" % (ours.get("turn"), peer["turn"]))
    if "feed" in peer:
        a, b = ours.get("feed"), peer["feed"]
        if a is None or abs(a - b) > 0.01 + 1e-5 * abs(b):
            found.append("feed %s against %.4f" % (a, b))
    return found


def run_batch(args, batch, programs):
    """Generates, runs and compares one batch; returns (moves, messages)."""
    work = tempfile.mkdtemp(prefix="nc-differential-")
    try:
        text_lines = []
        where = []  # per move: (program, line in program, text)
        for number in programs:
            rng = random.Random("%d/%d" % (args.seed, number))
            gen = Generator(rng, five_axis=number % 2 == 1)
            lines = gen.program(rng.randint(20, args.length))
            for k, (line, move) in enumerate(lines):
                text_lines.append(line)
                if move:
                    where.append((number, k + 1, line))
        text_lines.append("M2")
        text = "\n".join(text_lines) + "\n"
        ours_path = os.path.join(work, "batch%d.nc" % batch)
        peer_path = os.path.join(work, "batch%d.ngc" % batch)
        settings_path = os.path.join(work, "mill.reg")
        for path, content in ((ours_path, text), (peer_path, text),
                              (settings_path, settings_text())):
            with open(path, "w") as f:
                f.write(content)
        ours_run = subprocess.run([args.dryrun, "--settings", settings_path, ours_path],
                                  capture_output=True, text=True, cwd=work)
        # rs274 keeps files of its own in the temporary folder and the home
        # (two at once there die of a bus error): each run has its own, and
        # the script runs one at a time.
        env = dict(os.environ, TMPDIR=work, HOME=work)
        with PEER_LOCK:
            peer_run = subprocess.run([args.rs274, "-g", peer_path, "/dev/stdout"],
                                      capture_output=True, text=True, cwd=work, env=env)
        messages = []
        if ours_run.returncode != 0:
            messages.append("batch %d: zimo-nc-dryrun ended with status %d:\n%s%s" % (
                batch, ours_run.returncode, ours_run.stdout[-2000:], ours_run.stderr[-2000:]))
        peer_errors = [l for l in (peer_run.stdout + peer_run.stderr).splitlines()
                       if l and not CANON.match(l) and l.strip() != "executing"]
        if peer_run.returncode != 0 or peer_errors:
            messages.append("batch %d: rs274 ended with status %d: %s" % (
                batch, peer_run.returncode, "\n".join(peer_errors[:10])))
        if messages:
            if args.keep:
                shutil.copy(ours_path, args.keep)
            return 0, messages
        try:
            ours = our_moves(ours_run.stdout)
            peer = peer_moves(peer_run.stdout)
        except (ValueError, KeyError, IndexError) as error:
            if args.keep:
                shutil.copy(ours_path, args.keep)
            return 0, ["batch %d: the output could not be read: %s" % (batch, error)]
        if len(ours) != len(where) or len(peer) != len(where):
            messages.append("batch %d: %d moves generated, %d from zimo-nc-dryrun, %d from rs274"
                            % (batch, len(where), len(ours), len(peer)))
        for k in range(min(len(ours), len(peer), len(where))):
            found = differences(ours[k], peer[k])
            if found:
                number, line, source = where[k]
                messages.append("program %d (seed %d) line %d `%s`: %s" % (
                    number, args.seed, line, source, "; ".join(found)))
                if len(messages) >= 20:
                    break
        if messages and args.keep:
            shutil.copy(ours_path, args.keep)
        return min(len(ours), len(peer)), messages
    finally:
        shutil.rmtree(work, ignore_errors=True)


def print_program(args, number):
    rng = random.Random("%d/%d" % (args.seed, number))
    gen = Generator(rng, five_axis=number % 2 == 1)
    for line, _ in gen.program(rng.randint(20, args.length)):
        print(line)
    print("M2")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dryrun", required=True, help="the zimo-nc-dryrun program")
    parser.add_argument("--rs274", default=shutil.which("rs274"),
                        help="the rs274 program (default: rs274 on the PATH)")
    parser.add_argument("--programs", type=int, default=2000, help="programs (default 2000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the programs (default 1)")
    parser.add_argument("--length", type=int, default=60,
                        help="most lines of a program after its start (default 60)")
    parser.add_argument("--batch", type=int, default=50, help="programs per run (default 50)")
    parser.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    parser.add_argument("--keep", metavar="DIR",
                        help="copy the program file of a batch that disagrees into DIR")
    parser.add_argument("--print", type=int, metavar="N", dest="print_program",
                        help="print program N of the seed and end")
    args = parser.parse_args()
    if args.print_program is not None:
        print_program(args, args.print_program)
        return 0
    if args.programs < 1 or args.batch < 1 or args.jobs < 1 or args.length < 20:
        parser.error("--programs, --batch and --jobs take 1 or more, --length 20 or more")
    if not args.rs274 or not os.access(args.rs274, os.X_OK):
        print("nc_differential: rs274 is not installed (Debian package linuxcnc-uspace): "
              "skipped")
        return SKIP
    # The programs run in scratch folders of their own.
    args.dryrun = os.path.abspath(args.dryrun)
    args.rs274 = os.path.abspath(args.rs274)
    if args.keep:
        args.keep = os.path.abspath(args.keep)
    if not os.access(args.dryrun, os.X_OK):
        print("nc_differential: %s is no program" % args.dryrun, file=sys.stderr)
        return 2
    batches = [list(range(start, min(start + args.batch, args.programs)))
               for start in range(0, args.programs, args.batch)]
    total, failures = 0, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for moves, messages in pool.map(lambda b: run_batch(args, b[0], b[1]),
                                        enumerate(batches)):
            total += moves
            failures += messages
    for message in failures:
        print(message)
    print("nc_differential: %d programs (seed %d), %d moves compared, %d disagreement(s)" % (
        args.programs, args.seed, total, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
