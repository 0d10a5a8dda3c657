// Deciding whether a program line is a macro line, setting up the macro
// calls it makes (the configured G65-family codes and the aliased M codes),
// and collecting a call's arguments into the calling level's locals.
#pragma once

#include "nc/language/macro_level.h"
#include "nc/language/scanner.h"

namespace zimo::nc {

// Scans line; true when it is a macro line (cursor.macro_line), with
// cursor.macro_call set for a call. A line whose words stand before a
// statement or a call is reported (cursor.ok cleared). The cursor is left
// where the scan stopped: after the call's code for a call.
bool ClassifyMacroLine(NcMacroContext& context, NcLineCursor& cursor, const char* line);

// The arguments of a call line from the cursor on: A..Z but G, L, N, O and P
// into the locals of the calling level with their set flags; L and P into the
// block (L also as the repeat count, P as the program number); N and O as
// labels; the comment into the block.
void CollectCallArguments(NcMacroContext& context, NcLineCursor& cursor);

// The local variable an argument letter sets (A 1, B 2, C 3, I 4, J 5, K 6,
// D 7, ...), 0 for a letter that is no argument.
int ArgumentVariable(char letter);

// True when text reads a system variable: a "#" followed by a number of
// 1000 or more outside comments, before the end or a "*".
bool ReadsSystemVariables(const char* text);

}  // namespace zimo::nc
