#include "nc/translator/offsets.h"

namespace zimo::nc {

int ResetOffsetTables(CoordSysOffsets& offsets) { return 0; }
void RecordAxisLetter(CoordSysOffsets& offsets, const NcAxis& axis) {}
void ReadCoordSysSettings(const NcSettings& settings, CoordSysOffsets& offsets, unsigned cs) {}
std::string OffsetSettingsSection(unsigned cs, int kind) { return {}; }
void UpdateOffsetTotals(CoordSysOffsets& offsets) {}
void StoreOffsetEntry(NcControlTables& t, unsigned cs, int row, int kind, double value) {}
double GetOffsetEntry(const NcControlTables& t, unsigned cs, char letter, int kind, bool metric) { return 0.0; }
int ChangeOffsetWithConfirmation(NcControlTables& t, unsigned cs, char letter, int kind, double value, bool metric) { return 0; }
void SetOffsetKindFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block, int kind, double value, bool use_words, bool incremental, bool metric) {}
void SetLocalOffsetsFromWords(NcControlTables& t, unsigned cs, const NcBlockRecord& block, double value, bool use_words, bool incremental, bool metric) {}
bool SelectWorkOffset(NcControlTables& t, unsigned cs, const NcBlockRecord& block, uint32_t line) { return true; }
void SetRotationFromBlock(NcControlTables& t, unsigned cs, const NcBlockRecord& block) {}
void CancelRotation(NcControlTables& t, unsigned cs) {}

}  // namespace zimo::nc
