// The real-time plot and its dialogs.
#include "labprog/realtime_plot.h"

#include <cmath>

#include "labprog/names.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// Each offered code is a distinct single bit, so one value names a signal in ValueOf and Legend
// and also marks it in the left and right masks of SetRTPlotDialog.
constexpr int32_t kControlEffort = 524288;
// Sets the order in which FillChoiceList lists signals and fills its two left and two right slots.
constexpr int32_t kOffered[] = {1, 8, 16, 32, 64, 128, 256, kControlEffort, 33554432};

}  // namespace

RealTimePlot::RealTimePlot(LabProgram& program, StatusWindow& status, PlotOperations& ops)
    : program_(program), status_(status), ops_(ops) {}

// Returns the cached axis and point-count texts; any other name gives an empty text.
std::string RealTimePlot::Label(const std::string& name) const {
  if (name == "NumPtsLabel") return num_points_;
  if (name == "LMinLabel") return l_min_;
  if (name == "LMaxLabel") return l_max_;
  return "";
}

// Limits are only cached here. They reach the plot when the point count changes to a non-empty
// text, so callers set the limits before the count, as RTZoomDialog::Ok does.
void RealTimePlot::SetLabel(const std::string& name, const std::string& text) {
  if (name == "LMinLabel") l_min_ = text;
  if (name == "LMaxLabel") l_max_ = text;
  if (name != "NumPtsLabel" || num_points_ == text) return;
  num_points_ = text;
  if (text.empty()) return;
  ops_.SetMember(118, ui::Val(l_max_));
  ops_.SetMember(119, ui::Val(l_min_));
  ops_.SetMember(66, ui::Val(num_points_));
  ops_.SetMember(21, 3);
}

bool RealTimePlot::KnownCode(int32_t code) const {
  for (int32_t c : kOffered)
    if (c == code) return true;
  return false;
}

// Reads a signal's value back from the text the status poll wrote into its label, so the plot
// matches the status window; an unknown code gives 0.
double RealTimePlot::ValueOf(int32_t code) const {
  switch (code) {
    case 1: return ui::Val(status_.CmdPosLabel.text);
    case 8: return ui::Val(status_.EncPosLabel[0].text);
    case 16: return ui::Val(status_.EncPosLabel[1].text);
    case 32: return ui::Val(status_.EncPosLabel[2].text);
    case 33554432: return ui::Val(status_.EncPosLabel[3].text);
    case 64: return ui::Val(status_.FELabel[0].text);
    case 128: return ui::Val(status_.FELabel[1].text);
    case 256: return ui::Val(status_.FELabel[2].text);
    case kControlEffort: return ui::Val(status_.DACLabel.text);
    default: return 0;
  }
}

std::string RealTimePlot::Legend(int32_t code, int panel) const {
  const std::string units = program_.Config.UserUnits;
  // Apparatus tag 11 labels the first two position signals as sensors rather than encoders.
  const bool sensors = ui::Val(program_.ApparatusTag) == 11;
  switch (code) {
    // The first panel gets the long commanded-position wording, the second panel the short one.
    case 1: return (panel == 0 ? "Commanded Postion (" : "Cmd Postion (") + units + ")";
    case 8: return (sensors ? "Sen 1 Postion (" : "Enc 1 Postion (") + units + ")";
    case 16: return (sensors ? "Sen 2 Postion (" : "Enc 2 Postion (") + units + ")";
    case 32: return "Enc 3 Postion (" + units + ")";
    case 33554432: return "Enc 4 Postion (" + units + ")";
    case 64: return "Foll Err 1 (" + units + ")";
    case 128: return "Foll Err 2 (" + units + ")";
    case 256: return "Foll Err 3 (" + units + ")";
    case kControlEffort: return "Control Effort (volts)";
    default: return "";
  }
}

