// The frame's experiment items: the gathering set-up, the upload, the two
// trajectories and the run open their windows from here, so kabrun32 wires
// them with one call.
#pragma once

#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

class MainMdiForm;

void WireExperimentItems(MainMdiForm& frame, LabProgram& program, StatusWindow& state);

}  // namespace zimo::labprog
