// Text for the probe report: the formatter of print texts (floating
// conversions only), the report file, the table of format texts the card's
// PLC prints by number, and the DPRNT statement of a macro line.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "nc/language/scanner.h"

namespace zimo::nc {

inline constexpr std::size_t kDprntLineLimit = 256;

// Formats `values` (taken in order) by `format`. Only the floating
// conversions f, e, g, F, E, G (flags "-+ #0", a width, a precision, an
// optional "l") take a value, and "%%" gives "%"; any other conversion, one
// past the last value, or a width or precision above 255 is copied as text.
std::string FormatPrintText(std::string_view format, const double* values, std::size_t count);

// Adds text at the end of the report file; an empty or unopenable path is
// skipped silently.
void WriteReportText(const std::string& path, std::string_view text);

// The format texts the PLC prints by number.
struct NcFormatTexts {
  static constexpr int kEntries = 40;
  std::array<std::string, kEntries> entry;
};

// Reads "dprnt.enu" from folder (a host path): one text per line with its
// line end, at most 79 characters each (a longer line goes on in the next
// entry), at most 40; the entries left read "Undefined DPRNT string\n". A
// missing file makes every entry "File <path> not found.\n".
void LoadFormatTexts(NcFormatTexts& texts, const std::string& folder);
// Entry `index`; past the table, the out-of-range text.
std::string_view FormatTextOf(const NcFormatTexts& texts, unsigned index);

// The DPRNT statement at the cursor ("DPRNT" and its "["): the text up to
// the closing "]" with every "#n[ab]" of an assignable variable n printed
// left-aligned in a characters with b decimals (vacant as 0), cut at 256
// characters, and a line feed, appended to the report at report_path. The
// statement ends the line. False when reading a variable failed.
bool DprntStatement(NcLineCursor& cursor, const std::string& report_path);

}  // namespace zimo::nc
