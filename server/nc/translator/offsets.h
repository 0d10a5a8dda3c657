// The offset table of a coordinate system: work offsets G54..G59 and the 48
// extended ones, the G92 shift, local, common, tool and intermediate-point
// offsets, scaling, mirroring and rotation, and the totals derived from
// them; one row per motor index. Loading the work offsets from the settings,
// storing an entry back, the totals, work-offset selection, rotation from a
// block, and the operator's confirmed change of an entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nc/translator/control_tables.h"

namespace zimo::nc {

struct NcAxis;
struct NcBlockRecord;

// Offset kinds (the automation interface's NCCOORDTYPE).
enum NcCoordType : int {
  kCoordG54 = 0,
  kCoordG55,
  kCoordG56,
  kCoordG57,
  kCoordG58,
  kCoordG59,
  kCoordG92 = 6,
  kCoordCommon = 7,
  kCoordTool = 8,
  kCoordInterm = 9,
  kCoordScale = 10,
  kCoordMirror = 11,
  kCoordRotation = 12,
  kCoordCenterRot = 13,
  kCoordG54Local = 14,
  kCoordG55Local,
  kCoordG56Local,
  kCoordG57Local,
  kCoordG58Local,
  kCoordG59Local,
  kCoordProduct = 20,
  kCoordOffsetRel = 21,
  kCoordOffsetAbs = 22,
  kCoordCenterScale = 23,
  kCoordG53P1 = 24,
  kCoordG54P1 = 25,  // extended work offset P is kind 24 + P, P 1..48
  kCoordSpare = 73,
};
inline constexpr int kOffsetKinds = 74;
inline constexpr int kOffsetRows = 9;
inline constexpr uint32_t kMaxExtendedOffset = 48;

struct CoordSysOffsets {
  // entry[row][kind]; the row of an axis is its motor index. Rows 0..2 hold
  // the rotation of A, B, C in ROTATION; rows 3, 5, 4 the angle (radians) of
  // the XY, ZX, YZ planes; rows 3..5 the rotation centre X, Y, Z in
  // CENTER_ROT.
  std::array<std::array<double, kOffsetKinds>, kOffsetRows> entry{};
  bool metricUnits = false;
  int workKind = kCoordG54;        // 0..5
  int localKind = kCoordG54Local;  // 14..19
  uint32_t extendedNumber = 0;     // 0 none, else P of G54.1
  bool machineCoords = false;
  // The letter of the axis owning each row, '0' for none.
  std::array<char, 11> axisLetters{'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '\0'};
  double maxFeedPerMinute = 100000.0;
  double maxFeedPerRev = 100000.0;
  bool workOffsetsUsesBlockHeight = false;
};

// At open, before the axes are configured: flags, letters and kinds 0..25
// of every row cleared. Returns 1.
int ResetOffsetTables(CoordSysOffsets& offsets);
// Records the axis's letter in the row of its motor index.
void RecordAxisLetter(CoordSysOffsets& offsets, const NcAxis& axis);
// At open, after the axes: section "CoordSys<cs>" and the stored work
// offsets (kinds 0..5 and 25..72) of every row that has a letter.
void ReadCoordSysSettings(const NcSettings& settings, CoordSysOffsets& offsets, unsigned cs);
// The settings section of a kind, empty for kinds that are not stored.
std::string OffsetSettingsSection(unsigned cs, int kind);

// PRODUCT, OFFSET_REL and OFFSET_ABS of every row (a SCALE of 0 becomes 1).
void UpdateOffsetTotals(CoordSysOffsets& offsets);
// Sets one entry, recomputes the totals and stores the value when the kind
// has a section and the row a letter.
void StoreOffsetEntry(NcControlTables& t, unsigned cs, int row, int kind, double value);
// The entry of the letter's axis in the requested unit; 0 without an axis.
double GetOffsetEntry(const NcControlTables& t, unsigned cs, char letter, int kind, bool metric);
// The operator's change of an entry: refused (message) unless the program
// is stopped; asks the clients; on yes rounds to the axis's display digits,
// sets it and restarts the parser. 1 when changed, else 0.
int ChangeOffsetWithConfirmation(NcControlTables& t, unsigned cs, char letter, int kind,
                                 double value, bool metric);
// For every word A..W of the block that has an axis: the entry of `kind`
// from the word (use_words) or `value`; then the totals.
void SetOffsetKindFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block, int kind,
                            double value, bool use_words, bool incremental, bool metric);
// For every letter A..W with an axis: the current local offset from the
// word when present and use_words, else `value`; then the totals.
void SetLocalOffsetsFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block,
                              double value, bool use_words, bool incremental, bool metric);

// Work-offset selection by the block's group-14 code (G54..G59, G54.1 with
// its P, the machine coordinates); recomputes the totals. A G54.1 P outside
// 1..48 is a code error 0xC0110057 "P" at `line`, and the selection stays as
// it was: false then.
bool SelectWorkOffset(NcControlTables& t, unsigned cs, const NcBlockRecord& block, uint32_t line);
// Rotation from a block (group-16 rotation with R) and its cancel; both
// recompute the totals.
void SetRotationFromBlock(NcControlTables& t, unsigned cs, const NcBlockRecord& block);
void CancelRotation(NcControlTables& t, unsigned cs);

}  // namespace zimo::nc
