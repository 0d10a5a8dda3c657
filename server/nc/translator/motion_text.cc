#include "nc/translator/motion_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "nc/language/code_error.h"
#include "nc/translator/axes.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kErrCodeInvalid = 0xC0110057;

bool Present(const NcMotionContext& c, int slot) { return c.block->addr_count[slot] > 0; }
double Value(const NcMotionContext& c, int slot) { return c.block->addr_value[slot]; }
int32_t Code(const NcMotionContext& c, GFunction f) { return (*c.table)[f]; }
int32_t Modal(const NcMotionContext& c, int group) { return c.block->group_code[group]; }
bool ModalIs(const NcMotionContext& c, int group, GFunction f) {
  return Modal(c, group) == Code(c, f);
}
bool Metric(const NcMotionContext& c) { return ModalIs(c, 6, kMetricInput); }
bool Lathe(const NcMotionContext& c) { return c.table->machine == kMachineLathe; }
bool LatheType(const NcMotionContext& c) { return c.axes->machineType == kMachineLathe; }

const NcAxis* AxisOf(const NcMotionContext& c, int slot) {
  const int index = c.axes->slot[c.cs][static_cast<std::size_t>(slot)];
  return index < 0 ? nullptr : &c.axes->axes[static_cast<std::size_t>(index)];
}
bool HasAxis(const NcMotionContext& c, int slot) { return AxisOf(c, slot) != nullptr; }
int Precision(const NcMotionContext& c, int slot) {
  const NcAxis* axis = AxisOf(c, slot);
  return axis == nullptr ? 6 : static_cast<int>(axis->precision);
}

void MarkPresent(NcBlockRecord& block, int slot) {
  if (block.addr_count[slot] == 0) block.addr_count[slot] = 1;
}

bool GroupZeroIs(const NcMotionContext& c, GFunction f) {
  return Present(c, kSlotG) && c.block->group_present[0] != 0 && ModalIs(c, 0, f);
}

void InvalidWord(const NcMotionContext& c, const char* letter) {
  if (c.card != nullptr) CodeError(*c.card, c.cs, c.line, kErrCodeInvalid, {letter});
}

// "(X,Y)" of the card letters of the axes of the present words in slots.
void AxisList(const NcMotionContext& c, const int* slots, int n, char* text) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const NcAxis* axis = AxisOf(c, slots[i]);
    if (!Present(c, slots[i]) || axis == nullptr) continue;
    text[k] = k == 0 ? '(' : ',';
    ++k;
    text[k++] = axis->letter;
  }
  if (k > 0) text[k++] = ')';
  text[k] = '\0';
}

// The number of a card word just written ("X4.0 "); false when none.
bool WrittenValue(std::string_view word, double* value) {
  const std::size_t at = word.find_first_of("+-.0123456789");
  if (at == std::string_view::npos) return false;
  const char* first = word.data() + at;
  if (*first == '+') ++first;
  return std::from_chars(first, word.data() + word.size(), *value).ec == std::errc{};
}

void AxisWords(const NcMotionContext& c, NcLineWriter& out, const int* slots, int n) {
  for (int i = 0; i < n; ++i) {
    if (!Present(c, slots[i]) || !HasAxis(c, slots[i])) continue;
    const std::size_t before = out.size();
    double value = std::numeric_limits<double>::quiet_NaN();
    if (c.values != nullptr) {
      c.words->TransformAxisWord(c.cs, slots[i], out, &value);
    } else {
      c.words->TransformAxisWord(c.cs, slots[i], out);
    }
    if (c.values != nullptr && out.size() > before) {
      // A port that does not give the value: read it back from the word.
      if (std::isnan(value) && !WrittenValue(out.view().substr(before), &value)) continue;
      c.values->known[slots[i]] = true;
      c.values->at[slots[i]] = value;
    }
    if (c.written != nullptr && out.size() > before) {
      double v = 0.0;
      if (WrittenValue(out.view().substr(before), &v)) {
        c.written->known[slots[i]] = true;
        c.written->at[slots[i]] = v;
      }
    }
  }
}

