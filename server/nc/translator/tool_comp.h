// Tool length compensation: the TOOL entries of the offset table from the
// tool selected by H (mill by the group-8 code, lathe from turret, wear and
// geometry), and along the tool's axis for five-axis kinematics with the
// tool-axis vector of the block.
#pragma once

#include "nc/translator/control_tables.h"

namespace zimo::nc {

struct NcBlockRecord;

// Selects the tool of the block's H ("%.0f"); outside 1..numOfTools cancels
// (group 8 `toolLengthCompCancel`, H 0). Then both operations below.
void SelectToolLengthOffset(NcControlTables& t, unsigned cs, NcBlockRecord& block);
// Fills the TOOL entries for tool number n (0: none), then the totals.
void ApplyToolLengthOffsets(NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block);
// Five-axis tool direction: the block's tool-axis vector and the X, Y, Z
// TOOL entries; nothing unless five-axis mode and `toolCompInToolAxisDir`.
void ApplyToolAxisDirection(NcControlTables& t, unsigned cs, int n, NcBlockRecord& block);
// A tool value in the axis's unit (`ToolValueIn` of a record of that unit).
double ConvertToolValue(bool axis_metric, bool tool_metric, double value);

}  // namespace zimo::nc
