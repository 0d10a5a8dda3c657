// The gathered-data plots' dialogs without their widgets: the axis
// scaling dialog (it reaches the plot window through its labels only) and
// the plot set-up dialog (it edits its own lists and hands them on at OK
// or Plot).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "labprog/lab_program.h"
#include "labprog/plot_window.h"

namespace zimo::labprog {

class ZoomDialog {
 public:
  // Fills the fields from the window's current limits (element 0) and the
  // check boxes from its attribute labels.
  ZoomDialog(LabProgram& program, PlotWindow& window);

  enum Field { kHFrom, kHTo, kLFrom, kLTo, kRFrom, kRTo, kFields };
  std::array<std::string, kFields> text;
  bool points = false, x_grid = false, y_grid = false;
  // The horizontal group is hidden for a logarithmic window.
  bool HorizontalShown() const { return horizontal_shown_; }
  bool HasRightAxis() const;

  // Refills the fields with the first draw's limits (element 1).
  void ZoomOut();
  // Checks and applies; false (a box told why) leaves the dialog open.
  bool Ok();

 private:
  void Fill(int element);
  bool Refuse(const char* message);

  LabProgram& program_;
  PlotWindow& window_;
  bool horizontal_shown_ = true;
  // What each field showed when filled and the exact label text behind it:
  // a field left as shown writes back the exact value, not its rounding.
  std::array<std::string, kFields> shown_;
  std::array<std::string, kFields> exact_;
};

// True when the gathered channels hold what the plot signal `code` is
// computed from.
bool IsSignalGathered(int32_t gathered_channels, int32_t code);

class SetPlotDialog {
 public:
  SetPlotDialog(LabProgram& program, PlotShared& shared);

  std::vector<std::string> choices, left, right;
  std::string title;
  bool plot_shown = false;    // some samples were gathered
  bool sweep_shown = false;   // the horizontal and vertical frames and the bias box
  bool right_shown = true;    // the right axis's list and buttons
  bool add_left_enabled = true, add_right_enabled = true;
  bool decibels = false, remove_bias = false;
  int16_t x_kind = 0;
  bool plot_requested = false;

  // Selections by list index; -1 (nothing selected) beeps.
  void AddLeft(int choice);
  void AddRight(int choice);
  void RemoveLeft(int item);
  void RemoveRight(int item);
  void SelectXKind(int16_t kind);
  void Ok();
  void Plot();

  int32_t LeftMask() const { return left_mask_; }
  int32_t RightMask() const { return right_mask_; }

 private:
  void FillPlotLists();
  void Store();

  LabProgram& program_;
  PlotShared& shared_;
  int32_t left_mask_ = 0, right_mask_ = 0;
  std::array<int32_t, 3> left_signals_{}, right_signals_{};
};

}  // namespace zimo::labprog
