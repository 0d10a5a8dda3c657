// Collecting the contour of a G71, G72 or G73 cycle, one block per call.
#include <cmath>
#include <cstdio>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/group_table.h"
#include "nc/translator/axes.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/lathe_cycle_text.h"
#include "nc/translator/lathe_cycles.h"
#include "nc/translator/lathe_geometry.h"
#include "nc/translator/program_text.h"
#include "nc/translator/translator.h"

namespace zimo::nc {

namespace {

// The threshold below which an allowance, depth, relief or direction counts as zero.
constexpr double kSmall = 1e-6;
// The points vector grows in steps of this many entries.
constexpr std::size_t kCaptureGrowth = 20;

struct Block {
  const NcBlockRecord& b;
  bool Has(int slot) const { return b.addr_count[slot] > 0; }
  double Value(int slot) const { return b.addr_value[slot]; }
};

// Diameter programming is on when group 22 holds the configured diameter-X code; X and U values
// are then halved into radii.
bool Diameter(const NcLatheCycleContext& c) {
  return c.b.group_code[22] == (*c.tables.codes)[kDiameterXAxis];
}

// The tolerance is one unit of the axis's last decimal place: precision 3 gives 0.001, and 6 is
// assumed when the axis is not found.
double Tolerance(NcLatheCycleContext& c, char letter) {
  const NcAxis* axis = c.tables.axes->FindAt(c.cs, static_cast<int>(AxisAddressCode(letter)));
  const int precision = axis != nullptr ? static_cast<int>(axis->precision) : 6;
  return 1.0 / std::pow(10.0, precision);
}

// The end of a failed capture.
void Fail(NcLatheCycleContext& c, NcLatheCapture& cap, uint32_t id) {
  // Only index and started are reset; the refused mark and the block's capture flag stay as they
  // were.
  FailLatheCycle(c, id);
  cap.index = 0;
  cap.started = false;
}

// A cycle line without P only sets the cycle's parameters in the sets, which stay for later cycles
// of the same kind.
void FirstLine(NcLatheCycleContext& c, NcLatheCycleKind kind, const Block& k) {
  NcLatheCycleSets& s = c.sets;
  switch (kind) {
    case NcLatheCycleKind::kTurn:
      if (k.Has(kSlotU)) s.turnDepth = std::fabs(k.Value(kSlotU));
      if (k.Has(kSlotR)) s.turnRetract = std::fabs(k.Value(kSlotR));
      break;
    case NcLatheCycleKind::kFace:
      if (k.Has(kSlotW)) s.faceDepth = std::fabs(k.Value(kSlotW));
      if (k.Has(kSlotR)) s.faceRetract = std::fabs(k.Value(kSlotR));
      break;
    case NcLatheCycleKind::kPattern:
      if (k.Has(kSlotU)) s.reliefX = k.Value(kSlotU);
      if (k.Has(kSlotW)) s.reliefZ = k.Value(kSlotW);
      if (k.Has(kSlotR)) {
        // Any count past the bound is refused alike (and never cast whole).
        const double r = std::fabs(k.Value(kSlotR));
        // A fractional count is truncated (R3.7 gives 3); anything past the bound becomes bound
        // plus one, which CheckValues refuses.
        s.divisions = r <= static_cast<double>(kMaxLatheCyclePasses)
                          ? static_cast<int64_t>(r)
                          : kMaxLatheCyclePasses + 1;
      }
      break;
  }
}

// The lines the contour of the cycle on this line is read from: the Q
// label's line is the first after the cycle's own that carries it.
void NoteContourLines(NcLatheCycleContext& c, NcLatheCapture& cap, double q) {
  cap.program_id = c.programId;
  cap.cycle_line = c.line;
  cap.q_line = 0;
  const NcProgramBuffer* program = c.t.cs[c.cs & 1u].program;
  // The label is searched only when the buffer holds the cycle's own program and the line lies
  // inside it; otherwise q_line stays 0, meaning not known.
  if (program == nullptr || program->program_id != c.programId || c.line == 0 ||
      c.line >= program->line_count) {
    return;
  }
  uint32_t found = c.line;
  // A label found at or before the cycle's line is ignored.
  if (FindLabel(*program, &found, 'N', q, false) && found > c.line) cap.q_line = found;
}

void StartCapture(NcLatheCycleContext& c, NcLatheCycleKind kind, NcLatheCapture& cap,
                  const Block& k) {
  // Without Q there is no line to end on, so no capture starts and the capture flag is left alone.
  if (!k.Has(kSlotQ)) {
    Fail(c, cap, kErrCycleMissingWord);
    return;
  }
  if (!k.Has(kSlotU) || !k.Has(kSlotW)) {
    // The contour's end is known: its lines are dropped up to there.
    FailLatheCycle(c, kErrCycleMissingWord);
    // A negative P is kept as -1, meaning no start label.
    cap.p = k.Value(kSlotP) >= 0.0 ? static_cast<int64_t>(k.Value(kSlotP)) : -1;
    cap.q = static_cast<int64_t>(k.Value(kSlotQ));
    cap.index = 0;
    cap.started = false;
    NoteContourLines(c, cap, k.Value(kSlotQ));
    cap.refused = true;
    // The set flag sends the following lines to CaptureBlock, which drops them up to the Q label.
    c.b.capture_flag = 1;
    return;
  }
  if (cap.points.size() < kCaptureGrowth) cap.points.resize(kCaptureGrowth);
  // With diameter programming X40 is stored as 20.
  const double half = Diameter(c) ? 0.5 : 1.0;
  cap.p = static_cast<int64_t>(k.Value(kSlotP));
  cap.q = static_cast<int64_t>(k.Value(kSlotQ));
  cap.startX = k.Value(kSlotX) * half;
  cap.startZ = k.Value(kSlotZ);
  cap.points[0] = LatheCyclePoint{};
  cap.points[0].x = cap.startX;
  cap.points[0].z = cap.startZ;
  cap.u = k.Value(kSlotU) * half;
  cap.w = k.Value(kSlotW);
  // The tolerance is set only for G71 and G72; G73 keeps whatever value was there.
  if (kind == NcLatheCycleKind::kTurn) cap.tolerance = Tolerance(c, 'X');
  if (kind == NcLatheCycleKind::kFace) cap.tolerance = Tolerance(c, 'Z');
  cap.index = 0;
  cap.started = false;
  cap.refused = false;
  cap.sequence = c.line > 0 ? c.line - 1 : 0;
  NoteContourLines(c, cap, k.Value(kSlotQ));
  c.b.capture_flag = 1;
}

// Step 1: the values the cycle cannot run without.
uint32_t CheckValues(const NcLatheCycleContext& c, NcLatheCycleKind kind,
                     const NcLatheCapture& cap) {
  const NcLatheCycleSets& s = c.sets;
  if (kind == NcLatheCycleKind::kPattern) {
    // G73 needs non-zero U and W, non-zero reliefs, and a division count from 1 to the bound.
    if (std::fabs(cap.u) < kSmall || std::fabs(cap.w) < kSmall) return kErrCycleMissingWord;
    if (std::fabs(s.reliefX) < kSmall || std::fabs(s.reliefZ) < kSmall || s.divisions == 0 ||
        s.divisions > kMaxLatheCyclePasses) {
      return kErrCycleDepth;
    }
    return 0;
  }
  if (std::fabs(cap.u) < kSmall || std::fabs(cap.w) < kSmall) return kErrCycleZeroAllowance;
  const bool turn = kind == NcLatheCycleKind::kTurn;
  const double depth = turn ? s.turnDepth : s.faceDepth;
  const double retract = turn ? s.turnRetract : s.faceRetract;
  // Depth and retract were stored as absolute values, so this check refuses ones that are zero or
  // never set.
  if (depth < kSmall || retract < kSmall) return kErrCycleDepth;
  return 0;
}

// Step 4: the centre or radius of an arc; 0 or the error.
uint32_t ArcOf(const NcLatheCycleContext& c, NcLatheCycleKind kind, NcLatheCapture& cap,
               const Block& k) {
  LatheCyclePoint& pt = cap.points[cap.index];
  if (!k.Has(kSlotR) && !k.Has(kSlotI) && !k.Has(kSlotK)) return kErrCycleArcNoCentre;
  const double i = k.Has(kSlotI) ? k.Value(kSlotI) : 0.0;
  const double kk = k.Has(kSlotK) ? k.Value(kSlotK) : 0.0;
  if (kind == NcLatheCycleKind::kPattern) {
    if (k.Has(kSlotR)) {
      pt.byRadius = 1;
      pt.radius = k.Value(kSlotR);
    } else {
      pt.byRadius = 0;
      pt.i = i;
      pt.k = kk;
      pt.radius = std::sqrt(i * i + kk * kk);
    }
    return 0;
  }
  // An arc as the first point has no start point to run from.
  if (cap.index == 0) return kErrCycleArcR;
  const LatheCyclePoint& before = cap.points[cap.index - 1];
  // The arc lies in the XZ plane, and the normal passed along -Y sets which side counts as
  // clockwise.
  const Vec3 start{before.x, 0.0, before.z};
  const Vec3 end{pt.x, 0.0, pt.z};
  if (k.Has(kSlotR)) {
    pt.byRadius = 1;
    pt.radius = k.Value(kSlotR);
    Vec3 centre;
    if (!CircleCentreFromRadius(start, end, pt.radius, Vec3{0.0, -1.0, 0.0},
                                IsClockwise(c, pt.motionCode), &centre)) {
      return kErrCycleArcR;
    }
    pt.centreX = centre.x;
    pt.centreZ = centre.z;
    pt.i = centre.x - before.x;
    pt.k = centre.z - before.z;
    return 0;
  }
  pt.byRadius = 0;
  pt.i = i;
  pt.k = kk;
  pt.radius = std::sqrt(i * i + kk * kk);
  pt.centreX = before.x + i;
  pt.centreZ = before.z + kk;
  // For example, a previous point at X10 Z0 with I5 K0 puts the centre at X15 Z0, which must fit
  // both ends.
  if (!ArcCentreFits(start, end, Vec3{pt.centreX, 0.0, pt.centreZ})) return kErrCycleArcIk;
  return 0;
}

// Step 3: the block as the point at the capture's index.
void TakePoint(const NcLatheCycleContext& c, NcLatheCapture& cap, const Block& k) {
  const double half = Diameter(c) ? 0.5 : 1.0;
  double x, z;
  // Without X or Z, an axis keeps the previous point's position less the allowance; at index 0 it
  // starts from the cycle's start point.
  if (cap.index == 0) {
    x = cap.points[0].x;
    z = cap.points[0].z;
  } else {
    x = cap.points[cap.index - 1].x - cap.u;
    z = cap.points[cap.index - 1].z - cap.w;
  }
  if (k.Has(kSlotX)) x = k.Value(kSlotX) * half;
  if (k.Has(kSlotU)) x += k.Value(kSlotU) * half - cap.u;
  if (k.Has(kSlotZ)) z = k.Value(kSlotZ);
  if (k.Has(kSlotW)) z += k.Value(kSlotW);
  LatheCyclePoint pt;
  // Each stored point carries the finishing allowances u and w.
  pt.x = x + cap.u;
  pt.z = z + cap.w;
  // The group-1 motion code decides later whether the point is an arc.
  pt.motionCode = c.b.group_code[1];
  pt.hasT = k.Has(kSlotT);
  pt.hasS = k.Has(kSlotS);
  pt.hasH = k.Has(kSlotH);
  pt.hasF = k.Has(kSlotF);
  pt.feed = k.Value(kSlotF);
  // T, S and H are cast even when they are absent; the has flags tell which ones count.
  pt.toolNumber = static_cast<int32_t>(k.Value(kSlotT));
  pt.spindleSpeed = static_cast<int32_t>(k.Value(kSlotS));
  pt.offsetNumber = static_cast<int32_t>(k.Value(kSlotH));
  pt.sequence = cap.sequence;
  cap.points[cap.index] = pt;
}

// A contour one of whose lines was refused: its Q line ends it, with
// nothing written; nor does the G70 that would finish it find a contour
// its labels had before (a P that did not read names none: every contour
// of the program ending at Q goes).
bool EndsRefusedContour(NcLatheCapture& cap, const Block& k, LatheProfileStore& profiles,
                        uint32_t programId) {
  // Only a line whose N equals Q ends the refused contour.
  if (!k.Has(kSlotN) || static_cast<int64_t>(k.Value(kSlotN)) != cap.q) return false;
  // A P of -1 passes no start label, so every stored contour of the program ending at Q is erased.
  profiles.EraseProfile(
      programId, cap.p >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(cap.p)) : std::nullopt,
      static_cast<uint32_t>(cap.q));
  cap.index = 0;
  cap.started = false;
  cap.refused = false;
  return true;
}

// A contour that fails a check of its own before its Q line: the error of
// the line that failed it, and the cycle will not run. Its lines up to the
// Q label are still taken and dropped there, so none runs as a plain move
// (a contour cut at full depth without its roughing); a line that carries
// the label ends it at once.
void RefuseContour(NcLatheCycleContext& c, NcLatheCapture& cap, const Block& k, uint32_t id) {
  FailLatheCycle(c, id);
  cap.refused = true;
  // When the failing line itself carries the Q label the capture ends at once (flag 0); otherwise
  // the flag stays 1 and the lines keep being dropped.
  c.b.capture_flag = EndsRefusedContour(cap, k, c.profiles, c.programId) ? 0 : 1;
}

void CaptureBlock(NcLatheCycleContext& c, NcLatheCycleKind kind, NcLatheCapture& cap,
                  const Block& k) {
  if (cap.refused) {
    if (EndsRefusedContour(cap, k, c.profiles, c.programId)) c.b.capture_flag = 0;
    return;
  }
  // The values are checked again on every captured line, so the first line that finds them lacking
  // refuses the contour.
  if (const uint32_t id = CheckValues(c, kind, cap)) {
    RefuseContour(c, cap, k, id);
    return;
  }
  // A block without N carries no label.
  const bool labelled = k.Has(kSlotN);
  const int64_t n = labelled ? static_cast<int64_t>(k.Value(kSlotN)) : -1;
  // Lines between the cycle and the P label are taken without becoming points.
  if (labelled && n == cap.p) cap.started = true;
  if (!cap.started) {
    // A Q label reached before P refuses the contour.
    if (labelled && n == cap.q) RefuseContour(c, cap, k, kErrCycleQBeforeP);
    return;
  }
  TakePoint(c, cap, k);
  if (IsLatheArc(c, cap.points[cap.index].motionCode)) {
    if (const uint32_t id = ArcOf(c, kind, cap, k)) {
      RefuseContour(c, cap, k, id);
      return;
    }
  }
  if (!labelled || n != cap.q) {
    cap.index += 1;
    // The vector is grown so that at least one slot past the index stays free.
    if (cap.index + 1 >= cap.points.size()) cap.points.resize(cap.points.size() + kCaptureGrowth);
    return;
  }
  if (kind == NcLatheCycleKind::kPattern) {
    // G73 needs at least three points, the P and Q lines and one between them.
    if (cap.index <= 1) {
      RefuseContour(c, cap, k, kErrCycleTooFewBlocks);
      return;
    }
    WritePatternCycle(c, cap);
    return;
  }
  // For G71 and G72 the direction is checked over points 0 to index before the count.
  if (!CheckProfileMonotonic(cap.points, cap.u, cap.w, cap.index,
                             kind == NcLatheCycleKind::kTurn)) {
    RefuseContour(c, cap, k, kErrCycleNotMonotonic);
    return;
  }
  if (cap.index < 2) {
    RefuseContour(c, cap, k, kErrCycleTooFewBlocks);
    return;
  }
  WriteRoughingCycle(c, kind, cap);
}

}  // namespace

