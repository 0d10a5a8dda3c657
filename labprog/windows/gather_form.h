// The gathering dialog: the chosen channels at the left, the others at the
// right, the buttons that move one between them and the gather period. The
// rules live in GatherSelection; OK also disables the frame's upload and
// export items, as the samples of the old set-up no longer count.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include "labprog/data_gathering.h"
#include "labprog/lab_program.h"

namespace zimo::labprog {

class MainMdiForm;

class What2GatForm : public QDialog {
 public:
  // `frame` may be null (no menu items to disable).
  What2GatForm(LabProgram& program, MainMdiForm* frame, QWidget* parent = nullptr);

 private:
  void Fill();
  void Ok();

  GatherSelection selection_;
  MainMdiForm* frame_;
  QListWidget* selected_;
  QListWidget* choices_;
  QLineEdit* period_;
};

}  // namespace zimo::labprog
