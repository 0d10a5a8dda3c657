// The gathered-data plot window without its widgets: its own copy of the
// data taken on the first draw, the curves, legends and limits BuildPlot
// makes, the five drawing routines over PlotOperations, and the hidden
// labels other windows command it through (a write that changes a port's
// caption runs the port: PrintLabel prints, RefreshLabel redraws with the
// limit labels, SaveLabel writes the plot file). The Qt form draws the
// legend panels and hosts the drawer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "labprog/lab_program.h"
#include "labprog/plot_operations.h"

namespace zimo::labprog {

// The program-wide plotting state the set-up dialogs, the frame and the
// plot windows share.
struct PlotShared {
  // Entries 0 and 1 are used; 0 is empty. BuildPlot moves right-only
  // signals to the left and swaps the lists for one left and two right.
  std::array<int32_t, 3> PlotLeftSignals{};
  std::array<int32_t, 3> PlotRightSignals{};
  int16_t PlotInDecibels = 0;  // -1 true
  int16_t PlotRemoveBias = 0;  // -1 true
  int16_t PlotXAxisKind = 0;   // 0 linear time, 1 linear frequency, 2 log frequency
  int16_t PlotWindowCounter = 1;
  // The file name the frame's save dialog chose last.
  std::string CommonDialogFileName;
  // Which trajectories the last run executed (2: trajectory 2 only).
  std::function<int16_t()> ExecutionOrder = [] { return int16_t{0}; };

  // The real-time plot's choices: the set-up dialog's lists, the two codes
  // handed to the plot window, -1 when the dialog asked for the plot, and
  // the right-axis choices kept from one use of the dialog to the next.
  // Whether the plot runs is the status window's RealTimePlotActive.
  std::array<int32_t, 2> RtLeftSignals{};
  std::array<int32_t, 2> RtRightSignals{};
  std::array<int32_t, 2> RtPlotSignals{};
  int16_t RtPlotRequested = 0;
  int32_t RtRightMask = 0;
};

class PlotWindow {
 public:
  // Takes the caption's number from the counter and advances it.
  PlotWindow(LabProgram& program, PlotShared& shared, PlotOperations& ops);

  const std::string& Caption() const { return caption_; }
  static constexpr const char* kTag = "Plot";

  // Builds on the first run, draws on every run.
  void BuildPlot();

  // The hidden labels by name; arrays as "XMinLabel(0)". Setting a port's
  // caption to a new text runs the port.
  std::string Label(const std::string& name) const;
  void SetLabel(const std::string& name, const std::string& text);

  struct LegendPanel {
    std::string caption;
    bool visible = false;
  };
  const std::array<LegendPanel, 4>& Panels() const { return panels_; }
  bool GraphVisible() const { return graph_visible_; }
  bool FirstDraw() const { return first_draw_; }
  // Called when the graph is hidden or shown around a redraw.
  std::function<void(bool)> on_graph_visible;

  // What the first draw built, for the views and the tests.
  int16_t LeftCount() const { return left_count_; }
  int16_t RightCount() const { return right_count_; }
  int16_t PlottedCount() const { return plotted_count_; }
  const std::string& Legend(int curve) const { return legends_[curve]; }
  const std::vector<double>& Curve(int curve) const { return curves_[curve]; }
  double XMin() const { return x_min_; }
  double XMax() const { return x_max_; }
  double LMin() const { return l_min_; }
  double LMax() const { return l_max_; }
  double RMin() const { return r_min_; }
  double RMax() const { return r_max_; }
  const GatheredData& Copy() const { return copy_; }

 private:
  enum class Routine { kOne, kTwo, kThree, kFour, kTwoAxes };
  void FirstDrawCopies();
  void BuildCurve(int curve, int32_t code, int32_t divisor, bool right, bool second_on_axis);
  void Draw(Routine routine, const std::vector<int>& curves, double l_min, double l_max,
            double r_min, double r_max);
  void PrintPlot();
  void Redraw();
  void OnPrint();
  void OnRefresh();
  void OnSave();
  void ShowGraph(bool visible);

  LabProgram& program_;
  PlotShared& shared_;
  PlotOperations& ops_;
  std::string caption_;
  std::map<std::string, std::string> labels_;
  std::array<LegendPanel, 4> panels_{};
  bool graph_visible_ = true;
  bool refusal_shown_ = false;

  bool first_draw_ = true;
  int16_t left_count_ = 0, right_count_ = 0;
  int16_t n_ = 0;
  int16_t plotted_count_ = 0;
  int32_t i19_ = 0, i10_ = 0;
  float total_time_ = 0, sample_period_ = 0, curve_sample_period_ = 0;
  int16_t plot_kind_ = 1;
  std::string title_;
  int16_t decibels_ = 0, bias_ = 0, x_kind_ = 0;
  int16_t sweep_kind_ = 0;
  double sweep_end_ = 0, sweep_start_ = 0, sweep_time_ = 0;
  int16_t trajectory_type_ = 0;
  GatheredData copy_;  // the header record and the gathered arrays
  std::array<std::vector<double>, 5> curves_;  // 1 to 4
  std::array<std::string, 5> legends_;
  double x_min_ = 0, x_max_ = 0, l_min_ = 0, l_max_ = 0, r_min_ = 0, r_max_ = 0;
  double spare_min_ = 0, spare_max_ = 0;
};

}  // namespace zimo::labprog
