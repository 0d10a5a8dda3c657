#include "nc/translator/translator.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/translator/axes.h"
#include "nc/translator/axis_words.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/offsets.h"
#include "nc/translator/pdi.h"
#include "nc/translator/program_text.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tool_comp.h"
#include "nc/translator/tool_values.h"
#include "nc/translator/tools.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kErrToolOffsetInCutterComp = 0xC0110068;
constexpr int kAllAxes[] = {kSlotA, kSlotB, kSlotC, kSlotX, kSlotY,
                            kSlotZ, kSlotU, kSlotV, kSlotW};

// The axis-word and offset layers behind the motion text.
class TablesAxisWords final : public NcAxisWordPort {
 public:
  TablesAxisWords(NcControlTables& t, const NcBlockRecord& block) : t_(t), block_(block) {}
  bool TransformAxisWord(unsigned cs, int slot, NcLineWriter& out) override {
    double value = 0.0;
    return TransformAxisWord(cs, slot, out, &value);
  }
  bool TransformAxisWord(unsigned cs, int slot, NcLineWriter& out, double* value) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    if (axis == nullptr) return true;
    char word[kNcLineCapacity];
    const int n = zimo::nc::TransformAxisWord(word, sizeof word, t_, cs, *axis, block_, value);
    if (n <= 0) return n == 0;
    return out.Put(std::string_view(word, static_cast<std::size_t>(n)));
  }
  double ConvertAxisValue(unsigned cs, int slot, double value, bool metric,
                          bool add_absolute_offset) override {
    return zimo::nc::ConvertAxisValue(t_, cs, t_.axes->FindAt(cs, slot), value, metric,
                                      add_absolute_offset);
  }
  double ConvertUnits(unsigned cs, int slot, double value, bool metric) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    return axis == nullptr ? value : zimo::nc::ConvertUnits(value, metric, axis->metricUnits);
  }
  double RowEntry(unsigned cs, int row, int kind) override {
    return (*t_.offsets)[cs].entry[static_cast<std::size_t>(row)][static_cast<std::size_t>(kind)];
  }
  double AxisEntry(unsigned cs, int slot, int kind) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    if (axis == nullptr || axis->motorIndex >= kOffsetRows) return kind == kCoordScale ? 1.0 : 0.0;
    return RowEntry(cs, static_cast<int>(axis->motorIndex), kind);
  }
  bool Mirrored(unsigned cs, int slot) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    return axis != nullptr && axis->mirrorActive != 0;
  }

 private:
  NcControlTables& t_;
  const NcBlockRecord& block_;
};

// The offset and tool tables behind the host's data input.
class TablesDataInput final : public NcDataInputPort {
 public:
  // block_metric: the unit the block's words are written in.
  TablesDataInput(NcControlTables& t, unsigned cs, bool block_metric)
      : t_(t), cs_(cs), block_metric_(block_metric) {}
  double ConvertUnits(unsigned cs, int slot, double value, bool metric) override {
    return zimo::nc::ConvertUnits(value, metric, AxisMetric(cs, slot));
  }
  double WorkOffset(unsigned cs, int slot, int entry) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    if (axis == nullptr || axis->motorIndex >= kOffsetRows || entry < kCoordG54 ||
        entry > kCoordG59) {
      return 0.0;
    }
    return (*t_.offsets)[cs].entry[axis->motorIndex][static_cast<std::size_t>(entry)];
  }
  void SetWorkOffset(unsigned cs, int slot, int entry, double value) override {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    if (axis == nullptr || axis->motorIndex >= kOffsetRows || entry < kCoordG54 ||
        entry > kCoordG59) {
      return;
    }
    StoreOffsetEntry(t_, cs, static_cast<int>(axis->motorIndex), entry, value);
  }
  double ToolValue(int tool, NcToolField field, int slot) override {
    const bool metric = ValueMetric(field, slot);
    const char letter = kAddressNames[slot + 1];
    switch (field) {
      case NcToolField::kComp: return GetToolComp(t_, cs_, tool - 1, metric);
      case NcToolField::kOffset: return GetToolGeometryOffset(t_, cs_, tool - 1, letter, metric);
      case NcToolField::kWear: return GetToolWearOffset(t_, cs_, tool - 1, letter, metric);
      case NcToolField::kCompWear: return GetToolCompWear(t_, cs_, tool - 1, metric);
    }
    return 0.0;
  }
  // The value comes in the axis's unit and is set in the block's: offsets
  // and wear are rounded to the decimals of the unit the program wrote them
  // in (G21's 2.5 mm stays 2.5 mm on an inch machine, not .0984 in).
  void SetToolValue(int tool, NcToolField field, int slot, double value) override {
    const bool metric = block_metric_;
    value = zimo::nc::ConvertUnits(value, ValueMetric(field, slot), metric);
    const char letter = kAddressNames[slot + 1];
    switch (field) {
      case NcToolField::kComp: SetToolComp(t_, cs_, tool - 1, value, metric); break;
      case NcToolField::kOffset: SetToolOffset(t_, cs_, tool - 1, letter, value, metric); break;
      case NcToolField::kWear: SetToolWearOffset(t_, cs_, tool - 1, letter, value, metric); break;
      case NcToolField::kCompWear: SetToolCompWear(t_, cs_, tool - 1, value, metric); break;
    }
  }

 private:
  // The radius and its wear come in the units of X's axis (the slot names
  // no letter for them); offsets and wear in those of their own letter's
  // axis.
  bool ValueMetric(NcToolField field, int slot) {
    const bool radius = field == NcToolField::kComp || field == NcToolField::kCompWear;
    return AxisMetric(cs_, radius ? kSlotX : slot);
  }
  bool AxisMetric(unsigned cs, int slot) {
    const NcAxis* axis = t_.axes->FindAt(cs, slot);
    return axis != nullptr && axis->metricUnits;
  }
  NcControlTables& t_;
  unsigned cs_;
  bool block_metric_;
};

enum class Next { kGroups, kMotion, kTail, kEnd, kDrop, kStop };

// What one call works with.
struct Step {
  NcTranslator& t;
  NcControlTables& tables;
  unsigned cs;
  NcBlockRecord& b;
  const NcGroupTable& g;
  NcLineWriter& out;
  NcMotionContext& motion;
  // The groups the block names itself (bit g for group g), before a rewind
  // or a search restates the modal state.
  uint32_t named_groups = 0;

  bool Present(int slot) const { return b.addr_count[slot] > 0; }
  // A code that ends its block early does so only when the block names it:
  // restated on the first block after a rewind it must not cut off the
  // block's own codes and motion.
  bool Named(int group) const { return ((named_groups >> group) & 1u) != 0; }
  double Value(int slot) const { return b.addr_value[slot]; }
  bool ModalIs(int group, GFunction f) const { return b.group_code[group] == g[f]; }
  bool GroupZeroIs(GFunction f) const {
    return Present(kSlotG) && b.group_present[0] != 0 && ModalIs(0, f);
  }
  bool Metric() const { return ModalIs(6, kMetricInput); }
  // Whether the block holds a word of an axis of the system other than
  // `except` (a slot, or -1 for none).
  bool HasAxisWord(int except = -1) {
    for (const int slot : kAllAxes) {
      if (slot != except && Present(slot) && Axis(slot) != nullptr) return true;
    }
    return false;
  }
  // A dwell timed by P with axis words: the dwell runs, then the block's move.
  bool DwellMoves() { return GroupZeroIs(kDwell) && Present(kSlotP) && HasAxisWord(); }
  bool Incremental() const { return ModalIs(3, kIncrementalMode); }
  bool Lathe() const { return g.machine == kMachineLathe; }
  void Name(int32_t code) { WriteGCodeName(motion, out, code); }
  NcAxis* Axis(int slot) { return tables.axes->FindAt(cs, slot); }
  void Totals() { UpdateOffsetTotals((*tables.offsets)[cs]); }
  NcCardSide* Card() { return tables.card; }
  uint32_t Line() const { return t.cs[cs].line; }
  // Under the block-delete switch a "/" block's card actions are skipped.
  bool NotSkipped() {
    return b.block_delete == 0 || Card() == nullptr ||
           !Card()->GetDprBit(kDprPanelSwitchWord, kBlockDeleteBit);
  }
};

