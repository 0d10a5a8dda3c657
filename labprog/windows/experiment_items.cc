#include "experiment_items.h"

#include "execute_form.h"
#include "gather_form.h"
#include "lab_windows.h"
#include "trajectory_forms.h"
#include "upload_form.h"

namespace zimo::labprog {

void WireExperimentItems(MainMdiForm& frame, LabProgram& program, StatusWindow& state,
                         std::function<void(QDialog*)> show_dialog) {
  frame.OnItem("mnuDataSetupAq", [&frame, &program, show_dialog] {
    show_dialog(new What2GatForm(program, &frame, &frame));
  });
  frame.OnItem("mnuDataUpload", [&frame, &program, &state, show_dialog] {
    show_dialog(new UploadForm(program, state, &frame, &frame));
  });
  frame.OnItem("mnuCmdTrajectory", [&frame, &program, show_dialog] {
    show_dialog(new TrajConForm(program, 1, &frame, &frame));
  });
  frame.OnItem("mnuCmdTrajectory2", [&frame, &program, show_dialog] {
    show_dialog(new TrajConForm(program, 2, &frame, &frame));
  });
  frame.OnItem("mnuCmdExecute", [&frame, &program, &state, show_dialog] {
    show_dialog(new Execute2Form(program, state, &frame, &frame));
  });
}

}  // namespace zimo::labprog
