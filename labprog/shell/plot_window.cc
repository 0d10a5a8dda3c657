// The plot window's data, curve building and drawing routines.
#include "labprog/plot_window.h"

#include <cmath>
#include <cstring>

#include "labhelper/qeldll32.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// Width of the fixed legend and suffix buffers handed to the curve builder; on the first draw each
// legend is reset to this many blanks.
constexpr int kBuffer = 40;
// A trajectory of this type has its sweep mode, time and frequencies copied into the plot data,
// and OnSave saves it with mode 2 instead of 1.
constexpr int32_t kSineSweep = 6;

// Drops the trailing blanks and NULs that pad the fixed-width builder buffers: a 40-character
// buffer holding "Pos (" and 35 blanks becomes "Pos (".
std::string RightTrim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Only the first character decides, so "Yes" and "Y" both count, and an empty or missing label
// counts as no.
bool StartsWith(const std::string& text, char c) { return !text.empty() && text[0] == c; }

// A range without extent gets one tick of room above its minimum, so that
// no interval or scale is ever divided by zero.
void WidenEmpty(double& minimum, double& maximum) {
  if (maximum > minimum) return;
  double tick = get_tick_space(0.0, std::fabs(minimum));
  // The negated test also catches a tick of zero, a negative tick or not-a-number. An inverted
  // range (maximum below minimum) is replaced as well, not swapped.
  if (!(tick > 0.0)) tick = 1.0;
  maximum = minimum + tick;
}

// An interval count that is no whole number in range (an infinite or
// not-a-number sample made the limits so) is handed on as 0, no ticks.
int32_t Intervals(double value) {
  const double rounded = std::nearbyint(value);
  // Every comparison with not-a-number is false, so NaN falls to 0 here. The upper bound is the
  // largest int32_t, so the cast cannot overflow. Under the default rounding mode, 7.6 gives 8.
  if (!(rounded >= 0.0 && rounded <= 2147483647.0)) return 0;
  return static_cast<int32_t>(rounded);
}

// The order is x, left axis, right axis, each as minimum then maximum. OnRefresh and Draw index
// this array in step with their own six limits, so the order must not change.
const char* const kLimitLabels[] = {"XMinLabel", "XMaxLabel", "LMinLabel",
                                    "LMaxLabel", "RMinLabel", "RMaxLabel"};

}  // namespace

PlotWindow::PlotWindow(LabProgram& program, PlotShared& shared, PlotOperations& ops)
    : program_(program), shared_(shared), ops_(ops) {
  // The window takes the shared counter's current value for its caption and then advances it, so
  // windows created one after another get different numbers.
  caption_ = "Plot" + ui::Str(shared_.PlotWindowCounter);
  ++shared_.PlotWindowCounter;
  labels_["IsLogLabel"] = "No";
  labels_["SaveLabel"] = "Save";
  labels_["PrintLabel"] = "No";
  labels_["ShowPointsLabel"] = "No";
  labels_["XGridLabel"] = "Yes";
  labels_["YGridLabel"] = "Yes";
  labels_["RefreshLabel"] = "refreshLabel";
  for (const char* name : kLimitLabels) {
    labels_[std::string(name) + "(0)"] = name;
    labels_[std::string(name) + "(1)"] = name;
  }
}

// An unknown name reads as an empty string without adding an entry, unlike SetLabel's use of
// operator[].
std::string PlotWindow::Label(const std::string& name) const {
  auto it = labels_.find(name);
  return it == labels_.end() ? std::string() : it->second;
}

// Writing a label's current text does nothing. Any change to PrintLabel, RefreshLabel or SaveLabel
// runs its handler, in both directions for PrintLabel.
void PlotWindow::SetLabel(const std::string& name, const std::string& text) {
  std::string& caption = labels_[name];
  if (caption == text) return;
  caption = text;
  if (name == "PrintLabel") OnPrint();
  else if (name == "RefreshLabel") OnRefresh();
  else if (name == "SaveLabel") OnSave();
}

void PlotWindow::ShowGraph(bool visible) {
  graph_visible_ = visible;
  if (on_graph_visible) on_graph_visible(visible);
}

// The graph is hidden while BuildPlot runs, so the visibility callback sees false and then true
// around every rebuild.
void PlotWindow::Redraw() {
  ShowGraph(false);
  BuildPlot();
  ShowGraph(true);
}

