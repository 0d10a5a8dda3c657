// The real-time plot without its widgets: the strip chart fed from the
// status window's labels on each poll tick that saw a new servo clock,
// its legends and limits, and the two dialogs that set it up and scale it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "labprog/lab_program.h"
#include "labprog/plot_operations.h"
#include "labprog/plot_window.h"
#include "labprog/status_window.h"

namespace zimo::labprog {

class RealTimePlot {
 public:
  static constexpr const char* kTag = "RTPlot";

  // The window's load: the legends cleared, a layout due.
  RealTimePlot(LabProgram& program, StatusWindow& status, PlotOperations& ops);

  struct LegendPanel {
    std::string tag;  // the signal code as text
    std::string caption;
    bool visible = true;
  };
  std::array<LegendPanel, 2> panels;

  // NumPtsLabel, LMinLabel, LMaxLabel; a change of NumPtsLabel to a
  // non-empty text hands the three to the graph.
  std::string Label(const std::string& name) const;
  void SetLabel(const std::string& name, const std::string& text);

  // The legends and the graph's sets; `on_layout` places the widgets first.
  // A call from inside a layout (a resize the placing caused) does nothing.
  void LayoutPlot();
  std::function<void()> on_layout;
  // One poll tick.
  void update_graph();
  // The graph's event: pauses and resumes.
  void GraphEvent();
  // The window closes.
  void Unload();

  int16_t OverlayCounter() const { return overlay_counter_; }

 private:
  bool KnownCode(int32_t code) const;
  double ValueOf(int32_t code) const;
  std::string Legend(int32_t code, int panel) const;

  LabProgram& program_;
  StatusWindow& status_;
  PlotOperations& ops_;
  std::string num_points_ = "200", l_min_ = "-1000", l_max_ = "1000";
  int32_t last_clock_ = 0;
  bool layout_needed_ = true;
  bool in_layout_ = false;
  int16_t overlay_counter_ = 2;
};

// The real-time set-up dialog: up to two live signals per axis; Plot hands
// the left ones to the plot.
class SetRTPlotDialog {
 public:
  SetRTPlotDialog(LabProgram& program, PlotShared& shared);
  std::vector<std::string> choices, left, right;
  bool add_left_enabled = true, add_right_enabled = true;
  bool plot_shown = false;

  void AddLeft(int choice);
  void AddRight(int choice);
  void RemoveLeft(int item);
  void RemoveRight(int item);
  void Plot();

 private:
  void FillChoiceList();
  LabProgram& program_;
  PlotShared& shared_;
  int32_t left_mask_ = 0;
};

// The real-time plot's scaling dialog on the plot's labels.
class RTZoomDialog {
 public:
  explicit RTZoomDialog(LabProgram& program, RealTimePlot& plot);
  std::string time_text, from_text, to_text;
  // False (a box told why) leaves the dialog open.
  bool Ok();

 private:
  LabProgram& program_;
  RealTimePlot& plot_;
};

}  // namespace zimo::labprog