constexpr int kAllAxes[] = {kSlotA, kSlotB, kSlotC, kSlotX, kSlotY,
                            kSlotZ, kSlotU, kSlotV, kSlotW};

int SetMotion(const NcMotionContext& c, std::size_t start, const NcLineWriter& out) {
  const int n = static_cast<int>(out.size() - start);
  c.block->motion_block = n > 0 ? 1 : 0;
  return n;
}

}  // namespace

double UnitFactor(const NcMotionContext& c) {
  if (c.metric_units && ModalIs(c, 6, kInchInput)) return 25.4;
  if (!c.metric_units && ModalIs(c, 6, kMetricInput)) return 0.039370078;
  return 1.0;
}

bool WriteGCodeName(const NcMotionContext& c, NcLineWriter& out, int32_t code) {
  if (!HasGCodeName(code)) {
    InvalidWord(c, "G");
    return false;
  }
  return FormatGCodeName(out, c.cs, code);
}

namespace {
bool FormatResumedMove(const NcMotionContext& c, NcLineWriter& out, bool arc);
bool Refuse(const NcMotionContext& c, const char* why);

// The rest of the block an abort cut short: straight moves and arcs; any
// other kind of motion is refused.
void FormatResumedMotion(const NcMotionContext& c, NcLineWriter& out) {
  c.resume->reached = true;
  const int32_t g1 = Modal(c, 1);
  const bool zero_point = GroupZeroIs(c, kMachineCoordSysSelect) ||
                          GroupZeroIs(c, kReturnTo1stZeroPoint) ||
                          GroupZeroIs(c, kReturnZeroPointCheck) ||
                          GroupZeroIs(c, kReturnTo2ndZeroPoint);
  if (!ModalIs(c, 9, kCannedCycleCancel) || c.block->group_present[19] != 0) {
    Refuse(c, "a canned or repetitive cycle");
  } else if (zero_point) {
    Refuse(c, "a return through a reference point");
  } else if (g1 == Code(c, kArcInterpolationCW) || g1 == Code(c, kArcInterpolationCCW)) {
    FormatResumedMove(c, out, true);
  } else if (g1 == Code(c, kSplineInterpolation) || g1 == Code(c, kPvtInterpolation) ||
             (Lathe(c) && (g1 == Code(c, kThreadCutting) || g1 == Code(c, kVariableThreadCutting) ||
                           g1 == Code(c, kSingleCycleA) || g1 == Code(c, kSingleCycleThread) ||
                           g1 == Code(c, kSingleCycleB)))) {
    Refuse(c, "a spline, PVT, thread or single-cycle move");
  } else {
    FormatResumedMove(c, out, false);
  }
}
}  // namespace

int FormatMillMotion(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  if (c.resume != nullptr) {
    FormatResumedMotion(c, out);
  } else if (!ModalIs(c, 9, kCannedCycleCancel)) {
    FormatCannedCycle(c, out);
  } else {
    const int32_t g1 = Modal(c, 1);
    if (g1 == Code(c, kArcInterpolationCW) || g1 == Code(c, kArcInterpolationCCW)) {
      FormatArcMove(c, out);
    } else if (g1 == Code(c, kSplineInterpolation)) {
      FormatSplineMove(c, out);
    } else if (g1 == Code(c, kPvtInterpolation)) {
      FormatPvtMove(c, out);
    } else {
      FormatAxisMove(c, out);
    }
  }
  return SetMotion(c, start, out);
}

