/*
 * Turns one axis word of a parsed block into its output word. The value is taken through diameter
 * halving, plane rotation, mirror image, scaling, the absolute work offset and unit conversion, in
 * that order. Each step is chosen by comparing the block's group codes with the configured code
 * table, and it reads the offset row of the axis's motor for its coordinate system. The remaining
 * functions convert a value into the axis's unit and store an offset entry. The kCoordCommon kind
 * is derived from the axis's refreshed machine position.
 */
#include "nc/translator/axis_words.h"

#include <cmath>

#include "nc/language/block_record.h"
#include "nc/translator/axes.h"
#include "nc/translator/offsets.h"

namespace zimo::nc {
namespace {

// These rows of the offset table give the rotation centres and angles read in step 4.
constexpr int kRowXY = 3, kRowYZ = 4, kRowZX = 5;

bool IsUvw(uint32_t address) { return address >= kSlotU && address <= kSlotW; }

}  // namespace

// Returns -1 for a coordinate system above 1, an address past W or a motor index past the offset
// rows. Returns 0 for U/V/W while they mean incremental moves. Otherwise it returns FormatWord's
// result, and `value` receives the final number.
int TransformAxisWord(char* text, std::size_t size, const NcControlTables& t, unsigned cs,
                      const NcAxis& axis, const NcBlockRecord& block, double* value) {
  const NcGroupTable& g = *t.codes;
  const uint32_t address = axis.addressCode;
  if (cs > 1 || address > kSlotW || axis.motorIndex >= kOffsetRows) return -1;
  const auto& offsets = (*t.offsets)[cs];
  const auto& row = offsets.entry[axis.motorIndex];
  const auto present = [&](int slot) { return block.addr_count[slot] != 0; };

  // 1. The zero-point and machine-coordinate codes carry no work offset.
  bool no_offset = false;
  if (present(kSlotG) && block.group_present[0] != 0) {
    const int32_t c = block.group_code[0];
    no_offset = c == g[kMachineCoordSysSelect] || c == g[kReturnTo1stZeroPoint] ||
                c == g[kReturnZeroPointCheck] || c == g[kReturnTo2ndZeroPoint];
  }
  // 2. U, V, W standing for incremental X, Y, Z.
  if (g.uvw_incremental) {
    if (IsUvw(address)) return 0;
    if (address >= kSlotX && address <= kSlotZ) {
      // This is the slot three above X, Y or Z. When it carries the same value as the axis, the
      // word is taken without a work offset.
      const int uvw = static_cast<int>(address) + 3;
      if (present(uvw) && block.addr_value[uvw] == block.addr_value[address]) no_offset = true;
    }
  }
  // 3. The value, halved for a lathe's diameter programming.
  double v = block.addr_value[address];
  if (g.machine == 2 && (address == kSlotX || address == kSlotU) &&
      block.group_code[22] == g[kDiameterXAxis]) {
    // For example, X50 in diameter mode becomes 25.
    v *= 0.5;
  }
  const bool incremental = block.group_code[3] == g[kIncrementalMode];
  // 4. Rotation of the plane (or of the rotary axis).
  if (address <= kSlotZ && block.group_code[16] == g[kCoordSysRotation]) {
    double cx = 0, cy = 0, cz = 0;
    // An incremental move rotates about zero, so the centres stay 0.
    if (!incremental) {
      cx = offsets.entry[kRowXY][kCoordCenterRot];
      cy = offsets.entry[kRowYZ][kCoordCenterRot];
      cz = offsets.entry[kRowZX][kCoordCenterRot];
    }
    const double x = block.addr_value[kSlotX], y = block.addr_value[kSlotY],
                 z = block.addr_value[kSlotZ];
    const int32_t plane = block.group_code[2];
    const bool xy = plane == g[kXYPlaneSelect], zx = plane == g[kZXPlaneSelect],
               yz = plane == g[kYZPlaneSelect];
    // The angle goes straight into std::cos and std::sin, so it is in radians. With π/2 and zero
    // centres, X1 Y0 becomes X0 Y1.
    const auto angle = [&](int r) {
      return offsets.entry[static_cast<std::size_t>(r)][kCoordRotation];
    };
    if (address <= kSlotC) {
      // A rotary axis simply adds its rotation angle.
      v += offsets.entry[address][kCoordRotation];
    } else if (address == kSlotX && xy) {
      const double a = angle(kRowXY);
      v = (v - cx) * std::cos(a) - (y - cy) * std::sin(a) + cx;
    } else if (address == kSlotX && zx) {
      const double a = angle(kRowZX);
      v = (v - cx) * std::cos(a) + (z - cz) * std::sin(a) + cx;
    } else if (address == kSlotY && yz) {
      const double a = angle(kRowYZ);
      v = (v - cy) * std::cos(a) - (z - cz) * std::sin(a) + cy;
    } else if (address == kSlotY && xy) {
      const double a = angle(kRowXY);
      v = (v - cy) * std::cos(a) + (x - cx) * std::sin(a) + cy;
    } else if (address == kSlotZ && zx) {
      const double a = angle(kRowZX);
      v = (v - cz) * std::cos(a) - (x - cx) * std::sin(a) + cz;
    } else if (address == kSlotZ && yz) {
      const double a = angle(kRowYZ);
      v = (v - cz) * std::cos(a) + (y - cy) * std::sin(a) + cz;
    }
  }
  // 5. Mirror image about the mirror line.
  if (block.group_code[18] == g[kProgramMirrorImage] && axis.mirrorActive == 1) {
    // With a mirror line at 10, an absolute 3 becomes 17. An incremental value is only negated.
    v = incremental ? -v : 2.0 * row[kCoordMirror] - v;
  }
  // 6. Scaling about the scaling centre.
  if (block.group_code[11] == g[kScaling]) {
    const double s = row[kCoordScale], c = row[kCoordCenterScale];
    // With centre 10 and factor 2, an absolute 15 becomes 20.
    v = incremental ? v * s : (v - c) * s + c;
  }
  // 7. The absolute work offset; 8. the axis's unit.
  const bool block_metric = block.group_code[6] == g[kMetricInput];
  if (!no_offset && block.group_code[3] == g[kAbsoluteMode]) {
    // The value is still in the block's unit here, so a linear offset is brought from the axis
    // unit into the block unit first. The sum is converted back to the axis unit at the next step.
    v += axis.Rotary() ? row[kCoordOffsetAbs]
                       : ConvertUnits(row[kCoordOffsetAbs], axis.metricUnits, block_metric);
  }
  if (!axis.Rotary()) v = ConvertUnits(v, block_metric, axis.metricUnits);
  if (value != nullptr) *value = v;
  return FormatWord(text, size, axis.letter, v, static_cast<int>(axis.precision));
}

double ConvertAxisValue(const NcControlTables& t, unsigned cs, const NcAxis* axis, double value,
                        bool value_is_metric, bool add_offset) {
  // Returns 0.0 for a null axis or a coordinate system or motor index out of range.
  if (axis == nullptr || cs > 1 || axis->motorIndex >= kOffsetRows) return 0.0;
  double v = ConvertUnits(value, value_is_metric, axis->metricUnits);
  // The offset is added after conversion, because offsets are held in the axis's unit.
  if (add_offset) v += (*t.offsets)[cs].entry[axis->motorIndex][kCoordOffsetAbs];
  return v;
}

void SetAxisOffsetValue(NcControlTables& t, unsigned cs, int address, int kind, double value,
                        bool relative, bool value_is_metric) {
  NcAxis* a = t.axes->FindAt(cs, address);
  if (a == nullptr || a->motorIndex >= kOffsetRows || kind < 0 || kind >= kOffsetKinds) return;
  // Factors and angles keep their value; lengths of a linear axis come into
  // the axis's unit.
  const bool length = kind != kCoordScale && kind != kCoordMirror && kind != kCoordRotation &&
                      kind != kCoordProduct && !a->Rotary();
  double v = length ? ConvertUnits(value, value_is_metric, a->metricUnits) : value;
  if (relative || kind == kCoordCommon) {
    // The positions are refreshed first, because both branches read them.
    UpdateAxisPosition(*t.card, *t.axes, cs, address);
    const auto& row = (*t.offsets)[cs].entry[a->motorIndex];
    if (relative) v += a->position[kPosAbsolute];
    // For example, machine 100, value 5 and a relative offset of 20 store 75.
    if (kind == kCoordCommon) v = a->position[kPosMachine] - (v + row[kCoordOffsetRel]);
  }
  StoreOffsetEntry(t, cs, static_cast<int>(a->motorIndex), kind, v);
}

void SetAxisWorkOffset(NcControlTables& t, unsigned cs, int address, double value, bool relative,
                       bool value_is_metric) {
  if (cs > 1) return;
  // The kind is the coordinate system's current localKind.
  SetAxisOffsetValue(t, cs, address, (*t.offsets)[cs].localKind, value, relative, value_is_metric);
}

}  // namespace zimo::nc
