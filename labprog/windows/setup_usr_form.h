// "Setup Control Algorithm": the algorithm file, its read-only code view,
// the sample period with its spin, Implement, Abort, the editor and the
// sensor calibration. The rules live in SetupAlgorithm (labprog/shell);
// this window draws them and passes the clicks on.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>

#include "code_view.h"
#include "frame_menus.h"
#include "labprog/lab_program.h"
#include "labprog/setup_algorithm.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

// What the algorithm windows ask of the program that shows them.
struct AlgorithmWindowServices {
  // The chosen file, "" when cancelled.
  std::function<std::string(const FileDialogSpec&)> choose_file;
  // Shows a dialog made with new (the shower disposes of it).
  std::function<void(QDialog*)> show_dialog;
  // Where "qel.rw" is.
  QString program_folder;
};

class SetupUSRForm : public QDialog {
 public:
  SetupUSRForm(LabProgram& program, StatusWindow& state, AlgorithmWindowServices services,
               QWidget* parent = nullptr);

  SetupAlgorithm& setup() { return setup_; }
  CodeView* view() const { return view_; }
  QTimer* script_timer() const { return script_timer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The view as the rules reach it.
  class ViewPort : public AlgorithmCodeView {
   public:
    explicit ViewPort(SetupUSRForm& form) : form_(form) {}
    bool LoadFile(const std::string& path) override;
    void Initialize() override;
    std::string Text() const override;
    void ShowFileLabel(const std::string& text) override;

   private:
    SetupUSRForm& form_;
  };

  bool ShowDownload();
  void TakePeriod();
  void ShowPeriod();
  void OpenEditor();

  LabProgram& program_;
  StatusWindow& state_;
  AlgorithmWindowServices services_;
  ViewPort port_{*this};
  SetupAlgorithm setup_;
  CodeView* view_;
  QLabel* status_;
  QLabel* file_label_;
  QLineEdit* ts_text_;
  QPushButton* setup_button_;
  QPushButton* ok_button_;
  QTimer* script_timer_;
};

}  // namespace zimo::labprog
