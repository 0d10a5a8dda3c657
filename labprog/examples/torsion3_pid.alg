; PID position loop for the torsional plant with three disks: control effort 1 from the
; position error of encoder 1 (positions in 1/32 count), run every 1.768 ms
; and held within the effort word's +-10 V.
#define KP 0.39
#define KI 0.00005
#define KD 8.8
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
