// Implementing the student's algorithm over the command path on a stand-in
// control whose link listing is the simulated card's: the commands that
// reach the card, the three work files and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "fake_vocto_control.h"
#include "labhelper/qeldll32.h"
#include "labprog/card_actions.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/user_algorithm.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace user_algorithm_test {
namespace {

using Strings = std::vector<std::string>;

class BeepingAlgorithmWindows : public testing::RecordingShellWindows {
 public:
  explicit BeepingAlgorithmWindows(Strings& log) : log_(log) {}
  void Beep() override {
    RecordingShellWindows::Beep();
    log_.push_back("beep");
  }

 private:
  Strings& log_;
};

std::string ReadAlgorithmFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Strings FileLines(const std::string& text) {
  Strings lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string ExampleAlgorithm() {
  return ReadAlgorithmFile(std::filesystem::path(LABPROG_EXAMPLES) / "linear_pid.alg");
}

const Strings kStop = {"I5=0",    "DELETE PLCC 0", "M104=1", "M101=1",      "M100=0",
                       "P1002=0", "P1012=0",       "P999=0", "M500..645=0", "P1000",
                       "M9..14=0", "M103=0",       "M109=0"};
const Strings kAlgorithmReconnect = {"load settings", "enable", "^X",    "i3=2",  "i9=0",
                            "flush",         "?",      "P1000", "P666", "P1021",
                            "save settings"};
const Strings kEnable = {"M110=1", "M111=0",  "displc0 displcc0", "I5=3",
                         "enaplcc0", "enaplc0", "#4J/"};

class UserAlgorithmTest : public ::testing::Test {
 protected:
  UserAlgorithmTest() {
    clock.set_auto_advance(true);
    link.set_program(&program);
    program.Config.Ts = 0.001768;
    control->replies = {{"?", "123456789012"}, {"P1000", "3"}, {"P666", "0"}, {"P1021", "0"}};
    EXPECT_TRUE(link.ConnectController());
    control->log.clear();
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    cardsim::Card card{cardsim::CardModel::Older()};
    links = card.Execute("list link").lines;
    EXPECT_FALSE(links.empty());
  }
  ~UserAlgorithmTest() override { std::filesystem::current_path(old_dir); }

  bool Implement(const std::string& text) {
    control->lines = links;
    return DownloadUserAlgorithm(program, text, [&] {
      ++downloads;
      Download download(program, window);
      return download.Run(kCompiledAlgorithmFile);
    });
  }

  // The link list as the compiler must find it.
  std::string LinkFile() const {
    std::string text;
    for (const std::string& value : links) text += value + " ";
    return text + " ";
  }

  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
  }

  void Plant(const std::string& content) {
    for (const char* name : {"plc0.$$$", "listlink.txt", "plc0.56k"})
      std::ofstream(home.path() / name, std::ios::binary) << content;
  }

  void ExpectPlanted(const std::string& content) {
    for (const char* name : {"plc0.$$$", "listlink.txt", "plc0.56k"})
      EXPECT_EQ(ReadAlgorithmFile(home.path() / name), content) << name;
  }

  zimo::testing::TempHome home;
  std::filesystem::path old_dir;
  platform::FakeClock clock;
  platform::ScopedClock scoped_clock{clock};
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  std::shared_ptr<testing::FakeVoctoControl> control =
      std::make_shared<testing::FakeVoctoControl>();
  VoctoClass vocto{control};
  StatusWindow window;
  ControllerLink link{vocto, window};
  BeepingAlgorithmWindows shell{control->log};
  LabProgram program{link, shell};
  Strings links;
  int downloads = 0;
};

TEST_F(UserAlgorithmTest, ExamplePidIsCompiledDownloadedAndStarted) {
  Plant("stale");
  ASSERT_TRUE(Implement(ExampleAlgorithm()));
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Trimmed(ReadAlgorithmFile(home.path() / "listlink.txt")), LinkFile());

  // The expansion and compilation of the same text by the helper library.
  std::string text = ExampleAlgorithm();
  text.push_back('\0');
  const std::string compiled = ReadAlgorithmFile(home.path() / "plc0.56k");
  const std::string expanded = ReadAlgorithmFile(home.path() / "plc0.$$$");
  std::filesystem::create_directory(home.path() / "golden");
  std::filesystem::current_path(home.path() / "golden");
  std::ofstream("listlink.txt", std::ios::binary) << LinkFile();
  std::vector<char> source(text.begin(), text.end());
  source.push_back('\0');
  ASSERT_EQ(demacrotize_the_file(source.data(), "plc0.$$$", 0.001768f), 0);
  ASSERT_EQ(compile_the_file("plc0.$$$", "plc0.56k"), 0);
  EXPECT_EQ(expanded, ReadAlgorithmFile("plc0.$$$"));
  EXPECT_EQ(compiled, ReadAlgorithmFile("plc0.56k"));

