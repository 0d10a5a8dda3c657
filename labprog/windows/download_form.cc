#include "download_form.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "progress_value.h"

namespace zimo::labprog {

DownloadForm::DownloadForm(LabProgram& program, StatusWindow& window, std::string file,
                           QWidget* parent)
    : QDialog(parent), download_(program, window), file_(std::move(file)) {
  setObjectName(QStringLiteral("DownloadForm"));
  setWindowTitle(QStringLiteral("Please Wait"));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(QStringLiteral("Downloading personality file..."), this);
  label_->setObjectName(QStringLiteral("DownloadLabel"));
  layout->addWidget(label_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("DownloadPanel"));
  bar_->setRange(0, 100);
  bar_->setValue(100);
  bar_->setFormat(QStringLiteral("%p%"));
  layout->addWidget(bar_);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  layout->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, [this] { download_.Cancel(); });
  download_.on_progress = [this](double percent) {
    SetProgressValue(bar_, static_cast<int>(percent));
  };
  // The window's events run between lines, at most every few milliseconds:
  // a pass looks at every event source, which costs more than a short
  // line's exchange, and a Cancel waits no longer than a person can tell.
  download_.pump_events = [this] {
    if (pumped_.isValid() && pumped_.elapsed() < kEventPassMs) return;
    QApplication::processEvents();
    pumped_.start();
  };
  // The transfer begins from the event loop that shows the window.
  QTimer::singleShot(0, this, [this] { Transfer(); });
}

void DownloadForm::Transfer() {
  if (started_) return;
  started_ = true;
  // The window is drawn before the first line goes out, as a window is
  // painted before its timer's first tick.
  QApplication::processEvents();
  pumped_.start();
  SetProgressValue(bar_, 0);
  downloaded_ = download_.Run(file_);
  finished_ = true;
  accept();
}

void DownloadForm::reject() {
  // Hiding the window mid-transfer would free the frame's menus while the
  // card is still being written to.
  if (!finished_) {
    download_.Cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace zimo::labprog
