// The lab program's command path end to end: VoctoKS created in-process
// from its registration, bound to the real Corvan32, talking to a
// simulated card on a pseudo-terminal registered as device 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/inproc.h"
#include "controls/control.h"
#include "labprog/card_actions.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_poll.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/module.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "tests/serial_card_fixture.h"

namespace zimo::labprog {
namespace {

namespace fs = std::filesystem;

class Site : public controls::ControlSite {
 public:
  bool UserMode() const override { return true; }
  std::string DisplayName() const override { return "VoctoKS"; }
  uint32_t BackColor() const override { return 0; }
  bool UIDead() const override { return false; }
  void OnChanged(automation::DispId) override {}
  void OnModified(bool) override {}
};

TEST(CardLinkTest, ConnectionAndPollReachTheCard) {
  zimo::testing::TempHome home;
  corvan::testing::RegisterSerialDevice(0, 1);
  corvan::testing::SerialCard card(1);
  corvan::testing::StandInServer server;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes(boxes);
  const fs::path dir = home.path() / "work";
  fs::create_directories(dir);
  std::ofstream(dir / "VoctoKS.INI", std::ios::binary)
      << "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
  const fs::path old_dir = fs::current_path();
  fs::current_path(dir);
  card.card().SetPVar(1000, 3);  // the plant
  card.card().SetPVar(666, 1);
  card.card().SetMVar(10, 3200);

  auto library = platform::Module::Load((zimo::testing::BinDir() / "libvoctoks.so").string());
  ASSERT_TRUE(library.ok()) << library.status().ToString();
  auto reg = library->Function<int32_t()>("DllRegisterServer");
  ASSERT_TRUE(reg.ok());
  ASSERT_EQ((*reg)(), 0);
  std::shared_ptr<automation::Dispatch> object;
  ASSERT_EQ(automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object), automation::S_OK);
  Site site;
  auto* control = static_cast<controls::Control*>(object.get());
  control->UseMessageService(&boxes);
  control->SetClientSite(&site);
  control->InitNew();
  {
    VoctoClass vocto(object);
    StatusWindow window;
    ControllerLink link(vocto, window);
    testing::RecordingShellWindows shell;
    LabProgram program(link, shell);
    link.set_program(&program);
    program.Config.UserUnits = "counts";
    program.Config.UnitsScaleFactor = 1;
    EXPECT_TRUE(link.ConnectController());
    EXPECT_EQ(window.ApparatusPanel.text, " Apparatus:  Model R-32 with K88");
    EXPECT_EQ(program.ApparatusTag, "3");
    PollTick(program, window);
    EXPECT_EQ(window.CmdPosLabel.text, "100 counts");
    const std::vector<std::string> received = card.received();
    std::vector<std::string> wanted = {"^X", "i3=2", "i9=0", "?", "P1000", "P666", "P1021", "M10",
                                       "M136"};
    for (const std::string& entry : wanted) EXPECT_TRUE(card.Received(entry)) << entry;
  }
  control->SetClientSite(nullptr);
  control->UseMessageService(nullptr);
  object.reset();
  fs::current_path(old_dir);
}

// Once the communication library has reached the server, its client
// runtime runs a thread of its own until the process ends; the library
// therefore stays loaded when its last user frees it (an unload left that
// thread to run in unmapped code at the program's exit).
TEST(CardLinkTest, CommunicationLibraryStaysLoadedUnderItsClientThread) {
  zimo::testing::TempHome home;
  corvan::testing::RegisterSerialDevice(0, 1);
  corvan::testing::SerialCard card(1);
  corvan::testing::StandInServer server;
  const fs::path file = zimo::testing::BinDir() / "libcorvan32.so";
  ASSERT_FALSE(platform::IsModuleLoaded(file));
  auto library = platform::Module::Load(file.string());
  ASSERT_TRUE(library.ok()) << library.status().ToString();
  auto open = library->Function<int32_t(uint32_t)>("OpenZimoDevice");
  auto close = library->Function<int32_t(uint32_t)>("CloseZimoDevice");
  ASSERT_TRUE(open.ok() && close.ok());
  // On a thread that ends, as the exit ends the program's: what the library
  // keeps per thread then no longer holds it.
  std::thread([&] {
    EXPECT_NE((*open)(0), 0);
    (*close)(0);
  }).join();
  ASSERT_TRUE(library->Free().ok());
  EXPECT_TRUE(platform::IsModuleLoaded(file));
}

// The program's clock for a run against the card, whose own clock stands
// still: a wait of the program lasts `stretch` times as long as asked and
// moves the card's servo on to the program's time, so that both clocks
// agree whenever the program waits. (The port's reads still wait in real
// time; the communication library keeps its own clock.)
class CardPacedClock : public platform::Clock {
 public:
  CardPacedClock(cardsim::Card& card, int stretch) : card_(card), stretch_(stretch) {
    fake_.set_auto_advance(true);
  }
  platform::Micros Now() const override { return fake_.Now(); }
  bool WaitUntil(platform::Micros deadline, std::stop_token stop) override {
    const platform::Micros now = fake_.Now();
    if (deadline > now) fake_.WaitUntil(now + (deadline - now) * stretch_, stop);
    std::lock_guard<std::mutex> lock(mu_);
    const double now_ms = static_cast<double>(fake_.Now().count()) / 1000.0;
    const double cycle_ms = card_.IVar(10) / 8388608.0;
    const double behind = now_ms - card_.SimulatedMs();
    if (behind > 0) card_.AdvanceServo(static_cast<int>(std::ceil(behind / cycle_ms)));
    return !stop.stop_requested();
  }
  using platform::Clock::WaitUntil;

