/*
 * Reads one tool value by kind, and proposes a new geometry offset for an axis from where the
 * machine stands now. ConfirmToolOffsetChange checks that the program is stopped and the axis
 * homed, then asks the client with the old and new values. It writes the value through
 * ChangeToolRecords only when the client answers 1, then marks the tool offsets as changed.
 */
#include "nc/translator/tool_values.h"

#include <cstdio>
#include <string>

#include "nc/language/messages.h"
#include "nc/language/nc_types.h"
#include "nc/translator/axes.h"
#include "nc/translator/tools.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kMsgNotStopped = 0x40110028;
constexpr uint32_t kMsgNotHomed = 0x40110021;
constexpr uint32_t kMsgToolChange = 0x40110026;
// Panel word 1 carries the machine type in bits 28..31.
constexpr uint32_t kPanelWord1 = 0x3784;
constexpr uint32_t kTypeMill = 1, kTypeLathe = 2;

std::string Fixed5(double v) {
  char text[400];
  // Five decimals for the message text: 12.3 gives "12.30000".
  std::snprintf(text, sizeof text, "%.5lf", v);
  return text;
}

}  // namespace

double NcValueByKind(const NcControlTables& t, unsigned cs, int tool, char letter, int kind,
                     bool metric) {
  // Each kind calls its own getter. The letter matters only to geometry and wear, orientation and
  // pocket ignore the unit, and an unknown kind gives 0.0.
  switch (kind) {
    case kToolGeometry:
      return GetToolGeometryOffset(t, cs, tool, letter, metric);
    case kToolWear:
      return GetToolWearOffset(t, cs, tool, letter, metric);
    case kToolLength:
      return GetToolLength(t, cs, tool, metric);
    case kToolDiameter:
      return GetToolDiameter(t, cs, tool, metric);
    case kToolOrientation:
      return GetToolDirection(t, cs, tool);
    case kToolCutterComp:
      return GetToolComp(t, cs, tool, metric);
    case kToolPocket:
      return GetToolPot(t, cs, tool);
    case kToolPivotLength:
      return GetToolPivotLength(t, cs, tool, metric);
    case kToolCutterCompWear:
      return GetToolCompWear(t, cs, tool, metric);
    default:
      return 0.0;
  }
}

void ConfirmToolOffsetChange(NcControlTables& t, unsigned cs, int tool, char letter,
                             const NcToolRecordsChange& locked) {
  // A tool outside the table is nothing to propose a value for.
  if (ToolAt(*t.tools, cs, tool) == nullptr) return;
  NcCardSide& card = *t.card;
  // A running program ends the call after the message, before the change flag is set.
  if (card.ProgramMode(cs) != 0) {
    card.NotifyMessage(kMsgNotStopped, FormatNcMessage(kMsgNotStopped));
    return;
  }
  const NcAxis* found = t.axes->FindLetter(cs, letter);
  // A letter with no configured axis returns without a message or the flag.
  if (found == nullptr) return;
  const NcAxis& a = *found;
  // An axis that is not homed only gets a message; the change flag below is still set.
  if (!card.HomeComplete(a.motorIndex)) {
    const std::string axis_letter(1, a.letter);
    card.NotifyMessage(kMsgNotHomed, FormatNcMessage(kMsgNotHomed, {axis_letter}));
  } else {
    const bool unit = a.metricUnits;
    const double old_value = GetToolGeometryOffset(t, cs, tool, a.letter, unit);
    // The proposal is the axis's machine position plus its bias position.
    double proposed =
        GetAxisPosition(card, *t.axes, cs, static_cast<int>(a.addressCode), kPosMachine) +
        card.BiasPosition(a.motorIndex, a.pulsePerUnit);
    const double gauge = GetGaugeBlock(t, cs, tool, unit);
    const uint32_t machine = card.GetDprBits(kPanelWord1, 28, 4);
    // The gauge block comes off Z in full on a mill and off X by half on a lathe, X being a
    // diameter. A position of 120 with gauge 50 proposes 70 on the mill and 95 on the lathe.
    if (machine == kTypeMill && a.letter == 'Z') proposed -= gauge;
    if (machine == kTypeLathe && a.letter == 'X') proposed -= gauge * 0.5;
    const std::string axis_letter(1, a.letter);
    // tool is zero-based here, as ToolAt takes it directly; the message shows it counted from 1.
    const std::string number = std::to_string(tool + 1);
    const std::string old_text = Fixed5(old_value), new_text = Fixed5(proposed);
    const std::string text = FormatNcMessage(
        kMsgToolChange, {axis_letter, number, old_text, new_text, new_text, unit ? "mm" : "in"});
    if (card.AskClient(kMsgToolChange, text) == 1) {
      // The write runs through ChangeToolRecords with the given lock; the lambda copies the values
      // it needs and holds only t by reference.
      ChangeToolRecords(locked, [&t, cs, tool, letter = a.letter, proposed, unit] {
        SetToolOffset(t, cs, tool, letter, proposed, unit);
      });
    }
  }
  // The flag is set once the axis was found, whether or not the client accepted.
  t.tools->offsetsChanged |= 1u;
}

}  // namespace zimo::nc
