// The Utility menu's download, Zero Position and Reset Controller, and the
// hardware dialogs' values, over the command path on a stand-in control.
// Pauses run on a fake clock that moves itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_vocto_control.h"
#include "labprog/card_actions.h"
#include "labprog/controller_link.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/lab_program.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace shell_card_actions_test {
namespace {

using Strings = std::vector<std::string>;

// The card leaves `at` unanswered the first time it comes (an empty one:
// nothing), and when `for_good` every command after it too.
void SilenceFrom(testing::FakeVoctoControl* control, const std::string& at, bool for_good) {
  auto silent = std::make_shared<bool>(false);
  control->on_command = [control, at, for_good, silent](const std::string& text) {
    if (!at.empty() && text == at && !*silent) {
      *silent = true;
      control->muted.insert(text);
    } else if (*silent && for_good) {
      control->muted.insert(text);
    }
  };
}
using std::chrono::seconds;

// Beeps land in the card's log, so their place among the commands shows.
class BeepingWindows : public testing::RecordingShellWindows {
 public:
  explicit BeepingWindows(Strings& log) : log_(log) {}
  void Beep() override {
    RecordingShellWindows::Beep();
    log_.push_back("beep");
  }

 private:
  Strings& log_;
};

const Strings kReconnect = {"load settings", "enable", "^X",    "i3=2",  "i9=0",
                            "flush",         "?",      "P1000", "P666", "P1021",
                            "save settings"};

class CardActionsTest : public ::testing::Test {
 protected:
  CardActionsTest() {
    clock.set_auto_advance(true);
    link.set_program(&program);
    control->replies = {{"?", "123456789012"}, {"P1000", "3"}, {"P666", "0"},
                        {"P1021", "0"},        {"p0", "1230"}};
    EXPECT_TRUE(link.ConnectController());
    control->log.clear();
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  ~CardActionsTest() override { std::filesystem::current_path(old_dir); }

  std::string File(const std::string& name, const std::string& bytes) {
    std::ofstream(home.path() / name, std::ios::binary) << bytes;
    return (home.path() / name).string();
  }

  // What reached the card from the first line of the file on, up to the
  // reconnection.
  static Strings Between(const Strings& log, const std::string& first, size_t tail) {
    auto from = std::find(log.begin(), log.end(), first);
    if (from == log.end() || static_cast<size_t>(log.end() - from) < tail) return {};
    return Strings(from, log.end() - static_cast<std::ptrdiff_t>(tail));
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
  BeepingWindows shell{control->log};
  LabProgram program{link, shell};
};

TEST_F(CardActionsTest, PersonalityFileOfThreeLines) {
  const std::string file = File("p.zko", "I100=1\r\nP2=2 ; the second\r\nM3->X:$C000,0\r\n");
  Download download(program, window);
  bool poll_stopped = true;
  download.pump_events = [&] { poll_stopped = poll_stopped && !window.PollEnabled; };
  download.Run(file);
  Strings expected = {"^X",   "flush", "$$$***", "beep", "beep", "m0..1023->*", "beep", "beep",
                      "p0..1023=1230", "beep", "beep", "q0..1023=0", "beep", "beep", "i3=2",
                      "I100=1", "P2=2 ", "M3->X:$C000,0", "cls", "beep", "beep", "save", "p0",
                      "beep", "beep", "$$$", "beep", "beep"};
  expected.insert(expected.end(), kReconnect.begin(), kReconnect.end());
  EXPECT_EQ(control->log, expected);
  EXPECT_TRUE(poll_stopped);
  EXPECT_TRUE(window.PollEnabled);
  EXPECT_EQ(link.OnlineFlag, -1);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(CardActionsTest, LinesGoOutWholeWhateverTheirEnds) {
  struct Row {
    const char* name;
    std::string bytes;
    Strings lines;
  };
  const Row rows[] = {
      {"line feeds only", "I100=1\nP2=2\nX\n", {"I100=1", "P2=2", "X"}},
      {"no end on the last line", "I100=1\r\nP2=2", {"I100=1", "P2=2"}},
      {"a single unterminated line", "P7", {"P7"}},
      {"an empty line", "P1=1\r\n\r\nP2=2\r\n", {"P1=1", "", "P2=2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    control->log.clear();
    const std::string file = File("algorithm.txt", row.bytes);
    std::filesystem::copy_file(file, home.path() / kCompiledAlgorithmFile,
                               std::filesystem::copy_options::overwrite_existing);
    Download download(program, window);
    download.Run(kCompiledAlgorithmFile);
    Strings expected = {"^X", "flush", "i3=2"};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    expected.push_back("cls");
    expected.insert(expected.end(), kReconnect.begin(), kReconnect.end());
    EXPECT_EQ(control->log, expected);
  }
}

TEST_F(CardActionsTest, CancelStopsAtTheNextLine) {
  const std::string file = File("p.zko", "P1=1\r\nP2=2\r\nP3=3\r\n");
  Download download(program, window);
  download.pump_events = [&] { download.Cancel(); };
  download.Run(file);
  const Strings sent = Between(control->log, "i3=2", kReconnect.size() * 2);
  EXPECT_EQ(sent, (Strings{"i3=2", "P1=1", "$$$***"}));
  // The notice, then the card looked for at once and again at the end.
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "Personality download aborted by user. Please download again before using system.");
  EXPECT_EQ(boxes.boxes()[0].caption, "Notice");
  EXPECT_EQ(boxes.boxes()[0].flags, platform::kMbOk | platform::kMbIconExclamation);
  Strings twice = kReconnect;
  twice.insert(twice.end(), kReconnect.begin(), kReconnect.end());
  EXPECT_EQ(Strings(control->log.end() - static_cast<std::ptrdiff_t>(twice.size()),
                    control->log.end()),
            twice);
}

// A personality file gone (or unreadable) by the time the download starts
// must not clear the card's definitions and save the emptied card.
TEST_F(CardActionsTest, AnUnreadablePersonalityLeavesTheCardAlone) {
  Download download(program, window);
  download.Run((home.path() / "gone.zko").string());
  EXPECT_EQ(control->log, Strings{});
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Unable to open file.");
  EXPECT_TRUE(window.PollEnabled);
}

TEST_F(CardActionsTest, ACardSilentAfterSaveIsWaitedForABoundedTime) {
  const std::string file = File("p.zko", "P1=1\r\n");
  control->muted = {"p0"};
  Download download(program, window);
  control->replies["save"] = "";
  const platform::Micros start = clock.Now();
  download.Run(file);
  const auto save = std::find(control->log.begin(), control->log.end(), "save");
  ASSERT_NE(save, control->log.end());
  const auto reset = std::find(save, control->log.end(), "$$$");
  ASSERT_NE(reset, control->log.end());
  EXPECT_GE(std::count(save, reset, "p0"), 2);
  // Pauses: four short before the file, one before "save", two long.
  const auto waited = clock.Now() - start;
  EXPECT_GE(waited, seconds(30) + 5 * kShortPause + 2 * kLongPause);
  EXPECT_LT(waited, seconds(31) + 5 * kShortPause + 2 * kLongPause);
}

// In demonstration mode nothing reaches a card, so there is no card to
// pause for: the download reads its file and ends without waiting.
TEST_F(CardActionsTest, InDemonstrationModeTheDownloadDoesNotWait) {
  const std::string file = File("p.zko", "P1=1\r\nP2=2\r\n");
  link.OnlineFlag = 0;
  control->replies["?"] = "";  // the card stays away at the reconnection
  Download download(program, window);
  int lines = 0;
  download.pump_events = [&] { ++lines; };
  const platform::Micros start = clock.Now();
  download.Run(file);
  EXPECT_EQ(clock.Now() - start, platform::Micros(0));
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(std::count(control->log.begin(), control->log.end(), "beep"), 0);
  EXPECT_TRUE(window.PollEnabled);
  EXPECT_EQ(link.OnlineFlag, 0);
}

// A card that stops answering at a line of the file (the link's time-out
// runs out with neither a reply nor an acknowledgement) has lost that line:
// the download sends nothing more of the file, no "cls" and no "save" (a
// half personality must not be stored), tells the student which line of
// which file, and looks for the card again. A card error is an answer: the
// download goes on past it. The compiled algorithm stops the same way.
TEST_F(CardActionsTest, ACardThatStopsAnsweringEndsTheDownloadAtThatLine) {
  struct Row {
    const char* name;
    bool personality;
    std::string silent_at;  // the line the card leaves unanswered ("": none)
    bool for_good;          // silent from there on, or for that line only
    std::string error_at;   // a line the card answers with an error
    int line;               // the file's line named (0: the download went through)
    Strings sent;           // the file's lines that reached the card
  };
  const Strings all = {"P1=1", "", "P3=3", "P4=4", "P5=5"};
  const Row rows[] = {
      {"personality, silent for good at line 3", true, "P3=3", true, "", 3,
       {"P1=1", "", "P3=3"}},
      {"personality, line 4 missed, then answering", true, "P4=4", false, "", 4,
       {"P1=1", "", "P3=3", "P4=4"}},
      {"personality, silent from the first line", true, "P1=1", true, "", 1, {"P1=1"}},
      {"personality, silent at the last line", true, "P5=5", true, "", 5, all},
      {"personality, an error answered at line 3", true, "", false, "P3=3", 0, all},
      {"algorithm, line 3 missed, then answering", false, "P3=3", false, "", 3,
       {"P1=1", "", "P3=3"}},
      {"algorithm, silent for good at line 4", false, "P4=4", true, "", 4,
       {"P1=1", "", "P3=3", "P4=4"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    control->muted.clear();
    control->replies.erase("P3=3");
    ASSERT_TRUE(link.ConnectController());
    control->log.clear();
    boxes.Clear();
    std::string file = File("p.zko", "P1=1\r\n; a comment\r\nP3=3\r\nP4=4\r\nP5=5\r\n");
    if (!row.personality) {
      std::filesystem::copy_file(file, home.path() / kCompiledAlgorithmFile,
                                 std::filesystem::copy_options::overwrite_existing);
      file = kCompiledAlgorithmFile;
    }
    if (!row.error_at.empty()) control->replies[row.error_at] = "\aERR003";
    SilenceFrom(control.get(), row.silent_at, row.for_good);
    Download download(program, window);
    const bool downloaded = download.Run(file);
    control->on_command = nullptr;

    // What went out from "i3=2" on, up to the search for the card.
    const auto first = std::find(control->log.begin(), control->log.end(), "i3=2");
    ASSERT_NE(first, control->log.end());
    const auto search = std::find(first, control->log.end(), "load settings");
    const Strings after(first + 1, search);
    EXPECT_TRUE(window.PollEnabled);
    if (row.line == 0) {
      EXPECT_TRUE(downloaded);
      EXPECT_EQ(Strings(after.begin(), after.begin() + std::min(after.size(), all.size())), all);
      EXPECT_NE(std::find(after.begin(), after.end(), "save"), after.end());
      EXPECT_TRUE(boxes.boxes().empty());
      continue;
    }
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(after, row.sent);
    // The search for the card ran (and finds it only if it answers again).
    EXPECT_NE(search, control->log.end());
    EXPECT_EQ(link.OnlineFlag, row.for_good ? 0 : -1);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const std::string where =
        "(line " + std::to_string(row.line) + " of " + file + ")";
    EXPECT_EQ(boxes.boxes()[0].text,
              row.personality
                  ? "The controller stopped answering during the download " + where +
                        ": the card was not saved. Please download again before using system."
                  : "The controller stopped answering during the download " + where +
                        ". Please download again before using system.");
    EXPECT_EQ(boxes.boxes()[0].caption, "Notice");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::kMbOk | platform::kMbIconExclamation);
  }
  control->muted.clear();
}

// The commands around the file are held to the same rule as its lines: a
// card that leaves one of the four preparations, "i3=2" or "cls"
// unanswered ends the download there, with nothing sent after it (no file
// line, no "cls", no "save", even when the card answers again at once),
// the notice naming the command and the file, and the card searched for.
TEST_F(CardActionsTest, ACardSilentAtACommandAroundTheFileEndsTheDownloadThere) {
  struct Row {
    const char* name;
    bool personality;
    std::string silent_at;  // the command the card leaves unanswered
    bool for_good;          // silent from there on, or for that command only
    Strings sent;           // what reached the card from "^X", "flush" on, beeps left out
    std::string where;      // the notice's place, "FILE" standing for the file's name
  };
  const Strings preparation = {"$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0"};
  const Strings lines = {"P1=1", "P2=2"};
  const Row rows[] = {
      {"personality, the reset", true, "$$$***", false, {"$$$***"}, "at \"$$$***\", before FILE"},
      {"personality, the definitions cleared", true, "m0..1023->*", true,
       {"$$$***", "m0..1023->*"}, "at \"m0..1023->*\", before FILE"},
      {"personality, the P-variables set", true, "p0..1023=1230", false,
       {"$$$***", "m0..1023->*", "p0..1023=1230"}, "at \"p0..1023=1230\", before FILE"},
      {"personality, the Q-variables cleared", true, "q0..1023=0", false, preparation,
       "at \"q0..1023=0\", before FILE"},
      {"personality, i3=2", true, "i3=2", true,
       {"$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0", "i3=2"},
       "at \"i3=2\", before FILE"},
      {"personality, cls", true, "cls", false,
       {"$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0", "i3=2", "P1=1", "P2=2", "cls"},
       "at \"cls\", after FILE"},
      {"algorithm, i3=2", false, "i3=2", false, {"i3=2"}, "at \"i3=2\", before FILE"},
      {"algorithm, cls", false, "cls", true, {"i3=2", "P1=1", "P2=2", "cls"},
       "at \"cls\", after FILE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    control->muted.clear();
    ASSERT_TRUE(link.ConnectController());
    control->log.clear();
    boxes.Clear();
    std::string file = File("p.zko", "P1=1\r\nP2=2\r\n");
    if (!row.personality) {
      std::filesystem::copy_file(file, home.path() / kCompiledAlgorithmFile,
                                 std::filesystem::copy_options::overwrite_existing);
      file = kCompiledAlgorithmFile;
    }
    SilenceFrom(control.get(), row.silent_at, row.for_good);
    Download download(program, window);
    const bool downloaded = download.Run(file);
    control->on_command = nullptr;

    EXPECT_FALSE(downloaded);
    const auto search = std::find(control->log.begin(), control->log.end(), "load settings");
    ASSERT_NE(search, control->log.end());
    Strings sent = {"^X", "flush"};
    sent.insert(sent.end(), row.sent.begin(), row.sent.end());
    Strings seen;
    std::copy_if(control->log.begin(), search, std::back_inserter(seen),
                 [](const std::string& text) { return text != "beep"; });
    EXPECT_EQ(seen, sent);
    EXPECT_EQ(link.OnlineFlag, row.for_good ? 0 : -1);
    EXPECT_TRUE(window.PollEnabled);
    std::string where = row.where;
    where.replace(where.find("FILE"), 4, file);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    if (boxes.boxes().empty()) continue;
    EXPECT_EQ(boxes.boxes()[0].text,
              "The controller stopped answering during the download (" + where + ")" +
                  (row.personality ? ": the card was not saved" : "") +
                  ". Please download again before using system.");
    EXPECT_EQ(boxes.boxes()[0].caption, "Notice");
  }
  control->muted.clear();
}

TEST_F(CardActionsTest, ProgressBarMovesInTenths) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "P" + std::string(8, '1') + "\r\n";
  ASSERT_EQ(bytes.size(), 1100u);
  const std::string file = File("p.zko", bytes);
  Download download(program, window);
  std::vector<std::pair<int, double>> shown;
  int line = 0;
  download.pump_events = [&] { ++line; };
  download.on_progress = [&](double p) { shown.emplace_back(line + 1, p); };
  download.Run(file);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().first, 12);
  EXPECT_NEAR(shown.front().second, 9.818, 0.001);
  EXPECT_EQ(shown.back().first, 98);
  EXPECT_NEAR(shown.back().second, 80.18, 0.01);
}

TEST_F(CardActionsTest, ZeroAndReset) {
  ZeroPosition(program);
  EXPECT_EQ(control->log, (Strings{"P1000", "M9..14=0"}));
  control->log.clear();
  control->replies["P1000"] = "11";
  ZeroPosition(program);
  EXPECT_EQ(control->log, (Strings{"P1000"}));
  control->log.clear();
  const platform::Micros start = clock.Now();
  ResetController(program);
  EXPECT_EQ(control->log, (Strings{"line $$$", "i3=2"}));
  EXPECT_EQ(clock.Now() - start, platform::Micros(kResetPause));
  // Offline neither sends anything.
  link.OnlineFlag = 0;
  control->log.clear();
  ZeroPosition(program);
  ResetController(program);
  EXPECT_TRUE(control->log.empty());
}

TEST_F(CardActionsTest, RotorSpeedReadsBackWhatOkSent) {
  struct Row {
    const char* i622;
    const char* shown;
  };
  // 200 rpm is sent as 200*60/950*1.058 = 13.3642105...
  for (const Row& row : {Row{"13.3642105", "200"}, Row{"0", "0"}, Row{"-1", "200"},
                         Row{"80.2", "1200"}, Row{"80.3", "200"}, Row{"1E30", "200"}}) {
    SCOPED_TRACE(row.i622);
    control->replies["I622"] = row.i622;
    EXPECT_EQ(RotorSpeedOnLoad(program), row.shown);
  }
  control->log.clear();
  RotorSpeedOk(program, "200");
  EXPECT_EQ(control->log, (Strings{"I622=200*60/950*1.058", "M136=1"}));
  link.OnlineFlag = 0;
  control->log.clear();
  EXPECT_EQ(RotorSpeedOnLoad(program), "200");
  RotorSpeedOk(program, "300");
  EXPECT_TRUE(control->log.empty());
}

TEST_F(CardActionsTest, SensorCalibrationSendsTenCommands) {
  program.Config.SensorMode = 0;
  program.Config.LowerCoeff[1] = 1.5;
  SensorFields fields = SensorCalibrationOnLoad(program.Config);
  EXPECT_FALSE(fields.calibrate);
  EXPECT_EQ(fields.coefficients[0], "1.5");
  EXPECT_EQ(fields.coefficients[7], "0");
  fields.calibrate = true;
  fields.coefficients = {"1", "2", "3", "4", "0.5", "6", "7", "-8"};
  fields.thermal_compensation = true;
  SensorCalibrationOk(program, fields);
  EXPECT_EQ(control->log, (Strings{"M906=1", "P750=1", "P751=2", "P752=3", "P753=4", "P754=.5",
                                   "P755=6", "P756=7", "P757=-8", "M777=1"}));
  EXPECT_EQ(program.Config.SensorMode, 1);
  EXPECT_EQ(program.Config.UpperCoeff[4], -8);
  EXPECT_EQ(program.Config.ThermalCompensation, 1);
}

TEST_F(CardActionsTest, AuxiliaryOutputs) {
  program.Config.AuxDAC3 = 8;
  program.Config.AuxDAC4 = 20;
  program.Config.AuxDAC3Scaler = 1;
  program.Config.AuxDAC4Scaler = 2.5;
  AuxOutputFields fields = AuxOutputsOnLoad(program.Config);
  EXPECT_EQ(AuxOutputSources()[fields.source1], "Control Effort");
  EXPECT_EQ(AuxOutputSources()[fields.source2], "Commanded Position");
  EXPECT_EQ(fields.scale1, "1.000000");
  AuxOutputsOk(program, fields);
  EXPECT_EQ(control->log, (Strings{"P1003=9", "P1005=1", "P1004=1", "P1006=2.5"}));
  EXPECT_EQ(program.Config.AuxDAC4, 0);
}

}  // namespace
}  // namespace shell_card_actions_test
}  // namespace zimo::labprog
