#!/usr/bin/env python3
"""Writes the lab personality files (one per apparatus) from one source.

The shipped .zko files are plain card command lines; run this script after
changing the text below and commit what it writes:
    python3 labprog/personality/make_personalities.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# code: file stem, caption, accessory, status row 2, limits, motors, sensors
APPARATUS = {
    1: dict(stem="torsion3", what="torsional plant, three disks", p1021=0,
            limits=dict(P1=8000, P4=5000, P11=16000, P14=5000, P21=16000, P57=4000, P69=4000)),
    2: dict(stem="torsion2", what="torsional plant, two disks", p1021=0,
            limits=dict(P1=8000, P4=5000, P11=16000, P14=5000, P21=16000, P57=4000, P69=4000)),
    3: dict(stem="linear", what="linear inertia plant", p1021=0,
            limits=dict(P1=2000, P4=5000, P11=3000, P14=5000, P21=3000, P57=1500, P69=1500)),
    4: dict(stem="pendulum", what="pendulum", p1021=0,
            limits=dict(P1=4000, P4=5000, P11=8000, P14=5000, P21=8000, P57=2000, P69=2000)),
    6: dict(stem="emulator", what="industrial emulator", p1021=1,
            limits=dict(P1=20000, P4=5000, P11=40000, P14=5000, P21=40000, P57=10000, P69=10000)),
    10: dict(stem="gyroscope", what="control moment gyroscope", p1021=0,
             limits=dict(P1=8000, P4=5000, P11=16000, P14=5000, P21=16000, P57=4000, P69=4000)),
    11: dict(stem="maglev", what="magnetic levitation plant", p1021=1,
             limits=dict(P1=2000, P4=5000, P11=3000, P14=5000, P21=3000, P57=1500, P69=1500)),
}

HEADER = """; Lab personality: {what} (apparatus code {code}).
; Written by labprog/personality/make_personalities.py; cardsim/README.md
; ("Lab personality") says what every variable and program does.
"""

IDENT = """; Identification and limits
P1000={code}
P666=0
P1001=1
P1021={p1021}
{limits}
"""

CARD = """; Card settings: the lab card's servo time, PLCs in the background,
; angles in radians, feed rates per second, positions in 1/32 count
I10=7427414
I5=3
I15=1
I190=1000
I390=1000
I100=1 I200=1 I300=1 I400=1 I500=1 I600=1
I108=1 I208=1 I308=1 I408=1 I508=1 I608=1
I111=0 I211=0 I311=0 I411=0 I511=0 I611=0
#1J/ #2J/ #3J/ #4J/ #5J/ #6J/
"""

MVARS = """; M-variables the lab program reads and writes
M9->D:$64
M10->D:$DC
M11->D:${enc1}
M12->D:${enc2}
M13->D:$A3
M14->D:$DF
M100->Y:$C003,8,16,S
M127->Y:$C002,8,16,S
M126->X:$0003,19
M30->* M31->* M32->* M40->* M41->* M42->*
M101->* M104->* M106->* M121->* M124->* M129->* M130->* M131->* M136->* M199->*
M330->* M331->* M332->* M340->* M342->*
M400->* M401->* M777->* M906->*
M1003->Y:$C00B,8,16,S
M1004->Y:$C00A,8,16,S
M1010->L:$140A M1011->L:$140B M1012->L:$140C M1013->L:$140D
M1020->L:$2064
M1021->Y:$BFFC,0,24
M1022->L:$1190
M1023->Y:$BFFE,0,24
M40=1 M340=1 M30=I10 M330=I10
P7=1 P307=1 P999=0 P1002=0 P1003=1 P1004=1 P1005=1 P1006=1
P750=0 P751=0 P752=0 P753=0 P754=0 P755=0 P756=0 P757=0
&1 #4->0
&2 #2->X
"""

# A program of coordinate system 1 (prefix "", flag P7, wait M400, points
# Q100 on through M1020) or of system 2 (prefix "3", flag P307, wait M401,
# points P400 on through M1022). Every program: flag 0, gathering on, its
# wait, its body, flag 1, gathering off once the other system is done too.


def program(number, cs, body):
    flag, other, wait = ("P7", "P307", "M400") if cs == 1 else ("P307", "P7", "M401")
    lines = [f"OPEN PROG {number} CLEAR", f"{flag}=0", "M126=1", f"DWELL({wait})"]
    lines += [l for l in body.strip().splitlines()]
    lines += [f"{flag}=1", f"IF ({other}=1)", "M126=0", "ENDIF", "CLOSE"]
    return "\n".join(lines) + "\n"


def closed_loop_programs(cs):
    """Programs 1-7 (cs 1) or 31-37 (cs 2) with their parameters."""
    o = 0 if cs == 1 else 300          # parameter offset
    cmd = "M10" if cs == 1 else "M9"   # the trajectory's commanded-position word
    uni = "M40" if cs == 1 else "M340"
    sweep = "M32" if cs == 1 else "M332"
    spline = "M42" if cs == 1 else "M342"
    first = 1 if cs == 1 else 31
    n = lambda k: f"P{k + o}"           # noqa: E731
    c, t, s = n(98), n(96), n(99)       # counter, time or start, scratch
    if cs == 1:
        point_ptr, point_word, first_point, count, seg = "M1021", "M1020", "$2064", "P202", "P201"
    else:
        point_ptr, point_word, first_point, count, seg = "M1023", "M1022", "$1190", "P502", "P501"
    out = []
    # 1: impulse and step: the commanded position jumps by the size, holds,
    # returns (unidirectional: stays) and holds again, so many times.
    out.append(program(first, cs, f"""
{s}={cmd}
{c}=0
WHILE ({c}<{n(8)})
{cmd}={s}+{n(2)}*32
DWELL({n(5)})
IF ({uni}=1)
{cmd}={s}
ELSE
{s}={s}+{n(2)}*32
ENDIF
DWELL({n(10)})
{c}={c}+1
ENDWHILE
"""))
    # 2: ramp at the velocity over the distance, dwell, back, dwell.
    # 3, 4: parabolic and cubic moves: the acceleration time, the velocity.
    for k, size, vel, dwell, accel in ((2, 12, 17, 15, None), (3, 22, 27, 25, 29), (4, 22, 27, 25, 29)):
        ta = f"TA({n(accel)})" if accel else "TA1"
        out.append(program(first + k - 1, cs, f"""
