/*
 * Keeps two coordinate systems' tool records in memory, loads them from the settings store and
 * writes each change back to the tool's section. Readers go through ToolAt and ToolValueIn, which
 * convert a record value into the caller's unit; setters convert into the record's own unit first.
 * The card's shared words carry the current, next and holder tool. AskTypeToolOffset and
 * ApplyTypeToolOffset form the operator-confirmed change: the question is asked first, then the
 * change runs, possibly through a caller's lock, and sets offsetsChanged and restarts the parser.
 */
#include "nc/translator/tools.h"

#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/messages.h"
#include "nc/language/nc_types.h"
#include "nc/language/operators.h"
#include "nc/translator/axes.h"
#include "nc/translator/offsets.h"
#include "nc/translator/settings_store.h"

namespace zimo::nc {

// ToolRecordBytes copies the record byte for byte, so the byte order and every field position are
// fixed here at compile time rather than trusted to the compiler.
static_assert(std::endian::native == std::endian::little,
              "the tool record is handed out little-endian as it lies in memory");
static_assert(sizeof(NcToolRecord) == kToolRecordSize);
// The unused36 and unused100 members fill the alignment gaps before the doubles, so these offsets
// hold with no hidden padding: 9 uint32 give 36 bytes for pot's end, and the seven doubles
// starting at 40 end at 96 for diacomp.
static_assert(offsetof(NcToolRecord, pot) == 32);
static_assert(offsetof(NcToolRecord, diameter) == 40);
static_assert(offsetof(NcToolRecord, cornerrad) == 88);
static_assert(offsetof(NcToolRecord, diacomp) == 96);
static_assert(offsetof(NcToolRecord, comp) == 104);
static_assert(offsetof(NcToolRecord, ofsx) == 120);
static_assert(offsetof(NcToolRecord, ofsa) == 168);
static_assert(offsetof(NcToolRecord, ofs2x) == 192);
static_assert(offsetof(NcToolRecord, gaugex) == 240);
static_assert(offsetof(NcToolRecord, turretX) == 264);
static_assert(offsetof(NcToolRecord, unused280) == 280);

namespace {

constexpr uint32_t kMsgNotStopped = 0x40110028;
constexpr uint32_t kMsgToolChange = 0x40110026;
// The NC data block's tool words, 16 bits per coordinate system.
constexpr uint32_t kWordHolder = 15300;
// Each word is 16 bits, so the second coordinate system's word lies two bytes on (see WordOffset).
constexpr uint32_t kWordCurrentTool = 15304;
constexpr uint32_t kWordNextTool = 15308;
// Panel word 5 holds the metric input switch in bit 19.
constexpr uint32_t kPanelWord5 = 0x3794;
constexpr unsigned kMetricSwitchBit = 19;

// Casting through unsigned char keeps toupper defined for chars with the high bit set.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// For example, cs 1 and tool 12 give "CoordSys1\Tools\12"; callers pass the tool number, not the
// record index.
std::string ToolSection(unsigned cs, uint32_t number) {
  char text[48];
  std::snprintf(text, sizeof text, "CoordSys%u\\Tools\\%u", cs, number);
  return text;
}

// The geometry, wear and gauge fields of a letter with their stored names;
// null when the letter has none.
double* GeometryField(NcToolRecord& r, char letter, const char** name) {
  // name is written only on a match, so callers must not read it when the result is null.
  switch (Upper(letter)) {
    case 'A':
      *name = "ofsa";
      return &r.ofsa;
    case 'B':
      *name = "ofsb";
      return &r.ofsb;
    case 'C':
      *name = "ofsc";
      return &r.ofsc;
    case 'X':
      *name = "ofsx";
      return &r.ofsx;
    case 'Y':
      *name = "ofsy";
      return &r.ofsy;
    case 'Z':
      *name = "ofsz";
      return &r.ofsz;
    case 'U':
      *name = "ofsu";
      return &r.ofsu;
    case 'V':
      *name = "ofsv";
      return &r.ofsv;
    case 'W':
      *name = "ofsw";
      return &r.ofsw;
    default:
      return nullptr;
  }
}
// Only X, Y, Z, U, V and W have a wear field; A, B and C give null here although they have
// geometry fields.
double* WearField(NcToolRecord& r, char letter, const char** name) {
  switch (Upper(letter)) {
    case 'X':
      *name = "ofs2x";
      return &r.ofs2x;
    case 'Y':
      *name = "ofs2y";
      return &r.ofs2y;
    case 'Z':
      *name = "ofs2z";
      return &r.ofs2z;
    case 'U':
      *name = "ofs2u";
      return &r.ofs2u;
    case 'V':
      *name = "ofs2v";
      return &r.ofs2v;
    case 'W':
      *name = "ofs2w";
      return &r.ofs2w;
    default:
      return nullptr;
  }
}
double* GaugeField(NcToolRecord& r, char letter, const char** name) {
  switch (Upper(letter)) {
    case 'X':
      *name = "gaugex";
      return &r.gaugex;
    case 'Y':
      *name = "gaugey";
      return &r.gaugey;
    case 'Z':
      *name = "gaugez";
      return &r.gaugez;
    default:
      return nullptr;
  }
}
using FieldOf = double* (*)(NcToolRecord&, char, const char**);

// The field pickers take a mutable record; the const_cast only lets the read path share them, and
// the returned pointer is only read.
double GetLetter(const NcControlTables& t, unsigned cs, int i, char letter, bool want,
                 FieldOf field) {
  const NcToolRecord* r = ToolAt(*t.tools, cs, i);
  if (r == nullptr) return 0.0;
  const char* name = nullptr;
  const double* f = field(const_cast<NcToolRecord&>(*r), letter, &name);
  return f == nullptr ? 0.0 : ToolValueIn(*r, *f, want);
}

// Converts into the record's unit, stores and writes the field.
// (The section is named by the index's tool number, i + 1.)
void SetField(NcControlTables& t, unsigned cs, int i, NcToolRecord& r, double* field,
              const char* name, double value, bool value_metric) {
  *field = ConvertUnits(value, value_metric, r.metric != 0);
  // The converted value goes to the store, so the section always holds the record's own unit; with
  // no settings store only memory changes.
  if (t.settings != nullptr) t.settings->SetDouble(ToolSection(cs, i + 1), name, *field);
}

void SetLetter(NcControlTables& t, unsigned cs, int i, char letter, double value, bool value_metric,
               FieldOf field, bool round) {
  NcToolRecord* r = ToolAt(*t.tools, cs, i);
  if (r == nullptr) return;
  const char* name = nullptr;
  double* f = field(*r, letter, &name);
  if (f == nullptr) return;
  unsigned width = 0, decimals = 0;
  // Rounding happens only when asked and when the format lookup returns 2 or more, and it uses the
  // value's own unit before SetField converts; with 3 decimals, 1.23456 becomes 1.235.
  if (round &&
      GetAxisFormatDigits(*t.axes, cs, Upper(letter), &width, &decimals, value_metric) >= 2) {
    value = RoundToDecimals(static_cast<int>(decimals), value);
  }
  SetField(t, cs, i, *r, f, name, value, value_metric);
}

// Five fixed decimals for the operator's question: 1.5 becomes "1.50000".
std::string Fixed5(double v) {
  char text[400];
  std::snprintf(text, sizeof text, "%.5lf", v);
  return text;
}

// cs is reduced to its low bit: cs 0 gives base, cs 1 gives base + 2, and cs 2 would land on cs
// 0's word.
uint32_t WordOffset(uint32_t base, unsigned cs) { return base + 2 * (cs & 1u); }

// The record of tool number n (1..numOfTools), null otherwise.
const NcToolRecord* ToolNumber(const NcToolTable& tools, unsigned cs, int n) {
  // Tool numbers are 1-based and checked against the loaded count, not the 100 records, so n =
  // numOfTools + 1 gives null.
  if (n < 1 || static_cast<uint32_t>(n) > tools.numOfTools) return nullptr;
  return ToolAt(tools, cs, n - 1);
}

}  // namespace

double ToolValueIn(const NcToolRecord& r, double value, bool want) {
  return ConvertUnits(value, r.metric != 0, want);
}

bool CardLengthMetric(const NcControlTables& t, unsigned cs, int slot) {
  const NcAxis* a = t.axes->FindAt(cs, slot);
  // The fallback indexes the offsets with cs & 1, so an out-of-range cs reads one of the two
  // systems.
  return a != nullptr ? a->metricUnits : (*t.offsets)[cs & 1u].metricUnits;
}

const char* ToolKindName(int kind) {
  // Eleven names for kinds 0..10; kToolLifetime (11) and negative kinds get "".
  static const char* const kNames[] = {"Geometry",     "Wear",         "Length",
                                       "Diameter",     "Orientation",  "Cutter Compensation",
                                       "Pocket",       "Pivot Length", "Cutter Comp Wear",
                                       "Group Family", "Life Count"};
  if (kind < 0 || kind > kToolLifeCount) return "";
  return kNames[kind];
}

std::array<uint8_t, kToolRecordSize> ToolRecordBytes(const NcToolRecord& record) {
  // The array starts zeroed, then memcpy fills all 304 bytes with the record exactly as it lies in
  // memory.
  std::array<uint8_t, kToolRecordSize> bytes{};
  std::memcpy(bytes.data(), &record, kToolRecordSize);
  return bytes;
}

void LoadToolRecord(const NcSettings& settings, NcToolRecord& r) {
  // The section comes from coordSys and toolNumber, so both must be set before this call;
  // LoadToolTable sets them.
  const std::string s = ToolSection(r.coordSys, r.toolNumber);
  bool flag = false;
  const struct {
    const char* name;
    double NcToolRecord::*field;
  } doubles[] = {
      {"diameter", &NcToolRecord::diameter},   {"radius", &NcToolRecord::radius},
      {"length", &NcToolRecord::length},       {"pivotlength", &NcToolRecord::pivotlength},
      {"tipangle", &NcToolRecord::tipangle},   {"clrangle", &NcToolRecord::clrangle},
      {"cornerrad", &NcToolRecord::cornerrad}, {"comp", &NcToolRecord::comp},
      {"compwear", &NcToolRecord::compwear},   {"ofsx", &NcToolRecord::ofsx},
      {"ofsy", &NcToolRecord::ofsy},           {"ofsz", &NcToolRecord::ofsz},
      {"ofsu", &NcToolRecord::ofsu},           {"ofsv", &NcToolRecord::ofsv},
      {"ofsw", &NcToolRecord::ofsw},           {"ofsa", &NcToolRecord::ofsa},
      {"ofsb", &NcToolRecord::ofsb},           {"ofsc", &NcToolRecord::ofsc},
      {"ofs2x", &NcToolRecord::ofs2x},         {"ofs2y", &NcToolRecord::ofs2y},
      {"ofs2z", &NcToolRecord::ofs2z},         {"ofs2u", &NcToolRecord::ofs2u},
      {"ofs2v", &NcToolRecord::ofs2v},         {"ofs2w", &NcToolRecord::ofs2w},
      {"gaugex", &NcToolRecord::gaugex},       {"gaugey", &NcToolRecord::gaugey},
      {"gaugez", &NcToolRecord::gaugez},       {"turretX", &NcToolRecord::turretX},
      {"turretZ", &NcToolRecord::turretZ},
  };
  // The defaults cover only the stored fields; controlIndex, coordSys, toolNumber and the unused
  // members keep whatever the caller set.
  if (!settings.HasSection(s)) {
    // No stored tool (the usual case): every value takes its default, as each
    // read below would give, without looking the registry up some 36 times.
    r.type = r.material = r.hand = r.direction = r.pot = 0;
    r.metric = r.diacomp = 0;
    for (const auto& d : doubles) r.*d.field = 0.0;
    return;
  }
  settings.GetLong(s, "type", &r.type, 0);
  settings.GetLong(s, "material", &r.material, 0);
  // One flag is shared by the two bool reads; each read gives false when the key is missing.
  settings.GetBool(s, "metric", &flag, false);
  r.metric = flag ? 1 : 0;
  settings.GetLong(s, "hand", &r.hand, 0);
  settings.GetLong(s, "direction", &r.direction, 0);
  settings.GetLong(s, "pot", &r.pot, 0);
  for (const auto& d : doubles) settings.GetDouble(s, d.name, &(r.*d.field), 0.0);
  settings.GetBool(s, "diacomp", &flag, false);
  r.diacomp = flag ? 1 : 0;
}

void LoadToolTable(const NcSettings& settings, NcToolTable& tools, uint32_t control_index) {
  // Clamps the loaded count to the 100 records; records past numOfTools are not reset and keep
  // what they held.
  if (tools.numOfTools > kToolRecords) tools.numOfTools = kToolRecords;
  for (unsigned cs = 0; cs < 2; ++cs) {
    for (uint32_t i = 0; i < tools.numOfTools; ++i) {
      NcToolRecord& r = tools.records[cs][i];
      // Resetting first zeroes the unused members, which ToolRecordBytes hands out.
      r = NcToolRecord{};
      r.controlIndex = control_index;
      r.coordSys = cs;
      r.toolNumber = i + 1;
      LoadToolRecord(settings, r);
    }
  }
}

NcToolRecord* ToolAt(NcToolTable& tools, unsigned cs, int i) {
  // The bound is the 100 records, not numOfTools: records past the loaded count are still read and
  // written.
  if (cs > 1 || i < 0 || i >= kToolRecords) return nullptr;
  return &tools.records[cs][static_cast<std::size_t>(i)];
}
const NcToolRecord* ToolAt(const NcToolTable& tools, unsigned cs, int i) {
  if (cs > 1 || i < 0 || i >= kToolRecords) return nullptr;
  return &tools.records[cs][static_cast<std::size_t>(i)];
}

#define ZIMO_TOOL_GETTER(Name, expr)                                     \
  double Name(const NcControlTables& t, unsigned cs, int i, bool want) { \
    const NcToolRecord* r = ToolAt(*t.tools, cs, i);                     \
    if (r == nullptr) return 0.0;                                        \
    return ToolValueIn(*r, expr, want);                                  \
  }
// GetToolTotalLength adds the two lengths in the record's unit, then converts the sum once.
ZIMO_TOOL_GETTER(GetToolDiameter, r->diameter)
ZIMO_TOOL_GETTER(GetToolComp, r->comp)
ZIMO_TOOL_GETTER(GetToolLength, r->length)
ZIMO_TOOL_GETTER(GetToolPivotLength, r->pivotlength)
ZIMO_TOOL_GETTER(GetToolTotalLength, r->length + r->pivotlength)
#undef ZIMO_TOOL_GETTER

double GetToolCompWear(const NcControlTables& t, unsigned cs, int i, bool want) {
  const NcToolRecord* r = ToolAt(*t.tools, cs, i);
  // Unlike the other getters, comp wear also gives 0.0 for indices at or past numOfTools.
  if (r == nullptr || static_cast<uint32_t>(i) >= t.tools->numOfTools) return 0.0;
  return ToolValueIn(*r, r->compwear, want);
}

double GetToolGeometryOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want) {
  return GetLetter(t, cs, i, letter, want, GeometryField);
}
double GetToolWearOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want) {
  return GetLetter(t, cs, i, letter, want, WearField);
}
double GetToolGauge(const NcControlTables& t, unsigned cs, int i, char letter, bool want) {
  return GetLetter(t, cs, i, letter, want, GaugeField);
}
double GetToolOffsetRaw(const NcControlTables& t, unsigned cs, int i, char letter) {
  const NcToolRecord* r = ToolAt(*t.tools, cs, i);
  if (r == nullptr) return 0.0;
  const char* name = nullptr;
  const double* f = GeometryField(const_cast<NcToolRecord&>(*r), letter, &name);
  // No conversion: the value is in whatever unit the record's metric flag says.
  return f == nullptr ? 0.0 : *f;
}
uint32_t GetToolDirection(const NcControlTables& t, unsigned cs, int i) {
  const NcToolRecord* r = ToolAt(*t.tools, cs, i);
  return r == nullptr ? 0 : r->direction;
}
uint32_t GetToolPot(const NcControlTables& t, unsigned cs, int i) {
  const NcToolRecord* r = ToolAt(*t.tools, cs, i);
  return r == nullptr ? 0 : r->pot;
}
// The loaded count, clamped to 100 by LoadToolTable.
uint32_t GetNumTools(const NcControlTables& t) { return t.tools->numOfTools; }

