// The upload window: "Please Wait" with a progress bar and Cancel while the
// samples come in, "Upload Successful" with OK after. The upload starts by
// itself once the window is up; a failure, a Cancel or a batch run closes
// the window at once. Opening it enables the frame's upload and export
// items whatever comes of it.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/upload.h"

namespace zimo::labprog {

class MainMdiForm;

class UploadForm : public QDialog {
 public:
  // `frame` may be null.
  UploadForm(LabProgram& program, StatusWindow& state, MainMdiForm* frame,
             QWidget* parent = nullptr);

  // The point file whose run moved nothing, for the box that finds no
  // samples (set before the upload starts).
  void set_pointless_file(std::string file) { upload_.pointless_file = std::move(file); }

  // How the last upload ended (kOffline before it ran).
  Upload::Result result_of_upload() const { return result_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Tick();

  LabProgram& program_;
  Upload upload_;
  Upload::Result result_ = Upload::Result::kOffline;
  bool running_ = false;
  QProgressBar* bar_;
  QLabel* label_;
  QPushButton* cancel_;
  QPushButton* ok_;
  QTimer timer_;
  // When the window's events last ran during the upload.
  QElapsedTimer pumped_;
  static constexpr qint64 kEventPassMs = 10;
};

}  // namespace zimo::labprog