int FormatLatheMotion(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  if (c.resume != nullptr) {
    FormatResumedMotion(c, out);
  } else if (!ModalIs(c, 9, kCannedCycleCancel) || c.block->group_present[19] != 0) {
    FormatCannedCycle(c, out);
  } else {
    const int32_t g1 = Modal(c, 1);
    if (g1 == Code(c, kArcInterpolationCW) || g1 == Code(c, kArcInterpolationCCW)) {
      FormatArcMove(c, out);
    } else if (g1 == Code(c, kSplineInterpolation)) {
      FormatSplineMove(c, out);
    } else if (g1 == Code(c, kPvtInterpolation)) {
      FormatPvtMove(c, out);
    } else if (g1 == Code(c, kThreadCutting) || g1 == Code(c, kVariableThreadCutting)) {
      FormatThreadMove(c, out);
    } else if (g1 == Code(c, kSingleCycleA) || g1 == Code(c, kSingleCycleThread) ||
               g1 == Code(c, kSingleCycleB)) {
      FormatLatheSingleCycle(c, out);
    } else {
      FormatAxisMove(c, out);
    }
  }
  return SetMotion(c, start, out);
}

int FormatAxisMove(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  const bool zero_point = GroupZeroIs(c, kMachineCoordSysSelect) ||
                          GroupZeroIs(c, kReturnTo1stZeroPoint) ||
                          GroupZeroIs(c, kReturnZeroPointCheck) ||
                          GroupZeroIs(c, kReturnTo2ndZeroPoint);
  if (zero_point) {
    const bool incremental = ModalIs(c, 3, kIncrementalMode);
    char list[24] = "";
    if (incremental) {
      AxisList(c, kAllAxes, 9, list);
      out.Printf("ABS%s", list);
    }
    WriteGCodeName(c, out, Modal(c, 0));
    AxisWords(c, out, kAllAxes, 9);
    if (GroupZeroIs(c, kReturnTo2ndZeroPoint) && Present(c, kSlotP)) {
      out.Printf("P%.0f", Value(c, kSlotP));
    }
    if (incremental && list[0] != '\0') out.Printf("INC%s", list);
    return static_cast<int>(out.size() - start);
  }
  if (c.table->uvw_incremental && ModalIs(c, 3, kAbsoluteMode)) {
    static constexpr char kXyz[] = {'X', 'Y', 'Z'};
    char list[8];
    int k = 0;
    for (int i = 0; i < 3; ++i) {
      if (!Present(c, kSlotU + i)) continue;
      c.block->uvw_incremental_bits |= 1u << (3 + i);
      list[k] = k == 0 ? '(' : ',';
      ++k;
      list[k++] = kXyz[i];
    }
    if (k > 0) {
      list[k++] = ')';
      list[k] = '\0';
      out.Printf("INC%s", list);
    }
  }
  AxisWords(c, out, kAllAxes, 9);
  return static_cast<int>(out.size() - start);
}

