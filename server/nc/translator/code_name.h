// The card call of a G code: the card's G-code routines are named by the
// number before the point and one digit after it, and the second coordinate
// system calls its own copies ("G1.0" and "G1.001" for code 1).
#pragma once

#include <cstdint>

namespace zimo::nc {

class NcLineWriter;

// Writes the call of code for coordinate system cs. A code of 0 or more is
// printed with at least four digits, the first being the digit after the
// point ("G1.0", "G7.1" for 1007; "G1.001" in coordinate system 1); a
// negative code is "G.%03d" ("G.%03d1" in coordinate system 1). A code of
// five digits or more has no such name: false, and nothing written (the
// caller reports it); false too when the line is full.
bool FormatGCodeName(NcLineWriter& out, unsigned cs, int32_t code);

// True when code has a card name (below 10000).
inline bool HasGCodeName(int32_t code) { return code < 10000; }

}  // namespace zimo::nc
