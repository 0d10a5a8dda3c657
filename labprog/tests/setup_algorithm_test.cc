// The control-algorithm set-up window's rules without widgets: opening from
// the settings, the label that reloads the view, the sample-period spin,
// Implement (offline, empty view, a refused period, the whole download),
// OK, the batch timer, the caret text and the algorithm lexer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "labprog/algorithm_lexer.h"
#include "labprog/setup_algorithm.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace setup_algorithm_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the file as raw bytes, so carriage returns written to disk stay visible to the assertions.
std::string ReadSetupFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code view: its text, and what the rules asked of it.
class FakeView : public AlgorithmCodeView {
 public:
  // Records each load and fills the text through ReadAlgorithmFile, so the view holds line feeds
  // only and a failed read leaves the earlier text in place.
  bool LoadFile(const std::string& path) override {
    calls.push_back("load " + path);
    return ReadAlgorithmFile(path, text);
  }
  void Initialize() override {
    calls.push_back("initialize");
    // Clearing the text is what lets Implement later report kNoText for a view reset by a missing
    // or unselected file.
    text.clear();
  }
  std::string Text() const override { return text; }
  void ShowFileLabel(const std::string& label) override { shown_label = label; }

  std::string text;
  // Starts at kNoFileSelected, so a view whose label was never set reads the same as one with no
  // file chosen.
  std::string shown_label = kNoFileSelected;
  Strings calls;
};

// Shares one program, link, view and set-up window across each test; message boxes and beeps are
// recorded, not shown.
class SetupAlgorithmTest : public ::testing::Test {
 protected:
  // Implement writes its expanded program into the current directory (the test reads "plc0.$$$" by
  // a relative path), so the working directory moves into the temporary home and the destructor
  // puts it back.
  SetupAlgorithmTest() : old_dir_(fs::current_path()) {
    fs::current_path(home.path());
    // The simulated card's "list link" output stands in for the listing that Implement reads from
    // the link.
    cardsim::Card card{cardsim::CardModel::Older()};
    links = card.Execute("list link").lines;
    link.replies["P1000"] = "3";
    algorithm = (home.path() / "pid.alg").string();
    // A copy of the example algorithm, so label and configuration tests name a file inside the
    // temporary home.
    fs::copy_file(fs::path(LABPROG_EXAMPLES) / "linear_pid.alg", algorithm);
  }
  ~SetupAlgorithmTest() override { fs::current_path(old_dir_); }

  // Implement with the card's link listing waiting and a download window
  // that counts its showings.
  ImplementResult Implement() {
    // The listing is put back before every call, so each Implement in a test starts from the whole
    // of it.
    link.lines.assign(links.begin(), links.end());
    // The download window stub counts its showings and reports success.
    return setup.Implement([this] { ++downloads; return true; });
  }

  zimo::testing::TempHome home;
  fs::path old_dir_;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows windows;
  LabProgram program{link, windows};
  FakeView view;
  // Members are built in declaration order, so the program and view exist before setup binds to
  // them; moving setup above them would hand it unbuilt objects.
  SetupAlgorithm setup{program, view};
  Strings links;
  std::string algorithm;
  int downloads = 0;
};

TEST_F(SetupAlgorithmTest, OpeningShowsTheConfiguredFileOnlyWhenItExists) {
  struct Row {
    std::string configured;
    double ts;
    std::string label, period;
    bool loaded;
  };
  // The third row shows the period text rounded to six decimals: 0.0123456 becomes 0.012346. An
  // empty or missing filename leaves the view unloaded and the label at kNoFileSelected.
  const Row rows[] = {
      {"", 0.000884, kNoFileSelected, "0.000884", false},
      {"/no/such/file.alg", 0.001768, kNoFileSelected, "0.001768", false},
      {"", 0.0123456, kNoFileSelected, "0.012346", false},
      {algorithm, 0.001768, algorithm, "0.001768", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured + " " + row.period);
    // A fresh view and window per row keep one row's loaded text and label out of the next.
    FakeView fresh;
    SetupAlgorithm opened(program, fresh);
    program.Config.USRAlgorithmFilename = row.configured;
    program.Config.Ts = row.ts;
    opened.Load();
    EXPECT_EQ(opened.file_label(), row.label);
    EXPECT_EQ(fresh.shown_label, row.label);
    EXPECT_EQ(opened.ts_text(), row.period);
    EXPECT_EQ(!fresh.text.empty(), row.loaded);
    if (row.loaded) {
      // The disk file's CRLF endings reach the view as bare line feeds.
      EXPECT_EQ(fresh.text.find('\r'), std::string::npos);
    }
  }
}

