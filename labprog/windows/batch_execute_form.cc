#include "batch_execute_form.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "labprog/names.h"
#include "upload_form.h"

namespace zimo::labprog {

ExecuteForm::ExecuteForm(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
                         platform::Micros run_timeout, QWidget* parent)
    : QDialog(parent), program_(program), run_(program) {
  setObjectName(QStringLiteral("ExecuteForm"));
  setWindowTitle(QStringLiteral("Execute Trajectory"));
  upload = [this, &program, &state, frame] { UploadForm(program, state, frame, this).exec(); };
  run_.run_timeout = run_timeout;

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Selected Trajectory"), this);
  auto* inner = new QVBoxLayout(group);
  auto* title = new QLabel(QString::fromLatin1(TrajectoryTitle(program.Config).c_str()), group);
  title->setObjectName(QStringLiteral("TrajLabel"));
  inner->addWidget(title);
  layout->addWidget(group);

  auto* row = new QHBoxLayout();
  auto* boxes = new QVBoxLayout();
  normal_ = new QCheckBox(QStringLiteral("&Normal Data Sampling"), this);
  normal_->setObjectName(QStringLiteral("GatherCButton"));
  extended_ = new QCheckBox(QStringLiteral("E&xtended Data Sampling"), this);
  extended_->setObjectName(QStringLiteral("Gat2CButton"));
  boxes->addWidget(normal_);
  boxes->addWidget(extended_);
  const char* disturbances[2] = {"Include &viscous friction", "Include programmed disturbance"};
  for (int i = 0; i < 2; ++i) {
    disturbance_[i] = new QCheckBox(QString::fromLatin1(disturbances[i]), this);
    disturbance_[i]->setObjectName(QStringLiteral("DisturbanceCButton%1").arg(i));
    disturbance_[i]->setEnabled(false);
    boxes->addWidget(disturbance_[i]);
  }
  row->addLayout(boxes);
  row->addStretch();
  run_button_ = new QPushButton(QStringLiteral("Run"), this);
  run_button_->setObjectName(QStringLiteral("RunButton"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  run_button_->setAutoDefault(false);
  cancel->setAutoDefault(false);
  row->addWidget(run_button_);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(run_button_, &QPushButton::clicked, this, [this] { RunClicked(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

  const ExperimentConfiguration& c = program.Config;
  if (c.WhatToGather != 0) {
    normal_->setChecked(c.DoDataGathering != 0);
    extended_->setChecked(c.DoExtendedGathering != 0);
  } else {
    normal_->setEnabled(false);
    extended_->setEnabled(false);
  }

  run_.on_running = [this] {
    run_button_->hide();
    setFocus();
  };
  run_.pump_events = [this] {
    QApplication::processEvents();
    if (on_poll) on_poll();
  };
  run_.normal_sampling = [this] { return normal_->isChecked(); };
  run_.upload = [this] {
    if (upload) upload();
  };
  (void)run_.Load();

  // Clicks Run once, in batch mode only.
  script_timer_.setInterval(100);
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
  if (run_.running()) return;
  outcome_ = run_.Run(extended_->isChecked());
  done(*outcome_ == BatchExecuteRun::Outcome::kFinished ? QDialog::Accepted : QDialog::Rejected);
}

void ExecuteForm::reject() {
  if (run_.running()) {
    run_.Cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace zimo::labprog
