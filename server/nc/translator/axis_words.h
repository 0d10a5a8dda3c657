// Axis words of a motion block: each programmed value goes through diameter
// programming, rotation, mirror image, scaling, the absolute work offset and
// the unit conversion before it is written as card text. With the small
// operations that set one axis's offset entry and convert a value into an
// axis's unit.
#pragma once

#include <cstddef>

#include "nc/translator/control_tables.h"

namespace zimo::nc {

struct NcAxis;
struct NcBlockRecord;

// Writes the axis's word for the block at text (room for size characters
// with the NUL): the number of characters written, 0 when the word is
// suppressed (a U, V, W axis under `uvwIncremental`), -1 when it does not
// fit or the value is not finite (nothing usable written).
// With value, the value written there before its rounding.
int TransformAxisWord(char* text, std::size_t size, const NcControlTables& t, unsigned cs,
                      const NcAxis& axis, const NcBlockRecord& block, double* value = nullptr);
// The value converted into the axis's unit, plus its OFFSET_ABS with
// add_offset; 0.0 without an axis.
double ConvertAxisValue(const NcControlTables& t, unsigned cs, const NcAxis* axis, double value,
                        bool value_is_metric, bool add_offset);
// Sets entry `kind` of the axis at (cs, address code A..W) through
// StoreOffsetEntry: relative adds the axis's absolute position, COMMON is
// taken from the machine position. Nothing without an axis.
void SetAxisOffsetValue(NcControlTables& t, unsigned cs, int address, int kind, double value,
                        bool relative, bool value_is_metric);
// The same for the coordinate system's current local offset kind.
void SetAxisWorkOffset(NcControlTables& t, unsigned cs, int address, double value, bool relative,
                       bool value_is_metric);

}  // namespace zimo::nc
