#include "nc/translator/tool_values.h"

namespace zimo::nc {

double NcValueByKind(const NcControlTables& t, unsigned cs, int tool, char letter, int kind, bool metric) { return 0.0; }
void ConfirmToolOffsetChange(NcControlTables& t, unsigned cs, int tool, char letter) {}

}  // namespace zimo::nc