TEST_F(SetupAlgorithmTest, LabelReloadsOnlyOnAChange) {
  // The first label loads the file.
  setup.SetFileLabel(algorithm);
  setup.SetFileLabel(algorithm);  // the same name: no change, no reload
  // Back to no file: the view is initialized instead of loaded.
  setup.SetFileLabel(kNoFileSelected);
  // A missing file also only initializes the view, yet the label still shows its path, as the last
  // check confirms.
  setup.SetFileLabel((home.path() / "missing.alg").string());
  setup.LoadChosen("");  // a cancelled chooser
  // Three calls in all: the repeated name and the cancelled chooser add none.
  EXPECT_EQ(view.calls, (Strings{"load " + algorithm, "initialize", "initialize"}));
  EXPECT_EQ(view.shown_label, (home.path() / "missing.alg").string());
}

TEST_F(SetupAlgorithmTest, SpinStepsByOneServoPeriodAndStopsAtOne) {
  struct Row {
    const char* before;
    bool up;
    const char* after;
  };
  // Down never goes below one servo period (0.000884 stays). Unreadable text steps up to one
  // period but is left alone going down. Each step adds exactly 0.000884, so 1.5 becomes 1.500884.
  const Row rows[] = {
      {"0.000884", false, "0.000884"}, {"0.001768", false, "0.000884"},
      {"0.000884", true, "0.001768"},  {"abc", true, "0.000884"},
      {"abc", false, "abc"},           {"1.5", true, "1.500884"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + (row.up ? " up" : " down"));
    setup.set_ts_text(row.before);
    if (row.up) {
      setup.SpinUp();
    } else {
      setup.SpinDown();
    }
    EXPECT_EQ(setup.ts_text(), row.after);
  }
  EXPECT_EQ(program.Config.Ts, ExperimentConfiguration().Ts);  // the spin stores nothing
}

TEST_F(SetupAlgorithmTest, ImplementOfflineOrWithAnEmptyViewSendsNothing) {
  // The view has text but the link is offline by default, so Implement stops at kOffline without a
  // box.
  view.text = "BEGIN\nEND\n";
  EXPECT_EQ(Implement(), ImplementResult::kOffline);
  EXPECT_EQ(boxes.count(), 0u);

  // -1 is the flag's online value; with an empty view the result is kNoText, one warning box and
  // nothing sent.
  link.OnlineFlag = -1;
  view.text.clear();
  EXPECT_EQ(Implement(), ImplementResult::kNoText);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last()->text, "No user code filename selected.");
  EXPECT_EQ(boxes.last()->caption, "Warning");
  EXPECT_EQ(boxes.last()->flags, platform::kMbOk | platform::kMbIconError);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(downloads, 0);
}

