// The axis scaling and plot set-up dialogs' rules.
#include "labprog/plot_dialogs.h"

#include "labprog/names.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// Field i of the zoom dialog reads and writes the label kLabels[i] plus an element suffix: (0) for
// the limits in use, (1) for the ones ZoomOut fills from.
const char* const kLabels[] = {"XMinLabel", "XMaxLabel", "LMinLabel",
                               "LMaxLabel", "RMinLabel", "RMaxLabel"};

// A text's leading number, if it has one.
bool HasNumber(const std::string& text) {
  // True when the text, after leading spaces and tabs, starts with a digit, optionally after a
  // sign and then a point. So " -.5" and "1e3" pass, while "-", "." and "abc" do not.
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

ZoomDialog::ZoomDialog(LabProgram& program, PlotWindow& window)
    : program_(program), window_(window) {
  horizontal_shown_ = window_.Label("IsLogLabel") != "Yes";
  // The right-axis fields start at zero so they still hold a value when Fill skips them for a plot
  // with no right axis.
  for (int i = kRFrom; i <= kRTo; ++i) text[i] = shown_[i] = exact_[i] = "0.00000000";
  Fill(0);
  points = !window_.Label("ShowPointsLabel").empty() && window_.Label("ShowPointsLabel")[0] == 'Y';
  x_grid = !window_.Label("XGridLabel").empty() && window_.Label("XGridLabel")[0] == 'Y';
  y_grid = !window_.Label("YGridLabel").empty() && window_.Label("YGridLabel")[0] == 'Y';
}

bool ZoomDialog::HasRightAxis() const {
  const std::string caption = window_.Label("RMaxLabel(0)");
  // A caption starting with R marks a plot without a right axis; an empty caption counts as having
  // one.
  return caption.empty() || caption[0] != 'R';
}

void ZoomDialog::Fill(int element) {
  const std::string k = "(" + std::to_string(element) + ")";
  for (int i = 0; i < kFields; ++i) {
    if (i >= kRFrom && !HasRightAxis()) continue;
    const std::string caption = window_.Label(std::string(kLabels[i]) + k);
    const double value = ui::Val(caption);
    // Horizontal limits show at most five decimals, so a caption of 1.23456789 shows as 1.23457,
    // and the other limits show in user units. shown_ keeps that text and exact_ keeps the
    // caption, so Ok writes the caption back while the field is unedited and an untouched limit is
    // not rounded.
    text[i] = i <= kHTo ? ui::Format(value, "########0.0####")
                        : FormatUserUnits(program_.Config, static_cast<float>(value));
    shown_[i] = text[i];
    exact_[i] = caption;
  }
}

// Only the fields change; the plot keeps its limits until Ok writes them to the (0) labels.
void ZoomDialog::ZoomOut() { Fill(1); }

bool ZoomDialog::Refuse(const char* message) {
  program_.Windows.Beep();
  (void)platform::ShowMessageBox(message, "Invalid Range",
                                 platform::kMbOk | platform::kMbIconError);
  return false;
}

bool ZoomDialog::Ok() {
  // The value of a field: the exact limit behind it while it shows what it
  // was filled with.
  auto value = [&](int i) { return ui::Val(text[i] == shown_[i] ? exact_[i] : text[i]); };
  auto valid = [&](int from, int to) {
    const std::string& t = text[to] == shown_[to] ? exact_[to] : text[to];
    return HasNumber(t) && value(to) > value(from);
  };
  // Axes are checked horizontal, then left, then right, and the first bad pair refuses the whole
  // dialog before any label is written. Only the maximum's text must begin with a number, and
  // equal limits are refused.
  if (!valid(kHFrom, kHTo))
    return Refuse("Your horizontal minimum value must be smaller than your horizontal max value!");
  if (!valid(kLFrom, kLTo))
    return Refuse("Your left axis minimum value must be smaller than your left axis max value!");
  const bool right = HasRightAxis();
  if (right && !valid(kRFrom, kRTo))
    return Refuse("Your right axis minimum value must be smaller than your right axis max value!");

  for (int i = 0; i < kFields; ++i) {
    if (i >= kRFrom && !right) continue;
    window_.SetLabel(std::string(kLabels[i]) + "(0)", text[i] == shown_[i] ? exact_[i] : text[i]);
  }
  window_.SetLabel("ShowPointsLabel", points ? "Yes" : "No");
  window_.SetLabel("XGridLabel", x_grid ? "Yes" : "No");
  window_.SetLabel("YGridLabel", y_grid ? "Yes" : "No");
  // RefreshLabel is read as a number and written back one higher, so each accepted Ok changes it.
  window_.SetLabel("RefreshLabel", ui::CStr(ui::Val(window_.Label("RefreshLabel")) + 1));
  return true;
}

// Maps a signal code to the gather channel bits it needs, all of which must be set. With channels
// 5 (1|4), code 128 counts as gathered, but 64 does not because it also needs bit 2. Unknown codes
// never count.
bool IsSignalGathered(int32_t channels, int32_t code) {
  auto has = [channels](int32_t bits) { return (channels & bits) == bits; };
  switch (code) {
    case 1: case 2: case 4: return has(1);
    case 8: case 512: case 4096: return has(2);
    case 16: case 1024: case 8192: return has(4);
    case 32: case 2048: case 16384: return has(8);
    case 64: return has(1 | 2);
    case 128: return has(1 | 4);
    case 256: return has(1 | 8);
    case 32768: return has(16);
    case 65536: return has(32);
    case 131072: return has(64);
    case 262144: return has(128);
    case 524288: return has(1024);
    case 1048576: return has(2048);
    case 2097152: case 4194304: case 8388608: return has(256);
    case 33554432: case 67108864: case 134217728: return has(512);
    default: return false;
  }
}

SetPlotDialog::SetPlotDialog(LabProgram& program, PlotShared& shared)
    : program_(program), shared_(shared) {
  // The masks are edited locally and reach the settings only through Store.
  left_mask_ = program_.Config.WhatToPlotLeft;
  right_mask_ = program_.Config.WhatToPlotRight;
  title = program_.Data.HeaderTitle;
  while (!title.empty() && title.back() == ' ') title.pop_back();
  FillPlotLists();
  plot_shown = program_.Data.SampleCount >= 1;
  if (program_.Config.TrajectoryType == 6) {
    sweep_shown = true;
    decibels = shared_.PlotInDecibels != 0;
    remove_bias = shared_.PlotRemoveBias != 0;
    SelectXKind(shared_.PlotXAxisKind);
  } else {
    // Without trajectory type 6, the shared sweep options are reset here at once, before Ok or
    // Plot.
    shared_.PlotInDecibels = 0;
    shared_.PlotRemoveBias = 0;
    shared_.PlotXAxisKind = 0;
  }
}

void SetPlotDialog::FillPlotLists() {
  choices.clear();
  left.clear();
  right.clear();
  left_signals_ = {};
  right_signals_ = {};
  const int32_t gathered = program_.Config.WhatToGather;
  // Each of the 28 codes that is gathered and named goes to the first free of two left slots if
  // the left mask has it, else to the right slots if the right mask has it, else to choices. With
  // three gathered codes in the left mask, the two lowest are listed left and the third goes to
  // choices unless the right mask also has it.
  for (int bit = 0; bit < 28; ++bit) {
    const int32_t code = int32_t{1} << bit;
    if (!IsSignalGathered(gathered, code)) continue;
    const std::string name = GatherSourceName(program_, code);
    // A signal without a name for this plant is neither listed nor plotted.
    if (name.empty()) continue;
    if (left.size() < 2 && (left_mask_ & code)) {
      left_signals_[left.size()] = code;
      left.push_back(name);
    } else if (right.size() < 2 && (right_mask_ & code)) {
      right_signals_[right.size()] = code;
      right.push_back(name);
    } else {
      choices.push_back(name);
    }
  }
  add_left_enabled = left.size() < 2;
  add_right_enabled = right.size() < 2;
}

void SetPlotDialog::AddLeft(int choice) {
  if (choice < 0 || choice >= static_cast<int>(choices.size())) return program_.Windows.Beep();
  // The chosen name is turned back into its bits, and rebuilding the lists decides where the
  // signal lands.
  left_mask_ |= GatherSourceMask(choices[choice]);
  FillPlotLists();
}
void SetPlotDialog::AddRight(int choice) {
  if (choice < 0 || choice >= static_cast<int>(choices.size())) return program_.Windows.Beep();
  right_mask_ |= GatherSourceMask(choices[choice]);
  FillPlotLists();
}
void SetPlotDialog::RemoveLeft(int item) {
  if (item < 0 || item >= static_cast<int>(left.size())) return program_.Windows.Beep();
  // left_signals_ keeps the code behind each listed item, so removing one clears just that code's
  // bits.
  left_mask_ &= ~left_signals_[item];
  FillPlotLists();
}
void SetPlotDialog::RemoveRight(int item) {
  if (item < 0 || item >= static_cast<int>(right.size())) return program_.Windows.Beep();
  right_mask_ &= ~right_signals_[item];
  FillPlotLists();
}

void SetPlotDialog::SelectXKind(int16_t kind) {
  x_kind = kind;
  right_shown = kind != 2;
  // Kind 2 empties the right mask only when a right signal is listed.
  if (kind == 2 && !right.empty()) {
    right_mask_ = 0;
    FillPlotLists();
  }
}

void SetPlotDialog::Store() {
  program_.Config.WhatToPlotLeft = left_mask_;
  program_.Config.WhatToPlotRight = right_mask_;
  // Titles are cut to 128 characters. The sweep options are stored as -1 or 0, and x kinds other
  // than 0 and 1 as 2, only when the sweep controls were shown.
  program_.Data.HeaderTitle = title.substr(0, 128);
  shared_.PlotLeftSignals = left_signals_;
  shared_.PlotRightSignals = right_signals_;
  if (sweep_shown) {
    shared_.PlotInDecibels = decibels ? -1 : 0;
    shared_.PlotRemoveBias = remove_bias ? -1 : 0;
    shared_.PlotXAxisKind = x_kind == 0 ? 0 : x_kind == 1 ? 1 : 2;
  }
}

void SetPlotDialog::Ok() { Store(); }

// Stores as Ok does and also raises plot_requested, which nothing in this dialog clears.
void SetPlotDialog::Plot() {
  Store();
  plot_requested = true;
}

}  // namespace zimo::labprog
