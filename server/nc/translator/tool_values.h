// One tool value of any kind through one call (the read side of the
// automation interface and of the translator's offset arguments), and the
// tool's geometry offset taken from where the machine stands, with the
// operator's confirmation.
#pragma once

#include "nc/translator/control_tables.h"
#include "nc/translator/tools.h"

namespace zimo::nc {

// Value of kind (NcToolOfsType) of tool record `tool` of cs for the letter,
// in mm when metric; 0.0 for kinds 9 and above and outside the table.
double NcValueByKind(const NcControlTables& t, unsigned cs, int tool, char letter, int kind,
                     bool metric);
// Proposes the machine position (less the gauge block on a mill's Z or half
// of it on a lathe's X) as the tool's geometry offset for the letter; the
// confirmed change is made through `locked` (tools.h), the question outside.
void ConfirmToolOffsetChange(NcControlTables& t, unsigned cs, int tool, char letter,
                             const NcToolRecordsChange& locked = nullptr);

}  // namespace zimo::nc
