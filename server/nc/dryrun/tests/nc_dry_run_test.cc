// Dry runs of whole programs: golden outputs of the queued card lines and
// error records, through the library and through the program zimo-nc-dryrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "nc/dryrun/dry_run.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::nc {
namespace nc_dry_run_test {
namespace {

namespace fs = std::filesystem;

const fs::path kData = ZIMO_NC_DRYRUN_DATA;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The working directory changed for one scope (the lathe cycles write their
// files in it).
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path old_;
};

// The run of data/<name>.nc with the settings of data/<settings>, printed;
// it runs in the scratch home. streamed: the lines are written out as they
// are queued (*kept: how many the run still held at its end).
std::string DryRun(const std::string& name, const std::string& settings, unsigned cs,
                   NcDryRunResult* result, bool streamed = false, std::size_t* kept = nullptr) {
  zimo::testing::TempHome home;
  const InDirectory in_home(home.path());
  fs::copy_file(kData / settings, platform::RegistryFile(), fs::copy_options::overwrite_existing);
  NcDryRunOptions options;
  options.cs = cs;
  NcDryRun run(options);
  std::ostringstream out;
  if (streamed) run.set_output(&out);
  *result = run.RunFile((kData / (name + ".nc")).string());
  if (kept != nullptr) *kept = run.card().queued.size();
  run.Print(out);
  return out.str();
}

struct Golden {
  const char* name;
  unsigned cs;
  bool ok;  // ran to its end without an error record
  const char* settings = "mill.reg";
};

class NcDryRunGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(NcDryRunGoldenTest, QueuedLinesAndErrorsMatchTheGolden) {
  const Golden& g = GetParam();
  NcDryRunResult result;
  const std::string printed = DryRun(g.name, g.settings, g.cs, &result);
  EXPECT_EQ(printed, ReadFile(kData / (std::string(g.name) + ".out")));
  EXPECT_TRUE(result.ok) << result.stopped;
  EXPECT_EQ(result.stopped, "");
  EXPECT_EQ(printed.find("error ") == std::string::npos, g.ok);
}

// Written out as they are queued, the lines and the error records after
// them are the same, and the run holds none of the lines.
TEST_P(NcDryRunGoldenTest, StreamedLinesMatchTheGoldenAndAreNotKept) {
  const Golden& g = GetParam();
  NcDryRunResult result;
  std::size_t kept = 1;
  const std::string printed = DryRun(g.name, g.settings, g.cs, &result, true, &kept);
  EXPECT_EQ(printed, ReadFile(kData / (std::string(g.name) + ".out")));
  EXPECT_TRUE(result.ok) << result.stopped;
  EXPECT_EQ(kept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, NcDryRunGoldenTest,
                         ::testing::Values(Golden{"frame", 0, true}, Golden{"frame_cs1", 1, true},
                                           Golden{"stop", 0, true}, Golden{"immediate", 0, true},
                                           Golden{"motion", 0, true},
                                           // An assignment and a word that reads it.
                                           Golden{"statement", 0, true},
                                           Golden{"data_input", 0, false},
                                           // Diameter programming and U, W on a lathe.
                                           Golden{"lathe", 0, true, "lathe.reg"},
                                           // A turning cycle G71 streamed in place of
                                           // its contour, then G70 along that contour.
                                           Golden{"lathe_cycles", 0, true, "lathe.reg"},
                                           // A modal call after each move (G66) and
                                           // on every block (G66.1), then G67.
                                           Golden{"g66", 0, true}, Golden{"g66_1", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks a machinist writes, through the whole dry run of a metric mill
// (tool records in inches, their default): a dwell with a move dwells, then
// moves; a radius G10 gives in millimetres reaches the card in millimetres;
// a G code the table lacks is an error naming it, and nothing of its block
// or after is sent.
TEST(NcDryRunTest, BlocksGoWholeOrAreRefusedWithTheirError) {
  zimo::testing::TempHome home;
  fs::copy_file(kData / "mill.reg", platform::RegistryFile());
  {
    std::ofstream reg(platform::RegistryFile(), std::ios::app);
    const std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\";
    for (const char* section : {"CoordSys0", "AxisX0", "AxisY0", "AxisZ0"}) {
      reg << "\n" << key << section << "]\n\"metricUnits\"=dword:00000001\n";
    }
  }
  const auto queued = [](NcDryRun& run) {
    std::string all;
    for (const auto& line : run.card().queued) all += line.text + "\n";
    return all;
  };
  {
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(
        "G21 G90\nG04 P.001 G0 X1 Y1\nG0 Z0.25\nG10 P1003 R2.5\nG1 X1 D3 F100\nM30\n");
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_TRUE(run.card().errors.empty());
    const std::string lines = queued(run);
    EXPECT_NE(lines.find("G0.0G4.0P0.001X1.0 Y1.0 BSTOP\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("CCR 2.500000 M158=3"), std::string::npos) << lines;
  }
  // A tool's radius set by its variable (the card gets it as data input)
  // is the radius a later D word of that tool sends, as G10's is (it was
  // 0: the host's record never got it).
  {
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result =
        run.RunText("G21 G90\nG0 X1 Y1\n#2401=3\nG41 G1 X2 D1 F100\nM30\n");
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_TRUE(run.card().errors.empty());
    const std::string lines = queued(run);
    EXPECT_NE(lines.find("CCR 3.000000 M158=1"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("CCR 0.000000"), std::string::npos) << lines;
  }
  // Its radius wear the same way, set by its variable or by G10 L13: the
  // radius a D word sends is the radius and its wear (the host's record
  // keeps both, and a client's wear set goes into the radius sent), and the
  // variable reads back what was set (the wear reached the card alone: D1
  // sent 3, #2601 read 0).
  for (const char* wear : {"#2601=0.25", "G10 L13 P1 R0.25"}) {
    SCOPED_TRACE(wear);
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(std::string("G21 G90\nG0 X1 Y1\n#2401=3\n") + wear +
                                              "\nG41 G1 X2 D1 F100\nG40 X3\nG1 X#2601\nM30\n");
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_TRUE(run.card().errors.empty());
    const std::string lines = queued(run);
    EXPECT_NE(lines.find("CCR 3.250000 M158=1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("G1.0F100.0 X.25 BSTOP"), std::string::npos) << lines;
  }
  {
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText("G21 G90\nG1 X1 F100\nG5.1 X2 Y2\nX3\nM30\n");
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(run.card().errors.size(), 1u);
    EXPECT_EQ(run.card().errors[0].second.id, 0xC0110057u);
    EXPECT_EQ(run.card().errors[0].second.text, "G5.1 code is invalid");
    EXPECT_EQ(run.card().errors[0].second.line, 3u);
    const std::string lines = queued(run);
    EXPECT_NE(lines.find("X1.0 "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("X2"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("X3"), std::string::npos) << lines;
  }
}

// A P word on an arc (elsewhere its number of full turns) has no card text
// here: it used to be dropped without a word, the arc cut once where more
// turns were asked. Such a block is refused naming the word, nothing of it
// sent; a P another code of the block reads (a dwell) still goes.
TEST(NcDryRunTest, AnArcWithAPNoCodeReadsIsRefusedNamingTheWord) {
  const struct {
    const char* program;
    uint32_t refused_line;  // 0: runs to its end
    const char* sent;       // a text of the arc line that goes out (refused: must not)
  } cases[] = {
      {"G17 G90 G1 X0 Y0 F100\nG2 X0 Y0 I5 J0 P3\nG1 X9\nM30\n", 2, "I5.0"},
      {"G17 G90 G1 X0 Y0 F100\nG3 X0 Y0 I5 J0 P2\nG1 X9\nM30\n", 2, "I5.0"},
      // The arc is modal: a later block's P is as unread.
      {"G17 G90 G1 X0 Y0 F100\nG2 X2 Y0 I1 J0\nX0 Y0 I-1 P2\nG1 X9\nM30\n", 3, "I-1.0"},
      {"G17 G90 G1 X0 Y0 F100\nG04 P.5 G2 X2 Y0 I1 J0\nG1 X9\nM30\n", 0, "I1.0"},
      // An arc given while a drilling cycle is on ends the cycle: the cycle
      // does not read its P either.
      {"G17 G90 G0 X0 Y0 Z5\nG81 X1 Y1 Z-1 R1 F100\nG2 X2 Y0 I1 J0 P2\nG80\nG1 X9\nM30\n", 3,
       "I1.0"},
      {"G17 G90 G0 X0 Y0 Z5\nG81 X1 Y1 Z-1 R1 F100\nG3 X2 Y0 I1 J0 P2\nG80\nG1 X9\nM30\n", 3,
       "I1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    zimo::testing::TempHome home;
    fs::copy_file(kData / "mill.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(c.program);
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    EXPECT_EQ(printed.find(c.sent) != std::string::npos, c.refused_line == 0) << printed;
    if (c.refused_line == 0) {
      EXPECT_TRUE(result.ok) << result.stopped;
      EXPECT_NE(printed.find("X9.0"), std::string::npos) << printed;
      EXPECT_TRUE(run.card().errors.empty()) << printed;
      continue;
    }
    ASSERT_EQ(run.card().errors.size(), 1u) << printed;
    EXPECT_EQ(run.card().errors[0].second.id, 0xC0110057u);
    EXPECT_EQ(run.card().errors[0].second.text, "P code is invalid");
    EXPECT_EQ(run.card().errors[0].second.line, c.refused_line);
  }
}

// G10, G52 and G92 take the block's axis words as the values they store; a
// motion code named in the same block has no words of its own left (the
// record keeps one word per letter). "G10 L2 P1 X0 Y0 G2 X2 I1 J0" went out
// as a G10 of X2 and an arc that never moved, without a word. Such a block
// is refused whole, naming the motion code; each code on a line of its own
// still goes.
TEST(NcDryRunTest, AMotionCodeBesideACodeThatStoresTheAxisWordsIsRefused) {
  const struct {
    const char* program;
    uint32_t refused_line;  // 0: runs to its end
    const char* error;      // the refusal's text
    std::vector<const char*> sent;  // texts of line 2 that go out only when it runs
  } cases[] = {
      {"G17 G90 G1 X0 Y0 F100\nG10 L2 P1 X0 Y0 G2 X2 I1 J0\nG1 X9\nM30\n", 2,
       "G2 code is invalid", {"G10.0L2.0", "G2.0"}},
      {"G17 G90 G1 X0 Y0 F100\nG3 X2 I1 J0 G10 L2 P1 X0\nG1 X9\nM30\n", 2,
       "G3 code is invalid", {"G10.0L2.0", "G3.0"}},
      // The host's own data setting (no L) stores the offset and sends
      // nothing: the move beside it would be lost the same.
      {"G17 G90 G1 X0 Y0 F100\nG10 P1 X5 G1 X2\nG1 X9\nM30\n", 2, "G1 code is invalid",
       {"G1.0"}},
      {"G17 G90 G1 X0 Y0 F100\nG92 X0 Y0 G0 X5\nG1 X9\nM30\n", 2, "G0 code is invalid",
       {"G92.0", "G0.0"}},
      {"G17 G90 G1 X0 Y0 F100\nG52 X1 G2 X2 I1\nG1 X9\nM30\n", 2, "G2 code is invalid",
       {"G52.0", "G2.0"}},
      // A canned cycle takes the block's Z (and X, Y) as its own: beside
      // G92 it used to leave the hole undrilled and Z-1 as the new zero.
      {"G17 G90 G0 X0 Y0 Z5\nG92 X0 Y0 G81 Z-1 R1 F10\nX1\nM30\n", 2, "G81 code is invalid",
       {"G92.0", "Z-1"}},
      {"G17 G90 G0 X0 Y0 Z5\nG52 X10 G81 Z-2 R1 F10\nX1\nM30\n", 2, "G81 code is invalid",
       {"G52.0", "Z-2"}},
      {"G17 G90 G0 X0 Y0 Z5\nG10 L2 P1 X10 G83 Z-2 R1 Q1 F10\nX1\nM30\n", 2,
       "G83 code is invalid", {"G10.0L2.0"}},
      {"G17 G90 G0 X0 Y0 Z5\nG86 Z-2 R1 F10 G92 X0\nX1\nM30\n", 2, "G86 code is invalid",
       {"G92.0", "Z-2"}},
      // The cycle's cancel beside them reads no word: it goes.
      {"G17 G90 G0 X0 Y0 Z5\nG92 X0 Y0 G80\nX1\nM30\n", 0, "", {"G92.0"}},
      // Apart, each goes; a modal motion code the block does not name is
      // not its own.
      {"G17 G90 G1 X0 Y0 F100\nG10 L2 P1 X0 Y0\nG2 X2 I1 J0\nM30\n", 0, "", {"G10.0L2.0"}},
      {"G17 G90 G2 X0 Y0 I1 J0 F100\nG92 X0 Y0\nG1 X9\nM30\n", 0, "", {"G92.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    zimo::testing::TempHome home;
    fs::copy_file(kData / "mill.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(c.program);
    std::string line2;
    for (const auto& line : run.card().queued) {
      if (line.text.find("M22=2 ") != std::string::npos ||
          line.text.find("M22==2 ") != std::string::npos) {
        line2 += line.text + "\n";
      }
    }
    for (const char* text : c.sent) {
      EXPECT_EQ(line2.find(text) != std::string::npos, c.refused_line == 0)
          << text << "\n" << line2;
    }
    if (c.refused_line == 0) {
      EXPECT_TRUE(result.ok) << result.stopped;
      EXPECT_TRUE(run.card().errors.empty());
      continue;
    }
    ASSERT_EQ(run.card().errors.size(), 1u);
    EXPECT_EQ(run.card().errors[0].second.id, 0xC0110057u);
    EXPECT_EQ(run.card().errors[0].second.text, c.error);
    EXPECT_EQ(run.card().errors[0].second.line, c.refused_line);
  }
}

// The record keeps one code of the one-shot group (dwell, G10, G28, G30,
// G52, G53, G92, ...): two on one line used to keep the last and drop the
// other without a word (G92 X0 G28 Z0 sent only the return). The line is
// refused whole, naming the second code as written, and stops the run;
// with a code of another group beside it, or one code named twice, it goes.
TEST(NcDryRunTest, TwoOneShotCodesOnOneLineAreRefused) {
  const struct {
    const char* line;   // line 2 of the program
    const char* error;  // "": it goes
    const char* sent;   // a text of line 2 that goes out only when it runs
  } cases[] = {
      {"G92 X0 G28 Z0", "G28 code is invalid", "G92.0"},
      {"G91 G28 Z0 G92 X0", "G92 code is invalid", "G28.0"},
      {"G4 P1 G92 X0", "G92 code is invalid", "G92.0"},
      {"G92 G4 P1 X0", "G4 code is invalid", "G92.0"},
      {"G30 G52 X1", "G52 code is invalid", "G30.0"},
      {"G53 G92 X0", "G92 code is invalid", "G92.0"},
      {"G53 G092 X0", "G092 code is invalid", "G92.0"},
      // A line with a macro expression takes the other road.
      {"G92 X#1 G28 Z0", "G28 code is invalid", "G92.0"},
      {"G91 G28 Z0", "", "G28.0"},
      {"G53 G0 Z0", "", "G53.0"},
      {"G92 G92 X0", "", "G92.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    zimo::testing::TempHome home;
    fs::copy_file(kData / "mill.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    const std::string program =
        std::string("#1=0\nG17 G90 G0 X0 Y0 Z5\n") + c.line + "\nG90 G0 X3\nM30\n";
    const NcDryRunResult result = run.RunText(program);
    std::string line3, after;
    for (const auto& line : run.card().queued) {
      if (line.text.find("M22=3 ") != std::string::npos ||
          line.text.find("M22==3 ") != std::string::npos) {
        line3 += line.text + "\n";
      }
      if (line.text.find("X3.0") != std::string::npos) after += line.text + "\n";
    }
    const bool refused = c.error[0] != '\0';
    EXPECT_EQ(line3.find(c.sent) != std::string::npos, !refused) << line3;
    // Nothing of the refused line goes out, nor does the run read on.
    EXPECT_EQ(line3.empty(), refused) << line3;
    EXPECT_EQ(after.empty(), refused) << after;
    EXPECT_EQ(result.ok, !refused) << result.stopped;
    if (!refused) {
      EXPECT_TRUE(run.card().errors.empty());
      continue;
    }
    ASSERT_EQ(run.card().errors.size(), 1u);
    EXPECT_EQ(run.card().errors[0].second.id, 0xC0110057u);
    EXPECT_EQ(run.card().errors[0].second.text, c.error);
    EXPECT_EQ(run.card().errors[0].second.line, 3u);
  }
}

TEST(NcDryRunTest, LineTheConverterRefusesFailsTheRun) {
  zimo::testing::TempHome home;
  fs::copy_file(kData / "mill.reg", platform::RegistryFile());
  NcDryRun run{NcDryRunOptions{}};
  // A value of 60 digits has no card number.
  const NcDryRunResult result = run.RunText("G1 X1\nG1 X" + std::string(60, '9') + "\nG1 X2\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stopped.rfind("line 2: the card's converter refused the line (error -60): ", 0),
            0u)
      << result.stopped;
  EXPECT_EQ(result.blocks, 2u);
}

// A NUL byte inside a line would end the text the line is read as, the rest
// of the line lost unseen (`G1 X2<NUL> Y5` moved X alone): such a line stops
// the run with an error. NULs (or blanks) alone after it, a padding, read as
// nothing.
TEST(NcDryRunTest, ANulInsideALineStopsTheRun) {
  using namespace std::string_literals;
  const struct {
    std::string program;
    bool ok;
  } cases[] = {
      {"G1 X1 F100\nG1 X2\0 Y5\nG1 X3\nM30\n"s, false},
      {"G1 X1 F100\nG1 X2\0\0 \nG1 X3\nM30\n"s, true},
  };
  for (const auto& c : cases) {
    zimo::testing::TempHome home;
    fs::copy_file(kData / "mill.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(c.program);
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    EXPECT_EQ(result.ok, c.ok) << printed;
    EXPECT_EQ(printed.find("error 0xC011004E cs 0 line 2: ") != std::string::npos, !c.ok)
        << printed;
    // Line 2's X2 goes out only whole; line 3 only after it.
    EXPECT_EQ(printed.find(" G1.0F100.0 X2.0 BSTOP") != std::string::npos, c.ok) << printed;
    EXPECT_EQ(printed.find("X3.0") != std::string::npos, c.ok) << printed;
  }
}

// Output that stops taking the card lines (a full disk, a closed pipe) ends
// the run there, not after the whole program: the rest would be lost too.
TEST(NcDryRunTest, OutputThatFailsEndsTheRunAtOnce) {
  zimo::testing::TempHome home;
  fs::copy_file(kData / "mill.reg", platform::RegistryFile());
  // Takes 200 characters, then refuses everything.
  struct Full : std::streambuf {
    int room = 200;
    int_type overflow(int_type c) override { return room-- > 0 ? c : traits_type::eof(); }
  } full;
  std::ostream out(&full);
  NcDryRun run{NcDryRunOptions{}};
  run.set_keep_lines(false);
  run.set_output(&out);
  std::string program;
  for (int i = 0; i < 5000; ++i) program += i % 2 == 0 ? "G1 X1 F100\n" : "G1 X2\n";
  const NcDryRunResult result = run.RunText(program + "M2\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stopped.rfind("the card lines could not be written (last line read: ", 0), 0u)
      << result.stopped;
  EXPECT_LT(result.blocks, 100u);
}

// A cycle file's lines pass the converter as the block lines do: one it
// refuses stops the run there, and nothing after the cycle is translated.
TEST(NcDryRunTest, CycleLineTheConverterRefusesFailsTheRun) {
  zimo::testing::TempHome home;
  const InDirectory in_home(home.path());
  fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
  NcDryRun run{NcDryRunOptions{}};
  const NcDryRunResult result =
      run.RunText("G0 X80 Z2\nG73 U3 W1.5 R3\nG73 P10 Q20 U0.4 W0.1\nN10 G0 X" +
                  std::string(60, '9') + "\nG1 Z-10\nN20 X30\nG0 X90\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(
      result.stopped.rfind(
          "g73out.nc line 3: the card's converter refused the line (error -60): M22==2G0.0X", 0),
      0u)
      << result.stopped;
  EXPECT_EQ(result.blocks, 6u);
}

// The card's file feed takes lines of at most 254 characters: a longer
// cycle line stops the run at that line, before the converter sees it, and
// the blocks after the cycle are not run.
TEST(NcDryRunTest, CycleLineLongerThanTheFileFeedFailsTheRun) {
  zimo::testing::TempHome home;
  const InDirectory in_home(home.path());
  fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
  NcDryRun run{NcDryRunOptions{}};
  const std::string digits(150, '9');
  const NcDryRunResult result =
      run.RunText("G0 X80 Z2\nG73 U3 W1.5 R3\nG73 P10 Q20 U0.4 W0.1\nN10 G0 X" + digits + " Z-" +
                  digits + "\nG1 Z-10\nN20 X30\nG0 X90\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stopped,
            "g73out.nc line 3: longer than the card's file feed takes (254 characters)");
  EXPECT_EQ(result.blocks, 6u);
}

// A roughing cycle whose Q label no later line carries stops the run at the
// cycle's line with the error naming the label, as the server's parser
// stops there: the lines before it run, nothing of the cycle or after it is
// sent (before, it took every later block, the program's end included).
TEST(NcDryRunTest, ARoughingCycleWithoutItsQLabelStopsTheRun) {
  zimo::testing::TempHome home;
  const InDirectory in_home(home.path());
  fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
  NcDryRun run{NcDryRunOptions{}};
  const NcDryRunResult result = run.RunText(
      "G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q99 U0.08 W0.01\nN10 G0 X2\nG1 Z-1 F200\n"
      "N20 X6\nG0 X8.4\nM30\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stopped, "line 3: an error ended the run");
  std::ostringstream out;
  run.Print(out);
  const std::string printed = out.str();
  EXPECT_NE(printed.find(" G0.0X8.0 Z.2 BSTOP"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("X2.0"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("M30"), std::string::npos) << printed;
  EXPECT_NE(printed.find("error 0xC011004D cs 0 line 3: Label N99 (Q of the G71 cycle) not "
                         "found after the cycle's line: the cycle was not run\n"),
            std::string::npos)
      << printed;
}

// A roughing cycle that a refused line belongs to (its P-Q line, a line of
// its contour, its Q line; a word of no finite value, its error recorded) is
// not run: no pass is cut along a contour without that line, and none of the
// contour's lines goes as a plain move at full depth, wherever it stands (a
// called program, a loop). The lines after the Q line run, and the G70 after
// it finds no contour.
TEST(NcDryRunTest, ARefusedLineOfARoughingCycleLeavesTheCycleUnrun) {
  const std::string big = "1" + std::string(160, '0');
  const struct {
    const char* cycle;  // lines 2 to 8
    int refused;        // the refused line's number
  } cases[] = {
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n"
       "N10 G0 X2\nG1 Z-#1 F200\nG1 X4 Z-2\nN20 X6\n",
       6},
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n"
       "N10 G0 X2\nG1 Z-1 F200\nG1 X4 Z-2\nN20 X#1\n",
       8},
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01 F#1\n"
       "N10 G0 X2\nG1 Z-1 F200\nG1 X4 Z-2\nN20 X6\n",
       4},
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P#1 Q20 U0.08 W0.01\n"
       "N10 G0 X2\nG1 Z-1 F200\nG1 X4 Z-2\nN20 X6\n",
       4},
      // The refused line in a program the contour calls (O5101: line 1).
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n"
       "N10 G0 X2\n#101=#1\nM98 P5101\nN20 X6\n",
       1},
      // In a loop of the contour, on its second pass.
      {"G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n"
       "N10 G0 X2\nWHILE [#3 LT 2] DO1\n#3=#3+1\nIF [#3 EQ 2] THEN #4=#1\nG1 Z-[1+#4]\nEND1\n"
       "N20 X6\n",
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the case of line ") + std::to_string(c.refused) + ":\n" + c.cycle);
    zimo::testing::TempHome home;
    const InDirectory in_home(home.path());
    fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
    std::ofstream(home.path() / "O5101.NC") << "G1 Z-#101 F200\nG1 X4 Z-2\nM99\n";
    NcDryRun run{NcDryRunOptions{}};
    const std::string program = "#1=" + big + "*" + big + "\n" + c.cycle;
    const int lines = static_cast<int>(std::count(program.begin(), program.end(), '\n'));
    run.RunText(program + "G0 X8.4\nG70 P10 Q20\nM30\n");
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    // No cycle ran (each ends with a dwell), no contour line went as a move.
    EXPECT_EQ(printed.find("DWELL0"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("X2.0"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("X4.0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("error 0xC0110057 cs 0 line " + std::to_string(c.refused) + ": "),
              std::string::npos)
        << printed;
    // The line after the contour, the G70's error and the program's end.
    EXPECT_NE(printed.find(" G0.0X8.4 BSTOP"), std::string::npos) << printed;
    EXPECT_NE(printed.find("error 0xC0110066 cs 0 line " + std::to_string(lines + 2) + ": "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("M30"), std::string::npos) << printed;
  }
}

// The same P-Q run before along another contour does not stand in for the
// refused one: the G70 after it finds no contour (it finished along the
// first one), also when the refused cycle's own P did not read.
TEST(NcDryRunTest, ARefusedCycleLeavesNoEarlierContourOfItsLabels) {
  const std::string big = "1" + std::string(160, '0');
  const struct {
    const char* second;  // lines 10 to 13, the second cycle
    const char* error;
  } cases[] = {
      {"G71 P10 Q20 U0.08 W0.01\nN10 G0 X3\nG1 Z-#1\nN20 X7\n",
       "error 0xC0110057 cs 0 line 12: Z code is invalid\n"},
      {"G71 P#1 Q20 U0.08 W0.01\nN10 G0 X3\nG1 Z-1\nN20 X7\n",
       "error 0xC0110057 cs 0 line 10: P code is invalid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    zimo::testing::TempHome home;
    const InDirectory in_home(home.path());
    fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    run.RunText("#1=" + big + "*" + big +
                "\nG0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n"
                "N10 G0 X2\nG1 Z-1 F200\nG1 X4 Z-2\nN20 X6\nG0 X8.4 Z0.2\n" +
                c.second + "G0 X8.4\nG70 P10 Q20\nM30\n");
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    EXPECT_NE(printed.find("error 0xC0110066 cs 0 line 15: "), std::string::npos) << printed;
  }
}

// A roughing cycle that fails its own checks (a value it cannot run without,
// an arc it cannot follow) is not run, and its contour is not cut either:
// its lines up to the Q line are dropped (they used to run as plain moves
// from the failing line on: the finished contour cut at full depth with no
// roughing before). The error is on the line that failed; the line after the
// contour runs. A cycle line whose contour has no end to read (P without Q,
// a Q that is no label) stops the run at the cycle's line.
TEST(NcDryRunTest, ARoughingCycleThatFailsItsChecksCutsNothingOfItsContour) {
  const std::string big = "1" + std::string(160, '0');
  const struct {
    const char* first;   // line 3: the cycle's first line
    const char* cycle;   // line 4
    const char* third;   // line 7, the contour's third line
    uint32_t id;
    uint32_t line;
    bool stops;  // the run ends at the cycle's line
  } cases[] = {
      // No first line before: the depth is 0.
      {"G0 X8", "G71 P10 Q20 U0.08 W0.01", "G1 X4 Z-2", 0xC011005D, 5, false},
      {"G71 U0.5 R0.1", "G71 P10 Q20 W0.01", "G1 X4 Z-2", 0xC011005A, 4, false},
      {"G71 U0.5 R0.1", "G71 P10 Q20 U0.08", "G1 X4 Z-2", 0xC011005A, 4, false},
      {"G71 U0.5 R0.1", "G71 P10 Q20 U0.08 W0.01", "G2 X4 Z-2", 0xC011005F, 7, false},
      {"G71 U0.5 R0.1", "G71 P10 Q20 U0.08 W0.01", "G2 X4 Z-2 I3 K7", 0xC0110060, 7, false},
      {"G73 U1 W1 R2", "G73 P10 Q20 U0 W0.01", "G1 X4 Z-2", 0xC011005A, 5, false},
      {"G72 W0.5 R0", "G72 P10 Q20 U0.08 W0.01", "G1 X4 Z-2", 0xC011005D, 5, false},
      {"G71 U0.5 R0.1", "G71 P10 U0.08 W0.01", "G1 X4 Z-2", 0xC011005A, 4, true},
      {"G71 U0.5 R0.1", "G71 P10 Q#1 U0.08 W0.01", "G1 X4 Z-2", 0xC011004D, 4, true},
  };
  for (const auto& c : cases) {
    const std::string program = "#1=" + big + "*" + big + "\nG0 X8 Z0.2\n" + c.first + "\n" +
                                c.cycle + "\nN10 G0 X2\nG1 Z-1 F200\n" + c.third +
                                "\nN20 X6\nG0 X8.4\nM30\n";
    SCOPED_TRACE(program);
    zimo::testing::TempHome home;
    const InDirectory in_home(home.path());
    fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(program);
    ASSERT_EQ(run.card().errors.size(), 1u);
    EXPECT_EQ(run.card().errors[0].second.id, c.id);
    EXPECT_EQ(run.card().errors[0].second.line, c.line);
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    EXPECT_EQ(printed.find("DWELL0"), std::string::npos) << printed;
    for (const char* word : {"X2.0", "Z-1.0", "X4.0", "X6.0"}) {
      EXPECT_EQ(printed.find(word), std::string::npos) << word << " in\n" << printed;
    }
    if (c.stops) {
      EXPECT_EQ(result.stopped, "line 4: an error ended the run");
      EXPECT_EQ(printed.find("M30"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(result.stopped, "");
      EXPECT_NE(printed.find(" G0.0X8.4 BSTOP"), std::string::npos) << printed;
      EXPECT_NE(printed.find("M30"), std::string::npos) << printed;
    }
  }
}

// A roughing cycle whose reading leaves its contour before the Q line (a
// jump past that line, the program's end inside the contour) used to take
// every later block into the contour silently, the program's end included.
// The cycle is refused instead, with an error on the cycle's line naming
// the label and where the reading left; nothing of the contour runs. A block
// the jump reaches past the Q line is not sent: the card stops there. A
// program's end inside the contour still goes (its spindle and coolant
// stops). A jump inside the contour and a loop in it take nothing away.
TEST(NcDryRunTest, AContourLeftBeforeItsQLineRefusesItsCycle) {
  const struct {
    const char* contour;  // from line 4 on
    const char* error;    // "" for none: the cycle runs
    bool stop;            // the card's stop block is queued
    const char* sent = nullptr;  // a text the card still gets
  } cases[] = {
      {"N10 G0 X2\nG1 Z-1 F200\nGOTO 30\nN20 X6\nN30 G0 X8.4\nM30\n",
       "error 0xC011004D cs 0 line 3: Label N20 (Q of the G71 cycle) not reached: the reading "
       "went on at line 8, past the label's line 7; the cycle was not run\n",
       true},
      {"N10 G0 X2\nG1 Z-1 F200\nM30\nN20 X6\n",
       "error 0xC011004D cs 0 line 3: Label N20 (Q of the G71 cycle) not reached: the program "
       "ends (M30) on line 6, inside the contour; the cycle was not run\n",
       false, "M30.000CC0 M158=0G52.0X0.000000Y0.000000Z0.000000DWE0M5M9BSTOP\n"},
      {"N10 G0 X2\nG1 Z-1 F200\nM99\nN20 X6\n",
       "error 0xC011004D cs 0 line 3: Label N20 (Q of the G71 cycle) not reached: the cycle's "
       "program ends (M99) on line 6, inside the contour; the cycle was not run\n",
       true},
      // The jump reaches a statement line, the program's last.
      {"N10 G0 X2\nG1 Z-1 F200\nGOTO 30\nN20 X6\nN30 #5=1\n",
       "error 0xC011004D cs 0 line 3: Label N20 (Q of the G71 cycle) not reached: the program "
       "ended inside the contour; the cycle was not run\n",
       false},
      {"N10 G0 X2\nGOTO 15\nG1 X9\nN15 G1 Z-1 F200\nWHILE [#3 LT 2] DO1\n#3=#3+1\nEND1\n"
       "N20 X6\nG0 X8.4\nM30\n",
       "", false},
  };
  for (const auto& c : cases) {
    const std::string program =
        std::string("G0 X8 Z0.2\nG71 U0.5 R0.1\nG71 P10 Q20 U0.08 W0.01\n") + c.contour;
    SCOPED_TRACE(program);
    zimo::testing::TempHome home;
    const InDirectory in_home(home.path());
    fs::copy_file(kData / "lathe.reg", platform::RegistryFile());
    NcDryRun run{NcDryRunOptions{}};
    run.RunText(program);
    std::ostringstream out;
    run.Print(out);
    const std::string printed = out.str();
    if (*c.error == '\0') {
      EXPECT_TRUE(run.card().errors.empty()) << printed;
      EXPECT_NE(printed.find("DWELL0"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("X9"), std::string::npos) << printed;
      continue;
    }
    EXPECT_EQ(run.card().errors.size(), 1u) << printed;
    EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    EXPECT_EQ(printed.find("DWELL0"), std::string::npos) << printed;
    for (const char* word : {"X2.0", "Z-1.0", "X6.0", "X8.4"}) {
      EXPECT_EQ(printed.find(word), std::string::npos) << word << " in\n" << printed;
    }
    EXPECT_EQ(printed.find("BSTART STOP BSTOP\n") != std::string::npos, c.stop) << printed;
    if (c.sent != nullptr) {
      EXPECT_NE(printed.find(c.sent), std::string::npos) << printed;
    }
  }
}

// The second coordinate system of a machine that has one has no axes: the
// run is refused rather than run without its axis words.
TEST(NcDryRunTest, ACoordinateSystemTheMachineLacksIsRefused) {
  NcDryRunResult result;
  const std::string printed = DryRun("frame_cs1", "mill_one_cs.reg", 1, &result);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stopped, "coordinate system 1 is not configured (numOfCoordSys is 1)");
  EXPECT_EQ(printed, "");
  // Its first system runs.
  EXPECT_EQ(DryRun("frame", "mill_one_cs.reg", 0, &result), ReadFile(kData / "frame.out"));
  EXPECT_TRUE(result.ok) << result.stopped;
}

// The end of a main program (M30, M02, its last line, or its M99's last
// pass) ends its scaling, mirror image, local offset and tool length with
// it: the next run of the controller (and a program given after) moves
// unscaled, unmirrored, unshifted and without the tool's length. They used
// to stay, the mirror flags too: a later G51.1 of another axis mirrored the
// old one again. Modal codes of other groups stay (G21 of the first run).
TEST(NcDryRunTest, TheEndOfTheMainProgramEndsScalingMirrorLocalShiftAndToolLength) {
  zimo::testing::TempHome home;
  fs::copy_file(kData / "mill.reg", platform::RegistryFile());
  {
    std::ofstream reg(platform::RegistryFile(), std::ios::app);
    const std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\";
    for (const char* section : {"CoordSys0", "AxisX0", "AxisY0", "AxisZ0"}) {
      reg << "\n" << key << section << "]\n\"metricUnits\"=dword:00000001\n";
    }
  }
  // The axis words of each queued line that moves (G1), in order.
  const auto moves = [](NcDryRun& run) {
    std::vector<std::string> found;
    for (const auto& line : run.card().queued) {
      const std::size_t g1 = line.text.find("G1.0");
      if (g1 == std::string::npos) continue;
      const std::size_t x = line.text.find('X', g1);
      const std::size_t end = line.text.find("BSTOP", g1);
      if (x == std::string::npos || end == std::string::npos) continue;
      found.push_back(line.text.substr(x, end - x));
    }
    return found;
  };
  // Tool 1 is 3 long; the local shift X5, scaling by 2 about the origin,
  // the mirror about Y10: X1 Y1 Z1 is X(1*2+5) Y((20-1)*2) Z(1*2+3).
  const std::string first =
      "G21 G90 G17\n#2001=3\nG43 H1\nG52 X5\nG51 X0 Y0 Z0 I2 J2 K2\nG51.1 Y10\n"
      "G1 X1 Y1 Z1 F100\n";
  for (const char* end : {"M30\n", "M2\n", "", "M99\n"}) {
    SCOPED_TRACE(std::string("ended by \"") + end + "\"");
    NcDryRun run{NcDryRunOptions{}};
    NcDryRunResult result = run.RunText(first + end);
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_EQ(moves(run), std::vector<std::string>{"X7.0 Y38.0 Z5.0 "});
    run.card().queued.clear();
    // The next run: the mirror of X only, about X0.
    result = run.RunText("G1 X1 Y1 Z1 F100\nG51.1 X0\nG1 X2 Y2 Z2\nM30\n");
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_EQ(moves(run), (std::vector<std::string>{"X1.0 Y1.0 Z1.0 ", "X-2.0 Y2.0 Z2.0 "}));
    EXPECT_TRUE(run.card().errors.empty());
  }
}

TEST(NcDryRunTest, MissingProgramFails) {
  NcDryRunResult result;
  const std::string printed = DryRun("no_such_program", "mill.reg", 0, &result);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(printed.find("error 0x40110016"), std::string::npos) << printed;
}

// What a shell command prints on its standard output, and its wait status.
std::string RunCommand(const std::string& command, int* status) {
  std::string printed;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return printed;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) printed.append(chunk, n);
  *status = pclose(pipe);
  return printed;
}

// The program prints the same as the library and tells by its exit status.
TEST(NcDryRunProgramTest, PrintsTheGoldenAndExitStatus) {
  const char* bin = std::getenv("ZIMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const fs::path program = fs::path(bin) / "zimo-nc-dryrun";
  struct Case {
    std::string args;
    int status;
    std::string golden;
  };
  const Case cases[] = {
      {"--settings " + (kData / "mill.reg").string() + " " + (kData / "frame.nc").string(), 0,
       "frame.out"},
      {"--cs 1 --settings " + (kData / "mill.reg").string() + " " +
           (kData / "frame_cs1.nc").string(),
       0, "frame_cs1.out"},
      {"--settings " + (kData / "mill.reg").string() + " " + (kData / "data_input.nc").string(), 1,
       "data_input.out"},
      {"--cs 2 --settings x.reg p.nc", 2, ""},
      {(kData / "frame.nc").string(), 2, ""},
      // A settings file that is no registry runs nothing.
      {"--settings " + (kData / "frame.nc").string() + " " + (kData / "frame.nc").string(), 2, ""},
      {"--settings " + (kData / "empty.reg").string() + " " + (kData / "frame.nc").string(), 2, ""},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string printed =
        RunCommand(program.string() + " " + c.args + " 2>/dev/null", &status);
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    EXPECT_EQ(printed, c.golden.empty() ? std::string() : ReadFile(kData / c.golden)) << c.args;
  }
}

// Card lines that cannot be written are lost: the run says so and fails,
// whatever the program did.
TEST(NcDryRunProgramTest, OutputThatCannotBeWrittenFailsTheRun) {
  const char* bin = std::getenv("ZIMO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string command = (fs::path(bin) / "zimo-nc-dryrun").string() + " --settings " +
                              (kData / "mill.reg").string() + " " + (kData / "frame.nc").string() +
                              " 2>&1 >/dev/full";
  int status = -1;
  const std::string said = RunCommand(command, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(said,
            "zimo-nc-dryrun: the card lines could not all be written: No space left on device\n");
}

}  // namespace
}  // namespace nc_dry_run_test
}  // namespace zimo::nc
