// The feed a move cuts at after the program changes its units (G20, G21)
// without a new F: the F value is read in the units in force, whatever kind
// of move comes next (a named G1, a modal straight move, an arc), so every
// move after the change cuts at the same feed. Read off the card lines as the
// card would: the last F word sent before the move's axis words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nc/dryrun/dry_run.h"
#include "nc/translator/handshakes.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::nc {
namespace nc_feed_units_test {
namespace {

namespace fs = std::filesystem;

const fs::path kData = ZIMO_NC_DRYRUN_DATA;

// The test mill made metric throughout: the coordinate system and its axes
// in millimetres, so a feed goes to the card in mm/min.
void WriteMetricMill() {
  fs::copy_file(kData / "mill.reg", platform::RegistryFile(), fs::copy_options::overwrite_existing);
  std::ofstream reg(platform::RegistryFile(), std::ios::app);
  const std::string key =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\";
  for (const char* section : {"CoordSys0", "AxisX0", "AxisY0", "AxisZ0"}) {
    reg << "\n" << key << section << "]\n\"metricUnits\"=dword:00000001\n";
  }
}

// The value of the word starting at text[at] (after its letter).
double WordValue(const std::string& text, std::size_t at) {
  return std::strtod(text.c_str() + at + 1, nullptr);
}

bool StartsNumber(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// For every queued line that moves (an X or Y word), the feed the card holds
// when the move starts: the last F word of the lines before it and of the
// line itself ahead of its first axis word. -1 before any feed.
std::vector<double> FeedsOfMoves(NcDryRun& run, std::string* lines) {
  std::vector<double> feeds;
  double feed = -1.0;
  for (const auto& line : run.card().queued) {
    const std::string& t = line.text;
    *lines += t + "\n";
    std::size_t first_axis = std::string::npos;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if ((t[i] == 'X' || t[i] == 'Y') && StartsNumber(t[i + 1])) {
        first_axis = i;
        break;
      }
    }
    const std::size_t end = std::min(first_axis, t.size());
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (i == end) feeds.push_back(feed);
      if (t[i] == 'F' && StartsNumber(t[i + 1])) feed = WordValue(t, i);
    }
  }
  return feeds;
}

TEST(NcFeedUnitsTest, EveryMoveAfterAUnitChangeReadsTheFeedInTheNewUnits) {
  const struct {
    const char* what;
    const char* program;
    std::vector<double> feeds;  // mm/min of each move, in order
  } cases[] = {
      // F10 given in inches: 254 mm/min; after G21 the same F reads 10 mm/min.
      {"inch to mm, a named G1", "G90 G17\nG20 F10\nG1 X1\nG21\nG1 X2\n", {254, 10}},
      {"inch to mm, an arc", "G90 G17\nG20 F10\nG1 X1\nG21\nG2 X2 Y0 I0.5 J0\n", {254, 10}},
      {"inch to mm, a modal straight move", "G90 G17\nG20 G1 X1 F10\nG21\nX2\n", {254, 10}},
      {"inch to mm in the arc's own block",
       "G90 G17\nG20 G1 X1 F10\nG21 G3 X2 Y0 I0.5 J0\n",
       {254, 10}},
      {"inch to mm, a rapid then a modal arc",
       "G90 G17\nG20 G1 X1 F10\nG21\nG0 X2\nG2 X3 Y0 I2.5 J0\nX2 Y0 I2.5 J0\n",
       {254, 10, 10, 10}},
      // F100 given in millimetres; after G20 it reads 100 in/min, 2540 mm/min.
      {"mm to inch, an arc then a line",
       "G90 G17\nG21 F100\nG1 X1\nG20\nG3 X2 Y0 I0.5 J0\nG1 X3\n",
       {100, 2540, 2540}},
      {"mm to inch, a modal arc",
       "G90 G17\nG21 G2 X1 Y0 I0.5 J0 F100\nG20\nX2 Y0 I0.5 J0\n",
       {100, 2540}},
      // Back and forth: the feed follows the units of each move.
      {"inch, mm, inch again",
       "G90 G17\nG20 G1 X1 F10\nG21\nG20\nG2 X2 Y0 I0.5 J0\nG21\nX3 Y0 I0.5 J0\n",
       {254, 254, 10}},
      // A dwell between keeps its own time; the move after it reads F anew.
      {"a dwell after the change",
       "G90 G17\nG20 G1 X1 F10\nG21 G04 P1\nG2 X2 Y0 I0.5 J0\n",
       {254, 10}},
      // A change of units given with its own F: that F, in the new units.
      {"a new F with the change", "G90 G17\nG20 G1 X1 F10\nG21 F30\nG2 X2 Y0 I0.5 J0\n", {254, 30}},
      // No change of units: no feed is sent again.
      {"no change", "G90 G17\nG21 G1 X1 F100\nG21\nG2 X2 Y0 I0.5 J0\nX3\n", {100, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zimo::testing::TempHome home;
    WriteMetricMill();
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunText(c.program);
    std::string lines;
    const std::vector<double> feeds = FeedsOfMoves(run, &lines);
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_TRUE(run.card().errors.empty()) << lines;
    EXPECT_EQ(feeds, c.feeds) << lines;
  }
}

// The feed goes again once, on the first block after the change that may
// move (not on a dwell, whose words are its time), and not on later blocks
// of the same units.
TEST(NcFeedUnitsTest, OnlyAChangeOfUnitsSendsTheFeedAgain) {
  zimo::testing::TempHome home;
  WriteMetricMill();
  NcDryRun run{NcDryRunOptions{}};
  const NcDryRunResult result =
      run.RunText("G90 G17\nG20 G1 X1 F10\nG21 G04 P1\nG21\nG21\nG1 X2\n");
  ASSERT_TRUE(result.ok) << result.stopped;
  std::vector<std::string> bodies;
  std::string all;
  for (const auto& line : run.card().queued) {
    // The frame's keyword and handshake field are of no interest here.
    const std::size_t field_end = 6 + kLineHandshakeWidth;
    bodies.push_back(line.text.size() > field_end ? line.text.substr(field_end) : line.text);
    all += line.text + "\n";
  }
  // The program's end adds a line of its own.
  ASSERT_EQ(bodies.size(), 7u) << all;
  EXPECT_EQ(bodies[1], "F254.0 G1.0F254.0 G20.0X25.4 BSTOP") << all;
  EXPECT_EQ(bodies[2].find('F'), std::string::npos) << all;
  EXPECT_EQ(bodies[3], "G21.0F10.0 BSTOP") << all;
  EXPECT_EQ(bodies[4], "G21.0BSTOP") << all;
  EXPECT_EQ(bodies[5], "G1.0F10.0 X2.0 BSTOP") << all;
}

}  // namespace
}  // namespace nc_feed_units_test
}  // namespace zimo::nc
