/*
 * Builds the execute dialog around an ExperimentRun. It has five radio options for the trajectory
 * order, two delay boxes that are enabled only by the two delayed orders, and the shared run
 * controls. The constructor restores the chosen option and the delays from the program's
 * ExecutionOrder and ExecuteDelay fields. It also defines the upload callback, which ConnectRun
 * receives together with on_poll. Run leads to RunClicked. Cancel and the close box lead to
 * reject, which cancels an active run instead of closing. An event filter checks a delay box when
 * it loses focus.
 */
#include "execute_form.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "labprog/checks.h"
#include "labprog/names.h"
#include "ui/form_language.h"
#include "lab_windows.h"
#include "run_controls.h"
#include "upload_form.h"

namespace zimo::labprog {
namespace {

QString Latin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

QString DelayText(int16_t delay) {
  std::string text = ui::Str(delay);
  // Removes every blank that ui::Str puts in, so the box holds only the number's characters.
  std::erase(text, ' ');
  return Latin1(text);
}

}  // namespace

Execute2Form::Execute2Form(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
                           QWidget* parent)
    : QDialog(parent), program_(program), run_(program) {
  setObjectName(QStringLiteral("Execute2Form"));
  setWindowTitle(QStringLiteral("Execute Trajectories"));
  upload = [this, &program, &state, frame] {
    // The upload window belongs to the frame when there is one, so it can outlive this dialog;
    // otherwise it belongs to this dialog.
    QWidget* owner = frame != nullptr ? static_cast<QWidget*>(frame) : this;
    auto* form = new UploadForm(program, state, frame, owner);
    form->set_pointless_file(run_.pointless_file());
    // When show_dialog is set, it takes over the window. Otherwise the window runs modally here
    // and is deleted once exec returns.
    if (show_dialog) {
      show_dialog(form);
      return;
    }
    form->exec();
    delete form;
  };

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Selected Trajectories"), this);
  auto* grid = new QGridLayout(group);
  auto* title1 = new QLabel(Latin1("Trj. 1: " + TrajectoryTitle(program.Config)), group);
  title1->setObjectName(QStringLiteral("TrajLabel"));
  auto* title2 = new QLabel(Latin1("Trj. 2: " + Trajectory2Title(program.Config)), group);
  title2->setObjectName(QStringLiteral("Traj2Label"));
  grid->addWidget(title1, 0, 0, 1, 3);
  grid->addWidget(title2, 1, 0, 1, 3);
  const char* captions[5] = {"Execute Trajectory &1 Only", "Execute Trajectory &2 Only",
                             "Execute &Both Trajectories",
                             "Execute Trajectory 1 first, then Trajectory 2 with delay:",
                             "Execute Trajectory 2 first, then Trajectory 1 with delay:"};
  for (int i = 0; i < 5; ++i) {
    options_[i] = new QRadioButton(QString::fromLatin1(captions[i]), group);
    options_[i]->setObjectName(QStringLiteral("TrajRButton%1").arg(i));
    // Options go in rows 2 to 6, so options 3 and 4 share rows 5 and 6 with the delay boxes placed
    // below.
    grid->addWidget(options_[i], 2 + i, 0);
    connect(options_[i], &QRadioButton::clicked, this, [this, i] { Choose(i); });
  }
  delay1_ = new QLineEdit(QStringLiteral("0"), group);
  delay1_->setObjectName(QStringLiteral("Delay1Text"));
  delay2_ = new QLineEdit(QStringLiteral("0"), group);
  delay2_->setObjectName(QStringLiteral("Delay2Text"));
  for (QLineEdit* box : {delay1_, delay2_}) {
    box->setMaximumWidth(80);
    box->setEnabled(false);
    box->installEventFilter(this);
  }
  grid->addWidget(delay1_, 5, 1);
  grid->addWidget(new QLabel(QStringLiteral("msec"), group), 5, 2);
  grid->addWidget(delay2_, 6, 1);
  grid->addWidget(new QLabel(QStringLiteral("msec"), group), 6, 2);
  layout->addWidget(group);

  const RunControls controls = AddRunControls(*this, *layout);
  normal_ = controls.normal;
  extended_ = controls.extended;
  run_button_ = controls.run;
  connect(run_button_, &QPushButton::clicked, this, [this] { RunClicked(); });
  connect(controls.cancel, &QPushButton::clicked, this, [this] { CancelClicked(); });
  ShowSampling(controls, program.Config, NormalSamplingStart::kTicked);
  const int order = program.ExecutionOrder;
  // ExecutionOrder 1 to 5 maps to options 0 to 4. Any other value, such as 0 or 7, selects option
  // 0.
  const int option = order >= 1 && order <= 5 ? order - 1 : 0;
  options_[option]->setChecked(true);
  // Called directly because setChecked does not emit clicked, and the delay boxes still need
  // enabling.
  Choose(option);
  delay1_->setText(DelayText(program.ExecuteDelay1));
  delay2_->setText(DelayText(program.ExecuteDelay2));

  run_.on_running = [this] { run_button_->hide(); };
  ConnectRun(run_, controls, on_poll, upload);
}

void Execute2Form::Choose(int option) {
  // Option 3 enables only the first delay box, option 4 only the second, and every other option
  // disables both.
  delay1_->setEnabled(option == 3);
  delay2_->setEnabled(option == 4);
}

bool Execute2Form::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == delay1_ || watched == delay2_) && event->type() == QEvent::FocusOut &&
      isActiveWindow()) {
    auto* box = static_cast<QLineEdit*>(watched);
    if (!CheckValueInRange(program_, static_cast<float>(ui::Val(box->text().toLatin1().toStdString())),
                           kMaximumDelay, 5)) {
      // Focus returns to the box when CheckValueInRange rejects the value read through ui::Val.
      box->setFocus();
    }
  }
  // The event still goes on to the base class, so the box loses focus normally before being
  // refocused.
  return QDialog::eventFilter(watched, event);
}

void Execute2Form::RunClicked() {
  // A second click during a run is ignored.
  if (run_.running()) return;
  int option = -1;
  for (int i = 0; i < 4; ++i) {
    if (options_[i]->isChecked()) {
      option = i;
      break;
    }
  }
  outcome_ = run_.Run(option, delay1_->text().toLatin1().toStdString(),
                      delay2_->text().toLatin1().toStdString(), extended_->isChecked());
  // A run whose point files are missing never started: the window stays.
  if (*outcome_ == ExperimentRun::Outcome::kPointFileMissing) return;
  // kFinished closes the dialog as Accepted; any other outcome closes it as Rejected.
  done(*outcome_ == ExperimentRun::Outcome::kFinished ? QDialog::Accepted : QDialog::Rejected);
}

void Execute2Form::CancelClicked() { reject(); }

void Execute2Form::reject() {
  if (run_.running()) {
    // The window stays open; the run's end lets RunClicked close it.
    run_.Cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace zimo::labprog
