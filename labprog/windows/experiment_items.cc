#include "experiment_items.h"

#include "gather_form.h"
#include "lab_windows.h"
#include "upload_form.h"

namespace zimo::labprog {

void WireExperimentItems(MainMdiForm& frame, LabProgram& program, StatusWindow& state) {
  frame.OnItem("mnuDataSetupAq",
               [&frame, &program] { What2GatForm(program, &frame, &frame).exec(); });
  frame.OnItem("mnuDataUpload", [&frame, &program, &state] {
    UploadForm(program, state, &frame, &frame).exec();
  });
}

}  // namespace zimo::labprog
