// The gathered-data plot window on the screen: the graph drawn by
// PlotDrawer above two rows of legend panels, laid out on every resize as
// the window's design has it, the data, curves and ports in PlotWindow.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>

#include "labprog/plot_window.h"
#include "plot_drawer.h"

namespace zimo::labprog {

class Plot2Form : public QWidget {
 public:
  Plot2Form(LabProgram& program, PlotShared& shared, QWidget* parent = nullptr);

  PlotWindow& window() { return window_; }
  PlotDrawer& drawer() { return drawer_; }
  QLabel* panel(int i) const { return panels_[i]; }
  // Lays out and draws, as a resize does.
  void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowPanels();

  PlotDrawer drawer_;
  PlotWindow window_;
  std::array<QLabel*, 4> panels_{};
  bool in_layout_ = false;
};

}  // namespace zimo::labprog
