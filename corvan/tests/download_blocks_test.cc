// Program download to an Ethernet card (UDP and TCP): lines go out in
// blocks, a failing line is reported with its file and source line, and
// only what follows it is sent again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "download/download_state.h"
#include "eth_test_fixture.h"
#include "plcc_test_files.h"
#include "report_queries.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace download_blocks_test {
namespace {

using namespace zimo::corvan::testing;
using plcc::testing::WriteText;
using Lines = std::vector<std::string>;

Lines g_messages;
std::int32_t OnMessage(const char* text, std::int32_t) {
  g_messages.push_back(text);
  return 0;
}

class EthDownloadTest : public ::testing::TestWithParam<bool> {
 protected:
  EthDownloadTest() {
    g_messages.clear();
    std::filesystem::current_path(home_.path());
    EXPECT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
    EXPECT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address_)), 1);
    EXPECT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", GetParam() ? 1 : 0), 1);
  }
  ~EthDownloadTest() override {
    ShutdownZimoDevice(0, 1);
    CommLibraryApp::Instance().End();
    DownloadState::Instance().set_active(false);
  }
  std::string Path(const char* ext) const {
    return (home_.path() / ("PROG." + std::string(ext))).string();
  }
  // The program lines the card received (P variables only).
  Lines Program() {
    Lines out;
    for (const std::string& r : card_.card().script().received()) {
      if (!r.empty() && (r[0] == 'P' || r[0] == 'X')) out.push_back(r);
    }
    return out;
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::string address_ = UniqueLoopbackAddress();
  EthCard card_{address_};
  std::unique_ptr<StandInServer> server_ = std::make_unique<StandInServer>();
};

TEST_P(EthDownloadTest, BlocksAndAResentRest) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  server_->table()->Devices[0].PlccEnabled = 0;
  // Enough lines for several blocks; line 7 is not a command.
  std::string text;
  Lines lines;
  for (int i = 1; i <= 300; ++i) {
    const std::string l = i == 7 ? "XYZZY" : "P" + std::to_string(i) + "=" + std::to_string(i);
    text += l + " ; c\n";
    lines.push_back(l + " ;" + std::to_string(i));
  }
  WriteText(Path("PMC"), text);
  EXPECT_EQ(ZimoDownloadA(0, OnMessage, nullptr, nullptr, Path("PMC").c_str(), 1, 0, 0, 1), 0);
  const Lines received = Program();
  EXPECT_EQ(received, lines);
  const auto at = std::find(g_messages.begin(), g_messages.end(),
                            "**ZIMO Error 3, Data error or unrecognized command.");
  ASSERT_NE(at, g_messages.end());
  EXPECT_EQ(*(at + 1), "  File: " + Path("PMC"));
  EXPECT_EQ(*(at + 2), "  Line: 7, \"XYZZY ;7\"");
  // The EXM file has 300 lines, two header lines, the marker and CLOSE.
  const auto done = std::find(g_messages.begin(), g_messages.end(), "Download Complete!!");
  ASSERT_NE(done, g_messages.end());
  EXPECT_EQ((done + 1)->rfind("Downloaded 304 lines in ", 0), 0u) << *(done + 1);
  EXPECT_EQ(g_messages.back(), "END.");
}

TEST_P(EthDownloadTest, StatusWordsThatNameNoLineEndTheFile) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  server_->table()->Devices[0].PlccEnabled = 0;
  WriteText(Path("PMC"), "P1=1\nP2=2\n");
  struct Case {
    std::uint32_t status;
    Lines reports;
  };
  // The part sent holds six lines: the header's two, the marker, P1, P2
  // and CLOSE, so position 7 is past it.
  const Case cases[] = {
      {0x80000000u, {"Error: 1 : Download protocol error: the card's answer to the block, status 80000000, names no "
        "line of it."}},
      {0x80000007u, {"Error: 1 : Download protocol error: the card's answer to the block, status 80000007, names no "
        "line of it."}},
      // A named line whose error field is 0 stands for error 3.
      {0x80000004u,
       {"**ZIMO Error 3, Data error or unrecognized command.", "  File: " + Path("PMC"),
        "  Line: 1, \"P1=1;1\""}},
  };
  for (const Case& c : cases) {
    g_messages.clear();
    card_.card().script().SetBlockStatus(c.status, 1);
    EXPECT_EQ(ZimoDownloadA(0, OnMessage, nullptr, nullptr, Path("PMC").c_str(), 1, 0, 0, 1), 0);
    const auto at =
        std::find(g_messages.begin(), g_messages.end(), "Downloading file: " + Path("EXM"));
    ASSERT_NE(at, g_messages.end());
    EXPECT_EQ(Lines(at + 1, at + 1 + static_cast<long>(c.reports.size())), c.reports)
        << std::hex << c.status;
  }
}

