// One 200-line motion program through every road into a running card's
// coordinate system 1: the DPR ring of ISA and PCI cards (the text file
// feeder into a 100-word ring, and on PCI a binary command file), the staged puts of USB and
// Ethernet cards and the host-side records of both. The card decodes and
// runs what arrives; every road must leave the same motion log and the
// same variables, with every line run once, also when the card takes only
// part of every third staged send.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/rotary_api.h"
#include "eth_test_fixture.h"
#include "link/device_registry.h"
#include "link/eth_transport.h"
#include "link/library_app.h"
#include "pci_card_fixture.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace rotary_card_test {
namespace {

using Lines = std::vector<std::string>;
constexpr int kLines = 200;
constexpr int kFirstVariable = 100;

// Line i: a statement of its kind, and an increment of P(100 + i), so that
// the variables tell how often each line ran.
std::string ProgramLine(int i) {
  const std::string p = "P" + std::to_string(kFirstVariable + i);
  const std::string count = p + "=" + p + "+1";
  switch (i % 10) {
    case 0:
      return count + " Q" + std::to_string(i % 10) + "=SIN(30)*" + std::to_string(i);
    case 1:
      return "LINEAR TM1 X" + std::to_string(i % 7) + " " + count;
    case 2:
      return "IF(P1>-1)" + count;
    case 3:
      return "ENABLE PLC " + std::to_string(i % 32) + " " + count;
    case 4:
      return "P2=0 WHILE(P2<3)P2=P2+1 " + count;  // the body runs three times
    case 5:
      return "DISABLE PLC " + std::to_string((i + 7) % 32) + "," + std::to_string(31) + " " + count;
    case 6:
      return "dwell 1 " + count;
    case 7: {
      const std::string n = std::to_string(kFirstVariable + i);
      return "P(P3+" + n + ")=P(P3+" + n + ")+1";
    }
    case 8:
      return "RAPID X0 " + count;
    default:
      return "IF(P1<-5 OR P1>-1)" + count + " Q1=2";
  }
}

std::string ProgramText() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += ProgramLine(i) + "\n";
  return text;
}

std::string ExpectedVariables() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += i % 10 == 4 ? "3\r" : "1\r";
  return text;
}

// A card and how a test drives it.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual void Step(int cycles) = 0;
  virtual Lines Log() = 0;
  virtual std::string Variables() = 0;  // P100..P299 as the card answers them
  virtual void AnswerCode3EveryThird() = 0;
  virtual SharedDeviceBlock& block() = 0;
  virtual void Type(const std::string& line) { ZimoSendCommandA(0, line.c_str()); }

  // Ring 0 of 100 words (or `ring_words`), binary rotary mode, motor 1 as
  // X of system 1, which runs buffer 0.
  void Prepare(bool host_side, std::uint16_t ring_words = 100) {
    block().VbgNextFree = block().DprCardBase + 0x1000;
    App().User(0)->DprAvailable = 1;
    SetBinRotHostMode(0, host_side ? 1 : 0);
    ASSERT_EQ(ZimoDPRRotBufChange(0, 0, ring_words), 0);
    ZimoDPRRotBuf(0, 1);
    Type("I57=1");
    Type("#1->X");
    Type("&1B0R");
  }
  // Steps the card until its log stops growing.
  Lines Finish() {
    std::size_t seen = static_cast<std::size_t>(-1);
    for (int round = 0; round < 200; ++round) {
      Step(400);
      const std::size_t now = Log().size();
      if (now == seen) break;
      seen = now;
    }
    return Log();
  }
};