void ToolLength(Step& s, bool write_when_h) {
  SelectToolLengthOffset(s.tables, s.cs, s.b);
  if (write_when_h || !s.Present(kSlotH)) {
    s.Name(s.b.group_code[8]);
    s.out.Printf("H%lf", s.Value(kSlotH));
    FormatOffsetArguments(s.t, s.cs, s.out, kCoordTool);
  }
  s.Totals();
}

void ToolChange(Step& s) {
  if (!s.Present(kSlotT)) return;
  const double v = std::trunc(s.Value(kSlotT));
  if (!(v >= 1 && v <= 100)) return;
  const unsigned tool = static_cast<unsigned>(v);
  if (s.cs == 0) {
    s.out.Printf("M%d==%uT%02uH%lf", 43, tool, tool, s.Value(kSlotH));
    s.t.dwe0_needed = true;
  } else {
    s.out.Printf("M%d==%uT%02u.%03dH%lf", 44, tool, tool, 1, s.Value(kSlotH));
  }
  FormatOffsetArguments(s.t, s.cs, s.out, kCoordTool);
}

void DataInputContext(Step& s, NcDataInputContext* c) {
  c->cs = s.cs;
  c->line = s.Line();
  c->block = &s.b;
  c->table = &s.g;
  c->card = s.Card();
  c->machine_type = s.tables.axes->machineType;
  c->num_tools = static_cast<int>(s.tables.tools->numOfTools);
  c->five_axis = s.tables.tools->fiveAxisMode != 0;
  c->spran_card = s.t.spran_card;
  c->non_axis_precision = s.t.non_axis_precision;
  for (const int slot : kAllAxes) {
    if (s.Axis(slot) != nullptr) c->axis_slots |= 1u << slot;
  }
}

// Whether the block has a P word that no code of the block reads (a dwell,
// G10, a call or return, a work system, a cycle or pattern, a user code, the
// spindle speed check) while moving by an arc (where it would be a number of
// turns) or by a move that a modal call (G66) on since an earlier line
// follows with its call (where it would name another program than the one
// the G66 line named).
bool ArcLeavesPUnread(Step& s) {
  const NcBlockRecord& b = s.b;
  if (!s.Present(kSlotP)) return false;
  const bool arc = s.ModalIs(1, kArcInterpolationCW) || s.ModalIs(1, kArcInterpolationCCW);
  const bool modal_call_move = b.call_modal_a != 0 && s.HasAxisWord();
  if (!arc && !modal_call_move) return false;
  // A cycle reads the P, unless the block's own motion code ends the cycle.
  if (!s.ModalIs(9, kCannedCycleCancel) && b.group_present[1] == 0) return false;
  for (const int group : {0, 14, 19, 20, 24}) {
    if (b.group_present[group] != 0) return false;
  }
  if (b.m_flags[98] != 0 || b.m_flags[99] != 0) return false;
  // Only a call of the block's own reads it (a G65 or G66 line names its
  // code in group 0; an alias M code's line is a single call; under G66.1
  // every line is a call). A modal call (G66) on since an earlier line calls
  // after the arc with its own program and arguments, and a program number
  // kept from an earlier call is no reader either.
  return b.call_simple == 0 && b.call_modal_b == 0;
}

// The code that would read the block's axis words beside a code that takes
// them as values to store (G10, G52, G92), or 0 for none: a motion code
// (group 1), a canned cycle (group 9, its cancel aside) or a cycle or
// pattern of group 19. The record holds one word per letter, so the move or
// cycle would go without its words, or with the stored ones, and the stored
// values could be the cycle's depth or the move's end. The code in *reader.
bool ReaderBesideStoredWords(const Step& s, int32_t* reader) {
  const NcBlockRecord& b = s.b;
  if (b.group_present[0] == 0) return false;
  const int32_t code = b.group_code[0];
  const NcGroupTable& g = s.g;
  if (code != g[kDataInputByProgram] && code != g[kLocalCoordSysSet] &&
      code != g[kCoordinateSystemSet]) {
    return false;
  }
  if (b.group_present[1] != 0) {
    *reader = b.group_code[1];
  } else if (b.group_present[9] != 0 && !s.ModalIs(9, kCannedCycleCancel)) {
    *reader = b.group_code[9];
  } else if (b.group_present[19] != 0) {
    *reader = b.group_code[19];
  } else {
    return false;
  }
  return true;
}

// A G code as a program writes it: "G2", "G1.1", "G0.5".
std::string GCodeText(int32_t code) {
  char text[32];
  if (code < 0) {
    std::snprintf(text, sizeof text, "G0.%lld", -static_cast<long long>(code));
  } else if (code >= 1000) {
    std::snprintf(text, sizeof text, "G%d.%d", code % 1000, code / 1000);
  } else {
    std::snprintf(text, sizeof text, "G%d", code);
  }
  return text;
}