namespace {

// The plane's pair of axes, as indexes of X, Y, Z (and of I, J, K).
void PlanePair(const NcMotionContext& c, int* first, int* second) {
  *first = 0, *second = 1;
  if (ModalIs(c, 2, kZXPlaneSelect)) {
    *first = 2, *second = 0;
  } else if (ModalIs(c, 2, kYZPlaneSelect)) {
    *first = 1, *second = 2;
  }
}

bool HasCentreWords(const NcMotionContext& c) {
  return Present(c, kSlotI) || Present(c, kSlotJ) || Present(c, kSlotK);
}

// The centre words I, J, K of the block as the card takes them (units,
// rotation, scaling, mirror, a lathe's diameter, and the offsets when the
// centre is absolute), with `given[i]` set for each one written.
void CentreValues(const NcMotionContext& c, double* values, bool* given_out) {
  const bool metric = Metric(c);
  const bool rotating = ModalIs(c, 16, kCoordSysRotation);
  const bool scaling = ModalIs(c, 11, kScaling);
  const bool mirroring = ModalIs(c, 18, kProgramMirrorImage);
  const bool add_offset = ModalIs(c, 4, kIjkAbsolute);
  // The centre words as given (an absent one counts 0 in a rotated pair).
  const double given[3] = {Present(c, kSlotI) ? Value(c, kSlotI) : 0.0,
                           Present(c, kSlotJ) ? Value(c, kSlotJ) : 0.0,
                           Present(c, kSlotK) ? Value(c, kSlotK) : 0.0};
  double rotated[3] = {given[0], given[1], given[2]};
  // The plane's pair (first, second) and its rotation row.
  int first = 0, second = 1;
  PlanePair(c, &first, &second);
  const int row = first == 2 ? 5 : first == 1 ? 4 : 3;
  if (rotating) {
    const double a = c.words->RowEntry(c.cs, row, kOffsetRotation);  // radians
    rotated[first] = given[first] * std::cos(a) - given[second] * std::sin(a);
    rotated[second] = given[first] * std::sin(a) + given[second] * std::cos(a);
  }
  for (int i = 0; i < 3; ++i) {
    const int word = kSlotI + i;
    const int axis = kSlotX + i;
    given_out[i] = Present(c, word) && HasAxis(c, axis);
    values[i] = 0.0;
    if (!given_out[i]) continue;
    double v = given[i];
    if (i == 0 && LatheType(c) && ModalIs(c, 22, kDiameterXAxis)) {
      v = given[0] / 2.0;
    } else if (rotating) {
      v = rotated[i];
    } else {
      if (scaling) v *= c.words->AxisEntry(c.cs, axis, kOffsetScale);
      if (mirroring && c.words->Mirrored(c.cs, axis)) v = -v;
    }
    values[i] = c.words->ConvertAxisValue(c.cs, axis, v, metric, add_offset);
  }
}

// The radius word as the card takes it (units, and the larger scale of the
// plane's pair).
double CardRadius(const NcMotionContext& c) {
  double s = 1.0;
  if (ModalIs(c, 11, kScaling)) {
    int a = 3, b = 4;
    if (ModalIs(c, 2, kZXPlaneSelect)) {
      a = 5, b = 3;
    } else if (ModalIs(c, 2, kYZPlaneSelect)) {
      a = 4, b = 5;
    }
    s = std::max(c.words->RowEntry(c.cs, a, kOffsetScale), c.words->RowEntry(c.cs, b, kOffsetScale));
  }
  return c.words->ConvertUnits(c.cs, kSlotX, Value(c, kSlotR) * s, Metric(c));
}

constexpr char kCentreLetters[] = {'I', 'J', 'K'};

// The centre words of an arc (I, J, K as the card takes them); the radius
// word when the block gives none.
void ArcCentreWords(const NcMotionContext& c, NcLineWriter& out) {
  if (HasCentreWords(c)) {
    double values[3];
    bool given[3];
    CentreValues(c, values, given);
    for (int i = 0; i < 3; ++i) {
      if (!given[i]) continue;
      out.Word(kCentreLetters[i], values[i], Precision(c, kSlotX + i));
      if (c.centre_values != nullptr && std::isfinite(values[i])) {
        c.centre_values->known[kSlotX + i] = true;
        c.centre_values->at[kSlotX + i] = values[i];
      }
    }
  } else if (Present(c, kSlotR) && HasAxis(c, kSlotX)) {
    out.Word('R', CardRadius(c), Precision(c, kSlotX));
  }
}

// The value the block's word of slot has in the card's text (units,
// offsets, rotation, scaling and mirroring applied).
double CardValue(const NcMotionContext& c, int slot) {
  char text[96];
  NcLineWriter scratch(text, sizeof text);
  if (!c.words->TransformAxisWord(c.cs, slot, scratch)) return 0.0;
  const std::string_view written = scratch.view();
  const std::size_t at = written.find_first_of("+-.0123456789");
  if (at == std::string_view::npos) return 0.0;
  return std::strtod(std::string(written.substr(at)).c_str(), nullptr);
}

bool Refuse(const NcMotionContext& c, const char* why) {
  c.resume->refused = true;
  c.resume->why = why;
  return false;
}

// The centre of the arc an abort cut short, in the card's coordinates, for
// the axes of the plane and of any other centre word the block gives
// (`need`). The centre counts from the block's start: in incremental mode
// that start is the card's end point less the block's own distances; in
// absolute mode it is where the translator followed the card to before the
// block. An arc given by its radius has its centre worked out from that
// start, the end point, the radius (negative: the long way round) and the
// direction, as the card does. False (the reason in the resume record) when
// the start is not known.
bool ResumedArcCentre(const NcMotionContext& c, bool* need, double* centre) {
  NcResumeCut& r = *c.resume;
  const bool incremental = ModalIs(c, 3, kIncrementalMode);
  const bool by_radius = !HasCentreWords(c);
  int first = 0, second = 1;
  PlanePair(c, &first, &second);
  double offsets[3] = {};
  bool given[3] = {};
  if (!by_radius) CentreValues(c, offsets, given);
  double start[3] = {};
  for (int i = 0; i < 3; ++i) {
    const int slot = kSlotX + i;
    const bool in_plane = i == first || i == second;
    need[i] = HasAxis(c, slot) && (in_plane || given[i]);
    if (by_radius && in_plane && !HasAxis(c, slot)) {
      return Refuse(c, "an arc given by its radius in a plane with an axis the machine lacks");
    }
    if (!need[i]) continue;
    if (!r.known[slot]) return Refuse(c, "an arc on an axis the card did not report");
    if (incremental) {
      start[i] = r.end[slot] - (Present(c, slot) ? CardValue(c, slot) : 0.0);
    } else if (r.start.known[slot]) {
      start[i] = r.start.at[slot];
    } else {
      return Refuse(c, by_radius ? "an arc given by its radius whose start point is not known"
                                 : "an arc in absolute mode whose centre counts from its start "
                                   "point, which is not known");
    }
    centre[i] = start[i] + offsets[i];
  }
  if (!by_radius) return true;
  // The centre lies on the perpendicular bisector of the chord, at the
  // distance the radius leaves: left of the chord for a counter-clockwise
  // arc the short way (and for a clockwise one the long way), else right.
  const int p = kSlotX + first, q = kSlotX + second;
  const double dp = r.end[p] - start[first];
  const double dq = r.end[q] - start[second];
  const double chord = std::hypot(dp, dq);
  if (chord < 1e-9) return Refuse(c, "a full circle given by its radius");
  // The radius the card got: its word as written, to the axis's precision.
  char word[64] = {};
  NcLineWriter scratch(word, sizeof word);
  const double radius = scratch.Word('R', CardRadius(c), Precision(c, kSlotX))
                            ? std::strtod(word + 1, nullptr)
                            : CardRadius(c);
  const double h2 = radius * radius - chord * chord / 4.0;
  const double h = h2 > 0.0 ? std::sqrt(h2) : 0.0;
  const bool ccw = Modal(c, 1) == Code(c, kArcInterpolationCCW);
  const double side = ccw != (radius < 0.0) ? 1.0 : -1.0;
  centre[first] = (start[first] + r.end[p]) / 2.0 - side * h * dq / chord;
  centre[second] = (start[second] + r.end[q]) / 2.0 + side * h * dp / chord;
  return true;
}

// The rest of a straight move or an arc an abort cut short: from where the
// card stopped to the end point of the move it was making, written as
// absolute positions whatever the program's distance mode (an incremental
// block's own distances would count from the stop point). An arc keeps its
// centre: as written when the centre is absolute, else counted from the
// stop point; an arc given by its radius is written with its centre (from
// the stop point the same radius is another arc). False (with the reason in
// the resume record) when the rest cannot be written from what is known.
bool FormatResumedMove(const NcMotionContext& c, NcLineWriter& out, bool arc) {
  NcResumeCut& r = *c.resume;
  const bool incremental = ModalIs(c, 3, kIncrementalMode);
  const bool centre_absolute = ModalIs(c, 4, kIjkAbsolute);
  bool need[3] = {};
  double centre[3] = {};
  // An arc whose absolute centre words are written as they stand.
  const bool as_written = arc && HasCentreWords(c) && centre_absolute;
  if (arc && !HasCentreWords(c) && !Present(c, kSlotR)) {
    return Refuse(c, "an arc with neither centre nor radius");
  }
  if (arc && !as_written && !ResumedArcCentre(c, need, centre)) return false;
  int slots[9];
  int n = 0;
  char list[24];
  int k = 0;
  for (int slot : kAllAxes) {
    const NcAxis* axis = AxisOf(c, slot);
    if (axis == nullptr) continue;
    const bool moves = r.known[slot] && std::fabs(r.end[slot] - r.stop[slot]) > 1e-9;
    if (!Present(c, slot) && !moves) continue;
    if (!r.known[slot]) return Refuse(c, "a move of an axis the card did not report");
    slots[n++] = slot;
    list[k] = k == 0 ? '(' : ',';
    ++k;
    list[k++] = axis->letter;
  }
  if (k > 0) list[k++] = ')';
  list[k] = '\0';
  if (incremental && n > 0) out.Printf("ABS%s", list);
  for (int i = 0; i < n; ++i) {
    out.Word(AxisOf(c, slots[i])->letter, r.end[slots[i]], Precision(c, slots[i]));
    r.written[slots[i]] = true;
  }
  if (incremental && n > 0) out.Printf("INC%s", list);
  if (as_written) {
    ArcCentreWords(c, out);
  } else if (arc) {
    for (int i = 0; i < 3; ++i) {
      if (!need[i]) continue;
      const double v = centre_absolute ? centre[i] : centre[i] - r.stop[kSlotX + i];
      out.Word(kCentreLetters[i], v, Precision(c, kSlotX + i));
    }
  }
  return true;
}

}  // namespace