#define ZIMO_TOOL_SETTER(Name, member, text)                                           \
  void Name(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) { \
    NcToolRecord* r = ToolAt(*t.tools, cs, i);                                         \
    if (r == nullptr) return;                                                          \
    SetField(t, cs, i, *r, &r->member, text, value, value_metric);                     \
  }
// These setters store and write on every call, even when the value is unchanged.
ZIMO_TOOL_SETTER(SetToolDiameter, diameter, "diameter")
ZIMO_TOOL_SETTER(SetToolComp, comp, "comp")
ZIMO_TOOL_SETTER(SetToolLength, length, "length")
ZIMO_TOOL_SETTER(SetToolPivotLength, pivotlength, "pivotlength")
#undef ZIMO_TOOL_SETTER

void SetToolCompWear(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {
  NcToolRecord* r = ToolAt(*t.tools, cs, i);
  // Same loaded-count limit as GetToolCompWear.
  if (r == nullptr || static_cast<uint32_t>(i) >= t.tools->numOfTools) return;
  if (r->compwear == value) return;  // compared before the conversion
  SetField(t, cs, i, *r, &r->compwear, "compwear", value, value_metric);
}

void SetToolGauge(NcControlTables& t, unsigned cs, int i, char letter, double value,
                  bool value_metric) {
  // Gauge values are not rounded; geometry and wear below are.
  SetLetter(t, cs, i, letter, value, value_metric, GaugeField, false);
}
void SetToolOffset(NcControlTables& t, unsigned cs, int i, char letter, double value,
                   bool value_metric) {
  SetLetter(t, cs, i, letter, value, value_metric, GeometryField, true);
}
void SetToolWearOffset(NcControlTables& t, unsigned cs, int i, char letter, double value,
                       bool value_metric) {
  SetLetter(t, cs, i, letter, value, value_metric, WearField, true);
}

void SetToolDirection(NcControlTables& t, unsigned cs, int i, uint32_t value) {
  NcToolRecord* r = ToolAt(*t.tools, cs, i);
  // Values 9 and above are ignored, and an unchanged value is neither stored nor written.
  if (r == nullptr || value == r->direction || value >= 9) return;
  r->direction = value;
  if (t.settings != nullptr) t.settings->SetLong(ToolSection(cs, i + 1), "direction", value);
}

void SetToolPot(NcControlTables& t, unsigned cs, int i, uint32_t value) {
  NcToolRecord* r = ToolAt(*t.tools, cs, i);
  if (r == nullptr) return;
  // No range or equality check: every call stores and writes the pocket.
  r->pot = value;
  if (t.settings != nullptr) t.settings->SetLong(ToolSection(cs, i + 1), "pot", value);
}

double GetGaugeBlock(const NcControlTables& t, unsigned cs, int i, bool want) {
  if (cs > 1) return 0.0;
  // The block's unit is that of the named system's offset data, so the same stored value reads
  // differently for two systems with different units.
  return ConvertUnits(t.tools->gageBlock, (*t.offsets)[cs].metricUnits, want);
}

void SetGaugeBlock(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {
  if (cs > 1) return;
  // One gauge block for both systems, kept under "System" in the unit of the cs passed to this
  // call.
  t.tools->gageBlock = ConvertUnits(value, value_metric, (*t.offsets)[cs].metricUnits);
  if (t.settings != nullptr) t.settings->SetDouble("System", "GageBlock", t.tools->gageBlock);
}

uint16_t GetCurrentTool(NcControlTables& t, unsigned cs) {
  return t.card->ReadSharedWord(WordOffset(kWordCurrentTool, cs));
}
uint16_t GetNextTool(NcControlTables& t, unsigned cs) {
  return t.card->ReadSharedWord(WordOffset(kWordNextTool, cs));
}
uint16_t GetCurrentHolder(NcControlTables& t, unsigned cs) {
  return t.card->ReadSharedWord(WordOffset(kWordHolder, cs));
}
void SetCurrentTool(NcControlTables& t, unsigned cs, uint16_t value) {
  t.card->WriteSharedWord(WordOffset(kWordCurrentTool, cs), value);
}
void SetNextTool(NcControlTables& t, unsigned cs, uint16_t value) {
  t.card->WriteSharedWord(WordOffset(kWordNextTool, cs), value);
}
void SetCurrentHolder(NcControlTables& t, unsigned cs, uint16_t value) {
  t.card->WriteSharedWord(WordOffset(kWordHolder, cs), value);
}
void SetToolInSpindle(NcControlTables& t, unsigned cs, uint16_t value) {
  // Goes through SetSharedWordCopy rather than WriteSharedWord, and marks tool data changed so bit
  // 0 of offsetsChanged is set.
  t.card->SetSharedWordCopy(WordOffset(kWordCurrentTool, cs), value);
  t.tools->offsetsChanged |= 1u;
}

double GetToolCompRadius(const NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block) {
  const NcToolRecord* r = ToolNumber(*t.tools, cs, n);
  if (r == nullptr) return 0.0;
  // The card takes the radius in the unit of the system's X axis (that of
  // the system's offsets when it has none), as it takes every length: a
  // record kept in inches on a metric machine is converted, not sent as is.
  const double v = ToolValueIn(*r, r->comp + r->compwear, CardLengthMetric(t, cs, kSlotX));
  const NcGroupTable& g = *t.codes;
  // A lathe scales by the block's group-22 code: a tool with diacomp 0 used under the diameter X
  // code is halved, one with diacomp 1 under the radius X code is doubled, and any other pairing
  // is unchanged. With comp 5 and compwear 0.1, diameter code and diacomp 0, the result is 2.55.
  if (t.axes->machineType == kMachineLathe) {
    const int32_t code = block.group_code[22];
    if (code == g[kDiameterXAxis] && r->diacomp == 0) return v * 0.5;
    if (code == g[kRadiusXAxis] && r->diacomp == 1) return v * 2.0;
    return v;
  }
  // On other machines only diacomp decides: with diacomp 1 a 5.1 sum becomes 2.55.
  return r->diacomp == 1 ? v * 0.5 : v;
}

double GetActiveToolOffset(const NcControlTables& t, unsigned cs, char letter,
                           const NcBlockRecord& block) {
  const double h = block.addr_value[kSlotH];
  // Written as a negated range test so a NaN H also gives 0.0; H 3.7 passes, truncates to tool 3
  // and reads record index 2.
  if (!(h >= 1.0 && h < static_cast<double>(t.tools->numOfTools) + 1.0)) return 0.0;
  const int n = static_cast<int>(h);
  // The result is in the unit the panel's metric switch selects, not the block's or the axis's.
  const bool want = t.card->GetDprBit(kPanelWord5, kMetricSwitchBit);
  const char up = Upper(letter);
  if (up == 'A' || up == 'B' || up == 'C') return 0.0;
  // In five-axis mode, with the block's group-8 code equal to tool tip path following, Z gets the
  // tool length instead of the offset sum.
  if (t.tools->fiveAxisMode != 0 && block.group_code[8] == (*t.codes)[kToolTipPathFollowing] &&
      up == 'Z') {
    return GetToolLength(t, cs, n - 1, want);
  }
  // Wear plus geometry for the letter; letters with no wear field add 0.0.
  return GetToolWearOffset(t, cs, n - 1, up, want) + GetToolGeometryOffset(t, cs, n - 1, up, want);
}

void ChangeToolRecords(const NcToolRecordsChange& locked, const std::function<void()>& change) {
  // An empty std::function tests false, so the default nullptr runs the change directly.
  if (locked) {
    locked(change);
  } else {
    change();
  }
}

int SetTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind, double value,
                      int number, bool metric, const NcToolRecordsChange& locked) {
  if (AskTypeToolOffset(t, cs, i, letter, kind, value, number, metric) == 0) return 0;
  // The values are captured by copy and only the tables by reference, so the change stays valid if
  // locked keeps it and runs it after this function returns.
  ChangeToolRecords(locked, [&t, cs, i, letter, kind, value, number, metric] {
    ApplyTypeToolOffset(t, cs, i, letter, kind, value, number, metric);
  });
  return 1;
}

int AskTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind, double value,
                      int number, bool metric) {
  // An index outside the table or a kind below 0 names nothing to change.
  if (ToolAt(*t.tools, cs, i) == nullptr || kind < 0) return 0;
  NcCardSide& card = *t.card;
  // Any program mode other than 0 refuses the change and tells the client why, without asking the
  // operator.
  if (card.ProgramMode(cs) != 0) {
    card.NotifyMessage(kMsgNotStopped, FormatNcMessage(kMsgNotStopped) + "\r\n");
    return 0;
  }
  std::string old_text, new_text;
  bool numbered = false;
  double old_value = 0.0;
  switch (kind) {
    case kToolGeometry:
      old_value = GetToolGeometryOffset(t, cs, i, letter, metric);
      break;
    case kToolWear:
      old_value = GetToolWearOffset(t, cs, i, letter, metric);
      break;
    case kToolLength:
      old_value = GetToolLength(t, cs, i, metric);
      break;
    case kToolDiameter:
      old_value = GetToolDiameter(t, cs, i, metric);
      break;
    case kToolCutterComp:
      old_value = GetToolComp(t, cs, i, metric);
      break;
    case kToolPivotLength:
      old_value = GetToolPivotLength(t, cs, i, metric);
      break;
    case kToolCutterCompWear:
      old_value = GetToolCompWear(t, cs, i, metric);
      break;
    case kToolOrientation:
      old_text = std::to_string(static_cast<int>(GetToolDirection(t, cs, i)));
      numbered = true;
      break;
    case kToolPocket:
      old_text = std::to_string(static_cast<int>(GetToolPot(t, cs, i)));
      numbered = true;
      break;
    default:
      break;
  }
  // Orientation and pocket show whole numbers taken from number; kinds 0..8 show five decimals;
  // kinds 9 and above leave both texts empty.
  if (numbered) {
    new_text = std::to_string(number);
  } else if (kind <= kToolCutterCompWear) {
    old_text = Fixed5(old_value);
    new_text = Fixed5(value);
  }
  char tool_text[48];
  // The index is shown as a tool number (i + 1) along with the letter as given, so a kind without
  // a letter shows a space.
  std::snprintf(tool_text, sizeof tool_text, "%d axis %c", i + 1, letter);
  const std::string text =
      FormatNcMessage(kMsgToolChange, {tool_text, ToolKindName(kind), old_text, new_text, new_text,
                                       metric ? "mm" : "in"}) +
      "\r\n";
  // Only an answer of exactly 1 counts as yes; any other answer declines.
  return card.AskClient(kMsgToolChange, text) == 1 ? 1 : 0;
}

void ApplyTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind,
                         double value, int number, bool metric) {
  // Checked again because this step can run later through locked, separately from the question.
  if (ToolAt(*t.tools, cs, i) == nullptr || kind < 0) return;
  switch (kind) {
    case kToolGeometry:
      SetToolOffset(t, cs, i, letter, value, metric);
      break;
    case kToolWear:
      SetToolWearOffset(t, cs, i, letter, value, metric);
      break;
    case kToolLength:
      SetToolLength(t, cs, i, value, metric);
      break;
    case kToolDiameter:
      SetToolDiameter(t, cs, i, value, metric);
      break;
    case kToolCutterComp:
      SetToolComp(t, cs, i, value, metric);
      break;
    case kToolPivotLength:
      SetToolPivotLength(t, cs, i, value, metric);
      break;
    case kToolCutterCompWear:
      SetToolCompWear(t, cs, i, value, metric);
      break;
    case kToolOrientation:
      SetToolDirection(t, cs, i, static_cast<uint32_t>(number));
      break;
    case kToolPocket:
      SetToolPot(t, cs, i, static_cast<uint32_t>(number));
      break;
    default:
      break;
  }
  // Runs for every kind that passed the check, including kinds 9 and above, which change no field.
  t.tools->offsetsChanged |= 1u;
  // The parser is restarted so that it picks up the new tool data.
  t.card->SetParserState(cs, 1);
}