LINEAR INC {ta} F({n(vel)})
{c}=0
WHILE ({c}<{n(8)})
X({n(size)})
DWELL({n(dwell)})
IF ({uni}=1)
X(-{n(size)})
DWELL({n(dwell)})
ENDIF
{c}={c}+1
ENDWHILE
"""))
    # 5: sinusoid of the amplitude at w = P52 for P51 radians of phase, in
    # 10 ms PVT segments about the start position.
    out.append(program(first + 4, cs, f"""
{s}={cmd}/32
ABS PVT10
{t}=0.01
WHILE ({t}*{n(52)}<{n(51)}+0.000001)
X({s}+{n(50)}*SIN({n(52)}*{t})):({n(50)}*{n(52)}*COS({n(52)}*{t}))
{t}={t}+0.01
ENDWHILE
"""))
    # 6: sine sweep from w0 = P67 to w1 = P63 over P62 s, linear (M32 0)
    # or logarithmic in frequency (M32 1).
    out.append(program(first + 5, cs, f"""
{s}={cmd}/32
ABS PVT10
{t}=0.01
WHILE ({t}<{n(62)}+0.000001)
IF ({sweep}=0)
{n(94)}={n(67)}*{t}+({n(63)}-{n(67)})*{t}*{t}/(2*{n(62)})
{n(95)}={n(67)}+({n(63)}-{n(67)})*{t}/{n(62)}
ELSE
{n(91)}=LN({n(63)}/{n(67)})/{n(62)}
{n(94)}={n(67)}*(EXP({n(91)}*{t})-1)/{n(91)}
{n(95)}={n(67)}*EXP({n(91)}*{t})
ENDIF
X({s}+{n(60)}*SIN({n(94)})):({n(60)}*{n(95)}*COS({n(94)}))
{t}={t}+0.01
ENDWHILE
"""))
    # 7: the user's points, one per segment time, splined (PVT through
    # them) or straight (LINEAR moves of the segment time).
    out.append(program(first + 6, cs, f"""
{point_ptr}={first_point}
{c}=0
ABS
IF ({spline}=1)
PVT({seg})
ELSE
LINEAR TA1 TM({seg})
ENDIF
WHILE ({c}<{count})
X({point_word})
{point_ptr}={point_ptr}+1
{c}={c}+1
ENDWHILE
"""))
    return "".join(out)


def open_loop_programs():
    """Programs 10-13: control effort 1 (M100, DAC units) of coordinate system 1."""
    out = []
    out.append(program(10, 1, """