void RealTimePlot::LayoutPlot() {
  // A layout that comes back into itself (its placing resized the window)
  // is left to the one running.
  if (in_layout_) return;
  in_layout_ = true;
  if (on_layout) on_layout();
  // Keeps the overlay counter at 1 or more after each layout; update_graph lowers it by one per
  // call, down to 0.
  if (overlay_counter_ < 1) overlay_counter_ = 1;
  const int32_t code0 = static_cast<int32_t>(ui::Val(panels[0].tag));
  if (KnownCode(code0)) {
    // Switching the first panel to control effort resets the left axis to -5..5; a panel that
    // already shows that legend keeps any limits set since.
    if (code0 == kControlEffort && panels[0].caption != "Control Effort (volts)") {
      l_min_ = "-5";
      l_max_ = "5";
    }
    panels[0].caption = Legend(code0, 0);
  }
  const int32_t code1 = static_cast<int32_t>(ui::Val(panels[1].tag));
  // An unused second legend stays hidden.
  if (KnownCode(code1)) {
    panels[1].caption = Legend(code1, 1);
    panels[1].visible = true;
    ops_.SetMember(67, 2);
  } else {
    panels[1].visible = false;
    ops_.SetMember(67, 1);
  }
  ops_.SetMember(21, 2);
  // The layout counts as done only once the first panel has a caption; with an unknown first code
  // and no earlier caption, each update_graph call runs it again.
  if (!panels[0].caption.empty()) layout_needed_ = false;
  in_layout_ = false;
}

void RealTimePlot::update_graph() {
  if (layout_needed_) LayoutPlot();
  ops_.SetMember(102, 1);
  // Samples are pushed only when the clock text changes, so several calls within one poll add no
  // repeated points.
  const double clock = ui::Val(status_.ClockLabel.text);
  if (clock != last_clock_) {
    last_clock_ = static_cast<int32_t>(clock);
    const int32_t code0 = static_cast<int32_t>(ui::Val(panels[0].tag));
    const int32_t code1 = static_cast<int32_t>(ui::Val(panels[1].tag));
    if (KnownCode(code0)) ops_.SetMember(41, ValueOf(code0));
    // Any positive second code switches the plot to two traces, but only an offered code gets a
    // value.
    if (code1 > 0) {
      if (ops_.Member(67) == 1) ops_.SetMember(67, 2);
      ops_.SetMember(102, 2);
      if (KnownCode(code1)) ops_.SetMember(41, ValueOf(code1));
    }
  }
  ops_.SetMember(21, 8);
  if (overlay_counter_ > 0) --overlay_counter_;
}

void RealTimePlot::GraphEvent() {
  // Toggles between -1 (on) and 0 (off); the status poll calls update_graph only while the flag is
  // -1.
  status_.RealTimePlotActive = status_.RealTimePlotActive == -1 ? 0 : -1;
}

// Turning the flag off stops the poll from feeding a closed plot.
void RealTimePlot::Unload() { status_.RealTimePlotActive = 0; }

SetRTPlotDialog::SetRTPlotDialog(LabProgram& program, PlotShared& shared)
    : program_(program), shared_(shared) {
  // The left selection starts from the saved settings; the right mask is kept only in the shared
  // state.
  left_mask_ = program_.Config.WhatToPlotLeftRealTime;
  FillChoiceList();
}

void SetRTPlotDialog::FillChoiceList() {
  // Rebuilds every list from the two masks, so each add or remove is just a mask change followed
  // by this call.
  choices.clear();
  left.clear();
  right.clear();
  // Empty slots read 0, so a removed signal leaves no old code behind.
  shared_.RtLeftSignals = {};
  shared_.RtRightSignals = {};
  for (int32_t code : kOffered) {
    // A signal without a name on this plant is neither listed nor plotted.
    const std::string name = GatherSourceName(program_, code);
    if (name.empty()) continue;
    // A signal in both masks goes left while there is room, and right otherwise. For example, with
    // 1, 8 and 16 in the left mask, codes 1 and 8 fill the left slots, and 16 goes right if it is
    // in the right mask, or else to the choice list.
    if (left.size() < 2 && (left_mask_ & code)) {
      shared_.RtLeftSignals[left.size()] = code;
      left.push_back(name);
    } else if (right.size() < 2 && (shared_.RtRightMask & code)) {
      shared_.RtRightSignals[right.size()] = code;
      right.push_back(name);
    } else {
      choices.push_back(name);
    }
  }
  // Adding is offered only while a side has a free slot.
  add_left_enabled = left.size() < 2;
  add_right_enabled = right.size() < 2;
  plot_shown = !left.empty() || !right.empty();
}

