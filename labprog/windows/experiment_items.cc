#include "experiment_items.h"

#include "gather_form.h"
#include "lab_windows.h"

namespace zimo::labprog {

void WireExperimentItems(MainMdiForm& frame, LabProgram& program) {
  frame.OnItem("mnuDataSetupAq", [&frame, &program] { What2GatForm(program, &frame, &frame).exec(); });
}

}  // namespace zimo::labprog
