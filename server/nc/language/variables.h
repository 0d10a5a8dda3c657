// The numbered macro variables: the locals of a program level, the common
// variables of a controller with their save ranges, and the map of every
// number to what it reads and what an assignment to it does (system values
// of the card and the controller, data-setting blocks for tools and work
// offsets, the user alarm and the operator stop).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "nc/language/nc_types.h"
#include "nc/language/scanner.h"

namespace zimo::nc {

struct NcBlockRecord;
struct NcGroupTable;

// The locals #1..#99 of one program level (the 100th value is reached only
// by name) with their set flags.
struct NcLocalVariables {
  double value[100];
  uint32_t set[100];
  NcLocalVariables() { Clear(); }
  void Clear();  // every value vacant, every flag 0
};

// The common variables #100..#999 of a controller, the ranges the variables
// file keeps, and the two timers.
//
// `guard` is held for each read or write of a value or of the ranges by the
// number map, the names and the file's load and save, and never across
// anything else: the parser threads of both coordinate systems, a client and
// a save (the close's among them) reach the same commons, and a save takes
// its copy without waiting on a thread that waits on the card.
struct NcCommonVariables {
  static constexpr int kFirst = 100;
  static constexpr int kLast = 999;
  static constexpr int kMaxRanges = 10;
  struct Range {
    int from = 0;
    int to = 0;
  };
  double value[900];
  Range ranges[kMaxRanges];
  int range_count = 0;
  uint32_t millisecond_timer = 0;
  double hour_meter = 0.0;
  bool started = false;
  // A variables file that did not read and could not be moved aside: no save
  // writes over it (empty when there is none).
  std::string unreadable_file;
  mutable std::mutex guard;

  NcCommonVariables() { MakeVacant(); }
  void MakeVacant();
  double& At(int number) { return value[number - kFirst]; }
};

// The macro state of a controller at open: commons vacant, the timer at 0,
// the hour meter as kept, no save ranges, the timers started.
void StartMacroState(NcCommonVariables& commons, double hour_meter);

// Keeps one more save range; refused when its ends straddle the 499/500
// split, run backwards, or the list is full.
bool AddSaveRange(NcCommonVariables& commons, long from, long to);

// The variables file: "R:from..to" lines, each followed by one line per
// variable ("#0" for a vacant one). A save writes the form line first and
// the end line last; a reader that knows only ranges and values passes over
// both (no range is open there). `shown_path` is the name used in
// messages; `path` is where the file is on this host.
inline constexpr char kVariablesFormLine[] = "V:2";
inline constexpr char kVariablesEndLine[] = "E:";
// Load: values of valid ranges into the commons; false (with message
// 0x40110016 and the system's error recorded) when the file cannot be read.
// A line that is neither a range, a whole finite number nor "#0" (or a last
// line cut short, without its line feed), a file that begins with the form
// line but lacks its end line, and a file with no range at all (empty) are
// reported (with the line number where there is one),
// and the file is renamed to `path` + ".bad" (".bad.1", ".bad.2", ... when
// that name is taken) so that no save overwrites it; when it cannot be moved,
// every later save to `path` is refused. None of the file's values is
// taken (the commons keep what they held), and the load returns false.
bool LoadVariablesFile(NcCardSide& card, NcCommonVariables& commons, const std::string& path,
                       std::string_view shown_path);
// Save: the kept ranges, or (when none are kept) save_from..save_to split at
// 500. With no valid range nothing is written and the file stays as it was;
// a file that did not read and stayed in place is never written over. The
// values are copied under the commons' guard and written to a new file in
// the same folder, which then replaces the old one: a save that fails or is
// cut short (the process ends, is killed) leaves the old file whole.
bool SaveVariablesFile(NcCardSide& card, NcCommonVariables& commons, const std::string& path,
                       std::string_view shown_path, long save_from, long save_to);
// The text of one saved value: "#0" when vacant, else the shortest fixed
// notation that reads back to the same double (never an exponent).
std::string VariableFileValue(double value);

// What the number map reads from the rest of the controller. Positions and
// offsets are in the display units of the coordinate system.
class NcMacroMachine {
 public:
  virtual ~NcMacroMachine() = default;
  virtual unsigned AxisCount(unsigned cs) = 0;
  // The letter of axis i in display order.
  virtual char AxisLetter(unsigned cs, unsigned i) = 0;
  // Decimals of the axis's display format.
  virtual int AxisDigits(unsigned cs, unsigned i) = 0;
  virtual unsigned ToolCount() = 0;
  virtual uint32_t MachineType() = 0;
  virtual bool FiveAxisMode(unsigned cs) = 0;
  // The newer card generation (no rotary close and reopen around a query).
  virtual bool SpranCard() = 0;
  // Positions refreshed from the card.
  virtual double MachinePosition(unsigned cs, unsigned i) = 0;
  virtual double CommandedPosition(unsigned cs, unsigned i) = 0;
  // The active tool's geometry plus wear of the axis's letter.
  virtual double AxisToolOffset(unsigned cs, unsigned i) = 0;
  // Work offset of axis i: table -1 the common table, 0..5 G54..G59,
  // 6 + k the extended table k (G54.1 P k+1).
  virtual double WorkOffset(unsigned cs, int table, unsigned i) = 0;
  // Tool t's length geometry ("ofsz", or "length" when `tool_length`),
  // length wear, radius geometry or radius wear.
  enum class ToolValue { kLength, kLengthWear, kRadius, kRadiusWear };
  virtual double ToolVariable(unsigned cs, ToolValue kind, unsigned tool, bool tool_length) = 0;
  // The card's reply to a query (empty when none).
  virtual std::string CardResponse(std::string_view query) = 0;
};

// DPR byte offsets of the I/O words and the bit words the map reads.
inline constexpr uint32_t kDprInputWords = 0x3F84;   // four dwords
inline constexpr uint32_t kDprOutputWords = 0x3FA4;  // four dwords
inline constexpr uint32_t kDprModeWord = 14260;
inline constexpr uint32_t kDprRequestWord = 14324;

// The variables of one controller as the expression parser sees them.
class NcVariables final : public NcMacroEnvironment {
 public:
  NcVariables(NcCardSide& card, NcMacroMachine& machine, NcCommonVariables& commons,
              const NcGroupTable& codes)
      : card_(card), machine_(machine), commons_(commons), codes_(codes) {}

