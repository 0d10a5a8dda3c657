/*
 * Builds the "Execute Trajectory" dialog around a BatchExecuteRun: the constructor lays out the
 * title, run controls and disabled disturbance boxes, wires the run's callbacks and loads the run,
 * then starts a timer that clicks Run in batch mode. RunClicked blocks in the run, keeps its
 * outcome and closes the dialog; reject cancels a live run instead of closing.
 */
#include "batch_execute_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "labprog/names.h"
#include "run_controls.h"
#include "upload_form.h"

namespace zimo::labprog {

ExecuteForm::ExecuteForm(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
                         platform::Micros run_timeout, QWidget* parent)
    : QDialog(parent), program_(program), run_(program) {
  setObjectName(QStringLiteral("ExecuteForm"));
  setWindowTitle(QStringLiteral("Execute Trajectory"));
  // The lambda holds `program` and `state` by reference, so both must outlive every call to
  // `upload`.
  upload = [this, &program, &state, frame] {
    UploadForm form(program, state, frame, this);
    form.set_pointless_file(run_.pointless_file());
    form.exec();
  };
  run_.run_timeout = run_timeout;

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Selected Trajectory"), this);
  auto* inner = new QVBoxLayout(group);
  auto* title = new QLabel(QString::fromLatin1(TrajectoryTitle(program.Config).c_str()), group);
  title->setObjectName(QStringLiteral("TrajLabel"));
  inner->addWidget(title);
  layout->addWidget(group);

  const RunControls controls = AddRunControls(*this, *layout);
  normal_ = controls.normal;
  extended_ = controls.extended;
  run_button_ = controls.run;
  const char* disturbances[2] = {"Include &viscous friction", "Include programmed disturbance"};
  for (int i = 0; i < 2; ++i) {
    disturbance_[i] = new QCheckBox(QString::fromLatin1(disturbances[i]), this);
    disturbance_[i]->setObjectName(QStringLiteral("DisturbanceCButton%1").arg(i));
    // These boxes are added disabled and nothing here enables them.
    disturbance_[i]->setEnabled(false);
    controls.boxes->addWidget(disturbance_[i]);
  }
  connect(run_button_, &QPushButton::clicked, this, [this] { RunClicked(); });
  connect(controls.cancel, &QPushButton::clicked, this, [this] { reject(); });
  ShowSampling(controls, program.Config, NormalSamplingStart::kUnticked);

  // Hiding Run while the run is going keeps it from being clicked again.
  run_.on_running = [this] {
    run_button_->hide();
    setFocus();
  };
  ConnectRun(run_, controls, on_poll, upload);
  (void)run_.Load();

  // Clicks Run once, in batch mode only.
  script_timer_.setInterval(100);
  // Stopping before the click makes it fire at most once; with BatchModeFlag 0 the timer just
  // stops.
  connect(&script_timer_, &QTimer::timeout, this, [this] {
    if (program_.BatchModeFlag == 0) {
      script_timer_.stop();
    } else if (run_button_->isVisible()) {
      script_timer_.stop();
      run_button_->click();
    }
  });
  script_timer_.start();
}

void ExecuteForm::RunClicked() {
  // A click arriving between polls of a live run is ignored.
  if (run_.running()) return;
  outcome_ = run_.Run(extended_->isChecked());
  // Only kFinished accepts; every other outcome rejects.
  done(*outcome_ == BatchExecuteRun::Outcome::kFinished ? QDialog::Accepted : QDialog::Rejected);
}

void ExecuteForm::reject() {
  // The dialog stays open and closes through RunClicked's done() once the run ends.
  if (run_.running()) {
    run_.Cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace zimo::labprog