void ZeroAllTypeToolOffsets(NcControlTables& t, unsigned cs, int kind,
                            const NcToolRecordsChange& locked) {
  // Pockets are never zeroed, so ZeroAllToolOffsets leaves them as they are.
  if (kind == kToolPocket) return;
  const int count = static_cast<int>(t.tools->numOfTools);
  for (int i = 0; i < count; ++i) {
    // Geometry and wear go letter by letter; each call asks the operator separately. A wear
    // question for A, B or C can be confirmed, yet nothing is stored.
    if (kind == kToolGeometry || kind == kToolWear) {
      for (const char letter : {'A', 'B', 'C', 'X', 'Y', 'Z', 'U', 'V', 'W'}) {
        SetTypeToolOffset(t, cs, i, letter, kind, 0.0, 0, false, locked);
      }
    } else {
      // The other kinds ignore the letter, so a space stands in for it in the question.
      SetTypeToolOffset(t, cs, i, ' ', kind, 0.0, 0, false, locked);
    }
  }
  // Set even when the operator declined every question.
  t.tools->offsetsChanged |= 1u;
}

void ZeroAllToolOffsets(NcControlTables& t, unsigned cs, const NcToolRecordsChange& locked) {
  // Kinds 0..8 in order: orientation becomes 0, pocket is skipped, and kinds 9 and above are left
  // alone.
  for (int kind = kToolGeometry; kind <= kToolCutterCompWear; ++kind) {
    ZeroAllTypeToolOffsets(t, cs, kind, locked);
  }
}

}  // namespace zimo::nc
