// The lathe's multiple repetitive cycles: a G71, G72 or G73 block with P and
// Q collects the finished contour from the program's own blocks N=P to N=Q,
// writes the whole roughing cycle as card text into its cycle file and
// switches the coordinate system's fill mode to stream that file; G70
// finishes along a contour kept from such a cycle. Errors are code errors of
// the block's line; a contour refused before its Q line is still taken up to
// that line and dropped (none of it runs as plain moves).
#pragma once

#include <cstdint>
#include <vector>

#include "nc/translator/lathe_profiles.h"

namespace zimo::nc {

class NcCardSide;
class NcCycleFiles;
class NcFillModeState;
struct NcBlockRecord;
struct NcControlTables;
struct NcMotionContext;
struct NcTranslator;

enum class NcLatheCycleKind { kTurn = 0, kFace = 1, kPattern = 2 };

// The cycle files, written in the current directory (a coordinate system
// whose cycle stream carries a name tag writes them with the tag).
// The most passes one cycle writes: a depth that would cut more levels (or a
// pattern of more divisions) is refused as an invalid depth, before its file
// outgrows memory.
inline constexpr int64_t kMaxLatheCyclePasses = 1000000;

inline constexpr const char* kLatheCycleFileNames[4] = {"g70out.nc", "g71out.nc", "g72out.nc",
                                                        "g73out.nc"};

// One capture in progress.
struct NcLatheCapture {
  std::vector<LatheCyclePoint> points;  // its size is the capacity
  uint32_t index = 0;
  int64_t p = 0, q = 0;
  bool started = false;
  // A line of the contour was refused: the cycle will not run.
  bool refused = false;
  double startX = 0.0, startZ = 0.0;
  double u = 0.0, w = 0.0;  // finishing allowances
  double tolerance = 0.0;
  uint32_t sequence = 0;
  // Where the contour is read: the program of the cycle's line, that line,
  // and the line of its Q label after it (0: not known). A block of that
  // program outside these lines is no part of the contour.
  uint32_t program_id = 0;
  uint32_t cycle_line = 0;
  uint32_t q_line = 0;
};

// The capture sets of one coordinate system, and the values of the cycles'
// first lines, kept across programs until the next first line.
struct NcLatheCycleSets {
  NcLatheCapture capture[3];
  double turnDepth = 0.0, turnRetract = 0.0;
  double faceDepth = 0.0, faceRetract = 0.0;
  double reliefX = 0.0, reliefZ = 0.0;
  int64_t divisions = 0;
};

// What a cycle works with: the translator's tables and the block now in the
// coordinate system's record.
struct NcLatheCycleContext {
  NcTranslator& t;
  NcControlTables& tables;
  unsigned cs;
  NcBlockRecord& b;
  const NcMotionContext& motion;
  uint32_t line;       // reported with errors
  uint32_t programId;  // of the current program buffer
  NcLatheCycleSets& sets;
  LatheProfileStore& profiles;
  NcFillModeState* fill;       // may be null: no mode to switch
  NcCycleFiles* cycleFiles;    // may be null: no stream to keep
};

// A G71, G72 or G73 block, and while the capture flag is 1 every block after
// it.
void RunLatheCycle(NcLatheCycleContext& c, NcLatheCycleKind kind);
// A G70 block.
void FinishingCycle(NcLatheCycleContext& c);

// Where a block read while the capture flag is 1 stands to the contour.
enum class NcContourPlace {
  kInside,      // a block of the contour (or before its P label): it goes to the capture
  kProgramEnd,  // M02 or M30: the program ends before the Q label
  kOutside,     // a jump past the Q line or back before the cycle's line, or the
                // end (M99) of the cycle's program
};
// For a block read while the capture flag is 1, before it goes to the
// capture: anything but kInside means the reading has left the contour
// without meeting its Q label (which would take the rest of the program
// into the contour). The cycle is then refused: a code error on the
// cycle's line names the label and what left it, the capture ends
// (the flag 0, no contour of its labels kept), and nothing of it runs.
NcContourPlace LeaveLatheContour(NcLatheCycleContext& c, NcLatheCycleKind kind);
// A main program that ends (its last line read, or the end of its last
// pass) with the capture flag of `block` still 1: the same refusal.
void RefuseContourAtProgramEnd(NcTranslator& t, unsigned cs, NcBlockRecord& block);

// A line refused (its error recorded) while the record was collecting the
// contour of the roughing cycle `cap`; `line` holds what was read of it.
// The cycle will not run: a contour without that line would be cut where
// the program never meant. The contour's other lines up to the Q label are
// still taken and dropped there, so none of them runs as a plain move at
// full depth, wherever they stand (a called program, a loop); a refused
// line that carries the Q label ends the contour at once, and `profiles`
// then keeps no contour of its labels for program `programId`. Returns
// whether the contour ended (the record then collects no more).
bool RefuseContourLine(NcLatheCapture& cap, const NcBlockRecord& line,
                       LatheProfileStore& profiles, uint32_t programId);

// True when the points 0..last never go back against the allowances' signs
// (increasing: G71; else G72).
bool CheckProfileMonotonic(const std::vector<LatheCyclePoint>& points, double u, double w,
                           uint32_t last, bool increasing);

}  // namespace zimo::nc