// A period below one servo period would reach the card as a watchdog rate
// of -1 and a gathering period of 0: Implement and OK refuse it with the
// bounds box and keep everything as it was.
TEST_F(SetupAlgorithmTest, APeriodBelowOneServoPeriodIsRefusedByImplementAndOk) {
  link.OnlineFlag = -1;
  setup.SetFileLabel(algorithm);
  program.Config.Ts = 0.001768;
  program.Config.USRAlgorithmFilename = "before.alg";
  // Zero, just below one period, negative and unreadable text are all refused alike.
  for (const char* period : {"0", "0.000883", "-1", "x"}) {
    SCOPED_TRACE(period);
    boxes.Clear();
    setup.set_ts_text(period);
    EXPECT_EQ(Implement(), ImplementResult::kBadSamplePeriod);
    EXPECT_FALSE(setup.Ok());
    // Both Implement and OK show the bounds box, hence two per period.
    ASSERT_EQ(boxes.count(), 2u);
    for (const auto& box : boxes.boxes()) {
      EXPECT_EQ(box.text, "Sample period must be larger than .000884");
      EXPECT_EQ(box.caption, "Bad Value");
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(program.Config.Ts, 0.001768);
    EXPECT_EQ(program.Config.USRAlgorithmFilename, "before.alg");
  }
  // Four periods, two refusals each, one beep per refusal: eight.
  EXPECT_EQ(windows.beeps, 8);
  EXPECT_EQ(downloads, 0);

  // One servo period itself is taken.
  boxes.Clear();
  setup.set_ts_text("0.000884");
  EXPECT_TRUE(setup.Ok());
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(program.Config.Ts, 0.000884);
  EXPECT_EQ(program.Config.USRAlgorithmFilename, algorithm);
}

TEST_F(SetupAlgorithmTest, ImplementStopsTheCardThenDownloadsWithThePeriodOfTheBox) {
  link.OnlineFlag = -1;
  setup.SetFileLabel(algorithm);
  setup.set_ts_text("0.001768");
  EXPECT_EQ(Implement(), ImplementResult::kImplemented);
  EXPECT_EQ(setup.last_implement(), ImplementResult::kImplemented);
  // -1 marks the completed download; the text without END below sets it to 0.
  EXPECT_EQ(link.LastLinkStatus, -1);
  EXPECT_EQ(program.Config.Ts, 0.001768);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(boxes.count(), 0u);
  // The kill without the rotor's commands, then the download's stop.
  const Strings kill = {"DIS PLCC 0", "M100=0", "M101=1",  "M104=0",  "&2Q&1Q",
                        "M126=0",     "M121=0", "M124=0", "M330=I10", "M30=I10", "I5=0"};
  ASSERT_GE(link.sent.size(), kill.size());
  // The card first receives the kill sequence, and the last command sent is "#4J/".
  EXPECT_EQ(Strings(link.sent.begin(), link.sent.begin() + kill.size()), kill);
  EXPECT_EQ(link.sent.back(), "#4J/");
  // The watchdog of the expanded program counts the box's period.
  EXPECT_NE(ReadSetupFile("plc0.$$$").find("IF(L108>1)"), std::string::npos);
  // Cancel after Implement: the implemented period stays, the file is not stored.
  EXPECT_EQ(program.Config.USRAlgorithmFilename, ExperimentConfiguration().USRAlgorithmFilename);

  // A text without END implements nothing and says so.
  view.text = "BEGIN\n";
  // Without END nothing is implemented: no download window (downloads stays 1) and the link status
  // drops to 0.
  EXPECT_EQ(Implement(), ImplementResult::kNotImplemented);
  EXPECT_EQ(setup.last_implement(), ImplementResult::kNotImplemented);
  EXPECT_EQ(link.LastLinkStatus, 0);
  EXPECT_EQ(downloads, 1);
}

TEST_F(SetupAlgorithmTest, BatchTimerImplementsAndClosesOnceOnlyInABatchRun) {
  program.Config.Ts = 0.002;
  setup.set_ts_text("0.001768");
  // Outside a batch run the timer returns false on every tick and stores nothing, so Ts keeps
  // 0.002.
  EXPECT_FALSE(setup.BatchTimer([this] { ++downloads; return true; }));  // not a batch run
  EXPECT_FALSE(setup.BatchTimer([this] { ++downloads; return true; }));
  EXPECT_EQ(program.Config.Ts, 0.002);

  // Offline in a batch run: Implement does nothing, OK stores and closes.
  SetupAlgorithm batch(program, view);
  // -1 turns batch mode on; from here the first tick implements, runs OK and closes.
  program.BatchModeFlag = -1;
  batch.SetFileLabel(algorithm);
  batch.set_ts_text("0.001768");
  EXPECT_TRUE(batch.BatchTimer([this] { ++downloads; return true; }));
  EXPECT_EQ(batch.last_implement(), ImplementResult::kOffline);
  EXPECT_EQ(program.Config.Ts, 0.001768);
  EXPECT_EQ(program.Config.USRAlgorithmFilename, algorithm);
  // A second tick returns false: the timer acts once per window.
  EXPECT_FALSE(batch.BatchTimer([this] { ++downloads; return true; }));
  EXPECT_EQ(downloads, 0);
  EXPECT_TRUE(link.sent.empty());

  // Online with a refused period: nothing implemented or stored, and the
  // window closes all the same (nobody would ever close it).
  link.OnlineFlag = -1;
  SetupAlgorithm refused(program, view);
  refused.SetFileLabel(algorithm);
  refused.set_ts_text("0");
  // Set after SetFileLabel, so the check below proves the refused OK did not store the label's
  // file.
  program.Config.USRAlgorithmFilename = "before.alg";
  EXPECT_TRUE(refused.BatchTimer([this] { ++downloads; return true; }));
  EXPECT_EQ(refused.last_implement(), ImplementResult::kBadSamplePeriod);
  EXPECT_EQ(program.Config.Ts, 0.001768);
  EXPECT_EQ(program.Config.USRAlgorithmFilename, "before.alg");
  EXPECT_TRUE(link.sent.empty());
  // One bounds box from Implement and one from OK.
  EXPECT_EQ(boxes.count(), 2u);
}

TEST(CaretPositionTextTest, CountsFromOne) {
  // Zero-based line and column come out one-based.
  EXPECT_EQ(CaretPositionText(0, 0), " Line: 1,   Column: 1");
  EXPECT_EQ(CaretPositionText(6, 11), " Line: 7,   Column: 12");
  // The largest int line still prints as 2147483648, so adding one does not wrap at 32 bits.
  EXPECT_EQ(CaretPositionText(2147483647LL, 0), " Line: 2147483648,   Column: 1");
}

TEST(AlgorithmFileTest, LinesEndWithCrLfOnDiskAndALineFeedInTheView) {
  zimo::testing::TempHome home;
  const std::string file = (home.path() / "a.alg").string();
  // Each line feed becomes CRLF on disk, and no newline is added after the last line.
  ASSERT_TRUE(WriteAlgorithmFile(file, "BEGIN\nP1=2\nEND"));
  EXPECT_EQ(ReadSetupFile(file), "BEGIN\r\nP1=2\r\nEND");
  std::string text;
  ASSERT_TRUE(ReadAlgorithmFile(file, text));
  EXPECT_EQ(text, "BEGIN\nP1=2\nEND");

  std::string why;
  text = "kept";
  // A missing file and a folder both fail; the folder's reason is checked, and the text keeps its
  // old value.
  EXPECT_FALSE(ReadAlgorithmFile((home.path() / "none.alg").string(), text, &why));
  EXPECT_FALSE(ReadAlgorithmFile(home.path().string(), text, &why));
  EXPECT_EQ(why, "it is a folder");
  EXPECT_EQ(text, "kept");
  // A file in a missing folder fails with a non-empty reason.
  EXPECT_FALSE(WriteAlgorithmFile((home.path() / "no" / "dir.alg").string(), "x", &why));
  EXPECT_FALSE(why.empty());
}

// Each token is {start, length, kind}; plain names such as KP, ERR or CMD get no token.
TEST(AlgorithmLexerTest, TokensByKind) {
  AlgorithmLexParams params;
  params.comment_starts = {";", "//"};
  params.reserved_words = {"BEGIN", "CONTROL_EFFORT", "IF"};
  struct Row {
    const char* line;
    std::vector<AlgorithmToken> tokens;
  };
  // "if" matching IF shows reserved words ignore case, and "$1F" is one three-character number.
  // L108 comes out as an M-variable token, while a lone P gets none. An unterminated string runs
  // to the line's end. A single slash is an operator even though "//" starts a comment.
  const Row rows[] = {
      {"CONTROL_EFFORT = KP*ERR ; gain",
       {{0, 14, kTokenReservedWord}, {15, 1, kTokenOperator}, {19, 1, kTokenOperator},
        {24, 6, kTokenComment}}},
      {"  #define KP 0.3", {{2, 7, kTokenDirective}, {13, 3, kTokenNumber}}},
      {"if(p110>$1F) // x", {{0, 2, kTokenReservedWord}, {2, 1, kTokenOperator},
                              {3, 4, kTokenPVariable}, {7, 1, kTokenOperator},
                              {8, 3, kTokenNumber}, {11, 1, kTokenOperator},
                              {13, 4, kTokenComment}}},
      {"CMD\"ENDG\" i5 Q3 m100 L108 P",
       {{3, 6, kTokenString}, {10, 2, kTokenIVariable}, {13, 2, kTokenQVariable},
        {16, 4, kTokenMVariable}, {21, 4, kTokenMVariable}}},
      {"\"open string", {{0, 12, kTokenString}}},
      {"begin .5", {{0, 5, kTokenReservedWord}, {6, 2, kTokenNumber}}},
      {"a/b", {{1, 1, kTokenOperator}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(LexAlgorithmLine(row.line, params), row.tokens);
  }
}

TEST(AlgorithmLexerTest, ReservedWordFileHoldsTheLanguageAndTheMacros) {
  std::set<std::string> words;
  // LABPROG_PROGRAM_DIR is pasted with the literal into one path string.
  ASSERT_TRUE(LoadReservedWords(LABPROG_PROGRAM_DIR "/qel.rw", words));
  for (const char* word : {"BEGIN", "END", "IF", "ENDIF", "WHILE", "ENDWHILE", "AND", "OR",
                           "ELSE", "SIN", "ATAN2", "SQRT", "CONTROL_EFFORT", "CONTROL_EFFORT1",
                           "CONTROL_EFFORT2", "CMD_POS", "CMD1_POS", "CMD2_POS", "ENC1_POS",
                           "ENC2_POS", "ENC3_POS", "ENC4_POS", "SENSOR1_POS", "SENSOR2_POS"}) {
    EXPECT_EQ(words.count(word), 1u) << word;
  }
  // The comment marker is not among the loaded words, and a missing file makes the load fail.
  EXPECT_EQ(words.count(";"), 0u);
  EXPECT_FALSE(LoadReservedWords("/no/such/qel.rw", words));
}

}  // namespace
}  // namespace setup_algorithm_test
}  // namespace zimo::labprog
