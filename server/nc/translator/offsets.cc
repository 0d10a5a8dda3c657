/*
 * Keeps the offset table of each coordinate system: entries loaded from the settings at open,
 * changed by blocks or by the operator, and written back to the settings one entry at a time. Each
 * path here that changes entries ends in UpdateOffsetTotals, which rebuilds every row's product,
 * relative and absolute totals from the current work, local or extended selection. Only coordinate
 * systems 0 and 1 are handled; any higher index is ignored, and GetOffsetEntry reads 0 for it.
 * Axis letters must be recorded per row before the settings are read, because rows without a
 * letter are neither loaded nor stored.
 */
#include "nc/translator/offsets.h"

#include <cmath>
#include <cstdio>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/messages.h"
#include "nc/language/operators.h"
#include "nc/translator/axes.h"
#include "nc/translator/axis_words.h"
#include "nc/translator/settings_store.h"

namespace zimo::nc {
namespace {

// Message and error identifiers handed to FormatNcMessage, the card side and CodeError.
constexpr uint32_t kMsgNotStopped = 0x40110028;
constexpr uint32_t kMsgChangeExtended = 0x40110024;
constexpr uint32_t kMsgChangeOffset = 0x40110025;
constexpr uint32_t kErrCodeInvalid = 0xC0110057;
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Fixed rows of the rotation data.
constexpr int kRowXY = 3, kRowYZ = 4, kRowZX = 5;

// Any index 0..73 addresses a column of an entry row.
bool ValidKind(int kind) { return kind >= 0 && kind < kOffsetKinds; }

// Five decimals, so the current and requested values in the confirmation text use the same format.
std::string Fixed5(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5lf", v);
  return text;
}

// Only the work offsets G54..G59 (kinds 0..5) and the extended ones (kinds 25..72, P1..P48) are
// loaded from the settings at open.
bool StoredKind(int kind) {
  return (kind >= kCoordG54 && kind <= kCoordG59) ||
         (kind >= kCoordG54P1 && kind < kCoordG54P1 + static_cast<int>(kMaxExtendedOffset));
}

}  // namespace

int ResetOffsetTables(CoordSysOffsets& o) {
  o.machineCoords = false;
  o.extendedNumber = 0;
  // fill overwrites the terminator too, so it is put back at index 10.
  o.axisLetters.fill('0');
  o.axisLetters[10] = '\0';
  o.workOffsetsUsesBlockHeight = false;
  for (auto& row : o.entry) {
    // Clears kinds 0..25 inclusive, which takes in kCoordG54P1; the higher extended kinds keep
    // their values.
    for (int kind = 0; kind <= kCoordG54P1; ++kind) row[static_cast<std::size_t>(kind)] = 0.0;
  }
  return 1;
}

void RecordAxisLetter(CoordSysOffsets& o, const NcAxis& axis) {
  // A motor index of 9 or more has no row and records nothing.
  if (axis.motorIndex < kOffsetRows) o.axisLetters[axis.motorIndex] = axis.letter;
}

void ReadCoordSysSettings(const NcSettings& settings, CoordSysOffsets& o, unsigned cs) {
  char section[32];
  std::snprintf(section, sizeof section, "CoordSys%u", cs);
  settings.GetBool(section, "metricUnits", &o.metricUnits, false);
  settings.GetDouble(section, "maxFeedPerMinute", &o.maxFeedPerMinute, 100000.0);
  settings.GetDouble(section, "maxFeedPerRev", &o.maxFeedPerRev, 100000.0);
  settings.GetBool(section, "WorkOffsetsUsesBlockHeight", &o.workOffsetsUsesBlockHeight, false);
  uint32_t work = 0, local = kCoordG54Local;
  settings.GetLong(section, "work", &work, 0);
  settings.GetLong(section, "local", &local, kCoordG54Local);
  // work is unsigned, so only values above kCoordG59 fall back to G54; a local value outside
  // 14..19 falls back to G54Local in the same way.
  o.workKind = work <= kCoordG59 ? static_cast<int>(work) : kCoordG54;
  o.localKind =
      local >= kCoordG54Local && local <= kCoordG59Local ? static_cast<int>(local) : kCoordG54Local;
  for (int kind = 0; kind < kOffsetKinds; ++kind) {
    if (!StoredKind(kind)) continue;
    const std::string kind_section = OffsetSettingsSection(cs, kind);
    for (int row = 0; row < kOffsetRows; ++row) {
      const char letter = o.axisLetters[static_cast<std::size_t>(row)];
      // The value name is the letter followed by "axis", e.g. "Xaxis"; a row still marked '0' owns
      // no axis.
      if (letter == '0') continue;
      const char name[] = {letter, 'a', 'x', 'i', 's', '\0'};
      settings.GetDouble(kind_section, name,
                         &o.entry[static_cast<std::size_t>(row)][static_cast<std::size_t>(kind)],
                         0.0);
    }
  }
}

std::string OffsetSettingsSection(unsigned cs, int kind) {
  char text[64];
  const char* tail = nullptr;
  switch (kind) {
    case kCoordG92:
      tail = "G92";
      break;
    case kCoordCommon:
      tail = "Common";
      break;
    case kCoordTool:
      tail = "Tool";
      break;
    case kCoordInterm:
      tail = "Intermediate";
      break;
    case kCoordScale:
      tail = "Scale";
      break;
    case kCoordMirror:
      tail = "Mirror";
      break;
    case kCoordRotation:
      tail = "Rotation";
      break;
    case kCoordCenterRot:
      tail = "RotationCent";
      break;
    default:
      break;
  }
  if (tail != nullptr) {
    std::snprintf(text, sizeof text, "CoordSys%u\\Offsets\\%s", cs, tail);
  } else if (kind >= kCoordG54 && kind <= kCoordG59) {
    // Kind 0 gives "G54", kind 14 gives "G54Local" (14 + 40), kind 25 gives "G54.1P1" (25 - 24);
    // kind 73 and the derived totals get an empty section.
    std::snprintf(text, sizeof text, "CoordSys%u\\Offsets\\G%d", cs, 54 + kind);
  } else if (kind >= kCoordG54Local && kind <= kCoordG59Local) {
    std::snprintf(text, sizeof text, "CoordSys%u\\Offsets\\G%dLocal", cs, kind + 40);
  } else if (kind >= kCoordG54P1 && kind < kCoordSpare) {
    std::snprintf(text, sizeof text, "CoordSys%u\\Offsets\\G54.1P%d", cs, kind - kCoordG53P1);
  } else {
    return {};
  }
  return text;
}

void UpdateOffsetTotals(CoordSysOffsets& o) {
  for (auto& e : o.entry) {
    // A zero scale is taken as 1 and stored back, so an unset row scales by 1.
    if (e[kCoordScale] == 0.0) e[kCoordScale] = 1.0;
    e[kCoordProduct] = e[kCoordMirror] * e[kCoordScale];
    double rel;
    // The precedence is an extended offset (when its number is 1..48), then machine coordinates
    // (no relative offset), then the local plus the work offset. With extended number 1 the column
    // is 24 + 1 = kCoordG54P1.
    if (o.extendedNumber != 0 && o.extendedNumber <= kMaxExtendedOffset) {
      rel = e[static_cast<std::size_t>(o.localKind)] +
            e[static_cast<std::size_t>(kCoordG53P1 + static_cast<int>(o.extendedNumber))];
    } else if (o.machineCoords) {
      rel = 0.0;
    } else {
      rel = e[static_cast<std::size_t>(o.localKind)] + e[static_cast<std::size_t>(o.workKind)];
    }
    e[kCoordOffsetRel] = rel;
    // Example: local 0, work 10, common 2, tool 3 give OFFSET_REL 10 and OFFSET_ABS 15.
    e[kCoordOffsetAbs] = e[kCoordCommon] + e[kCoordTool] + rel;
  }
}

void StoreOffsetEntry(NcControlTables& t, unsigned cs, int row, int kind, double value) {
  // Out-of-range input is dropped silently, before the table is touched.
  if (cs > 1 || row < 0 || row >= kOffsetRows || !ValidKind(kind)) return;
  CoordSysOffsets& o = (*t.offsets)[cs];
  o.entry[static_cast<std::size_t>(row)][static_cast<std::size_t>(kind)] = value;
  UpdateOffsetTotals(o);
  const char letter = o.axisLetters[static_cast<std::size_t>(row)];
  const std::string section = OffsetSettingsSection(cs, kind);
  // The table and totals are already updated; only the write to the settings is skipped when there
  // is no store, no section for the kind or no letter for the row.
  if (t.settings == nullptr || section.empty() || letter == '0') return;
  const char name[] = {letter, 'a', 'x', 'i', 's', '\0'};
  t.settings->SetDouble(section, name, value);
}

double GetOffsetEntry(const NcControlTables& t, unsigned cs, char letter, int kind, bool metric) {
  if (cs > 1 || !ValidKind(kind)) return 0.0;
  const NcAxis* a = t.axes->FindLetter(cs, letter);
  if (a == nullptr || a->motorIndex >= kOffsetRows) return 0.0;
  const double v = (*t.offsets)[cs].entry[a->motorIndex][static_cast<std::size_t>(kind)];
  // The stored value is in the axis's own units and is converted to the unit the caller asked for.
  return ConvertUnits(v, a->metricUnits, metric);
}

int ChangeOffsetWithConfirmation(NcControlTables& t, unsigned cs, char letter, int kind,
                                 double value, bool metric) {
  if (cs > 1 || !ValidKind(kind)) return 0;
  NcCardSide& card = *t.card;
  // Any program mode other than 0 refuses the change with a message, and nothing is asked or set.
  if (card.ProgramMode(cs) != 0) {
    card.NotifyMessage(kMsgNotStopped, FormatNcMessage(kMsgNotStopped));
    return 0;
  }
  const NcAxis* a = t.axes->FindLetter(cs, letter);
  if (a == nullptr) return 0;
  const std::string requested = Fixed5(value);
  // The current value is read in the axis's units, the ones named by the "mm"/"in" argument.
  const std::string current = Fixed5(GetOffsetEntry(t, cs, letter, kind, a->metricUnits));
  const bool extended = kind >= kCoordG54P1;
  const uint32_t id = extended ? kMsgChangeExtended : kMsgChangeOffset;
  // For an extended kind the number shown is its P (kind 25 is P1); otherwise it is kind + 54, so
  // kinds 0..5 show 54..59.
  const std::string number = std::to_string(extended ? kind - kCoordG53P1 : kind + 54);
  const std::string axis_letter(1, a->letter);
  const std::string text = FormatNcMessage(
      id, {number, axis_letter, current, requested, requested, a->metricUnits ? "mm" : "in"});
  // Only an answer of 1 goes on; any other answer leaves the entry unchanged.
  if (card.AskClient(id, text) != 1) return 0;

  unsigned width = 0, decimals = 0;
  double rounded = value;
  // The value is rounded only when GetAxisFormatDigits returns 2 or more; otherwise the value is
  // set as given.
  if (GetAxisFormatDigits(*t.axes, cs, a->letter, &width, &decimals, metric) >= 2) {
    rounded = RoundToDecimals(static_cast<int>(decimals), value);
  }
  SetAxisOffsetValue(t, cs, static_cast<int>(a->addressCode), kind, rounded, false, metric);
  // Parser state 1 is set only after the new entry is in place.
  card.SetParserState(cs, 1);
  return 1;
}

void SetOffsetKindFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block, int kind,
                            double value, bool use_words, bool incremental, bool metric) {
  if (cs > 1) return;
  for (int slot = kSlotA; slot <= kSlotW; ++slot) {
    if (block.addr_count[slot] == 0 || t.axes->FindAt(cs, slot) == nullptr) continue;
    const bool uvw = slot >= kSlotU;
    // With uvw_incremental, words U, V and W are always applied relative; every other slot follows
    // `incremental`.
    const bool relative = uvw && t.codes->uvw_incremental ? true : incremental;
    SetAxisOffsetValue(t, cs, slot, kind, use_words ? block.addr_value[slot] : value, relative,
                       metric);
  }
  // The totals are rebuilt once, after all slots are set.
  UpdateOffsetTotals((*t.offsets)[cs]);
}

void SetLocalOffsetsFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block,
                              double value, bool use_words, bool incremental, bool metric) {
  if (cs > 1) return;
  for (int slot = kSlotA; slot <= kSlotW; ++slot) {
    if (t.axes->FindAt(cs, slot) == nullptr) continue;
    // Unlike SetOffsetKindFromWords, an axis without a word still gets `value`, so every
    // configured axis is set.
    const bool from_word = block.addr_count[slot] != 0 && use_words;
    const bool uvw = slot >= kSlotU;
    const bool relative = uvw && t.codes->uvw_incremental ? true : incremental;
    SetAxisWorkOffset(t, cs, slot, from_word ? block.addr_value[slot] : value, relative, metric);
  }
  UpdateOffsetTotals((*t.offsets)[cs]);
}

bool SelectWorkOffset(NcControlTables& t, unsigned cs, const NcBlockRecord& block, uint32_t line) {
  if (cs > 1) return false;
  const NcGroupTable& g = *t.codes;
  const int32_t code = block.group_code[14];
  // G54.1 without a P word selects P1.
  uint32_t extended = 1;
  if (code == g[kAdditionalWorkSysSel] && block.addr_count[kSlotP] != 0) {
    // Only P1..P48 name an extended work offset; anything else is refused
    // before the selection changes.
    const double p = std::trunc(block.addr_value[kSlotP]);
    if (!(p >= 1.0 && p <= static_cast<double>(kMaxExtendedOffset))) {
      CodeError(*t.card, cs, line, kErrCodeInvalid, {"P"});
      return false;
    }
    // The fraction is dropped, so P2.7 selects 2; a NaN P fails the range check above.
    extended = static_cast<uint32_t>(p);
  }
  CoordSysOffsets& o = (*t.offsets)[cs];
  // The extended number, machine-coordinate flag and local kind are reset for every selection;
  // workKind changes only on a G54..G59 code and otherwise keeps its last value.
  o.extendedNumber = 0;
  o.machineCoords = false;
  o.localKind = kCoordG54Local;
  const GFunction works[] = {kSelectWorkCoordSys1, kSelectWorkCoordSys2, kSelectWorkCoordSys3,
                             kSelectWorkCoordSys4, kSelectWorkCoordSys5, kSelectWorkCoordSys6};
  for (int k = 0; k < 6; ++k) {
    if (code == g[works[k]]) o.workKind = k;
  }
  if (code == g[kAdditionalWorkSysSel]) o.extendedNumber = extended;
  if (code == g[kSelectWorkCoordNull]) o.machineCoords = true;
  UpdateOffsetTotals(o);
  return true;
}

