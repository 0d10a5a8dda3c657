// The "Please Wait" window of a download: its label, a bar showing the
// share of the file sent and Cancel. The transfer starts once the window is
// on screen and the window closes itself when it ends.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <string>

#include "labprog/card_actions.h"

namespace zimo::labprog {

class DownloadForm : public QDialog {
 public:
  DownloadForm(LabProgram& program, StatusWindow& window, std::string file,
               QWidget* parent = nullptr);
  // The label; the algorithm download sets its own text before showing.
  QLabel* label() const { return label_; }
  // After the window has closed: whether the whole file went out (see
  // Download::Run).
  bool downloaded() const { return downloaded_; }

  // Escape or the window's close box while the file goes out asks for
  // Cancel; the window closes itself once the card has been told.
  void reject() override;

 private:
  void Transfer();

  Download download_;
  std::string file_;
  QLabel* label_;
  QProgressBar* bar_;
  bool started_ = false;
  bool finished_ = false;
  bool downloaded_ = false;
  // When the window's events last ran during the transfer.
  QElapsedTimer pumped_;
  static constexpr qint64 kEventPassMs = 10;
};

}  // namespace zimo::labprog