// A block the card gives no answer for (it falls silent at a line of the
// last block, which holds the file's CLOSE, so that the card stores the
// lines before it and never closes the buffer) fails the download. The
// sender then closes the buffer itself before it lets the card go; a card
// still silent leaves it marked as open (0xFFFFFFFF) instead, and the next
// client's first exchange closes it. Either way the card runs, not stores,
// the next client's line.
TEST_P(EthDownloadTest, ABlockTheCardDoesNotAnswerLeavesNoBufferOpen) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  server_->table()->Devices[0].PlccEnabled = 0;
  WriteText(Path("PMC"), "OPEN PROG 1 CLEAR\nX1\nX2\nP77=77\nCLOSE\n");
  struct Case {
    const char* name;
    int silent_lines;  // from "P77=77" on; -1 until cleared
    std::uint32_t mark;
  };
  const Case cases[] = {
      {"silent for the block's last two lines", 2, 0},
      {"silent until cleared", -1, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ZimoSendCommandA(0, "P101=1111"), 1);
    card_.card().script().SilenceAt("P77=77", c.silent_lines);
    EXPECT_EQ(ZimoDownloadA(0, OnMessage, nullptr, nullptr, Path("PMC").c_str(), 0, 0, 0, 1), 0);
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, c.mark);
    card_.card().script().ClearSilence();
    EXPECT_EQ(ZimoSendCommandA(0, "P101=3333"), 1);
    char reply[64] = {};
    ZimoGetResponseA(0, reply, sizeof reply, "P101");
    EXPECT_STREQ(reply, "3333\r") << "the assignment was stored in the open buffer";
    EXPECT_EQ(card_.card().OpenBuffer(), "");
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
  }
}

// Without a progress callback nothing is reported while the file goes, and
// the sender keeps the card's lock for the whole file: another thread's
// command waits for the download's end and runs, rather than being stored
// in the buffer the file opened.
TEST_P(EthDownloadTest, WithoutProgressReportsAnotherThreadWaitsForTheWholeFile) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  server_->table()->Devices[0].PlccEnabled = 0;
  std::string text = "OPEN PROG 1 CLEAR\n";
  for (int i = 1; i <= 3000; ++i) text += "X" + std::to_string(i % 100) + "\n";
  text += "CLOSE\n";
  WriteText(Path("PMC"), text);
  ASSERT_EQ(ZimoSendCommandA(0, "P101=1111"), 1);

  std::atomic<bool> done{false};
  std::atomic<bool> sent_while_open{false};
  std::thread other([&] {
    // Once the card has the buffer open, the download holds the lock.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && card_.card().OpenBuffer().empty() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    if (done) return;
    sent_while_open = true;
    ZimoSendCommandA(0, "P101=4444");
  });
  EXPECT_EQ(ZimoDownloadA(0, OnMessage, nullptr, nullptr, Path("PMC").c_str(), 0, 0, 0, 1), 1);
  done = true;
  other.join();
  if (!sent_while_open) GTEST_SKIP() << "the download ended before the other thread looked";
  char reply[64] = {};
  ZimoGetResponseA(0, reply, sizeof reply, "P101");
  EXPECT_STREQ(reply, "4444\r") << "the other thread's command was stored in the open buffer";
  EXPECT_EQ(card_.card().OpenBuffer(), "");
}

// Lines go in blocks, so the file's CLOSE may be taken into a block the
// card has not got yet, and its OPEN likewise: what a report's handler may
// do follows the card's buffer, not the lines taken. Its query is refused
// while the card has the buffer open (it would be stored there) and
// answered while it has none, and the buffer holds the file's lines alone.
TEST_P(EthDownloadTest, AReportsQueryFollowsTheBufferTheCardHasOpen) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  server_->table()->Devices[0].PlccEnabled = 0;
  ASSERT_EQ(card_.card().Execute("I10=3713707").error, 0);
  // A line of the buffer the card refuses, though it ends in CLOSE, leaves
  // the buffer open: the lines after it in its block are read again so.
  for (const char* refused : {static_cast<const char*>(nullptr), "LIST CLOSE"}) {
    SCOPED_TRACE(refused != nullptr ? refused : "every line taken");
    // Some plain lines, then the buffer over the first block's end, its
    // CLOSE in the second block, and more plain lines behind it.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "P" + std::to_string(400 + i) + "=1\n";
    text += "OPEN PLC 31 CLEAR\n";
    Lines program;
    for (int i = 0; i < 148; ++i) {
      if (refused != nullptr && i == 40) text += std::string(refused) + "\n";
      program.push_back("P" + std::to_string(100 + i) + "=" + std::to_string(1000 + i));
      text += program.back() + "\n";
    }
    text += "CLOSE\n";
    for (int i = 0; i < 50; ++i) text += "P" + std::to_string(500 + i) + "=1\n";
    WriteText(Path("PMC"), text);
    ReportQueries queries(card_.card());
    EXPECT_EQ(ZimoDownloadA(0, nullptr, nullptr, ReportQueries::OnProgress, Path("PMC").c_str(),
                            0, 0, 0, 1),
              refused != nullptr ? 0 : 1);
    EXPECT_EQ(card_.card().ProgramBuffer("PLC 31").value_or(Lines{}), program);
    queries.ExpectRefusedOnlyWhileTheCardHasABufferOpen();
  }
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, EthDownloadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
}  // namespace download_blocks_test
}  // namespace zimo::corvan