// Group 0 (named in the block): what it writes and where the line goes on.
Next GroupZero(Step& s) {
  const int32_t code = s.b.group_code[0];
  const NcGroupTable& g = s.g;
  if (code == g[kDwell]) {
    s.Name(code);
    if (s.Present(kSlotP)) {
      s.out.Printf("P%.3lf", s.Value(kSlotP));
    } else if (s.Present(kSlotX)) {
      s.out.Printf("X%.3lf", s.Value(kSlotX));
    } else if (s.Present(kSlotF)) {
      s.out.Printf("F%.3lf", s.Value(kSlotF));
      s.b.addr_count[kSlotF] = 0;
    } else {
      s.out.Printf(" DWE%d", 0);
    }
    // The block's own move comes after its dwell, as the card runs the line.
    return s.DwellMoves() ? Next::kMotion : Next::kTail;
  }
  if (code == g[kCylindricalInterpolation] || code == g[kMultiStepSkipFunc1] ||
      code == g[kMultiStepSkipFunc2] || code == g[kMultiStepSkipFunc3] ||
      code == g[kToolLengthAutoMeasure] || code == g[kSingleDirectionPosition] ||
      code == g[kCoordSystemSetCancel]) {
    s.Name(code);
    return Next::kMotion;
  }
  if (code == g[kZIMODataSetting]) {
    s.Name(code);
    if (s.Present(kSlotI) && s.Present(kSlotK)) {
      s.out.Printf("I%.0lf=%lf", s.Value(kSlotI), s.Value(kSlotK));
    } else if (s.Present(kSlotP) && s.Present(kSlotK)) {
      s.out.Printf("P%.0lf=%lf", s.Value(kSlotP), s.Value(kSlotK));
    } else if (s.Present(kSlotQ) && s.Present(kSlotK)) {
      s.out.Printf("Q%.0lf=%lf", s.Value(kSlotQ), s.Value(kSlotK));
    }
    return Next::kMotion;
  }
  if (code == g[kDataInputByProgram]) {
    NcDataInputContext c;
    DataInputContext(s, &c);
    if (s.Present(kSlotL)) {
      // A tool's values the card gets go into the host's record too: the
      // tool texts sent later are made from it (a D word after #2401 = 3
      // used to send a radius of 0).
      if (WriteDataInputText(c, s.out) > 0) {
        TablesDataInput port(s.tables, s.cs, s.Metric());
        MirrorToolDataInput(c, port);
      }
    } else {
      TablesDataInput port(s.tables, s.cs, s.Metric());
      ApplyDataInput(c, port);
    }
    return Next::kTail;
  }
  if (code == g[kSharedMemoryWrite]) {
    if (s.NotSkipped()) {
      NcDataInputContext c;
      DataInputContext(s, &c);
      WriteSharedMemoryText(c, s.out);
    }
    return Next::kTail;
  }
  if (code == g[kReturnZeroPointCheck] || code == g[kReturnTo1stZeroPoint] ||
      code == g[kReturnTo2ndZeroPoint]) {
    SetOffsetKindFromWords(s.tables, s.cs, s.b, kCoordInterm, 0.0, true, s.Incremental(),
                           s.Metric());
    FormatAxisMove(s.motion, s.out);
    return Next::kTail;
  }
  if (code == g[kAutoReturnTo1stZero]) {
    FormatAxisMove(s.motion, s.out);
    return Next::kTail;
  }
  if (code == g[kSkipFunction]) {
    s.Name(code);
    FormatFeed(s.motion, s.out, s.b.group_code[5]);
    if (s.b.addr_count[kSlotF] == 0) s.b.addr_count[kSlotF] = 1;
    return Next::kMotion;
  }
  if (code == g[kToolOffsetIncrease] || code == g[kToolOffsetDecrease] ||
      code == g[kToolOffsetIncrease2] || code == g[kToolOffsetDecrease2]) {
    if (!s.ModalIs(9, kCannedCycleCancel)) return Next::kMotion;
    if (!s.ModalIs(7, kToolRadiusCompCancel)) {
      if (s.Card() != nullptr) CodeError(*s.Card(), s.cs, s.Line(), kErrToolOffsetInCutterComp);
      return Next::kMotion;
    }
    const double d = std::trunc(s.Value(kSlotD));
    if (!(d >= 1 && d <= 100)) return Next::kMotion;
    const double factor = code == g[kToolOffsetIncrease]    ? 1.0
                          : code == g[kToolOffsetDecrease]  ? -1.0
                          : code == g[kToolOffsetIncrease2] ? 2.0
                                                            : -2.0;
    // The offset in the block's unit, as the word it is added to (both are
    // converted into the axis's unit with the move).
    for (const int slot : kAllAxes) {
      if (!s.Present(slot) || s.Axis(slot) == nullptr) continue;
      s.b.addr_value[slot] += factor * GetToolGeometryOffset(s.tables, s.cs, static_cast<int>(d) - 1,
                                                             kAddressNames[slot + 1], s.Metric());
    }
    return Next::kMotion;
  }
  if (code == g[kLocalCoordSysSet]) {
    s.Name(code);
    s.Totals();
    SetLocalOffsetsFromWords(s.tables, s.cs, s.b, 0.0, true, s.Incremental(), s.Metric());
    FormatOffsetArguments(s.t, s.cs, s.out, kCoordG54Local);
    return Next::kTail;
  }
  if (code == g[kCoordinateSystemSet]) {
    s.Name(code);
    for (const int slot : kAllAxes) {
      if (s.Present(slot) && s.Axis(slot) != nullptr) {
        SetAxisOffsetValue(s.tables, s.cs, slot, kCoordG92, s.Value(slot), false, s.Metric());
      }
    }
    FormatOffsetArguments(s.t, s.cs, s.out, kCoordG92);
    return Next::kTail;
  }
  if (code == g[kSetBufferMode]) {
    // G10.2 L0/L1/L2: the fill mode of the system's rotary buffer, handed to
    // whoever feeds the card (a block skipped by the switch changes nothing).
    NcFillModeState* fill = s.t.cs[s.cs].fill_mode;
    if (fill != nullptr && s.NotSkipped()) fill->SetBufferModeFromBlock(s.b);
    return Next::kMotion;
  }
  // The codes without text go on to the motion.
  return Next::kMotion;
}

// Hands the block to the lathe cycle its group-19 code names.
void LatheCycle(Step& s) {
  NcTranslatorCs& state = s.t.cs[s.cs];
  NcLatheCycleContext c{s.t,       s.tables,          s.cs,           s.b,
                        s.motion,  state.line,        state.program_id, state.lathe,
                        s.t.profiles, state.fill_mode, state.cycle_files};
  const int32_t code = s.b.group_code[19];
  if (code == s.g[kMultiRemovalTurn]) {
    RunLatheCycle(c, NcLatheCycleKind::kTurn);
  } else if (code == s.g[kMultiRemovalFace]) {
    RunLatheCycle(c, NcLatheCycleKind::kFace);
  } else if (code == s.g[kMultiPattern]) {
    RunLatheCycle(c, NcLatheCycleKind::kPattern);
  } else if (code == s.g[kMultiFinishing]) {
    FinishingCycle(c);
  }
}

// Where a block read while a roughing cycle collects its contour stands
// (see LeaveLatheContour).
NcContourPlace LatheContourPlace(Step& s) {
  NcTranslatorCs& state = s.t.cs[s.cs];
  NcLatheCycleContext c{s.t,       s.tables,          s.cs,           s.b,
                        s.motion,  state.line,        state.program_id, state.lathe,
                        s.t.profiles, state.fill_mode, state.cycle_files};
  const int32_t code = s.b.group_code[19];
  if (code == s.g[kMultiRemovalTurn]) return LeaveLatheContour(c, NcLatheCycleKind::kTurn);
  if (code == s.g[kMultiRemovalFace]) return LeaveLatheContour(c, NcLatheCycleKind::kFace);
  if (code == s.g[kMultiPattern]) return LeaveLatheContour(c, NcLatheCycleKind::kPattern);
  return NcContourPlace::kInside;
}