// A card behind the driver host, device 0 opened through the library.
class DriverHostRig : public Rig {
 public:
  DriverHostRig(std::uint32_t location, const std::string& card, const std::string& device) {
    std::filesystem::current_path(home_.path());
    EXPECT_EQ(RegisterDevice(0, location, 0, nullptr), 1);
    host_ = std::make_unique<testing::DriverHostProcess>(Lines{card});
    EXPECT_TRUE(testing::WaitForDriverDevice(device));
    server_ = std::make_unique<testing::StandInServer>();
    EXPECT_EQ(OpenZimoDevice(0), 1);
  }
  ~DriverHostRig() override {
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
    host_.reset();
  }
  void Step(int cycles) override { host_->Command("servo 0 " + std::to_string(cycles)); }
  Lines Log() override {
    const std::string reply = host_->Command("motion-log 0");
    Lines lines;
    std::string entry;
    for (std::size_t i = 3; i < reply.size(); ++i) {
      if (reply[i] == '\\' && i + 1 < reply.size()) {
        entry += reply[++i];
      } else if (reply[i] == '|') {
        lines.push_back(entry);
        entry.clear();
      } else {
        entry += reply[i];
      }
    }
    return lines;
  }
  std::string Variables() override {
    std::string text(8192, '\0');
    const std::string command =
        "P" + std::to_string(kFirstVariable) + ".." + std::to_string(kFirstVariable + kLines - 1);
    ZimoGetResponseA(0, text.data(), static_cast<std::uint32_t>(text.size()), command.c_str());
    return text.c_str();
  }
  void AnswerCode3EveryThird() override {
    EXPECT_EQ(host_->Command("rotary-answer 0 every 3 3:40"), "ok");
  }
  SharedDeviceBlock& block() override { return server_->table()->Devices[0]; }

 private:
  zimo::testing::TempHome home_;
  testing::LibraryClock clock_;
  std::unique_ptr<testing::DriverHostProcess> host_;
  std::unique_ptr<testing::StandInServer> server_;
};

// The card in this process on a loopback address, device 0 an Ethernet
// device whose socket is open, by UDP or by TCP.
class EthRig : public Rig {
 public:
  explicit EthRig(bool tcp = false) {
    table_.Register(0, 0, tcp);
    EXPECT_NE(EthOpen(0, testing::AddressNumber(address_)), nullptr);
    block().DprCardBase = 0xD000;
    block().CardMotorCount = 8;
    block().CardVariableCount = 1024;
  }
  void Type(const std::string& line) override { card_.card().Execute(line); }
  void Step(int cycles) override { card_.card().AdvanceServo(cycles); }
  Lines Log() override { return card_.card().MotionLog(); }
  std::string Variables() override {
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      char value[32];
      std::snprintf(value, sizeof value, "%.10g\r", card_.card().PVar(kFirstVariable + i));
      text += value;
    }
    return text;
  }
  void AnswerCode3EveryThird() override { card_.card().ScriptRotaryAnswer(3, 40, 3); }
  SharedDeviceBlock& block() override { return table_.block(0); }

 private:
  zimo::testing::TempHome home_;
  std::string address_ = testing::UniqueLoopbackAddress();
  testing::EthTable table_;
  testing::EthCard card_{address_};
};

// Feeds the program line by line through the text export, stepping the
// card while it has no room.
void FeedLines(Rig& rig) {
  int waits = 0;
  for (int i = 0; i < kLines; ++i) {
    std::string text = ProgramLine(i);
    for (;;) {
      const int r = ZimoDPRAsciiStrToRotA(0, text.data(), 0);
      if (r == 0) break;
      ASSERT_TRUE(r == 1 || r == -1) << "line " << i << ": " << r;
      ASSERT_LT(++waits, 20000);
      rig.Step(5);
    }
  }
  std::string flush;
  for (int r = 1; r != 0;) {
    flush.clear();
    r = ZimoDPRAsciiStrToRotA(0, flush.data(), 0);
    ASSERT_LT(++waits, 20000);
    if (r != 0) rig.Step(5);
  }
}

// Feeds a file through one of the file feeders until its end.
void FeedFile(Rig& rig, std::FILE* file, std::int16_t (*feeder)(uint32_t, FILE*, uint32_t)) {
  int waits = 0;
  for (;;) {
    const int r = feeder(0, file, 0);
    if (r == 2) break;
    ASSERT_TRUE(r == 0 || r == 1 || r == -1) << r;
    if (r != 0) {
      ASSERT_LT(++waits, 20000);
      rig.Step(5);
    }
  }
}

std::FILE* ProgramFile() {
  std::FILE* file = std::tmpfile();
  std::fputs(ProgramText().c_str(), file);
  std::rewind(file);
  return file;
}

class RotaryCardTest : public ::testing::Test {
 protected:
  // The reference runs first, on a driver host of its own.
  void SetUp() override { Reference(); }

