// The ranges of the timing settings in a location's registry key
// (docs/configuration.md, "Ranges"), in milliseconds: a value outside its
// range fails the device's open before anything waits by it. Kept in one
// header so that the library and zimo-term (which names the key when an
// open fails for it) read the same table.
//
// The serial ranges are what a serial open works with: a character
// time-out of 0 gives the card no time to answer at all, and the open's
// steps wait the character time-out several times and the flush time-out
// at every exchange while they hold the device lock, so the tops keep a
// failing open to well under a minute. The other locations' waits are each
// paid at most once per exchange.
#pragma once

#include <cstdint>

namespace zimo::corvan {

struct SettingRange {
  const char* name;
  std::uint32_t least;
  std::uint32_t most;
};

inline constexpr SettingRange kTimingRanges[] = {
    {"SerCharTimeout", 100, 10000}, {"SerFlushTimeout", 10, 1000},
    {"BUSCharTimeout", 0, 60000},   {"BUSFlushTimeout", 0, 10000},
    {"DPRBackTimeout", 0, 60000},   {"DPRRTTimeout", 0, 60000},
    {"DPRCharTimeout", 0, 60000},   {"DPRFlushTimeout", 0, 10000},
};

}  // namespace zimo::corvan
