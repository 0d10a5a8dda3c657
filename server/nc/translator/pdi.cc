/*
 * Applies or formats data-setting and shared-memory blocks. ApplyDataInput reads P as a work
 * offset (above 0 up to 6), a tool's geometry (above 1000, below 2000) or its wear (above 2000),
 * and stores through NcDataInputPort. WriteDataInputText checks P and L, may rewrite L and P into
 * form 10 or 11, and writes the text; MirrorToolDataInput then reads that rewritten block into the
 * host tool record. WriteSharedMemoryText checks R, Q and P before writing anything. Most failed
 * checks go through Error; some just return 0.
 */
#include "nc/translator/pdi.h"

#include <cmath>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/group_table.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kErrCodeRequired = 0xC0110056;
constexpr uint32_t kErrCodeInvalid = 0xC0110057;

// A word is given when its count is above zero; clearing a word zeroes only its count and leaves
// its value.
bool Present(const NcBlockRecord& b, int slot) { return b.addr_count[slot] > 0; }

// Without a card nothing is recorded, yet the callers still return 0 or false as after a recorded
// error.
void Error(const NcDataInputContext& c, uint32_t id, const char* letter) {
  if (c.card != nullptr) CodeError(*c.card, c.cs, c.line, id, {letter});
}

// Bit slot of axis_slots: with 0b101, only slots 0 and 2 have axes and every other slot is
// skipped.
bool HasAxis(const NcDataInputContext& c, int slot) { return (c.axis_slots >> slot) & 1u; }

// With num_tools 0 no tool number passes.
bool ToolInRange(const NcDataInputContext& c, long tool) {
  return tool >= 1 && tool <= c.num_tools;
}

// Writes the block's G-code call; false (reported) when it has no name.
bool WriteCode(const NcDataInputContext& c, NcLineWriter& out) {
  // A code with no name is reported against the letter G and nothing is formatted.
  const int32_t code = c.block->group_code[0];
  if (!HasGCodeName(code)) {
    Error(c, kErrCodeInvalid, "G");
    return false;
  }
  return FormatGCodeName(out, c.cs, code);
}

// R takes Z's place only when Z is absent; with R's count zeroed it is then neither written as R
// nor mirrored as a radius.
void MoveRToZ(NcBlockRecord& b) {
  if (Present(b, kSlotR) && !Present(b, kSlotZ)) {
    b.addr_count[kSlotZ] = b.addr_count[kSlotR];
    b.addr_value[kSlotZ] = b.addr_value[kSlotR];
    b.addr_count[kSlotR] = 0;
  }
}

}  // namespace

