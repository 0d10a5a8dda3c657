// What the offset, axis-word and tool layers of one NC controller work on:
// the card side, the axes, the offset tables of both coordinate systems, the
// tool table, the configured G codes and the settings store. The controller
// owns all of them; these layers take no locks (the caller holds the
// coordinate system's buffer lock).
#pragma once

#include <array>

namespace zimo::nc {

class NcCardSide;
class NcSettings;
struct NcAxisTable;
struct CoordSysOffsets;
struct NcToolTable;
struct NcGroupTable;

struct NcControlTables {
  NcCardSide* card = nullptr;
  NcAxisTable* axes = nullptr;
  std::array<CoordSysOffsets, 2>* offsets = nullptr;
  NcToolTable* tools = nullptr;
  const NcGroupTable* codes = nullptr;
  // Where offsets and tools are kept between runs; null: kept in memory only.
  NcSettings* settings = nullptr;
};

inline constexpr double kMmPerInch = 25.4;
inline constexpr double kInchPerMm = 0.03937007874015748;

// A length from one unit into the other (1 millimetres, 0 inches).
inline double ConvertUnits(double value, bool value_metric, bool want_metric) {
  if (value_metric == want_metric) return value;
  return want_metric ? value * kMmPerInch : value * kInchPerMm;
}

}  // namespace zimo::nc
