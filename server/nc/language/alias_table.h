// The M-code alias table: M codes that call a macro subprogram as G65 does,
// read from the "M_CODE_G65_ALIAS" section of the alias file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zimo::nc {

struct NcMCodeAlias {
  enum Kind : uint32_t { kUnused = 0, kProgram = 1, kFile = 2 };
  static constexpr std::size_t kFileNameRoom = 128;  // with the NUL
  uint32_t m_number = 0;
  uint32_t sub_number = 0;  // hundredths: M12.5 gives 50, M12.05 gives 5
  uint32_t kind = kUnused;
  uint32_t active = 0;
  uint32_t program = 0;
  char file_name[kFileNameRoom] = {};
};

struct NcAliasTable {
  static constexpr int kEntries = 10;
  NcMCodeAlias entry[kEntries];
  int pending = -1;  // the entry whose call is being started
};

inline constexpr const char* kAliasSection = "M_CODE_G65_ALIAS";

// Rebuilds the table from section text: lines separated by NUL (or line
// feeds), the text ending at a double NUL or at its size. Lines that do not
// have the form M<1-3 digits>[.<1-2 digits>]=<target> are skipped; a
// target of 1 to 5 digits is a program number, anything else a file name
// (cut to 127 characters).
void ParseAliasSection(NcAliasTable& table, std::string_view section);

// Reads the section from the alias file at path (a Windows path, or a path
// of this host); a missing
// file or section leaves the table empty.
void ReadAliasFile(NcAliasTable& table, const std::string& path);

// The first entry in use with the M number and sub-number, -1 when none.
int FindAlias(const NcAliasTable& table, uint32_t m_number, uint32_t sub_number);

// Entry `index` takes calls again (its call ended or never began); the
// pending call is none when it was that entry's.
void FreeAlias(NcAliasTable& table, int index);

}  // namespace zimo::nc
