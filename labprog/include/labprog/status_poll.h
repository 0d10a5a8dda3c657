// The status window's poll, its brake buttons and the motor kill. All of
// it goes through the program's command path, so in demonstration mode
// nothing is sent and nothing on the window changes.
#pragma once

#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

// One tick: reads every value from the card in the fixed order and writes
// the window. When an exchange times out (no reply and a failed status),
// the tick's remaining commands are not sent, so a muted card costs one
// time-out per tick; the values not read keep what they showed, and the
// status rows say the card does not answer (ShowCardNotAnswering).
void PollTick(LabProgram& program, StatusWindow& window);

// What the status rows say while the card does not answer.
inline constexpr const char* kNoAnswerText = "NO ANSWER";
// The loop, controller (motor, drive), disturbance and servo-limit rows
// read kNoAnswerText as an alarm; the next answered tick writes them all.
void ShowCardNotAnswering(StatusWindow& window);

// A brake button: switches the brake to the other state; the caption
// follows with the next tick.
void BrakeButtonClick(LabProgram& program, const StatusWindow& window, int index);

// Stops the user algorithm and the motors; unless `bypass_rotor_code`, also
// the rotor drive.
void DoMotorKill(LabProgram& program, bool bypass_rotor_code);

// The kill button: the kill, then a beep.
void KillButtonClick(LabProgram& program);

}  // namespace zimo::labprog
