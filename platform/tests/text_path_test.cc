/*
 * Tests the layer that maps Windows paths to host paths. Drive letters and system-root forms map
 * into folders under a temporary home. Names resolve against files on disk without regard to case.
 * Paths split and rejoin the way the C runtime does, and file search walks a folder list in order,
 * including the SearchPathA entry point with its buffer-size rules. Each test builds a TempHome,
 * and Touch creates the empty files that the lookups should find.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/home.h"
#include "platform/win_path.h"
#include "temp_home.h"

namespace zimo::platform {
namespace text_path_test {
namespace {

// Creates any missing parent folders, then an empty file, truncating one that already exists.
void Touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p);
}

TEST(WinPathTest, MapsWindowsPathsIntoTheHome) {
  testing::TempHome home;
  const std::filesystem::path h = home.path();
  struct Case {
    const char* in;
    std::filesystem::path out;
  };
  // Drives map to drive_ plus the lowercase letter, and .. stops at the drive root. \SystemRoot
  // and %SystemRoot% map to the windows folder in any case, but only as a whole first part. Other
  // rooted paths go to drive C. Host-absolute paths stay as they are, and relative and device
  // paths only swap backslashes for slashes.
  const Case cases[] = {
      {"C:\\Dir\\F.ext", h / "drive_c" / "Dir" / "F.ext"},
      {"d:/data/x", h / "drive_d" / "data" / "x"},
      {"C:", h / "drive_c"},
      {"C:\\..\\..\\etc\\passwd", h / "drive_c" / "etc" / "passwd"},  // never above the root
      {"C:\\a\\.\\b\\..\\c", h / "drive_c" / "a" / "c"},
      {"\\SystemRoot\\System32\\drivers\\ZIMO.SYS",
       h / "windows" / "System32" / "drivers" / "ZIMO.SYS"},
      {"%SystemRoot%\\System32\\IoLogMsg.dll", h / "windows" / "System32" / "IoLogMsg.dll"},
      {"\\systemroot", h / "windows"},
      {"\\SystemRootX\\a", h / "drive_c" / "SystemRootX" / "a"},
      {"\\Zimo\\f.ini", h / "drive_c" / "Zimo" / "f.ini"},
      {"/usr/bin/env", "/usr/bin/env"},
      {"rel\\sub\\f.txt", "rel/sub/f.txt"},
      {"\\\\.\\COM1", "//./COM1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToHostPath(c.in), c.out);
  }
  // FromHostPath inverts the mapping with an uppercase drive letter; a bare drive folder becomes
  // its root, so drive_e gives E:\.
  EXPECT_EQ(FromHostPath(h / "drive_c" / "Dir" / "F.ext"), "C:\\Dir\\F.ext");
  EXPECT_EQ(FromHostPath(h / "drive_e"), "E:\\");
  EXPECT_EQ(FromHostPath("/usr/bin/env"), "/usr/bin/env");
}

TEST(WinPathTest, ResolvesNamesAgainstTheDiskWithoutCase) {
  testing::TempHome home;
  const std::filesystem::path c = home.path() / "drive_c";
  Touch(c / "Zimo" / "Config" / "Vocto0.ini");
  // Each part that exists on disk takes the spelling it has on disk.
  EXPECT_EQ(ToHostPath("C:\\ZIMO\\CONFIG\\VOCTO0.INI"), c / "Zimo" / "Config" / "Vocto0.ini");
  // Missing parts keep their spelling after the last part that exists.
  EXPECT_EQ(ToHostPath("C:\\zimo\\NEW\\F.TXT"), c / "Zimo" / "NEW" / "F.TXT");
  // An exact match wins; otherwise the first match in name order.
  Touch(c / "dup" / "File.txt");
  Touch(c / "dup" / "FILE.TXT");
  EXPECT_EQ(ToHostPath("C:\\dup\\FILE.TXT"), c / "dup" / "FILE.TXT");
  // Neither name matches exactly, so the first in name order wins, and that is FILE.TXT.
  EXPECT_EQ(ToHostPath("C:\\dup\\file.txt"), c / "dup" / "FILE.TXT");
  // A POSIX folder with a Windows tail appended, as system-directory texts are.
  Touch(SystemDir() / "dovize32.ini");
  // The host folder is used as it is; only the Windows tail is resolved without case.
  EXPECT_EQ(ToHostPath(SystemDir().string() + "\\DOVIZE32.INI"), SystemDir() / "dovize32.ini");
}

TEST(WinPathTest, SplitsAndJoinsLikeTheCRuntime) {
  struct Case {
    const char* path;
    WinPathParts parts;
  };
  // The drive keeps its colon and the dir keeps its trailing separator. The extension starts at
  // the last dot of the file part and includes that dot, so a lone leading dot makes the whole
  // name the extension.
  const Case cases[] = {
      {"C:\\dir\\sub\\file.tar.gz", {"C:", "\\dir\\sub\\", "file.tar", ".gz"}},
      {"file", {"", "", "file", ""}},
      {"/posix/dir/f.cfg", {"", "/posix/dir/", "f", ".cfg"}},
      {"d:name.ext", {"d:", "", "name", ".ext"}},
      {"dir.d\\noext", {"", "dir.d\\", "noext", ""}},
      {".profile", {"", "", "", ".profile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WinPathParts p = SplitWinPath(c.path);
    EXPECT_EQ(p.drive, c.parts.drive);
    EXPECT_EQ(p.dir, c.parts.dir);
    EXPECT_EQ(p.name, c.parts.name);
    EXPECT_EQ(p.ext, c.parts.ext);
    // Joining the parts must give back the exact input.
    EXPECT_EQ(MakeWinPath(p.drive, p.dir, p.name, p.ext), c.path);
  }
  // MakeWinPath supplies a missing colon, separator and dot.
  EXPECT_EQ(MakeWinPath("C", "\\dir", "f", "cfg"), "C:\\dir\\f.cfg");
}

TEST(WinPathTest, SearchesFoldersInOrder) {
  testing::TempHome home;
  const std::filesystem::path first = home.path() / "drive_c" / "first";
  const std::filesystem::path second = home.path() / "second";
  Touch(second / "Include.PMH");
  Touch(second / "both.txt");
  Touch(first / "both.txt");
  // Folders are separated by ';' with the following space tolerated, and Windows and host forms
  // can be mixed in one list.
  std::string folders = "C:\\first; " + second.string();

  // The default extension is added to a name that has none, and the match ignores case.
  EXPECT_EQ(SearchFile(folders, "include", ".pmh"), second / "Include.PMH");
  // first comes before second in the list, so its copy wins.
  EXPECT_EQ(SearchFile(folders, "BOTH.TXT"), first / "both.txt");
  // A name that already has an extension ignores the default.
  EXPECT_EQ(SearchFile(folders, "both.txt", ".pmh"), first / "both.txt");  // has an extension
  EXPECT_EQ(SearchFile(folders, "nothing.pmh"), std::nullopt);
  EXPECT_EQ(SearchFile(folders, "first"), std::nullopt);  // a folder is not a file
  // With an empty folder list, a full path is checked directly.
  EXPECT_EQ(SearchFile("", "C:\\first\\both.txt"), first / "both.txt");
  Touch(WindowsDir() / "WIN.INI");
  // An empty list still finds a bare name in WindowsDir().
  EXPECT_EQ(SearchFile("", "win.ini"), WindowsDir() / "WIN.INI");

  char buf[512];
  char* name = nullptr;
  // On success SearchPathA returns the length without the terminator and points name at the file
  // part inside buf.
  uint32_t n = SearchPathA(folders.c_str(), "include.pmh", nullptr, sizeof buf, buf, &name);
  std::string expected = (second / "Include.PMH").string();
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_STREQ(name, "Include.PMH");
  char small[4] = "abc";
  // A buffer that is too small gets back the size it would need, counting the terminator (here the
  // path length plus 1), and is left untouched.
  EXPECT_EQ(SearchPathA(folders.c_str(), "include.pmh", nullptr, sizeof small, small, nullptr),
            expected.size() + 1);
  EXPECT_STREQ(small, "abc");
  // A name that is not found returns 0.
  EXPECT_EQ(SearchPathA(folders.c_str(), "none", nullptr, sizeof buf, buf, nullptr), 0u);
}

}  // namespace
}  // namespace text_path_test
}  // namespace zimo::platform