 private:
  cardsim::Card& card_;
  const int stretch_;
  platform::FakeClock fake_;
  std::mutex mu_;
};

// The download of a personality file against a card that is busy for a
// while after "save" and after "$$$".
class DownloadToCardTest : public ::testing::Test {
 protected:
  // `char_timeout_ms`: the link's wait for the card's next character (0:
  // the fixtures' long one).
  void Start(double busy_after_save_ms, int stretch, std::uint32_t char_timeout_ms = 0) {
    corvan::testing::RegisterSerialDevice(0, 1);
    if (char_timeout_ms != 0) {
      ASSERT_EQ(corvan::SetLocationRegDword(corvan::kLocationSerial, 1, "SerCharTimeout",
                                            char_timeout_ms),
                1);
    }
    cardsim::CardModel model = cardsim::CardModel::Older();
    model.busy_after_save_ms = busy_after_save_ms;
    model.busy_after_reset_ms = 500;
    model.i10 = 0xFFFFFF;  // the longest servo cycle (2 ms): fewer cycles to run while it waits
    card = std::make_unique<corvan::testing::SerialCard>(1, model);
    clock = std::make_unique<CardPacedClock>(card->card(), stretch);
    scoped_clock = std::make_unique<platform::ScopedClock>(*clock);
    const fs::path dir = home.path() / "work";
    fs::create_directories(dir);
    std::ofstream(dir / "VoctoKS.INI", std::ios::binary)
        << "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
    std::ofstream(dir / "three.zko", std::ios::binary) << "P1000=3\r\nP11=2 ; two\r\nP12=3\r\n";
    old_dir = fs::current_path();
    fs::current_path(dir);
    card->card().SetPVar(1000, 3);  // the plant
    auto library = platform::Module::Load((zimo::testing::BinDir() / "libvoctoks.so").string());
    ASSERT_TRUE(library.ok()) << library.status().ToString();
    auto reg = library->Function<int32_t()>("DllRegisterServer");
    ASSERT_TRUE(reg.ok());
    ASSERT_EQ((*reg)(), 0);
    ASSERT_EQ(automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object),
              automation::S_OK);
    control = static_cast<controls::Control*>(object.get());
    control->UseMessageService(&boxes);
    control->SetClientSite(&site);
    control->InitNew();
    vocto = std::make_unique<VoctoClass>(object);
    link = std::make_unique<ControllerLink>(*vocto, window);
    program = std::make_unique<LabProgram>(*link, shell);
    link->set_program(program.get());
    ASSERT_TRUE(link->ConnectController());
    ASSERT_EQ(program->ApparatusTag, "3");
    first_entry = card->received().size();
  }
  void TearDown() override {
    program.reset();
    link.reset();
    vocto.reset();
    if (control != nullptr) {
      control->SetClientSite(nullptr);
      control->UseMessageService(nullptr);
    }
    object.reset();
    if (!old_dir.empty()) fs::current_path(old_dir);
  }
  // What the card received since the connection at the start. The
  // library's flush sends a Ctrl-X of its own when the card's output is
  // still arriving, which depends on the moment; a Ctrl-X repeated at once
  // is shown once.
  std::vector<std::string> Received() const {
    const std::vector<std::string> all = card->received();
    std::vector<std::string> entries;
    for (size_t i = first_entry; i < all.size(); ++i) {
      if (all[i] == "^X" && !entries.empty() && entries.back() == "^X") continue;
      entries.push_back(all[i]);
    }
    return entries;
  }

  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  std::unique_ptr<corvan::testing::SerialCard> card;
  std::unique_ptr<CardPacedClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped_clock;
  corvan::testing::StandInServer server;
  fs::path old_dir;
  std::shared_ptr<automation::Dispatch> object;
  controls::Control* control = nullptr;
  Site site;
  StatusWindow window;
  testing::RecordingShellWindows shell;
  std::unique_ptr<VoctoClass> vocto;
  std::unique_ptr<ControllerLink> link;
  std::unique_ptr<LabProgram> program;
  size_t first_entry = 0;
};

// A reconnection: the control opens the card again (the library sets the
// line up), then the program's own questions. The program's own Ctrl-X is
// followed by the library's, which clears the line up to its echo before
// the next command (shown once, as every repeated Ctrl-X).
const std::vector<std::string> kReconnect = {
    "^Z", "I3=2?", "^X",   "I4=0", "@0",    "I3=2I6=1I63=1I64=1", "^X",
    "?",  "^X",    "i3=2", "i9=0", "?", "P1000", "P666", "P1021"};