bool RefuseContourLine(NcLatheCapture& cap, const NcBlockRecord& line,
                       LatheProfileStore& profiles, uint32_t programId) {
  // Returns true when this line is the Q line and so ended the capture.
  cap.refused = true;
  return EndsRefusedContour(cap, Block{line}, profiles, programId);
}

bool CheckProfileMonotonic(const std::vector<LatheCyclePoint>& points, double u, double w,
                           uint32_t last, bool increasing) {
  const double s = increasing ? 1.0 : -1.0;
  for (uint32_t i = 1; i <= last && i < points.size(); ++i) {
    const LatheCyclePoint& a = points[i - 1];
    const LatheCyclePoint& b = points[i];
    // For example, a turn with u 0.5 and s 1: a point at x 10 followed by one at x 8 fails, since
    // x may not decrease; a positive w likewise forbids z increasing, and the sign s reverses both
    // checks for G72.
    if (u > kSmall && s * a.x > s * b.x) return false;
    if (u < -kSmall && s * a.x < s * b.x) return false;
    if (w > kSmall && s * a.z < s * b.z) return false;
    if (w < -kSmall && s * a.z > s * b.z) return false;
  }
  return true;
}

void RunLatheCycle(NcLatheCycleContext& c, NcLatheCycleKind kind) {
  const Block k{c.b};
  NcLatheCapture& cap = c.sets.capture[static_cast<int>(kind)];
  // A capture flag of 0 means this is the cycle's own line: with P it starts a capture, without P
  // it only sets parameters.
  if (c.b.capture_flag == 0) {
    if (!k.Has(kSlotP)) {
      FirstLine(c, kind, k);
    } else {
      StartCapture(c, kind, cap, k);
    }
    return;
  }
  CaptureBlock(c, kind, cap, k);
}