void PlotWindow::OnPrint() { Redraw(); }

void PlotWindow::OnRefresh() {
  double* limits[] = {&x_min_, &x_max_, &l_min_, &l_max_, &r_min_, &r_max_};
  // Only the "(0)" copies are read back. The "(1)" copies keep the limits recorded on the first
  // draw.
  for (int i = 0; i < 6; ++i) *limits[i] = ui::Val(Label(std::string(kLimitLabels[i]) + "(0)"));
  Redraw();
}

void PlotWindow::OnSave() {
  if (Label("SaveLabel").empty()) return;
  // Sweep settings are written into copy_ again before saving, and the mode passed becomes 2 for a
  // sine-sweep trajectory.
  int16_t mode = 1;
  if (trajectory_type_ == kSineSweep) {
    copy_.SweepMode = sweep_kind_;
    copy_.SweepTime = static_cast<float>(sweep_time_);
    copy_.StartFrequency = static_cast<float>(sweep_start_);
    copy_.EndFrequency = static_cast<float>(sweep_end_);
    mode = 2;
  }
  // Thirteen arrays, indices 0 to 12 of ArrayPointers, are passed with the record.
  const PlotRecord record = ToPlotRecord(copy_);
  auto a = copy_.ArrayPointers();
  (void)save_plot_file2(shared_.CommonDialogFileName.c_str(), &record, a[0], a[1], a[2], a[3],
                        a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], mode);
}

// Runs once, on the first successful draw. Later redraws and saves read these member copies rather
// than program_.
void PlotWindow::FirstDrawCopies() {
  const GatheredData& data = program_.Data;
  const ExperimentConfiguration& config = program_.Config;
  // BuildPlot calls this only after checking that the sample count is between 1 and
  // GatheredData::kCapacity.
  n_ = static_cast<int16_t>(data.SampleCount);
  i19_ = data.GatherPeriodCycles;
  i10_ = data.ServoPeriodWord;

  // These are references into shared_, so the move below rewrites the shared signal choice as
  // well.
  auto& left = shared_.PlotLeftSignals;
  auto& right = shared_.PlotRightSignals;
  left_count_ = static_cast<int16_t>((left[0] > 0) + (left[1] > 0));
  right_count_ = static_cast<int16_t>((right[0] > 0) + (right[1] > 0));
  // When only right signals are chosen they move to the left axis. Left {0,0} and right {5,0}
  // become left {5,0} and right {0,0}, with counts 1 and 0.
  if (left_count_ == 0 && right_count_ > 0) {
    left[0] = right[0];
    left[1] = right[1];
    right[0] = right[1] = 0;
    std::swap(left_count_, right_count_);
  }

  const float i19 = static_cast<float>(i19_);
  const float i10 = static_cast<float>(i10_);
  // This is computed in float. sample_period_ is total_time_ divided by n_, and
  // curve_sample_period_ is the same product without the factor n_.
  total_time_ = static_cast<float>(i19 * (i10 * static_cast<float>(n_)) / 8.388608e9);
  sample_period_ = total_time_ / static_cast<float>(n_);
  curve_sample_period_ = static_cast<float>(i10 * i19 / 8.388608e9);

  // Legend slots 1 to 4 match the curve numbers; slot 0 is not used.
  for (int i = 1; i <= 4; ++i) legends_[i] = std::string(kBuffer, ' ');

  title_ = data.HeaderTitle;
  decibels_ = shared_.PlotInDecibels;
  bias_ = shared_.PlotRemoveBias;
  x_kind_ = shared_.PlotXAxisKind;
  // An execution order of 2 selects Trajectory2's sweep and type; any other value selects the
  // first trajectory's.
  const bool second = shared_.ExecutionOrder() == 2;
  const auto& sweep = second ? config.Trajectory2.SineSweep : config.Trajectory1.SineSweep;
  sweep_kind_ = sweep.SweepMode;
  sweep_end_ = sweep.EndFrequency;
  sweep_start_ = sweep.StartFrequency;
  sweep_time_ = sweep.SweepTime;
  trajectory_type_ = second ? config.Trajectory2Type : config.TrajectoryType;

  copy_ = data;
  copy_.GatherPeriodCycles = i19_;
  copy_.Ts = config.Ts;
  copy_.WhatToGather = config.WhatToGather;
  copy_.WhatToPlotLeft = config.WhatToPlotLeft;
  copy_.WhatToPlotRight = config.WhatToPlotRight;
  copy_.SweepMode = 0;
  copy_.SweepTime = copy_.StartFrequency = copy_.EndFrequency = 0;
  // Sweep fields stay zero unless the trajectory is a sine sweep.
  if (trajectory_type_ == kSineSweep) {
    copy_.SweepMode = sweep_kind_;
    copy_.SweepTime = static_cast<float>(sweep_time_);
    copy_.StartFrequency = static_cast<float>(sweep_start_);
    copy_.EndFrequency = static_cast<float>(sweep_end_);
  }
  copy_.HeaderTitle = title_;
  copy_.SampleCount = n_;
}

