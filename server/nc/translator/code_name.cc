#include "nc/translator/code_name.h"

#include <cstdlib>

#include "nc/translator/line_writer.h"

namespace zimo::nc {

bool FormatGCodeName(NcLineWriter& out, unsigned cs, int32_t code) {
  if (!HasGCodeName(code)) return false;
  if (code < 0) {
    const long magnitude = -static_cast<long>(code);
    return cs == 0 ? out.Printf("G.%03ld", magnitude) : out.Printf("G.%03ld1", magnitude);
  }
  const int minor = code / 1000;
  const int major = code % 1000;
  return cs == 0 ? out.Printf("G%d.%d", major, minor) : out.Printf("G%d.%d01", major, minor);
}

}  // namespace zimo::nc