int FormatArcMove(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  FormatAxisMove(c, out);
  ArcCentreWords(c, out);
  return static_cast<int>(out.size() - start);
}

int FormatSplineMove(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  const double f = Value(c, kSlotF);
  if (Present(c, kSlotR) || f > 0.0) {
    if (f == 0.0) {
      // A time of R / 0 has no card text.
      InvalidWord(c, "F");
    } else {
      double t = Value(c, kSlotR) * UnitFactor(c) / f * 60000.0;
      if (t < 1.0) t = 1.0;
      out.Printf("TA%lf", t);
    }
  }
  FormatAxisMove(c, out);
  return static_cast<int>(out.size() - start);
}

int FormatPvtMove(const NcMotionContext&, NcLineWriter&) { return 0; }

int FormatThreadMove(const NcMotionContext& c, NcLineWriter& out) {
  const int32_t g1 = Modal(c, 1);
  if (g1 != Code(c, kThreadCutting) && g1 != Code(c, kVariableThreadCutting)) return 0;
  const std::size_t start = out.size();
  WriteGCodeName(c, out, g1);
  MarkPresent(*c.block, kSlotX);
  MarkPresent(*c.block, kSlotZ);
  FormatAxisMove(c, out);
  const bool has_e = Present(c, kSlotE);
  const bool has_f = Present(c, kSlotF);
  if (has_e || has_f) {
    const double lead = (has_f ? Value(c, kSlotF) : Value(c, kSlotE)) * UnitFactor(c);
    if (has_e) out.Word('E', lead, 6);
    if (has_f) out.Word('F', lead, 6);
  }
  if (Present(c, kSlotK)) out.Printf("K%lf", Value(c, kSlotK));
  const bool metric = Metric(c);
  if (Present(c, kSlotU)) out.Word('U', c.words->ConvertUnits(c.cs, kSlotX, Value(c, kSlotU), metric), 6);
  if (Present(c, kSlotW)) out.Word('W', c.words->ConvertUnits(c.cs, kSlotZ, Value(c, kSlotW), metric), 6);
  return static_cast<int>(out.size() - start);
}

