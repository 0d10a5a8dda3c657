// Starting the subprogram of a call: an M98 (its own, vacant locals) or a
// G65-family or alias call (the calling level's set locals passed on).
#pragma once

#include "nc/language/macro_level.h"

namespace zimo::nc {

// Starts the call of the block now in context.block; false (with the error
// recorded, the file name as its insert) when it cannot be opened or names
// no file.
bool StartMacroCall(NcMacroContext& context, NcCallPort& port);

// After a called level returned to the level it called from: the caller's
// argument flags are cleared and the alias entry that made the call (when
// one did) is free again.
void EndMacroCall(NcMacroContext& context, int alias_index);

// Whether a pass count L (M98, a main program's M99) fits the 32 bits it is
// kept in: a larger one would be cut to another count. Below 0 passes.
inline bool PassCountFits(double l) { return l < 4294967296.0; }

}  // namespace zimo::nc