// Step 16: the groups the block names, in the order 2, 1, 3..26, 0.
Next Groups(Step& s) {
  NcBlockRecord& b = s.b;
  const NcGroupTable& g = s.g;
  // A roughing cycle collecting its contour takes the whole block, unless
  // the reading has left the contour without its Q line: then the cycle is
  // refused; the program's end goes on as its own block, a block past the
  // contour is not sent and the card stops there (the refusal stops the
  // reading).
  if (s.Lathe() && b.capture_flag == 1 && b.group_code[19] != g[kMultiFinishing]) {
    const NcContourPlace place = LatheContourPlace(s);
    if (place == NcContourPlace::kInside) {
      LatheCycle(s);
      return Next::kDrop;
    }
    if (place == NcContourPlace::kOutside) return Next::kStop;
  }
  static constexpr int kOrder[] = {2,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0};
  // Set when a code the block names ends it: the block's later codes and its
  // motion are cut off, but the groups a rewind restated still take their
  // defaults, or a mirror or rotation the rewind cancelled would live on.
  bool ended = false;
  for (const int group : kOrder) {
    if (b.group_present[group] == 0) continue;
    if (ended && s.Named(group)) continue;
    const int32_t code = b.group_code[group];
    switch (group) {
      case 2:
        if (code == g[kXYPlaneSelect]) {
          s.out.Put("NRM K-1 ");
        } else if (code == g[kZXPlaneSelect]) {
          s.out.Put("NRM J-1 ");
        } else if (code == g[kYZPlaneSelect]) {
          s.out.Put("NRM I-1 ");
        }
        s.Name(code);
        if (s.t.line_break_after_plane && b.block_delete == 0 && b.m_flags[1] == 0) {
          s.out.Put('\r');
          s.t.line_break_after_plane = false;
        }
        break;
      case 1:
        if (!s.ModalIs(9, kCannedCycleCancel)) {
          b.group_code[9] = g[kCannedCycleCancel];
          s.Name(g[kCannedCycleCancel]);
        }
        if (code == g[kPositioning] || code == g[kSplineInterpolation] ||
            code == g[kPvtInterpolation]) {
          s.Name(code);
        } else if (code == g[kLinearInterpolation]) {
          s.Name(code);
          FormatFeed(s.motion, s.out, b.group_code[5]);
          if (b.addr_count[kSlotF] == 0) b.addr_count[kSlotF] = 1;
        } else if (code == g[kArcInterpolationCW] || code == g[kArcInterpolationCCW]) {
          s.out.Put(s.ModalIs(4, kIjkAbsolute) ? "ABS(R) " : "INC(R) ");
          s.Name(code);
          if (b.addr_count[kSlotF] == 0) b.addr_count[kSlotF] = 1;
        }
        break;
      case 3:
        if (code == g[kAbsoluteMode]) {
          s.out.Put("ABS ");
        } else if (code == g[kIncrementalMode]) {
          s.out.Put("INC ");
        }
        s.Name(code);
        break;
      case 4:
        if (code == g[kIjkIncremental]) {
          s.out.Put("INC(R) ");
        } else if (code == g[kIjkAbsolute]) {
          s.out.Put("ABS(R) ");
        }
        break;
      case 5:
      case 6:
        if (b.addr_count[kSlotF] == 0) b.addr_count[kSlotF] = 1;
        s.Name(code);
        break;
      case 7:
        s.Name(code);
        if (code == g[kToolRadiusCompCancel]) {
          s.out.Printf("CC0 M%d=%d", 158 + static_cast<int>(s.cs), 0);
        } else if (code == g[kToolRadiusCompLeft]) {
          s.out.Put("CC1 ");
        } else if (code == g[kToolRadiusCompRight]) {
          s.out.Put("CC2 ");
        }
        break;
      case 8:
        ToolLength(s, false);
        break;
      case 9:
        if (g.machine == 1) {
          if (code == g[kCannedCycleCancel]) {
            s.Name(code);
          } else {
            s.out.Printf("CC0 M%d=%d", 158 + static_cast<int>(s.cs), 0);
          }
        }
        break;
      case 11:
        if (code == g[kScalingCancel]) {
          for (const int slot : kAllAxes) {
            if (s.Axis(slot) == nullptr) continue;
            SetAxisOffsetValue(s.tables, s.cs, slot, kCoordScale, 1.0, false, s.Metric());
            SetAxisOffsetValue(s.tables, s.cs, slot, kCoordCenterScale, 0.0, false, s.Metric());
          }
          s.Totals();
          if (s.Named(11)) ended = true;
          break;
        }
        if (code == g[kScaling]) {
          for (const int slot : kAllAxes) {
            if (!s.Present(slot) || s.Axis(slot) == nullptr) continue;
            if (slot >= kSlotX && slot <= kSlotZ) {
              SetAxisOffsetValue(s.tables, s.cs, slot, kCoordCenterScale, s.Value(slot), false,
                                 s.Metric());
              SetAxisOffsetValue(s.tables, s.cs, slot, kCoordScale,
                                 s.Value(kSlotI + (slot - kSlotX)), false, false);
            } else {
              SetAxisOffsetValue(s.tables, s.cs, slot, kCoordScale, s.Value(slot), false, false);
            }
          }
          s.Totals();
          if (s.Named(11)) ended = true;
          break;
        }
        break;
      case 14: {
        if (!SelectWorkOffset(s.tables, s.cs, b, s.Line())) break;
        s.Name(code);
        s.Totals();
        FormatActiveWorkOffsetArguments(s.t, s.cs, s.out);
        break;
      }
      case 16:
        if (code == g[kCoordSysRotation] && s.Present(kSlotR)) {
          SetRotationFromBlock(s.tables, s.cs, b);
          s.Totals();
          s.Name(code);
          // The rotation block itself counts as a block under rotation: the
          // first move after it with one plane word must carry the other
          // one too, or the rotated partner coordinate never reaches the card.
          s.t.rotation_follow = true;
          if (s.Named(16)) ended = true;
          break;
        }
        if (code == g[kCoordSysRotationCancel]) {
          s.t.rotation_follow = false;
          CancelRotation(s.tables, s.cs);
          s.Totals();
          s.Name(code);
        }
        break;
      case 18:
        if (code == g[kProgramMirrorCancel]) {
          for (const int slot : kAllAxes) {
            NcAxis* axis = s.Axis(slot);
            if (axis == nullptr) continue;
            axis->mirrorActive = 0;
            SetAxisOffsetValue(s.tables, s.cs, slot, kCoordMirror, 1.0, false, false);
          }
          s.Totals();
          s.Name(code);
          if (s.Named(18)) ended = true;
          break;
        }
        if (code == g[kProgramMirrorImage]) {
          for (const int slot : kAllAxes) {
            NcAxis* axis = s.Axis(slot);
            if (!s.Present(slot) || axis == nullptr) continue;
            axis->mirrorActive = 1;
            SetAxisOffsetValue(s.tables, s.cs, slot, kCoordMirror, s.Value(slot), false, false);
          }
          s.Totals();
        }
        s.Name(code);
        break;
      case 19:
        if (g.machine == kMachineLathe) {
          b.capture_flag = 0;
          LatheCycle(s);
        }
        break;
      case 20: {
        // Without a card name its words would be another routine's.
        if (!WriteGCodeName(s.motion, s.out, code)) return Next::kEnd;
        for (int slot = 0; slot < kSlotNone; ++slot) {
          if (!s.Present(slot) || slot == kSlotG || slot == kSlotN || slot == kSlotO) continue;
          double v = s.Value(slot);
          if (slot == kSlotM && b.m_count > 0) v = b.m_value[b.m_count - 1];
          if (slot == kSlotD || slot == kSlotE) s.out.Put(' ');
          s.out.Word(kAddressNames[slot + 1], v, s.t.non_axis_precision);
        }
        return Next::kEnd;
      }
      case 24:
        s.Name(code);
        if (s.Present(kSlotP)) s.out.Printf("P%lf", s.Value(kSlotP));
        if (s.Present(kSlotQ)) s.out.Printf("Q%lf", s.Value(kSlotQ));
        if (s.Present(kSlotR)) s.out.Printf("R%lf", s.Value(kSlotR));
        break;
      case 0:
        return GroupZero(s);
      default:  // 10, 12, 13, 15, 17, 21, 22, 23, 25, 26
        s.Name(code);
        break;
    }
  }
  return ended ? Next::kTail : Next::kMotion;
}

void Motion(Step& s) {
  NcBlockRecord& b = s.b;
  if (s.ModalIs(16, kCoordSysRotation)) {
    if (s.Incremental()) {
      for (const int slot : {kSlotX, kSlotY, kSlotZ}) {
        if (!s.Present(slot)) b.addr_value[slot] = 0.0;
      }
    }
    if (s.t.rotation_follow) {
      int first = kSlotX, second = kSlotY;
      if (s.ModalIs(2, kZXPlaneSelect)) {
        first = kSlotZ, second = kSlotX;
      } else if (s.ModalIs(2, kYZPlaneSelect)) {
        first = kSlotY, second = kSlotZ;
      }
      if (s.Present(first) != s.Present(second)) {
        if (b.addr_count[first] == 0) b.addr_count[first] = 1;
        if (b.addr_count[second] == 0) b.addr_count[second] = 1;
      }
    }
    s.t.rotation_follow = true;
  }
  // F is read in the units in force, as a G1 that names itself re-reads it:
  // after a G20 or G21 the feed the card holds was read in the other units,
  // so it goes again before the block's move, and an arc, a modal move or a
  // rapid then a modal arc cut at the feed a named G1 would. A cycle sends
  // its own feed.
  const bool cycle = !s.ModalIs(9, kCannedCycleCancel) || (s.Lathe() && b.group_present[19] != 0);
  const int units = s.Metric() ? 1 : 0;
  if (!cycle && s.motion.feed_units != nullptr && *s.motion.feed_units >= 0 &&
      *s.motion.feed_units != units &&
      (s.ModalIs(5, kFeedPerMinute) || s.ModalIs(5, kFeedPerRevolution))) {
    FormatFeed(s.motion, s.out, b.group_code[5]);
  }
  if (s.Lathe()) {
    FormatLatheMotion(s.motion, s.out);
  } else {
    FormatMillMotion(s.motion, s.out);
  }
}

