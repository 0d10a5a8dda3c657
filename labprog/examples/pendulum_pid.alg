; PID position loop for the pendulum about its hanging position: control
; effort 1 from the angle error of encoder 1 (positions in 1/32 count), run
; every 1.768 ms and held within the effort word's +-10 V. The integral
; carries the arm's weight away from hanging.
#define KP 1.0
#define KI 0.01
#define KD 60
#define ERR P110
#define SUM P111
#define LAST P112
#define U P113
BEGIN
ERR = CMD_POS - ENC1_POS
SUM = SUM + ERR
U = KP*ERR + KI*SUM + KD*(ERR - LAST)
IF (U > 32767)
U = 32767
ENDIF
IF (U < -32767)
U = -32767
ENDIF
CONTROL_EFFORT = U
LAST = ERR
END
