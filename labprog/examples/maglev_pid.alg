; PID height loop for the magnetic levitation plant: control effort 1 (the
; lower coil) holds the lower magnet 5 mm above its stop, the command moving
; it from there. Sensor 1 calibrated (Setup Sensor Calibration: M906=1 and
; the plant's coefficients), so its position is in 10 um counts. Run every
; 1.768 ms and held within the effort word's +-10 V.
; Worked at 5 mm with the upper coil off and the upper magnet on its stop:
; 1.077 V (U0, 3528 DAC units) carries the magnet's weight and the upper
; magnet's push; there the coil gives 1.68 N per volt and the magnet alone
; has 145 N/m of stiffness and little damping. KP adds about 290 N/m, KD
; about 10 N s/m (near 60 rad/s, damping ratio 0.7), KI trims the offset
; away from 5 mm.
#define Y0 500
#define U0 3528
#define KP 5.6
#define KI 0.12
#define KD 110
#define ERR P110
#define SUM P111
#define LAST P112
#define U P113
BEGIN
ERR = Y0 + CMD_POS - SENSOR1_POS
SUM = SUM + ERR
U = U0 + KP*ERR + KI*SUM + KD*(ERR - LAST)
IF (U > 32767)
U = 32767
ENDIF
IF (U < -32767)
U = -32767
ENDIF
CONTROL_EFFORT = U
LAST = ERR
END