  Strings expected = kStop;
  expected.insert(expected.end(), {"^X", "flush", "line list link", "^X", "flush", "i3=2"});
  for (const std::string& line : FileLines(compiled)) {
    if (!line.empty()) expected.push_back(line);
  }
  expected.push_back("cls");
  expected.insert(expected.end(), kAlgorithmReconnect.begin(), kAlgorithmReconnect.end());
  expected.insert(expected.end(), kEnable.begin(), kEnable.end());
  EXPECT_EQ(control->log, expected);
}

TEST_F(UserAlgorithmTest, LinkListingEndsAtItsFirstEmptyLine) {
  struct Row {
    const char* name;
    Strings reply;
    std::string file;
  };
  const Row rows[] = {
      {"no listing", {}, " "},
      {"an empty first line", {"", "123456"}, " "},
      {"comment and acknowledge", {"00A0B0 ; first\x06", "00C0D0\r", "\x06"},
       "00A0B0  00C0D0   "},
      {"a line of only a comment ends it", {"00A0B0", ";x", "00C0D0"}, "00A0B0   "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    control->log.clear();
    links = row.reply;
    // A listing without the card's values does not compile: no download.
    (void)Implement(ExampleAlgorithm());
    EXPECT_EQ(Trimmed(ReadAlgorithmFile(home.path() / "listlink.txt")), row.file);
  }
}

TEST_F(UserAlgorithmTest, RefusalsLeaveTheCardWithoutAnAlgorithm) {
  std::string example = ExampleAlgorithm();
  std::string no_end = example.substr(0, example.find("END"));
  const std::string bad_line_7 =
      "; a student's first try\r\n#define GAIN 2\r\nBEGIN\r\nP110 = GAIN\r\n"
      "P111 = P110 * 3\r\nP112 = P111\r\nP113 = P112 +\r\nEND\r\n";
  std::string duplicate = example;
  duplicate.insert(0, "#define GAIN 1\r\n#define GAIN 2\r\n");

  {
    SCOPED_TRACE("no END");
    Plant("old");
    EXPECT_FALSE(Implement(no_end));
    Strings expected = kStop;
    expected.push_back("beep");
    EXPECT_EQ(control->log, expected);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Missing 'begin' and/or 'end'");
    EXPECT_EQ(boxes.boxes()[0].caption, "QEL DX-24 Labrunner (32 bit) 5.5");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::kMbOk);
    ExpectPlanted("old");
  }
  {
    SCOPED_TRACE("apparatus 11");
    control->log.clear();
    control->replies["P1000"] = "11";
    EXPECT_FALSE(Implement(no_end));
    Strings expected = kStop;
    expected.erase(std::find(expected.begin(), expected.end(), "M9..14=0"));
    expected.push_back("beep");
    EXPECT_EQ(control->log, expected);
    control->replies["P1000"] = "3";
  }
  {
    SCOPED_TRACE("error on line 7");
    control->log.clear();
    boxes.Clear();
    EXPECT_FALSE(Implement(bad_line_7));
    EXPECT_EQ(downloads, 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Error on line 7");
    EXPECT_EQ(boxes.boxes()[0].caption, "PLCC Compiler Error");
    Strings expected = kStop;
    expected.insert(expected.end(), {"^X", "flush", "line list link"});
    EXPECT_EQ(control->log, expected);
  }
  {
    SCOPED_TRACE("duplicate macro");
    control->log.clear();
    boxes.Clear();
    Plant("old");
    EXPECT_FALSE(Implement(duplicate));
    EXPECT_EQ(downloads, 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Duplicate macro \"GAIN\"");
    EXPECT_EQ(boxes.boxes()[0].caption, "Download Error");
    EXPECT_EQ(control->log, kStop);
    EXPECT_EQ(ReadAlgorithmFile(home.path() / "listlink.txt"), "old");
    EXPECT_EQ(ReadAlgorithmFile(home.path() / "plc0.56k"), "old");
  }
}

// A card that goes quiet while the algorithm goes down (the download window's
// closing search finds nothing, or an enabling command is not answered) has
// not got a running algorithm: the implement says so and reports failure.
TEST_F(UserAlgorithmTest, CardSilentDuringTheDownloadFailsTheImplement) {
  struct Row {
    const char* name;
    const char* muted;  // the command the card stops answering from the download on
    Strings after_lines;  // what reaches the card after the compiled lines
  };
  Strings silent = {"cls", "load settings", "enable", "^X", "i3=2", "i9=0", "flush", "?"};
  Strings unanswered = {"cls"};
  unanswered.insert(unanswered.end(), kAlgorithmReconnect.begin(), kAlgorithmReconnect.end());
  unanswered.insert(unanswered.end(), {"M110=1", "M111=0", "displc0 displcc0", "I5=3"});
  const Row rows[] = {
      {"silent at the closing search", "?", silent},
      {"start of the programs unanswered", "I5=3", unanswered},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    control->muted.clear();
    ASSERT_TRUE(link.ConnectController());
    control->log.clear();
    boxes.Clear();
    control->lines = links;
    const bool implemented = DownloadUserAlgorithm(program, ExampleAlgorithm(), [&] {
      control->muted.insert(row.muted);
      Download download(program, window);
      return download.Run(kCompiledAlgorithmFile);
    });
    EXPECT_FALSE(implemented);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "The controller stopped answering during the algorithm download. The algorithm "
              "was not implemented.");
    EXPECT_EQ(boxes.boxes()[0].caption, "QEL DX-24 Labrunner (32 bit) 5.5");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::kMbOk | platform::kMbIconExclamation);
    // The user programs were stopped first and nothing enabled them again.
    ASSERT_FALSE(control->log.empty());
    EXPECT_EQ(control->log.front(), "I5=0");
    const auto cls = std::find(control->log.begin(), control->log.end(), "cls");
    ASSERT_NE(cls, control->log.end());
    EXPECT_EQ(Strings(cls, control->log.end()), row.after_lines);
  }
  control->muted.clear();
}