// After a question the card left unanswered, the library settles the line
// before the next command.
const std::vector<std::string> kSettle = {"I3=2 I6=1", "^X"};

// The entries one a line, so that a failure shows the whole log.
std::string Lines(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  return text;
}
std::string Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return Lines(all);
}

// Waits ten times as long as asked: the card, busy 1.5 s after a save,
// leaves "p0" unanswered at 0 and 1 s and answers at 2 s.
TEST_F(DownloadToCardTest, WholeDownloadWaitsOutTheBusyCard) {
  Start(1500, 10);
  Download download(*program, window);
  download.Run("three.zko");
  (void)link->ConnectController();  // the Download item's own, after the window
  const std::vector<std::string> head = {
      "^X", "$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0", "i3=2", "P1000=3", "P11=2 ",
      "P12=3", "cls", "save"};
  EXPECT_EQ(Lines(Received()), Join({head, {"p0"}, kSettle, {"p0"}, kSettle, {"p0"}, {"$$$"}, kReconnect,
                              kReconnect}));
  EXPECT_EQ(link->OnlineFlag, -1);
  EXPECT_EQ(program->ApparatusTag, "3");
  EXPECT_DOUBLE_EQ(card->card().PVar(11), 2.0);
  EXPECT_TRUE(boxes.boxes().empty());
}

// Waits a hundred times as long as asked: the card, busy 40 s after the
// save, leaves "p0" unanswered at 0, 10, 20 and 30 s; the program gives up
// there (it would have had an answer at 40 s) and goes on with the reset,
// which the card takes after the long pause: the reconnection finds it.
TEST_F(DownloadToCardTest, ACardSilent40SecondsAfterSaveIsGivenUpOnAfter30) {
  Start(40000, 100);
  Download download(*program, window);
  download.Run("three.zko");
  const std::vector<std::string> got = Received();
  auto save = std::find(got.begin(), got.end(), "save");
  ASSERT_NE(save, got.end());
  EXPECT_EQ(Lines(std::vector<std::string>(save, got.end())),
            Join({{"save", "p0"}, kSettle, {"p0"}, kSettle, {"p0"}, kSettle, {"p0"}, kSettle,
                  {"$$$"}, kReconnect}));
  EXPECT_EQ(link->OnlineFlag, -1);
}

// Over the real link: a line the card refuses is answered (its error) and
// the download goes on to the save; a line whose answer comes only after
// the link gave up waiting ends the download there, and that late answer
// is taken for no other exchange: the card is found again as the plant it
// is. The answer is held until the link's recovery line after that line's
// time-out has reached the card, so it is late whatever the machine's pace.
TEST_F(DownloadToCardTest, ARefusedLineGoesOnAndALateAnswerEndsTheDownload) {
  // The lines before the late one get room for a loaded machine's stalls.
  Start(0, 1, corvan::testing::kSilentPartWayCharTimeoutMs);
  std::ofstream("refused.zko", std::ios::binary) << "; head\r\nP1000=3\r\nFOO BAR\r\nP11=7\r\n";
  {
    Download download(*program, window);
    EXPECT_TRUE(download.Run("refused.zko"));
    EXPECT_TRUE(boxes.boxes().empty());
    const std::vector<std::string> got = Received();
    const auto refused = std::find(got.begin(), got.end(), "FOO BAR");
    ASSERT_NE(refused, got.end());
    EXPECT_NE(std::find(refused, got.end(), "save"), got.end());
    EXPECT_DOUBLE_EQ(card->card().PVar(11), 7.0);
  }
  ASSERT_EQ(link->OnlineFlag, -1);
  first_entry = card->received().size();
  // From here: "$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0",
  // "i3=2", then the file's lines; the seventh is "P11=2 ".
  card->card().script().HoldRepliesAfter(6);
  std::thread release([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> got = Received();
      const auto held = std::find(got.begin(), got.end(), "P11=2 ");
      if (std::find(held, got.end(), "I3=2 I6=1") != got.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    card->card().script().HoldReplies(false);
  });
  Download download(*program, window);
  const bool downloaded = download.Run("three.zko");
  release.join();
  EXPECT_FALSE(downloaded);
  const std::vector<std::string> got = Received();
  const auto late = std::find(got.begin(), got.end(), "P11=2 ");
  ASSERT_NE(late, got.end());
  for (const char* after : {"P12=3", "cls", "save", "$$$"}) {
    EXPECT_EQ(std::find(late, got.end(), after), got.end()) << after << "\n" << Lines(got);
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "The controller stopped answering during the download (line 2 of three.zko): the "
            "card was not saved. Please download again before using system.");
  EXPECT_EQ(link->OnlineFlag, -1);
  EXPECT_EQ(program->ApparatusTag, "3");
}

}  // namespace
}  // namespace zimo::labprog
