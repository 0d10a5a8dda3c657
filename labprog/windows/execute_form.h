// The execute window: which trajectories run and in which order, the two
// delays, the sampling boxes, Run and Cancel. Run drives ExperimentRun; the
// window answers between polls (Cancel, the status poll) and closes itself
// when the run has ended. The close box during a run acts as Cancel.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <functional>
#include <optional>

#include "labprog/experiment_run.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

class MainMdiForm;

class Execute2Form : public QDialog {
 public:
  Execute2Form(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
               QWidget* parent = nullptr);

  // How the last Run ended; empty before one.
  std::optional<ExperimentRun::Outcome> outcome() const { return outcome_; }
  // Called once per poll cycle after the window's events (tests look at
  // the window mid-run here).
  std::function<void()> on_poll;
  // Shows the upload window; the real one unless a test puts its own here.
  std::function<void()> upload;
  // How the real upload window is shown (made with new; the shower
  // disposes of it): modally unless the frame's wiring puts its own way.
  // The window belongs to the frame, so it may outlive this one.
  std::function<void(QDialog*)> show_dialog;

 public:
  // Cancel, Esc and the close box (which Qt sends here): during a run the
  // run is cancelled and the window stays until it has ended.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(int option);
  void RunClicked();
  void CancelClicked();

  LabProgram& program_;
  ExperimentRun run_;
  std::optional<ExperimentRun::Outcome> outcome_;
  std::array<QRadioButton*, 5> options_{};
  QLineEdit* delay1_;
  QLineEdit* delay2_;
  QCheckBox* normal_;
  QCheckBox* extended_;
  QPushButton* run_button_;
};

}  // namespace zimo::labprog
