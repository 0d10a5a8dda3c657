#include "experiment_items.h"

#include "execute_form.h"
#include "gather_form.h"
#include "lab_windows.h"
#include "trajectory_forms.h"
#include "upload_form.h"

namespace zimo::labprog {

void WireExperimentItems(MainMdiForm& frame, LabProgram& program, StatusWindow& state) {
  frame.OnItem("mnuDataSetupAq",
               [&frame, &program] { What2GatForm(program, &frame, &frame).exec(); });
  frame.OnItem("mnuDataUpload", [&frame, &program, &state] {
    UploadForm(program, state, &frame, &frame).exec();
  });
  frame.OnItem("mnuCmdTrajectory",
               [&frame, &program] { TrajConForm(program, 1, &frame, &frame).exec(); });
  frame.OnItem("mnuCmdTrajectory2",
               [&frame, &program] { TrajConForm(program, 2, &frame, &frame).exec(); });
  frame.OnItem("mnuCmdExecute", [&frame, &program, &state] {
    Execute2Form(program, state, &frame, &frame).exec();
  });
}

}  // namespace zimo::labprog
