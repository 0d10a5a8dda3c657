// Writes what a block moves: axis words, arcs, threads, lathe and canned
// cycles, and the feed converted for the card. Every transformation of a single
// axis word and every unit or offset conversion of a value is asked of the
// axis-word layer through NcAxisWordPort; errors go to the card side.
#pragma once

#include <cstdint>
#include <limits>

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/translator/block_starts.h"

namespace zimo::nc {

class NcCardSide;
class NcLineWriter;
struct NcAxisTable;

// Offset kinds of an axis row read here.
inline constexpr int kOffsetScale = 10;
inline constexpr int kOffsetRotation = 12;

// What the motion text needs of the axis-word and offset layers.
class NcAxisWordPort {
 public:
  virtual ~NcAxisWordPort() = default;
  // Writes the word of address slot (A..W) of the block, transformed by
  // units, offsets, rotation, scaling and mirroring; false when the line is
  // full.
  virtual bool TransformAxisWord(unsigned cs, int slot, NcLineWriter& out) = 0;
  // The same, giving the word's value before its rounding in *value (NaN
  // when the port cannot tell).
  virtual bool TransformAxisWord(unsigned cs, int slot, NcLineWriter& out, double* value) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return TransformAxisWord(cs, slot, out);
  }
  // value (in millimetres when metric, else inches) in the units of the
  // axis of slot, with that axis's absolute total offset added when asked.
  virtual double ConvertAxisValue(unsigned cs, int slot, double value, bool metric,
                                  bool add_absolute_offset) = 0;
  // value converted from the block's units to the units of the axis of slot.
  virtual double ConvertUnits(unsigned cs, int slot, double value, bool metric) = 0;
  // An entry of an offset row (rows 0..8; rotation angles in radians), and
  // an entry of the row of the axis of slot.
  virtual double RowEntry(unsigned cs, int row, int kind) = 0;
  virtual double AxisEntry(unsigned cs, int slot, int kind) = 0;
  // The mirror flag of the axis of slot.
  virtual bool Mirrored(unsigned cs, int slot) = 0;
};

// The last canned cycle and pattern of one coordinate system of one
// controller (a recall repeats them in that coordinate system only).
struct NcCannedMemory {
  bool has_cycle = false;
  int32_t cycle = 0;
  bool has_pattern = false;
  int32_t pattern = 0;
};

// The rest of a block an abort cut short, as the card reported it: per axis
// slot (A to W) the end point of the move the card was making and the point
// where it stopped, both in the axis's units. The block is written as the
// move from the stop point to that end point; a kind of block whose rest
// cannot be written from these sets `refused` and writes no motion.
struct NcResumeCut {
  bool known[9] = {};
  double end[9] = {};
  double stop[9] = {};
  // Where the block started, per axis, when the translator followed the
  // card up to it (an arc in absolute mode needs it for its centre).
  NcCardPoint start;
  bool refused = false;
  const char* why = "";
  bool reached = false;  // the motion step took the block (else its kind has no rest)
  bool written[9] = {};  // the axes whose end the rest wrote
};

// Everything one call reads and changes.
struct NcMotionContext {
  unsigned cs = 0;
  uint32_t line = 0;  // reported with errors
  NcBlockRecord* block = nullptr;
  const NcBlockRecord* previous = nullptr;  // the record before this block
  const NcGroupTable* table = nullptr;      // codes; `machine` (1 mill, 2 lathe)
  const NcAxisTable* axes = nullptr;        // axes; `machineType` (2 lathe)
  NcAxisWordPort* words = nullptr;
  NcCardSide* card = nullptr;
  NcCannedMemory* canned = nullptr;  // of this controller and coordinate system
  bool metric_units = false;         // the coordinate system works in mm
  double max_feed_per_minute = 100000.0;
  double max_feed_per_rev = 100000.0;
  NcResumeCut* resume = nullptr;  // set for the block an abort cut short
  // When set, takes the card value of each axis word the block writes.
  NcCardPoint* written = nullptr;
  // When set, take the card value of each axis word and of each arc centre
  // word (I, J, K at the slots of X, Y, Z) the block writes, as computed
  // before its rounding to the word's decimals (the arc check's).
  NcCardPoint* values = nullptr;
  NcCardPoint* centre_values = nullptr;
  // When set, a feed per minute or per revolution sent records here the
  // units its F was read in (1 millimetres, 0 inches).
  int* feed_units = nullptr;
};

// The motion of the block; each sets the block's motion_block to 1 when it
// wrote anything, else 0. Return the characters written.
int FormatMillMotion(const NcMotionContext& c, NcLineWriter& out);
int FormatLatheMotion(const NcMotionContext& c, NcLineWriter& out);

int FormatAxisMove(const NcMotionContext& c, NcLineWriter& out);
int FormatArcMove(const NcMotionContext& c, NcLineWriter& out);
int FormatSplineMove(const NcMotionContext& c, NcLineWriter& out);
int FormatPvtMove(const NcMotionContext& c, NcLineWriter& out);
int FormatThreadMove(const NcMotionContext& c, NcLineWriter& out);
int FormatLatheSingleCycle(const NcMotionContext& c, NcLineWriter& out);
int FormatCannedCycle(const NcMotionContext& c, NcLineWriter& out);
// The feed text for feed mode `feed_code` (a group-5 code).
int FormatFeed(const NcMotionContext& c, NcLineWriter& out, int32_t feed_code);

// 25.4 for an inch block in a millimetre coordinate system, 1/25.4 for a
// metric block in an inch one, else 1.
double UnitFactor(const NcMotionContext& c);

// Writes the G-code call of code; a code without a card name is reported as
// an invalid G word and nothing is written. False when nothing was written.
bool WriteGCodeName(const NcMotionContext& c, NcLineWriter& out, int32_t code);

}  // namespace zimo::nc