void ApplyDataInput(const NcDataInputContext& c, NcDataInputPort& port) {
  NcBlockRecord& b = *c.block;
  const NcGroupTable& table = *c.table;
  const bool metric = b.group_code[6] == table[kMetricInput];
  const bool incremental = b.group_code[3] == table[kIncrementalMode];
  const double p = b.addr_value[kSlotP];
  const bool lathe_uvw = c.machine_type == 2 && table.uvw_incremental;
  // Exactly 1000 or 2000 is neither form, while 1000.5 already counts as geometry.
  const bool geometry = p > 1000 && p < 2000;
  const bool wear = p > 2000;
  // The truncated P modulo 1000 or 2000: P1003 gives tool 3, P2005 tool 5, and P3003 tool 1003,
  // which ToolInRange then checks against num_tools.
  const long tool = geometry ? static_cast<long>(p) % 1000 : wear ? static_cast<long>(p) % 2000 : 0;
  bool r_applied = false;
  // Incremental mode adds to the stored value; absolute mode replaces it.
  const auto store = [&](double old_value, double value, bool add) {
    return add ? old_value + value : value;
  };
  // R is converted in X's units, as kComp is stored, and r_applied stops a second setting of the
  // radius in the same block.
  const auto apply_r = [&](int t) {
    const double r = port.ConvertUnits(c.cs, kSlotX, b.addr_value[kSlotR], metric);
    port.SetToolValue(t, NcToolField::kComp, 0,
                      store(port.ToolValue(t, NcToolField::kComp, 0), r, incremental));
    r_applied = true;
  };
  static constexpr int kOrder[] = {kSlotA, kSlotB, kSlotC, kSlotX, kSlotY,
                                   kSlotZ, kSlotU, kSlotV, kSlotW};
  for (const int slot : kOrder) {
    if (!Present(b, slot) || !HasAxis(c, slot)) continue;
    bool add = incremental;
    // 1. U, V, W beside X, Y, Z on a lathe: the X, Y, Z value is added.
    if (lathe_uvw && slot >= kSlotX && slot <= kSlotZ && Present(b, slot + 3)) {
      // U, V, W sit three slots after X, Y, Z; with U's count cleared, U, later in kOrder, is
      // skipped and X's value is added even in absolute mode.
      b.addr_count[slot + 3] = 0;
      add = true;
    }
    const double value = port.ConvertUnits(c.cs, slot, b.addr_value[slot], metric);
    // P3 gives entry 2 (G56); P0.5 truncates to entry -1, so that axis is skipped.
    if (p > 0 && p <= 6) {
      // 2. Work offsets G54..G59 (a P below 1 names none of them).
      const int entry = static_cast<int>(p) - 1;
      if (entry < 0) continue;
      port.SetWorkOffset(c.cs, slot, entry, store(port.WorkOffset(c.cs, slot, entry), value, add));
      continue;
    }
    if ((!geometry && !wear) || !ToolInRange(c, tool)) continue;
    const int t = static_cast<int>(tool);
    // 3./4. The radius once per block; a lathe's C stands for it.
    if (!r_applied && Present(b, kSlotR)) apply_r(t);
    // Reached only when the block has no R: a lathe's C is always added to the radius, whatever
    // the mode, and sets no C offset.
    if (slot == kSlotC && lathe_uvw && !r_applied) {
      port.SetToolValue(t, NcToolField::kComp, 0,
                        port.ToolValue(t, NcToolField::kComp, 0) + value);
      r_applied = true;
      continue;
    }
    // Geometry takes any letter A..W; wear takes only X and after, so A, B and C wear words change
    // nothing.
    if (geometry) {
      port.SetToolValue(t, NcToolField::kOffset, slot,
                        store(port.ToolValue(t, NcToolField::kOffset, slot), value, add));
    } else if (slot >= kSlotX) {
      port.SetToolValue(t, NcToolField::kWear, slot,
                        store(port.ToolValue(t, NcToolField::kWear, slot), value, add));
    }
  }
  // A radius given with no axis word ("G10 P1003 R2.5") is applied alone.
  if (!r_applied && Present(b, kSlotR) && (geometry || wear) && ToolInRange(c, tool)) {
    apply_r(static_cast<int>(tool));
  }
}

std::size_t WriteDataInputText(const NcDataInputContext& c, NcLineWriter& out) {
  NcBlockRecord& b = *c.block;
  if (!Present(b, kSlotP)) {
    Error(c, kErrCodeRequired, "P");
    return 0;
  }
  const double p = b.addr_value[kSlotP];
  const double l = b.addr_value[kSlotL];
  int form = 0;
  // With L2 the truncated P must be 0..6, so P6.5 passes.
  if (l == 2) {
    const double t = std::trunc(p);
    if (!(t >= 0 && t <= 6)) {
      Error(c, kErrCodeInvalid, "P");
      return 0;
    }
    form = 2;
  } else if (l == 20) {
    form = 20;
  } else if (p > 1000 && p < 2000) {
    const long tool = static_cast<long>(p) % 1000;
    if (!ToolInRange(c, tool)) {
      Error(c, kErrCodeInvalid, "P");
      return 0;
    }
    b.addr_value[kSlotL] = 10;
    b.addr_count[kSlotL] = 1;
    b.addr_value[kSlotP] = static_cast<double>(tool);
    form = 10;
  } else if (p > 2000) {
    const long tool = static_cast<long>(p) % 2000;
    if (!ToolInRange(c, tool)) {
      Error(c, kErrCodeInvalid, "P");
      return 0;
    }
    b.addr_value[kSlotL] = 11;
    b.addr_count[kSlotL] = 1;
    b.addr_value[kSlotP] = static_cast<double>(tool);
    form = 11;
  } else {
    // A plain tool number: P3.7 with four tools passes as tool 3; anything else returns 0 with no
    // error recorded.
    if (!(p >= 1 && p < c.num_tools + 1.0)) return 0;
    const long tool = static_cast<long>(p);
    const bool mill = c.machine_type == 1;
    if (l == 10) {
      form = 10;
      if (mill) MoveRToZ(b);
    } else if (l == 432) {
      // L432 writes its own short text, only on a five-axis mill with tool tip path following
      // active.
      if (!c.five_axis || b.group_code[8] != (*c.table)[kToolTipPathFollowing] || !mill) return 0;
      const std::size_t start = out.size();
      if (!WriteCode(c, out)) return 0;
      out.Word('L', 432, 9);
      out.Word('P', static_cast<double>(tool), 9);
      if (Present(b, kSlotZ)) out.Word('Z', b.addr_value[kSlotZ], 9);
      return out.size() - start;
    } else if (l == 1 || l == 11 || l == 13) {
      b.addr_value[kSlotL] = 11;
      form = 11;
      if (mill && l != 13) MoveRToZ(b);
    } else if (l == 12) {
      b.addr_value[kSlotL] = 10;
      form = 10;
    } else {
      return 0;
    }
  }
  const std::size_t start = out.size();
  if (!WriteCode(c, out)) return 0;
  if (Present(b, kSlotL)) out.Word('L', b.addr_value[kSlotL], 9);
  out.Word('P', b.addr_value[kSlotP], 9);
  static constexpr int kOrder[] = {kSlotX, kSlotY, kSlotZ, kSlotA, kSlotB,
                                   kSlotC, kSlotU, kSlotV, kSlotW};
  for (const int slot : kOrder) {
    if (Present(b, slot)) out.Word(kAddressNames[slot + 1], b.addr_value[slot], 9);
  }
  // R, and a lathe's Q, follow only the tool forms 10 and 11.
  if (form == 10 || form == 11) {
    if (Present(b, kSlotR)) out.Word('R', b.addr_value[kSlotR], 9);
    if (c.machine_type == 2 && Present(b, kSlotQ)) out.Word('Q', b.addr_value[kSlotQ], 9);
  }
  return out.size() - start;
}

