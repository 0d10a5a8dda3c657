/*
 * Serves one PLC mailbox request. HandlePlcRequest reads the write bit, the 16-bit index and the
 * command from the DPR words, takes the coordinate system from the panel selection, dispatches to
 * Read or Write, and then clears the pending bit. A read puts a tool value or a work offset into
 * the value word as float bits. A write sets a table through the data port, resends the offsets
 * when the changed entry is the active one, and raises host flags that TakeHostFlags later hands
 * out. Commands 16 and 32 instead drive a print: 16 announces a format text and a count, and 32
 * delivers the values one at a time until PrintLine writes the report line.
 */
#include "nc/language/plc_requests.h"

#include <cstring>

namespace zimo::nc {

namespace {

// Indexed by d = index % 20 in OffsetEntry; "?" pads position 0, so d 1 is X and d 6 is C.
constexpr char kOffsetLetters[] = "?XYZABC";       // d = 1..6
// Indexed by command - 40 or command - 50, so command 43 or 53 names X.
constexpr char kToolLetters[] = "ABCXYZUVW";       // commands 40..48 and 50..58

// The value word carries a single-precision float: the double is narrowed, so precision is lost,
// and its bits are copied with memcpy rather than through a pointer cast.
uint32_t FloatBits(double v) {
  const float f = static_cast<float>(v);
  uint32_t w = 0;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

float FloatOf(uint32_t w) {
  float f = 0.0f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// The table and letter of a work-offset index of commands 8, 9 and 10;
// false when it names none.
bool OffsetEntry(unsigned command, unsigned index, int* table, char* letter) {
  // The index packs a group and an axis: index 45 gives g 2 and d 5 (B). Under command 8 that is
  // table 1 (G55); index 3 gives g 0, which is table -1, the common table.
  const unsigned g = index / 20;
  const unsigned d = index % 20;
  if (d < 1 || d > 6) return false;
  *letter = kOffsetLetters[d];
  switch (command) {
    case 8:
      // Command 8 allows g 0..6, that is tables -1..5.
      if (index >= 140) return false;
      *table = static_cast<int>(g) - 1;
      return true;
    case 9:
      // Command 9 allows g 0..1, so only tables 4 and 5 (G58, G59).
      if (index >= 40) return false;
      *table = 4 + static_cast<int>(g);
      return true;
    case 10:
      // Command 10 reaches the extended tables 6..53.
      if (g > 47) return false;
      *table = 6 + static_cast<int>(g);
      return true;
    default:
      return false;
  }
}

// The tool field of a tool command (1..4, 11, 40..58 but 49).
bool ToolField(unsigned command, NcPlcToolField* field, char* letter) {
  *letter = 'Z';
  // The letter stays Z for the length and radius fields; only the per-letter fields set it.
  switch (command) {
    case 1: *field = NcPlcToolField::kLengthGeometry; return true;
    case 2: *field = NcPlcToolField::kLengthWear; return true;
    case 3: *field = NcPlcToolField::kRadius; return true;
    case 4: *field = NcPlcToolField::kRadiusWear; return true;
    case 11: *field = NcPlcToolField::kLength; return true;
    default: break;
  }
  // Command 49 falls in neither range; Write handles it as the tip direction.
  if (command >= 40 && command <= 48) {
    *field = NcPlcToolField::kGeometry;
    *letter = kToolLetters[command - 40];
    return true;
  }
  if (command >= 50 && command <= 58) {
    *field = NcPlcToolField::kWear;
    *letter = kToolLetters[command - 50];
    return true;
  }
  return false;
}

void PrintLine(NcPlcMailbox& m) {
  const std::string_view format = m.texts != nullptr
                                      ? FormatTextOf(*m.texts, m.print.text_index)
                                      : std::string_view{};
  // An index at or past kEntries prints its text as it stands, without values. With no table, the
  // format is empty.
  const std::string line = m.texts != nullptr && m.print.text_index >= NcFormatTexts::kEntries
                               ? std::string(format)
                               : FormatPrintText(format, m.print.values, NcPlcPrint::kValues);
  WriteReportText(m.report_path, line);
  // Slot 0 ends the print, so command 32 values that arrive later are ignored until the next
  // command 16.
  m.print.next_slot = 0;
}

void Read(NcCardSide& card, NcPlcDataPort& port, unsigned cs, unsigned command, unsigned index) {
  NcPlcToolField field;
  char letter = 'Z';
  if (ToolField(command, &field, &letter)) {
    // Tool 0 reads as 0.0 without asking the port.
    const double v = index == 0 ? 0.0 : port.ToolValue(cs, field, index, letter);
    card.WriteDprDword(kDprPlcValue, FloatBits(v));
    return;
  }
  int table = 0;
  // Commands 5..7 read X, Y or Z of the common table whatever the index. An index that names no
  // entry writes nothing, so the value word keeps its old contents.
  if (command >= 5 && command <= 7) {
    card.WriteDprDword(kDprPlcValue, FloatBits(port.WorkOffset(cs, -1, "XYZ"[command - 5])));
  } else if (OffsetEntry(command, index, &table, &letter)) {
    card.WriteDprDword(kDprPlcValue, FloatBits(port.WorkOffset(cs, table, letter)));
  }
}

void Write(NcCardSide& card, NcPlcDataPort& port, NcPlcMailbox& m, unsigned cs, unsigned command,
           unsigned index, double value) {
  NcPlcPrint& print = m.print;
  // Command 16 opens a print: the value is the count of values to follow and the index is the
  // format text. A count of 0 prints at once.
  if (command == 16) {
    print.remaining = value;
    print.text_index = static_cast<uint16_t>(index);
    print.next_slot = 0;
    if (value == 0.0) {
      PrintLine(m);
    } else {
      print.next_slot = 1;
    }
    return;
  }
  if (command == 32) {
    // Example: count 3 stores slots 1..3 while remaining goes 2, 1, 0, and the third value prints.
    // With count 10, values 9 and 10 are counted but not stored.
    if (print.next_slot == 0) return;
    // At most eight values are kept; the print still waits for the count.
    if (print.next_slot <= NcPlcPrint::kValues) print.values[print.next_slot - 1] = value;
    ++print.next_slot;
    print.remaining -= 1.0;
    if (print.remaining <= 0.0) PrintLine(m);
    return;
  }
  NcPlcToolField field;
  char letter = 'Z';
  // 49 is the tip direction. A value must lie in [0, 9) (a NaN fails the test) and is truncated,
  // so 3.7 stores 3.
  const bool direction = command == 49;
  if (direction || ToolField(command, &field, &letter)) {
    if (index == 0) return;
    if (direction) {
      if (!(value >= 0.0 && value < 9.0)) return;
      field = NcPlcToolField::kDirection;
      value = static_cast<double>(static_cast<int>(value));
    }
    port.SetToolValue(cs, field, index, letter, value);
    // The radius commands compare against the active cutter-compensation number, all others
    // against the active tool length number.
    const bool radius = command == 3 || command == 4;
    const unsigned active = radius ? port.ActiveCutterOffset(cs) : port.ActiveToolOffset(cs);
    if (index == active) {
      const double z = port.ReapplyTool(cs);
      // The PLC gets the reapplied Z compensation back in the value word, or 0 for a radius
      // change.
      card.WriteDprDword(kDprPlcValue, FloatBits(radius ? 0.0 : z));
      port.ResendOffsets(cs);
    }
    // The flag is raised even when the changed tool is not the active one.
    m.host_flags |= kHostFlagTools;
    return;
  }
  int table = 0;
  if (command >= 5 && command <= 7) {
    // The common table is written only with index 0.
    if (index != 0) return;
    table = -1;
    letter = "XYZ"[command - 5];
  } else if (command == 9 || !OffsetEntry(command, index, &table, &letter)) {
    return;
  }
  port.SetWorkOffset(cs, table, letter, value);
  // Offsets are resent only when the changed table is the active one; the flag is raised either
  // way.
  if (table == port.ActiveWorkTable(cs)) port.ResendOffsets(cs);
  m.host_flags |= kHostFlagOffsets;
}

}  // namespace

void HandlePlcRequest(NcCardSide& card, NcPlcDataPort& port, NcPlcMailbox& mailbox) {
  const bool write = card.GetDprBit(kDprPlcRequest, 1);
  // The low half of the index word is the index, and the high half is the command.
  const unsigned index = card.GetDprBits(kDprPlcIndex, 0, 16);
  const unsigned command = card.GetDprBits(kDprPlcIndex, 16, 16);
  // Masking limits cs to 0 or 1.
  const unsigned cs = port.SelectedCs() & 1u;
  if (write) {
    const double value = FloatOf(card.GetDprBits(kDprPlcValue, 0, 32));
    Write(card, port, mailbox, cs, command, index, value);
  } else {
    Read(card, port, cs, command, index);
  }
  // The pending bit is cleared only after the request has been served, including any answer placed
  // in the value word.
  card.SetDprBit(kDprPlcRequest, 0, false);
}

// Returns every flag as it was but clears only the bits of mask: flags 3 with mask 1 return 3 and
// leave 2.
uint32_t TakeHostFlags(NcPlcMailbox& mailbox, uint32_t mask) {
  const uint32_t flags = mailbox.host_flags;
  mailbox.host_flags &= ~mask;
  return flags;
}

}  // namespace zimo::nc