// second_on_axis widens the axis limits set by the curve already built for that axis instead of
// replacing them, so BuildPlot must build the first curve on each axis before the second.
void PlotWindow::BuildCurve(int curve, int32_t code, int32_t divisor, bool right,
                            bool second_on_axis) {
  std::vector<double>& out = curves_[curve];
  // Holds n_+1 zeroed entries, although only plotted_count_ of them are processed below.
  out.assign(static_cast<size_t>(n_) + 1, 0.0);
  char legend[kBuffer + 1];
  char suffix[kBuffer + 1];
  // Both buffers are blank-filled and end in a NUL at index kBuffer, so RightTrim can cut the
  // builder's text to its used length.
  std::memset(legend, ' ', kBuffer);
  std::memset(suffix, ' ', kBuffer);
  legend[kBuffer] = suffix[kBuffer] = '\0';
  // This is the factor for one count, which the builder uses to convert every sample.
  const double factor = CountsToUserUnits(program_.Config, 1.0);
  auto a = copy_.ArrayPointers();
  // Commanded position 2 has no derivative curve of its own in the
  // builder: its velocity and acceleration are the commanded ones taken of
  // array 10.
  const bool cmd2_derivative = code == 0x400000 || code == 0x800000;
  const int32_t built_code = code == 0x400000 ? 2 : code == 0x800000 ? 4 : code;
  const double* first = cmd2_derivative ? a[10] : a[0];
  plotted_count_ = generate_curve_data_array2(
      out.data(), built_code, n_, divisor, curve_sample_period_, legend, suffix, factor, first,
      a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], plot_kind_);
  std::string text = RightTrim(std::string(legend, kBuffer));
  // The builder names these derivatives after commanded position 1, so index 4, the '1' of "Cmd
  // 1", is changed to '2'.
  if (cmd2_derivative && text.rfind("Cmd 1", 0) == 0) text[4] = '2';

  // Bias removal runs before the decibel conversion, and both cover only the plotted_count_ values
  // the builder reported.
  if (bias_) remove_DC_bias(out.data(), plotted_count_);
  if (decibels_) convert_to_db(out.data(), plotted_count_);

  double& axis_min = right ? r_min_ : l_min_;
  double& axis_max = right ? r_max_ : l_max_;
  if (!second_on_axis) {
    get_min_max_val(out.data(), plotted_count_, &axis_min, &axis_max);
  } else {
    get_min_max_val(out.data(), plotted_count_, &spare_min_, &spare_max_);
    // The negated comparison replaces axis_min when the new minimum is smaller, and also when
    // either value is not-a-number.
    if (!(spare_min_ >= axis_min)) axis_min = spare_min_;
    if (spare_max_ > axis_max) axis_max = spare_max_;
  }

  // A legend ending in "(" is waiting for its units. Without decibels, "Position (" with user
  // units "mm" and a blank suffix becomes "Position (mm)".
  if (!text.empty() && text.back() == '(') {
    if (decibels_) {
      text += "dB)";
    } else {
      text = RightTrim(text + program_.Config.UserUnits + std::string(suffix, kBuffer)) + ")";
    }
  }
  legends_[curve] = text;
}

