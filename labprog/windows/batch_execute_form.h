// The batch execute window "Execute Trajectory": trajectory 1's title, the
// sampling boxes, the two disturbance boxes (never enabled), Run and
// Cancel. It sends the point files when it loads; in batch mode its
// ScriptTimer clicks Run 100 ms later. Run drives BatchExecuteRun; the
// window answers between polls (Cancel, Esc, the status poll) and closes
// itself when the run has ended.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>

#include "labprog/batch_execute.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

class MainMdiForm;

class ExecuteForm : public QDialog {
 public:
  // `run_timeout` 0: none.
  ExecuteForm(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
              platform::Micros run_timeout, QWidget* parent = nullptr);

  // How the last Run ended; empty before one.
  std::optional<BatchExecuteRun::Outcome> outcome() const { return outcome_; }
  // Shows the upload window; the real one unless a test puts its own here.
  std::function<void()> upload;
  // Called once per poll cycle after the window's events.
  std::function<void()> on_poll;

  // Cancel, Esc and the close box: during a run the run is cancelled and
  // the window stays until it has ended.
  void reject() override;

 private:
  void RunClicked();

  LabProgram& program_;
  BatchExecuteRun run_;
  std::optional<BatchExecuteRun::Outcome> outcome_;
  QCheckBox* normal_;
  QCheckBox* extended_;
  std::array<QCheckBox*, 2> disturbance_{};
  QPushButton* run_button_;
  QTimer script_timer_;
};

}  // namespace zimo::labprog