void SetRTPlotDialog::AddLeft(int choice) {
  // An index outside the list beeps and changes nothing; the other three edits do the same.
  if (choice < 0 || choice >= static_cast<int>(choices.size())) return program_.Windows.Beep();
  left_mask_ |= GatherSourceMask(choices[choice]);
  FillChoiceList();
}
void SetRTPlotDialog::AddRight(int choice) {
  if (choice < 0 || choice >= static_cast<int>(choices.size())) return program_.Windows.Beep();
  shared_.RtRightMask |= GatherSourceMask(choices[choice]);
  FillChoiceList();
}
void SetRTPlotDialog::RemoveLeft(int item) {
  if (item < 0 || item >= static_cast<int>(left.size())) return program_.Windows.Beep();
  // Clears the bit of the code in that slot, which FillChoiceList filled in the same order as the
  // shown list.
  left_mask_ &= ~shared_.RtLeftSignals[item];
  FillChoiceList();
}
void SetRTPlotDialog::RemoveRight(int item) {
  if (item < 0 || item >= static_cast<int>(right.size())) return program_.Windows.Beep();
  shared_.RtRightMask &= ~shared_.RtRightSignals[item];
  FillChoiceList();
}

void SetRTPlotDialog::Plot() {
  // Only the left selection is saved to the settings and handed over as the signals to plot; -1
  // marks the request.
  program_.Config.WhatToPlotLeftRealTime = left_mask_;
  shared_.RtPlotRequested = -1;
  shared_.RtPlotSignals = shared_.RtLeftSignals;
}

RTZoomDialog::RTZoomDialog(LabProgram& program, RealTimePlot& plot)
    : program_(program), plot_(plot) {
  // Shows the limits with at least one decimal, and the time as a tenth of the point count rounded
  // down: 250 points shows 25 seconds.
  from_text = ui::Format(ui::Val(plot_.Label("LMinLabel")), "########0.0####");
  to_text = ui::Format(ui::Val(plot_.Label("LMaxLabel")), "########0.0####");
  time_text = ui::CStr(std::floor(0.1 * ui::Val(plot_.Label("NumPtsLabel"))));
}

bool RTZoomDialog::Ok() {
  const double seconds = ui::Val(time_text);
  // Allows 2 to 30 seconds, which is 20 to 300 points.
  if (seconds < 2 || seconds > 30) {
    program_.Windows.Beep();
    (void)platform::ShowMessageBox("Time shown must be between 2 and 30 seconds.",
                                   "Invalid Number", platform::kMbOk | platform::kMbIconError);
    return false;
  }
  // Equal limits are refused as well as reversed ones.
  if (!(ui::Val(to_text) > ui::Val(from_text))) {
    program_.Windows.Beep();
    (void)platform::ShowMessageBox(
        "Your left axis minimum value must be smaller than your left axis max value!",
        "Invalid Range", platform::kMbOk | platform::kMbIconError);
    return false;
  }
  plot_.SetLabel("LMinLabel", ui::Str(ui::Val(from_text)));
  plot_.SetLabel("LMaxLabel", ui::Str(ui::Val(to_text)));
  // Clearing the count first makes the next call a change even when the count is the same, so the
  // new limits always reach the plot.
  plot_.SetLabel("NumPtsLabel", "");
  // Ten points per second: 12 seconds gives 120 points.
  plot_.SetLabel("NumPtsLabel", ui::Str(seconds / 0.1));
  return true;
}

}  // namespace zimo::labprog