void Tail(Step& s) {
  NcBlockRecord& b = s.b;
  if (!s.g.at_move_tool_change) ToolChange(s);
  if (s.Present(kSlotS)) {
    const double v = s.Value(kSlotS);
    if (s.GroupZeroIs(kCoordinateSystemSet)) {
      s.out.Printf("S%.0fM%d==%.0f", v, 27, b.max_spindle_speed);
    } else if (s.ModalIs(13, kConstantSurfaceSpeed)) {
      s.out.Printf("S%.0fM%d==%.0lf", v, 32, v);
    } else {
      s.out.Printf("S%.0fM%d==%.0f", v, 26, v);
    }
    s.t.dwe0_needed = true;
  }
  for (uint32_t i = 0; i < b.m_count && i < static_cast<uint32_t>(kMaxMWords); ++i) {
    const double v = b.m_value[i];
    switch (b.m_kind[i]) {
      case kMStandard: {
        const int n = static_cast<int>(v);
        if (n >= 0 && n < 100 && s.g.at_front[n] == 0) s.out.Printf("M%d.%03d", n, s.cs);
        break;
      }
      case kMOther: {
        const double whole = std::trunc(v);
        const int fraction = static_cast<int>((v - whole + 0.0005) * 100.0);
        s.out.Printf("M%d.%02d%01d", static_cast<int>(whole), fraction, s.cs);
        break;
      }
      case kMArgument:
        s.out.Printf("M%lf", v);
        break;
      default:
        break;
    }
  }
  // Stop and end words.
  if (b.m_flags[0]) {
    s.out.Put(" DWE4STOP");
  } else if (b.m_flags[1]) {
    s.out.Printf("\rIF(M%d & %lu > 0) DWE6STOP", 2, 8ul);
  } else if (b.m_flags[98] || b.m_flags[99]) {
  } else if (b.m_flags[2] || b.m_flags[30]) {
    if (s.g.machine == 1) {
      s.Name(s.g[kToolLengthCompCancel]);
      s.out.Printf("H%2.lf", 0.0);
      FormatOffsetArguments(s.t, s.cs, s.out, kCoordTool);
    }
    s.out.Printf("CC0 M%d=%d", 158 + static_cast<int>(s.cs), 0);
    s.Name(s.g[kLocalCoordSysSet]);
    FormatOffsetArguments(s.t, s.cs, s.out, kCoordG54Local);
    s.out.Put("M5M9");
  }
}

// What the card's place after the block is, from the axis words it wrote.
enum class Follow {
  kWords,        // the words move it on: absolute ones set, distances add
  kWordsAlone,   // what went before is lost; absolute words set their axes
  kLost,         // nothing of it is known
};

// A straight move or an arc is followed: in absolute mode it sets the axes
// it names, in incremental mode it moves them by its words. A change of
// offsets, tool length, coordinate system, rotation, scaling or mirror is
// written before the block's move: what went before is lost, but the
// block's absolute words still set their axes (so does the first block of a
// rewind or a search, whose restated state comes first). Whatever else
// moves the card or bends its path (a reference return, a cycle, a call, a
// routine or tool change after the move, a block the card may skip) leaves
// nothing known. Two places are followed: the card's own, for a resume, in
// the main program's blocks alone and not under compensation (which moves
// the card off the words); and the programmed point, for the arc check, in
// every program (a called one's too), compensation on or off (the words
// still give the programmed path).
struct Follows {
  Follow card = Follow::kLost;
  Follow programmed = Follow::kLost;
};

Follows Followable(const Step& s, bool dropped) {
  const NcBlockRecord& b = s.b;
  if (dropped || b.block_delete != 0 || b.capture_flag != 0) return {};
  if (b.call_modal_a != 0 || b.call_modal_b != 0) return {};
  if (s.Named(0) && !s.GroupZeroIs(kDwell)) return {};
  if (!s.ModalIs(9, kCannedCycleCancel) || s.ModalIs(8, kToolCompInToolAxisDir) || s.Named(19) ||
      s.Named(20)) {
    return {};
  }
  if (s.Present(kSlotT)) return {};
  if (s.g.uvw_incremental && (s.Present(kSlotU) || s.Present(kSlotV) || s.Present(kSlotW))) {
    return {};
  }
  const int32_t g1 = b.group_code[1];
  if (b.motion_block != 0 && g1 != s.g[kPositioning] && g1 != s.g[kLinearInterpolation] &&
      g1 != s.g[kArcInterpolationCW] && g1 != s.g[kArcInterpolationCCW]) {
    return {};
  }
  if (b.m_flags[6] || b.m_flags[98] || b.m_flags[99]) return {};
  for (uint32_t i = 0; i < b.m_count && i < static_cast<uint32_t>(kMaxMWords); ++i) {
    if (b.m_kind[i] != kMStandard) return {};
  }
  constexpr uint32_t kPlainGroups = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) |
                                    (1u << 9) | (1u << 10) | (1u << 13) | (1u << 15) |
                                    (1u << 24);
  Follows f;
  f.programmed = (s.named_groups & ~kPlainGroups & ~1u) != 0 || s.Present(kSlotH)
                     ? Follow::kWordsAlone
                     : Follow::kWords;
  const bool card = s.t.cs[s.cs].main_program && s.ModalIs(7, kToolRadiusCompCancel);
  f.card = card ? f.programmed : Follow::kLost;
  return f;
}

// Moves a followed place on by what the block wrote.
inline void MovePlace(NcCardPoint& now, Follow follow, bool incremental,
                      const NcCardPoint& written) {
  if (follow != Follow::kWords) now = NcCardPoint{};
  if (follow == Follow::kLost) return;
  for (int slot = 0; slot < 9; ++slot) {
    if (!written.known[slot]) continue;
    if (incremental) {
      now.at[slot] += written.at[slot];
    } else {
      now.known[slot] = true;
      now.at[slot] = written.at[slot];
    }
  }
}