void SetRotationFromBlock(NcControlTables& t, unsigned cs, const NcBlockRecord& block) {
  if (cs > 1) return;
  const NcGroupTable& g = *t.codes;
  CoordSysOffsets& o = (*t.offsets)[cs];
  auto& e = o.entry;
  // R is in degrees and is stored in radians; the A, B, C words below are stored as given, without
  // this conversion.
  const double a = block.addr_value[kSlotR] * kDegToRad;
  const double x = block.addr_value[kSlotX], y = block.addr_value[kSlotY],
               z = block.addr_value[kSlotZ];
  const int32_t plane = block.group_code[2];
  if (plane == g[kXYPlaneSelect]) {
    // The chosen plane gets the angle; its two centre coordinates go to the rows that hold X, Y
    // and Z. With no plane code matched, no plane rotation is set.
    e[kRowXY][kCoordRotation] = a;
    e[kRowXY][kCoordCenterRot] = x;
    e[kRowYZ][kCoordCenterRot] = y;
  } else if (plane == g[kZXPlaneSelect]) {
    e[kRowZX][kCoordRotation] = a;
    e[kRowZX][kCoordCenterRot] = z;
    e[kRowXY][kCoordCenterRot] = x;
  } else if (plane == g[kYZPlaneSelect]) {
    e[kRowYZ][kCoordRotation] = a;
    e[kRowYZ][kCoordCenterRot] = y;
    e[kRowZX][kCoordCenterRot] = z;
  }
  for (int r = 0; r < 3; ++r) {
    e[static_cast<std::size_t>(r)][kCoordRotation] =
        block.addr_count[kSlotA + r] != 0 ? block.addr_value[kSlotA + r] : 0.0;
  }
  // The centre words are read as metric only when the block's group-6 code is metric input.
  const bool metric = block.group_code[6] == g[kMetricInput];
  for (int slot = kSlotA; slot <= kSlotW; ++slot) {
    if (block.addr_count[slot] == 0 || t.axes->FindAt(cs, slot) == nullptr) continue;
    SetAxisOffsetValue(t, cs, slot, kCoordCenterRot, block.addr_value[slot], false, metric);
  }
  UpdateOffsetTotals(o);
}

void CancelRotation(NcControlTables& t, unsigned cs) {
  if (cs > 1) return;
  CoordSysOffsets& o = (*t.offsets)[cs];
  // Only the A, B, C rotations of rows 0..2 and each axis's rotation centre are cleared here.
  for (int r = 0; r < 3; ++r) o.entry[static_cast<std::size_t>(r)][kCoordRotation] = 0.0;
  for (int slot = kSlotA; slot <= kSlotW; ++slot) {
    if (t.axes->FindAt(cs, slot) == nullptr) continue;
    SetAxisOffsetValue(t, cs, slot, kCoordCenterRot, 0.0, false, false);
  }
  UpdateOffsetTotals(o);
}

}  // namespace zimo::nc
