// What macro programs read and write besides their variables: the M-code
// alias table, DPRNT lines and the probe report, the format-text table and
// the card PLC's data requests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nc/language/alias_table.h"
#include "nc_fakes.h"
#include "temp_home.h"

namespace zimo::nc {
namespace {

using namespace std::string_literals;

struct Entry {
  uint32_t m;
  uint32_t sub;
  uint32_t kind;
  uint32_t program;
  std::string file;
};

std::vector<Entry> Entries(const NcAliasTable& t) {
  std::vector<Entry> out;
  for (const NcMCodeAlias& a : t.entry) {
    if (a.kind == NcMCodeAlias::kUnused) break;
    out.push_back({a.m_number, a.sub_number, a.kind, a.program, a.file_name});
  }
  return out;
}

bool operator==(const Entry& a, const Entry& b) {
  return a.m == b.m && a.sub == b.sub && a.kind == b.kind && a.program == b.program &&
         a.file == b.file;
}
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "(" << e.m << "," << e.sub << "," << e.kind << "," << e.program << "," << e.file
           << ")";
}

TEST(NcAliasTable, ReadsTheLinesOfTheForm) {
  NcAliasTable t;
  ParseAliasSection(t, "M100=9100\0 m101.5=TOOLCHG.NC\t\0M7=ABC\0M1234=5\0M12.=5\0"
                       "M12 = 5\0M20=123456\0M12.05=77\0M3.99=1\0X1=2\0M=4\0\0"s);
  const std::vector<Entry> expected = {{100, 0, 1, 9100, ""},     {101, 50, 2, 0, "TOOLCHG.NC"},
                                       {7, 0, 2, 0, "ABC"},        {20, 0, 2, 0, "123456"},
                                       {12, 5, 1, 77, ""},         {3, 99, 1, 1, ""}};
  EXPECT_EQ(Entries(t), expected);
  EXPECT_EQ(FindAlias(t, 101, 50), 1);
  EXPECT_EQ(FindAlias(t, 101, 0), -1);
  EXPECT_EQ(t.pending, -1);
}

TEST(NcAliasTable, KeepsTenEntriesAndCutsLongFileNames) {
  std::string section;
  for (int i = 1; i <= 12; ++i) section += "M" + std::to_string(i) + "=" + std::to_string(i) + '\0';
  NcAliasTable t;
  ParseAliasSection(t, section);
  const auto entries = Entries(t);
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.back().m, 10u);
  EXPECT_EQ(FindAlias(t, 11, 0), -1);

  const std::string name(300, 'N');
  ParseAliasSection(t, "M5=" + name);
  EXPECT_EQ(std::string(t.entry[0].file_name), name.substr(0, 127));
  EXPECT_EQ(t.entry[1].kind, NcMCodeAlias::kUnused);
}

TEST(NcAliasTable, ReadsItsSectionFromTheFile) {
  zimo::testing::TempHome home;
  const std::string path = (home.path() / "NcMCodeAlias.dat").string();
  std::ofstream(path) << "[OTHER]\nM1=2\n[M_CODE_G65_ALIAS]\nM100=9100\nm101.5=TOOLCHG.NC\n";
  NcAliasTable t;
  ReadAliasFile(t, path);
  const std::vector<Entry> expected = {{100, 0, 1, 9100, ""}, {101, 50, 2, 0, "TOOLCHG.NC"}};
  EXPECT_EQ(Entries(t), expected);
  ReadAliasFile(t, path + ".none");
  EXPECT_TRUE(Entries(t).empty());
}

}  // namespace
}  // namespace zimo::nc