int FormatLatheSingleCycle(const NcMotionContext& c, NcLineWriter& out) {
  if (!LatheType(c) || !HasAxis(c, kSlotX) || !HasAxis(c, kSlotZ)) return 0;
  const std::size_t start = out.size();
  const int32_t g1 = Modal(c, 1);
  const bool metric = Metric(c);
  WriteGCodeName(c, out, g1);
  static constexpr int kXz[] = {kSlotX, kSlotZ};
  AxisWords(c, out, kXz, 2);
  if (Present(c, kSlotU)) out.Word('U', c.words->ConvertUnits(c.cs, kSlotX, Value(c, kSlotU), metric), 6);
  if (Present(c, kSlotW)) out.Word('W', c.words->ConvertUnits(c.cs, kSlotZ, Value(c, kSlotW), metric), 6);
  if (g1 == Code(c, kSingleCycleA) || g1 == Code(c, kSingleCycleThread)) {
    if (Present(c, kSlotI)) out.Word('I', c.words->ConvertUnits(c.cs, kSlotX, Value(c, kSlotI), metric), 6);
    if (Present(c, kSlotR)) out.Word('R', c.words->ConvertUnits(c.cs, kSlotX, Value(c, kSlotR), metric), 6);
  } else if (g1 == Code(c, kSingleCycleB)) {
    if (Present(c, kSlotK)) out.Word('K', c.words->ConvertUnits(c.cs, kSlotZ, Value(c, kSlotK), metric), 6);
    if (Present(c, kSlotR)) out.Word('R', c.words->ConvertUnits(c.cs, kSlotZ, Value(c, kSlotR), metric), 6);
  }
  return static_cast<int>(out.size() - start);
}

