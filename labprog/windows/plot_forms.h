// The gathered-data plot window on the screen: the graph drawn by
// PlotDrawer above two rows of legend panels, laid out on every resize as
// the window's design has it, the data, curves and ports in PlotWindow.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>

#include "labprog/plot_window.h"
#include "labprog/realtime_plot.h"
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

// The real-time plot: the strip chart above its two legend panels, kept
// above the other windows. Closing it stops the feed.
class PlotForm : public QWidget {
 public:
  PlotForm(LabProgram& program, StatusWindow& status, QWidget* parent = nullptr);
  ~PlotForm() override;

  RealTimePlot& plot() { return plot_; }
  PlotDrawer& drawer() { return drawer_; }
  // One poll tick: update_graph and the legends it may have set.
  void Tick();
  QLabel* panel(int i) const { return panels_[i]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Place();
  void ShowPanels();

  PlotDrawer drawer_;
  RealTimePlot plot_;
  std::array<QLabel*, 2> panels_{};
};

}  // namespace zimo::labprog