void PlotWindow::BuildPlot() {
  // The builder receives plot kind 11 only when the apparatus tag reads as 11, and 1 for any other
  // tag.
  plot_kind_ = ui::Val(program_.ApparatusTag) == 11 ? 11 : 1;
  if (first_draw_) {
    const int32_t count = program_.Data.SampleCount;
    if (count < 1 || count > GatheredData::kCapacity) {
      // The refusal appears once per window. first_draw_ stays true, so every later call checks
      // the count again.
      if (!refusal_shown_) {
        refusal_shown_ = true;
        (void)platform::ShowMessageBox(
            "A plot shows 1 to 32767 samples; the gathered data hold " +
                std::to_string(count) + ".",
            "Plot", platform::kMbOk | platform::kMbIconExclamation);
      }
      return;
    }
    FirstDrawCopies();
  }
  // A log frequency axis sets IsLogLabel to "Yes"; nothing here sets it back.
  if (x_kind_ == 2) labels_["IsLogLabel"] = "Yes";

  auto& left = shared_.PlotLeftSignals;
  auto& right = shared_.PlotRightSignals;
  // Curves are built only on the first draw. Later calls redraw the stored curves with the current
  // limits.
  const bool build = first_draw_;
  const int lc = left_count_, rc = right_count_;
  if (lc == 1 && rc == 0) {
    if (build) BuildCurve(1, left[0], 1, false, false);
    Draw(Routine::kOne, {1}, l_min_, l_max_, 0, 0);
  } else if (lc == 2 && rc == 0) {
    if (build) {
      BuildCurve(1, left[0], 2, false, false);
      BuildCurve(2, left[1], 2, false, true);
    }
    Draw(Routine::kTwo, {1, 2}, l_min_, l_max_, 0, 0);
  } else if (lc == 1 && rc == 1) {
    if (build) {
      BuildCurve(1, left[0], 2, false, false);
      BuildCurve(2, right[0], 2, true, false);
    }
    Draw(Routine::kTwoAxes, {1, 2}, l_min_, l_max_, r_min_, r_max_);
  } else if ((lc == 2 && rc == 1) || (lc == 1 && rc == 2)) {
    // With one left and two right signals the shared arrays trade places: left {7,0} and right
    // {3,4} become left {3,4} and right {7,0}.
    if (lc == 1) {
      std::swap(left[0], right[0]);
      std::swap(left[1], right[1]);
    }
    if (build) {
      BuildCurve(1, left[0], 2, false, false);
      BuildCurve(3, left[1], 2, false, true);
      BuildCurve(2, right[0], 2, true, false);
    }
    Draw(Routine::kThree, {1, 2, 3}, l_min_, l_max_, r_min_, r_max_);
  } else {
    // Left curves are numbered 1 and 3 and right curves 2 and 4, which is the numbering
    // kPanelOfCurve in Draw expects.
    if (build) {
      BuildCurve(1, left[0], 2, false, false);
      BuildCurve(3, left[1], 2, false, true);
      BuildCurve(2, right[0], 2, true, false);
      BuildCurve(4, right[1], 2, true, true);
    }
    Draw(Routine::kFour, {1, 2, 3, 4}, l_min_, l_max_, r_min_, r_max_);
  }
  // This is reached only after a successful draw; the refusal path returns before it.
  first_draw_ = false;
}

