/*
 * Fills the TOOL column of a coordinate system's offset table from a tool record and, for
 * five-axis kinematics, along the tool's direction. SelectToolLengthOffset turns the block's H
 * into a tool number, cancelling when it names none. It then runs ApplyToolLengthOffsets and
 * ApplyToolAxisDirection in that order, so in five-axis mode the X, Y and Z entries end with the
 * direction-based values. All three act only on coordinate systems 0 and 1, and each value is
 * converted into the unit of the axis it is written to.
 */
#include "nc/translator/tool_comp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "nc/language/block_record.h"
#include "nc/translator/axes.h"
#include "nc/translator/offsets.h"
#include "nc/translator/tools.h"

namespace zimo::nc {
namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Tool returns this record for any number that names no tool, so offset sums computed from it are
// all zero.
const NcToolRecord kNoTool{};

// The record of tool number n, or a record of zeros when n names none.
const NcToolRecord& Tool(const NcControlTables& t, unsigned cs, int n) {
  // Tool numbers are 1-based here; the table is indexed by n - 1.
  if (n < 1 || static_cast<uint32_t>(n) > t.tools->numOfTools) return kNoTool;
  const NcToolRecord* r = ToolAt(*t.tools, cs, n - 1);
  return r == nullptr ? kNoTool : *r;
}

// The TOOL entry of the axis at the address slot; null without an axis.
double* ToolEntry(NcControlTables& t, unsigned cs, int slot, const NcAxis** axis) {
  const NcAxis* a = t.axes->FindAt(cs, slot);
  // An axis whose motor index lies outside the offset table is treated as absent; *axis is set
  // only when an entry is returned.
  if (a == nullptr || a->motorIndex >= kOffsetRows) return nullptr;
  *axis = a;
  return &(*t.offsets)[cs].entry[a->motorIndex][kCoordTool];
}

}  // namespace

double ConvertToolValue(bool axis_metric, bool tool_metric, double value) {
  NcToolRecord r;
  // Only the unit flag matters to the conversion; the rest of the record stays default.
  r.metric = tool_metric ? 1 : 0;
  return ToolValueIn(r, value, axis_metric);
}

void SelectToolLengthOffset(NcControlTables& t, unsigned cs, NcBlockRecord& block) {
  if (cs > 1) return;
  char text[64];
  // H is rounded through "%.0f": H2.6 selects tool 3, while H0.4 gives 0 and cancels.
  std::snprintf(text, sizeof text, "%.0f", block.addr_value[kSlotH]);
  const long h = std::strtol(text, nullptr, 10);
  int n = 0;
  if (h >= 1 && static_cast<unsigned long>(h) <= t.tools->numOfTools) {
    n = static_cast<int>(h);
  } else {
    // Cancelling rewrites the block itself, so ApplyToolLengthOffsets sees the cancel code in
    // group 8 and zeroes the mill entries.
    block.group_code[8] = (*t.codes)[kToolLengthCompCancel];
    block.addr_value[kSlotH] = 0.0;
  }
  ApplyToolLengthOffsets(t, cs, n, block);
  ApplyToolAxisDirection(t, cs, n, block);
}

