// The frame's Plotting menu: Setup Plot, Plot Data, Axis Scaling, Print
// Plot, Save Plot Data, Real Time Plot and Close Window, on the plot
// windows in the frame's MDI area (found by their "Tag"). The program and
// the scripted driver differ only in the services: how a file is chosen,
// how a modal dialog is shown, where a print goes.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "labprog/lab_program.h"
#include "labprog/plot_window.h"
#include "labprog/status_window.h"
#include "lab_windows.h"
#include "plot_forms.h"

namespace zimo::labprog {

struct PlotMenuServices {
  // The "Save Plot File" chooser; "" when cancelled.
  std::function<std::string()> choose_plot_file;
  // Shows `dialog` as a modal dialog and runs `after` once it is closed;
  // the dialog is deleted after that.
  std::function<void(QDialog* dialog, std::function<void(int result)> after)> show_modal;
  // Where the plot windows print: a PDF file, or "" for the printer.
  std::string print_file;
};

class PlotMenus {
 public:
  PlotMenus(MainMdiForm& frame, LabProgram& program, StatusWindow& status, PlotShared& shared,
            PlotMenuServices services);
  // Lets go of the real-time plot, which the frame may outlive.
  ~PlotMenus();

  // A new plot window in the frame, shown (and so drawn).
  Plot2Form* OpenPlot();
  // The real-time plot while it is open.
  PlotForm* RealTime() const { return realtime_; }

 private:
  QWidget* Active(const char* tag) const;
  void Warn();

  MainMdiForm& frame_;
  LabProgram& program_;
  StatusWindow& status_;
  PlotShared& shared_;
  PlotMenuServices services_;
  PlotForm* realtime_ = nullptr;
};

}  // namespace zimo::labprog