void MirrorToolDataInput(const NcDataInputContext& c, NcDataInputPort& port) {
  const NcBlockRecord& b = *c.block;
  if (!Present(b, kSlotL) || !Present(b, kSlotP)) return;
  const double l = b.addr_value[kSlotL];
  if (l != 10 && l != 11) return;
  const double p = b.addr_value[kSlotP];
  // P3.7 with four tools mirrors into tool 3; a P out of range changes nothing.
  if (!(p >= 1 && p < c.num_tools + 1.0)) return;
  const int t = static_cast<int>(p);
  const bool metric = b.group_code[6] == (*c.table)[kMetricInput];
  // (A mill's form 11 keeps R only for the radius wear, #2601 or L13: its
  // L1 and L11 moved R to Z.)
  if (Present(b, kSlotR)) {
    port.SetToolValue(t, l == 10 ? NcToolField::kComp : NcToolField::kCompWear, 0,
                      port.ConvertUnits(c.cs, kSlotX, b.addr_value[kSlotR], metric));
  }
  static constexpr int kOrder[] = {kSlotA, kSlotB, kSlotC, kSlotX, kSlotY,
                                   kSlotZ, kSlotU, kSlotV, kSlotW};
  for (const int slot : kOrder) {
    if (!Present(b, slot) || !HasAxis(c, slot)) continue;
    // Form 11 sets the wear of X..W only, as ApplyDataInput does.
    if (l == 11 && slot < kSlotX) continue;
    const double value = port.ConvertUnits(c.cs, slot, b.addr_value[slot], metric);
    port.SetToolValue(t, l == 10 ? NcToolField::kOffset : NcToolField::kWear, slot, value);
  }
}

std::size_t WriteSharedMemoryText(const NcDataInputContext& c, NcLineWriter& out) {
  const NcBlockRecord& b = *c.block;
  if (!Present(b, kSlotR)) {
    Error(c, kErrCodeRequired, "R");
    return 0;
  }
  if (!Present(b, kSlotQ)) {
    Error(c, kErrCodeRequired, "Q");
    return 0;
  }
  const double r = b.addr_value[kSlotR];
  const double top = c.spran_card ? 1048560.0 : 65520.0;
  // R counts from 1; its upper bound depends on the card generation.
  if (!(r >= 1 && r <= top)) {
    Error(c, kErrCodeInvalid, "R");
    return 0;
  }
  const double q = b.addr_value[kSlotQ];
  // With P, Q must be 0 or 1; without P, Q may be at most 4294967295 and any L given must not be
  // negative.
  const bool q_ok = Present(b, kSlotP)
                        ? (q == 0 || q == 1)
                        : (q <= 4294967295.0 && (!Present(b, kSlotL) || b.addr_value[kSlotL] >= 0));
  if (!q_ok) {
    Error(c, kErrCodeInvalid, "Q");
    return 0;
  }
  const std::size_t start = out.size();
  if (!WriteCode(c, out)) return 0;
  const int digits = c.non_axis_precision;
  // Words go out in P, Q, R order, each floored: R100.7 becomes R100.
  if (Present(b, kSlotP)) out.Word('P', std::floor(b.addr_value[kSlotP]), digits);
  out.Word('Q', std::floor(q), digits);
  out.Word('R', std::floor(r), digits);
  return out.size() - start;
}

}  // namespace zimo::nc
