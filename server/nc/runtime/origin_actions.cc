// The overrides, the origin values and the zero-shift program.
#include <cstdio>
#include <string>
#include <vector>

#include "nc/language/group_table.h"
#include "nc/runtime/card_program.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/settings.h"
#include "nc/translator/axes.h"
#include "nc/translator/code_name.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/line_writer.h"

namespace zimo::nc {
namespace {

// Program modes, as `ProgramMode` reports them, in which both overrides refuse a change.
constexpr uint32_t kProgramHold = 3, kProgramJogHold = 4;
// Nine origin slots per coordinate system; slot 3 is X in the letter order A, B, C, X, Y, Z, U, V,
// W.
constexpr int kSlots = 9;
constexpr int kSlotOfX = 3;

bool SlotInRange(int adr) { return adr >= 0 && adr < kSlots; }

// The letter of slot k: A, B, C, X, Y, Z, U, V, W.
char SlotLetter(int k) {
  // For example, k = 4 gives 'X' + 1 = 'Y', and k = 7 gives 'U' + 1 = 'V'.
  if (k < 3) return static_cast<char>('A' + k);
  if (k < 6) return static_cast<char>('X' + (k - 3));
  return static_cast<char>('U' + (k - 6));
}

}  // namespace

// `cs` is masked to 0 or 1. The slot table maps a slot to an index into `axes`, and a negative
// index means no axis sits at that slot.
const NcAxis* NcOperatorActions::AxisAtSlot(unsigned cs, int slot) const {
  if (!SlotInRange(slot)) return nullptr;
  const NcAxisTable& axes = *setup_.axes;
  const int index = axes.slot[cs & 1u][static_cast<std::size_t>(slot)];
  return index < 0 ? nullptr : &axes.axes[static_cast<std::size_t>(index)];
}

// The range test is written so that a NaN fails it as well. The new value is stored in shared data
// and then sent as text: cs 0 and 75 give "&1%75.0". It is narrowed to float first, so the text
// shows the value that was stored.
bool NcOperatorActions::SetFeedOverride(unsigned cs, double value) {
  cs &= 1u;
  if (!(value >= 0.0 && value <= setup_.settings->maxFeedOverride)) return false;
  const uint32_t pm = setup_.card->ProgramMode(cs);
  if (pm == kProgramHold || pm == kProgramJogHold) return false;
  data_.WriteSharedFloat(ncdata::FeedOverride(cs), value);
  char text[48];
  std::snprintf(text, sizeof text, "&%u%%%3.1f", cs + 1,
                static_cast<double>(static_cast<float>(value)));
  Send(text);
  return true;
}

// Follows the same checks as the feed override but sends no text to the card.
bool NcOperatorActions::SetRapidOverride(unsigned cs, double value) {
  cs &= 1u;
  if (!(value >= 0.0 && value <= setup_.settings->maxRapidOverride)) return false;
  const uint32_t pm = setup_.card->ProgramMode(cs);
  if (pm == kProgramHold || pm == kProgramJogHold) return false;
  data_.WriteSharedFloat(ncdata::RapidOverride(cs), value);
  return true;
}

// The value is first converted into the axis's own units. On a lathe with diameter programming, X
// is halved: 50 becomes 25.
double NcOperatorActions::ZeroValue(int slot, const NcAxis& axis, double value, bool metric) {
  double v = ConvertUnits(value, metric, axis.metricUnits);
  if (slot == kSlotOfX && words_.Panel(panel::kDiameterProgramming) != 0 &&
      setup_.settings->machineType == kMachineLathe) {
    v *= 0.5;
  }
  return v;
}

// Returns 0 only for a single slot out of range. With `all`, slots 0 to 8 are written. Clearing
// writes 0 even to slots without an axis; otherwise slots without an axis are skipped.
int NcOperatorActions::SetOrigin(unsigned cs, bool all, int adr, bool clear, double value,
                                 bool metric) {
  cs &= 1u;
  // A slot outside A..W names no origin: writing it would reach the other
  // coordinate system's values or beyond the block.
  if (!all && !SlotInRange(adr)) return 0;
  NcAxisTable& axes = *setup_.axes;
  // Writes both the shared data and `axes.origin`, so the two always hold the same origin.
  const auto write = [&](int k, double origin) {
    data_.WriteSharedFloat(ncdata::Origin(cs, static_cast<unsigned>(k)), origin);
    // The relative positions are counted from the same values.
    axes.origin[cs][static_cast<std::size_t>(k)] = static_cast<float>(origin);
  };
  const int first = all ? 0 : adr;
  const int last = all ? kSlots - 1 : adr;
  for (int k = first; k <= last; ++k) {
    if (clear) {
      write(k, 0.0);
      continue;
    }
    const NcAxis* axis = AxisAtSlot(cs, k);
    if (axis == nullptr) continue;
    // The origin is chosen so that the current position reads `value`: machine 120 with value 20
    // gives origin 100.
    write(k, axis->position[kPosMachine] - ZeroValue(k, *axis, value, metric));
  }
  return 1;
}

// Builds one line: the coordinate system set code followed by a letter and zero value for each
// slot with an axis, or only the cancel code when clearing. Because clearing sends no slot, `adr`
// is not checked then. The line runs once through `one_off` when one is set, and through
// `RunOnceOnCard` otherwise.
int NcOperatorActions::ZeroShift(unsigned cs, bool all, int adr, bool clear, double value,
                                 bool metric) {
  cs &= 1u;
  if (!clear && !all && !SlotInRange(adr)) return 0;
  char buffer[kNcLineCapacity];
  NcLineWriter line(buffer, sizeof buffer);
  const int32_t code =
      clear ? setup_.codes->code[kCoordSystemSetCancel] : setup_.codes->code[kCoordinateSystemSet];
  FormatGCodeName(line, cs, code);
  if (!clear) {
    const int first = all ? 0 : adr;
    const int last = all ? kSlots - 1 : adr;
    for (int k = first; k <= last; ++k) {
      const NcAxis* axis = AxisAtSlot(cs, k);
      if (axis == nullptr) continue;
      line.Printf("%c%lf", SlotLetter(k), ZeroValue(k, *axis, value, metric));
    }
  }
  const bool rotary_open = setup_.port->RotaryBufferOpen();
  // Card types below 4 count as older cards.
  const bool older_card = setup_.port->CardType() < 4;
  const std::vector<std::string> lines = {std::string(line.view())};
  if (setup_.one_off != nullptr) {
    setup_.one_off->Run(*setup_.card, cs, rotary_open, older_card, lines);
  } else {
    RunOnceOnCard(*setup_.card, cs, rotary_open, older_card, lines);
  }
  return 1;
}

}  // namespace zimo::nc