// Whatever the card is given, its arc by centre runs on one radius: an end
// point farther from the centre or nearer than the start cuts another arc
// than the program drew (most often centres written from the arc's start,
// as other controls read them, while this one reads them absolute, G90.1).
// The two radii are compared as the card gets them (its words' values, in
// the axes' units) and the block is warned about when they differ by more
// than kArcRadiusTolerance, or where the card's words are coarse, by more
// than four steps of their last digit. Only when the start is known and the
// block changes nothing before its move.
void CheckArcRadii(Step& s, const NcCardPoint& start, const NcCardPoint& written,
                   const NcCardPoint& centre, Follow follow) {
  const NcBlockRecord& b = s.b;
  if (follow != Follow::kWords || b.motion_block == 0 || s.t.cs[s.cs].resume_cut != nullptr ||
      s.Card() == nullptr) {
    return;
  }
  if (!s.ModalIs(1, kArcInterpolationCW) && !s.ModalIs(1, kArcInterpolationCCW)) return;
  int pair[2] = {kSlotX, kSlotY};
  if (s.ModalIs(2, kZXPlaneSelect)) {
    pair[0] = kSlotZ, pair[1] = kSlotX;
  } else if (s.ModalIs(2, kYZPlaneSelect)) {
    pair[0] = kSlotY, pair[1] = kSlotZ;
  }
  const bool centre_absolute = s.ModalIs(4, kIjkAbsolute);
  const bool incremental = s.Incremental();
  double from[2], to[2], at[2];
  bool any_centre = false;
  for (int i = 0; i < 2; ++i) {
    const int slot = pair[i];
    if (!start.known[slot]) return;
    from[i] = start.at[slot];
    to[i] = !written.known[slot] ? from[i] : incremental ? from[i] + written.at[slot]
                                                         : written.at[slot];
    any_centre = any_centre || centre.known[slot];
    if (centre_absolute) {
      // An absolute centre word left out: what the card takes is not known.
      if (!centre.known[slot]) return;
      at[i] = centre.at[slot];
    } else {
      at[i] = from[i] + (centre.known[slot] ? centre.at[slot] : 0.0);
    }
  }
  if (!any_centre) return;  // an arc by its radius
  const double r0 = std::hypot(from[0] - at[0], from[1] - at[1]);
  const double r1 = std::hypot(to[0] - at[0], to[1] - at[1]);
  const bool metric = CardLengthMetric(s.tables, s.cs, pair[0]);
  double tolerance = metric ? kArcRadiusTolerance : kArcRadiusTolerance / 25.4;
  const NcAxis* axis = s.Axis(pair[0]);
  if (axis != nullptr && axis->precision < 9) {
    tolerance = std::max(tolerance, 4.0 * std::pow(10.0, -static_cast<double>(axis->precision)));
  }
  if (!(std::fabs(r1 - r0) > tolerance)) return;
  char text[256];
  const char* unit = metric ? "mm" : "in";
  if (centre_absolute) {
    std::snprintf(text, sizeof text,
                  "Arc end is %.4f %s from its centre, its start %.4f %s: the centre is "
                  "absolute (G90.1); centres written from the arc's start need G91.1",
                  r1, unit, r0, unit);
  } else {
    std::snprintf(text, sizeof text,
                  "Arc end is %.4f %s from its centre, its start %.4f %s: the card cuts "
                  "another arc",
                  r1, unit, r0, unit);
  }
  NcErrorReport report;
  report.id = kWarnArcRadii;
  report.mode = NcErrorMode::kWarning;
  report.type = NcErrorType::kCode;
  report.line = s.Line();
  report.axis = kNoAxis;
  report.text = text;
  s.Card()->RecordError(s.cs, report);
}

// Records where the block started (a block of the main program) and moves
// the followed places on by what the block wrote: the card's by its words
// as written, the programmed point by their values before rounding.
void FollowBlock(Step& s, const NcCardPoint& start, const NcCardPoint& written,
                 const NcCardPoint& values, const NcCardPoint& centre, bool dropped) {
  NcTranslatorCs& state = s.t.cs[s.cs];
  if (state.main_program) state.starts.Record(state.program_id, state.line, start);
  NcCardPoint& now = state.starts.current;
  if (state.resume_cut != nullptr) {
    // The rest of a cut block ends where the card's move was going.
    now = NcCardPoint{};
    for (int slot = 0; slot < 9; ++slot) {
      if (!state.resume_cut->written[slot]) continue;
      now.known[slot] = true;
      now.at[slot] = state.resume_cut->end[slot];
    }
    state.programmed = now;
    return;
  }
  const Follows follow = Followable(s, dropped);
  // (Most blocks are no arcs by centre: the check is called for those alone.)
  if (!dropped && follow.programmed == Follow::kWords && s.b.motion_block != 0 &&
      centre.known[kSlotX] + centre.known[kSlotY] + centre.known[kSlotZ] != 0) {
    CheckArcRadii(s, state.programmed, values, centre, follow.programmed);
  }
  const bool incremental = s.Incremental();
  MovePlace(now, follow.card, incremental, written);
  MovePlace(state.programmed, follow.programmed, incremental, values);
}

}  // namespace

void FormatOffsetArguments(NcTranslator& t, unsigned cs, NcLineWriter& out, int kind) {
  NcControlTables& tables = *t.tables;
  const CoordSysOffsets& o = (*tables.offsets)[cs];
  const NcBlockRecord& b = *t.cs[cs].block;
  const NcGroupTable& g = *tables.codes;
  int entry = kCoordTool;
  switch (kind) {
    case 0: entry = o.workKind; break;
    case 14: entry = o.localKind; break;
    case 24: entry = kCoordG53P1; break;
    case 25: entry = kCoordG53P1 + static_cast<int>(o.extendedNumber); break;
    case 6: entry = kCoordG92; break;
    case 7: entry = kCoordCommon; break;
    default: break;
  }
  if (entry < 0 || entry >= kOffsetKinds) entry = kCoordTool;
  for (const int slot : kAllAxes) {
    const NcAxis* axis = tables.axes->FindAt(cs, slot);
    if (axis == nullptr || axis->motorIndex >= kOffsetRows) continue;
    if (kind == 6 && b.addr_count[slot] == 0) continue;
    out.Printf("%c%lf", axis->letter, o.entry[axis->motorIndex][static_cast<std::size_t>(entry)]);
  }
  const double h = std::trunc(b.addr_value[kSlotH]);
  if (b.group_code[8] == g[kToolTipPathFollowing] && h >= 1) {
    // In the unit of the offsets beside it: the tool axis's (Z's).
    const bool metric = CardLengthMetric(tables, cs, kSlotZ);
    // H names the tool by its number; the tool values are read by record
    // index (a number past the table reads as no tool).
    const int index = h <= kToolRecords ? static_cast<int>(h) - 1 : kToolRecords;
    out.Printf("L%lf", NcValueByKind(tables, cs, index, 'L', kToolPivotLength, metric) +
                           NcValueByKind(tables, cs, index, 'L', kToolLength, metric));
  }
  out.Put(b.group_code[8] == g[kToolCompInToolAxisDir] ? "\r" : "DWE0");
}

void FormatActiveWorkOffsetArguments(NcTranslator& t, unsigned cs, NcLineWriter& out) {
  const CoordSysOffsets& o = (*t.tables->offsets)[cs];
  if (o.machineCoords) {
    FormatOffsetArguments(t, cs, out, kCoordG53P1);
  } else if (o.extendedNumber != 0) {
    out.Printf("P%u", o.extendedNumber);
    FormatOffsetArguments(t, cs, out, kCoordG54P1);
  } else {
    FormatOffsetArguments(t, cs, out, kCoordG54);
  }
}

char WordWithoutCardText(const NcBlockRecord& b) {
  // (G, N and O hold code numbers, checked when they are read.)
  for (int slot = 0; slot < kSlotNone; ++slot) {
    if (slot == kSlotG || slot == kSlotM || slot == kSlotN || slot == kSlotO) continue;
    if (b.addr_count[slot] > 0 && !std::isfinite(b.addr_value[slot])) {
      return kAddressNames[slot + 1];
    }
  }
  for (uint32_t i = 0; i < b.m_count && i < static_cast<uint32_t>(kMaxMWords); ++i) {
    if (!std::isfinite(b.m_value[i])) return 'M';
    // (An M code kept whole is written with its integer part.)
    if (b.m_kind[i] == kMOther && !(std::fabs(b.m_value[i]) < 2147483648.0)) return 'M';
  }
  return b.synchronous_m == kSynchronousMOutOfRange ? 'M' : 0;
}

bool RefuseWordWithoutCardText(NcCardSide* card, unsigned cs, uint32_t line,
                               const NcBlockRecord& b) {
  const char bad = WordWithoutCardText(b);
  if (bad == 0) return false;
  const char letter[2] = {bad, '\0'};
  if (card != nullptr) CodeError(*card, cs, line, kErrLetterCodeInvalid, {letter});
  return true;
}

