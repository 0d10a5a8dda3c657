#include "nc/translator/tool_comp.h"

namespace zimo::nc {

void SelectToolLengthOffset(NcControlTables& t, unsigned cs, NcBlockRecord& block) {}
void ApplyToolLengthOffsets(NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block) {}
void ApplyToolAxisDirection(NcControlTables& t, unsigned cs, int n, NcBlockRecord& block) {}
double ConvertToolValue(bool axis_metric, bool tool_metric, double value) { return 0.0; }

}  // namespace zimo::nc
