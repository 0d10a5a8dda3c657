; PID position loop for the linear plant: control effort 1 from the
; position error of encoder 1 (positions in 1/32 count), run every 1.768 ms.
#define KP 0.3
#define KI 0.001
#define KD 6
#define ERR P110
#define SUM P111
#define LAST P112
BEGIN
ERR = CMD_POS - ENC1_POS
SUM = SUM + ERR
CONTROL_EFFORT = KP*ERR + KI*SUM + KD*(ERR - LAST)
LAST = ERR
END
