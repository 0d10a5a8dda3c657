// A long part program on an Ethernet card whose rotary ring holds a hundred
// units: the fill thread meets a full ring over and over, waits and puts
// again, and the card runs exactly what the same program runs on a PCI card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corvan/status_api.h"
#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace {

constexpr int kBlocks = 5000;

// G90 G1 and a feed, then moves on X, Y and Z (one, two or all three axes a
// block, each block somewhere else), and M30: kBlocks blocks in all.
std::string LongProgram() {
  std::string text = "G90 G1 F600\r\n";
  char line[96];
  for (int i = 1; i < kBlocks - 1; ++i) {
    const double x = (i % 10) * 0.01;
    const double y = (i % 7) * 0.01;
    const double z = (i % 3) * 0.01;
    switch (i % 3) {
      case 0:
        std::snprintf(line, sizeof line, "X%.2f\r\n", x);
        break;
      case 1:
        std::snprintf(line, sizeof line, "X%.2f Y%.2f\r\n", x, y);
        break;
      default:
        std::snprintf(line, sizeof line, "X%.2f Y%.2f Z%.2f\r\n", x, y, z);
        break;
    }
    text += line;
  }
  text += "M30\r\n";
  return text;
}

// The last entries of a motion log, for failure messages.
std::string Tail(const std::vector<std::string>& log) {
  std::string out;
  for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i) {
    out += log[i] + "|";
  }
  return out;
}

std::string Describe(const std::vector<NcErrorReport>& records) {
  std::string out;
  for (const NcErrorReport& r : records) {
    out += "type " + std::to_string(static_cast<int>(r.type)) + " axis " + std::string(1, r.axis) +
           " id " + std::to_string(r.id) + " line " + std::to_string(r.line) + " " + r.text + "\n";
  }
  return out;
}

class NcEthernetRunTest : public NcEthCardTest {
 protected:
  void SetUp() override {
    NcEthCardTest::SetUp();
    if (HasFatalFailure()) return;
    // The rotary ring of the Ethernet card's coordinate system: 100 units.
    NcSettings(kEthDevice, 0).SetLong("System", "RotBufSize0", 100);
  }

  // Runs `program` with controller 0 on `device` to its end: the card's
  // programs loaded, feed rates per minute, the motors homed, auto mode
  // taken up by the controller (its restart has aborted the card's program,
  // reset the ring and parses the loaded program afresh), and the cycle start
  // once the parser has filled the card's ring and queued more; done when
  // the card has run the end's handshake and the host has ended the part.
  // `received` reads what the card received, `motion_log` its motion log
  // (for failure messages). The controller closes again; its error records
  // are kept.
  template <typename Received, typename Log>
  void RunOn(uint32_t device, const std::string& program, Received received, Log motion_log,
             std::vector<NcErrorReport>* records) {
    LoadCardPrograms(device, false);
    ASSERT_NE(ZimoSendCommandA(device, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(device, 3));
    NcControl& c = Control(0);
    ASSERT_TRUE(c.Open(device));
    ASSERT_TRUE(c.LoadProgram(0, program));
    SetPanelMode(device, 1);
    // The monitor takes the mode first, then restarts the parser, which
    // aborts the card's program and has the fill thread reset the ring; a
    // start before that reset would run what the ring held and then be
    // aborted by it.
    ASSERT_TRUE(Eventually([&] { return c.currentMode() == 1; }));
    ASSERT_TRUE(Eventually([&] {
      return !c.RotaryResetPending() && (c.cs(0).queue.size() > 10 || c.parser_state(0) == 9);
    })) << "the controller did not restart on auto mode; received ends "
        << Tail(received());
    ASSERT_NE(ZimoSendCommandA(device, "&1 R"), 0);
    // The part counts once the card reports the end's handshake; the parser
    // then aborts the card's program and starts over (state 9 left). A slow
    // machine takes as long as it needs; a run whose card log stops growing
    // for a minute has stalled and fails.
    std::size_t logged = 0;
    auto last_growth = std::chrono::steady_clock::now();
    bool ended = false;
    while (!(ended = Eventually([&] { return c.parts()->counters().PartsTotal() == 1; }, 10s))) {
      const std::size_t now_logged = motion_log().size();
      if (now_logged != logged) {
        logged = now_logged;
        last_growth = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_growth > 60s) {
        break;
      }
    }
    ASSERT_TRUE(ended)
        << "the program stalled; parser state " << c.parser_state(0) << ", card at "
        << c.CardBlockSequence(0) << ", queue " << c.cs(0).queue.size() << ", fill mode "
        << c.cs(0).fill.mode() << ", running " << ZimoDPRProgRunning(device, 0) << ", records "
        << Describe(c.ErrorRecords()) << ", log ends " << Tail(motion_log()) << " received ends "
        << Tail(received());
    ASSERT_TRUE(Eventually([&] { return c.parser_state(0) != 9; }));
    *records = c.ErrorRecords();
    c.Close();
    controls_[0].reset();
  }

  static constexpr int kClockScale = 20;
};

// Where two motion logs part, with the entries around it, for failure
// messages.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::string out = "entry " + std::to_string(at) + ":";
  for (const auto* log : {&a, &b}) {
    out += "\n ";
    for (std::size_t i = at > 4 ? at - 4 : 0; i < at + 12 && i < log->size(); ++i) {
      out += (*log)[i] + "|";
    }
  }
  return out;
}

