// The macro side of a dry run: the controller's variables (commons kept in
// the variables file of the home), the M-code aliases, and the parser's
// handling of macro lines, of calls (M98, G65 family, aliases) and of the
// ends of called levels with their repeat counts, as the runtime's parser
// thread will do it with every wait on the card satisfied at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nc/language/alias_table.h"
#include "nc/language/variables.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/macro_machine.h"

namespace zimo::nc {

class NcSettings;
struct NcProgramBuffer;

class NcDryRunMacros {
 public:
  // Files named without a folder (the variables file, the alias file) are
  // taken from the home, where the dry run's server would stand.
  NcDryRunMacros(NcCardSide& card, NcControlTables& tables, NcSettings& settings, int device,
                 int controller);

  // The variables, for the block reader of ordinary lines of level.
  NcMacroEnvironment& Variables(NcProgramBuffer& level);

  enum class LineKind {
    kBlock,       // no macro line: the block reader takes it
    kMacroBlock,  // a macro line whose block goes on to the translator
    kCall,        // a call line (G65 family or alias) with its arguments taken
    kMacroOnly,   // a macro line that leaves nothing for the card
    kFailed,      // an error ended the line
  };
  // Classifies and runs one line read from level (the deepest program).
  LineKind RunLine(NcProgramBuffer& level, const NcBlockRecord* previous, const char* text);
  // Reads the words of an ordinary line (kBlock) of level into its record;
  // false when one does not read (its error recorded).
  bool ReadWords(NcProgramBuffer& level, const char* text);

  // Whether text is a macro line that is no call (a statement line), found
  // without running any of it: the runtime holds such a line until the card
  // has reached it.
  bool IsStatementLine(NcProgramBuffer& level, const NcBlockRecord* previous, const char* text);

  // The call of level's block (an M98, or a macro call the line set up).
  // The new level, or null with the error recorded.
  NcProgramBuffer* StartCall(NcProgramBuffer* top, NcProgramBuffer& level);
  // The end of a called level (M99 or its last line): run again while its
  // repeat count lasts, else back to the caller. Returns the level that goes
  // on.
  NcProgramBuffer* EndCalledLevel(NcProgramBuffer* top, NcProgramBuffer& level);
  // The end of the main program: its loops are checked.
  void EndMainLevel(NcProgramBuffer& level);

  // Saves the commons when the settings ask for it ("PpSaveVarsExit").
  void Save();

  // Where a called level's program id comes from: the runtime gives its
  // controller's counter, which its main and MDI buffers take theirs from,
  // so no two buffers of a controller share an id. Without one, the calls
  // count on from 2 (the dry run's main program is 1).
  void SetProgramIdSource(std::function<uint32_t()> next) { next_id_ = std::move(next); }

  NcCommonVariables& commons() { return commons_; }
  NcAliasTable& aliases() { return aliases_; }
  const std::string& report_path() const { return report_path_; }
  const std::string& variables_path() const { return variables_path_; }

 private:
  void Point(NcProgramBuffer& level);

  NcCardSide& card_;
  NcControlTables& tables_;
  NcSettings& settings_;
  NcCommonVariables commons_;
  NcTablesMacroMachine machine_;
  std::unique_ptr<NcVariables> variables_;
  NcAliasTable aliases_;
  std::string report_path_;
  std::string variables_shown_;
  std::string variables_path_;
  uint32_t next_program_id_ = 2;
  std::function<uint32_t()> next_id_;
};

}  // namespace zimo::nc
