// Trajectory point files: the values read, the commands that reach the
// card for each of the three uses, and the files refused before anything
// is sent.
#include "labprog/point_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording_fakes.h"

namespace zimo::labprog {
namespace point_file_test {
namespace {

using Commands = std::vector<std::string>;

Commands Sent(std::string_view text, const PointFileTarget& target, int16_t segment_time) {
  testing::RecordingCommandPath link;
  link.OnlineFlag = -1;
  const PointFile file = ParsePointFile(text, target.cap);
  EXPECT_EQ(file.status, PointFileStatus::kRead) << text;
  SendPointFile(link, target, file, segment_time);
  return link.sent;
}

TEST(PointFileTest, ValuesBecomeAssignmentsFollowedBySegmentTimeAndCount) {
  struct Case {
    const char* text;
    const PointFileTarget* target;
    int16_t segment_time;
    Commands commands;
  };
  const Case cases[] = {
      // A file that ends before its count: the count sent is what was sent.
      {"5\n1\n2\n3\n", &kTrajectory1Points, 20,
       {"Q100=1", "Q101=2", "Q102=3", "P201= 20", "P202= 3"}},
      {"5\n1\n2\n3\n", &kTrajectory2Points, 20,
       {"P400=1", "P401=2", "P402=3", "P501= 20", "P502= 3"}},
      // A comma separates values like a line end.
      {"3\n1,2\n4\n", &kTrajectory1Points, 10,
       {"Q100=1", "Q101=2", "Q102=4", "P201= 10", "P202= 3"}},
      // Points go out as written; later values than the count are ignored,
      // checked or not.
      {"1\n12.50\nxyz\n", &kTrajectory1Points, 10, {"Q100=12.50", "P201= 10", "P202= 1"}},
      {"2\n-0.5\n+.25\n", &kDisturbancePoints, -4,
       {"P400=-0.5", "P401=+.25", "P501=-4", "P502= 2"}},
      // The count is the leading number, halves to the even neighbour.
      {"2.5\n7\n8\n9\n", &kTrajectory1Points, 10, {"Q100=7", "Q101=8", "P201= 10", "P202= 2"}},
      {"3.5\n1\n2\n3\n4\n5\n", &kTrajectory1Points, 10,
       {"Q100=1", "Q101=2", "Q102=3", "Q103=4", "P201= 10", "P202= 4"}},
      {"1 points\n6\n", &kTrajectory1Points, 10, {"Q100=6", "P201= 10", "P202= 1"}},
      // No number, zero or a negative count: no point and a count of 0.
      {"points\n1\n2\n", &kTrajectory1Points, 10, {"P201= 10", "P202= 0"}},
      {"0\n1\n", &kTrajectory2Points, 10, {"P501= 10", "P502= 0"}},
      {"-3\n1\n2\n", &kTrajectory2Points, 10, {"P501= 10", "P502= 0"}},
      // Quoted values lose their marks; blanks, carriage returns and empty
      // lines around values are dropped.
      {"\"2\"\r\n\"7.5\" ,\"8\"\r\n", &kTrajectory1Points, 10,
       {"Q100=7.5", "Q101=8", "P201= 10", "P202= 2"}},
      {" 2 \r\n\r\n\t-1.5 \r\n\n 3", &kTrajectory1Points, 10,
       {"Q100=-1.5", "Q101=3", "P201= 10", "P202= 2"}},
      // Lines ended by a carriage return alone, as some editors write them.
      {"+3\r5.\r.5\r-0\r", &kTrajectory1Points, 10,
       {"Q100=5.", "Q101=.5", "Q102=-0", "P201= 10", "P202= 3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sent(c.text, *c.target, c.segment_time), c.commands) << c.text;
  }
}

TEST(PointFileTest, EachUseStopsAtItsCap) {
  std::string text = "2000\n";
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + "\n";

  Commands expected;
  for (int i = 0; i < 923; ++i) {
    expected.push_back("Q" + std::to_string(100 + i) + "=" + std::to_string(i));
  }
  expected.insert(expected.end(), {"P201= 10", "P202= 923"});
  const Commands first = Sent(text, kTrajectory1Points, 10);
  EXPECT_EQ(first.front(), "Q100=0");
  EXPECT_EQ(first[922], "Q1022=922");
  EXPECT_EQ(first, expected);

  expected.clear();
  for (int i = 0; i < 100; ++i) {
    expected.push_back("P" + std::to_string(400 + i) + "=" + std::to_string(i));
  }
  expected.insert(expected.end(), {"P501= 10", "P502= 100"});
  const Commands second = Sent(text, kTrajectory2Points, 10);
  EXPECT_EQ(second.back(), "P502= 100");
  EXPECT_EQ(second[99], "P499=99");
  EXPECT_EQ(second, expected);
}

TEST(PointFileTest, FilesThatCannotBeSentAreRefusedWithNothingSent) {
  struct Case {
    const char* text;
    PointFileStatus status;
    const char* bad_value;
  };
  const Case cases[] = {
      {"1\n5 $$$***\n", PointFileStatus::kBadPoint, "5 $$$***"},
      {"3\n1\n2\nP1=5\n", PointFileStatus::kBadPoint, "P1=5"},
      {"2\n1,,2\n", PointFileStatus::kBadPoint, ""},
      {"2\n1,\n2\n", PointFileStatus::kBadPoint, ""},
      {"2\n1.5.\n", PointFileStatus::kBadPoint, "1.5."},
      {"2\n1E3\n", PointFileStatus::kBadPoint, "1E3"},
      {"2\n-\n", PointFileStatus::kBadPoint, "-"},
      {"1\n\"1\r\n2\"\n", PointFileStatus::kBadPoint, "1\r\n2"},
      // A plain number of 256 characters: longer than the card's line takes.
      {"1\n1.00000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000\n",
       PointFileStatus::kBadPoint,
       "1.00000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"40000\n1\n", PointFileStatus::kBadCount, "40000"},
      {"1e5\n1\n", PointFileStatus::kBadCount, "1e5"},
      {"-32769\n", PointFileStatus::kBadCount, "-32769"},
      {"1E400\n", PointFileStatus::kBadCount, "1E400"},
      {"", PointFileStatus::kEmpty, ""},
      {" \r\n\n", PointFileStatus::kEmpty, ""},
  };
  for (const Case& c : cases) {
    const PointFile file = ParsePointFile(c.text, kTrajectory1Points.cap);
    EXPECT_EQ(file.status, c.status) << c.text;
    EXPECT_EQ(file.bad_value, c.bad_value) << c.text;
    EXPECT_TRUE(file.points.empty()) << c.text;
    testing::RecordingCommandPath link;
    link.OnlineFlag = -1;
    SendPointFile(link, kTrajectory1Points, file, 10);
    EXPECT_TRUE(link.sent.empty()) << c.text;
  }
}

// The longest point the card's line takes still goes out; each point's
// reply is read and the first one the card refuses (an error reply, or no
// answer) ends the sending.
TEST(PointFileTest, TheLongestPointGoesOutAndARefusedPointStopsTheSending) {
  const std::string longest = "-0." + std::string(246, '5');
  ASSERT_EQ(longest.size(), 249u);
  const PointFile kept = ParsePointFile("3\n" + longest + "\n2\n3\n", kTrajectory1Points.cap);
  ASSERT_EQ(kept.status, PointFileStatus::kRead);
  const PointFile cut = ParsePointFile("1\n-0." + std::string(247, '5') + "\n", 923);
  EXPECT_EQ(cut.status, PointFileStatus::kBadPoint);

  struct Case {
    const char* what;
    std::string reply;  // the card's answer to "Q101=2"
    int16_t status;     // the link's status after it
    size_t refused;
    Commands sent;
  };
  const Case cases[] = {
      {"taken", "", -1, 0,
       {"Q100=" + longest, "Q101=2", "Q102=3", "P201= 10", "P202= 3"}},
      {"error reply", "\aERR003", -1, 2, {"Q100=" + longest, "Q101=2"}},
      {"error text", "ERR003", -1, 2, {"Q100=" + longest, "Q101=2"}},
      {"no answer", "", 0, 2, {"Q100=" + longest, "Q101=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Card : testing::RecordingCommandPath {
      int16_t status_after = -1;
      void SendControllerCommand(std::string& reply, std::string_view command) override {
        RecordingCommandPath::SendControllerCommand(reply, command);
        if (command == "Q101=2") LastLinkStatus = status_after;
      }
    } link;
    link.OnlineFlag = -1;
    link.replies["Q101=2"] = c.reply;
    link.status_after = c.status;
    EXPECT_EQ(SendPointFile(link, kTrajectory1Points, kept, 10), c.refused);
    EXPECT_EQ(link.sent, c.sent);
  }
}

// Blanks that end a value are dropped however many there are, and a count
// is its leading number however long its text: such files read as the same
// files without the blanks or the tail would.
TEST(PointFileTest, LongBlankRunsAndLongCountTailsAreTakenLikeShortOnes) {
  const std::string blanks(1200, ' ');
  const std::string mixed = std::string(600, '\t') + std::string(600, ' ');
  const std::string tail(1200, 'x');
  const Commands three = {"Q100=1", "Q101=2", "Q102=3", "P201= 10", "P202= 3"};
  struct Case {
    std::string what;
    std::string text;
    Commands commands;
  };
  const Case cases[] = {
      {"count followed by blanks", "3" + blanks + "\n1\n2\n3\n", three},
      {"count followed by tabs and blanks before a comma", "3" + mixed + ",1,2,3", three},
      {"point followed by blanks", "3\n1" + blanks + "\n2\n3\n", three},
      {"last point followed by blanks up to the end", "3\n1\n2\n3" + blanks, three},
      {"quoted point followed by blanks", "3\n\"1\"" + blanks + "\r\n2\n3\n", three},
      {"blank lines of blanks", "3\n" + blanks + "\n1\n" + mixed + "\n2\n3\n", three},
      {"count with a long tail", "3" + tail + "\n1\n2\n3\n4\n", three},
      {"count with a long tail up to a comma", "2.5" + tail + ",7,8,9", {"Q100=7", "Q101=8",
                                                                         "P201= 10", "P202= 2"}},
      {"quoted count with a long tail and a line break in it",
       "\"3" + tail + "\n,\n\" junk\n1\n2\n3\n", three},
      {"count with a long tail and nothing after it", "3" + tail, {"P201= 10", "P202= 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sent(c.text, kTrajectory1Points, 10), c.commands);
  }

  // The lines of later values are still counted after a long count.
  const PointFile refused = ParsePointFile("2" + tail + "\r\n1\r\nzz\r\n", 923);
  EXPECT_EQ(refused.status, PointFileStatus::kBadPoint);
  EXPECT_EQ(refused.bad_value, "zz");
  EXPECT_EQ(refused.bad_line, 3);
  // A long count that is no number in 16 bits is still refused.
  const PointFile too_big = ParsePointFile("1" + std::string(1200, '0') + "\n1\n", 923);
  EXPECT_EQ(too_big.status, PointFileStatus::kBadCount);
  EXPECT_EQ(too_big.bad_line, 1);
}

// A refused file says which file, which line and why (lines end at CR, LF
// or CR LF, inside quotes too); a file that is not there keeps the
// program's own words.
TEST(PointFileTest, ARefusalNamesTheFileTheLineAndTheReason) {
  const std::string head = "The User Defined Trajectory file \"wave.trj\" cannot be used: ";
  const std::string long_point = "1." + std::string(248, '0');
  struct Case {
    std::string text;
    std::string box;
  };
  const Case cases[] = {
      {"3\n1\n2\nP1=5\n", head + "line 4: the point \"P1=5\" is not a plain number."},
      {"3\r\r\n1,2\r3y\n", head + "line 4: the point \"3y\" is not a plain number."},
      {"2\n\"1\r\n\n\"\n", head + "line 2: the point \"1\r\n\n\" is not a plain number."},
      {"2\n\"1\" junk\r\n\n4x\n", head + "line 4: the point \"4x\" is not a plain number."},
      {"3\n1,\"2\"\r\n\n1e2\n", head + "line 4: the point \"1e2\" is not a plain number."},
      {"2\r\n1,,2\r\n", head + "line 2: a point is empty."},
      {"\n\n40000\n1\n",
       head + "line 3: the point count \"40000\" is not a whole number from -32768 to 32767."},
      {"", head + "the file holds no point count (it is empty)."},
      {"1\n\n" + long_point + "\n",
       head + "line 3: the point \"1.00000000000000000000000000000000000000...\" is longer than "
              "249 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PointFile file = ParsePointFile(c.text, kTrajectory1Points.cap);
    EXPECT_EQ(PointFileRefusedText("Trajectory", "wave.trj", file), c.box);
  }
  EXPECT_EQ(PointFileRefusedText("Disturbance", "gone.trj", ReadPointFile("/no/such/gone.trj", 100)),
            "User Defined Disturbance file could not be found");
  EXPECT_EQ(PointFileProblem(ParsePointFile("1\n5\n", 100)), "");
}

// The bytes this process has read from files so far.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file is read only as far as the points used: three points and a large
// remainder (a hole of 64 MB) read no more than a few blocks; a value far
// longer than any point is refused without reading it to its end.
TEST(PointFileTest, ReadsNoMoreThanThePointsUsed) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("point_file_large_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const uint64_t large = 64u << 20;
  const std::string holed = (dir / "holed.trj").string();
  std::ofstream(holed, std::ios::binary) << "3\n10\n20.5\n-30\n";
  std::filesystem::resize_file(holed, large);
  const std::string one_value = (dir / "one_value.trj").string();
  {
    std::ofstream out(one_value, std::ios::binary);
    out << "2\n1";
    const std::string digits(1 << 20, '5');
    for (uint64_t written = 0; written < large; written += digits.size()) out << digits;
  }

  uint64_t before = BytesRead();
  const PointFile file = ReadPointFile(holed, kTrajectory1Points.cap);
  EXPECT_LT(BytesRead() - before, 1u << 20);
  EXPECT_EQ(file.status, PointFileStatus::kRead);
  EXPECT_EQ(file.points, (std::vector<std::string>{"10", "20.5", "-30"}));

  before = BytesRead();
  const PointFile refused = ReadPointFile(one_value, kTrajectory1Points.cap);
  EXPECT_LT(BytesRead() - before, 1u << 20);
  EXPECT_EQ(refused.status, PointFileStatus::kBadPoint);
  EXPECT_EQ(refused.bad_line, 2);
  EXPECT_TRUE(refused.points.empty());
  std::filesystem::remove_all(dir);
}

TEST(PointFileTest, ReadsFilesAndRefusesMissingOnes) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("point_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "step.trj").string();
  std::ofstream(path, std::ios::binary) << "3\r\n100\r\n200.5\r\n-300\r\n";

  const PointFile file = ReadPointFile(path, kTrajectory1Points.cap);
  EXPECT_EQ(file.status, PointFileStatus::kRead);
  EXPECT_EQ(file.points, (std::vector<std::string>{"100", "200.5", "-300"}));

  EXPECT_EQ(ReadPointFile((dir / "absent.trj").string(), 923).status, PointFileStatus::kMissing);
  // A folder or a pipe is there, but is no file to read points from: it is
  // refused as such, not as missing (and the pipe is not waited on).
  const std::string pipe = (dir / "pipe.trj").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& name : {dir.string(), pipe}) {
    SCOPED_TRACE(name);
    const PointFile there = ReadPointFile(name, 923);
    EXPECT_EQ(there.status, PointFileStatus::kNotAFile);
    EXPECT_EQ(PointFileRefusedText("Trajectory", name, there),
              "The User Defined Trajectory file \"" + name +
                  "\" cannot be used: it is not a regular file (a folder, a pipe or a device).");
  }
  EXPECT_EQ(ReadPointFile("", 923).status, PointFileStatus::kMissing);

  // Offline the points are read as usual and reach no card.
  testing::RecordingCommandPath link;
  link.OnlineFlag = 0;
  SendPointFile(link, kTrajectory1Points, file, 10);
  EXPECT_TRUE(link.sent.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace point_file_test
}  // namespace zimo::labprog
