/*
 * Builds the "Setup Control Algorithm" dialog around a SetupAlgorithm. SetupAlgorithm reaches the
 * read-only code view and the file label through the nested ViewPort, which the form hands it at
 * construction. Before each step, TakePeriod gives it the typed sample period, and ShowPeriod
 * writes its period back to the field. Implement and the batch timer call ShowDownload, which runs
 * a modal DownloadForm. An event filter lets the caret move in the view but stops any editing.
 */
#include "setup_usr_form.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "download_form.h"
#include "editor_form.h"
#include "hardware_forms.h"
#include "labprog/card_actions.h"
#include "labprog/status_poll.h"

namespace zimo::labprog {

namespace {

// Text passes between std::string and QString as Latin-1 in both directions.
QString Latin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// Each action button gets a bold font at the given point size and an optional text colour.
// Auto-default is turned off, which leaves OK as the button Enter presses.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, double points,
                    const char* colour = nullptr) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  QFont font = button->font();
  font.setPointSizeF(points);
  font.setBold(true);
  button->setFont(font);
  if (colour != nullptr) button->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
  button->setAutoDefault(false);
  return button;
}

// The keys that move the caret in the read-only view: Page Up, Page Down,
// End, Home and the arrows.
bool MovesTheCaret(int key) {
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

}  // namespace

// When the file fails to load, the view is cleared, so it never keeps showing the previous file.
bool SetupUSRForm::ViewPort::LoadFile(const std::string& path) {
  if (form_.view_->LoadFile(path)) return true;
  form_.view_->clear();
  return false;
}
void SetupUSRForm::ViewPort::Initialize() { form_.view_->clear(); }
std::string SetupUSRForm::ViewPort::Text() const { return form_.view_->Text(); }
void SetupUSRForm::ViewPort::ShowFileLabel(const std::string& text) {
  form_.file_label_->setText(Latin1(text));
}

