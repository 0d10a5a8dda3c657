/*
 * Checks the INI-file layer against Windows profile rules, using a fixture written into
 * WindowsDir() before each test. Reads look up sections and keys in any letter case, trim and
 * unquote values, cut them to the caller's buffer and list sections, keys or lines as double-NUL
 * lists. Writes edit the file in place, keep comments and lines they do not understand, and
 * rewrite every line end as CRLF. ProfileReader keeps the file as it was when built, while the Get
 * and Write functions go to the file on each call; bare names resolve in WindowsDir(). Writes must
 * refuse text that would break the file, read-only files and pipes, leave the bytes alone on
 * failure and lose no key when two processes write at once.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/home.h"
#include "temp_home.h"

namespace zimo::platform {
namespace profile_test {
namespace {

std::string Slurp(const std::filesystem::path& p) {
  // Binary mode keeps each \r byte, so CRLF line ends compare exactly.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spill(const std::filesystem::path& p, const std::string& text) {
  // Binary mode with truncation lands the fixture's bytes unchanged, mixed line ends included.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Mixed line ends, a comment, a malformed line, quotes, blanks, a section
// given twice in different case, and a key before any section.
constexpr char kFixture[] =
    "Orphan=1\n"
    "; settings\r\n"
    "[General]\r\n"
    "  Name =  \"Quoted Value\"  \r\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Count=42\n"
    "Neg=-17\n"
    "Hex=0x1F\n"
    "Junk=12abc\n"
    "this line has no equals sign\n"
    "Empty=\n"
    "[other]\n"
    "key=val\n"
    "[GENERAL]\n"
    "Extra=1\n";

class ProfileTest : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so home_ is in place before the fixture is written.
  void SetUp() override { Spill(WindowsDir() / "TEST.INI", kFixture); }
  testing::TempHome home_;
};

TEST_F(ProfileTest, ReadsValuesByWindowsRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* default_text;
    uint32_t size;
    std::string expected;
    uint32_t result;
  };
  // Worked rows: Name's raw value is "  \"Quoted Value\"  ", which trims and unquotes to the 12
  // characters Quoted Value; with size 5 only 4 fit, leaving room for the NUL, and size 1 leaves
  // just the NUL. A present but empty key returns 0 and ignores the default, while a missing key
  // with a null default also gives 0.
  const Case cases[] = {
      {"general", "NAME", "d", 80, "Quoted Value", 12},  // case, blanks, quotes
      {"General", "Single", "d", 80, "x", 1},            // single quotes too
      {"General", "Half", "d", 80, "\"open", 5},         // unmatched quote stays
      {"General", "Empty", "d", 80, "", 0},              // present but empty: no default
      {"General", "Extra", "d", 80, "1", 1},             // from the repeated section
      {"General", "Missing", "dflt  ", 80, "dflt", 4},   // default, trailing blanks trimmed
      {"General", "Missing", nullptr, 80, "", 0},
      {"Nowhere", "key", "d", 80, "d", 1},
      {"General", "Orphan", "d", 80, "d", 1},  // lines before any section belong to none
      {"General", "this line has no equals sign", "d", 80, "d", 1},
      {"General", "Name", "d", 5, "Quot", 4},  // cut to size - 1
      {"General", "Missing", "default", 4, "def", 3},
      {"General", "Name", "d", 1, "", 0},
  };
  const ProfileReader reader("test.ini");  // the file read once answers the same
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buf[128];
    // Filling with X exposes the terminator: std::string(buf) stops at the NUL, so a missing one
    // would run on into the X bytes.
    std::memset(buf, 'X', sizeof buf);
    uint32_t n =
        GetPrivateProfileStringA(c.section, c.key, c.default_text, buf, c.size, "test.ini");
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(std::string(buf), c.expected);
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(reader.GetString(c.section, c.key, c.default_text, buf, c.size), c.result);
    EXPECT_EQ(std::string(buf), c.expected);
  }
  char untouched = 'X';
  // A size of 0 writes nothing, not even a NUL, so the X must survive.
  EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "d", &untouched, 0, "TEST.INI"), 0u);
  EXPECT_EQ(untouched, 'X');
}

TEST_F(ProfileTest, AReaderKeepsTheFileAsItWasWhenRead) {
  const ProfileReader reader("TEST.INI");
  // The write comes after the reader was built: the reader still answers 42 while a fresh call
  // sees 43.
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Count", "43", "TEST.INI"));
  char buf[16];
  EXPECT_EQ(reader.GetString("General", "Count", "d", buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "42");
  EXPECT_EQ(GetPrivateProfileStringA("General", "Count", "d", buf, sizeof buf, "TEST.INI"), 2u);
  EXPECT_STREQ(buf, "43");
  const ProfileReader missing("NOSUCH.INI");
  // A reader of a missing file answers with the default, and its length is the result.
  EXPECT_EQ(missing.GetString("General", "Count", "7", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "7");
}

TEST_F(ProfileTest, ListsSectionsAndKeysAsDoubleNulLists) {
  char buf[128];
  // Each name ends with a NUL and the list with one more; n counts all but the last, so
  // "General\0other\0" gives 14 and n + 1 = 15 bytes cover the list. [General] and [GENERAL] merge
  // into one entry, spelled as first seen.
  uint32_t n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, sizeof buf, "TEST.INI");
  EXPECT_EQ(std::string(buf, n + 1), std::string("General\0other\0\0", 15));
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, "TEST.INI"), n);

  n = GetPrivateProfileStringA("other", nullptr, nullptr, buf, sizeof buf, "TEST.INI");
  EXPECT_EQ(std::string(buf, n + 1), std::string("key\0\0", 5));
  n = GetPrivateProfileStringA("GENERAL", nullptr, nullptr, buf, sizeof buf, "TEST.INI");
  // Keys come from both General sections in file order; the line with no equals sign is no key and
  // is left out.
  EXPECT_EQ(std::string(buf, n + 1),
            std::string("Name\0Single\0Half\0Count\0Neg\0Hex\0Junk\0Empty\0Extra\0\0", 49));

  // Too small: cut, two NULs at the end, size - 2.
  std::memset(buf, 'X', sizeof buf);
  // With 10 bytes, "General\0" (8 bytes) fits but "other" does not, so the list stops after
  // General and n is 10 - 2 = 8; with 6 bytes the name itself is cut to "Gene" and n is 4.
  n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, 10, "TEST.INI");
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 10), std::string("General\0\0\0", 10));
  n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, 6, "TEST.INI");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 6), std::string("Gene\0\0", 6));

  // Lines of a section come back as key=value entries; a missing section gives 0 and still writes
  // two NULs.
  n = GetPrivateProfileSectionA("other", buf, sizeof buf, "TEST.INI");
  EXPECT_EQ(std::string(buf, n + 1), std::string("key=val\0\0", 9));
  n = GetPrivateProfileSectionA("Missing", buf, sizeof buf, "TEST.INI");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
}

TEST_F(ProfileTest, ReadsIntegersLikeWindows) {
  struct Case {
    const char* key;
    int32_t default_value;
    uint32_t expected;
  };
  // Parsing takes a sign or a 0x prefix and stops at the first non-digit: 12abc gives 12 and 0x1F
  // gives 31. The quoted Name has no leading digit and gives 0, while an empty value falls back to
  // the default; negative numbers come back wrapped as uint32_t.
  const Case cases[] = {
      {"Count", 5, 42}, {"Neg", 5, static_cast<uint32_t>(-17)},     {"Hex", 5, 31}, {"Junk", 5, 12},
      {"Name", 5, 0},  // no digits
      {"Empty", 5, 5},  {"Missing", -3, static_cast<uint32_t>(-3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileIntA("General", c.key, c.default_value, "TEST.INI"), c.expected);
  }
}

TEST_F(ProfileTest, WritesInPlaceAndKeepsWhatItDoesNotUnderstand) {
  // Lower-case names match the existing [General] and Count, which keep their spelling while only
  // the value changes in place.
  ASSERT_TRUE(WritePrivateProfileStringA("general", "count", "43", "TEST.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "new", "v", "TEST.INI"));
  // A section not in the file is appended at its end, followed by its key.
  ASSERT_TRUE(WritePrivateProfileStringA("Third", "k", "3", "TEST.INI"));
  // A null value deletes the key's line; deleting a key that is not there still reports success.
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Neg", nullptr, "TEST.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Missing", nullptr, "TEST.INI"));
  // Every line end is now CRLF, including the line before any section and the malformed one, which
  // are otherwise kept as they were.
  EXPECT_EQ(Slurp(WindowsDir() / "TEST.INI"),
            "Orphan=1\r\n"
            "; settings\r\n"
            "[General]\r\n"
            "  Name =  \"Quoted Value\"  \r\n"
            "Single='x'\r\n"
            "Half=\"open\r\n"
            "Count=43\r\n"
            "Hex=0x1F\r\n"
            "Junk=12abc\r\n"
            "this line has no equals sign\r\n"
            "Empty=\r\n"
            "[other]\r\n"
            "key=val\r\n"
            "new=v\r\n"
            "[GENERAL]\r\n"
            "Extra=1\r\n"
            "[Third]\r\n"
            "k=3\r\n");

  // A null key deletes every section of that name with all its lines.
  ASSERT_TRUE(WritePrivateProfileStringA("GENERAL", nullptr, nullptr, "TEST.INI"));
  // Both [General] and [GENERAL] went with all their lines; the line before any section and the
  // comment stay.
  EXPECT_EQ(Slurp(WindowsDir() / "TEST.INI"),
            "Orphan=1\r\n"
            "; settings\r\n"
            "[other]\r\n"
            "key=val\r\n"
            "new=v\r\n"
            "[Third]\r\n"
            "k=3\r\n");
}

// Many keys at once into a host file named as it stands: the same bytes as
// the keys written one by one, the name's letter case and backslash kept,
// and a failure that says why and leaves the file alone; an entry that
// would break the file's structure refuses the whole write.
TEST_F(ProfileTest, ManyKeysGoIntoTheHostFileAsOneByOneWritesWouldPutThem) {
  const std::filesystem::path dir = home_.path() / "work";
  std::filesystem::create_directories(dir);
  Spill(dir / "one.ini", kFixture);
  Spill(dir / "all.ini", kFixture);
  // Count is set twice, 43 then 44: the batch must end with the later value, as one-by-one writes
  // do.
  const std::vector<ProfileEntry> entries = {
      {"general", "count", "43"}, {"Other", "new", "v"}, {"Third", "k", "3"},
      {"General", "Count", "44"}, {"Third", "j", "4"}};
  for (const ProfileEntry& e : entries) {
    (void)WritePrivateProfileStringA(e.section.c_str(), e.key.c_str(), e.value.c_str(),
                                     (dir / "one.ini").c_str());
  }
  // 0 means the batch was written; failures return an errno value instead.
  EXPECT_EQ(WriteProfileEntries(dir / "all.ini", entries), 0);
  EXPECT_EQ(Slurp(dir / "all.ini"), Slurp(dir / "one.ini"));
  EXPECT_NE(Slurp(dir / "all.ini").find("Count=44\r\n"), std::string::npos);
  const std::string whole = Slurp(dir / "all.ini");
  for (const ProfileEntry& bad :
       {ProfileEntry{"Other", "bad\nkey", "x"}, ProfileEntry{"Other", "k", "line\rbreak"},
        ProfileEntry{"Other", "k", "line\nbreak"}, ProfileEntry{"Ot]her", "k", "v"},
        ProfileEntry{"Other", "a=b", "v"}, ProfileEntry{"Other", "", "v"}}) {
    SCOPED_TRACE(bad.section + "/" + bad.key + "/" + bad.value);
    // Each bad entry follows a valid one, so a refused batch must not apply Count=45 either and
    // must leave every byte as it was.
    EXPECT_EQ(WriteProfileEntries(dir / "all.ini", {{"General", "Count", "45"}, bad}), EILSEQ);
    EXPECT_EQ(Slurp(dir / "all.ini"), whole);
  }

  Spill(dir / "case.ini", "[a]\nx=1\n");
  // case.ini and CASE.ini are separate host files: the name is used as given, not matched by case,
  // and the backslash stays inside one file name instead of naming a folder "we".
  EXPECT_EQ(WriteProfileEntries(dir / "CASE.ini", {{"a", "x", "2"}}), 0);
  EXPECT_EQ(WriteProfileEntries(dir / "we\\ird.ini", {{"a", "x", "3"}}), 0);
  EXPECT_EQ(Slurp(dir / "case.ini"), "[a]\nx=1\n");
  EXPECT_EQ(Slurp(dir / "CASE.ini"), "[a]\r\nx=2\r\n");
  EXPECT_EQ(Slurp(dir / "we\\ird.ini"), "[a]\r\nx=3\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "we"));
  char value[8];
  // Lookup inside the host file still ignores case, so A and X find [a] and x, and 1 is the length
  // of "2".
  EXPECT_EQ(ProfileReader::OfHostFile(dir / "CASE.ini").GetString("A", "X", "", value, 8), 1u);
  EXPECT_STREQ(value, "2");

  // A missing folder gives ENOENT, a folder in place of the file EISDIR, and a file its owner may
  // only read EACCES with its bytes unchanged.
  EXPECT_EQ(WriteProfileEntries(dir / "missing" / "a.ini", {{"a", "x", "1"}}), ENOENT);
  EXPECT_EQ(WriteProfileEntries(dir, {{"a", "x", "1"}}), EISDIR);
  std::filesystem::permissions(dir / "case.ini", std::filesystem::perms::owner_read);
  EXPECT_EQ(WriteProfileEntries(dir / "case.ini", {{"a", "x", "5"}}), EACCES);
  EXPECT_EQ(Slurp(dir / "case.ini"), "[a]\nx=1\n");
}

TEST_F(ProfileTest, NewKeyGoesAfterTheLastEntryOfItsSection) {
  // The blank line separates [b], so z must go right after x=1, before the gap.
  Spill(WindowsDir() / "GAP.INI", "[a]\nx=1\n\n[b]\ny=2\n");
  ASSERT_TRUE(WritePrivateProfileStringA("A", "z", "3", "GAP.INI"));
  EXPECT_EQ(Slurp(WindowsDir() / "GAP.INI"), "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n");
}

TEST_F(ProfileTest, CreatesFilesInTheWindowsDirectoryOrWhereTheyAreNamed) {
  // A bare name creates the file in WindowsDir() with the section and key spelled as given.
  ASSERT_TRUE(WritePrivateProfileStringA("ZIMODOWNLOAD", "DOWNLOADFILE1", "a.pmc 1", "WIN.INI"));
  EXPECT_EQ(Slurp(WindowsDir() / "WIN.INI"), "[ZIMODOWNLOAD]\r\nDOWNLOADFILE1=a.pmc 1\r\n");

  // An existing file is found whatever case the caller spells it in.
  Spill(SystemDir() / "dovize32.ini", "[General]\nLast=7\n");
  // A backslashed path naming the file in upper case reaches the lower-case file in SystemDir();
  // the write updates that file rather than creating a second.
  std::string system_file = SystemDir().string() + "\\DOVIZE32.INI";
  EXPECT_EQ(GetPrivateProfileIntA("General", "Last", 0, system_file.c_str()), 7u);
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Last", "8", system_file.c_str()));
  EXPECT_EQ(Slurp(SystemDir() / "dovize32.ini"), "[General]\r\nLast=8\r\n");
  EXPECT_FALSE(std::filesystem::exists(SystemDir() / "DOVIZE32.INI"));

  std::string drive_file = "C:\\Zimo\\Vocto0.ini";
  std::filesystem::create_directories(home_.path() / "drive_c" / "Zimo");
  ASSERT_TRUE(WritePrivateProfileStringA("Communication", "DeviceNumber", "0", drive_file.c_str()));
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "drive_c" / "Zimo" / "Vocto0.ini"));
  // A folder that does not exist is a failure, not a silent success.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\NoSuchDir\\x.ini"));
}

// A file marked read-only is never replaced, whatever its folder allows:
// every kind of write fails and the file keeps its bytes and its mode.
TEST_F(ProfileTest, AReadOnlyFileIsNotWritten) {
  const std::filesystem::path file = WindowsDir() / "TEST.INI";
  const std::string before = Slurp(file);
  // Only the file's mode forbids writing; the folder stays writable.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  EXPECT_FALSE(WritePrivateProfileStringA("General", "Count", "43", "TEST.INI"));
  // Writing the value already stored must fail as well instead of passing as a no-op.
  EXPECT_FALSE(WritePrivateProfileStringA("General", "Count", "42", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("New", "k", "v", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("General", "Count", nullptr, "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("other", nullptr, nullptr, "TEST.INI"));
  EXPECT_EQ(Slurp(file), before);
  // perms::all masks out the file type and special bits, so only the permission bits are compared.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                std::filesystem::perms::others_read);
  // Writable again, the same write goes through.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(WritePrivateProfileStringA("General", "Count", "43", "TEST.INI"));
  EXPECT_EQ(GetPrivateProfileIntA("General", "Count", 0, "TEST.INI"), 43u);
}

// A pipe in place of the file is no INI file: a read gives the default at
// once instead of waiting for a writer, and a write leaves the pipe alone.
TEST_F(ProfileTest, APipeIsNeitherReadNorReplaced) {
  const std::filesystem::path pipe = WindowsDir() / "PIPE.INI";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Runs `call` on a thread of its own; one that still waits on the pipe
  // after a generous deadline fails the test and is let go by a writer.
  auto bounded = [&pipe](auto call) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the call waits for a writer of the pipe";
      // O_NONBLOCK keeps this open from blocking itself: it succeeds only if someone has the pipe
      // open for reading.
      int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return result.get();
  };
  const auto read = bounded([] {
    char buf[16];
    const uint32_t n =
        GetPrivateProfileStringA("General", "Count", "7", buf, sizeof buf, "PIPE.INI");
    return std::make_pair(n, std::string(buf));
  });
  // The default "7" is returned with its length, 1.
  EXPECT_EQ(read, std::make_pair(1u, std::string("7")));
  EXPECT_FALSE(
      bounded([] { return WritePrivateProfileStringA("General", "Count", "8", "PIPE.INI"); }));
  // The failed write must leave the pipe in place, still a FIFO.
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakTheFile) {
  std::string before = Slurp(WindowsDir() / "TEST.INI");
  // A CRLF in the value would start a line of its own, here a new section header.
  EXPECT_FALSE(WritePrivateProfileStringA("General", "k", "line\r\n[Injected]", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("General", "a=b", "v", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("Gen]eral", "k", "v", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA("", "k", "v", "TEST.INI"));
  // A key starting with ';' would turn its line into a comment.
  EXPECT_FALSE(WritePrivateProfileStringA("General", ";k", "v", "TEST.INI"));
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "TEST.INI"));
  EXPECT_EQ(Slurp(WindowsDir() / "TEST.INI"), before);
  // All-null arguments make no structural change, so they succeed where the null-section write
  // above fails.
  EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, "TEST.INI"));  // flush
}

TEST_F(ProfileTest, WideFormsConvertThroughWindows1252) {
  // UTF-16 text is stored as single-byte Windows-1252, one byte per character.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Sprache", u"Gruß", u"Grüße €", u"WIDE.INI"));
  EXPECT_EQ(Slurp(WindowsDir() / "WIDE.INI"),
            "[Sprache]\r\nGru\xdf=Gr\xfc\xdf"
            "e \x80\r\n");
  char16_t buf[32];
  // Case-insensitive lookup works through the conversion: GRUß finds Gruß, and n is 7, the
  // characters of "Grüße €".
  uint32_t n = GetPrivateProfileStringW(u"SPRACHE", u"GRUß", u"", buf, 32, u"wide.ini");
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::u16string(buf), u"Grüße €");
  n = GetPrivateProfileStringW(nullptr, nullptr, nullptr, buf, 32, u"WIDE.INI");
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"Sprache\0\0", 9));
  n = GetPrivateProfileSectionW(u"Sprache", buf, 32, u"WIDE.INI");
  // "Gruß=Grüße €" is 12 characters, so n is 13 with its NUL and the list takes 14 units.
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"Gruß=Grüße €\0\0", 14));
  EXPECT_EQ(GetPrivateProfileIntW(u"Sprache", u"none", 9, u"WIDE.INI"), 9u);
}

TEST(ProfileConcurrencyTest, WritersInTwoProcessesLoseNoKey) {
  testing::TempHome home;
  constexpr int kKeys = 60;
  auto writer = [](char tag) {
    for (int i = 0; i < kKeys; ++i) {
      char key[16];
      // Tags give the keys a00 to a59 and b00 to b59, so no two writes name the same key and every
      // one must survive.
      std::snprintf(key, sizeof key, "%c%02d", tag, i);
      if (!WritePrivateProfileStringA("S", key, "v", "SHARED.INI")) return 1;
    }
    return 0;
  };
  pid_t a = ::fork();
  if (a == 0) ::_exit(writer('a'));
  pid_t b = ::fork();
  if (b == 0) ::_exit(writer('b'));
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  // A child exit status of 0 means every one of its writes returned true.
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  // 120 lines such as "a00=v" take 6 bytes each with their NUL, 720 in all, well inside the
  // buffer.
  char buf[2048];
  uint32_t n = GetPrivateProfileSectionA("S", buf, sizeof buf, "SHARED.INI");
  int count = 0;
  // Each line ends with a NUL; the list's final NUL sits at index n, outside the loop, so the
  // count equals the number of lines.
  for (uint32_t i = 0; i < n; ++i) count += buf[i] == '\0';
  EXPECT_EQ(count, 2 * kKeys);
}

}  // namespace
}  // namespace profile_test
}  // namespace zimo::platform
