/*
 * Builds the card's call name of a G code into a short text and hands it to the line writer with a
 * single Put.
 */
#include "nc/translator/code_name.h"

#include <cstdlib>

#include "nc/translator/line_writer.h"

namespace zimo::nc {

bool FormatGCodeName(NcLineWriter& out, unsigned cs, int32_t code) {
  if (!HasGCodeName(code)) return false;
  NcShortText name;
  if (code < 0) {
    // "G.<minor>", three digits at least; "1" after it on the second system.
    name.Add("G.").Add(static_cast<uint64_t>(-static_cast<int64_t>(code)), 3);
    if (cs != 0) name.Add("1");
    return out.Put(name.view());
  }
  // The thousands give the digit after the point and the rest gives the number before it: 1007
  // becomes major 7, minor 1, "G7.1"; code 1 becomes "G1.0", or "G1.001" on coordinate system 1.
  const int minor = code / 1000;
  const int major = code % 1000;
  name.Add("G").Add(static_cast<uint64_t>(major)).Add(".").Add(static_cast<uint64_t>(minor));
  if (cs != 0) name.Add("01");
  return out.Put(name.view());
}

}  // namespace zimo::nc
