// What a program level holds for the macro language (its locals, its three
// loop slots, how it was called) and what the statements and calls need of
// the program buffer that holds it and of the rest of the controller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nc/language/alias_table.h"
#include "nc/language/variables.h"

namespace zimo::nc {

struct NcBlockRecord;
struct NcGroupTable;

// A WHILE/DO ... END loop: its DO and END lines (1-based, 0 unknown).
struct NcLoopSlot {
  uint32_t do_line = 0;
  uint32_t end_line = 0;
  bool InUse() const { return do_line != 0 || end_line != 0; }
};

// A level's modal call (G66/G66.1) as its block record and argument flags
// hold it: set aside while another call of the level runs and given back to
// the level when that call returns.
struct NcModalCallState {
  bool active = false;  // a modal call was on
  uint32_t call_modal_a = 0;
  uint32_t call_modal_b = 0;
  uint32_t program_number_given = 0;
  uint32_t program_number = 0;
  uint32_t repeat_count_given = 0;
  uint32_t repeat_count = 0;
  std::string call_file_name;
  std::string modal_call_text;
  NcLocalVariables arguments;  // G66 only: G66.1 takes each block's words
};

// The modal call of block and its arguments in locals (inactive when none).
NcModalCallState SaveModalCall(const NcBlockRecord& block, const NcLocalVariables& locals);
// Puts a saved modal call back into block and locals.
void RestoreModalCall(const NcModalCallState& state, NcBlockRecord& block,
                      NcLocalVariables& locals);

struct NcMacroLevel {
  static constexpr int kLoops = 3;
  NcLocalVariables locals;
  NcLoopSlot loops[kLoops];
  bool macro_call = false;  // entered by a G65-family call or an alias
  int alias_index = -1;     // the alias entry that called it
  // The caller's modal call when this level was called: off for the level's
  // own blocks (they must not call it again), given back whole to the caller
  // when the level returns.
  NcModalCallState caller_modal_call;
  bool modal_call_cancelled = false;  // a G67 of this level ended it
  // This level's modal call, set aside while a G65 or alias call of the
  // level starts (handed to the called level as caller_modal_call).
  NcModalCallState held_modal_call;
};

// The program buffer of the current level as the statements see it.
class NcProgramLevel {
 public:
  virtual ~NcProgramLevel() = default;
  virtual NcMacroLevel& Macro() = 0;
  // The line being executed (1-based); setting it makes line + 1 the next.
  virtual uint32_t CurrentLine() = 0;
  virtual void SetCurrentLine(uint32_t line) = 0;
  // The line labelled N<value>, searched from line 1 through the whole
  // program; 0 when there is none.
  virtual uint32_t FindNLabel(double value) = 0;
  // The first line at or after `from` that starts with END<value>; 0 when none.
  virtual uint32_t FindEndLine(uint32_t from, double value) = 0;
};

// Opening the program a call names.
class NcCallPort {
 public:
  virtual ~NcCallPort() = default;
  // The path of the program the block names (with extension ".NC" when it
  // has none); false when it names none.
  virtual bool SubprogramPath(const NcBlockRecord& block, std::string* path) = 0;
  // Opens path as a new level below the current one; its macro state, or
  // null when the file cannot be opened.
  virtual NcMacroLevel* CallProgram(std::string_view path, uint32_t repeat, bool p_given,
                                    uint32_t program) = 0;
  // True when the last CallProgram that gave null recorded why itself (a
  // call nested too deep), so that no "unable to open" record joins it.
  virtual bool RefusalRecorded() const { return false; }
};

// One macro line of one coordinate system.
struct NcMacroContext {
  unsigned cs = 0;
  uint32_t line_number = 0;
  NcCardSide* card = nullptr;
  NcMacroEnvironment* env = nullptr;  // the variables
  const NcGroupTable* table = nullptr;
  NcBlockRecord* block = nullptr;
  const NcBlockRecord* previous = nullptr;  // the block before, for X, Y, Z increments
  NcProgramLevel* level = nullptr;
  NcAliasTable* aliases = nullptr;          // null: no aliases
  std::string report_path;                  // the probe report of DPRNT
};

}  // namespace zimo::nc
