/*
 * Builds and queries a fixed table of up to ten M-code aliases from profile-section text.
 * ParseAliasSection clears the table and fills entries from the front, one for each line ParseLine
 * accepts, so the used entries always form an unbroken run. FindAlias relies on that run and stops
 * at the first unused entry. ReadAliasFile passes section text read from a file to the parser, and
 * FreeAlias clears one entry's active flag and the pending index.
 */
#include "nc/language/alias_table.h"

#include <cstring>

#include "platform/profile.h"

namespace zimo::nc {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Up to `most` digits at s[*i]; their count.
std::size_t DigitRun(std::string_view s, std::size_t* i, std::size_t most) {
  std::size_t n = 0;
  // At most `most` digits are taken, so "M1234=9100" stops with i at 4, and the next check rejects
  // the line because '4' is not '='.
  while (*i < s.size() && n < most && IsDigit(s[*i])) {
    ++*i;
    ++n;
  }
  return n;
}

// Callers pass at most five digits, so the result fits in 32 bits.
uint32_t Decimal(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

bool ParseLine(std::string_view line, NcMCodeAlias* alias) {
  line = Trim(line);
  if (line.empty() || (line[0] != 'M' && line[0] != 'm')) return false;
  std::size_t i = 1;
  if (DigitRun(line, &i, 3) == 0) return false;
  NcMCodeAlias a;
  a.m_number = Decimal(line.substr(1, i - 1));
  if (i < line.size() && line[i] == '.') {
    const std::size_t first = ++i;
    const std::size_t n = DigitRun(line, &i, 2);
    if (n == 0) return false;
    // Hundredths of the fraction: ".5" is 50, ".05" is 5.
    const uint32_t digits = Decimal(line.substr(first, n));
    a.sub_number = n == 1 ? digits * 10 : digits;
  }
  if (i >= line.size() || line[i] != '=') return false;
  const std::string_view target = line.substr(i + 1);
  std::size_t j = 0;
  const std::size_t n = DigitRun(target, &j, 5);
  // The target is a program number only when it is all digits, 1 to 5 of them: "9100" is program
  // 9100, while "123456" and "SUB.NC" are file names.
  if (n >= 1 && j == target.size()) {
    a.kind = NcMCodeAlias::kProgram;
    a.program = Decimal(target);
  } else {
    a.kind = NcMCodeAlias::kFile;
    // The name is cut to leave room for its NUL.
    const std::size_t len = std::min(target.size(), NcMCodeAlias::kFileNameRoom - 1);
    std::memcpy(a.file_name, target.data(), len);
    a.file_name[len] = '\0';
  }
  *alias = a;
  return true;
}

}  // namespace

void ParseAliasSection(NcAliasTable& table, std::string_view section) {
  table = NcAliasTable{};
  int made = 0;
  std::size_t start = 0;
  while (start < section.size() && made < NcAliasTable::kEntries) {
    if (section[start] == '\0') break;  // the double NUL
    std::size_t end = start;
    while (end < section.size() && section[end] != '\0' && section[end] != '\n') ++end;
    // A rejected line uses no entry, and reading stops once kEntries lines have been accepted.
    if (ParseLine(section.substr(start, end - start), &table.entry[made])) ++made;
    start = end + 1;
  }
}

void ReadAliasFile(NcAliasTable& table, const std::string& path) {
  char text[2048];
  // The returned count bounds the view, so the parser reads only what was filled.
  const uint32_t n = platform::GetPrivateProfileSectionA(kAliasSection, text, 2047, path.c_str());
  ParseAliasSection(table, std::string_view(text, n));
}

void FreeAlias(NcAliasTable& table, int index) {
  if (index >= 0 && index < NcAliasTable::kEntries) table.entry[index].active = 0;
  // The pending call is cleared whenever it names this index, even when the index is out of range.
  if (table.pending == index) table.pending = -1;
}

int FindAlias(const NcAliasTable& table, uint32_t m_number, uint32_t sub_number) {
  for (int i = 0; i < NcAliasTable::kEntries; ++i) {
    const NcMCodeAlias& a = table.entry[i];
    if (a.kind == NcMCodeAlias::kUnused) break;
    if (a.m_number == m_number && a.sub_number == sub_number) return i;
  }
  return -1;
}

}  // namespace zimo::nc
