// Executing a macro line: assignments, IF with GOTO or THEN, WHILE/DO/END
// loops, DPRNT, and the address words a macro line carries (whose values may
// be variables or expressions); and the check of a level's loops at its end.
#pragma once

#include "nc/language/macro_level.h"
#include "nc/language/scanner.h"

namespace zimo::nc {

// Executes the statements of line from its first character. Errors are
// recorded and end the line (cursor.ok cleared); what ran before stays.
void ExecuteMacroLine(NcMacroContext& context, NcLineCursor& cursor, const char* line);

// Finds the END of loop slot (0..2) after the current line and records it;
// with jump it also becomes the current line. False (reported) when none.
bool FindLoopEnd(NcMacroContext& context, NcLineCursor& cursor, int slot, bool jump);

// At the end of a program level: every loop slot still in use is reported
// ("Intersecting DO loops detected") and cleared. True when all were clear.
bool CheckLoopsAtLevelEnd(NcCardSide& card, unsigned cs, uint32_t line, NcMacroLevel& level);

}  // namespace zimo::nc