int FormatCannedCycle(const NcMotionContext& c, NcLineWriter& out) {
  const std::size_t start = out.size();
  const int32_t cycle = Modal(c, 9);
  const bool recall = cycle == Code(c, kRecallCycle);
  const bool pattern = c.block->group_present[19] != 0;
  const bool metric = Metric(c);
  NcCannedMemory& memory = *c.canned;
  // 1. The call.
  if (pattern) {
    if (recall) {
      if (memory.has_pattern && WriteGCodeName(c, out, memory.pattern) && memory.has_cycle) {
        out.Printf("H%d", memory.cycle);
      }
    } else {
      memory.pattern = Modal(c, 19);
      memory.has_pattern = true;
      WriteGCodeName(c, out, memory.pattern);
      if (!Lathe(c)) {
        out.Printf("H%d", cycle);
        memory.cycle = cycle;
        memory.has_cycle = true;
      }
    }
  } else {
    const bool xyz = Present(c, kSlotX) || Present(c, kSlotY) || Present(c, kSlotZ);
    if (!recall) {
      if (xyz) WriteGCodeName(c, out, cycle);
      memory.cycle = cycle;
      memory.has_cycle = true;
    } else if (xyz && memory.has_cycle) {
      WriteGCodeName(c, out, memory.cycle);
    }
  }
  // 2. Positions.
  static constexpr int kOrder[] = {kSlotX, kSlotY, kSlotZ, kSlotA, kSlotB, kSlotC};
  AxisWords(c, out, kOrder, 6);
  // 3. The R level on a mill.
  const bool absolute = ModalIs(c, 3, kAbsoluteMode);
  if (!Lathe(c) && Present(c, kSlotR) && HasAxis(c, kSlotZ)) {
    out.Word('R', c.words->ConvertAxisValue(c.cs, kSlotZ, Value(c, kSlotR), metric, absolute),
             Precision(c, kSlotZ));
  }
  // 4. Feed.
  FormatFeed(c, out, Code(c, kFeedPerMinute));
  static constexpr int kParams[] = {kSlotD, kSlotI, kSlotJ, kSlotK, kSlotL, kSlotP, kSlotQ};
  static constexpr char kParamLetters[] = {'D', 'I', 'J', 'K', 'L', 'P', 'Q'};
  if (Lathe(c)) {
    // 5.
    for (int i = 0; i < 7; ++i) {
      if (Present(c, kParams[i])) out.Word(kParamLetters[i], Value(c, kParams[i]), 6);
    }
    static constexpr char kUvw[] = {'U', 'V', 'W'};
    for (int i = 0; i < 3; ++i) {
      if (!Present(c, kSlotU + i)) continue;
      out.Word(kUvw[i], c.words->ConvertUnits(c.cs, kSlotX + i, Value(c, kSlotU + i), metric), 6);
    }
    if (Present(c, kSlotR)) {
      if (pattern) {
        out.Word('R', Value(c, kSlotR), 6);
      } else {
        out.Word('R',
                 c.words->ConvertAxisValue(c.cs, kSlotZ, Value(c, kSlotR), metric, absolute),
                 Precision(c, kSlotZ));
      }
    }
  } else {
    // 6.
    const bool depth_words =
        !pattern && (cycle == Code(c, kDrillingCyclePeck) || cycle == Code(c, kBoringCycleBack));
    for (int i = 0; i < 7; ++i) {
      const int slot = kParams[i];
      if (!Present(c, slot)) continue;
      const bool depth = slot == kSlotI || slot == kSlotJ || slot == kSlotK || slot == kSlotQ;
      double v = Value(c, slot);
      if ((depth && depth_words) || (slot == kSlotI && pattern)) {
        v = c.words->ConvertUnits(c.cs, kSlotZ, v, metric);
      }
      out.Word(kParamLetters[i], v, 6);
    }
    if (Present(c, kSlotE)) out.Word('E', Value(c, kSlotE), 6);
  }
  return static_cast<int>(out.size() - start);
}