void ApplyToolLengthOffsets(NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block) {
  if (cs > 1) return;
  const NcToolRecord& r = Tool(t, cs, n);
  const NcAxis* a = nullptr;
  // On a mill the group-8 code decides the sign; the rotary slots carry only their first offset.
  if (t.axes->machineType != kMachineLathe) {
    const NcGroupTable& g = *t.codes;
    const int32_t code = block.group_code[8];
    const struct {
      int slot;
      double sum;
    } sums[] = {{kSlotZ, r.ofsz + r.ofs2z}, {kSlotX, r.ofsx + r.ofs2x}, {kSlotY, r.ofsy + r.ofs2y},
                {kSlotU, r.ofsu + r.ofs2u}, {kSlotV, r.ofsv + r.ofs2v}, {kSlotW, r.ofsw + r.ofs2w},
                {kSlotA, r.ofsa},           {kSlotB, r.ofsb},           {kSlotC, r.ofsc}};
    for (const auto& s : sums) {
      double* e = ToolEntry(t, cs, s.slot, &a);
      if (e == nullptr) continue;
      // A group-8 code that is none of these three leaves the entries as they were.
      if (code == g[kToolLengthCompPlus]) {
        *e = ToolValueIn(r, s.sum, a->metricUnits);
      } else if (code == g[kToolLengthCompMinus]) {
        *e = ToolValueIn(r, -s.sum, a->metricUnits);
      } else if (code == g[kToolLengthCompCancel]) {
        *e = 0.0;
      }
    }
  } else if (n == 0) {
    // On a lathe with no tool only X and Z are cleared; U and W keep their values.
    for (const int slot : {kSlotX, kSlotZ}) {
      if (double* e = ToolEntry(t, cs, slot, &a)) *e = 0.0;
    }
  } else {
    // A diacomp of 1 halves the X sum, turning a diameter into a radius: turretX 10, ofs2x 2 and
    // ofsx 0 give 6. Z, U and W are used unscaled.
    const double f = r.diacomp == 1 ? 0.5 : 1.0;
    const struct {
      int slot;
      double value;
    } values[] = {{kSlotX, (r.turretX + r.ofs2x + r.ofsx) * f},
                  {kSlotZ, r.turretZ + r.ofs2z + r.ofsz},
                  {kSlotU, r.ofsu + r.ofs2u},
                  {kSlotW, r.ofsw + r.ofs2w}};
    for (const auto& v : values) {
      if (double* e = ToolEntry(t, cs, v.slot, &a)) {
        *e = ToolValueIn(r, v.value, a->metricUnits);
      }
    }
  }
  // Totals are recomputed once, after all entries are written, on every branch.
  UpdateOffsetTotals((*t.offsets)[cs]);
}

void ApplyToolAxisDirection(NcControlTables& t, unsigned cs, int n, NcBlockRecord& block) {
  if (cs > 1) return;
  const uint32_t mode = t.tools->fiveAxisMode;
  // Kinematics 1..6 only; others have no tool direction.
  if (mode == 0 || mode > 6 || block.group_code[8] != (*t.codes)[kToolCompInToolAxisDir]) return;
  const NcToolRecord& r = Tool(t, cs, n);
  // The distance along the tool axis is the tool length plus the pivot length.
  const double length = r.length + r.pivotlength;
  const auto& e = (*t.offsets)[cs].entry;
  // A rotary axis that is not configured stands at 0.
  const auto angle = [&](int slot) {
    if (t.axes->FindAt(cs, slot) == nullptr) return 0.0;
    // Each angle is the axis's rotation entry plus the block's word, in degrees, converted to
    // radians.
    return (e[static_cast<std::size_t>(slot)][kCoordRotation] + block.addr_value[slot]) * kDegToRad;
  };
  const double al = angle(kSlotA), be = angle(kSlotB), ga = angle(kSlotC);
  double v[3] = {0, 0, 0};
  // Every case gives a vector of length one; with mode 1, A at 90 and C at 0 it is (0, -1, 0).
  switch (mode) {
    case 1:
      v[0] = std::sin(al) * std::sin(ga);
      v[1] = -std::sin(al) * std::cos(ga);
      v[2] = std::cos(al);
      break;
    case 2:
      v[0] = std::sin(be) * std::cos(ga);
      v[1] = std::sin(be) * std::sin(ga);
      v[2] = std::cos(be);
      break;
    case 3:
      v[0] = std::cos(be);
      v[1] = std::sin(al) * std::sin(be);
      v[2] = -std::cos(al) * std::sin(be);
      break;
    case 4:
      v[0] = 0;
      v[1] = std::sin(al);
      v[2] = -std::cos(al);
      break;
    case 5:
      v[0] = std::sin(be);
      v[1] = 0;
      v[2] = std::cos(be);
      break;
    case 6:
      v[0] = std::cos(ga);
      v[1] = std::sin(ga);
      v[2] = 0;
      break;
    default:
      break;
  }
  // The block keeps the vector as float.
  for (int k = 0; k < 3; ++k) block.tool_axis_vector[k] = static_cast<float>(v[k]);
  const double geometry[3] = {r.ofsx, r.ofsy, r.ofsz};
  const NcAxis* a = nullptr;
  for (int k = 0; k < 3; ++k) {
    // The loop takes kSlotX, kSlotX + 1 and kSlotX + 2 as X, Y and Z, in the order of geometry.
    // With length 100 and the vector above, the Y entry becomes ofsy - 100 before conversion.
    if (double* entry = ToolEntry(t, cs, kSlotX + k, &a)) {
      // Offset and length alike in the axis's unit (the length was added in
      // the record's own: 25.4 times too short or long on a mixed machine).
      *entry = ToolValueIn(r, geometry[k] + v[k] * length, a->metricUnits);
    }
  }
}

}  // namespace zimo::nc
