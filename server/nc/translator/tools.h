// The tool table of an NC controller: 100 records per coordinate system
// (record i is tool i + 1), loaded from and written through to the settings
// store; getters converting into the caller's unit, setters converting into
// the record's, the gauge block, the current/next/holder words shared with
// the card, the cutter compensation value and the active tool offset used by
// the translator, and the operator-confirmed change of a value by kind.
// Every entry point checks the record index: outside 0..99 nothing is read
// or changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "nc/translator/control_tables.h"

namespace zimo::nc {

struct NcBlockRecord;

inline constexpr int kToolRecords = 100;
inline constexpr std::size_t kToolRecordSize = 304;

// Kinds of tool value (the automation interface's NCTOOLOFSTYPE).
enum NcToolOfsType : int {
  kToolGeometry = 0,
  kToolWear = 1,
  kToolLength = 2,
  kToolDiameter = 3,
  kToolOrientation = 4,
  kToolCutterComp = 5,
  kToolPocket = 6,
  kToolPivotLength = 7,
  kToolCutterCompWear = 8,
  kToolGroupFamily = 9,
  kToolLifeCount = 10,
  kToolLifetime = 11
};
// The name of a kind in the operator's question ("" for kinds without one).
const char* ToolKindName(int kind);

// The tool record as clients receive it (304 bytes, little-endian, gaps and
// spare doubles zero).
struct NcToolRecord {
  uint32_t controlIndex = 0;
  uint32_t coordSys = 0;
  uint32_t type = 0;
  uint32_t material = 0;
  uint32_t metric = 0;
  uint32_t hand = 0;
  uint32_t direction = 0;
  uint32_t toolNumber = 0;
  uint32_t pot = 0;
  uint32_t unused36 = 0;
  double diameter = 0, radius = 0, length = 0, pivotlength = 0, tipangle = 0, clrangle = 0,
         cornerrad = 0;
  uint32_t diacomp = 0;
  uint32_t unused100 = 0;
  double comp = 0, compwear = 0;
  double ofsx = 0, ofsy = 0, ofsz = 0, ofsu = 0, ofsv = 0, ofsw = 0, ofsa = 0, ofsb = 0, ofsc = 0;
  double ofs2x = 0, ofs2y = 0, ofs2z = 0, ofs2u = 0, ofs2v = 0, ofs2w = 0;
  double gaugex = 0, gaugey = 0, gaugez = 0;
  double turretX = 0, turretZ = 0;
  double unused280[3] = {0, 0, 0};
};

struct NcToolTable {
  std::array<std::array<NcToolRecord, kToolRecords>, 2> records{};
  uint32_t numOfTools = 30;   // loaded records, at most 100
  double gageBlock = 0.0;     // in the units of the named cs's offset data
  uint32_t fiveAxisMode = 0;  // nFiveAxisMode: 0 off, 1..6 kinematics
  // Bit 0 is set by any change to tool data.
  uint32_t offsetsChanged = 0;
};

// The record's 304 bytes, field by field.
std::array<uint8_t, kToolRecordSize> ToolRecordBytes(const NcToolRecord& record);
// Reads the stored fields from "CoordSys<cs>\Tools\<toolNumber>".
void LoadToolRecord(const NcSettings& settings, NcToolRecord& record);
// Tools 1..numOfTools of both coordinate systems, type and material 0 first.
void LoadToolTable(const NcSettings& settings, NcToolTable& tools, uint32_t control_index);

// The record of (cs, i); null when cs or i is outside the table.
NcToolRecord* ToolAt(NcToolTable& tools, unsigned cs, int i);
const NcToolRecord* ToolAt(const NcToolTable& tools, unsigned cs, int i);

// A length the record keeps, in its own unit (`metric`), given in `want`
// (1 mm, 0 inch): the one place a tool value read from the record changes
// unit. Every reader takes its values through it (the getters below), in
// the unit it works in: a client's or the program's for what they show or
// read, the block's for G45-G48 (added to the block's words, converted with
// them), the axis's for what the card gets (the tool length entries of
// G43/G44 and the lathe, the five-axis tool length, the cutter radius, the
// tip-following length).
double ToolValueIn(const NcToolRecord& r, double value, bool want);
// The unit the card takes a length of the system's axis at the address
// slot in: that axis's own, the system's offsets' when it has none.
bool CardLengthMetric(const NcControlTables& t, unsigned cs, int slot);

// Getters: the field converted into `want` (1 mm, 0 inch); 0.0 outside the
// table. Letters in either case; others give 0.0.
double GetToolDiameter(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolComp(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolCompWear(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolLength(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolPivotLength(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolTotalLength(const NcControlTables& t, unsigned cs, int i, bool want);
double GetToolGeometryOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want);
double GetToolWearOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want);
double GetToolGauge(const NcControlTables& t, unsigned cs, int i, char letter, bool want);
// The geometry offset as stored, in the record's unit: for showing the
// record, never for a move (G45-G48 read it in the block's unit).
double GetToolOffsetRaw(const NcControlTables& t, unsigned cs, int i, char letter);
uint32_t GetToolDirection(const NcControlTables& t, unsigned cs, int i);
uint32_t GetToolPot(const NcControlTables& t, unsigned cs, int i);
uint32_t GetNumTools(const NcControlTables& t);

// Setters: value converted from value_metric into the record's unit, stored
// and written to the tool's section. Nothing outside the table.
void SetToolDiameter(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);
void SetToolComp(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);
void SetToolCompWear(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);
void SetToolLength(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);
void SetToolPivotLength(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);
void SetToolGauge(NcControlTables& t, unsigned cs, int i, char letter, double value,
                  bool value_metric);
// Geometry and wear offsets, rounded to the decimals of the letter's axis
// format first.
void SetToolOffset(NcControlTables& t, unsigned cs, int i, char letter, double value,
                   bool value_metric);
void SetToolWearOffset(NcControlTables& t, unsigned cs, int i, char letter, double value,
                       bool value_metric);
void SetToolDirection(NcControlTables& t, unsigned cs, int i, uint32_t value);
void SetToolPot(NcControlTables& t, unsigned cs, int i, uint32_t value);

double GetGaugeBlock(const NcControlTables& t, unsigned cs, int i, bool want);
void SetGaugeBlock(NcControlTables& t, unsigned cs, int i, double value, bool value_metric);

// The NC data block's tool words of cs.
uint16_t GetCurrentTool(NcControlTables& t, unsigned cs);
uint16_t GetNextTool(NcControlTables& t, unsigned cs);
uint16_t GetCurrentHolder(NcControlTables& t, unsigned cs);
void SetCurrentTool(NcControlTables& t, unsigned cs, uint16_t value);
void SetNextTool(NcControlTables& t, unsigned cs, uint16_t value);
void SetCurrentHolder(NcControlTables& t, unsigned cs, uint16_t value);
void SetToolInSpindle(NcControlTables& t, unsigned cs, uint16_t value);

// The cutter compensation value of tool number n (1..numOfTools, else 0.0)
// for the block's modal state.
double GetToolCompRadius(const NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block);
// The offset of the tool that the block's H selects, for the letter.
double GetActiveToolOffset(const NcControlTables& t, unsigned cs, char letter,
                           const NcBlockRecord& block);
// Runs a change of the tool records where no parser translates with them
// meanwhile (the server: under the coordinate system's buffer lock); a
// caller without parsers passes none and the change runs as it is. The
// change may be kept and run after its caller returned: it owns what it
// uses (the tables live as long as the controller).
using NcToolRecordsChange = std::function<void(const std::function<void()>& change)>;
// Runs change through locked, or as it is when there is none.
void ChangeToolRecords(const NcToolRecordsChange& locked, const std::function<void()>& change);

// The operator-confirmed change of one value by kind: 1 when made, else 0.
// The question is asked first, outside `locked` (a client may call back
// while it answers), then the change is made through it.
int SetTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind, double value,
                      int number, bool metric, const NcToolRecordsChange& locked = nullptr);
// Its two steps: the checks and the operator's question (1: go on), then
// the change itself and the parser's restart.
int AskTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind, double value,
                      int number, bool metric);
void ApplyTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind,
                         double value, int number, bool metric);
// Every value of a kind (of every kind) set to 0, each one as
// SetTypeToolOffset sets it.
void ZeroAllTypeToolOffsets(NcControlTables& t, unsigned cs, int kind,
                            const NcToolRecordsChange& locked = nullptr);
void ZeroAllToolOffsets(NcControlTables& t, unsigned cs, const NcToolRecordsChange& locked = nullptr);

}  // namespace zimo::nc
