// A lab personality file downloaded line by line through the library to the
// simulated card with its plant, as the lab program sends it, and a
// closed-loop step run on it watched the way the lab program watches one:
// the apparatus code, the commanded position, the completion flag and the
// gather buffer's pointers, all asked through the library while the card's
// clock is stepped by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace lab_personality_test {
namespace {

using namespace zimo::corvan::testing;

constexpr double kCycleMs = 7427414 / 8388608.0;

class LabPersonalityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cardsim::CardModel model = cardsim::CardModel::Older();
    model.i10 = 7427414;
    model.plant = "torsion3";
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1, model);
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
  }
  void TearDown() override {
    ShutdownZimoDevice(0, 1);
    App().End();
  }

  // One line and its reply, without the terminating CR; card errors count
  // in `refused`.
  std::string Ask(const std::string& line) {
    char buffer[256] = {};
    const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, line.c_str());
    if ((word & kStatusMask) == kStatusCardError) refused_.push_back(line + ": " + buffer);
    std::string reply = buffer;
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
    return reply;
  }
  double Number(const std::string& line) { return std::atof(Ask(line).c_str()); }

  // The personality download: the preparatory lines, each line of the file
  // with its comment and control characters gone, then the end.
  void Download(const std::string& stem) {
    std::ifstream file(std::string(LAB_PERSONALITY_DIR) + "/" + stem + ".zko", std::ios::binary);
    ASSERT_TRUE(file);
    for (const char* line : {"$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0", "i3=2"}) {
      Ask(line);
    }
    for (std::string raw; std::getline(file, raw);) {
      std::string line;
      for (char c : raw) {
        if (c == ';') break;
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) line += c;
      }
      Ask(line);
    }
    Ask("cls");
    Ask("save");
    card_->card().Execute("$$$");  // the reset: no reply is read
    Ask("i3=2");
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  std::vector<std::string> refused_;
};

TEST_F(LabPersonalityTest, StepRunThroughTheLibraryMovesTheCommandAndGathersItsTime) {
  Download("torsion3");
  EXPECT_EQ(refused_, std::vector<std::string>{});
  EXPECT_EQ(Ask("P1000"), "1");

  for (const char* line :
       {"I19= 1", "I21=$8000DC", "I22=$80002B", "I23=$800067", "I24=$8000A3", "I25=$80140A",
        "I26=$80140B", "I27=$80140C", "I28=$80140D", "I29=$800064", "I30=$8000df",
        "I31=$00C003", "I32=$00C002", "I20= 4095", "endgat", "endgat", "defgat", "M40=1",
        "M340=1", "M41=0", "M121=0", "M400=0", "M401=0", "P7=1", "P307=1", "P2= 2000",
        "P5= 500", "P8= 2", "P10= 500", "&1#4->0", "B1R", "P1002=0"}) {
    Ask(line);
  }
  EXPECT_EQ(refused_, std::vector<std::string>{});
  // Polled every 10 cycles: the commanded position and P7, until the
  // flags add up to 2 as the lab's poll waits for.
  std::vector<double> command{Number("M10") / 32}, flag{Number("P7")};
  int cycles = 0;
  do {
    card_->card().AdvanceServo(10);
    cycles += 10;
    const double m10 = Number("M10") / 32, p7 = Number("P7");
    if (m10 != command.back()) command.push_back(m10);
    if (p7 != flag.back()) flag.push_back(p7);
  } while (cycles < 5000 / kCycleMs && flag.back() + Number("P307") != 2);
  EXPECT_EQ(command, (std::vector<double>{0, 2000, 0, 2000, 0}));
  EXPECT_EQ(flag, (std::vector<double>{1, 0, 1}));  // 1 as the host set it, 0 while it runs
  EXPECT_NEAR(cycles * kCycleMs, 2000, 10 * kCycleMs);
  // Eleven words a sample: ten channels of one word, the two efforts in one.
  Ask("&2a&1a");
  Ask("M126=0");
  const double words = Number("ry$F20") - Number("rx$F20");
  EXPECT_NEAR(words / 11 * kCycleMs, 2000, kCycleMs);
}

}  // namespace
}  // namespace lab_personality_test
}  // namespace zimo::corvan
