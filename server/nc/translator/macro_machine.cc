/*
 * Answers the macro variables' questions from the control tables. An axis is named by its index
 * among the non-spindle axes of one coordinate system, counted in table order by AxisAt, so every
 * per-axis query rescans the table and an index past the end gives a neutral answer. SetBlock must
 * come before unit-dependent reads: the record's group-6 code picks inch or metric and is also
 * stored as the system's current units. Only cs & 1 selects a slot, so systems share two slots by
 * parity.
 */
#include "nc/translator/macro_machine.h"

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/translator/axes.h"
#include "nc/translator/offsets.h"
#include "nc/translator/tools.h"

namespace zimo::nc {

const NcAxis* NcTablesMacroMachine::AxisAt(unsigned cs, unsigned i) {
  unsigned n = 0;
  for (int k = 0; k < t_.axes->count; ++k) {
    const NcAxis& a = t_.axes->axes[static_cast<std::size_t>(k)];
    if (a.coordSys != cs || a.isSpindle != 0) continue;
    // The post-increment compares before counting: i = 1 returns the second matching axis.
    if (n++ == i) return &a;
  }
  return nullptr;
}

bool NcTablesMacroMachine::UnitCode(const NcBlockRecord* block, uint32_t* code) const {
  if (block == nullptr) return false;
  // Only the metric code, or the inch code when a code table exists, counts; anything else leaves
  // the caller's value untouched.
  const auto units = static_cast<uint32_t>(block->group_code[6]);
  if (units != t_.axes->metricInputCode &&
      (t_.codes == nullptr || units != static_cast<uint32_t>((*t_.codes)[kInchInput]))) {
    return false;
  }
  *code = units;
  return true;
}

void NcTablesMacroMachine::SetBlock(unsigned cs, const NcBlockRecord* block) {
  // The record is kept even when null; the stored units change only when it holds a unit code.
  block_[cs & 1] = block;
  uint32_t units = 0;
  if (UnitCode(block, &units)) t_.axes->unitsCode[cs & 1] = units;
}

bool NcTablesMacroMachine::Metric(unsigned cs) {
  // The unit code of the record the reading stands on (a G20 or G21 earlier
  // in the line counts); the system's current units when it holds neither (a
  // client's level with no program).
  uint32_t units = t_.axes->unitsCode[cs & 1];
  // The result is ignored on purpose: on a null record or one without a unit code, units keeps the
  // stored value.
  UnitCode(block_[cs & 1], &units);
  return units == t_.axes->metricInputCode;
}

unsigned NcTablesMacroMachine::AxisCount(unsigned cs) {
  unsigned n = 0;
  while (AxisAt(cs, n) != nullptr) ++n;
  return n;
}

char NcTablesMacroMachine::AxisLetter(unsigned cs, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  return a != nullptr ? a->letter : ' ';
}

int NcTablesMacroMachine::AxisDigits(unsigned cs, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  unsigned width = 0;
  // An unknown axis reports 4 decimals; the width is read but dropped.
  unsigned decimals = 4;
  if (a != nullptr) GetAxisFormatDigits(*t_.axes, cs, a->letter, &width, &decimals, Metric(cs));
  return static_cast<int>(decimals);
}

unsigned NcTablesMacroMachine::ToolCount() { return GetNumTools(t_); }
uint32_t NcTablesMacroMachine::MachineType() {
  return static_cast<uint32_t>(t_.axes->machineType);
}
bool NcTablesMacroMachine::FiveAxisMode(unsigned) { return t_.tools->fiveAxisMode != 0; }

double NcTablesMacroMachine::MachinePosition(unsigned cs, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  if (a == nullptr) return 0.0;
  return GetAxisPosition(*t_.card, *t_.axes, cs, static_cast<int>(a->addressCode), kPosMachine);
}

double NcTablesMacroMachine::CommandedPosition(unsigned cs, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  if (a == nullptr) return 0.0;
  return GetAxisPosition(*t_.card, *t_.axes, cs, static_cast<int>(a->addressCode), kPosCommanded);
}

double NcTablesMacroMachine::AxisToolOffset(unsigned cs, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  const NcBlockRecord* block = block_[cs & 1];
  // Both the axis and the block are needed, since the block's H picks the tool.
  if (a == nullptr || block == nullptr) return 0.0;
  return GetActiveToolOffset(t_, cs, a->letter, *block);
}

double NcTablesMacroMachine::WorkOffset(unsigned cs, int table, unsigned i) {
  const NcAxis* a = AxisAt(cs, i);
  if (a == nullptr) return 0.0;
  // A negative table reads the common offsets, 0 to 5 count from G54, 6 and up from G54P1: table 7
  // gives kCoordG54P1 + 1.
  const int kind = table < 0 ? kCoordCommon : table < 6 ? kCoordG54 + table
                                                       : kCoordG54P1 + (table - 6);
  return GetOffsetEntry(t_, cs, a->letter, kind, Metric(cs));
}

double NcTablesMacroMachine::ToolVariable(unsigned cs, ToolValue kind, unsigned tool,
                                          bool tool_length) {
  // Tool numbers start at 1; tool 1 reads index 0.
  const int i = static_cast<int>(tool) - 1;
  const bool metric = Metric(cs);
  switch (kind) {
    case ToolValue::kLength:
      return tool_length ? GetToolLength(t_, cs, i, metric)
                         : GetToolGeometryOffset(t_, cs, i, 'Z', metric);
    case ToolValue::kLengthWear: return GetToolWearOffset(t_, cs, i, 'Z', metric);
    case ToolValue::kRadius: return GetToolComp(t_, cs, i, metric);
    case ToolValue::kRadiusWear: return GetToolCompWear(t_, cs, i, metric);
  }
  // Reached only for a kind outside the four cases above.
  return 0.0;
}

}  // namespace zimo::nc
