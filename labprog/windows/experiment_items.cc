/*
 * Binds the frame's gathering, upload, two trajectory and execute items to lambdas. Each lambda
 * creates its dialog, owned by the frame, and hands it to show_dialog. The trajectory and execute
 * forms also receive show_dialog, so the dialogs they open are shown the same way. The lambdas
 * capture the frame, program and state by reference, so all three must outlive the items.
 */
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
  // The windows these open show theirs (the parameter dialogs, the upload
  // after a run) the same way.
  for (int trajectory : {1, 2}) {
    // Trajectory 1 uses mnuCmdTrajectory and trajectory 2 uses mnuCmdTrajectory2; each lambda
    // keeps its own number.
    frame.OnItem(trajectory == 1 ? "mnuCmdTrajectory" : "mnuCmdTrajectory2",
                 [&frame, &program, show_dialog, trajectory] {
                   auto* form = new TrajConForm(program, trajectory, &frame, &frame);
                   form->show_dialog = show_dialog;
                   show_dialog(form);
                 });
  }
  frame.OnItem("mnuCmdExecute", [&frame, &program, &state, show_dialog] {
    auto* form = new Execute2Form(program, state, &frame, &frame);
    form->show_dialog = show_dialog;
    show_dialog(form);
  });
}

}  // namespace zimo::labprog