namespace {

const char* CycleName(NcLatheCycleKind kind) {
  switch (kind) {
    case NcLatheCycleKind::kTurn: return "G71";
    case NcLatheCycleKind::kFace: return "G72";
    case NcLatheCycleKind::kPattern: return "G73";
  }
  // Reached only for a value outside the enum's named kinds.
  return "G7x";
}

// The refusal of a contour the reading left without its Q label: a code
// error on the cycle's line, the capture ended, no contour of its labels
// kept.
void RefuseLeftContour(NcCardSide* card, unsigned cs, NcLatheCycleKind kind, NcLatheCapture& cap,
                       LatheProfileStore& profiles, NcBlockRecord& b, const std::string& what) {
  if (card != nullptr) {
    char label[64];
    std::snprintf(label, sizeof label, "N%lld", static_cast<long long>(cap.q));
    NcErrorReport report;
    report.id = kErrLabelMissing;
    // The error is fatal and is reported on the cycle's line, not on the line where the reading
    // left.
    report.mode = NcErrorMode::kFatal;
    report.type = NcErrorType::kCode;
    report.line = cap.cycle_line;
    report.axis = kNoAxis;
    report.text = "Label ";
    report.text += label;
    report.text += " (Q of the ";
    report.text += CycleName(kind);
    report.text += " cycle) not reached: ";
    report.text += what;
    report.text += "; the cycle was not run";
    card->RecordError(cs, report);
  }
  // The erase uses the capture's program, not the one being read now.
  profiles.EraseProfile(
      cap.program_id,
      cap.p >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(cap.p)) : std::nullopt,
      static_cast<uint32_t>(cap.q));
  cap.index = 0;
  cap.started = false;
  cap.refused = false;
  b.capture_flag = 0;
}

}  // namespace