void ResetAtMainProgramEnd(NcControlTables& t, unsigned cs, NcBlockRecord& block) {
  if (cs > 1 || t.codes == nullptr || t.axes == nullptr || t.offsets == nullptr) return;
  const NcGroupTable& g = *t.codes;
  block.addr_value[kSlotH] = 0.0;
  if (t.tools != nullptr) SelectToolLengthOffset(t, cs, block);
  block.group_code[11] = g[kScalingCancel];
  block.group_code[18] = g[kProgramMirrorCancel];
  CoordSysOffsets& o = (*t.offsets)[cs];
  for (const int slot : kAllAxes) {
    NcAxis* axis = t.axes->FindAt(cs, slot);
    if (axis == nullptr || axis->motorIndex >= kOffsetRows) continue;
    axis->mirrorActive = 0;
    auto& row = o.entry[axis->motorIndex];
    row[kCoordScale] = 1.0;
    row[kCoordCenterScale] = 0.0;
    row[kCoordMirror] = 1.0;
    for (int kind = kCoordG54Local; kind <= kCoordG59Local; ++kind) {
      row[static_cast<std::size_t>(kind)] = 0.0;
    }
  }
  UpdateOffsetTotals(o);
}

void RefuseLine(NcTranslator& t, NcProgramBuffer& program, const NcBlockRecord& previous) {
  const NcBlockRecord& line = program.block;
  const NcGroupTable* g = t.tables != nullptr ? t.tables->codes : nullptr;
  NcLatheCycleSets& sets = t.cs[program.cs & 1u].lathe;
  // The capture of the roughing cycle of `code`, or null.
  const auto capture_of = [&](int32_t code) -> NcLatheCapture* {
    if (g == nullptr || g->machine != kMachineLathe) return nullptr;
    const GFunction codes[] = {kMultiRemovalTurn, kMultiRemovalFace, kMultiPattern};
    const NcLatheCycleKind kinds[] = {NcLatheCycleKind::kTurn, NcLatheCycleKind::kFace,
                                      NcLatheCycleKind::kPattern};
    for (int i = 0; i < 3; ++i) {
      if (code == (*g)[codes[i]]) return &sets.capture[static_cast<int>(kinds[i])];
    }
    return nullptr;
  };
  const auto label = [](double v) { return v >= 0.0 && v < 4294967296.0; };
  // The contour the record was collecting, or the cycle this line starts
  // (its Q label read).
  NcLatheCapture* collecting =
      previous.capture_flag == 1 ? capture_of(previous.group_code[19]) : nullptr;
  NcLatheCapture* starting = nullptr;
  const int32_t code = line.group_code[19];
  int64_t p = -1, q = 0;
  if (collecting == nullptr && line.group_present[19] != 0 && line.addr_count[kSlotQ] != 0 &&
      label(line.addr_value[kSlotQ])) {
    starting = capture_of(code);
    q = static_cast<int64_t>(line.addr_value[kSlotQ]);
    if (line.addr_count[kSlotP] != 0 && label(line.addr_value[kSlotP])) {
      p = static_cast<int64_t>(line.addr_value[kSlotP]);
    }
  }
  const bool ended = collecting != nullptr &&
                     RefuseContourLine(*collecting, line, t.profiles, program.program_id);
  DropBlock(program.block, previous);
  if (ended) program.block.capture_flag = 0;
  if (starting == nullptr) return;
  // The contour after the refused cycle line is taken up to its Q label and
  // dropped there, as that of a refused contour line; when no line after
  // carries the label nothing would end it, and the lines run as they are.
  uint32_t found = program.parse_line;
  if (program.parse_line == 0 ||
      !FindLabel(program, &found, 'N', static_cast<double>(q), false) ||
      found <= program.parse_line) {
    return;
  }
  starting->p = p;
  starting->q = q;
  starting->index = 0;
  starting->started = false;
  starting->refused = true;
  starting->program_id = program.program_id;
  starting->cycle_line = program.parse_line;
  starting->q_line = found;
  program.block.capture_flag = 1;
  program.block.group_code[19] = code;
}

