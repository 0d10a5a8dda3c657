#include "nc/translator/tools.h"

namespace zimo::nc {

const char* ToolKindName(int kind) { return nullptr; }
void LoadToolRecord(const NcSettings& settings, NcToolRecord& record) {}
void LoadToolTable(const NcSettings& settings, NcToolTable& tools, uint32_t control_index) {}
NcToolRecord* ToolAt(NcToolTable& tools, unsigned cs, int i) { return nullptr; }
const NcToolRecord* ToolAt(const NcToolTable& tools, unsigned cs, int i) { return nullptr; }
double GetToolDiameter(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolComp(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolCompWear(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolLength(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolPivotLength(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolTotalLength(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
double GetToolGeometryOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want) { return 0.0; }
double GetToolWearOffset(const NcControlTables& t, unsigned cs, int i, char letter, bool want) { return 0.0; }
double GetToolGauge(const NcControlTables& t, unsigned cs, int i, char letter, bool want) { return 0.0; }
double GetToolOffsetRaw(const NcControlTables& t, unsigned cs, int i, char letter) { return 0.0; }
uint32_t GetToolDirection(const NcControlTables& t, unsigned cs, int i) { return 0; }
uint32_t GetToolPot(const NcControlTables& t, unsigned cs, int i) { return 0; }
uint32_t GetNumTools(const NcControlTables& t) { return 0; }
void SetToolDiameter(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
void SetToolComp(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
void SetToolCompWear(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
void SetToolLength(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
void SetToolPivotLength(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
void SetToolGauge(NcControlTables& t, unsigned cs, int i, char letter, double value, bool value_metric) {}
void SetToolOffset(NcControlTables& t, unsigned cs, int i, char letter, double value, bool value_metric) {}
void SetToolWearOffset(NcControlTables& t, unsigned cs, int i, char letter, double value, bool value_metric) {}
void SetToolDirection(NcControlTables& t, unsigned cs, int i, uint32_t value) {}
void SetToolPot(NcControlTables& t, unsigned cs, int i, uint32_t value) {}
double GetGaugeBlock(const NcControlTables& t, unsigned cs, int i, bool want) { return 0.0; }
void SetGaugeBlock(NcControlTables& t, unsigned cs, int i, double value, bool value_metric) {}
uint16_t GetCurrentTool(NcControlTables& t, unsigned cs) { return 0; }
uint16_t GetNextTool(NcControlTables& t, unsigned cs) { return 0; }
uint16_t GetCurrentHolder(NcControlTables& t, unsigned cs) { return 0; }
void SetCurrentTool(NcControlTables& t, unsigned cs, uint16_t value) {}
void SetNextTool(NcControlTables& t, unsigned cs, uint16_t value) {}
void SetCurrentHolder(NcControlTables& t, unsigned cs, uint16_t value) {}
void SetToolInSpindle(NcControlTables& t, unsigned cs, uint16_t value) {}
double GetToolCompRadius(const NcControlTables& t, unsigned cs, int n, const NcBlockRecord& block) { return 0.0; }
double GetActiveToolOffset(const NcControlTables& t, unsigned cs, char letter, const NcBlockRecord& block) { return 0.0; }
int SetTypeToolOffset(NcControlTables& t, unsigned cs, int i, char letter, int kind, double value, int number, bool metric) { return 0; }
void ZeroAllTypeToolOffsets(NcControlTables& t, unsigned cs, int kind) {}
void ZeroAllToolOffsets(NcControlTables& t, unsigned cs) {}

}  // namespace zimo::nc
