/*
 * Tests the two plain-text table exporters, export_plot with ten sample arrays and export_plot2
 * with thirteen. Each writes a record and its arrays as a column table with a title row. The
 * fixture zeroes a record, sets its gather period and servo time, and fills every array with eight
 * golden values. Each test sets the sample count, channel mask or kind, calls an exporter through
 * a helper that writes out.txt in the test folder, and compares the bytes read back with expected
 * text or a golden file. The later tests check that a failed or refused write leaves older files
 * and the folder as they were.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "labhelper/qeldll32.h"
#include "labhelper_test_support.h"

namespace zimo::labhelper::testing {
namespace export_test {
namespace {

// export_plot2 takes thirteen arrays. export_plot passes only the first ten of them.
constexpr int kArrays = 13;

class ExportTest : public LabHelperTest {
 protected:
  // Each array holds eight golden values. A test with more samples resizes every array first, as
  // AnExportIsWrittenWholeOrNotAtAll does with 4000.
  ExportTest() : arrays_(kArrays, std::vector<double>(8, 0.0)) {
    // Zeroing the whole record means the fields not set below start at zero, including
    // sample_count, channel_mask and the title.
    std::memset(&record_, 0, sizeof record_);
    record_.gather_period = 10;
    record_.servo_time = 7427414;
    for (int a = 0; a < kArrays; ++a) {
      for (int i = 0; i < 8; ++i) arrays_[a][i] = GoldenValue(a, i);
    }
  }
  // The index is the argument's position in the export call, so A(0) is the first array passed and
  // A(12) is the last.
  const double* A(int arg) { return arrays_[arg].data(); }

  // The first form takes no mask argument. FewSamples shows that its columns follow
  // record_.channel_mask.
  int16_t Export(int16_t kind) {
    return export_plot(Path("out.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5), A(6),
                       A(7), A(8), A(9), kind);
  }
  // Here the mask argument decides the columns. SecondFormWritesEverySampleWithItsDecimals leaves
  // record_.channel_mask at zero and still gets two columns from 0x802.
  int16_t Export2(int16_t kind, int16_t decimals, int32_t mask) {
    return export_plot2(Path("out.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5), A(6),
                        A(7), A(8), A(9), A(10), A(11), A(12), kind, decimals, mask);
  }
  // Returns the file as a string so that a mismatch prints as readable text.
  std::string Written() {
    const auto bytes = ReadBytes(Path("out.txt"));
    return std::string(bytes.begin(), bytes.end());
  }

  PlotRecord record_;
  std::vector<std::vector<double>> arrays_;
};

// Three rows and two data columns. The first row opens with "[", inner rows end in ";", and the
// last row closes with "]". Each line ends in CR LF, and the title row adds a bare LF.
TEST_F(ExportTest, SecondFormWritesEverySampleWithItsDecimals) {
  record_.sample_count = 3;
  arrays_[1] = {1.5, 2.25, -3.0};  // sensor 1
  arrays_[11] = {0.1, 0.2, 0.3};   // argument 14: control effort 2 of kind 11
  arrays_[5] = {99, 99, 99};       // the disturbance array is not this column's
  // With decimals 3 the sensor column shows 1.500, but the effort column still shows four places
  // (0.1000). The argument does not set every column. Time steps by 0.009 per sample with this
  // record's gather period and servo time.
  ASSERT_EQ(Export2(11, 3, 0x802), 1);
  EXPECT_EQ(Written(),
            " Sample   Time     Sensor 1 Pos    Control Effort 2\r\n\n"
            "[    0    0.000           1.500          0.1000;\r\n"
            "     1    0.009           2.250          0.2000;\r\n"
            "     2    0.018          -3.000          0.3000]\r\n");
  // The golden file pins the exact bytes, including every space of padding and the line endings.
  EXPECT_EQ(ReadBytes(Path("out.txt")), ReadBytes(DataPath("export2_kind11_mask802.txt")));
}

TEST_F(ExportTest, FirstFormWithAllTenChannelsMatchesGolden) {
  record_.sample_count = 3;
  // 0xCFF sets ten bits, so all ten columns of the first form appear.
  record_.channel_mask = 0xCFF;
  ASSERT_EQ(Export(1), 1);
  EXPECT_EQ(ReadBytes(Path("out.txt")), ReadBytes(DataPath("export_kind1_all.txt")));
}

TEST_F(ExportTest, FewSamples) {
  record_.channel_mask = 0x03;
  const std::string header = " Sample   Time     Commanded Pos   Encoder 1 Pos \r\n\n";
  // A zero or negative count still returns 1 and writes only the title row.
  for (int32_t count : {0, -5}) {
    record_.sample_count = count;
    ASSERT_EQ(Export(0), 1);
    EXPECT_EQ(Written(), header);
  }
  record_.sample_count = 1;
  ASSERT_EQ(Export(0), 1);
  // A single row carries both brackets. -350 and -250 are the golden values of arrays 0 and 1 at
  // index 0.
  EXPECT_EQ(Written(), header + "[    0    0.000       -350.0000       -250.0000]\r\n");
}

// With no samples, only the title row is written, so each case compares titles alone.
TEST_F(ExportTest, ColumnTitlesByKind) {
  record_.sample_count = 0;
  // Every mask bit is set, yet kind 2 shows just six columns. The kind decides which columns can
  // appear at all.
  record_.channel_mask = 0xFFF;
  struct Case {
    int16_t kind;
    const char* titles;
  };
  const Case first[] = {
      {1,
       "  Commanded Pos   Encoder 1 Pos   Encoder 2 Pos   Encoder 3 Pos "
       "   Variable Q10    Variable Q11    Variable Q12    Variable Q13 "
       "  Control Effort  Disturbance Effort"},
      {2,
       "  Drive Input     Encoder 1 Pos   Encoder 2 Pos   Encoder 3 Pos "
       "  Control Effort  Disturbance Effort"},
      {3,
       "  Commanded Pos   Encoder 1 Pos   Encoder 2 Pos   Encoder 3 Pos "
       "       Node A          Node B          Node C          Node D   "
       "  Control Effort  Disturbance Effort"},
  };
  for (const Case& c : first) {
    ASSERT_EQ(Export(c.kind), 1);
    // Every title row starts with the Sample and Time titles and ends with CR LF and a bare LF.
    EXPECT_EQ(Written(), std::string(" Sample   Time   ") + c.titles + "\r\n\n") << c.kind;
  }
  // In the second form, kind 3 names Encoder 1 and 2 where kind 11 names Sensor 1 and 2. Kind 0
  // gives the same titles as kind 3 in the first form.
  const Case second[] = {
      {11,
       "  Commanded 1 Pos   Commanded 2 Pos  Sensor 1 Pos    Sensor 2 Pos  "
       "  Encoder 3 Pos   Encoder 4 Pos "
       "   Variable Q10    Variable Q11    Variable Q12    Variable Q13 "
       "  Control Effort 1  Control Effort 2"},
      {3,
       "  Commanded 1 Pos   Commanded 2 Pos  Encoder 1 Pos   Encoder 2 Pos "
       "  Encoder 3 Pos   Encoder 4 Pos "
       "   Variable Q10    Variable Q11    Variable Q12    Variable Q13 "
       "  Control Effort 1  Control Effort 2"},
      {2,
       "  Drive Input     Encoder 1 Pos   Encoder 2 Pos   Encoder 3 Pos "
       "  Control Effort  Disturbance Effort"},
      {0,
       "  Commanded Pos   Encoder 1 Pos   Encoder 2 Pos   Encoder 3 Pos "
       "       Node A          Node B          Node C          Node D   "
       "  Control Effort  Disturbance Effort"},
  };
  for (const Case& c : second) {
    // The decimals argument of 2 does not matter here because no rows are written.
    ASSERT_EQ(Export2(c.kind, 2, 0xFFF), 1);
    EXPECT_EQ(Written(), std::string(" Sample   Time   ") + c.titles + "\r\n\n") << c.kind;
  }
}

TEST_F(ExportTest, SecondFormColumnsTakeTheirArrays) {
  // Kind 3, one sample: commanded 2 from argument 13, encoder 4 from 15,
  // efforts from 7 and 14 with four decimals, the rest with one.
  record_.sample_count = 1;
  // 0xD03 sets five bits and five data columns appear. The effort columns keep four places while
  // decimals 1 gives the others one.
  ASSERT_EQ(Export2(3, 1, 0xD03), 1);
  EXPECT_EQ(Written(),
            " Sample   Time     Commanded 1 Pos   Commanded 2 Pos  Encoder 1 Pos "
            "  Control Effort 1  Control Effort 2\r\n\n"
            "[    0    0.000          -350.0           650.0          -250.0"
            "         50.0000        750.0000]\r\n");
}

// A path under a folder that does not exist makes the export return 0. The error is shown as one
// message box.
TEST_F(ExportTest, UnwritableFileIsReported) {
  record_.sample_count = 3;
  EXPECT_EQ(export_plot2(Path("no/dir/x.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5),
                         A(6), A(7), A(8), A(9), A(10), A(11), A(12), 11, 3, 0x3),
            0);
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.last()->text, "Unable to open file.");
  EXPECT_EQ(recorder_.last()->caption, "Error");
  // recorder_ from the fixture keeps each message box that was shown, so its text, caption and
  // flags can be checked.
  EXPECT_EQ(recorder_.last()->flags, platform::kMbOk | platform::kMbIconExclamation);
}

// An export that cannot be written whole leaves no part of itself: an
// older file under the name stays as it was, a new name stays free, and
// nothing else is left in the folder. One written whole replaces the older
// file with exactly the bytes a fresh export has, keeping its permissions.
TEST_F(ExportTest, AnExportIsWrittenWholeOrNotAtAll) {
  // 4000 samples of 1.5 in every array make a table of well over 200000 bytes (checked below), far
  // past the 8192-byte limit.
  for (auto& a : arrays_) a.assign(4000, 1.5);
  record_.sample_count = 4000;
  const std::string older = "an older export\r\n";
  // The older file gets permissions 0640 so the test can check that a successful replacement keeps
  // them.
  WriteBytes(Path("out.txt"), std::vector<uint8_t>(older.begin(), older.end()));
  std::filesystem::permissions(Path("out.txt"), std::filesystem::perms(0640));
  // A sorted listing of the whole folder catches any file left behind under another name, not only
  // damage to out.txt.
  auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();

  // The process may write files of 8 KiB at most: the table (some 250 KiB)
  // does not fit, whichever name it goes to.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, the
  // write fails with EFBIG instead, and the exporter sees a failed write.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 8192;
  // Only the soft limit is lowered, so it can be raised back to the saved value afterward.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The first attempt goes over the existing out.txt, and the second goes to a name not yet in the
  // folder.
  const int16_t over_older = Export2(0, 3, 0x403);
  const int16_t new_name =
      export_plot2(Path("new.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5), A(6),
                   A(7), A(8), A(9), A(10), A(11), A(12), 0, 3, 0x403);
  // The limit and the handler go back before any check. A later failure message or golden read
  // then runs under normal limits.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(over_older, 0);
  EXPECT_EQ(new_name, 0);
  // The older content is left intact despite the attempt to write over it.
  EXPECT_EQ(Written(), older);
  // The same names as before show that neither the new name nor any partly written file remains.
  EXPECT_EQ(listing(), before);

  // A fresh export under full limits gives the reference bytes for the replacement below.
  ASSERT_EQ(export_plot2(Path("fresh.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5),
                         A(6), A(7), A(8), A(9), A(10), A(11), A(12), 0, 3, 0x403),
            1);
  ASSERT_EQ(Export2(0, 3, 0x403), 1);
  EXPECT_EQ(ReadBytes(Path("out.txt")), ReadBytes(Path("fresh.txt")));
  EXPECT_GT(Written().size(), 200000u);
  // The replacement keeps the 0640 set on the older file.
  EXPECT_EQ(std::filesystem::status(Path("out.txt")).permissions(), std::filesystem::perms(0640));
  std::vector<std::string> after = before;
  after.push_back("fresh.txt");
  std::sort(after.begin(), after.end());
  // The only new entry is fresh.txt.
  EXPECT_EQ(listing(), after);
}

// A file the user may write, in a folder where the user may make no new
// file: the export cannot go to a new file beside it and is written into the
// file in place, as it always could be. Run as a user without rights there
// (an unprivileged child when the test runs as root).
TEST_F(ExportTest, AWritableFileInAFolderClosedToNewFilesIsWrittenInPlace) {
  record_.sample_count = 3;
  const std::filesystem::path folder = Path("closed");
  // The file inside stays writable by anyone (0666), but the folder becomes 0555, so no new entry
  // can be made in it.
  std::filesystem::create_directory(folder);
  const std::string older = "an older export\r\n";
  WriteBytes((folder / "out.txt").string(), std::vector<uint8_t>(older.begin(), older.end()));
  std::filesystem::permissions(folder / "out.txt", std::filesystem::perms(0666));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  // The error_code form keeps the loop going past folders whose permissions this user cannot
  // change.
  for (std::filesystem::path p = folder.parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path()) {
    // Every folder above it passable, so the other user reaches the file.
    std::error_code ec;
    std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ec);
  }
  const std::string target = (folder / "out.txt").string();
  auto export_there = [&] {
    return export_plot2(target.c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5), A(6), A(7),
                        A(8), A(9), A(10), A(11), A(12), 0, 3, 0x403);
  };
  // -1 matches no return value, so a path that never assigned result would fail the check below.
  int16_t result = -1;
  // A root user ignores permission bits, so the export runs in a forked child that switches to
  // group and user 65534 first. Exit 3 means the switch failed, 0 means the export returned 1, and
  // 1 means it did not.
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // _exit leaves the child without running the parent's exit handlers or the test framework's
      // teardown.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(export_there() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "no unprivileged user to run as";
    result = WEXITSTATUS(status) == 0 ? 1 : 0;
  } else {
    result = export_there();
  }
  // Reopening the folder lets the fixture remove it and lets the listing below read it.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  EXPECT_EQ(result, 1);
  const auto bytes = ReadBytes(target);
  const std::string written(bytes.begin(), bytes.end());
  EXPECT_NE(written, older);
  EXPECT_NE(written.find("\r\n"), std::string::npos);
  ASSERT_EQ(export_plot2(Path("fresh.txt").c_str(), &record_, A(0), A(1), A(2), A(3), A(4), A(5),
                         A(6), A(7), A(8), A(9), A(10), A(11), A(12), 0, 3, 0x403),
            1);
  // The in-place write holds exactly what a fresh export of the same record holds.
  EXPECT_EQ(bytes, ReadBytes(Path("fresh.txt")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  // Only out.txt is in the closed folder, so no side file was created there.
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
}

// A file there that may not be written stays as it was.
TEST_F(ExportTest, AReadOnlyFileIsNotReplaced) {
  record_.sample_count = 3;
  const std::string kept = "kept\r\n";
  WriteBytes(Path("out.txt"), std::vector<uint8_t>(kept.begin(), kept.end()));
  std::filesystem::permissions(Path("out.txt"), std::filesystem::perms(0444));
  // access reports write permission for some users even on a 0444 file, for example root. The test
  // cannot show a refusal then, so it is skipped.
  if (::access(Path("out.txt").c_str(), W_OK) == 0) GTEST_SKIP() << "the user writes any file";
  // The export returns 0, keeps the old bytes and shows exactly one message box.
  EXPECT_EQ(Export2(0, 3, 0x403), 0);
  EXPECT_EQ(Written(), kept);
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.last()->text, "Unable to open file.");
}

}  // namespace
}  // namespace export_test
}  // namespace zimo::labhelper::testing