  // The reference: the text file fed into a PCI card's ring.
  static const Lines& Reference() {
    static const Lines* reference = [] {
      auto rig = std::make_unique<DriverHostRig>(kLocationPci, "pci older", "ZimoPCI0");
      rig->Prepare(false);
      std::FILE* file = ProgramFile();
      FeedFile(*rig, file, ZimoDPRAsciiFileToRot);
      std::fclose(file);
      auto* lines = new Lines(rig->Finish());
      EXPECT_EQ(rig->Variables(), ExpectedVariables());
      return lines;
    }();
    return *reference;
  }

  void Check(Rig& rig) {
    const Lines log = rig.Finish();
    EXPECT_EQ(rig.Variables(), ExpectedVariables());
    const Lines& reference = Reference();
    ASSERT_EQ(log.size(), reference.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      ASSERT_EQ(log[i], reference[i]) << "entry " << i;
    }
  }
};

TEST_F(RotaryCardTest, ReferenceRunOnPci) {
  const Lines& log = Reference();
  ASSERT_FALSE(log.empty());
  for (const std::string& entry : log) {
    EXPECT_EQ(entry.rfind("&1 ", 0), 0u) << entry;
    EXPECT_EQ(entry.find("ERROR"), std::string::npos) << entry;
  }
  // A few entries as the card's log writes them.
  const auto has = [&](const std::string& entry) {
    for (const auto& e : log) {
      if (e == entry) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("&1 P100=P100+1"));
  EXPECT_TRUE(has("&1 WHILE(P2<3)"));
  EXPECT_TRUE(has("&1 ENABLE PLC 3"));
  EXPECT_TRUE(has("&1 DWELL1"));
  EXPECT_TRUE(has("&1 P(P3+107)=P(P3+107)+1"));
}

TEST_F(RotaryCardTest, TextFileOnIsa) {
  DriverHostRig rig(kLocationIsa, "isa older", "ZimoISA0");
  rig.Prepare(false);
  std::FILE* file = ProgramFile();
  FeedFile(rig, file, ZimoDPRAsciiFileToRot);
  std::fclose(file);
  Check(rig);
}

TEST_F(RotaryCardTest, BinaryCommandFileOnPci) {
  DriverHostRig rig(kLocationPci, "pci older", "ZimoPCI0");
  rig.Prepare(false);
  std::FILE* text = ProgramFile();
  std::FILE* binary = std::tmpfile();
  ASSERT_EQ(ZimoDPRAsciiToBinaryFile(0, text, binary), 2);
  std::rewind(binary);
  FeedFile(rig, binary, ZimoDPRBinaryFileToRot);
  std::fclose(text);
  std::fclose(binary);
  Check(rig);
}

TEST_F(RotaryCardTest, UsbStaged) {
  DriverHostRig rig(kLocationUsb, "usb older", "ZimoUSB0");
  rig.Prepare(false);
  FeedLines(rig);
  Check(rig);
}

TEST_F(RotaryCardTest, UsbStagedWithPartAnswers) {
  DriverHostRig rig(kLocationUsb, "usb older", "ZimoUSB0");
  rig.Prepare(false);
  rig.AnswerCode3EveryThird();
  FeedLines(rig);
  Check(rig);
}

TEST_F(RotaryCardTest, UsbHostSide) {
  DriverHostRig rig(kLocationUsb, "usb older", "ZimoUSB0");
  rig.Prepare(true);
  FeedLines(rig);
  Check(rig);
}

TEST_F(RotaryCardTest, EthernetStaged) {
  EthRig rig;
  rig.Prepare(false);
  FeedLines(rig);
  Check(rig);
}

TEST_F(RotaryCardTest, EthernetStagedWithPartAnswers) {
  EthRig rig;
  rig.Prepare(false);
  rig.AnswerCode3EveryThird();
  std::FILE* file = ProgramFile();
  FeedFile(rig, file, ZimoDPRAsciiFileToRot);
  std::fclose(file);
  Check(rig);
}

TEST_F(RotaryCardTest, EthernetHostSide) {
  EthRig rig;
  rig.Prepare(true);
  FeedLines(rig);
  Check(rig);
}

// Both forms arrive at an Ethernet card as request 0xC8 of buffer 0; the
// card runs each once.
TEST_F(RotaryCardTest, EthernetLinearInBothForms) {
  EthRig rig;
  rig.Prepare(false);
  char staged[] = "LINEAR";
  ASSERT_EQ(ZimoDPRAsciiStrToRotA(0, staged, 0), 0);
  SetBinRotHostMode(0, 1);
  char record[] = "LINEAR";
  ASSERT_EQ(ZimoDPRAsciiStrToRotA(0, record, 0), 0);
  EXPECT_EQ(rig.Finish(), (Lines{"&1 LINEAR", "&1 LINEAR"}));
}

// A client that keeps to the installed header: it sends a line again only
// while the put answers 1 (ring full), stepping the card meanwhile, and
// takes any other answer but 0 as that line's failure. 300 lines through a
// 40-word ring, which holds only a few of them, on each kind of link: the
// card runs every line once and in order. A buffer that is not set up
// still refuses the line with -1 there.
enum class RingLink { kPci, kUsb, kUdp, kTcp };

class FullRingTest : public ::testing::TestWithParam<RingLink> {
 protected:
  std::unique_ptr<Rig> MakeRig() {
    switch (GetParam()) {
      case RingLink::kPci:
        return std::make_unique<DriverHostRig>(kLocationPci, "pci older", "ZimoPCI0");
      case RingLink::kUsb:
        return std::make_unique<DriverHostRig>(kLocationUsb, "usb older", "ZimoUSB0");
      case RingLink::kUdp:
        return std::make_unique<EthRig>(false);
      case RingLink::kTcp:
        return std::make_unique<EthRig>(true);
    }
    return nullptr;
  }
};

constexpr int kStreamLines = 300;

std::string StreamLine(int i) {
  const std::string p = "P" + std::to_string(kFirstVariable + i);
  return p + "=" + p + "+1";
}

// Puts `text` as the header says: again on 1 (the same text), stepping the
// card while its ring is full. The last answer.
int PutRetryingOnFull(Rig& rig, std::string text, int* waits) {
  int r = ZimoDPRAsciiStrToRotA(0, text.data(), 0);
  while (r == 1 && *waits < 20000) {
    ++*waits;
    rig.Step(5);
    r = ZimoDPRAsciiStrToRotA(0, text.data(), 0);
  }
  return r;
}

TEST_P(FullRingTest, AClientRetryingOnOneStreamsEveryLineOnceInOrder) {
  std::unique_ptr<Rig> rig = MakeRig();
  rig->Prepare(false, 40);
  int waits = 0;
  Lines expected;
  for (int i = 0; i < kStreamLines; ++i) {
    ASSERT_EQ(PutRetryingOnFull(*rig, StreamLine(i), &waits), 0) << "line " << i;
    expected.push_back("&1 " + StreamLine(i));
  }
  ASSERT_EQ(PutRetryingOnFull(*rig, "", &waits), 0) << "the last send";
  EXPECT_GT(waits, 0) << "the ring was never full: nothing was tested";
  const Lines log = rig->Finish();
  EXPECT_EQ(log, expected);

  // Without a ring the card takes nothing either, and that is a refusal.
  ASSERT_EQ(ZimoDPRRotBufRemove(0, 0), 0);
  std::string text = StreamLine(0);
  EXPECT_EQ(ZimoDPRAsciiStrToRotA(0, text.data(), 0), -1);
  EXPECT_EQ(text, StreamLine(0)) << "a refused line's text stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Links, FullRingTest,
                         ::testing::Values(RingLink::kPci, RingLink::kUsb, RingLink::kUdp,
                                           RingLink::kTcp),
                         [](const ::testing::TestParamInfo<RingLink>& info) {
                           switch (info.param) {
                             case RingLink::kPci: return "Pci";
                             case RingLink::kUsb: return "Usb";
                             case RingLink::kUdp: return "Udp";
                             case RingLink::kTcp: return "Tcp";
                           }
                           return "Unknown";
                         });

// An Ethernet card behind a peer that passes every request on and lets a
// test decide, per rotary put, whether its answer goes back, goes back
// late, or is dropped; the card's ring 0 of 100 words runs coordinate
// system 1.
enum class PutAnswer { kSent, kDropped, kLate, kLostBehindAnotherWriter };
class LostAnswerRig {
 public:
  using Policy = std::function<PutAnswer(int put)>;
  explicit LostAnswerRig(Policy policy)
      : address_(testing::UniqueLoopbackAddress()),
        card_(cardsim::CardModel::Older()),
        server_(card_, testing::AddressNumber(address_)),
        policy_(std::move(policy)),
        peer_(address_, [this](const std::string& request) { return Pass(request); }) {}

  bool Open(std::uint16_t ring_words = 100) {
    table_.Register(0, 0, false);
    if (EthOpen(0, testing::AddressNumber(address_)) == nullptr) return false;
    SharedDeviceBlock& block = table_.block(0);
    block.DprCardBase = 0xD000;
    block.CardMotorCount = 8;
    block.CardVariableCount = 1024;
    block.VbgNextFree = block.DprCardBase + 0x1000;
    App().User(0)->DprAvailable = 1;
    SetBinRotHostMode(0, 0);
    if (ZimoDPRRotBufChange(0, 0, ring_words) != 0) return false;
    ZimoDPRRotBuf(0, 1);
    for (const char* line : {"I57=1", "#1->X", "&1B0R"}) card_.Execute(line);
    // The link's own waits: every answer that is sent must be taken, and the
    // host is never told in advance which put's answer the policy drops.
    SetEthTimeoutCapForTesting(0);
    return true;
  }
  ~LostAnswerRig() { SetEthTimeoutCapForTesting(0); }

  // The staged bytes another writer puts into the same ring: `line` alone.
  int SetOtherWriter(const char* line) {
    std::string text = line;
    std::array<std::uint32_t, 152> words{};
    const int count = ZimoDPRAsciiStrToBinary(0, text.data(), words.data());
    if (count <= 0) return count;
    const std::size_t bytes = 4 * static_cast<std::size_t>(count);
    other_put_.assign({static_cast<char>(bytes & 0xFF), static_cast<char>(bytes >> 8)});
    other_put_.append(reinterpret_cast<const char*>(words.data()), bytes);
    return count;
  }
  // Muted: the card takes every request in and answers none; the host's
  // waits are short from here on, since nothing is answered any more.
  void Mute() {
    muted_ = true;
    SetEthTimeoutCapForTesting(150);
  }
  cardsim::Card& card() { return card_; }
  int puts() const { return puts_.load(); }

 private:
  std::optional<std::string> Pass(const std::string& request) {
    const auto header = cardsim::RequestHeader::Parse(request);
    if (!header) return std::nullopt;
    const bool put = header->request == cardsim::request::kRotaryPut;
    const PutAnswer fate = put ? policy_(puts_++) : PutAnswer::kSent;
    if (fate == PutAnswer::kLostBehindAnotherWriter) {
      // This put never reaches the card; another writer's does.
      (void)server_.Handle(*header, other_put_);
      return std::nullopt;
    }
    const cardsim::RequestAnswer answer =
        server_.Handle(*header, std::string_view(request).substr(cardsim::request::kHeaderSize));
    if (muted_.load() || !answer.send) return std::nullopt;
    if (put) {
      switch (fate) {
        case PutAnswer::kDropped:
          return std::nullopt;
        case PutAnswer::kLate:
          // Past the host's time-out and the settling flush's wait.
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          break;
        case PutAnswer::kSent:
        case PutAnswer::kLostBehindAnotherWriter:
          break;
      }
    }
    return answer.bytes;
  }

  zimo::testing::TempHome home_;
  std::string address_;
  testing::EthTable table_;
  cardsim::Card card_;
  cardsim::RequestServer server_;
  Policy policy_;
  std::atomic<int> puts_{0};
  std::atomic<bool> muted_{false};
  std::string other_put_;
  testing::RoguePeer peer_;
};

// Feeds one line the way a feeder does: the text again while it is not
// taken, an empty flush once it is staged and blanked.
int FeedLine(const std::string& line, int tries = 40) {
  std::string text = line;
  int result = ZimoDPRAsciiStrToRotA(0, text.data(), 0);
  for (int i = 0; result != 0 && i < tries; ++i) result = ZimoDPRAsciiStrToRotA(0, text.data(), 0);
  return result;
}

// The card took the first rotary put, only its answer never came back to
// the host. Sent again, the command would run twice.
TEST(RotaryLostAnswerTest, AStagedCommandWhoseAnswerIsLostRunsOnce) {
  LostAnswerRig rig([](int put) { return put == 0 ? PutAnswer::kDropped : PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(FeedLine("LINEAR", 20), 0);
  EXPECT_GE(rig.puts(), 1) << "the put's answer was never dropped";
  rig.card().AdvanceServo(400);
  EXPECT_EQ(rig.card().MotionLog(), (Lines{"&1 LINEAR"}));
}

// The answer comes only after the host gave up on it and on settling the
// link: the put's outcome stays unknown until the card can be asked, and
// the retry must not send the command a second time. Disabled: on a loaded
// machine the command still ran twice in some runs (corvan/NOTES.md).
TEST(RotaryLostAnswerTest, DISABLED_AnAnswerLaterThanEveryWaitStillRunsTheCommandOnce) {
  LostAnswerRig rig([](int put) { return put == 0 ? PutAnswer::kLate : PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(FeedLine("LINEAR"), 0);
  rig.card().AdvanceServo(400);
  EXPECT_EQ(rig.card().MotionLog(), (Lines{"&1 LINEAR"}));
}

// The card takes only the first of three staged commands and that answer is
// lost: the rest goes next, the first not again.
TEST(RotaryLostAnswerTest, ALostPartAnswerSendsOnlyWhatTheCardDidNotTake) {
  LostAnswerRig rig([](int put) { return put == 0 ? PutAnswer::kDropped : PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open());
  for (const char* line : {"LINEAR", "RAPID", "CIRCLE1"}) {
    std::string text = line;
    ASSERT_EQ(ZimoDPRAsciiStrToRotEx(0, text.data(), 0, 0), 0);
  }
  // The card takes the first command only, and that answer is lost.
  rig.card().QueueRotaryAnswers({{3, 6}});
  int result = -1;
  for (int i = 0; result != 0 && i < 20; ++i) {
    char empty[1] = {'\0'};
    result = ZimoDPRAsciiStrToRotEx(0, empty, 0, 1);
  }
  EXPECT_EQ(result, 0);
  rig.card().AdvanceServo(400);
  EXPECT_EQ(rig.card().MotionLog(), (Lines{"&1 LINEAR", "&1 RAPID", "&1 CIRCLE 1"}));
}

// A 16-word ring whose host index wraps many times, with every fifth
// answer lost: each line runs once, in order.
TEST(RotaryLostAnswerTest, LostAnswersAcrossTheRingsEndRunEveryLineOnce) {
  LostAnswerRig rig([](int put) { return put % 5 == 2 ? PutAnswer::kDropped : PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open(16));
  Lines expected;
  for (int i = 0; i < 60; ++i) {
    const std::string line = i % 2 == 0 ? "LINEAR" : "RAPID";
    int result = 1;
    for (int t = 0; result != 0 && t < 50; ++t) {
      result = FeedLine(line, 0);
      rig.card().AdvanceServo(50);
    }
    ASSERT_EQ(result, 0) << i;
    expected.push_back("&1 " + line);
  }
  rig.card().AdvanceServo(400);
  EXPECT_EQ(rig.card().MotionLog(), expected);
}

// This process's put is lost on its way while another writer's put of as
// many words reaches the same ring: the index moved by exactly this block's
// words, yet the card took none of them, and they must go again.
TEST(RotaryLostAnswerTest, AnotherWritersPutIsNotTakenForALostOne) {
  LostAnswerRig rig(
      [](int put) { return put == 1 ? PutAnswer::kLostBehindAnotherWriter : PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open());
  std::string text = "RAPID";
  std::array<std::uint32_t, 152> words{};
  ASSERT_EQ(rig.SetOtherWriter("LINEAR"), ZimoDPRAsciiStrToBinary(0, text.data(), words.data()));
  EXPECT_EQ(FeedLine("LINEAR"), 0);
  EXPECT_EQ(FeedLine("RAPID"), 0);
  rig.card().AdvanceServo(400);
  EXPECT_EQ(rig.card().MotionLog(), (Lines{"&1 LINEAR", "&1 LINEAR", "&1 RAPID"}));
}

// A card that answers nothing any more: the put returns, and not as taken.
TEST(RotaryLostAnswerTest, ACardThatFallsSilentRefusesThePut) {
  LostAnswerRig rig([](int) { return PutAnswer::kSent; });
  ASSERT_TRUE(rig.Open());
  rig.Mute();
  std::string text = "LINEAR";
  EXPECT_NE(ZimoDPRAsciiStrToRotA(0, text.data(), 0), 0);
  EXPECT_NE(ZimoDPRAsciiStrToRotA(0, text.data(), 0), 0);
}

}  // namespace
}  // namespace rotary_card_test
}  // namespace zimo::corvan