NcContourPlace LeaveLatheContour(NcLatheCycleContext& c, NcLatheCycleKind kind) {
  NcLatheCapture& cap = c.sets.capture[static_cast<int>(kind)];
  const NcBlockRecord& b = c.b;
  // The M99 and line checks apply only while the cycle's own program is being read; M02 and M30
  // apply in any program.
  const bool own = c.programId == cap.program_id;
  const std::string line = std::to_string(c.line);
  std::string what;
  NcContourPlace place = NcContourPlace::kOutside;
  if (b.m_flags[2] != 0 || b.m_flags[30] != 0) {
    place = NcContourPlace::kProgramEnd;
    what = b.m_flags[30] != 0 ? "the program ends (M30) on line " : "the program ends (M02) on line ";
    what += line;
    what += ", inside the contour";
  } else if (own && b.m_flags[99] != 0) {
    what = "the cycle's program ends (M99) on line ";
    what += line;
    what += ", inside the contour";
  } else if (own && cap.q_line != 0 && c.line > cap.q_line) {
    what = "the reading went on at line ";
    what += line;
    what += ", past the label's line ";
    what += std::to_string(cap.q_line);
  } else if (own && cap.q_line != 0 && c.line <= cap.cycle_line) {
    what = "the reading went back to line ";
    what += line;
    what += ", before the cycle's line";
  } else {
    return NcContourPlace::kInside;
  }
  RefuseLeftContour(c.tables.card, c.cs, kind, cap, c.profiles, c.b, what);
  // Only M02 and M30 return kProgramEnd; every other refusal returns kOutside.
  return place;
}

void RefuseContourAtProgramEnd(NcTranslator& t, unsigned cs, NcBlockRecord& block) {
  // This acts only on coordinate systems 0 and 1, and only while a capture is running.
  if (cs > 1 || block.capture_flag != 1 || t.tables == nullptr || t.tables->codes == nullptr) {
    return;
  }
  const NcGroupTable& g = *t.tables->codes;
  const int32_t code = block.group_code[19];
  // The kind falls back to G73 before it is checked; a group-19 code that is none of the three
  // cycles just clears the flag and reports no error.
  const NcLatheCycleKind kind = code == g[kMultiRemovalTurn]   ? NcLatheCycleKind::kTurn
                                : code == g[kMultiRemovalFace] ? NcLatheCycleKind::kFace
                                                               : NcLatheCycleKind::kPattern;
  if (code != g[kMultiRemovalTurn] && code != g[kMultiRemovalFace] &&
      code != g[kMultiPattern]) {
    block.capture_flag = 0;
    return;
  }
  RefuseLeftContour(t.tables->card, cs, kind, t.cs[cs].lathe.capture[static_cast<int>(kind)],
                    t.profiles, block, "the program ended inside the contour");
}

}  // namespace zimo::nc
