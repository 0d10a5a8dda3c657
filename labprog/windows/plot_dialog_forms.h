// The plots' dialogs as widgets over their rules (labprog/plot_dialogs.h,
// labprog/realtime_plot.h): "Axis Scaling" for a plot window, "Setup
// Plot", "Setup Real Time Plot" and the real-time "Axis Scaling". Each
// closes itself with accept() when its rules let it.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <memory>

#include "labprog/plot_dialogs.h"
#include "labprog/realtime_plot.h"

namespace zimo::labprog {

class ZoomForm : public QDialog {
 public:
  ZoomForm(LabProgram& program, PlotWindow& window, QWidget* parent = nullptr);
  ZoomDialog& rules() { return rules_; }

 private:
  void Show();
  void Take();
  ZoomDialog rules_;
  std::array<QLineEdit*, ZoomDialog::kFields> fields_{};
  std::array<QCheckBox*, 3> attributes_{};
  QGroupBox* horizontal_ = nullptr;
};

class SetPlotForm : public QDialog {
 public:
  SetPlotForm(LabProgram& program, PlotShared& shared, QWidget* parent = nullptr);
  SetPlotDialog& rules() { return rules_; }

 private:
  void Show();
  void Take();
  SetPlotDialog rules_;
  QListWidget *choices_, *left_, *right_;
  QLabel* right_label_;
  QPushButton *add_left_, *add_right_, *remove_left_, *remove_right_, *plot_;
  QLineEdit* title_;
  QGroupBox *h_frame_, *v_frame_;
  std::array<QRadioButton*, 3> h_buttons_{};
  std::array<QRadioButton*, 2> v_buttons_{};
  QCheckBox* bias_;
};

class SetRTPlotForm : public QDialog {
 public:
  SetRTPlotForm(LabProgram& program, PlotShared& shared, QWidget* parent = nullptr);

 private:
  void Show();
  SetRTPlotDialog rules_;
  QListWidget *choices_, *left_, *right_;
  QPushButton *add_left_, *add_right_, *plot_;
};

class RTZoomForm : public QDialog {
 public:
  RTZoomForm(LabProgram& program, RealTimePlot& plot, QWidget* parent = nullptr);

 private:
  RTZoomDialog rules_;
  QLineEdit *time_, *from_, *to_;
};

}  // namespace zimo::labprog