std::size_t TranslateBlock(NcTranslator& t, unsigned cs, char* buffer, std::size_t capacity) {
  if (cs > 1 || t.tables == nullptr || t.cs[cs].block == nullptr) return 0;
  NcControlTables& tables = *t.tables;
  NcTranslatorCs& state = t.cs[cs];
  state.refused = false;
  NcBlockRecord& b = *state.block;
  const NcGroupTable& g = *tables.codes;
  NcLineWriter out(buffer, capacity);
  TablesAxisWords words(tables, b);
  NcMotionContext motion;
  motion.cs = cs;
  motion.line = state.line;
  motion.block = &b;
  motion.previous = state.previous;
  motion.table = &g;
  motion.axes = tables.axes;
  motion.words = &words;
  motion.card = tables.card;
  motion.canned = &state.canned;
  const CoordSysOffsets& offsets = (*tables.offsets)[cs];
  motion.metric_units = offsets.metricUnits;
  motion.max_feed_per_minute = offsets.maxFeedPerMinute;
  motion.max_feed_per_rev = offsets.maxFeedPerRev;
  motion.resume = state.resume_cut;
  Step s{t, tables, cs, b, g, out, motion};

  // A word whose value overflowed (or is no number) has no card text: the
  // block is refused whole rather than sent without that axis, or with an
  // arc, dwell, speed, feed, rotation, tool, offset or M number of inf or NaN.
  // Nor may it change the state the next block starts from: its modal
  // codes, feed and tool words go with it (the caller takes it back).
  state.refused = RefuseWordWithoutCardText(tables.card, cs, state.line, b);
  if (state.refused) return 0;
  // A dwell whose time is its X or F word (or that has none) cannot tell
  // its time from the block's move: such a block with other axis words
  // needs P for the time, and is refused whole rather than sent without
  // its move.
  if (s.GroupZeroIs(kDwell) && !s.Present(kSlotP) &&
      s.HasAxisWord(s.Present(kSlotX) ? kSlotX : -1)) {
    if (tables.card != nullptr) {
      CodeError(*tables.card, cs, state.line, kErrLetterCodeRequired, {"P"});
    }
    state.refused = true;
    return 0;
  }

  // An arc's P (in other dialects its number of full turns) has no card
  // text: the arc would go out as one turn where more were asked. Nor has a
  // P on a move a G66 follows with its call: the program is the G66 line's.
  // The block is refused whole, naming the word.
  if (ArcLeavesPUnread(s)) {
    if (tables.card != nullptr) {
      CodeError(*tables.card, cs, state.line, kErrLetterCodeInvalid, {"P"});
    }
    state.refused = true;
    return 0;
  }

  // A data-setting, local-shift or coordinate-set code takes the block's
  // axis words: a motion code or a cycle beside it has none of its own. The
  // block is refused whole, naming the motion or cycle code, rather than one
  // of the two dropped.
  if (int32_t reader = 0; ReaderBesideStoredWords(s, &reader)) {
    if (tables.card != nullptr) {
      CodeError(*tables.card, cs, state.line, kErrLetterCodeInvalid, {GCodeText(reader)});
    }
    state.refused = true;
    return 0;
  }

  // Where the block starts: where the blocks before left the card, or for
  // the rest of a cut block, where the translator saw that block start. A
  // rewind or a search starts the following over.
  NcCardPoint start = state.starts.current;
  if (state.resume_cut != nullptr) {
    const NcCardPoint* at = state.main_program ? state.starts.StartOf(state.program_id, state.line) : nullptr;
    state.resume_cut->start = at != nullptr ? *at : NcCardPoint{};
    start = state.resume_cut->start;
  }
  if (state.reset_done || state.searching) {
    state.starts.Restart();
    state.programmed = NcCardPoint{};
    if (state.resume_cut == nullptr) start = NcCardPoint{};
  }
  NcCardPoint written;
  if (state.main_program) motion.written = &written;
  NcCardPoint values;
  NcCardPoint centre;
  motion.values = &values;
  motion.centre_values = &centre;
  // The units of the feed the card holds, taken over only when the line
  // goes out.
  int feed_units = state.feed_units;
  motion.feed_units = &feed_units;

  // 1.
  t.dwe0_needed = false;
  b.motion_block = 0;
  for (int group = 0; group < kGroupCount; ++group) {
    if (b.group_present[group] != 0) s.named_groups |= 1u << group;
  }
  if (state.reset_done) {
    // The defaults stand in for the groups the block leaves out; a code the
    // block names itself (a G41, a G51 on the program's first line) stays.
    int32_t own[kGroupCount];
    std::copy(std::begin(b.group_code), std::end(b.group_code), own);
    MarkModalOnRewind(b, g);
    for (int group = 0; group < kGroupCount; ++group) {
      if (s.Named(group)) b.group_code[group] = own[group];
    }
    // A local shift (G52) of the run before ends with it.
    SetLocalOffsetsFromWords(tables, cs, b, 0.0, false, false, s.Metric());
    state.reset_done = false;
    t.line_break_after_plane = true;
  }
  if (state.searching) {
    uint32_t slots = 0;
    for (const int slot : kAllAxes) {
      if (s.Axis(slot) != nullptr) slots |= 1u << slot;
    }
    MarkModalRestate(b, g, slots);
    state.searching = false;
    t.line_break_after_plane = true;
  }
  // 2.-4. The frame and the handshake field (after a synchronisation).
  out.Put("BSTART");
  const bool synchronised =
      t.num_coord_sys > 1 && s.Present(kSlotM) && b.synchronous_m > 0;
  if (synchronised) {
    out.Printf("M%d==%uDWE0", cs == 0 ? 48 : 49, static_cast<uint32_t>(b.synchronous_m));
  }
  const std::size_t field = out.Reserve(kLineHandshakeWidth);
  Next next = Next::kGroups;
  if (synchronised) next = Next::kTail;
  if (next == Next::kGroups) {
    // 5.
    if (b.block_delete != 0) out.Printf("M0.001\rIF(M%d & %lu = 0)", 2, 16ul);
    // 6.
    if (s.GroupZeroIs(kMacroCall) || s.GroupZeroIs(kMacroCallA) || s.GroupZeroIs(kMacroCallB)) {
      s.Name(b.group_code[0]);
      next = Next::kEnd;
    }
  }
  if (next == Next::kGroups) {
    // 7.
    if (b.call_modal_b != 0) {
      s.Name(g[kMacroCall]);
      out.Put("P-1.0");
    }
    // 8. Tool-axis direction.
    const uint32_t five = tables.tools->fiveAxisMode;
    if (five != 0 && (s.Present(kSlotA) || s.Present(kSlotB) || s.Present(kSlotC)) &&
        s.ModalIs(8, kToolCompInToolAxisDir)) {
      SelectToolLengthOffset(tables, cs, b);
      if (!s.Present(kSlotH)) {
        s.Name(b.group_code[8]);
        out.Printf("H%lf", s.Value(kSlotH));
        FormatOffsetArguments(t, cs, out, kCoordTool);
      }
      const bool x = five <= 3 || five == 5 || five == 6;
      const bool y = five <= 4 || five == 6;
      const bool z = five <= 5;
      if (x && b.addr_count[kSlotX] == 0) b.addr_count[kSlotX] = 1;
      if (y && b.addr_count[kSlotY] == 0) b.addr_count[kSlotY] = 1;
      if (z && b.addr_count[kSlotZ] == 0) b.addr_count[kSlotZ] = 1;
      s.Totals();
      out.Printf("NRMI%lfJ%lfK%lf\r", static_cast<double>(b.tool_axis_vector[0]),
                 static_cast<double>(b.tool_axis_vector[1]),
                 static_cast<double>(b.tool_axis_vector[2]));
    }
    // 9. Back to absolute after U, V, W.
    constexpr uint32_t kUvwBits = 0x38;
    if (g.uvw_incremental && (b.uvw_incremental_bits & kUvwBits) != 0 && b.capture_flag == 0 &&
        s.ModalIs(3, kAbsoluteMode)) {
      char list[8];
      int k = 0;
      for (int i = 0; i < 3; ++i) {
        if ((b.uvw_incremental_bits & (1u << (3 + i))) == 0) continue;
        if (k > 0) list[k++] = ',';
        list[k++] = "XYZ"[i];
      }
      list[k] = '\0';
      out.Printf("ABS(%s)", list);
      b.uvw_incremental_bits &= ~kUvwBits;
    }
    // 10. M codes at the front.
    for (uint32_t i = 0; i < b.m_count && i < static_cast<uint32_t>(kMaxMWords); ++i) {
      const int n = static_cast<int>(b.m_value[i]);
      if (b.m_kind[i] == kMStandard && n >= 0 && n < 100 && g.at_front[n] != 0) {
        out.Printf("M%d.%03d", n, cs);
      }
    }
    // 11. Feed (of a dwell that moves too: its time is its P word).
    if (s.Present(kSlotF) && (!s.GroupZeroIs(kDwell) || s.DwellMoves())) {
      FormatFeed(motion, out, b.group_code[5]);
    }
    // 12. Cutter radius.
    if (s.Present(kSlotD)) {
      char text[400];
      std::snprintf(text, sizeof text, "%.0f", s.Value(kSlotD));
      const long n = std::strtol(text, nullptr, 10);
      if (static_cast<unsigned long>(n) > tables.tools->numOfTools) {
        b.addr_value[kSlotD] = 0.0;
        out.Printf("CCR0 CC0 M%d=%d", 158 + static_cast<int>(cs), 0);
      } else {
        const double r = n == 0 ? 0.0 : GetToolCompRadius(tables, cs, static_cast<int>(n), b);
        out.Printf("CCR %lf M%d=%d", r, 158 + static_cast<int>(cs), static_cast<int>(n));
      }
    }
    // 13. Tool length.
    if (s.Present(kSlotH)) ToolLength(s, true);
    // 14. Tool change with the move.
    if (g.at_move_tool_change) ToolChange(s);
    // 15.
    if (g.force_group1) MarkImplicitMotion(b);
    // 16.
    if (!s.Present(kSlotG) && b.capture_flag != 1) {
      next = Next::kMotion;
    } else {
      next = Groups(s);
    }
  }
  // The block went to a lathe cycle: nothing is sent for it.
  if (next == Next::kDrop) {
    FollowBlock(s, start, written, values, centre, true);
    out.Truncate(0);
    return 0;
  }
  // A block the reading reached outside a lathe cycle's contour, the cycle
  // refused: the card stops there in its place.
  if (next == Next::kStop) {
    FollowBlock(s, start, written, values, centre, true);
    out.Truncate(0);
    out.Put(kStopBlock);
    return out.size();
  }
  if (next == Next::kMotion) {
    Motion(s);
    next = Next::kTail;
  }
  if (next == Next::kTail) Tail(s);
  // 19. The end.
  if (s.Present(kSlotN)) WriteSequenceHandshake(out, cs, s.Value(kSlotN), b.motion_block != 0);
  if (b.motion_block == 0 && t.dwe0_needed) out.Put("DWE0");
  char handshake[kLineHandshakeWidth + 1];
  const bool waits = b.motion_block != 0 || s.GroupZeroIs(kDwell);
  const std::size_t n = LineHandshakeText(handshake, cs, state.handshake, t.handshake_settings,
                                          state.program_id, state.line, waits);
  out.Fill(field, kLineHandshakeWidth, std::string_view(handshake, n));
  out.Put("BSTOP");
  if (out.overflowed()) {
    if (tables.card != nullptr) CodeError(*tables.card, cs, state.line, kErrLineTooLong);
    out.Truncate(0);
    return 0;
  }
  FollowBlock(s, start, written, values, centre, false);
  state.feed_units = feed_units;
  return out.size();
}

}  // namespace zimo::nc