// The header declares port_ before setup_, so setup_ is built with a live ViewPort. That port
// reaches view_ and file_label_, which are only assigned later in this body.
SetupUSRForm::SetupUSRForm(LabProgram& program, StatusWindow& state,
                           AlgorithmWindowServices services, QWidget* parent)
    : QDialog(parent),
      program_(program),
      state_(state),
      services_(std::move(services)),
      setup_(program, port_) {
  setObjectName(QStringLiteral("SetupUSRForm"));
  setWindowTitle(QStringLiteral("Setup Control Algorithm"));
  auto* layout = new QVBoxLayout(this);

  auto* file_row = new QHBoxLayout;
  file_row->addWidget(new QLabel(QStringLiteral("User Code:"), this));
  file_label_ = new QLabel(QLatin1String(kNoFileSelected), this);
  file_label_->setObjectName(QStringLiteral("USRFilenameLabel"));
  file_row->addWidget(file_label_, 1);
  layout->addLayout(file_row);

  view_ = new CodeView(this);
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  view_->setAcceptDrops(false);
  // The filter sees every key aimed at the view before the view does.
  view_->installEventFilter(this);
  view_->setMinimumSize(480, 300);
  layout->addWidget(view_, 1);
  status_ = new QLabel(Latin1(CaretPositionText(0, 0)), this);
  status_->setObjectName(QStringLiteral("StatusPanel"));
  status_->setFrameShape(QFrame::Panel);
  status_->setFrameShadow(QFrame::Sunken);
  layout->addWidget(status_);
  // The status panel follows the caret, starting from the text for position 0, 0.
  connect(view_, &QPlainTextEdit::cursorPositionChanged, this,
          [this] { status_->setText(Latin1(view_->PositionText())); });

  auto* lower = new QHBoxLayout;
  auto* frame = new QGroupBox(QStringLiteral("Sampling Period"), this);
  frame->setObjectName(QStringLiteral("SSFrame1"));
  auto* period = new QHBoxLayout(frame);
  period->addWidget(new QLabel(QStringLiteral("Ts:"), frame));
  ts_text_ = new QLineEdit(QStringLiteral("0.000884"), frame);
  ts_text_->setObjectName(QStringLiteral("TsText"));
  ts_text_->setFont(QFont(QStringLiteral("Courier New")));
  period->addWidget(ts_text_);
  auto* spin = new QWidget(frame);
  spin->setObjectName(QStringLiteral("TsSpin"));
  auto* arrows = new QVBoxLayout(spin);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  auto* up = new QToolButton(spin);
  up->setObjectName(QStringLiteral("TsSpinUp"));
  up->setArrowType(Qt::UpArrow);
  auto* down = new QToolButton(spin);
  down->setObjectName(QStringLiteral("TsSpinDown"));
  down->setArrowType(Qt::DownArrow);
  arrows->addWidget(up);
  arrows->addWidget(down);
  period->addWidget(spin);
  // Each arrow first hands the typed period to setup_, so the step starts from what the user
  // typed, and then shows the stepped value.
  connect(up, &QToolButton::clicked, this, [this] {
    TakePeriod();
    setup_.SpinUp();
    ShowPeriod();
  });
  connect(down, &QToolButton::clicked, this, [this] {
    TakePeriod();
    setup_.SpinDown();
    ShowPeriod();
  });
  lower->addWidget(frame);

  auto* buttons = new QGridLayout;
  auto* load = Button(this, "LoadButton", "&Load from disk...", 9.75);
  setup_button_ = Button(this, "SetupButton", "&Edit Algorithm", 12, "#000080");
  auto* implement = Button(this, "ImplementButton", "&Implement Algorithm", 9.75);
  auto* abort = Button(this, "AbortButton", "&Abort Control", 12, "#800000");
  auto* sensor = Button(this, "SensorButton", "&Setup Sensor Calibration", 9.75);
  buttons->addWidget(load, 0, 0);
  buttons->addWidget(setup_button_, 0, 1);
  buttons->addWidget(implement, 1, 0);
  buttons->addWidget(abort, 1, 1);
  buttons->addWidget(sensor, 2, 0);
  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setObjectName(QStringLiteral("OKButton"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  cancel->setAutoDefault(false);
  buttons->addWidget(ok_button_, 3, 0);
  buttons->addWidget(cancel, 3, 1);
  lower->addLayout(buttons);
  layout->addLayout(lower);

  connect(load, &QPushButton::clicked, this, [this] {
    // A cancelled chooser returns "" and leaves everything as it was. A chosen file is loaded and
    // enables Edit Algorithm.
    const std::string file = services_.choose_file(LoadAlgorithmDialog());
    if (file.empty()) return;
    setup_.LoadChosen(file);
    setup_button_->setEnabled(true);
  });
  connect(setup_button_, &QPushButton::clicked, this, [this] { OpenEditor(); });
  connect(implement, &QPushButton::clicked, this, [this] {
    // Implement uses the typed period and can open the download dialog through ShowDownload; its
    // result is ignored here.
    TakePeriod();
    (void)setup_.Implement([this] { return ShowDownload(); });
  });
  connect(abort, &QPushButton::clicked, this, [this] { KillButtonClick(program_); });
  connect(sensor, &QPushButton::clicked, this,
          [this] { services_.show_dialog(new SensorForm(program_, this)); });
  // The dialog closes only when setup_.Ok() agrees; otherwise it stays open.
  connect(ok_button_, &QPushButton::clicked, this, [this] {
    TakePeriod();
    if (setup_.Ok()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Loading waits until every widget exists, because setup_ reaches view_ and file_label_ through
  // port_.
  setup_.Load();
  ShowPeriod();
  UpdateSyntaxHighlighting(view_, services_.program_folder);

  // The batch run's timer: once, a second after the window was made.
  script_timer_ = new QTimer(this);
  script_timer_->setObjectName(QStringLiteral("ScriptTimer"));
  script_timer_->setSingleShot(true);
  script_timer_->setInterval(1000);
  // The timer starts in the constructor, not when the dialog is shown. It fires once, 1000 ms
  // later, and the dialog closes with accept when BatchTimer returns true.
  connect(script_timer_, &QTimer::timeout, this, [this] {
    TakePeriod();
    if (setup_.BatchTimer([this] { return ShowDownload(); })) accept();
  });
  script_timer_->start();
}

void SetupUSRForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // With focus on OK, the only auto-default button, Enter accepts through OK.
  ok_button_->setFocus();
}

// Typing changes nothing: only the caret keys reach the view; Escape goes
// on to the window (Cancel). Tab and Shift+Tab pass too: they move the
// focus on, so the keyboard is never caught in the view.
bool SetupUSRForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (MovesTheCaret(key) || key == Qt::Key_Tab || key == Qt::Key_Backtab) return false;
    if (key == Qt::Key_Escape) {
      // Escape rejects only on the KeyPress, so the ShortcutOverride that may come first for the
      // same key does not reject too.
      if (event->type() == QEvent::KeyPress) reject();
      return true;
    }
    return true;
  }
  // Input-method events are dropped, so composed text cannot reach the read-only view either.
  if (watched == view_ && event->type() == QEvent::InputMethod) return true;
  return QDialog::eventFilter(watched, event);
}

// exec blocks until the download dialog closes, and the caller then learns whether the download
// finished.
bool SetupUSRForm::ShowDownload() {
  DownloadForm form(program_, state_, kCompiledAlgorithmFile, this);
  form.label()->setText(QStringLiteral("Downloading control algorithm..."));
  form.exec();
  return form.downloaded();
}

void SetupUSRForm::TakePeriod() { setup_.set_ts_text(ts_text_->text().toLatin1().toStdString()); }

void SetupUSRForm::ShowPeriod() { ts_text_->setText(Latin1(setup_.ts_text())); }

void SetupUSRForm::OpenEditor() {
  services_.show_dialog(new EditorForm(setup_, services_, this));
}

}  // namespace zimo::labprog