  // The current program level of cs: its locals and block record (null when
  // the coordinate system has none), and the line being executed.
  void SetLevel(unsigned cs, NcLocalVariables* locals, NcBlockRecord* block) {
    locals_[cs & 1] = locals;
    blocks_[cs & 1] = block;
  }
  // The line being evaluated and, when no cursor is set, the line reported
  // with errors. Both belong to the calling thread: the parser threads of
  // the two coordinate systems and a client's search evaluate lines of the
  // same controller at once, each its own.
  void SetCursor(NcLineCursor* cursor) { Own().cursor = cursor; }
  void SetLine(uint32_t line) { Own().line = line; }

  bool ReadVariable(unsigned cs, int number, double* value) override;
  bool CanAssign(unsigned cs, int number) override;
  bool WriteVariable(unsigned cs, int number, double value) override;
  int AxisFormatDigits(unsigned cs, int slot) override;

  // By name: "L" locals (index 0..99), "G1" #100.. and "G2" #500.. (index
  // 0..399). False for a name that is none of these.
  bool GetByName(unsigned cs, std::string_view name, int index, double* value);
  bool SetByName(unsigned cs, std::string_view name, int index, double value);

 private:
  void Report(unsigned cs, uint32_t id);
  double* Slot(unsigned cs, int number);
  bool AxisOf(unsigned cs, int number, int base, unsigned* axis);
  bool ReadSkipPosition(unsigned cs, unsigned axis, double* value);
  void CommentToEnd(NcBlockRecord* block);

  NcCardSide& card_;
  NcMacroMachine& machine_;
  NcCommonVariables& commons_;
  const NcGroupTable& codes_;
  NcLocalVariables* locals_[2] = {nullptr, nullptr};
  NcBlockRecord* blocks_[2] = {nullptr, nullptr};
  struct Evaluating {
    const NcVariables* owner = nullptr;
    NcLineCursor* cursor = nullptr;
    uint32_t line = 0;
  };
  // The calling thread's line of these variables (taken over from another
  // controller's variables the thread evaluated before).
  Evaluating& Own();
  NcLineCursor* Cursor();
  uint32_t Line();
};

// The value of a modal code as #4001.. shows it: major + minor / 10 for a
// minor below 10, else major + minor / 100; vacant above 999 or negative.
double ModalCodeValue(int32_t code);

}  // namespace zimo::nc