P98=0
WHILE (P98<P8)
M100=P72
DWELL(P75)
M100=0
DWELL(P10)
P98=P98+1
ENDWHILE
"""))
    # One value a servo cycle: P96 is the time in s, P94 one cycle in ms.
    out.append(program(11, 1, """
P94=I10/8388608
P96=0
WHILE (P96*P82<P81)
M100=P80*SIN(P82*P96)
DWELL(P94)
P96=P96+P94/1000
ENDWHILE
M100=0
"""))
    out.append(program(12, 1, """
P94=I10/8388608
P96=0
WHILE (P96<P92)
IF (M32=0)
P95=P97*P96+(P93-P97)*P96*P96/(2*P92)
ELSE
P91=LN(P93/P97)/P92
P95=P97*(EXP(P91*P96)-1)/P91
ENDIF
M100=P90*SIN(P95)
DWELL(P94)
P96=P96+P94/1000
ENDWHILE
M100=0
"""))
    out.append(program(13, 1, """
M1021=$2064
P98=0
WHILE (P98<P202)
M100=M1020
DWELL(P201)
M1021=M1021+1
P98=P98+1
ENDWHILE
M100=0
"""))
    return "".join(out)


SOURCES = ["M10/32", "M11/32", "M12/32", "M13/32", "Q10", "Q11", "Q12", "Q13", "M100"]


def source_tree(select, target, low=1, high=9):
    """IF lines that set `target` to source `select` (1-9) by halving."""
    if low == high:
        return [f"{target}={SOURCES[low - 1]}"]
    mid = (low + high) // 2
    return ([f"IF ({select}<{mid + 1})"] + source_tree(select, target, low, mid) + ["ELSE"] +
            source_tree(select, target, mid + 1, high) + ["ENDIF"])


def aux_output(select, scale, word):
    # A selection outside 1 to 9 puts out 0.
    lines = [f"P981=0", f"IF ({select}!<1)", f"IF ({select}!>9)"] + source_tree(select, "P981")
    lines += ["ENDIF", "ENDIF"]
    lines += [f"P982=P981*{scale}", "IF (P982>32767)", "P982=32767", "ENDIF",
              "IF (P982<-32767)", "P982=-32767", "ENDIF", f"{word}=P982"]
    return "\n".join(lines) + "\n"


PLCS = """; PLC 1: the auxiliary analog outputs (DAC 3 and 4): source P1003 and
; P1004 (1 commanded position, 2-4 encoders 1-3, 5-8 Q10-Q13, 9 control
; effort), times the scale P1005 and P1006, in DAC units within +-32767;
; the two outputs take turns, each one updated every other servo cycle
OPEN PLC 1 CLEAR
IF (P984=0)
""" + aux_output("P1003", "P1005", "M1003") + "P984=1\nELSE\n" + aux_output("P1004", "P1006", "M1004") + """P984=0
ENDIF
CLOSE
P984=0
; PLC 3: Q10 to Q13 of coordinate system 1 where the gather reads them
OPEN PLC 3 CLEAR
M1010=Q10 M1011=Q11 M1012=Q12 M1013=Q13
CLOSE
; PLC 2: the rotor's speed loop: motor 6 jogs at I622 while M136 is 1
OPEN PLC 2 CLEAR
IF (M136=1)
IF (P986=0)
CMD"#6J+"
P986=1
ENDIF
ELSE
IF (P986=1)
CMD"#6J/"
P986=0
ENDIF
ENDIF
CLOSE
P986=0
"""


def personality(code):
    a = APPARATUS[code]
    levitation = code == 11
    limits = "\n".join(f"{k}={v}" for k, v in a["limits"].items())
    text = HEADER.format(what=a["what"], code=code)
    text += IDENT.format(code=code, p1021=a["p1021"], limits=limits)
    text += CARD
    text += MVARS.format(enc1="11B" if levitation else "2B", enc2="157" if levitation else "67")
    if levitation:
        text += "; the sensors: raw counts until the calibration is chosen\nM906=0 M777=0\n"
    text += "; Motion programs of coordinate system 1 (closed loop 1-7)\n"
    text += closed_loop_programs(1)
    text += "; open loop 10-13\n" + open_loop_programs()
    text += "; Motion programs of coordinate system 2 (31-37)\n"
    text += closed_loop_programs(2)
    text += PLCS
    return text.replace("\n", "\r\n")


def main():
    for code, a in APPARATUS.items():
        path = os.path.join(HERE, f"{a['stem']}.zko")
        with open(path, "w", newline="") as f:
            f.write(personality(code))


if __name__ == "__main__":
    main()
