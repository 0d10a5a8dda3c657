#include "upload_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "lab_windows.h"
#include "progress_value.h"

namespace zimo::labprog {

UploadForm::UploadForm(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
                       QWidget* parent)
    : QDialog(parent), program_(program), upload_(program, state) {
  setObjectName(QStringLiteral("UploadForm"));
  setWindowTitle(QStringLiteral("Please Wait"));
  auto* layout = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("UploadPanel"));
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  bar_->setFormat(QStringLiteral("%p%"));
  bar_->setMinimumWidth(300);
  layout->addWidget(bar_);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("UploadLabel"));
  label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(label_);
  // Cancel and OK share one place: one is shown at a time.
  auto* row = new QHBoxLayout();
  row->addStretch();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("OKButton"));
  ok_->hide();
  row->addWidget(cancel_);
  row->addWidget(ok_);
  row->addStretch();
  layout->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, [this] { upload_.Cancel(); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  upload_.on_label = [this](const std::string& text) {
    label_->setText(QString::fromLatin1(text.c_str()));
  };
  upload_.on_progress = [this](double percent) {
    SetProgressValue(bar_, static_cast<int>(percent * 10));
  };
  // The window's events run between samples, at most every few
  // milliseconds: each pass costs a look at every event source, and a
  // Cancel waits no longer than a person can tell.
  upload_.pump_events = [this] {
    if (pumped_.isValid() && pumped_.elapsed() < kEventPassMs) return;
    QApplication::processEvents();
    pumped_.start();
  };
  upload_.on_busy = ShowBusy;

  if (frame != nullptr) {
    frame->Item("mnuDataUpload")->setEnabled(true);
    frame->Item("mnuDataExport")->setEnabled(true);
  }
  timer_.setSingleShot(true);
  timer_.setInterval(1);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
}

void UploadForm::Tick() {
  running_ = true;
  result_ = upload_.Run();
  running_ = false;
  if (result_ != Upload::Result::kDone) {
    reject();
    return;
  }
  if (program_.BatchModeFlag == -1) {
    accept();
    return;
  }
  label_->setText(QString::fromLatin1(UploadedText(program_.Data.SampleCount).c_str()));
  setWindowTitle(QStringLiteral("Upload Successful"));
  cancel_->hide();
  ok_->show();
  ok_->setDefault(true);
  bar_->setValue(1000);
}

void UploadForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    (cancel_->isVisible() ? cancel_ : ok_)->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void UploadForm::closeEvent(QCloseEvent* event) {
  // The close box while samples come in acts as Cancel; the window closes
  // when the upload has stopped.
  if (running_) {
    upload_.Cancel();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace zimo::labprog