// The length of the program's run in a motion log: up to and including the
// last handshake word the card ran (the end block's); 0 without one.
std::size_t ProgramEnd(const std::vector<std::string>& log) {
  for (std::size_t i = log.size(); i > 0; --i) {
    if (log[i - 1].rfind("&1 M24==", 0) == 0) return i;
  }
  return 0;
}

bool OnlyTheEndsDwellAndStop(const std::vector<std::string>& log, std::size_t end) {
  const std::vector<std::string> rest(log.begin() + static_cast<std::ptrdiff_t>(end), log.end());
  const std::vector<std::string> ends = {"&1 DWELL10", "&1 STOP"};
  return rest.size() <= ends.size() && std::equal(rest.begin(), rest.end(), ends.begin());
}

// The records but those of the motors' status words.
std::vector<NcErrorReport> RunRecords(const std::vector<NcErrorReport>& records) {
  std::vector<NcErrorReport> out;
  for (const NcErrorReport& r : records) {
    if (r.type != NcErrorType::kMotor) out.push_back(r);
  }
  return out;
}

TEST_F(NcEthernetRunTest, ALongProgramThroughASmallRingRunsAsOnPci) {
  const std::string program = WriteProgram("long.nc", LongProgram());
  std::vector<NcErrorReport> pci_records, eth_records;
  // Each card's clock runs fast while its program runs, at wall time else.
  ASSERT_EQ(Host("clock 0 on " + std::to_string(kClockScale)), "ok");
  RunOn(0, program, [&] { return Log(0); }, [&] { return MotionLog(0); }, &pci_records);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Host("clock 0 on 1"), "ok");
  eth_->card().StartServoClock(kClockScale);
  RunOn(
      kEthDevice, program, [&] { return eth_->card().script().received(); },
      [&] { return eth_->card().MotionLog(); }, &eth_records);
  if (HasFatalFailure()) return;

  const std::vector<std::string> pci = MotionLog(0);
  const std::vector<std::string> eth = eth_->card().MotionLog();
  // Every block ran, up to the end's handshake, alike on both cards.
  std::size_t starts = 0;
  for (const std::string& e : pci) starts += e == "&1 BLOCK START" ? 1 : 0;
  EXPECT_GE(starts, static_cast<std::size_t>(kBlocks));
  const std::size_t pci_end = ProgramEnd(pci), eth_end = ProgramEnd(eth);
  ASSERT_NE(pci_end, 0u) << Tail(pci);
  ASSERT_NE(eth_end, 0u) << Tail(eth);
  EXPECT_EQ(eth_end, pci_end);
  EXPECT_TRUE(std::equal(eth.begin(), eth.begin() + static_cast<std::ptrdiff_t>(eth_end),
                         pci.begin(), pci.begin() + static_cast<std::ptrdiff_t>(pci_end)))
      << "the Ethernet card's motion log differs from the PCI card's: "
      << FirstDifference(eth, pci);
  // After it at most the end block's own dwell and stop: the host aborts
  // the card's program once it sees the handshake, racing those two.
  EXPECT_TRUE(OnlyTheEndsDwellAndStop(pci, pci_end)) << Tail(pci);
  EXPECT_TRUE(OnlyTheEndsDwellAndStop(eth, eth_end)) << Tail(eth);

  // No record of the program's run on either card. The motors' status
  // records the scan takes from the DPR copies are the cards' own and
  // alike on both (see the notes).
  EXPECT_EQ(Describe(RunRecords(eth_records)), "");
  EXPECT_EQ(Describe(RunRecords(pci_records)), "");
  EXPECT_EQ(Describe(eth_records), Describe(pci_records));
}

}  // namespace
}  // namespace zimo::nc::testing
