// The frame's experiment items: the gathering set-up, the upload, the two
// trajectories and the run open their windows from here; the frame's menu
// wiring calls this once, with its own way of showing a dialog.
#pragma once

#include <functional>

#include "labprog/lab_program.h"
#include "labprog/status_window.h"

class QDialog;

namespace zimo::labprog {

class MainMdiForm;

void WireExperimentItems(MainMdiForm& frame, LabProgram& program, StatusWindow& state,
                         std::function<void(QDialog*)> show_dialog);

}  // namespace zimo::labprog
