// The trajectory windows: the shape dialog of trajectory 1 or 2 and the
// parameter dialog of each shape, drawn from ShapeSelection and
// ParameterDialog. A field's range check runs when the field is left (the
// sweep time at every change of its text); a failed check puts the focus
// back. OK of the sine sweep also disables the frame's "Plot Data" item.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "labprog/lab_program.h"
#include "labprog/trajectory_dialogs.h"

namespace zimo::labprog {

class MainMdiForm;

class TrajectoryParameterForm : public QDialog {
 public:
  TrajectoryParameterForm(LabProgram& program, int shape, int trajectory, MainMdiForm* frame,
                          QWidget* parent = nullptr);

  // The file chooser of Browse; "" when cancelled. A file dialog unless a
  // test puts its own here.
  std::function<std::string()> choose_file;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Ok();

  ParameterDialog dialog_;
  MainMdiForm* frame_;
  std::vector<QLineEdit*> boxes_;
  std::array<QRadioButton*, 2> sweep_{};
  QCheckBox* spline_ = nullptr;
};

class TrajConForm : public QDialog {
 public:
  TrajConForm(LabProgram& program, int trajectory, MainMdiForm* frame, QWidget* parent = nullptr);

  // Opens the parameter dialog of the selected shape; tests reach it
  // through `on_parameter_form` before it is shown.
  void Setup();
  std::function<void(TrajectoryParameterForm&)> on_parameter_form;
  // Shows the parameter dialog (made with new; the shower disposes of it):
  // modally here unless the frame's wiring puts its own way.
  std::function<void(QDialog*)> show_dialog;

 private:
  void Select(int shape);

  LabProgram& program_;
  ShapeSelection selection_;
  MainMdiForm* frame_;
  std::array<QRadioButton*, kShapeCount> options_{};
  QCheckBox* direct_;
};

}  // namespace zimo::labprog
