; PID position loop for gimbal axis 2 of the control moment gyroscope (its
; encoder 2, positions in 1/32 count): control effort 1 drives the axis, run
; every 1.768 ms and held within the effort word's +-10 V. Run it with the
; rotor at rest.
#define KP 0.5
#define KI 0.00005
#define KD 40
#define ERR P110
#define SUM P111
#define LAST P112
#define U P113
BEGIN
ERR = CMD_POS - ENC2_POS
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