// A card that misses a line of the compiled algorithm and then answers again
// holds only part of the program: the download stops at that line and the
// implement enables nothing (the user programs stay stopped), leaving the
// download's notice as what the student reads. The card silent for good
// from that line on ends the same way.
TEST_F(UserAlgorithmTest, ALineOfTheAlgorithmLeftUnansweredEnablesNothing) {
  for (const bool for_good : {false, true}) {
    SCOPED_TRACE(for_good ? "silent for good" : "one line missed");
    control->muted.clear();
    ASSERT_TRUE(link.ConnectController());
    control->log.clear();
    boxes.Clear();
    control->lines = links;
    std::string missed;
    int missed_line = 0;
    bool silent = false;
    control->on_command = [&](const std::string& text) {
      if (!missed.empty() && text == missed && !silent) {
        silent = true;
        control->muted.insert(text);
      } else if (silent && for_good) {
        control->muted.insert(text);
      }
    };
    const bool implemented = DownloadUserAlgorithm(program, ExampleAlgorithm(), [&] {
      // The compiled file exists now: the card misses its fourth line that
      // is not sent elsewhere in the file.
      const Strings compiled = FileLines(ReadAlgorithmFile(home.path() / kCompiledAlgorithmFile));
      for (size_t i = 3; i < compiled.size() && missed.empty(); ++i) {
        if (!compiled[i].empty() &&
            std::count(compiled.begin(), compiled.end(), compiled[i]) == 1) {
          missed = compiled[i];
          missed_line = static_cast<int>(i) + 1;
        }
      }
      EXPECT_FALSE(missed.empty());
      Download download(program, window);
      return download.Run(kCompiledAlgorithmFile);
    });
    control->on_command = nullptr;
    EXPECT_FALSE(implemented);
    // Nothing after the missed line, and nothing enabled.
    const auto at = std::find(control->log.begin(), control->log.end(), missed);
    ASSERT_NE(at, control->log.end());
    EXPECT_EQ(std::find(at, control->log.end(), "cls"), control->log.end());
    for (const std::string& command : kEnable) {
      EXPECT_EQ(std::count(control->log.begin(), control->log.end(), command), 0) << command;
    }
    EXPECT_EQ(control->log.front(), "I5=0");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "The controller stopped answering during the download (line " +
                  std::to_string(missed_line) +
                  " of plc0.56k). Please download again before using system.");
  }
  control->muted.clear();
}

// Cancel in the download window stops the compiled program part-way and
// resets the card ("$$$***"): enabling then would start the user programs on
// a card that holds none of the algorithm, so the implement enables nothing
// and fails, and the cancel notice is the one box.
TEST_F(UserAlgorithmTest, ACancelledAlgorithmDownloadEnablesNothing) {
  control->lines = links;
  int lines_out = 0;
  const bool implemented = DownloadUserAlgorithm(program, ExampleAlgorithm(), [&] {
    Download download(program, window);
    download.pump_events = [&] {
      if (++lines_out == 3) download.Cancel();
    };
    return download.Run(kCompiledAlgorithmFile);
  });
  EXPECT_FALSE(implemented);
  EXPECT_EQ(lines_out, 3);
  const auto reset = std::find(control->log.begin(), control->log.end(), "$$$***");
  ASSERT_NE(reset, control->log.end());
  EXPECT_EQ(std::find(reset, control->log.end(), "cls"), control->log.end());
  for (const std::string& command : kEnable) {
    EXPECT_EQ(std::count(control->log.begin(), control->log.end(), command), 0) << command;
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "Personality download aborted by user. Please download again before using system.");
}

}  // namespace
}  // namespace user_algorithm_test
}  // namespace zimo::labprog
