#include "nc/translator/axis_words.h"

namespace zimo::nc {

int TransformAxisWord(char* text, std::size_t size, const NcControlTables& t, unsigned cs, const NcAxis& axis, const NcBlockRecord& block) { return 0; }
double ConvertAxisValue(const NcControlTables& t, unsigned cs, const NcAxis* axis, double value, bool value_is_metric, bool add_offset) { return 0.0; }
void SetAxisOffsetValue(NcControlTables& t, unsigned cs, int address, int kind, double value, bool relative, bool value_is_metric) {}
void SetAxisWorkOffset(NcControlTables& t, unsigned cs, int address, double value, bool relative, bool value_is_metric) {}

}  // namespace zimo::nc