void PlotWindow::Draw(Routine routine, const std::vector<int>& curves, double l_min,
                      double l_max, double r_min, double r_max) {
  const bool print = StartsWith(Label("PrintLabel"), 'Y');
  const bool points = StartsWith(Label("ShowPointsLabel"), 'Y');
  const bool log = x_kind_ == 2;
  const bool has_right = routine == Routine::kThree || routine == Routine::kFour ||
                         routine == Routine::kTwoAxes;
  // Curves are built with divisor 1 when drawn alone and 2 otherwise, and the horizontal scale
  // uses the same divisor so both agree.
  const int32_t divisor = routine == Routine::kOne ? 1 : 2;
  // The right-axis colour is 5 on paper and 14 on screen.
  const int32_t right_colour = print ? 5 : 14;

  // 1. Legend panels: left curves on panels 0 and 1, right curves on 2 and 3.
  static constexpr int kPanelOfCurve[] = {0, 0, 2, 1, 3};
  for (int curve : curves) {
    // kTwo puts its two left curves on panels 0 and 1 directly. Otherwise curve 3 goes to panel 1
    // and curve 4 to panel 3.
    const int panel = routine == Routine::kTwo ? curve - 1 : kPanelOfCurve[curve];
    panels_[panel].caption = legends_[curve];
    panels_[panel].visible = true;
  }

  // 2 to 5. The graph, its background, legend, fonts and titles.
  ops_.AGOpen();
  ops_.GSUseView(static_cast<int16_t>(ops_.Member(69)), static_cast<int16_t>(ops_.Member(68)));
  ops_.AGReset();
  std::vector<int32_t> patterns = {0, 0};
  if (print) {
    ops_.GSSetBG(15);
    std::string text;
    // Legends are joined by tabs in curve order, for example "A\tB" for two curves.
    for (size_t i = 0; i < curves.size(); ++i) text += (i ? "\t" : "") + legends_[curves[i]];
    const int32_t count = static_cast<int32_t>(curves.size());
    if (routine == Routine::kTwoAxes) {
      ops_.VBAGLegend(count, text);
      ops_.AGLegendStyle(1, 0, 100, 15, 0);
      patterns = {0, 1};
    } else {
      ops_.AGLegendStyle(1, 0, 100, 15, 0);
      ops_.VBAGLegend(count, text);
    }
  } else {
    ops_.GSSetBG(0);
  }
  ops_.GSClearView(1);
  // The pattern list is {0,0} unless a printed kTwoAxes plot set it to {0,1}.
  if (routine == Routine::kTwoAxes) ops_.AGPatt(2, patterns);
  ops_.GSSetRFontFace(1, "Arial");
  ops_.AGFontStyle(0, 1, 0, 120);
  ops_.AGFontStyle(1, 1, 0, 100);
  if (routine == Routine::kOne) ops_.AGFontStyle(3, 1, 0, 120);
  else ops_.AGFontStyle(3, 1, 16, 0);
  ops_.AGTitleG(RightTrim(title_));
  ops_.AGTitleX(x_kind_ != 0 ? "Frequency (Hz)" : "Time (seconds)");

  // 6. Horizontal values.
  std::vector<double> xs(static_cast<size_t>(n_) + 1, 0.0);
  // The time span is recomputed from n_, i10_ and i19_ in float on every draw, but only the first
  // draw stores it as the horizontal limits.
  if (x_kind_ == 0) {
    float t = static_cast<float>(n_) * static_cast<float>(i10_);
    t = t * static_cast<float>(i19_);
    const double total = t / 8.388608e9;
    if (first_draw_) {
      sample_period_ = static_cast<float>(total / n_);
      x_min_ = 0;
      x_max_ = total;
    }
  } else {
    if (first_draw_) {
      x_min_ = sweep_start_;
      x_max_ = sweep_end_;
    }
    // This is always recomputed. A sweep from 1 to 101 Hz over 1000 samples gives 0.1 per sample.
    sample_period_ = static_cast<float>((sweep_end_ - sweep_start_) / n_);
  }
  // On the log-frequency branch plotted_count_ is not reassigned and keeps the value left by
  // BuildCurve.
  if (sweep_kind_ == 2 && x_kind_ != 0) {
    (void)generate_X_axis_log_freq_scale(n_, static_cast<int16_t>(divisor), xs.data(), i10_, i19_,
                                         sweep_start_, sweep_end_, sweep_time_);
  } else {
    // Every routine starts a frequency axis at the horizontal minimum, the
    // sweep's start frequency on the first draw.
    const double offset = x_kind_ != 0 ? x_min_ : 0.0;
    plotted_count_ = generate_X_axis_time_scale(n_, static_cast<int16_t>(divisor), xs.data(),
                                                sample_period_, offset);
  }
  // The x scale supplies plotted_count_ values, the same count used for the data below.
  ops_.AGDist(plotted_count_, xs.data());

  // 7. Grid and foreground.
  ops_.AGGridStyle(1, StartsWith(Label("XGridLabel"), 'N') ? 5 : 2, 5);
  ops_.AGGridStyle(0, StartsWith(Label("YGridLabel"), 'N') ? 5 : 2, 5);
  ops_.AGFGColor(8, 8);

  // 8. The first draw's limits, before any widening.
  if (first_draw_) {
    // l_min through r_max are Draw's own parameters, not yet widened, so both label copies record
    // the first draw's raw limits. Right-axis labels are written only when there is a right axis.
    const double values[] = {x_min_, x_max_, l_min, l_max, r_min, r_max};
    for (int i = 0; i < (has_right ? 6 : 4); ++i) {
      labels_[std::string(kLimitLabels[i]) + "(0)"] = ui::CStr(values[i]);
      labels_[std::string(kLimitLabels[i]) + "(1)"] = ui::CStr(values[i]);
    }
  }

  // 9. Horizontal axis.
  WidenEmpty(x_min_, x_max_);
  double tick = get_tick_space(x_min_, x_max_);
  // kFour stores the rounded minimum. The other routines pass a copy of x_min_, so only x_max_ can
  // change.
  if (routine == Routine::kFour) {
    get_max_min_using_tick_space(&x_min_, &x_max_, tick);
  } else {
    double keep = x_min_;
    get_max_min_using_tick_space(&keep, &x_max_, tick);
  }
  // The widened values go back to the "(0)" labels, which OnRefresh reads on its next run.
  labels_["XMinLabel(0)"] = ui::CStr(x_min_);
  labels_["XMaxLabel(0)"] = ui::CStr(x_max_);
  int32_t x_style = 573;
  if (routine == Routine::kOne || routine == Routine::kTwo) x_style = x_kind_ == 0 ? 1597 : 1573;
  if (routine == Routine::kFour) x_style = 1597;
  // A range of 0 to 10 with a tick of 2 gives 5 intervals.
  ops_.AGXAxisStyle(x_style, Intervals((x_max_ - x_min_) / tick), 0, x_min_, x_max_);

  // Minor ticks go on axes 0 and 1, and on axis 2 only when there is a right axis.
  auto minor_ticks = [&] {
    ops_.AGAxisMinorTicks(0, 4);
    ops_.AGAxisMinorTicks(1, 4);
    if (has_right) ops_.AGAxisMinorTicks(2, 4);
  };

  // 10 and 11. Vertical axes: the interval count of a range across zero is
  // that of its larger side.
  auto vertical = [](double& lo, double& hi, double& t) {
    WidenEmpty(lo, hi);
    t = get_tick_space(lo, hi);
    get_max_min_using_tick_space(&lo, &hi, t);
    double intervals = (hi - lo) / t;
    // The lambda changes Draw's parameter copies, not the member limits. After rounding, lo -4, hi
    // 10 and t 2 give 5 intervals (the larger side, 10/2), not 7.
    if (lo < 0 && 0 < hi) intervals = -lo >= hi ? -lo / t : hi / t;
    return Intervals(intervals);
  };
  double l_tick = 0, r_tick = 0;
  const int32_t l_intervals = vertical(l_min, l_max, l_tick);
  ops_.AGYAxisStyle(1309, l_intervals, 0, l_min, l_max);
  // kTwoAxes sets minor ticks here and again after the right axis is styled.
  if (routine == Routine::kTwoAxes) minor_ticks();
  int32_t r_intervals = 0;
  if (has_right) {
    r_intervals = vertical(r_min, r_max, r_tick);
    ops_.AGYRAxisStyle(541, r_intervals, 0, r_min, r_max);
  }
  minor_ticks();

  // 13. Data.
  const int32_t count = plotted_count_;
  // f selects point markers when ShowPointsLabel begins with "Y". kTwo and kTwoAxes choose their
  // own flags below.
  const int32_t f = points ? 16414 : 16398;
  const int32_t show = log ? 16 : 6;
  const int32_t frame = log ? 784 : 774;
  std::vector<int32_t> symbols = {12, 12};
  std::vector<int32_t> colours = {12, right_colour};
  // Sized for two curves of n_+1 values each, as passed to copy_arrays_to_single.
  std::vector<double> pairs(2 * static_cast<size_t>(n_ + 1), 0.0);
  const std::vector<double>& y1 = curves_[1];
  switch (routine) {
    case Routine::kOne:
      ops_.AGAmp(count, 1, y1.data());
      ops_.AGSym(1, {12});
      ops_.AGClr(1, {12});
      ops_.AGShow(show, f, 32);
      break;
    case Routine::kTwo:
      (void)copy_arrays_to_single(pairs.data(), y1.data(), curves_[2].data(), count, 2);
      ops_.AGAmp(count, 2, pairs.data());
      ops_.AGSym(2, symbols);
      ops_.AGClr(2, {12, 10});
      if (points) ops_.AGShow(show, 16414, 32);
      else if (log) ops_.AGShow(16, 16398, 32);
      else ops_.AGShow(6, 24590, 32);
      break;
    case Routine::kThree:
      (void)copy_arrays_to_single(pairs.data(), y1.data(), curves_[2].data(), count, 3);
      ops_.AGAmp(count, 2, pairs.data());
      ops_.AGSym(2, symbols);
      ops_.AGClr(2, colours);
      ops_.AGShow(frame, f, 32);
      ops_.AGShow(show, f, 32);
      // After curves 1 and 2 are shown as a pair, curve 3 is drawn alone with colour 10.
      colours[0] = 10;
      ops_.AGSym(1, symbols);
      ops_.AGClr(1, colours);
      ops_.AGAmp(count, 1, curves_[3].data());
      ops_.AGShow(show, points ? 16400 : 16384, 32);
      break;
    case Routine::kFour:
      (void)copy_arrays_to_single(pairs.data(), y1.data(), curves_[2].data(), count, 3);
      ops_.AGAmp(count, 2, pairs.data());
      ops_.AGSym(2, symbols);
      ops_.AGClr(2, colours);
      ops_.AGShow(774, f, 32);
      ops_.AGShow(6, f, 32);
      // The second pair, curves 3 and 4, is drawn with colours 10 and 9 after the first pair.
      colours = {10, 9};
      ops_.AGClr(2, colours);
      (void)copy_arrays_to_single(pairs.data(), curves_[3].data(), curves_[4].data(), count, 3);
      ops_.AGAmp(count, 2, pairs.data());
      ops_.AGShow(774, f, 32);
      ops_.AGShow(6, f, 32);
      break;
    case Routine::kTwoAxes:
      // On a log axis the pair is scaled by the ratio of the axis ranges: left 0 to 100 against
      // right 0 to 10 gives a factor of 10.
      if (log) {
        (void)copy_arrays_to_single_and_scale(pairs.data(), y1.data(), curves_[2].data(), count,
                                              3, std::fabs((l_max - l_min) / (r_max - r_min)));
      } else {
        (void)copy_arrays_to_single(pairs.data(), y1.data(), curves_[2].data(), count, 3);
      }
      ops_.AGAmp(count, 2, pairs.data());
      ops_.AGSym(2, symbols);
      ops_.AGClr(2, colours);
      if (points) {
        ops_.AGShow(frame, 20510, 32);
        ops_.AGShow(show, 20510, 32);
      } else {
        ops_.AGShow(frame, 20494, 32);
        ops_.AGShow(show, 4110, 32);
        if (log) {
          // Only entries 4 to 8 are filled from AGInfo. They place the right axis and its labels,
          // which are drawn by hand in this case.
          int16_t g[9] = {};
          for (int k = 4; k <= 8; ++k) g[k] = static_cast<int16_t>(ops_.AGInfo(k));
          ops_.GSLoadRFont(1, 0, g[8], 0);
          // The vertical start is offset by r_min's share of the right range scaled by g[5].
          const double x = g[6] + g[4];
          const double y = g[7] + r_min * g[5] / (r_max - r_min);
          ops_.GSAxis(x, y, g[5], 20.0, r_intervals, 0, 6, 0, 15);
          ops_.GSLabelnY(x, y, static_cast<double>(g[5]) / r_intervals, 100.0, 30.0, r_min,
                         r_tick, 0, r_intervals + 1, 3, r_min > 0 ? 0 : 8, 15);
        }
      }
      break;
  }
  // The graph is closed before any printing, so PrintPlot outputs the completed drawing.
  ops_.AGClose();

  // 14.
  if (print) PrintPlot();
}

void PlotWindow::PrintPlot() {
  ops_.GSOpenPrn("", "", 5);
  ops_.GSPrnSetup(0.0, 0.0, 10.0, 8.0, 2, 259);
  ops_.GSPrnOut(0, 1, 10);
  ops_.GSClosePrn();
  // Resetting the label runs OnPrint once more. That redraw sees "No" and does not print again,
  // which ends the cycle.
  SetLabel("PrintLabel", "No");
}

}  // namespace zimo::labprog