int FormatFeed(const NcMotionContext& c, NcLineWriter& out, int32_t feed_code) {
  const std::size_t start = out.size();
  const double f = Value(c, kSlotF);
  const double k = UnitFactor(c);
  if (feed_code == Code(c, kInverseTimeFeed)) {
    out.Printf("TM%lf", f * 1000.0);
  } else if (feed_code == Code(c, kAccelTimeFeed)) {
    const double s = Value(c, kSlotS);
    // Without a feed or a spindle speed the time is unbounded: no TA word.
    if (f == 0.0) {
      InvalidWord(c, "F");
    } else if (s == 0.0) {
      InvalidWord(c, "S");
    } else {
      const NcBlockRecord& before = c.previous != nullptr ? *c.previous : *c.block;
      const double dx = Value(c, kSlotX) - before.addr_value[kSlotX];
      const double dy = Value(c, kSlotY) - before.addr_value[kSlotY];
      const double dz = Value(c, kSlotZ) - before.addr_value[kSlotZ];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      double t = d / (s * f * k) * 60000.0;
      if (t >= before.accel_time) t = before.accel_time;
      c.block->accel_time = t;
      out.Printf("TA%lf", t);
    }
  } else if (feed_code == Code(c, kFeedPerMinute) || feed_code == Code(c, kFeedPerRevolution)) {
    double v = f * k;
    if (feed_code == Code(c, kFeedPerMinute) && v > c.max_feed_per_minute) {
      v = c.max_feed_per_minute;
    } else if (feed_code == Code(c, kFeedPerRevolution) && v > c.max_feed_per_rev) {
      v = c.max_feed_per_rev;
    }
    if (v < 0.00001) v = c.table->default_feed;
    out.Word('F', v, 6);
    if (c.feed_units != nullptr) *c.feed_units = Metric(c) ? 1 : 0;
  }
  return static_cast<int>(out.size() - start);
}

}  // namespace zimo::nc
