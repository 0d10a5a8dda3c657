// What a PLC write to the active tool or the active work offset table sets
// off on the card: the tool applied again (its length compensation computed
// anew and its G-code call sent with the TOOL arguments) and the selected
// work offset sent again (its G-code call with the table's arguments).
//
// The host's tables change at once (the parser's next blocks use them); the
// card gets the lines, run as a one-off card program, once the coordinate
// system has no program running or held: never in the middle of a part
// program's run, nor while an earlier one-off program still runs. A line
// still waiting is replaced by a newer one of the same kind.
#pragma once

#include "nc/runtime/plc_mailbox.h"

namespace zimo::nc {

class NcControl;

// The port's hooks over `control`, all called on the monitor thread: the
// tool's and the offsets' lines are made where the mailbox is served (under
// the coordinate system's buffer lock and then the control lock); the
// monitor's every pass sends what waits, holding no lock.
NcTablesPlcPort::Hooks MakePlcTableHooks(NcControl& control);

}  // namespace zimo::nc
