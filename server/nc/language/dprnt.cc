/*
 * Produces probe-report text and appends it to a host file. FormatPrintText walks a format string,
 * copying plain characters and giving each floating conversion the next value through snprintf.
 * DprntStatement copies a DPRNT line's bracketed text, expands variable fields read through the
 * cursor's environment, and hands the result to WriteReportText, which opens, appends and closes
 * the file on each call. LoadFormatTexts fills the numbered text table from dprnt.enu, and
 * FormatTextOf reads it back.
 */
#include "nc/language/dprnt.h"

#include <cstdio>
#include <cstring>

namespace zimo::nc {

namespace {

constexpr int kLargestField = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number of at most three digits at format[*i]; -1 when there is none.
int FieldNumber(std::string_view f, std::size_t* i) {
  int v = -1;
  while (*i < f.size() && IsDigit(f[*i])) {
    v = (v < 0 ? 0 : v) * 10 + (f[*i] - '0');
    // The value is clamped at 9999, so a long digit run still exceeds kLargestField and the
    // conversion is refused rather than overflowing.
    if (v > 9999) v = 9999;
    ++*i;
  }
  return v;
}

}  // namespace

std::string FormatPrintText(std::string_view f, const double* values, std::size_t count) {
  std::string out;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // A conversion: "%", flags, width, ".precision", "l", the letter.
    std::size_t j = i + 1;
    std::string spec = "%";
    while (j < f.size() && std::strchr("-+ #0", f[j]) != nullptr) spec += f[j++];
    const int width = FieldNumber(f, &j);
    int precision = -1;
    bool point = false;
    if (j < f.size() && f[j] == '.') {
      point = true;
      ++j;
      precision = FieldNumber(f, &j);
    }
    if (j < f.size() && f[j] == 'l') ++j;
    const char conversion = j < f.size() ? f[j] : '\0';
    const bool floating = conversion != '\0' && std::strchr("feEgGF", conversion) != nullptr;
    if (!floating || used >= count || width > kLargestField || precision > kLargestField) {
      // Not a conversion this formatter takes: the "%" stands as text and
      // the rest is read on as ordinary characters.
      out += '%';
      ++i;
      continue;
    }
    // Example: "%8.3f" with 2.5 rebuilds the spec as "%8.3f" and writes "   2.500"; a fourth
    // "%8.3f" with three values is left as "%" followed by the text "8.3f".
    if (width >= 0) spec += std::to_string(width);
    // A point without digits ("%.f") gives precision 0, as printf itself reads it.
    if (point) spec += "." + std::to_string(precision < 0 ? 0 : precision);
    spec += conversion;
    char text[2 * kLargestField + 400];
    const int n = std::snprintf(text, sizeof text, spec.c_str(), values[used++]);
    // snprintf returns the full length it wanted, so the copy is cut to what the buffer holds.
    if (n > 0) out.append(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
    i = j + 1;
  }
  return out;
}

void WriteReportText(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "a+");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void LoadFormatTexts(NcFormatTexts& texts, const std::string& folder) {
  const std::string path = folder + "/dprnt.enu";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    for (std::string& e : texts.entry) e = "File " + path + " not found.\n";
    return;
  }
  int n = 0;
  char line[80];
  while (n < NcFormatTexts::kEntries && std::fgets(line, sizeof line, f) != nullptr) {
    texts.entry[n++] = line;
  }
  for (; n < NcFormatTexts::kEntries; ++n) texts.entry[n] = "Undefined DPRNT string\n";
  std::fclose(f);
}

std::string_view FormatTextOf(const NcFormatTexts& texts, unsigned index) {
  if (index >= NcFormatTexts::kEntries) return "Invalid DPRNT text index\n";
  return texts.entry[index];
}

bool DprntStatement(NcLineCursor& c, const std::string& report_path) {
  const char* p = c.pos + 5;  // "DPRNT"
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '[') ++p;
  std::string out;
  // Depth starts at 1 whether or not "[" was present, so the first unmatched "]" ends the text
  // either way.
  int depth = 1;
  bool ok = true;
  while (*p != '\0' && *p != '\n') {
    const char ch = *p;
    if (ch == '[') ++depth;
    if (ch == ']' && --depth == 0) {
      ++p;
      break;
    }
    if (ch == '#') {
      // "#n[ab]": 1 to 5 digits, "[", two single digits, "]".
      const char* q = p + 1;
      int number = 0;
      int digits = 0;
      // Up to six digits are read, so a sixth one makes the field fail the 1-to-5 check and be
      // copied as plain text.
      while (IsDigit(*q) && digits < 6) {
        number = number * 10 + (*q++ - '0');
        ++digits;
      }
      if (digits >= 1 && digits <= 5 && q[0] == '[' && IsDigit(q[1]) && IsDigit(q[2]) &&
          q[3] == ']' && c.env != nullptr && c.env->CanAssign(c.cs, number)) {
        double v = 0.0;
        if (!c.env->ReadVariable(c.cs, number, &v)) {
          ok = false;
          break;
        }
        if (v == kVacant) v = 0.0;
        char text[400];
        // a and b are single digits: "#5[82]" with 3.14159 prints "3.14" padded on the right to 8
        // characters.
        std::snprintf(text, sizeof text, "%-*.*f", q[1] - '0', q[2] - '0', v);
        out += text;
        p = q + 4;
        continue;
      }
    }
    out += ch;
    ++p;
  }
  if (!ok) {
    c.ok = false;
    return false;
  }
  if (out.size() > kDprntLineLimit) out.resize(kDprntLineLimit);
  out += '\n';
  WriteReportText(report_path, out);
  while (*p != '\0') ++p;  // the statement ends the line
  c.pos = p;
  return true;
}

}  // namespace zimo::nc
