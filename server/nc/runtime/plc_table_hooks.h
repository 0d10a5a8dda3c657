// What a PLC write to the active tool or the active work offset table sets
// off on the card: the tool applied again (its length compensation computed
// anew and its G-code call sent with the TOOL arguments) and the selected
// work offset sent again (its G-code call with the table's arguments).
//
// The host's tables change at once (the parser's next blocks use them); the
// card gets the lines, run as a one-off card program, once the coordinate
// system has no program running or held: never in the middle of a part
// program's run, nor while an earlier one-off program still runs. The lines
// are made when they go out, from the state of that moment, so writes that
// waited give one program with their latest values.
#pragma once

#include "nc/runtime/plc_mailbox.h"

namespace zimo::nc {

class NcControl;

// The port's hooks over `control`, all called on the monitor thread: a write
// (served under the coordinate system's buffer lock and then the control
// lock) applies the tool to the host's TOOL entries and marks what the card
// needs; the monitor's every pass, holding no lock, makes the lines (under
// the same two locks, the buffer lock only tried) and sends them, and points
// a system a one-off program left behind back at its rotary buffer.
NcTablesPlcPort::Hooks MakePlcTableHooks(NcControl& control);

}  // namespace zimo::nc
